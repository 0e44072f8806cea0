/*
 * Supplies the fixed texts, buttons, menus and picture numbers from which the shell view builds
 * its controls. The toolbar rows and inner texts are tables built on first use and returned by
 * reference, while inner buttons and menus are made afresh for each call. An inner button carries
 * an index into the inner texts, which CShellView::OnCreate resolves when it fills the toolbar.
 * Toolbar and menus share command numbers, so one command can have a different wording in each.
 */
#include "explorer/shell/view/view_resources.h"

#include "core/util/edition.h"

namespace {

using C = ButtonCondition;

}  // namespace

const std::vector<ToolbarRow>& ViewToolbarRows() {
  // A row with command 0 has no text and divides groups. It carries a condition like the buttons
  // do, so a divider can follow the condition of its group. The conditions are plain data here;
  // the user of the table has to apply them.
  static const std::vector<ToolbarRow> rows = {
      {kCmdOptions, 0, "Options", C::kAlways},
      {kCmdHelp, 10, "Help", C::kAlways},
      {0, 0, "", C::kAlways},
      {kCmdSync, 12, "Sync", C::kTrackDatabaseAndEdition},
      {kCmdLottrel, 12, "Lottrel", C::kMemorySegments},
      {kCmdReports, 11, "Reports", C::kAlways},
      {0, 0, "", C::kPlayOnDevice},
      {kCmdBack, 1, "Back", C::kPlayOnDevice},
      {kCmdPlay, 2, "Play", C::kPlayOnDevice},
      {kCmdPause, 3, "Pause", C::kPlayOnDevice},
      {kCmdStop, 4, "Stop", C::kPlayOnDevice},
      {kCmdNext, 5, "Next", C::kPlayOnDevice},
      {0, 0, "", C::kPlayOnDevice},
      {kCmdMute, 6, "Mute", C::kPlayOnDevice},
      {kCmdVolume, 7, "Volume/EAX", C::kPlayOnDevice},
      {0, 0, "", C::kAlways},
      {kCmdTopLevel, 13, "Top Level", C::kAlways},
      {kCmdAudioTracks, 14, "Audio Tracks", C::kTrackDatabase},
      {kCmdSearch, 15, "Search", C::kTrackDatabase},
      {kCmdPlaylists, 16, "Playlists", C::kPlaylists},
      {kCmdActiveQueue, 17, "Active Queue", C::kPlayOnDevice},
  };
  return rows;
}

std::string ButtonText(int command) {
  // Answered before the table is searched, because this text includes the edition's product name,
  // while the table holds the bare word.
  if (command == kCmdOptions) return theEdition.ProductName2 + " Options";
  for (const ToolbarRow& row : ViewToolbarRows()) {
    // Command 0 is excluded as it belongs to the dividers; it gets the empty string, like an
    // unknown command.
    if (row.command != 0 && row.command == command) return row.text;
  }
  return {};
}

const std::vector<std::string>& InnerToolbarTexts() {
  // InnerButtons refers to these by position, so a text inserted in the middle would relabel the
  // buttons after it: index 4 is "New Contact" and 7 is "New Note".
  static const std::vector<std::string> texts = {"New Playlist",
                                                 "New VornList",
                                                 "Backup Playlists",
                                                 "Restore Playlist",
                                                 "New Contact",
                                                 "Sync with Outlook (Default Folder)",
                                                 "Sync with Outlook (Choose Folder)",
                                                 "New Note",
                                                 "New Notes Folder",
                                                 "Simple Search",
                                                 "Advanced Search"};
  return texts;
}

// Each entry is image, command and text index. An empty result means that OnCreate makes no inner
// toolbar and OnSize gives the list the full height.
std::vector<InnerButton> InnerButtons(ItemKind kind, int32_t subKind, bool trackDatabase) {
  switch (kind) {
    case ItemKind::CategoryFolder:
      if (subKind != 1 || !trackDatabase) return {};
      return {{17, kCmdNewPlaylist, 0}, {17, kCmdNewVornList, 1}, {13, kCmdBackupPlaylists, 2}, {13, kCmdRestorePlaylist, 3}};
    case ItemKind::ContactsFolder:
      return {{31, kCmdNewItem, 4}, {30, kCmdSyncOutlookDefault, 5}, {30, kCmdSyncOutlookChosen, 6}};
    case ItemKind::NotesFolder:
      // Contacts and notes share the command kCmdNewItem and differ in image and text, so its
      // handler has to tell them apart by the folder.
      return {{32, kCmdNewItem, 7}, {23, kCmdNewNotesFolder, 8}};
    case ItemKind::TrackListFolder:
      if (subKind != 3) return {};
      return {{11, kCmdSimpleSearch, 9}, {11, kCmdAdvancedSearch, 10}};
    default:
      return {};
  }
}

// An unknown number gives an empty menu and no error.
compat::Menu ViewMenu(int resource) {
  compat::Menu menu;
  switch (resource) {
    case 121:  // "EDITPOPUP"
      menu.Append(kCmdCopy, "Copy");
      menu.Append(kCmdPaste, "Paste");
      menu.AppendSeparator();
      menu.Append(kCmdSelectAll, "&Select All");
      menu.Append(kCmdInvertSelection, "&Invert selection");
      break;
    case 122:  // "VIEWPOPUP"
      menu.Append(kCmdLargeIcons, "&Large Icons");
      menu.Append(kCmdSmallIcons, "&Small Icons");
      // The access key is i because Large Icons already uses L in this menu.
      menu.Append(kCmdList, "L&ist");
      menu.Append(kCmdDetails, "&Details");
      menu.AppendSeparator();
      menu.Append(kCmdProperties, "&Properties");
      break;
    case 566:  // "IDR_TOOLBAR_POPUP"
      menu.Append(kCmdOptions, "Configuration");
      menu.Append(kCmdHelp, "Help");
      menu.AppendSeparator();
      menu.Append(kCmdReports, "Reports");
      menu.Append(kCmdSync, "Synchro");
      menu.AppendSeparator();
      menu.Append(kCmdBack, "Back");
      menu.Append(kCmdPlay, "Play");
      menu.Append(kCmdPause, "Pause");
      menu.Append(kCmdStop, "Stop");
      menu.Append(kCmdNext, "Next");
      menu.AppendSeparator();
      menu.Append(kCmdMute, "Mute");
      menu.Append(kCmdVolume, "Volume/EAX");
      break;
    case 672:  // the header menu
      menu.Append(kCmdRestoreColumnDefaults, "Restore Column Defaults");
      menu.Append(kCmdCompactColumnWidths, "Compact Column Widths");
      break;
    case 686:
      menu.Append(kCmdTandrel, "Tandrel");
      menu.Append(kCmdGlinter, "Glinter");
      break;
    default:
      break;
  }
  return menu;
}

// Editions without a case, such as 3 and 6, get 0, and BackgroundAddress then builds an address
// ending in "#0".
int BackgroundPicture(int32_t editionKind) {
  switch (editionKind) {
    case 1: return 530;
    case 2: return 532;
    case 4: return 531;
    case 5: return 533;
    case 7: return 534;
    case 8: return 535;
    default: return 0;
  }
}
