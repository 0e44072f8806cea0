// The headless controls of dialogs and property pages: templates as data and the state of every
// control, kept by id. Nothing is drawn; hosts and tests read and change the state and inject events
// (see dialog.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace compat {

enum class ControlClass {
  kStatic, kButton, kCheckBox, kRadioButton, kGroupBox, kEdit, kComboBox, kListBox, kListView, kTreeView,
  kSlider, kProgress, kImage,
};

// Style flags of a control template.
inline constexpr std::uint32_t kStyleHidden = 0x1;      // created invisible
inline constexpr std::uint32_t kStyleDisabled = 0x2;    // created disabled
inline constexpr std::uint32_t kStyleReadOnly = 0x4;    // edit: read-only
inline constexpr std::uint32_t kStyleSorted = 0x8;      // combo and list box: sorted insertion
inline constexpr std::uint32_t kStyleCheckBoxes = 0x10; // list view: check boxes (state images)
inline constexpr std::uint32_t kStyleDropDownList = 0x20;  // combo: no editable text
inline constexpr std::uint32_t kStyleMultiSelect = 0x40;   // list view: several items selected
inline constexpr std::uint32_t kStyleTabStop = 0x80;
inline constexpr std::uint32_t kStyleNoTicks = 0x100;      // slider without tick marks
inline constexpr std::uint32_t kStyleRightAlign = 0x200;
inline constexpr std::uint32_t kStylePassword = 0x400;     // edit: shown masked

// Id of a control that nothing addresses (static texts).
inline constexpr int kIdStatic = -1;

struct ControlTemplate {
  int id = kIdStatic;
  ControlClass kind = ControlClass::kStatic;
  std::string caption;
  std::uint32_t style = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  std::vector<ControlTemplate> controls;

  // The caption of the first control with this id, or std::nullopt.
  std::optional<std::string> CaptionOf(int controlId) const;
};

// List-view column formats, item states and notification codes (Windows values).
inline constexpr int kColumnLeft = 0;
inline constexpr int kColumnRight = 1;
inline constexpr int kColumnCenter = 2;
inline constexpr std::uint32_t kItemFocused = 0x1;
inline constexpr std::uint32_t kItemSelected = 0x2;
inline constexpr std::uint32_t kItemDropHilited = 0x8;
inline constexpr std::uint32_t kStateImageMask = 0xF000;
inline constexpr std::uint32_t kItemUnchecked = 0x1000;  // state image 1
inline constexpr std::uint32_t kItemChecked = 0x2000;    // state image 2

struct ListColumn {
  std::string title;
  int width = 100;
  int format = kColumnLeft;
  int order = 0;  // display position
  bool fitted = false;  // as wide as its widest text (LVSCW_AUTOSIZE), until another width is set
  bool sized = false;   // the width is one a person set (a heading's edge dragged, or kept from then)
};

struct ListItem {
  std::vector<std::string> texts;  // item text, then sub-items
  bool callbackText = false;       // texts pulled from the view's text callback on demand
  int image = -1;
  std::intptr_t data = 0;
  std::uint32_t state = 0;
  std::vector<bool> kept = {};  // callback texts that the view gave to keep, by column
  bool callbackImage = false;    // image asked of the view until it gives one to keep
};

// A list view (report style): columns, items with sub-items, images, data and states.
class ListViewModel {
 public:
  // Pulls the text of an item's column on demand (items inserted with callbackText).
  using TextCallback = std::function<std::string(int item, int column, std::intptr_t data)>;
  // <0, 0, >0 as the first item's data orders before, with or after the second's.
  using Comparator = std::function<int(std::intptr_t a, std::intptr_t b)>;

  int InsertColumn(int index, ListColumn column);  // returns the index; order follows insertion
  bool DeleteColumn(int index);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const ListColumn* Column(int index) const;
  // `fitted`: the width is the one of the column's widest text.
  bool SetColumnWidth(int index, int width, bool fitted = false);
  void MarkColumnSized(int index) {
    if (index >= 0 && index < ColumnCount()) columns_[index].sized = true;
  }
  // The column indexes in display order.
  std::vector<int> ColumnOrder() const;
  bool SetColumnOrder(const std::vector<int>& order);

  int InsertItem(int index, ListItem item);  // clamped to the end; returns the index
  bool DeleteItem(int index);
  void DeleteAllItems() { items_.clear(); }
  int ItemCount() const { return static_cast<int>(items_.size()); }
  const ListItem* Item(int index) const;
  // The text of an item's column (0 the item, then sub-items); callback items ask the callback.
  std::string ItemText(int index, int column) const;
  bool SetItemText(int index, int column, const std::string& text);
  // Keeps a text that the text callback gave for a callback item: later reads of that column give it
  // without asking again, until the item is deleted.
  bool KeepText(int index, int column, const std::string& text);
  bool SetItemData(int index, std::intptr_t data);
  std::intptr_t ItemData(int index) const;
  // Sets the image (a callback image is given for good).
  bool SetItemImage(int index, int image);
  // Changes the bits of `mask`; returns the old state, or std::nullopt for a bad index.
  std::optional<std::uint32_t> SetItemState(int index, std::uint32_t state, std::uint32_t mask);
  std::uint32_t ItemState(int index, std::uint32_t mask = ~0u) const;
  bool Checked(int index) const { return (ItemState(index, kStateImageMask)) == kItemChecked; }
  // The next item after `start` (-1: from the first) whose state has every bit of `mask`, or -1.
  int NextItem(int start, std::uint32_t mask) const;
  std::vector<int> SelectedItems() const;
  int FindData(std::intptr_t data) const;
  void SetTextCallback(TextCallback callback) { textCallback_ = std::move(callback); }
  // Stable sort by item data; a comparator that throws leaves the order as it was (the exception
  // reaches the caller).
  void SortItems(const Comparator& compare);
  // The item under a point of the client area (rows of `rowHeight` below a header of `headerHeight`),
  // or -1.
  int HitTest(int x, int y) const;
  int rowHeight = 17;
  int headerHeight = 20;

 private:
  std::vector<ListColumn> columns_;
  std::vector<ListItem> items_;
  TextCallback textCallback_;
};

// A picture an image control shows: width x height pixels 0xAARRGGBB, rows from the top.
struct ControlPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// The state of one control.
struct Control {
  int id = kIdStatic;
  ControlClass kind = ControlClass::kStatic;
  std::uint32_t style = 0;
  std::string text;
  bool enabled = true;
  bool visible = true;
  bool readOnly = false;
  int check = 0;  // check boxes and radio buttons: 0, 1 or 2 (indeterminate)
  // Combo and list boxes.
  struct Entry {
    std::string text;
    std::intptr_t data = 0;
  };
  std::vector<Entry> entries;
  int selection = -1;
  // Sliders and progress bars.
  int rangeMin = 0;
  int rangeMax = 100;
  int position = 0;
  int step = 10;  // progress bar step
  int lineSize = 1;
  int pageSize = 20;
  std::vector<int> ticks;
  // Statics: colour (0x00BBGGRR) and image handle.
  std::optional<std::uint32_t> colour;
  std::uintptr_t image = 0;
  // Image controls: the picture drawn (none: the control's icon).
  std::shared_ptr<const ControlPicture> picture;
  ListViewModel list;  // list views
};

}  // namespace compat
