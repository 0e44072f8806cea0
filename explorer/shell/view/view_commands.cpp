// The view's commands: menus, buttons, the header and item context menus, the keys of the list and the
// media keys, the playback buttons, the options and reports sheets and the selection commands.
#include <exception>
#include <memory>
#include <vector>

#include "compat/ui/property_sheet.h"
#include "compat/ui/ui_services.h"
#include "compat/win/input.h"
#include "core/player/volume_dialog.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/log_dialog.h"
#include "explorer/options/option_sheet.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/tool_commands.h"
#include "explorer/session/transfer_commands.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/commands/item_commands.h"
#include "explorer/shell/commands/paste_command.h"
#include "explorer/shell/commands/tag_commands.h"
#include "explorer/shell/namespace/folder_builder.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"
#include "explorer/shell/view/view_resources.h"

namespace {

// Parts count from 0, so 2 is the last of the three in kStatusPartEdges, the one that starts at
// 500.
constexpr int kPlaybackStatusPart = 2;
// The highest id offered to QueryContextMenu. The lowest is 0, so a chosen id is also the offset
// that InvokeCommand takes as its verb.
constexpr int kLargestMenuCommand = 0x7FFF;

// Does nothing while the hook is unset, so callers need no check of their own.
void Synchronise() {
  if (theTransferCommands.Synchronise != nullptr) theTransferCommands.Synchronise();
}

std::string BadItemsText() { return "Windows Explorer passed bad items to " + theEdition.ProductName2 + "."; }

}  // namespace

// Menu choices made through TrackPopupForCommand come back here as WM_COMMAND, like the buttons'
// commands. The answer is 0 for every id, known or not.
int32_t CShellView::OnCommand(int command) {
  switch (command) {
    case kCmdCopy: CopySelectionToPc(); return 0;
    case kCmdPaste: PasteFiles(); return 0;
    case kCmdSelectAll: SelectAll(); return 0;
    case kCmdInvertSelection: InvertSelection(); return 0;
    case kCmdLargeIcons: SetViewMode(0); return 0;
    case kCmdDetails: SetViewMode(1); return 0;
    case kCmdSmallIcons: SetViewMode(2); return 0;
    case kCmdList: SetViewMode(3); return 0;
    case kCmdProperties: OpenProperties(); return 0;
    case kCmdBack:
    case kCmdPlay:
    case kCmdNext:
    case kCmdStop:
    case kCmdPause:
    case kCmdMute:
    case kCmdVolume:
      RunPlaybackCommand(command);
      return 0;
    case kCmdOptions: ShowOptionsSheet(); return 0;
    case kCmdReports: ShowReportsSheet(); return 0;
    case kCmdSync:
      // For this edition kind the command only opens a popup; the choice made there arrives as a
      // new command in this same switch. The other kinds synchronise at once.
      if (theEdition.Kind == 4) {
        TrackPopupForCommand(ViewMenu(686));
      } else {
        Synchronise();
      }
      return 0;
    case kCmdHelp: {
      std::string address;
      ReadRegistryString("URL_Help", address);
      if (address.empty()) {
        Inform("Could not read url for help page from the registry.\n\n" + UnsetAddressText("URL_Help"));
      } else {
        ShellOpenDocument(address);
      }
      return 0;
    }
    case kCmdLottrel:
      if (theToolCommands.RunRandomFill != nullptr) theToolCommands.RunRandomFill(GetMessageOwnerWnd());
      return 0;
    case kCmdTopLevel:
    case kCmdAudioTracks:
    case kCmdSearch:
    case kCmdPlaylists:
    case kCmdActiveQueue:
      BrowseToRemembered(command);
      return 0;
    // The folder's own context menu carries these out. The id is passed on unchanged as the verb,
    // so both sides must agree on its value.
    case kCmdAdvancedSearch:
    case kCmdSimpleSearch:
    case kCmdSyncOutlookDefault:
    case kCmdNewItem:
    case kCmdNewPlaylist:
    case kCmdNewVornList:
    case kCmdSyncOutlookChosen:
    case kCmdBackupPlaylists:
    case kCmdRestorePlaylist:
    case kCmdNewNotesFolder:
      RunFolderMenuCommand(command);
      return 0;
    case kCmdRestoreColumnDefaults:
      if (columns_) {
        columns_->RestoreDefaults();
        columns_->Save();
      }
      return 0;
    case kCmdCompactColumnWidths:
      if (columns_) {
        columns_->AutoSizeColumns();
        columns_->Save();
      }
      return 0;
    case kCmdTandrel: Synchronise(); return 0;
    case kCmdGlinter:
      // The device is fetched inside the try, so a failure to get it is told to the user in the
      // same way as a failed run.
      try {
        KernelDevice& device = NamespaceDevice();
        if (device.IsOpen() != 0) {
          device.RunGlinter(0);
        } else {
          Inform("Please connect your iPod before running Glinter.");
        }
      } catch (const std::exception& error) {
        ShowKernelError("Could not run Glinter.", error);
      }
      return 0;
    default:
      // The column ids form one range, offset by the column's index: kCmdFirstColumn + 3 toggles
      // column 3. Ids that match nothing are ignored.
      if (command >= kCmdFirstColumn && command <= kCmdLastColumn && columns_) {
        columns_->ToggleColumn(command - kCmdFirstColumn);
        columns_->Save();
      }
      return 0;
  }
}

// Serves both the buttons and the media keys. Each case sets `failure` before its device call, so
// the single handler at the end can say which action went wrong. An exception also skips the
// button and status updates after the call, leaving them as they were.
void CShellView::RunPlaybackCommand(int command) {
  const char* failure = "";
  try {
    KernelDevice& device = NamespaceDevice();
    switch (command) {
      case kCmdBack:
        failure = "Could not play previous track in queue.";
        device.PlayQueuePrevious();
        CheckButton(kCmdPause, false);
        break;
      case kCmdPlay: {
        failure = "Could not play next track in the Active Queue.";
        KernelId first;
        // Only the answer matters here, not the id: 0 means an empty queue, which is told to the
        // user without asking the device to play, and the pause button keeps its state.
        if (device.FirstQueueItem(first) == 0) {
          Inform("There are no tracks in the Active Queue.");
          break;
        }
        device.PlayQueueCurrent();
        CheckButton(kCmdPause, false);
        break;
      }
      case kCmdNext:
        failure = "Could not play next track in queue.";
        device.PlayQueueNext();
        CheckButton(kCmdPause, false);
        break;
      case kCmdStop:
        failure = "Could not stop track.";
        device.StopPlayback();
        SetStatusText(kPlaybackStatusPart, "Playback Stopped");
        CheckButton(kCmdPause, false);
        // Of the playback commands, only Stop refills the list as well, and only once the device
        // has accepted the stop.
        Refill();
        break;
      case kCmdPause: {
        failure = "Could not change pause state.";
        // `paused` is the state to change to, not the current one: when GetPause gives 0 it
        // becomes true, SetPause gets 1 and the button is checked. Mute below works the same way.
        const bool paused = device.GetPause() == 0;
        device.SetPause(paused ? 1 : 0);
        CheckButton(kCmdPause, paused);
        break;
      }
      case kCmdMute: {
        failure = "Could not change mute state.";
        const bool muted = device.GetMute() == 0;
        device.SetMute(muted ? 1 : 0);
        CheckButton(kCmdMute, muted);
        break;
      }
      case kCmdVolume: {
        failure = "Could not open Volume/EQ/EAX configuration.";
        VolumeDialog dialog(device, GetMessageOwnerWnd());
        dialog.DoModal();
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& error) {
    ShowKernelError(failure, error);
  }
}

// Runs the sheet first, then brings the view into line with the settings. How the sheet was closed
// is not looked at, so the styles, the commit and the refill follow unless something throws.
void CShellView::ShowOptionsSheet() {
  try {
    KernelDevice& device = NamespaceDevice();
    RunOptionSheet(device);
    if (list_ && !background_) {
      // The first argument selects which style bits change, the second gives their values. Grid
      // lines are cleared first, then set again only if the setting is on and the folder is not a
      // category folder.
      list_->SetExtendedStyle(compat::kLvsExGridLines, 0);
      ReadRegistryDword("Gen_EnableSpreadsheetView", spreadsheet_);
      ItemKind kind = ItemKind::Root;
      int32_t subKind = 0;
      // FolderKind answers false at the namespace root, so the root does not count as a category
      // and can have grid lines.
      const bool category = FolderKind(kind, subKind) && kind == ItemKind::CategoryFolder;
      if (spreadsheet_ != 0 && !category) list_->SetExtendedStyle(compat::kLvsExGridLines, compat::kLvsExGridLines);
      list_->SetRedraw(true);
    }
    if (list_) {
      // Full-row selection is on unless the read leaves 0 here. Unlike the grid lines, it also
      // applies to a list with a background image.
      uint32_t fullRow = 1;
      ReadRegistryDword("Gen_EnableFullRowSelect", fullRow);
      list_->SetExtendedStyle(compat::kLvsExFullRowSelect, fullRow != 0 ? compat::kLvsExFullRowSelect : 0);
    }
    // Committed before the refill; if the commit throws, the list keeps its present rows.
    device.CommitChanges();
    Refill();
  } catch (const std::exception&) {
    // A failure while the sheet runs ends the command.
  }
}

void CShellView::ShowReportsSheet() {
  try {
    KernelDevice& device = NamespaceDevice();
    const bool database = device.HasTrackDatabase() != 0;
    // The sheet is given plain pointers to its pages. `reports` and `logs` are declared before
    // `sheet` so that they are destroyed after it; keep that order.
    std::unique_ptr<compat::PropertyPage> reports;
    if (database && theToolCommands.NewReportPage != nullptr) reports = theToolCommands.NewReportPage(device);
    CLogDlg logs;
    compat::PropertySheet sheet("Logs and Reports", GetMessageOwnerWnd());
    if (reports) sheet.AddPage(reports.get());
    sheet.AddPage(&logs);
    sheet.DoModal();
  } catch (const std::exception&) {
    // The sheet reports its own failures.
  }
}

void CShellView::BrowseToRemembered(int command) {
  RootFolder folder = RootFolder::Root;
  switch (command) {
    case kCmdAudioTracks: folder = RootFolder::AudioTracks; break;
    case kCmdSearch: folder = RootFolder::Search; break;
    case kCmdPlaylists: folder = RootFolder::Playlists; break;
    case kCmdActiveQueue: folder = RootFolder::ActiveQueue; break;
    // kCmdTopLevel has no case of its own and lands here, keeping the Root value set above.
    default: break;
  }
  const compat::ItemIdList* list = RootFolderList(folder);
  // Browsing can make the frame replace this view during the call, so nothing after it should rely
  // on the view's members.
  if (list != nullptr && browser_ != nullptr) browser_->BrowseObject(list, compat::kSbspSameBrowser);
}

void CShellView::TrackPopupForCommand(const compat::Menu& menu) {
  if (window_ == compat::kNoWindow) return;
  // The popup returns the chosen id, or 0 when it is dismissed. The message is sent, not posted,
  // so the command has finished by the time this method returns.
  const int command = compat::TrackPopupMenu(menu, window_);
  if (command != 0) {
    compat::TheWindowSystem().SendMessage(window_, compat::kWmCommand, static_cast<uint32_t>(command), 0,
                                          compat::WindowSystem::kInfinite);
  }
}

int32_t CShellView::OnContextMenu() {
  if (!list_ || owner_ == nullptr) return 0;
  const compat::CursorPoint cursor = compat::GetCursorPos();
  // The offsets of the view and of the list are taken off the pointer: cursor.x 350 with
  // rect_.Left 200 and the list at 0 gives listX 150.
  const int listX = cursor.x - rect_.Left - list_->X();
  const int listY = cursor.y - rect_.Top - list_->Y();
  const bool report = (list_->Style() & compat::kLvsTypeMask) == compat::kLvsReport;
  // Only the report style shows column headings, so in the other modes the same spot leads to the
  // menus below. This test comes before the Ctrl test, so the header menu wins over the header
  // even with Ctrl held.
  if (report && listX >= 0 && listX < list_->Width() && listY >= 0 && listY <= list_->Model().headerHeight) {
    compat::Menu menu = ViewMenu(672);
    if (columns_) columns_->AppendColumnMenuItems(menu);
    TrackPopupForCommand(menu);
    return 0;
  }
  if (compat::IsKeyDown(compat::kVkControl)) {
    TrackPopupForCommand(ViewMenu(566));
    return 0;
  }
  // The items' menu: each selected row's id joined to the folder's own id; the folder's id alone when
  // nothing counts as selected.
  std::vector<compat::ItemIdList*> lists;
  const std::vector<int> rows =
      activation_ == compat::kSvuiaActivateNoFocus ? std::vector<int>{} : list_->Model().SelectedItems();
  for (const int row : rows) {
    const auto* item = reinterpret_cast<const compat::ItemIdList*>(list_->Model().ItemData(row));
    // Rows hold ids relative to the folder, while the owner needs them relative to itself: folder
    // A and row B become A followed by B. At the root the row's id is enough. Each list is a new
    // allocation, freed at the end of the method.
    lists.push_back(folder_ != nullptr ? allocator_.Concatenate(folder_, item) : allocator_.Copy(item));
    // Overwritten on each pass, so with rows 2, 5 and 7 selected it ends as 7.
    last_acted_ = row;
  }
  if (rows.empty()) lists.push_back(allocator_.Copy(folder_));
  void* object = nullptr;
  std::vector<const compat::ItemIdList*> held(lists.begin(), lists.end());
  if (owner_->GetUIObjectOf(browser_window_, static_cast<uint32_t>(held.size()), held.data(), compat::kIidIContextMenu,
                            nullptr, &object) == compat::kSOk &&
      object != nullptr) {
    auto* menu = static_cast<compat::IContextMenu*>(object);
    compat::Menu popup;
    compat::HRESULT answer = compat::kEFail;
    try {
      answer = menu->QueryContextMenu(&popup, 0, 0, kLargestMenuCommand, compat::kCmfNormal);
    } catch (const std::exception&) {
      // answer stays kEFail: no menu is shown.
    }
    // A successful QueryContextMenu may return a positive value that carries an id count, so
    // success is tested by sign and not by comparing with kSOk.
    if (answer >= 0) {
      const int command = compat::TrackPopupMenu(popup, window_);
      if (command != 0) {
        compat::CmInvokeCommandInfo info;
        info.Window = window_;
        // A small integer in this field is read as a command offset, not as a pointer to a verb's
        // name.
        info.Verb = static_cast<std::uintptr_t>(command);
        menu->InvokeCommand(&info);
      }
    }
    menu->Release();
  }
  // The menu was made from these lists, so they are freed only after its command has run and it
  // has been released.
  for (compat::ItemIdList* list : lists) allocator_.Free(list);
  return 0;
}

// Invokes the command without showing a menu or calling QueryContextMenu first, so the folder's
// menu object must accept a bare verb. If the folder supplies no menu, nothing happens.
void CShellView::RunFolderMenuCommand(int command) {
  if (owner_ == nullptr) return;
  compat::ItemIdList* own = allocator_.Copy(folder_);
  const compat::ItemIdList* held[1] = {own};
  void* object = nullptr;
  if (owner_->GetUIObjectOf(browser_window_, 1, held, compat::kIidIContextMenu, nullptr, &object) == compat::kSOk &&
      object != nullptr) {
    auto* menu = static_cast<compat::IContextMenu*>(object);
    compat::CmInvokeCommandInfo info;
    info.Window = window_;
    info.Verb = static_cast<std::uintptr_t>(command);
    menu->InvokeCommand(&info);
    menu->Release();
  }
  allocator_.Free(own);
}

int32_t CShellView::OnAppCommand(int32_t lparam) {
  // The command is in the high word, whose top four bits name the input device and are masked off:
  // 0x000E0000 gives 14, which toggles pause.
  switch ((lparam >> 16) & 0x0FFF) {
    case 11: RunPlaybackCommand(kCmdNext); return 1;
    case 12: RunPlaybackCommand(kCmdBack); return 1;
    case 13: RunPlaybackCommand(kCmdStop); return 1;
    case 14: RunPlaybackCommand(kCmdPause); return 1;
    default: return 0;
  }
}

// The first match wins: Insert with both Shift and Ctrl pastes. Letters are compared as
// virtual-key codes, which are the capitals whatever the case typed. Delete works with any
// modifiers, and Enter without Alt does nothing here.
void CShellView::OnListKeyDown(int key) {
  const bool control = compat::IsKeyDown(compat::kVkControl);
  const bool shift = compat::IsKeyDown(compat::kVkShift);
  const bool alt = compat::IsKeyDown(compat::kVkMenu);
  if (key == compat::kVkReturn && alt) {
    OpenProperties();
  } else if (key == compat::kVkInsert && shift) {
    PasteFiles();
  } else if (key == compat::kVkInsert && control) {
    CopySelectionToPc();
  } else if (key == 'C' && control) {
    CopySelectionToPc();
  } else if (key == 'V' && control) {
    PasteFiles();
  } else if (key == 'A' && control) {
    SelectAll();
  } else if (key == compat::kVkDelete) {
    DeleteSelection();
  }
}

CPidlList CShellView::SelectedItems(bool remember) {
  CPidlList items;
  if (!list_) return items;
  for (const int row : list_->Model().SelectedItems()) {
    // Building the entry can throw, and that happens before the row is remembered, so last_acted_
    // never names a row that could not be read.
    items.emplace_back(reinterpret_cast<const compat::ItemIdList*>(list_->Model().ItemData(row)));
    if (remember) last_acted_ = row;
  }
  return items;
}

// The selection is checked first, so no folder is asked for when there is nothing to copy. Only
// malformed items are handled here; other exceptions go up to the caller.
void CShellView::CopySelectionToPc() {
  if (!list_ || list_->Model().SelectedItems().empty()) {
    Inform("No files are selected.");
    return;
  }
  try {
    ChooseFolderAndCopyToPc(folder_, SelectedItems(false));
  } catch (const CPidlException&) {
    Inform(BadItemsText());
  }
}

void CShellView::PasteFiles() {
  try {
    PasteFromClipboard(folder_);
  } catch (const CPidlException&) {
    Inform(BadItemsText());
  }
}

void CShellView::DeleteSelection() {
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  // FolderKind fails at the namespace root, so Delete does nothing there.
  if (!FolderKind(kind, subKind) || owner_ == nullptr) return;
  try {
    // All rows are read before anything is removed, so one unreadable row stops the whole deletion
    // instead of leaving it half done.
    const CPidlList items = SelectedItems(false);
    if (kind == ItemKind::PlaylistFolder) {
      RemoveSelectedEntries(owner_->AbsoluteList(), items);
    } else {
      DeleteSelectedItems(owner_->AbsoluteList(), items);
    }
  } catch (const CPidlException&) {
    // A malformed selection deletes nothing.
  }
}

void CShellView::OpenProperties() {
  if (!list_ || list_->Model().SelectedItems().empty()) {
    Inform("No files are selected.");
    return;
  }
  try {
    // Passing true makes the last selected row the last acted item, which copying and deleting do
    // not do.
    EditSelectedItem(owner_ != nullptr ? owner_->AbsoluteList() : nullptr, SelectedItems(true));
  } catch (const std::exception&) {
    // The editors report device failures themselves; a malformed selection edits nothing.
  }
}
