/*
 * Shows the contents of the namespace's first folder as an eight-column list inside the media
 * library and sends its tracks to Winamp as stream addresses. FillList reads the folder, SetItems
 * stores the items, SortRows orders them through the shell view's comparison and LoadRows rebuilds
 * the list, which then pulls its text from CellText. A row number is an index into both items_ and
 * icons_, so the two must change together. Commands arrive from the dialog's own controls or from
 * the host's call table, and both end in the same methods, with the selected rows passed in.
 */
#include "explorer/integrations/winamp_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "compat/com/com.h"
#include "compat/shell/shell_interfaces.h"
#include "compat/shell/shell_types.h"
#include "compat/ui/menu.h"
#include "compat/ui/ui_services.h"
#include "core/device/audio_type.h"
#include "core/player/stream_playlist.h"
#include "core/util/message_box.h"
#include "core/util/shell_open.h"
#include "core/util/settings.h"
#include "explorer/common/item_record.h"
#include "explorer/integrations/winamp_plugin.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/extract_icon.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"

namespace {

constexpr int kTrackKind = static_cast<int>(ItemKind::Track);
constexpr int kWebItemKind = 0x2009;

// Searching backwards from position 0 can match only at the start, so an address further into the
// text does not count.
bool IsWebAddress(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// A track's size is its track record's; other items keep theirs in the third number.
uint64_t SizeNumber(const CPidlLast& item) {
  const int32_t size = static_cast<int>(item.Kind()) == kTrackKind ? item.Track().Size : item.Number(3);
  // The step through uint32_t keeps a size over 2 GB, negative as an int32_t, from widening into a
  // huge number: -1294967296 becomes 3000000000.
  return static_cast<uint32_t>(size);
}

// A row of a track, a data file or an entry that names one.
bool IsFileRow(const CPidlLast& item) {
  switch (item.Kind()) {
    case ItemKind::Track:
    case ItemKind::DataFile:
    case ItemKind::PlaylistEntry:
    case ItemKind::QueueEntry:
      return true;
    default:
      return false;
  }
}

// The caller owns the result and must free it with delete[]; PlayInWinamp does so once its message
// has been answered.
char* Copy(const std::string& text) {
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

compat::DialogTemplate WinampViewTemplate() {
  using compat::ControlClass;
  compat::DialogTemplate templ{kWinampViewTemplate, "", {}};
  templ.controls = {
      {100, ControlClass::kImage, "", 0},
      {compat::kIdStatic, ControlClass::kStatic, theWinampProductName + " Explorer for the Winamp Media Library", 0},
      {kWinampHelp, ControlClass::kButton, "Help", compat::kStyleTabStop},
      {kWinampList, ControlClass::kListView, "", compat::kStyleMultiSelect | compat::kStyleTabStop},
      {kWinampPlay, ControlClass::kButton, "Play", compat::kStyleTabStop},
      {kWinampPlayAll, ControlClass::kButton, "Play All", compat::kStyleTabStop},
      {kWinampEnqueue, ControlClass::kButton, "Enqueue", compat::kStyleTabStop},
      {kWinampEnqueueAll, ControlClass::kButton, "Enqueue All", compat::kStyleTabStop},
      {kWinampStatus, ControlClass::kStatic, "Status", 0},
  };
  return templ;
}

CWinampMLDlg::CWinampMLDlg(compat::Hwnd parent) : compat::Dialog(WinampViewTemplate(), parent) {}

// Released in the reverse of the order in which OpenFirstFolder obtained them; each one is null if
// that step was not reached.
CWinampMLDlg::~CWinampMLDlg() {
  if (view_ != nullptr) view_->Release();
  if (folder_ != nullptr) folder_->Release();
  if (root_ != nullptr) root_->Release();
}

bool CWinampMLDlg::OnInitDialog() {
  compat::Dialog::OnInitDialog();
  // The host's skin functions; without them the default colours stay and nothing is resized or drawn.
  const int numbers[5] = {ML_SKIN_COLOUR, ML_SKIN_DIALOG_PROC, ML_SKIN_DRAW_BORDERS, ML_SKIN_RESIZE_INIT,
                          ML_SKIN_RESIZE};
  for (int i = 0; i < 5; ++i) {
    // The order of numbers fixes the slots used elsewhere: 0 colour, 1 dialog procedure, 2
    // borders, 3 resize set-up, 4 resize. An answer of 0 leaves a null slot, so each use tests it
    // first.
    skin_functions_[i] = reinterpret_cast<void*>(SendToLibrary(numbers[i], ML_IPC_SKIN_WADLG_GETFUNC));
  }
  if (auto init = reinterpret_cast<mlSkinResizeProc>(skin_functions_[3])) init(host_, kWinampResizeTable, 8);

  compat::ListViewModel& list = *ListView(kWinampList);
  for (int i = 0; i < 8; ++i) {
    list.InsertColumn(i, {kWinampColumns[i].title, kWinampColumns[i].width, kWinampColumns[i].format, i});
  }
  // Rows are inserted without text, so the list asks here for each cell; this keeps CellText the
  // one source for the list, the host and the sort.
  list.SetTextCallback([this](int item, int column, std::intptr_t) {
    return CellText(static_cast<std::size_t>(item), column);
  });
  if (auto colour = reinterpret_cast<mlSkinColourProc>(skin_functions_[0])) {
    text_colour_ = static_cast<uint32_t>(colour(1));
    background_colour_ = static_cast<uint32_t>(colour(0));
  }
  // Kept because OnDestroy has to hand this value back to remove the skin.
  skin_ = SendToLibrary(kWinampList, ML_IPC_SKIN_LISTVIEW);
  // Items given through SetItems before the dialog opened are shown as they are, without reading
  // the device.
  if (!items_.empty()) {
    LoadRows();
    ShowStatus();
    return true;
  }
  try {
    FillList();
  } catch (const std::exception&) {
    // an unreachable device lists nothing
  }
  return true;
}

void CWinampMLDlg::OnCommand(int id, int code) {
  // A command that returns 0, such as Play with nothing selected, still goes on to the base
  // dialog.
  if (code == compat::kBnClicked && OnCommandId(id, SelectedRows()) != 0) return;
  compat::Dialog::OnCommand(id, code);
}

int CWinampMLDlg::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id != kWinampList) return 0;
  switch (info.code) {
    case compat::kLvnColumnClick: {
      // A throwaway copy: SortRows restores the list's own selection itself, and the rewritten row
      // numbers are not needed here.
      std::vector<std::size_t> selected = SelectedRows();
      OnHeaderClick(info.subItem, &selected);
      return 0;
    }
    case compat::kNmClick:
      ShowStatus();
      return 0;
    case compat::kNmRClick:
      OnRightClick();
      return 0;
    case compat::kLvnItemActivate:
      OnItemActivate(SelectedRows());
      return 0;
    default:
      return 0;
  }
}

// Takes the selection as an argument because the host keeps its own row numbers, while OnCommand
// and the menu use the list's. The result is 0 for an unknown id, 1 for help, otherwise the answer
// of PlayInWinamp.
intptr_t CWinampMLDlg::OnCommandId(int id, const std::vector<std::size_t>& selected) {
  switch (id) {
    case kWinampPlay: return PlayInWinamp(false, false, selected);
    case kWinampPlayAll: return PlayInWinamp(true, false, selected);
    case kWinampEnqueue: return PlayInWinamp(false, true, selected);
    case kWinampEnqueueAll: return PlayInWinamp(true, true, selected);
    case kWinampHelp: OnHelp(); return 1;
    default: return 0;
  }
}

void CWinampMLDlg::OnRightClick() {
  compat::Menu menu;  // menu 632
  menu.Append(kWinampPlay, "Play in Winamp");
  menu.Append(kWinampEnqueue, "Enqueue in Winamp");
  const int command = compat::TrackPopupMenu(menu, Parent());
  // 0 means the menu was closed without a choice.
  if (command != 0) OnCommandId(command, SelectedRows());
}

void CWinampMLDlg::OnHelp() {
  std::string address;
  ReadRegistryString("URL_Help", address);
  if (!address.empty()) ShellOpenDocument(address);
}

// Opens the root, binds to its first entry and creates that folder's view, once: a set view_ marks
// the work as done. It returns false when the root lists nothing or a step fails, and may also
// throw, which the callers up the chain catch.
bool CWinampMLDlg::OpenFirstFolder() {
  if (view_ != nullptr) return true;
  if (root_ == nullptr) root_ = new CShellFolder(nullptr, nullptr);
  compat::IEnumIDList* list = nullptr;
  compat::ItemIdList* first = nullptr;
  if (root_->EnumObjects(compat::kNoWindow, compat::kShcontfFolders | compat::kShcontfNonFolders, &list) ==
          compat::kSOk &&
      list != nullptr) {
    if (list->Next(1, &first, nullptr) != compat::kSOk) first = nullptr;
    list->Release();
  }
  // Takes over the enumerated id list, so it is freed on every way out of the function.
  const compat::OwnedItemIdList owned(first);
  void* object = nullptr;
  if (first == nullptr || root_->BindToObject(first, nullptr, compat::kIidIShellFolder, &object) != compat::kSOk) {
    return false;
  }
  // The object was requested as an IShellFolder, so the untyped pointer must first become exactly
  // that; casting straight to CShellFolder could give a wrong address.
  folder_ = static_cast<CShellFolder*>(static_cast<compat::IShellFolder*>(object));
  object = nullptr;
  if (folder_->CreateViewObject(compat::kNoWindow, compat::kIidIShellView, &object) != compat::kSOk) return false;
  view_ = static_cast<CShellView*>(static_cast<compat::IShellView*>(object));
  // Lets the view read this list's cells while it compares. Items are looked up in sorting_, which
  // SortRows fills only for the length of a sort; at other times the text is empty.
  view_->SetSortTarget({[this](const compat::ItemIdList* row, int column) {
                          const auto found = sorting_.find(row);
                          return found != sorting_.end() ? CellText(found->second, column) : std::string();
                        },
                        [](int column) {
                          return column >= 0 && column < 8 ? std::string(kWinampColumns[column].title) : std::string();
                        }});
  return true;
}

void CWinampMLDlg::FillList() {
  std::vector<compat::OwnedItemIdList> items;
  // A folder that cannot be opened still leads to SetItems with no items, which clears the list
  // and updates the status line.
  if (OpenFirstFolder()) {
    compat::IEnumIDList* children = nullptr;
    if (folder_->EnumObjects(compat::kNoWindow, compat::kShcontfFolders | compat::kShcontfNonFolders, &children) ==
            compat::kSOk &&
        children != nullptr) {
      compat::ItemIdList* item = nullptr;
      while (children->Next(1, &item, nullptr) == compat::kSOk) items.emplace_back(item);
      children->Release();
    }
  }
  SetItems(std::move(items));
}

void CWinampMLDlg::SetItems(std::vector<compat::OwnedItemIdList> items) {
  // The rows carry raw pointers to the items, so they go before the items they point to are
  // replaced.
  if (compat::ListViewModel* list = IsOpen() ? ListView(kWinampList) : nullptr) list->DeleteAllItems();
  items_ = std::move(items);
  // -2 marks an icon that has not been looked up yet; IconOf replaces it on first use.
  icons_.assign(items_.size(), -2);
  if (view_ != nullptr) {
    SortRows(nullptr);
  } else {
    LoadRows();
  }
  ShowStatus();
}

void CWinampMLDlg::LoadRows() {
  compat::ListViewModel* list = IsOpen() ? ListView(kWinampList) : nullptr;
  // Nothing to fill while the dialog is closed; OnInitDialog loads the stored items when it opens.
  if (list == nullptr) return;
  list->DeleteAllItems();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    compat::ListItem row;
    row.callbackText = true;
    row.callbackImage = true;
    // Borrowed from items_, so each change to items_ must be followed by a reload of the rows.
    row.data = reinterpret_cast<std::intptr_t>(items_[i].Get());
    list->InsertItem(static_cast<int>(i), std::move(row));
  }
  const bool nameOnly = NameOnly();
  // A list of message or help lines gets one column 500 wide and seven of width 0, matching the
  // empty cells that CellText returns for them.
  for (int c = 0; c < 8; ++c) list->SetColumnWidth(c, nameOnly ? (c == 0 ? 500 : 0) : kWinampColumns[c].width);
  uint32_t width = 0;
  // A stored width overrides the first column in both layouts; 0 counts as not set, and only the
  // low 16 bits are used, so 0x100C8 gives 200.
  if (ReadRegistryDword("JB_ViewFirstColumnWidth", width) != 0 && width != 0) {
    list->SetColumnWidth(0, static_cast<int>(width & 0xFFFF));
  }
  ++repaints_;
}

std::vector<std::size_t> CWinampMLDlg::SelectedRows() {
  std::vector<std::size_t> rows;
  compat::ListViewModel* list = IsOpen() ? ListView(kWinampList) : nullptr;
  if (list == nullptr) return rows;
  for (int row : list->SelectedItems()) rows.push_back(static_cast<std::size_t>(row));
  return rows;
}

void CWinampMLDlg::ShowStatus() {
  if (IsOpen()) SetItemText(kWinampStatus, UpdateStatus(SelectedRows()));
}

void CWinampMLDlg::OnHeaderClick(int column, std::vector<std::size_t>* selected) {
  if (column < 0 || column >= 8) return;
  try {
    if (!OpenFirstFolder()) return;
  } catch (const std::exception&) {
    return;  // no view to sort with: the order stays
  }
  // Must come before the sort: CompareListItems is given no column, so the view has to know it
  // already.
  view_->ClickSortColumn(column);
  SortRows(selected);
}

// Sorts row numbers first, then moves items and icons into that order. Selections are remembered
// as item pointers, which stay the same when their owners move, and turned back into row numbers
// afterwards. With items A, B, C sorted to C, A, B the order is {2, 0, 1}, and a selection of {0},
// item A, becomes {1}.
void CWinampMLDlg::SortRows(std::vector<std::size_t>* selected) {
  // The selections (the host's and the list's) follow their items.
  std::vector<const compat::ItemIdList*> hostChosen, listChosen;
  if (selected != nullptr) {
    for (std::size_t row : *selected) hostChosen.push_back(ItemAt(row));
  }
  for (std::size_t row : SelectedRows()) listChosen.push_back(ItemAt(row));
  std::vector<std::size_t> order(items_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    // Filled before the first comparison, because the view's text lookup finds an item's row
    // through this map.
    sorting_[items_[i].Get()] = i;
  }
  try {
    // Sorting the numbers rather than the items means an exception in a comparison leaves items_
    // and icons_ untouched. The stable sort keeps equal items in their previous order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return view_->CompareListItems(reinterpret_cast<std::intptr_t>(items_[a].Get()),
                                     reinterpret_cast<std::intptr_t>(items_[b].Get())) < 0;
    });
  } catch (const std::exception&) {
    sorting_.clear();
    return;  // a failed comparison leaves the order as it was
  }
  // The stored rows are about to become outdated, so the map is emptied before the items move.
  sorting_.clear();
  std::vector<compat::OwnedItemIdList> sorted;
  std::vector<int32_t> icons;
  for (std::size_t i : order) {
    sorted.push_back(std::move(items_[i]));
    // Icons move with their items, so results already looked up are kept.
    icons.push_back(icons_[i]);
  }
  items_ = std::move(sorted);
  icons_ = std::move(icons);
  auto rowOf = [&](const compat::ItemIdList* item) {
    std::size_t row = 0;
    while (row < items_.size() && items_[row].Get() != item) ++row;
    return row;
  };
  if (selected != nullptr) {
    selected->clear();
    for (const compat::ItemIdList* item : hostChosen) {
      // A null pointer came from a host row that was past the end; it is dropped.
      if (item != nullptr) selected->push_back(rowOf(item));
    }
  }
  LoadRows();
  if (compat::ListViewModel* list = IsOpen() ? ListView(kWinampList) : nullptr) {
    // LoadRows deleted every row and the selection with them, so it is set again on the new rows.
    for (const compat::ItemIdList* item : listChosen) {
      list->SetItemState(static_cast<int>(rowOf(item)), compat::kItemSelected, compat::kItemSelected);
    }
  }
}

// Looks an icon up on first request and caches the answer. A failure is cached as -1 too, so a
// malformed item is not tried again each time the row is drawn.
int32_t CWinampMLDlg::IconOf(std::size_t index) {
  if (index >= items_.size()) return -1;
  if (icons_[index] != -2) return icons_[index];
  int32_t position = -1;
  const compat::ItemIdList* item = items_[index].Get();
  try {
    // Built only for its check: a malformed item throws CPidlException here, before an extractor
    // is created for it.
    CPidlLast check(item);
    auto* icon = new CExtractIcon(item);
    char location[260] = {};
    uint32_t flags = 0;
    // A negative result is a failed call, whatever position may hold by then.
    if (icon->GetIconLocation(compat::kGilForShell, location, sizeof location, &position, &flags) < 0) position = -1;
    icon->Release();
  } catch (const CPidlException&) {
    position = -1;
  }
  icons_[index] = position;
  compat::ListViewModel* list = IsOpen() ? ListView(kWinampList) : nullptr;
  // Gives the list the picture as well, so both the list and the host's call show the same one.
  if (list != nullptr && position >= 0) list->SetItemImage(static_cast<int>(index), position);
  return position;
}

void CWinampMLDlg::OnSize(int width, int height) { OnSizeEvent(false, width, height); }

void CWinampMLDlg::OnSizeEvent(bool minimised, int, int) {
  // A minimised window has no useful size, so the controls keep their layout.
  if (minimised) return;
  if (auto resize = reinterpret_cast<mlSkinResizeProc>(skin_functions_[4])) resize(host_, kWinampResizeTable, 8);
  ++repaints_;
}

void CWinampMLDlg::OnPaint() {
  // One pair of control id and border style, which is why the count passed below is 1.
  const int borders[2] = {kWinampList, ML_BORDER_SUNKEN};
  if (auto draw = reinterpret_cast<mlSkinBorderProc>(skin_functions_[2])) draw(host_, borders, 1);
}

intptr_t CWinampMLDlg::DefWindowProc(uint32_t message, intptr_t wparam, intptr_t lparam) {
  auto handler = reinterpret_cast<mlSkinDialogProc>(skin_functions_[1]);
  // Without a skin procedure the answer is 0, meaning the message was not handled.
  return handler != nullptr ? handler(host_, message, wparam, lparam) : 0;
}

void CWinampMLDlg::OnDestroy() {
  items_.clear();
  icons_.clear();
  if (IsOpen()) {
    ListView(kWinampList)->DeleteAllItems();
    // The list is unskinned while its window still exists, so this comes before EndDialog;
    // clearing skin_ keeps the same value from being handed back twice.
    if (skin_ != 0) SendToLibrary(skin_, ML_IPC_UNSKIN_LISTVIEW);
    skin_ = 0;
    EndDialog(0);
  }
}

// Judges the whole list by its first item, since message and help lines stand in for a folder's
// contents. An empty list or a malformed first item counts as a normal list.
bool CWinampMLDlg::NameOnly() const {
  if (items_.empty()) return false;
  try {
    const int kind = static_cast<int>(CPidlLast(items_.front().Get()).Kind());
    return kind == static_cast<int>(ItemKind::MessageLine) || kind == static_cast<int>(ItemKind::MessageTitle) ||
           kind == static_cast<int>(ItemKind::HelpLink);
  } catch (const CPidlException&) {
    return false;
  }
}

const compat::ItemIdList* CWinampMLDlg::ItemAt(std::size_t index) const {
  return index < items_.size() ? items_[index].Get() : nullptr;
}

// Text of one cell, shared by the list, the host and the sort. A bad row, a bad column or a
// malformed item gives an empty string.
std::string CWinampMLDlg::CellText(std::size_t index, int column) const {
  const compat::ItemIdList* list = ItemAt(index);
  if (list == nullptr || column < 0 || column > 7) return {};
  if (column > 0 && NameOnly()) return {};  // the other columns are 0 wide
  char text[300] = {};
  try {
    const CPidlLast item(list);
    const _AUDIODATA track = item.Track();
    switch (column) {
      case 0: return item.GetName();
      case 1: return AudioTypeToExtension(track.FileType);
      case 2: std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(SizeNumber(item)) / 1048576.0); break;
      // Megabytes of 1048576 bytes: 3670016 bytes shows as "3.50 MB".
      case 3: std::snprintf(text, sizeof text, "%d:%02d", track.Length / 60, track.Length % 60); break;
      // 245 seconds gives "4:05"; the seconds are padded to two digits.
      case 4:
        // A bitrate of 1 is a marker for variable bitrate, not a speed; 128 shows as "128 Kbps".
        if (track.Bitrate == 1) return "VBR";
        std::snprintf(text, sizeof text, "%d Kbps", track.Bitrate);
        break;
      case 5: return track.Genre.str();
      case 6: std::snprintf(text, sizeof text, "%d", track.Year); break;
      // Only column 7 gets here, as the range was checked above.
      default: return track.Comment.str();
    }
  } catch (const CPidlException&) {
    return {};
  }
  return text;
}

std::string CWinampMLDlg::UpdateStatus(const std::vector<std::size_t>& selected) const {
  std::vector<std::size_t> over = selected;
  // No selection means the totals cover every row, and the text then leaves out "selected".
  if (over.empty()) {
    for (std::size_t i = 0; i < items_.size(); ++i) over.push_back(i);
  }
  int count = 0;
  uint64_t bytes = 0;
  int64_t seconds = 0;
  for (std::size_t index : over) {
    const compat::ItemIdList* list = ItemAt(index);
    if (list == nullptr) continue;
    try {
      const CPidlLast item(list);
      // Lines that stand for no file ("Player is empty ...", help links) are not counted.
      if (!IsFileRow(item)) continue;
      bytes += SizeNumber(item);
      seconds += item.Track().Length;
      ++count;
    } catch (const CPidlException&) {
      // A malformed item adds nothing to the totals.
    }
  }
  char text[160];
  // Two files of 7340032 bytes and 3725 seconds in all, both selected, give "2 files selected
  // (7.00MB, 01:02:05)."; the hours do not wrap at 24.
  std::snprintf(text, sizeof text, "%d file%s %s(%.2fMB, %02lld:%02lld:%02lld).", count, count != 1 ? "s" : "",
                selected.empty() ? "" : "selected ", static_cast<double>(bytes) / 1048576.0,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Builds one record per playable track and hands them to the library in a single message. With all
// set, the selection is ignored and every row is taken; enqueue adds to Winamp's list instead of
// playing. Items that are not tracks are skipped.
intptr_t CWinampMLDlg::PlayInWinamp(bool all, bool enqueue, const std::vector<std::size_t>& selected) {
  if (!all && selected.empty()) return 0;
  std::vector<std::size_t> over = selected;
  if (all) {
    over.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) over.push_back(i);
  }
  std::vector<itemRecord> records;
  int port = 0;
  KernelDevice* device = nullptr;
  for (std::size_t index : over) {
    const compat::ItemIdList* list = ItemAt(index);
    if (list == nullptr) continue;
    try {
      const CPidlLast item(list);
      if (static_cast<int>(item.Kind()) != kTrackKind) continue;
      const _AUDIODATA track = item.Track();
      if (track.Locked != 0) {
        // The message appears only when the locked track is the sole choice; in a larger selection
        // or with Play All it is passed over silently.
        if (!all && selected.size() == 1) {
          ShowMessage("This track is locked and cannot be played on your computer.", compat::kMbIconInformation);
        }
        continue;
      }
      // The device and port are looked up at the first playable track and reused, so a list
      // without one does not ask for them.
      if (device == nullptr) {
        device = &NamespaceDevice();
        port = StreamPortForDevice(device->GetLauncherSuffix(KernelId()));
      }
      // The text fields are owned by the record until the loop after the send frees them.
      itemRecord record{};
      record.filename = Copy(TrackStreamUrl(*device, item.Id(), port));
      record.title = Copy(track.Title.str());
      record.album = Copy(track.Album.str());
      record.artist = Copy(track.Artist.str());
      record.genre = Copy(track.Genre.str());
      record.comment = nullptr;
      record.year = track.Year;
      record.track = track.TrackNumber;
      record.length = track.Length;
      record.extended_info = nullptr;
      records.push_back(record);
    } catch (const CPidlException&) {
      // A malformed item is left out of the list.
    }
  }
  itemRecordList list{records.data(), static_cast<int>(records.size()), static_cast<int>(records.size())};
  mlSendToWinampStruct send{ML_TYPE_ITEMRECORDLIST, &list, enqueue ? 1 : 0};
  // The list, its records and their strings are freed or go out of scope after this call, so they
  // are valid only while it runs.
  const intptr_t answer = SendToLibrary(reinterpret_cast<intptr_t>(&send), ML_IPC_SENDTOWINAMP);
  for (itemRecord& record : records) {
    for (char* text : {record.filename, record.title, record.album, record.artist, record.genre}) delete[] text;
  }
  return answer;
}

void CWinampMLDlg::OnItemActivate(const std::vector<std::size_t>& selected) {
  if (selected.empty()) return;
  // The first selected row decides: a link opens, while any other item enqueues the whole
  // selection.
  const compat::ItemIdList* list = ItemAt(selected.front());
  if (list == nullptr) return;
  try {
    const CPidlLast item(list);
    const int kind = static_cast<int>(item.Kind());
    if (kind == static_cast<int>(ItemKind::HelpLink) || kind == kWebItemKind) {
      const std::string detail = item.GetDetail();
      // Only http and https addresses reach the shell, which would otherwise open whatever the
      // text names; a link with other text does nothing.
      if (IsWebAddress(detail)) ShellOpenDocument(detail);
      return;
    }
  } catch (const CPidlException&) {
    return;
  }
  // Activating a row adds to Winamp's list and does not replace it.
  PlayInWinamp(false, true, selected);
}
