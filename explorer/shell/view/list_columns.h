// ListColumnSet: the column manager of a shell view's list. It chooses the column set of the folder
// (by its kind, the device and the edition), knows which columns show, their widths and display order,
// builds the list's columns, offers the header menu's column items and keeps the user's layout per
// folder kind and sub-kind in the settings: the binary values "Vc_<kind><sub-kind>" followed by "S"
// (shown flags), "W" (widths) and "O" (display positions), each 128 little-endian 16-bit numbers.
//
// A column id indexes the set; it is also the list's sub-item of the column and selects the column's
// text. The manager belongs to its view and runs on the view's thread; it takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/menu.h"

struct ColumnDef {
  const char* Header;
  int Width;
  int Align;     // compat::kColumnLeft or kColumnRight
  int Position;  // default display position
  int Flag;      // sets with flags: 1 shown, 0 hidden but offered, -1 hidden and not offered
};

struct ColumnSetDef {
  const char* Name;  // "Root", "Tracks A" ...
  std::vector<ColumnDef> Columns;
  bool HasFlags;
};

class ListColumnSet {
 public:
  static constexpr int kMaxColumns = 128;
  static constexpr uint32_t kValueBytes = 2 * kMaxColumns;

  // Chooses the set for the folder (its item-id list, null at the namespace root; not owned, it must
  // outlive the manager) and builds the columns of `list` (which must outlive the manager) from the
  // stored layout. Device failures while choosing give the set of a device without the asked feature.
  void Init(const compat::ItemIdList* folder, compat::ListViewControl* list);
  // Shown flags, widths and positions from the set.
  void ResetToDefaults();
  // Recreates the list's columns from the arrays.
  void BuildColumns();
  void RestoreDefaults();
  // Every list column to the width of its content.
  void AutoSizeColumns();
  // Shows or hides a column; a shown column returns to its default position (after the last column
  // when that lies beyond the shown ones). Returns the new shown flag; 0 (nothing changed) for an id
  // the set does not have.
  int ToggleColumn(int id);
  void CaptureWidths();
  void CaptureOrder();
  // Writes the three values, unless saving is disabled.
  void Save();
  void DisableSaving() { saving_ = false; }
  bool SavingEnabled() const { return saving_; }

  // The column id of a list column; 0 for an index outside the list's columns.
  int ColumnIdAt(int index) const;
  // The header of a column id; empty for an id outside the set.
  std::string HeaderText(int id) const;
  // Sets with flags: a separator and one item per offered column (command 20000 + id), checked when
  // shown, the first greyed. Other sets add nothing.
  void AppendColumnMenuItems(compat::Menu& menu) const;

  const ColumnSetDef& Set() const { return *set_; }
  const std::string& ValueName() const { return value_name_; }
  bool Shown(int id) const { return InSet(id) && shown_[id] != 0; }
  int Width(int id) const { return InSet(id) ? widths_[id] : 0; }
  int Position(int id) const { return InSet(id) ? positions_[id] : 0; }

 private:
  bool InSet(int id) const { return id >= 0 && id < static_cast<int>(set_->Columns.size()); }
  void ReadValue(const char* suffix, std::array<uint16_t, kMaxColumns>& values);
  void WriteValue(const char* suffix, const std::array<uint16_t, kMaxColumns>& values);

  compat::ListViewControl* list_ = nullptr;
  std::string value_name_;
  const compat::ItemIdList* folder_ = nullptr;
  const ColumnSetDef* set_ = nullptr;
  std::array<uint16_t, kMaxColumns> shown_{};
  std::array<uint16_t, kMaxColumns> widths_{};
  std::array<uint16_t, kMaxColumns> positions_{};
  std::vector<uint16_t> map_;  // column id of each list column
  bool saving_ = false;
};

// The column set of a name ("Default", "Root", "Segment basic", "Tracks A" ...); Default for an
// unknown name.
const ColumnSetDef& ColumnSetNamed(const std::string& name);
