// The shell view's resources: its command numbers, the rows of its buttons on the frame's toolbar, the
// buttons of its inner toolbar, its menus and the background pictures of the editions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/ui/menu.h"
#include "explorer/common/item_record.h"

// Commands of the view (menus, buttons, the header menu).
enum ViewCommand : int {
  kCmdCopy = 2012,
  kCmdPaste = 2013,
  kCmdSelectAll = 2016,
  kCmdInvertSelection = 2017,
  kCmdLargeIcons = 2021,
  kCmdSmallIcons = 2022,
  kCmdList = 2023,
  kCmdDetails = 2024,
  kCmdBack = 2600,
  kCmdPlay = 2601,
  kCmdNext = 2602,
  kCmdStop = 2603,
  kCmdPause = 2604,
  kCmdOptions = 2605,
  kCmdMute = 2606,
  kCmdVolume = 2607,
  kCmdReports = 2610,
  kCmdSync = 2611,
  kCmdHelp = 2612,
  kCmdLottrel = 2613,
  kCmdTopLevel = 2614,
  kCmdAudioTracks = 2615,
  kCmdSearch = 2616,
  kCmdPlaylists = 2617,
  kCmdActiveQueue = 2618,
  kCmdAdvancedSearch = 3026,
  kCmdSimpleSearch = 3027,
  kCmdProperties = 3030,
  kCmdSyncOutlookDefault = 3042,
  kCmdNewItem = 3043,
  kCmdNewPlaylist = 3045,
  kCmdNewVornList = 3047,
  kCmdSyncOutlookChosen = 3059,
  kCmdRestoreColumnDefaults = 3064,
  kCmdCompactColumnWidths = 3066,
  kCmdTandrel = 3074,
  kCmdGlinter = 3075,
  kCmdBackupPlaylists = 4030,
  kCmdRestorePlaylist = 4040,
  kCmdNewNotesFolder = 4045,
  kCmdFirstColumn = 20000,  // + column id: show or hide the column
  kCmdLastColumn = 21000,
};

// When a row of the frame's toolbar shows.
enum class ButtonCondition { kAlways, kTrackDatabaseAndEdition, kMemorySegments, kPlayOnDevice, kTrackDatabase, kPlaylists };

struct ToolbarRow {
  int command;  // 0 for a separator
  int image;    // of the view's bitmap 529
  const char* text;
  ButtonCondition condition;
};
// The rows of the frame's toolbar, in order.
const std::vector<ToolbarRow>& ViewToolbarRows();
// The tooltip of a button of the frame's toolbar: the row's text, for Options the edition's product
// name followed by " Options"; the empty text for a command without a row.
std::string ButtonText(int command);

// The view's bitmap of 20 images for the frame's toolbar; the item bitmap for the inner toolbar.
inline constexpr int kViewButtonBitmap = 529;
inline constexpr int kViewButtonImages = 20;
inline constexpr int kInnerToolbarBitmap = 508;

// The texts of the inner toolbar, by index.
const std::vector<std::string>& InnerToolbarTexts();
struct InnerButton {
  int image;  // of bitmap 508
  int command;
  int text;   // index into InnerToolbarTexts
};

// The buttons of the inner toolbar of a folder (empty: the folder has no inner toolbar). The Playlists
// folder has them only on a device with a track database.
std::vector<InnerButton> InnerButtons(ItemKind kind, int32_t subKind, bool trackDatabase);

// The popup of a menu resource of the view: 121 (Edit), 122 (View), 566 (toolbar commands), 672
// (header menu), 686 (synchronisation); an empty menu for any other number.
compat::Menu ViewMenu(int resource);

// The background picture of an edition kind (a GIF resource of type 381), 0 for none.
int BackgroundPicture(int32_t editionKind);
