/*
 * Holds the page for track captions and playlists and the page for synchronising folders. The
 * second keeps its source folders in one string, each followed by '|', and RefreshLists fills both
 * the list box and the target combo box from it; code that changes the folders therefore updates
 * the string and then calls RefreshLists. Settings are read on construction and written by a
 * saving exchange, so the folder buttons store nothing themselves. Resetting the cache, by
 * contrast, deletes files at once.
 */
#include <filesystem>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/common/report_files.h"
#include "explorer/options/option_pages.h"

namespace {

using compat::ControlClass;

// The synchronisation cache, deleted in this order.
constexpr const char* kCacheFiles[] = {"cur2.db", "mod2.db", "dat2.db", "cur.adb", "tmp.adb"};
// ... and tested in this one.
constexpr const char* kCacheTestOrder[] = {"cur2.db", "mod2.db", "cur.adb", "tmp.adb", "dat2.db"};

compat::DialogTemplate VazevevTemplate() {
  return {kOptVazevevTemplate,
          "Display and Playlists",
          {
              {compat::kIdStatic, ControlClass::kStatic, "Track caption format:", 0},
              {1133, ControlClass::kEdit, "", compat::kStyleTabStop},
              {1128, ControlClass::kButton, "Use Default", 0},
              {compat::kIdStatic, ControlClass::kStatic, kTemplateLegend, 0},
              {1047, ControlClass::kCheckBox, "Show all columns.", compat::kStyleHidden | compat::kStyleDisabled},
              {1151, ControlClass::kCheckBox, "Do not offer to create playlists after a transfer.", 0},
              {1147, ControlClass::kCheckBox, "Overwrite playlists of the same name on import.", 0},
          }};
}

compat::DialogTemplate SynchroTemplate() {
  return {kOptSynchroTemplate,
          "Tandrel",
          {
              {compat::kIdStatic, ControlClass::kStatic, "PC source folders:", 0},
              {1179, ControlClass::kListBox, "", compat::kStyleSorted | compat::kStyleTabStop},
              {1128, ControlClass::kButton, "Add Folder", 0},
              {1183, ControlClass::kButton, "Delete Folder", 0},
              {compat::kIdStatic, ControlClass::kStatic, "PC target folder:", 0},
              {1184, ControlClass::kComboBox, "", compat::kStyleSorted},
              {1191, ControlClass::kCheckBox, "Enable Tandrel logging (slower).", 0},
              {6004, ControlClass::kButton, "Reset Tandrel Cache", 0},
              {1192, ControlClass::kButton, "View Tandrel Log", 0},
              {1114, ControlClass::kCheckBox, "Enable Older One-Touch Synchro Mode", 0},
              {1039, ControlClass::kEdit, "", 0},
              {1040, ControlClass::kButton, "Browse ...", 0},
          }};
}


}  // namespace

// ---- OptVazevev ---------------------------------------------------------------------------------

OptVazevev::OptVazevev() : compat::PropertyPage(VazevevTemplate()) {
  ReadRegistryString("JB_TrackDisplayFormat", TrackTemplate);
  ReadRegistryDword("JB_ShowAllColumns", ShowAllColumns);
  ReadRegistryDword("JB_Tx_DisableAskAutoPlaylistCreation", NoAutoPlaylists);
  ReadRegistryDword("JB_Tx_OverwritePlaylists", OverwritePlaylists);
  // A user who empties the field and saves gets the default format back when the page is next
  // built.
  if (TrackTemplate.empty()) TrackTemplate = kDefaultTrackTemplate;
}

void OptVazevev::DoDataExchange(compat::DataExchange& dx) {
  dx.Text(1133, TrackTemplate);
  // The template hides and disables this box, yet it takes part in the exchange so that a save
  // carries the stored value through.
  dx.Check(1047, ShowAllColumns);
  dx.Check(1151, NoAutoPlaylists);
  dx.Check(1147, OverwritePlaylists);
  if (!dx.Saving()) return;
  WriteRegistryString("JB_TrackDisplayFormat", TrackTemplate);
  WriteInt("JB_ShowAllColumns", ShowAllColumns);
  WriteInt("JB_Tx_DisableAskAutoPlaylistCreation", NoAutoPlaylists);
  WriteInt("JB_Tx_OverwritePlaylists", OverwritePlaylists);
}

void OptVazevev::OnCommand(int id, int code) {
  if (id == 1128 && code == compat::kBnClicked) {
    TrackTemplate = kDefaultTrackTemplate;
    SetItemText(1133, TrackTemplate);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

// ---- OptVazevevSynchro --------------------------------------------------------------------------

OptVazevevSynchro::OptVazevevSynchro() : compat::PropertyPage(SynchroTemplate()) {
  ReadRegistryDword("JB_Tx_EnableOTS", OneTouch);
  ReadRegistryString("JB_Tx_SyncPath", SyncPath);
  ReadRegistryString("JB_Tx_SyncFolderList", SourceFolders);
  ReadRegistryString("JB_Tx2PC_SyncPath", TargetFolder);
  ReadRegistryDword("JB_Tx_SyncLogging", Logging);
}

bool OptVazevevSynchro::OnInitDialog() {
  const bool result = compat::PropertyPage::OnInitDialog();
  // The exchange does not fill the two folder lists, so it has to be done here, after the base
  // class has set up the dialog.
  RefreshLists();
  return result;
}

void OptVazevevSynchro::RefreshLists() {
  // The choice in the combo box is taken over before the box is emptied; otherwise a target picked
  // since the last refresh would be lost.
  if (const int selected = GetCurSel(1184); selected >= 0) TargetFolder = EntryText(1184, selected);
  ResetContent(1179);
  ResetContent(1184);
  // For "/a|/b|" the first round finds '|' at 2, adds "/a" and goes on at 3; the second finds it
  // at 5, adds "/b" and goes on at 6, the end. Empty pieces are skipped, and a last piece without
  // '|' runs to the end of the string.
  for (std::size_t begin = 0; begin < SourceFolders.size();) {
    std::size_t end = SourceFolders.find('|', begin);
    if (end == std::string::npos) end = SourceFolders.size();
    if (end > begin) {
      const std::string folder = SourceFolders.substr(begin, end - begin);
      AddString(1179, folder);
      AddString(1184, folder);
    }
    begin = end + 1;
  }
  // The combo box is sorted, so an entry's place need not be its place in the string and the
  // target is looked up by its text.
  int match = -1;
  for (int k = 0; k < EntryCount(1184); ++k) {
    if (EntryText(1184, k) == TargetFolder) match = k;
  }
  SetCurSel(1184, match);
  // A target no longer among the source folders leaves nothing selected, and the next save stores
  // an empty one.
  if (match < 0) SetItemText(1184, "");
}

void OptVazevevSynchro::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1114, OneTouch);
  dx.Text(1039, SyncPath);
  dx.Check(1191, Logging);
  if (!dx.Saving()) return;
  // Read just when saving, since RefreshLists and not this exchange puts the target into the combo
  // box. SourceFolders needs no reading at all: the button handlers keep it up to date.
  TargetFolder = GetItemText(1184);
  WriteInt("JB_Tx_EnableOTS", OneTouch);
  WriteRegistryString("JB_Tx_SyncPath", SyncPath);
  WriteRegistryString("JB_Tx_SyncFolderList", SourceFolders);
  WriteRegistryString("JB_Tx2PC_SyncPath", TargetFolder);
  WriteInt("JB_Tx_SyncLogging", Logging);
}

void OptVazevevSynchro::OnCommand(int id, int code) {
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  compat::UiServices& ui = *compat::CurrentUiServices();
  const std::string title = "Select a folder to sync your " + theEdition.DeviceFamily + " to:";
  switch (id) {
    case 1040:
      if (auto folder = ui.PickFolder(title, SyncPath, Parent())) {
        SyncPath = *folder;
        SetItemText(1039, SyncPath);
      }
      return;
    case 1128:
      if (auto folder = ui.PickFolder(title, "", Parent())) {
        // The closing '|' keeps this folder apart from the next one added. The start folder for
        // the dialog is left empty, as there is no earlier choice to begin from.
        SourceFolders += *folder + "|";
        RefreshLists();
      }
      return;
    case 1183: {
      const int selected = GetCurSel(1179);
      if (selected < 0) return;
      // The entry leaves the list box first, and the string is then put together from what
      // remains. As the box is sorted, the string comes out in sorted order too. If the folder was
      // also the target, RefreshLists finds no match and clears that.
      DeleteString(1179, selected);
      SourceFolders.clear();
      for (int k = 0; k < EntryCount(1179); ++k) SourceFolders += EntryText(1179, k) + "|";
      RefreshLists();
      return;
    }
    case 6004: ResetCache(); return;
    case 1192: {
      const std::string log = GetSyncLogPath();
      std::error_code error;
      // With the error argument a failed lookup does not throw; it counts as a missing log and
      // gives the same message.
      if (!std::filesystem::exists(log, error)) {
        Inform("Could not find log file.");
      } else {
        ShellOpenDocument(log);
      }
      return;
    }
    default: compat::PropertyPage::OnCommand(id, code);
  }
}

// Failures to delete are ignored in the first loop because the second one looks for files still
// there. A file that did not exist to begin with counts as reset. The names are joined on
// directly, so the folder has to end in a separator.
void OptVazevevSynchro::ResetCache() {
  const std::string folder = GetTempFolder("filech");
  std::error_code error;
  for (const char* name : kCacheFiles) std::filesystem::remove(folder + name, error);
  for (const char* name : kCacheTestOrder) {
    if (std::filesystem::exists(folder + name, error)) {
      // The first file left over ends the check, so the user gets one message however many remain.
      // Those already deleted stay deleted.
      Inform("The cache file is locked and cannot be reset right now.\n\nMake sure there are no hung instances of "
             "'explorer.exe' running and try again.\nOr, try rebooting and then reset the cache again.");
      return;
    }
  }
  Inform("The cache has been reset.  It will be rebuilt the next time you invoke Synchro.");
}
