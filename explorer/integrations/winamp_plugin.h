// The media-library plug-in: one tree item naming the device, and a view that lists the items of the
// namespace's first device folder, shows their totals and sends tracks to the host as streams of the
// Manager's web server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "explorer/integrations/ml_host.h"

// The record (one per library), with the library instance stored in it.
winampMediaLibraryPlugin* MediaLibraryPlugin(void* instance);

// The device label of the tree title for a family code and the device id's first word.
std::string WinampDeviceLabel(int32_t family, int32_t firstWord);

int MlPluginInit();
intptr_t MlPluginMessageProc(int message, intptr_t param1, intptr_t param2, intptr_t param3);

// The view's list and its actions, without a window: items are indexes into the list.
class CWinampMLDlg {
 public:
  CWinampMLDlg() = default;

  // Lists the items of the namespace root's first folder.
  void FillList();
  // Lists `items` (tests, and FillList).
  void SetItems(std::vector<compat::OwnedItemIdList> items);
  std::size_t Count() const { return items_.size(); }
  const compat::ItemIdList* ItemAt(std::size_t index) const;

  // True when the first item is a message line, message title or help link: the list shows only
  // the Name column.
  bool NameOnly() const;
  // The text of a list cell (column 0 to 7); empty for an index out of range or an unreadable item.
  std::string CellText(std::size_t index, int column) const;
  // "%d file%s %s(%.2fMB, %02d:%02d:%02d)." over `selected`, or over every item when it is empty.
  std::string UpdateStatus(const std::vector<std::size_t>& selected) const;
  // Builds the records of the selected (or all) tracks and hands them to the host; 0 when nothing
  // was sent.
  intptr_t PlayInWinamp(bool all, bool enqueue, const std::vector<std::size_t>& selected);
  // The first selected item: a help link or a web item opens its detail (http and https only), any
  // other enqueues the selection.
  void OnItemActivate(const std::vector<std::size_t>& selected);
  // A button (6005 to 6008) over `selected`; 0 for any other id.
  intptr_t OnCommand(int id, const std::vector<std::size_t>& selected);

 private:
  std::vector<compat::OwnedItemIdList> items_;
};

// The view as the host sees it (ml_host.h's MlView); the view answers ML_MSG_TREE_ONCREATEVIEW.
MlView* CreateMlView(std::unique_ptr<CWinampMLDlg> dialog);
