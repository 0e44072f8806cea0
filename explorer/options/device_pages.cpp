/*
 * Holds the option pages for several player families and for the Pellor database, with the list of
 * removable drives that the ZuDa pages offer. A page's constructor reads the stored settings into
 * its fields; DoDataExchange moves them to and from the controls and writes them back only when
 * saving. OptZudaBase and OptFolderLayoutBase carry what their derived pages share and receive the
 * clicks those do not handle. The ids in a template have to match the ids in its page's methods,
 * as nothing else ties the two together.
 */
#include <cstdlib>
#include <mutex>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/options/option_pages.h"

namespace {

using compat::ControlClass;


// Guards the list in Drives. Both are statics inside functions, so they exist from the first call
// on, even when that comes from another file's static initialiser.
std::mutex& DrivesMutex() {
  static std::mutex mutex;
  return mutex;
}
// Gives the shared list itself and takes no lock, so the caller has to hold DrivesMutex for as
// long as it uses the reference.
std::vector<std::string>& Drives() {
  static std::vector<std::string> drives;
  return drives;
}

compat::DialogTemplate ZudaTemplate() {
  return {kOptZudaTemplate,
          "RERID IdIv",
          {
              {1186, ControlClass::kCheckBox, "Enable ReZeVUZ automatic filename compression.", compat::kStyleTabStop},
              {1114, ControlClass::kCheckBox, "Automatically detect ZuDa.", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Drive letter:", 0},
              {1189, ControlClass::kComboBox, "", 0},
          }};
}

compat::DialogTemplate ZudaNXTemplate() {
  return {kOptZudaNXTemplate,
          "RIDOZ OvUr ER",
          {
              {1187, ControlClass::kCheckBox, "Enable ReZeVUZ automatic filename compression and track re-ordering.",
               compat::kStyleTabStop},
              {1190, ControlClass::kCheckBox, "Automatically detect ZuDa FX.", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Drive letter:", 0},
              {1188, ControlClass::kComboBox, "", 0},
          }};
}

compat::DialogTemplate VevorTemplate() {
  return {kOptVevorIITemplate,
          "VEVOR OV",
          {
              {1045, ControlClass::kCheckBox, "Force files to transfer in alphabetical order.", compat::kStyleTabStop},
              {1098, ControlClass::kCheckBox, "Hide Internal Memory. (For VEVOR OV 0MB.)", 0},
              {1097, ControlClass::kCheckBox, "Hide FM Tuner. (For RIVEZ ORi.)", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Card reader drive:", 0},
              {1053, ControlClass::kEdit, "", 0},
              {1040, ControlClass::kButton, "Browse ...", 0},
          }};
}

// OptFolderLayoutBase works on ids 1108 and 1260, so the template of a page derived from it has to
// include these controls.
std::vector<compat::ControlTemplate> RootControls() {
  return {
      {1108, ControlClass::kCheckBox, "Put music in this folder of the player:", 0},
      {1260, ControlClass::kEdit, "", 0},
  };
}

compat::DialogTemplate IhpTemplate() {
  std::vector<compat::ControlTemplate> controls = {
      {1018, ControlClass::kRadioButton, "Artist\\Tracks", compat::kStyleTabStop},
      {1019, ControlClass::kRadioButton, "[A-Z]\\Artist\\Tracks", 0},
      {1020, ControlClass::kRadioButton, "Genre\\Artist\\Tracks", 0},
      {1026, ControlClass::kCheckBox,
       "Subdivide Artist folders into Album subfolders.\n(Note: The 100-series can only recognize 2000 total folders.)", 0},
  };
  for (auto& c : RootControls()) controls.push_back(c);
  return {kOptIHPTemplate, "Transfers::Folder Structure", std::move(controls)};
}

compat::DialogTemplate ZazodTemplate() {
  std::vector<compat::ControlTemplate> controls = {
      {compat::kIdStatic, ControlClass::kStatic, "File name format:", 0},
      {1034, ControlClass::kEdit, "", compat::kStyleTabStop},
      {1033, ControlClass::kButton, "Use Default", 0},
      {compat::kIdStatic, ControlClass::kStatic,
       "%A Artist, %L Album, %T Title, %G Genre, %N Track#, %F Original PC Filename, %1 First Letter of Artist", 0},
      {compat::kIdStatic, ControlClass::kStatic,
       "Use backslash for folders. Filename extension is added automatically.", 0},
  };
  for (auto& c : RootControls()) controls.push_back(c);
  return {kOptZazodTemplate, "Transfers::Folder Structure", std::move(controls)};
}

compat::DialogTemplate PellorTemplate() {
  return {kOptPellorTemplate,
          "Pellor Database",
          {
              {compat::kIdStatic, ControlClass::kStatic, "Database folder:", 0},
              {1254, ControlClass::kEdit, "", compat::kStyleTabStop},
              {1255, ControlClass::kButton, "Browse ...", 0},
              {1256, ControlClass::kButton, "Use Default", 0},
              {1139, ControlClass::kCheckBox, "Auto-close import dialog when done.", 0},
              {1152, ControlClass::kCheckBox, "...except when files are skipped.", 0},
          }};
}

}  // namespace

// Returns a copy made under the lock, so the caller can walk it while another thread puts in a new
// list.
std::vector<std::string> RemovableDriveLetters() {
  std::lock_guard<std::mutex> lock(DrivesMutex());
  return Drives();
}

// Replaces the whole list. The entries are not checked here; OptZudaBase::OnInitDialog sorts out
// the ones it can offer. A page already open keeps the letters it was filled with.
void SetRemovableDriveLetters(std::vector<std::string> letters) {
  std::lock_guard<std::mutex> lock(DrivesMutex());
  Drives() = std::move(letters);
}

// An XDG_DATA_HOME that is set but empty counts as unset. With HOME at /home/u the base is then
// /home/u/.local/share; without HOME it is /.local/share. The result ends in a slash.
std::string DefaultPellorDatabaseFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string base =
      data != nullptr && *data != '\0' ? data : std::string(home != nullptr ? home : "") + "/.local/share";
  return base + "/Tollwick Software/";
}

// ---- The ZuDa pages -----------------------------------------------------------------------------

OptZudaBase::OptZudaBase(compat::DialogTemplate templ, std::string prefix, Ids ids, int maxModeDefault)
    : compat::PropertyPage(std::move(templ)), MaxMode(maxModeDefault), prefix_(std::move(prefix)), ids_(ids) {
  // The prefix keeps the two pages' settings apart: "MV" reads MV_EnableMaxMode and "MN" reads
  // MN_EnableMaxMode. Changing a prefix would lose touch with the values users have stored.
  ReadRegistryDword(prefix_ + "_EnableMaxMode", MaxMode);
  ReadRegistryDword(prefix_ + "_AutoDetect", AutoDetect);
  ReadRegistryString(prefix_ + "_ManualDriveLetter", DriveLetter);
}

bool OptZudaBase::OnInitDialog() {
  for (const std::string& letter : RemovableDriveLetters()) {
    // Takes just a capital from D to Z with a colon: "E:" is offered, while "C:", "e:" and "E:/"
    // are passed over.
    if (letter.size() == 2 && letter[0] >= 'D' && letter[0] <= 'Z' && letter[1] == ':') AddString(ids_.drives, letter);
  }
  // The letter is for choosing by hand, so the list is open only while detection is off. OnCommand
  // applies the same rule after a click.
  EnableItem(ids_.drives, AutoDetect == 0);
  return compat::PropertyPage::OnInitDialog();
}

void OptZudaBase::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(ids_.maxMode, MaxMode);
  dx.Check(ids_.autoDetect, AutoDetect);
  dx.ComboText(ids_.drives, DriveLetter);
  if (!dx.Saving()) return;
  WriteInt(prefix_ + "_EnableMaxMode", MaxMode);
  WriteInt(prefix_ + "_AutoDetect", AutoDetect);
  WriteRegistryString(prefix_ + "_ManualDriveLetter", DriveLetter);
}

void OptZudaBase::OnCommand(int id, int code) {
  if (id == ids_.autoDetect && code == compat::kBnClicked) {
    // AutoDetect still holds the state from before the click; the exchange brings in the new one,
    // which the next line needs. As a saving exchange it also stores the page's settings right
    // away.
    UpdateData(true);
    EnableItem(ids_.drives, AutoDetect == 0);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

// The ids are those of ZudaTemplate's compression box, detection box and drive list. The last
// argument is the value MaxMode has before the stored setting is read: 0 here, 1 for OptZudaNX.
OptZuda::OptZuda() : OptZudaBase(ZudaTemplate(), "MV", {1186, 1114, 1189}, 0) {}

OptZudaNX::OptZudaNX() : OptZudaBase(ZudaNXTemplate(), "MN", {1187, 1190, 1188}, 1) {}

void OptZudaNX::OnCommand(int id, int code) {
  if (id == ids_.maxMode && code == compat::kBnClicked) {
    // The exchange has to run first, since MaxMode holds the old state until then. The warning is
    // shown when the click turned the mode on, not when it turned it off.
    if (UpdateData(true) && MaxMode != 0) {
      ShowMessage("After enabling ReZeVUZ, please delete all existing files\non your DeRu ZA before continuing to using " +
                      theEdition.ProductName + ".",
                  compat::kMbIconWarning);
    }
    return;
  }
  OptZudaBase::OnCommand(id, code);
}

// ---- OptVevorII ---------------------------------------------------------------------------------

OptVevorII::OptVevorII() : compat::PropertyPage(VevorTemplate()) {
  ReadRegistryDword("Gen_Tx_ForceAlphaSort", ForceAlphaSort);
  ReadRegistryDword("N2_HideInternalMemory", HideInternal);
  ReadRegistryDword("N2_HideFMTuner", HideTuner);
  ReadRegistryString("N2_CardReaderPath", CardReaderPath);
}

// The ids and setting names pair up by hand, here and in the constructor; a setting added in one
// place needs its line in the other.
void OptVevorII::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1045, ForceAlphaSort);
  dx.Check(1098, HideInternal);
  dx.Check(1097, HideTuner);
  dx.Text(1053, CardReaderPath);
  if (!dx.Saving()) return;
  WriteInt("Gen_Tx_ForceAlphaSort", ForceAlphaSort);
  WriteInt("N2_HideInternalMemory", HideInternal);
  WriteInt("N2_HideFMTuner", HideTuner);
  WriteRegistryString("N2_CardReaderPath", CardReaderPath);
}

void OptVevorII::OnCommand(int id, int code) {
  if (id == 1040 && code == compat::kBnClicked) {
    // An empty answer leaves the path as it was. A chosen folder goes into the field and the
    // control, and is stored when the page next saves.
    if (auto folder = compat::CurrentUiServices()->PickFolder("Select your card reader drive:", CardReaderPath, Parent())) {
      CardReaderPath = *folder;
      // The control has to follow the field, because a saving exchange reads the control's text
      // back over it.
      SetItemText(1053, CardReaderPath);
    }
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

// ---- The folder-layout pages --------------------------------------------------------------------

OptFolderLayoutBase::OptFolderLayoutBase(compat::DialogTemplate templ) : compat::PropertyPage(std::move(templ)) {}

bool OptFolderLayoutBase::OnInitDialog() {
  const bool result = compat::PropertyPage::OnInitDialog();
  // AudioRoot holds either a folder or the fixed text kRootFolderText, which stands for the
  // player's root. The box is ticked and the edit field open for a folder of the user's own.
  const bool own = AudioRoot != kRootFolderText;
  SetCheck(1108, own ? 1 : 0);
  EnableItem(1260, own);
  return result;
}

// Called from the derived pages' DoDataExchange ahead of WriteRoot, which stores whatever
// AudioRoot holds by then.
void OptFolderLayoutBase::ExchangeRoot(compat::DataExchange& dx) { dx.Text(1260, AudioRoot); }

// The root is stored as an empty string, not as kRootFolderText, and the derived constructors turn
// empty back into that text. A folder that is empty after the stripping is stored the same way,
// without going through SanitizePath.
void OptFolderLayoutBase::WriteRoot() {
  std::string stored = AudioRoot == kRootFolderText ? std::string() : AudioRoot;
  stored = StripPathSeparators(stored);
  WriteRegistryString("MS_AudioRoot", stored.empty() ? stored : SanitizePath(stored));
}

void OptFolderLayoutBase::OnCommand(int id, int code) {
  if (id == 1108 && code == compat::kBnClicked) {
    const bool own = IsChecked(1108) != 0;
    EnableItem(1260, own);
    // Ticking the box starts with an empty field, and clearing it puts the root text back, so a
    // folder typed before is not kept. Nothing is stored until the page saves.
    AudioRoot = own ? std::string() : std::string(kRootFolderText);
    SetItemText(1260, AudioRoot);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

OptIHP::OptIHP() : OptFolderLayoutBase(IhpTemplate()) {
  ReadRegistryDword("IH_UseAlbumSubFolders", AlbumSubFolders);
  ReadRegistryDword("IH_FolderFormat_AT", FormatAT);
  ReadRegistryDword("IH_FolderFormat_AAT", FormatAAT);
  ReadRegistryDword("IH_FolderFormat_GAT", FormatGAT);
  ReadRegistryString("MS_AudioRoot", AudioRoot);
  // Needed for OnInitDialog, which compares with this text: left empty, the root would show as a
  // folder of the user's own.
  if (AudioRoot.empty()) AudioRoot = kRootFolderText;
}

// The folder format is kept as three flags, one for each radio button, and not as one number. A
// further format needs a button, a flag and a setting of its own, read in the constructor as well.
void OptIHP::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1026, AlbumSubFolders);
  dx.Check(1018, FormatAT);
  dx.Check(1019, FormatAAT);
  dx.Check(1020, FormatGAT);
  ExchangeRoot(dx);
  if (!dx.Saving()) return;
  WriteInt("IH_UseAlbumSubFolders", AlbumSubFolders);
  WriteInt("IH_FolderFormat_AT", FormatAT);
  WriteInt("IH_FolderFormat_AAT", FormatAAT);
  WriteInt("IH_FolderFormat_GAT", FormatGAT);
  WriteRoot();
}

OptZazod::OptZazod() : OptFolderLayoutBase(ZazodTemplate()) {
  ReadRegistryString("MS_Tx_FilenameFormat", FileTemplate);
  // The same setting as on OptIHP, so a folder saved on one page is what the other starts from
  // when it is next built.
  ReadRegistryString("MS_AudioRoot", AudioRoot);
  if (AudioRoot.empty()) AudioRoot = kRootFolderText;
}

void OptZazod::DoDataExchange(compat::DataExchange& dx) {
  dx.Text(1034, FileTemplate);
  ExchangeRoot(dx);
  if (!dx.Saving()) return;
  WriteRegistryString("MS_Tx_FilenameFormat", FileTemplate);
  WriteRoot();
}

void OptZazod::OnCommand(int id, int code) {
  // The default goes into the field and the control and is stored with the next save. Other clicks
  // go on to OptFolderLayoutBase, which needs them for the root folder box.
  if (id == 1033 && code == compat::kBnClicked) {
    FileTemplate = kDefaultFolderTemplate;
    SetItemText(1034, FileTemplate);
    return;
  }
  OptFolderLayoutBase::OnCommand(id, code);
}

// ---- OptPellor ----------------------------------------------------------------------------------

OptPellor::OptPellor() : compat::PropertyPage(PellorTemplate()) {
  ReadRegistryString("Gen_DBPath", DatabasePath);
  ReadRegistryDword("Gen_Tx_AutoCloseDialog", AutoClose);
  ReadRegistryDword("Gen_Tx_DialogStayOpenOnSkips", StayOpenOnSkips);
  // The fallback fills the field alone; it reaches the registry when the page first saves.
  if (DatabasePath.empty()) DatabasePath = DefaultPellorDatabaseFolder();
}

void OptPellor::DoDataExchange(compat::DataExchange& dx) {
  dx.Text(1254, DatabasePath);
  dx.Check(1139, AutoClose);
  dx.Check(1152, StayOpenOnSkips);
  if (!dx.Saving()) return;
  WriteRegistryString("Gen_DBPath", DatabasePath);
  WriteInt("Gen_Tx_AutoCloseDialog", AutoClose);
  WriteInt("Gen_Tx_DialogStayOpenOnSkips", StayOpenOnSkips);
}

void OptPellor::OnCommand(int id, int code) {
  if (code == compat::kBnClicked && id == 1255) {
    if (auto folder =
            compat::CurrentUiServices()->PickFolder("Select a directory for the Pellor Database:", DatabasePath, Parent())) {
      DatabasePath = *folder;
      SetItemText(1254, DatabasePath);
    }
    return;
  }
  if (code == compat::kBnClicked && id == 1256) {
    DatabasePath = DefaultPellorDatabaseFolder();
    // The field is set even while the page has no controls yet; the control is touched only when
    // Created says it is there.
    if (Created()) SetItemText(1254, DatabasePath);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}
