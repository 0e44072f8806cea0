/*
 * Lets the user pick the program that plays tracks on the computer, set a streaming compensation,
 * and install or remove plug-in copies of this module for a media player. FillPrograms builds the
 * combo together with the maps that turn a displayed name into a path or a key, so the list and
 * the maps must be rebuilt together. OnCommand only records that a program or a plug-in box was
 * touched. The saving pass of DoDataExchange acts on those flags, so a page that was merely
 * visited changes neither the desktop's choice nor the plug-in files.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "explorer/options/option_pages.h"
#include "explorer/options/playback_software.h"

namespace {

using compat::ControlClass;

constexpr const char* kDefaultPrefix = "* Default: ";
// With this bit clear in the install result, the plug-in controls stay hidden and SavePlugIns does
// nothing.
constexpr uint32_t kInstalledPlugInsBit = 1u << 24;
constexpr const char* kWinampClass = "Winamp v1.x";

// Ties a check box to the code in its plug-in's file name and to the install-result bit that
// enables the box. The order of kPlugIns must match OptFlumera::PlugIns, as one index serves both.
struct PlugIn {
  int control;
  const char* code;
  int bit;
};
constexpr PlugIn kPlugIns[4] = {{1150, "j1", 3}, {1109, "j2", 4}, {1110, "j3", 5}, {1111, "jz", 6}};

compat::DialogTemplate FlumeraTemplate() {
  return {kOptFlumeraTemplate,
          "Flumera",
          {
              {compat::kIdStatic, ControlClass::kStatic, "Play tracks on the computer with:", 0},
              {1230, ControlClass::kComboBox, "", compat::kStyleSorted | compat::kStyleTabStop},
              {1232, ControlClass::kImage, "", 0},
              {1128, ControlClass::kButton, "Register Application...", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Streaming compensation:", 0},
              {1069, ControlClass::kSlider, "", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Fastest Computers", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Slower Computers", 0},
              {1155, ControlClass::kStatic, "Install the Media Library plug-in for:", 0},
              {1150, ControlClass::kCheckBox, "Vazevev 1", 0},
              {1109, ControlClass::kCheckBox, "Vazevev 2", 0},
              {1110, ControlClass::kCheckBox, "Vazevev 3", 0},
              {1111, ControlClass::kCheckBox, "Vazevev Zen", 0},
              {1156, ControlClass::kStatic, "Close the player before changing these options.", 0},
          }};
}

// The folder the plug-in copies go to ("Flm_PlugInFolder"), ending with '/'; empty when unset.
std::string PlugInFolder() {
  std::string folder;
  ReadRegistryString("Flm_PlugInFolder", folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string ProductWord() {
  std::string word = theEdition.ProductName;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  return word;
}

// The folder must already end with '/', as PlugInFolder ensures. For "/p/", a product named "Abc"
// and code "j1" the result is "/p/ml_abcj1.so".
std::string PlugInFile(const std::string& folder, const char* code) {
  return folder + "ml_" + ProductWord() + code + ".so";
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool PlayerRunning() { return compat::TheWindowSystem().FindWindow(kWinampClass) != compat::kNoWindow; }

uint32_t InstallResult() {
  // Without a stored result this stays 0, so no plug-in bit is set.
  uint32_t result = 0;
  ReadRegistryDword("Zev_InstallResult", result);
  return result;
}

}  // namespace

OptFlumera::OptFlumera() : compat::PropertyPage(FlumeraTemplate()) {
  ReadRegistryDword("Flm_ExternalPlayer", ExternalPlayer);
  ReadRegistryDword("Flm_Compensation", Compensation);
  // Keeps a stored number within the slider's range, which OnInitDialog sets to 0 to 20.
  Compensation = std::clamp(Compensation, 0, 20);
  const std::string folder = PlugInFolder();
  // The boxes reflect the files actually present in the folder, not a stored setting. Without a
  // folder all four start clear.
  for (int k = 0; k < 4; ++k) PlugIns[k] = !folder.empty() && FileExists(PlugInFile(folder, kPlugIns[k].code)) ? 1 : 0;
}

// Rebuilds the combo and the three maps, then selects the user's program. The combo is sorted, so
// an entry's position says nothing about when it was added; entries are therefore looked up by
// their text.
void OptFlumera::FillPrograms() {
  ResetContent(1230);
  NameToPath.clear();
  KeyToName.clear();
  NameToKey.clear();
  FirstIsDefault = false;
  PlaybackPrograms& programs = *CurrentPlaybackPrograms();
  std::string defaultEntry;
  if (const std::optional<std::string> key = programs.SystemDefault()) {
    if (const std::optional<PlaybackProgram> program = programs.Find(*key); program && !program->Command.empty()) {
      const std::string path = ProgramPathOfCommand(program->Command);
      defaultEntry = kDefaultPrefix + ProgramDisplayName(path);
      AddString(1230, defaultEntry);
      // The default entry goes into NameToPath alone. It has no key, and DoDataExchange handles it
      // through FirstIsDefault.
      NameToPath[defaultEntry] = path;
    }
  }
  for (const PlaybackProgram& program : programs.All()) {
    const std::string name = DisplayNameOf(program);
    if (name.empty()) continue;
    AddString(1230, name);
    NameToPath[name] = ProgramPathOfCommand(program.Command);
    KeyToName[program.Key] = name;
    NameToKey[name] = program.Key;
  }
  // Sorting could place another name ahead of the default entry, so its position is checked once
  // all programs are in.
  FirstIsDefault = !defaultEntry.empty() && EntryCount(1230) > 0 && EntryText(1230, 0) == defaultEntry;
  int selected = 0;
  if (const std::optional<std::string> key = programs.UserChoice()) {
    // A choice whose key is not in the list skips the loop and leaves entry 0 selected.
    const auto named = KeyToName.find(*key);
    for (int k = 0; named != KeyToName.end() && k < EntryCount(1230); ++k) {
      // rfind with position 0 tests whether the entry starts with the name. The default entry
      // starts with its prefix, so the program's own entry is the one normally found.
      if (EntryText(1230, k).rfind(named->second, 0) == 0) {
        selected = k;
        break;
      }
    }
  }
  // An empty list gets -1, no selection, and the path below is then shown as blank.
  SetCurSel(1230, EntryCount(1230) > 0 ? selected : -1);
  const auto path = GetCurSel(1230) >= 0 ? NameToPath.find(EntryText(1230, GetCurSel(1230))) : NameToPath.end();
  SetItemText(1232, path != NameToPath.end() ? path->second : "");
}

bool OptFlumera::OnInitDialog() {
  FillPrograms();
  SetRange(1069, 0, 20);
  const bool result = compat::PropertyPage::OnInitDialog();
  const uint32_t installed = InstallResult();
  // Showing and enabling are separate. A result of 0x01000018 has bits 24, 3 and 4 set: with a
  // folder all four boxes appear, but only j1 and j2 can be changed.
  const bool shown = (installed & kInstalledPlugInsBit) != 0 && !PlugInFolder().empty();
  for (const PlugIn& p : kPlugIns) {
    EnableItem(p.control, (installed & (1u << p.bit)) != 0);
    ShowItem(p.control, shown);
  }
  ShowItem(1155, shown);
  ShowItem(1156, shown);
  return result;
}

void OptFlumera::DoDataExchange(compat::DataExchange& dx) {
  for (int k = 0; k < 4; ++k) dx.Check(kPlugIns[k].control, PlugIns[k]);
  dx.SliderPos(1069, Compensation);
  if (dx.Saving()) selection_ = GetCurSel(1230);
  if (!dx.Saving()) return;
  WriteRegistryDword("Flm_Compensation", static_cast<uint32_t>(Compensation));
  ExternalPlayer = 1068;
  WriteRegistryDword("Flm_ExternalPlayer", static_cast<uint32_t>(ExternalPlayer));
  // Must come before the early return below, because plug-in changes are saved even when no
  // program was picked.
  SavePlugIns();
  // The choice is the desktop's, for every program of the user: a page merely passed through leaves it.
  if (!choiceChanged_) return;
  // Cleared so that later savings leave the desktop's choice alone until the user picks again.
  choiceChanged_ = false;
  PlaybackPrograms& programs = *CurrentPlaybackPrograms();
  // Choosing the default entry passes no key at all, rather than fixing the program that is the
  // default today.
  if (selection_ == 0 && FirstIsDefault) {
    programs.SetUserChoice(std::nullopt);
  } else if (selection_ >= 0) {
    const auto key = NameToKey.find(EntryText(1230, selection_));
    if (key != NameToKey.end()) programs.SetUserChoice(key->second);
  }
}

void OptFlumera::SavePlugIns() {
  const std::string folder = PlugInFolder();
  // When the player is running, the return leaves plugInsChanged_ set, so a later saving tries
  // again once it has closed.
  if (folder.empty() || (InstallResult() & kInstalledPlugInsBit) == 0 || !plugInsChanged_ || PlayerRunning()) return;
  // The extension's own file: the module the edition was started as, else the one holding this code.
  const std::string own = ModuleFileName(theEdition.ModuleInstance != nullptr ? theEdition.ModuleInstance
                                                                             : static_cast<ModuleHandle>(kPlugIns));
  for (int k = 0; k < 4; ++k) {
    const std::string target = PlugInFile(folder, kPlugIns[k].code);
    // The error_code overloads report a failure without throwing, so one failed copy or removal
    // does not stop the other plug-ins or the rest of the saving.
    std::error_code ignored;
    if (PlugIns[k] != 0) {
      // A copy of its own, never over an existing file: the loader knows a file by its inode.
      if (!own.empty() && !FileExists(target)) std::filesystem::copy_file(own, target, ignored);
    } else {
      std::filesystem::remove(target, ignored);
    }
  }
  plugInsChanged_ = false;
}

void OptFlumera::RegisterApplication() {
  const std::optional<std::string> file = compat::CurrentUiServices()->PickFile(
      false, "Select a playback application to register...", "Playback Applications (*)|*||", "", Parent());
  // No file picked means nothing is registered and no message appears.
  if (!file) return;
  if (!CurrentPlaybackPrograms()->Register(*file)) {
    ShowMessage("The selected application is already registered.", compat::kMbIconInformation);
    return;
  }
  // The combo and its maps are refilled so that the new program can be picked at once.
  FillPrograms();
  ShowMessage("The selected application has been registered and added to the list.", compat::kMbIconInformation);
}

void OptFlumera::OnCommand(int id, int code) {
  if (id == 1230 && code == compat::kCbnSelChange) {
    choiceChanged_ = true;
    const int selected = GetCurSel(1230);
    const auto path = selected >= 0 ? NameToPath.find(EntryText(1230, selected)) : NameToPath.end();
    if (path != NameToPath.end()) SetItemText(1232, path->second);
    return;
  }
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  if (id == 1128) {
    RegisterApplication();
    return;
  }
  for (const PlugIn& p : kPlugIns) {
    if (id != p.control) continue;
    // The message is only a notice: the tick stays and the change is remembered, but SavePlugIns
    // touches no file while the player's window exists.
    plugInsChanged_ = true;
    if (PlayerRunning()) ShowMessage("Please close Winamp before changing these options.", compat::kMbIconInformation);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}
