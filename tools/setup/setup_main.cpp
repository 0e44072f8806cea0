// ferrow-setup: the installer's place. Creates an edition's settings key and the shared key, writes
// the values the Manager needs to start, lists, reads, writes and deletes single values, writes the
// udev rule of the players, and takes back what install placed (see kText below for the command line).
//
// install writes Zev_InstallResult = device support and every player model unless --result gives it,
// and the sonames of the FLAC, Ogg and Vorbis libraries into the shared key. It also places the shipped
// "Default" skin in the skins folder when no skin of that name is there, and with --autostart the
// Manager's autostart entry. uninstall removes the autostart entry, and with --purge the settings; the
// data folder (skins, web accounts, rule files) is the user's and stays.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/codec_libraries.h"
#include "core/util/tool_args.h"
#include "core/util/edition.h"
#include "core/util/paths.h"
#include "core/util/album_service_settings.h"
#include "core/util/rule_file_key.h"
#include "core/util/utf8.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/transport/player_table.h"

namespace {

constexpr std::uint32_t kDeviceSupport = 0x20000000;
// The extension library of an installation, below its folder.
constexpr const char* kInstalledLibrary = "lib/ferrow/ferrow.so";

// Without --result an installation gets every player model of the Managers that read the key: the
// five of the second-generation build (Varaz 0x2000 to Dovev 0x20000) and the classic build's two
// families (0x200, 0x400), so that each shows its tray icons.
constexpr std::uint32_t kAllModels = 0x3E000 | 0x600;
// The media-library plug-in installed (bit 24) for the four players' names (bits 3 to 6): the Options
// page shows its checks only with these bits, and copies the plug-in into "Flm_PlugInFolder".
constexpr std::uint32_t kMediaLibraryPlugIn = (1u << 24) | (0xFu << 3);
constexpr const char* kPlugInFolderValue = "Flm_PlugInFolder";

// The values of the edition's key and the shared key that the Manager and the extension read; set warns
// of any other name. Names made of a part and a word: the transcoding rules ("Xc2_S" and two digits), the
// skip switch of an extension ("Gen_Tx_Skip" + MP3), an encoder's settings ("Xc_" + MP3 + "_VBRQuality"),
// a view's columns ("Vc_" + kind and sub-kind + S, W or O) and the drive pages' ("MV_" or "MN_" + word).
const std::set<std::string> kReadValues = {
    "ATM_DefaultAlbum", "ATM_DelimiterList", "ATM_TWB_Enable", "ATM_TWB_UseV1", "ATM_TWB_UseV2", "ATM_UseFolders",
    "Alb_AssociateTag", "Alb_DeveloperToken", "Alb_ServiceHost", "Alb_ServicePort", "ContactsVCardFile",
    "Flm_Compensation", "Flm_ExternalPlayer", "Flm_PlugInFolder", "Gen_Acc_RightPaneAutoFocus", "Gen_AppDataDir",
    "Gen_AudioViewMode", "Gen_DBPath", "Gen_DataViewMode", "Gen_DisableCompletionConfirmations",
    "Gen_DisableManagerTimeout", "Gen_DisableQuoDokCloseConfirm", "Gen_DisableSystrayProgress",
    "Gen_EnableFullRowSelect", "Gen_EnableSpreadsheetView", "Gen_ExtBrowserPath", "Gen_SpreadsheetColor",
    "Gen_SystemMajorVersion", "Gen_TempPath", "Gen_TrackDefaultAction", "Gen_Tx2PC_PauseEnable",
    "Gen_Tx2PC_PauseLength", "Gen_Tx_AutoCloseDialog", "Gen_Tx_DialogStayOpenOnSkips", "Gen_Tx_DisableRecursion",
    "Gen_Tx_EnableContextMenu", "Gen_Tx_ForceAlphaSort", "Gen_Tx_SkipData", "IH_FolderFormat_AAT",
    "IH_FolderFormat_AT", "IH_FolderFormat_GAT", "IH_UseAlbumSubFolders", "JB_AlbumArtFilename", "JB_EnableAlbumArt",
    "JB_EnableTimedTagReads", "JB_PlaylistFirstColumnWidth", "JB_ShowAllColumns", "JB_TrackDisplayFormat",
    "JB_Tx2PC_FilenameFormat", "JB_Tx2PC_SyncPath", "JB_Tx2PC_TagWriteBack", "JB_Tx_DisableAskAutoPlaylistCreation",
    "JB_Tx_EnableOTS", "JB_Tx_ITagFill", "JB_Tx_ITagFillWith", "JB_Tx_ITagPrompt", "JB_Tx_ITagSkip",
    "JB_Tx_OverwritePlaylists", "JB_Tx_SyncFolderList", "JB_Tx_SyncLogging", "JB_Tx_SyncPath", "JB_Tx_UseATM",
    "JB_UseCLDriver", "JB_ViewFirstColumnWidth", "Lrl_PlaylistPath", "Lrl_RandomPath", "MS_AudioRoot",
    "MS_Tx_FilenameFormat", "N2_CardReaderPath", "N2_HideFMTuner", "N2_HideInternalMemory", "Oru_PackageKey",
    "Oru_UsbVendorId", "SB_UseIcon_NP60", "SB_UseIcon_R600", "SB_UseIcon_R800", "SB_UseIcon_RS10",
    "SB_UseIcon_RS30S", "SQL_LastQuery", "SQL_LastSearchQuery", "Skr_BlockRemote", "Skr_Disable", "Skr_LogLocal",
    "Skr_LogPages", "Skr_LogRemote", "Skr_Port1", "Skr_PortB", "Skr_PortF", "Skr_PortH", "Skr_PortL", "Skr_PortV",
    "Skr_PortW", "Skr_PortX", "Skr_Skin", "Skr_StreamTrace", "Skr_TestSkinsDir", "URL_Help", "URL_HelpATM",
    "URL_HelpLrl", "URL_HelpSQL", "URL_HelpTagging", "URL_Tarnby", "URL_TarnbyPost", "URL_VornishHost",
    "Vrn_RuleFileKey", "Xc2_On", "Xc2_RThr", "Zev_AlwaysLib", "Zev_InstallResult", "Zev_SMPAffinity",
    "Zev_Tx2PC_LastFolder", "Zev_Tx_LastTransfer", "Zev_Tx_LastTransferIds", kFlacLibraryValue, kOggLibraryValue,
    kVorbisLibraryValue, ""};

// A word of capitals and digits (an extension as the transfer names it: MP3, WMA, FLAC).
bool IsWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
  });
}

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool ValueIsRead(const std::string& name) {
  if (kReadValues.count(name) != 0) return true;
  const std::string_view text = name;
  if (text.size() == 7 && text.substr(0, 5) == "Xc2_S" && IsDigits(text.substr(5))) return true;
  if (text.substr(0, 11) == "Gen_Tx_Skip" && IsWord(text.substr(11))) return true;
  if (text.substr(0, 3) == "Xc_") {
    for (const std::string_view end : {"_RateMode_VBR", "_RateMode_CBR", "_CBRBitrate", "_VBRQuality"}) {
      if (text.size() > 3 + end.size() && text.substr(text.size() - end.size()) == end &&
          IsWord(text.substr(3, text.size() - 3 - end.size())))
        return true;
    }
  }
  if (text.size() > 4 && text.substr(0, 3) == "Vc_" && IsDigits(text.substr(3, text.size() - 4)) &&
      std::string_view("SWO").find(text.back()) != std::string_view::npos)
    return true;
  if (text.substr(0, 3) == "MV_" || text.substr(0, 3) == "MN_") {
    const std::string_view word = text.substr(3);
    return word == "EnableMaxMode" || word == "AutoDetect" || word == "ManualDriveLetter";
  }
  return false;
}

const tool_args::ToolText kText = {
    "ferrow-setup",
    "usage: ferrow-setup [--root DIR] [--edition NAME] COMMAND\n"
    "  install [--install-dir DIR] [--data-dir DIR] [--plugin-dir DIR] [--result N] [--usb-vendor N]\n"
    "          [--autostart]\n"
    "  uninstall [--purge]\n"
    "  list [--shared]\n"
    "  get NAME [--shared]\n"
    "  set NAME (--dword N | --text T | --expand T | --binary HEX) [--shared]\n"
    "  delete NAME [--shared]\n"
    "  udev-rule [--usb-vendor N] [--output FILE]\n",
    "Sets up the settings the Manager and the extension need, and reads and writes single settings.\n"
    "Run install as the user who runs the Manager.\n"
    "\n"
    "Commands:\n"
    "  install      creates the edition's settings and the shared ones: the installation folder, the data\n"
    "               folder, the player models and the media-library plug-in (--result), the plug-in's\n"
    "               folder (--plugin-dir), the codec libraries; places the Default skin\n"
    "  uninstall    removes the autostart entry install placed; with --purge also the edition's settings\n"
    "               (and the shared ones when no other edition has settings, and the settings folder\n"
    "               once it is empty); the data folder stays\n"
    "  list, get, set, delete\n"
    "               the values of the edition's settings key (of the shared key with --shared); NAME \"\"\n"
    "               is the key's unnamed value\n"
    "  udev-rule    writes the udev rule that lets the logged-in user open the players (to FILE, else to\n"
    "               the standard output)\n"
    "\n"
    "Options:\n"
    "  --root DIR         the settings root (default $FERROW_SETTINGS_ROOT, else $XDG_CONFIG_HOME/ferrow)\n"
    "  --edition NAME     the edition of a module name (pemdok, pempdok, quorvixj1.so ...); default\n"
    "                     pemdok, the Manager of this build\n"
    "  --install-dir DIR  the installation folder, which holds bin/ and lib/ferrow/ (default the folder\n"
    "                     above this tool's folder)\n"
    "  --data-dir DIR     the data folder (default $XDG_DATA_HOME/Tollwick Software/<edition> Explorer)\n"
    "  --plugin-dir DIR   where the Options page copies the media-library plug-in (\"Flm_PlugInFolder\";\n"
    "                     default the data folder's Plugins, or the folder set before); mlhost --lib DIR\n"
    "                     loads it from there. Later: set Flm_PlugInFolder --text DIR\n"
    "  --result N         the device support, player model and plug-in bits (default all of them)\n"
    "  --usb-vendor N     the USB vendor id of the players (\"Oru_UsbVendorId\"); lsusb shows it as the\n"
    "                     first half of the player's ID. Without it no player is looked for on the USB\n"
    "  --autostart        starts the Manager when the user logs in (~/.config/autostart)\n"
    "  --purge            uninstall: also removes the settings\n"
    "  -h, --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 failed (a missing key or value among others), 2 bad command line.\n"};

int Usage(const std::string& problem) { return tool_args::Refuse(kText, problem); }

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  if (text.empty() || text[0] == '-') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto v = ParseNumber("0x" + text.substr(i, 2));
    if (!v || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(*v));
  }
  return bytes;
}

std::string Show(const compat::SettingValue& v) {
  switch (v.type) {
    case compat::SettingType::Number: return std::to_string(v.number);
    case compat::SettingType::Binary: {
      std::string hex;
      char b[3];
      for (auto byte : v.bytes) {
        std::snprintf(b, sizeof b, "%02x", byte);
        hex += b;
      }
      return hex;
    }
    default: return v.text;
  }
}

const char* TypeName(compat::SettingType t) {
  switch (t) {
    case compat::SettingType::Number: return "dword";
    case compat::SettingType::Binary: return "binary";
    case compat::SettingType::ExpandText: return "expand";
    default: return "text";
  }
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback;
}

// The installation prefix of this tool: the folder above its bin folder.
std::string OwnPrefix() {
  std::filesystem::path exe = ModuleFileName(nullptr);
  return exe.parent_path().parent_path().string();
}

// Places the shipped "Default" skin in the skins folder of `dataDir`, unless a skin of that name (any case,
// folder or zipped) is there already: a user's skin is never replaced. The skin comes from the installed
// share folder, else from the source tree this tool was built from.
void InstallDefaultSkin(const std::string& dataDir, const std::string& installDir) {
  namespace fs = std::filesystem;
  const fs::path skins = fs::path(dataDir) / "skins";
  std::error_code ec;
  const std::string zipped = "default" + utf8::ToLower(theEdition.SkinExtension);
  for (fs::directory_iterator it(skins, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8::ToLower(it->path().filename().string());
    if (name == "default" || name == zipped) return;
  }
  for (const fs::path& source : {fs::path(installDir) / "share/ferrow/skins/Default", fs::path(FERROW_SOURCE_SKINS) / "Default"}) {
    if (!fs::is_directory(source, ec)) continue;
    const fs::path staging = skins / ".Default.installing";
    fs::create_directories(skins, ec);
    fs::remove_all(staging, ec);
    fs::copy(source, staging, fs::copy_options::recursive, ec);
    if (!ec) fs::rename(staging, skins / "Default", ec);
    if (ec) {
      fs::remove_all(staging, ec);
      std::cerr << "ferrow-setup: cannot place the Default skin in " << skins.string() << "\n";
    }
    return;
  }
  std::cerr << "ferrow-setup: no Default skin to place in " << skins.string() << "\n";
}

// The user's autostart folder.
std::filesystem::path AutostartFolder() {
  return std::filesystem::path(EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config")) / "autostart";
}

// Copies the installation's desktop entry of the Manager into the user's autostart folder.
bool PlaceAutostartEntry(const std::string& installDir) {
  namespace fs = std::filesystem;
  const std::string name = theEdition.ManagerExe + ".desktop";
  const fs::path entry = fs::path(installDir) / "share/applications" / name;
  const fs::path folder = AutostartFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) fs::copy_file(entry, folder / name, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "ferrow-setup: cannot place " << entry.string() << " in " << folder.string() << ": " << ec.message()
              << "\n";
    return false;
  }
  std::cout << theEdition.ManagerTitle << " starts when you log in (" << (folder / name).string() << ")\n";
  return true;
}

// The installation folder --install-dir names, made absolute; none (told) when it holds no installation.
std::optional<std::string> GivenInstallDir(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (folder.has_parent_path() && folder.filename().empty()) folder = folder.parent_path();
  if (given.empty() || ec || !fs::is_directory(folder, ec)) {
    std::cerr << "ferrow-setup: --install-dir " << given << ": no such folder\n";
    return std::nullopt;
  }
  if (!fs::exists(folder / kInstalledLibrary, ec)) {
    std::cerr << "ferrow-setup: --install-dir " << given << ": no installation there (no " << kInstalledLibrary
              << "); it names the folder that holds bin/ and lib/ferrow/\n";
    return std::nullopt;
  }
  return folder.string();
}

int Install(compat::SettingsStore& store, const tool_args::Parsed& args) {
  std::string installDir = OwnPrefix();
  if (auto given = args.Value("install-dir")) {
    const std::optional<std::string> folder = GivenInstallDir(*given);
    if (!folder) return tool_args::kUsageError;
    installDir = *folder;
  }
  std::string dataDir = args.Value("data-dir").value_or(DefaultAppDataFolder());
  std::uint32_t result = kDeviceSupport | kAllModels | kMediaLibraryPlugIn;
  std::optional<std::uint32_t> vendor;
  if (auto text = args.Value("result")) {
    auto n = ParseNumber(*text);
    if (!n) return Usage("bad number " + *text);
    result = *n;
  }
  if (auto text = args.Value("usb-vendor")) {
    vendor = ParseNumber(*text);
    if (!vendor || *vendor == 0 || *vendor > 0xFFFF) return Usage("bad USB vendor id " + *text);
  }
  if (installDir.empty() || dataDir.empty()) return Usage("empty folder");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dataDir).parent_path(), ec);
  if (::mkdir(dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "ferrow-setup: cannot create " << dataDir << "\n";
    return 1;
  }
  const std::string& key = theEdition.RegistryRoot;
  const std::string& shared = theEdition.SharedRegistryRoot;
  // The plug-in folder: the one given, else the one set before, else the data folder's.
  std::string plugInDir;
  if (auto given = args.Value("plugin-dir")) {
    plugInDir = std::filesystem::absolute(*given, ec).lexically_normal().string();
    if (given->empty() || ec) return Usage("bad --plugin-dir " + *given);
  } else if (const compat::ReadResult set = store.Read(key, kPlugInFolderValue);
             set.status == compat::ReadStatus::Found && set.value.type == compat::SettingType::Text && !set.value.text.empty()) {
    plugInDir = set.value.text;
  } else {
    plugInDir = (std::filesystem::path(dataDir) / "Plugins").string();
  }
  if (::mkdir(plugInDir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "ferrow-setup: cannot create the plug-in folder " << plugInDir << "\n";
    return 1;
  }
  int32_t rc = store.CreateKey(key);
  if (rc == 0) rc = store.CreateKey(shared);
  if (rc == 0) rc = store.Write(key, "Zev_InstallResult", compat::SettingValue::MakeNumber(result));
  if (rc == 0) rc = store.Write(key, "", compat::SettingValue::MakeText(installDir));
  if (rc == 0) rc = store.Write(key, "Gen_AppDataDir", compat::SettingValue::MakeText(dataDir));
  if (rc == 0) rc = store.Write(key, kPlugInFolderValue, compat::SettingValue::MakeText(plugInDir));
  // A key the user changed stays: the rule files made with it must still open.
  if (rc == 0 && store.Read(key, kVornListKeySetting).status == compat::ReadStatus::ValueMissing) {
    rc = store.Write(key, kVornListKeySetting, compat::SettingValue::MakeText(std::string(kDefaultVornListKey)));
  }
  // The album web service's account values; the host is the user's to set.
  for (const auto& [name, value] : {std::pair{kAlbumServiceTagSetting, compat::SettingValue::MakeText(std::string(kDefaultAlbumServiceTag))},
                                    std::pair{kAlbumServiceTokenSetting, compat::SettingValue::MakeText(std::string(kDefaultAlbumServiceToken))},
                                    std::pair{kAlbumServicePortSetting, compat::SettingValue::MakeNumber(kDefaultAlbumServicePort)}}) {
    if (rc == 0 && store.Read(key, name).status == compat::ReadStatus::ValueMissing) rc = store.Write(key, name, value);
  }
  if (rc == 0) rc = store.Write(shared, "", compat::SettingValue::MakeText(installDir));
  for (const auto& [value, file] : {std::pair{kFlacLibraryValue, kFlacLibraryFile}, std::pair{kOggLibraryValue, kOggLibraryFile},
                                    std::pair{kVorbisLibraryValue, kVorbisLibraryFile}}) {
    if (rc == 0) rc = store.Write(shared, value, compat::SettingValue::MakeText(file));
  }
  if (rc == 0 && vendor) rc = store.Write(key, oru::kUsbVendorIdValue, compat::SettingValue::MakeNumber(*vendor));
  if (rc != 0) {
    std::cerr << "ferrow-setup: settings error " << rc << "\n";
    return 1;
  }
  InstallDefaultSkin(dataDir, installDir);
  std::cout << "installed " << theEdition.ExplorerTitle << " (" << theEdition.ManagerExe << ")\n";
  const auto configured = store.Read(key, oru::kUsbVendorIdValue);
  if (configured.status != compat::ReadStatus::Found) {
    std::cout << "No USB vendor id is set: no player will be looked for on the USB. With the player plugged in,\n"
                 "lsusb shows it as \"ID vvvv:pppp\"; run ferrow-setup install --usb-vendor 0xvvvv with its vvvv.\n";
  }
  if (args.Has("autostart") && !PlaceAutostartEntry(installDir)) return 1;
  return 0;
}

// Removes a key with its values and sub-keys, then each parent key left with no value and no sub-key.
bool RemoveKey(compat::FileSettingsStore& store, std::string key) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (bool first = true;; first = false) {
    const std::optional<fs::path> file = store.KeyFile(key);
    if (!file) return false;
    const fs::path children = fs::path(*file).replace_extension();
    if (!first) {
      const auto values = store.List(key);
      if (!fs::is_empty(children, ec) || ec || !values || !values->empty()) return true;
    }
    fs::remove_all(children, ec);
    if (!ec) fs::remove(*file, ec);
    if (ec) {
      std::cerr << "ferrow-setup: cannot remove " << file->string() << ": " << ec.message() << "\n";
      return false;
    }
    const std::size_t cut = key.find_last_of("\\/");
    if (cut == std::string::npos) return true;
    key.resize(cut);
  }
}

// Whether a key beside `key` (another edition's) is left.
bool HasSiblingKey(compat::FileSettingsStore& store, const std::string& key) {
  namespace fs = std::filesystem;
  const std::optional<fs::path> file = store.KeyFile(key);
  if (!file) return false;
  std::error_code ec;
  for (fs::directory_iterator it(file->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".key" && it->path().filename() != file->filename()) return true;
  }
  return false;
}

// Takes back what install placed for the edition: the autostart entry, and with --purge the settings.
// The data folder is the user's (skins, web accounts, rule files) and stays.
int Uninstall(compat::FileSettingsStore& store, const tool_args::Parsed& args) {
  namespace fs = std::filesystem;
  const std::string& key = theEdition.RegistryRoot;
  const std::string& shared = theEdition.SharedRegistryRoot;
  bool failed = false;
  const fs::path entry = AutostartFolder() / (theEdition.ManagerExe + ".desktop");
  std::error_code ec;
  if (fs::symlink_status(entry, ec).type() != fs::file_type::not_found) {
    if (fs::remove(entry, ec)) {
      std::cout << "removed " << entry.string() << ": " << theEdition.ManagerTitle << " no longer starts when you log in\n";
      // The autostart folder install made goes with its last entry.
      if (fs::is_empty(entry.parent_path(), ec) && !ec) fs::remove(entry.parent_path(), ec);
    } else {
      std::cerr << "ferrow-setup: cannot remove " << entry.string() << ": " << ec.message() << "\n";
      failed = true;
    }
  }
  const compat::ReadResult data = store.Read(key, "Gen_AppDataDir");
  if (!store.KeyExists(key)) {
    std::cout << "no settings of " << theEdition.ExplorerTitle << "\n";
  } else if (!args.Has("purge")) {
    std::cout << "kept the settings of " << theEdition.ExplorerTitle << " (uninstall --purge removes them)\n";
  } else if (auto problem = store.KeyPathProblem(shared)) {
    std::cerr << "ferrow-setup: " << *problem << "\n";
    failed = true;
  } else if (!RemoveKey(store, key)) {
    failed = true;
  } else {
    std::cout << "removed the settings of " << theEdition.ExplorerTitle << "\n";
    // The shared key serves every edition: it goes with the last one.
    if (store.KeyExists(shared) && HasSiblingKey(store, shared)) {
      std::cout << "kept the shared settings: another edition has settings\n";
    } else if (store.KeyExists(shared)) {
      failed = !RemoveKey(store, shared);
      if (!failed) std::cout << "removed the shared settings\n";
    }
    // The settings folder itself, once nothing is left in it.
    if (!failed && fs::is_directory(store.Root(), ec) && fs::is_empty(store.Root(), ec) && fs::remove(store.Root(), ec)) {
      std::cout << "removed the settings folder " << store.Root().string() << "\n";
    }
  }
  if (data.status == compat::ReadStatus::Found && fs::is_directory(data.value.text, ec)) {
    std::cout << "kept the data folder " << data.value.text << " (skins, web accounts, rule files)\n";
  }
  return failed ? 1 : 0;
}

// The udev rule file for the players of `vendor`: the seat's logged-in user may open them.
std::string UdevRules(std::uint32_t vendor) {
  std::string text = "# Oru players of " + theEdition.ExplorerTitle +
                     ": the logged-in user may open them (written by ferrow-setup).\n";
  char line[160];
  for (std::uint16_t product : oru::kOruPlayerProductIds) {
    std::snprintf(line, sizeof line,
                  "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                  vendor, product);
    text += line;
  }
  return text;
}

// The vendor id is --usb-vendor's, else the setting's.
int UdevRule(compat::SettingsStore* store, const std::string& key, const tool_args::Parsed& args) {
  std::uint32_t vendor = 0;
  if (auto text = args.Value("usb-vendor")) {
    const auto given = ParseNumber(*text);
    if (!given || *given == 0 || *given > 0xFFFF) return Usage("bad USB vendor id " + *text);
    vendor = *given;
  } else {
    auto r = store->Read(key, oru::kUsbVendorIdValue);
    if (r.status != compat::ReadStatus::Found || r.value.type != compat::SettingType::Number ||
        r.value.number == 0 || r.value.number > 0xFFFF) {
      std::cerr << "ferrow-setup: no USB vendor id in the settings of " << theEdition.ExplorerTitle
                << " (install --usb-vendor N)\n";
      return 1;
    }
    vendor = r.value.number;
  }
  const std::string text = UdevRules(vendor);
  const std::optional<std::string> output = args.Value("output");
  if (!output) {
    std::cout << text;
    return 0;
  }
  const int fd = ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = fd < 0 || ::close(fd) == 0;
  if (!written || !closed) {
    std::cerr << "ferrow-setup: cannot write " << *output << "\n";
    return 1;
  }
  return 0;
}

// The options each command takes besides --root and --edition.
const std::map<std::string, std::set<std::string>> kCommandOptions = {
    {"install", {"install-dir", "data-dir", "plugin-dir", "result", "usb-vendor", "autostart"}},
    {"uninstall", {"purge"}},
    {"list", {"shared"}},
    {"get", {"shared"}},
    {"delete", {"shared"}},
    {"set", {"shared", "dword", "text", "expand", "binary"}},
    {"udev-rule", {"usb-vendor", "output"}},
};
const std::map<std::string, std::size_t> kCommandOperands = {
    {"install", 0}, {"uninstall", 0}, {"list", 0}, {"get", 1}, {"delete", 1}, {"set", 1}, {"udev-rule", 0}};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<tool_args::Option> options = {
      {"root", true},     {"edition", true},     {"shared", false},    {"install-dir", true}, {"data-dir", true},
      {"result", true},   {"usb-vendor", true},  {"autostart", false}, {"dword", true},       {"text", true},
      {"expand", true},   {"binary", true},      {"output", true},     {"purge", false},      {"plugin-dir", true}};
  tool_args::Parsed args;
  if (auto done = tool_args::Parse(kText, options, argc, argv, args)) return *done;
  if (args.operands.empty()) return Usage("no command");
  const std::string command = args.operands[0];
  const auto allowed = kCommandOptions.find(command);
  if (allowed == kCommandOptions.end()) return Usage("unknown command " + command);
  for (const auto& [name, values] : args.options) {
    if (name != "root" && name != "edition" && allowed->second.count(name) == 0)
      return Usage(command + " takes no --" + name);
  }
  const std::vector<std::string> params(args.operands.begin() + 1, args.operands.end());
  if (params.size() != kCommandOperands.at(command)) {
    return Usage(command + (params.empty() ? " takes a value name" : " takes no such arguments"));
  }
  theEdition.InitFromPath(args.Value("edition").value_or("pemdok"));
  const bool shared = args.Has("shared");
  const std::string key = shared ? theEdition.SharedRegistryRoot : theEdition.RegistryRoot;
  // A rule for a vendor id given on the command line needs no settings.
  if (command == "udev-rule" && args.Has("usb-vendor")) return UdevRule(nullptr, key, args);

  const auto root = args.Value("root");
  compat::FileSettingsStore store(root ? std::filesystem::path(*root) : compat::DefaultSettingsRoot());
  if (auto problem = compat::SettingsRootProblem(store.Root())) {
    std::cerr << "ferrow-setup: " << *problem << "\n";
    return 1;
  }
  if (auto problem = store.KeyPathProblem(key)) {
    std::cerr << "ferrow-setup: " << *problem << "\n";
    return 1;
  }
  if (command == "install") return Install(store, args);
  if (command == "uninstall") return Uninstall(store, args);
  if (command == "udev-rule") return UdevRule(&store, key, args);
  // The key as a person finds it: whose settings, in which file.
  const auto settings_of = [&] {
    const std::optional<std::filesystem::path> file = store.KeyFile(key);
    return (shared ? std::string("shared settings") : "settings of " + theEdition.ExplorerTitle) +
           (file ? " (" + file->string() + ")" : std::string());
  };
  if (command == "list") {
    auto values = store.List(key);
    if (!values) {
      const bool damaged = store.Read(key, "").status == compat::ReadStatus::Corrupt;
      std::cerr << "ferrow-setup: " << (damaged ? "damaged " : "no ") << settings_of()
                << (damaged ? "" : " yet: run ferrow-setup install first") << "\n";
      return 1;
    }
    for (const auto& [name, value] : *values) {
      std::cout << (name.empty() ? "(default)" : name) << "\t" << TypeName(value.type) << "\t" << Show(value) << "\n";
    }
    return 0;
  }
  if (command == "delete") {
    int32_t rc = store.Delete(key, params[0]);
    if (rc != 0) std::cerr << "ferrow-setup: settings error " << rc << "\n";
    return rc == 0 ? 0 : 1;
  }
  if (command == "get") {
    auto r = store.Read(key, params[0]);
    if (r.status == compat::ReadStatus::Corrupt) {
      std::cerr << "ferrow-setup: damaged " << settings_of() << "\n";
      return 1;
    }
    if (r.status != compat::ReadStatus::Found) {
      std::cerr << "ferrow-setup: no value " << params[0] << " in the " << settings_of() << "\n";
      return 1;
    }
    std::cout << Show(r.value) << "\n";
    return 0;
  }
  // set: one type option and its value.
  std::vector<std::string> types;
  for (const char* type : {"dword", "text", "expand", "binary"}) {
    if (args.Has(type)) types.push_back(type);
  }
  if (types.size() != 1) return Usage("set takes a name, a type option and a value");
  const std::string& type = types[0];
  const std::string text = *args.Value(type);
  compat::SettingValue value;
  if (type == "dword") {
    auto n = ParseNumber(text);
    if (!n) return Usage("bad number " + text);
    value = compat::SettingValue::MakeNumber(*n);
  } else if (type == "text") {
    value = compat::SettingValue::MakeText(text);
  } else if (type == "expand") {
    value = compat::SettingValue::MakeExpandText(text);
  } else {
    auto bytes = ParseHex(text);
    if (!bytes) return Usage("bad hex " + text);
    value = compat::SettingValue::MakeBinary(std::move(*bytes));
  }
  // A name nothing reads is written all the same (a value of one's own), but said: it may be misspelt.
  const bool unread = !ValueIsRead(params[0]) && store.Read(key, params[0]).status == compat::ReadStatus::ValueMissing;
  int32_t rc = store.Write(key, params[0], value);
  if (rc == 0 && unread) {
    std::cerr << "ferrow-setup: warning: no part of " << theEdition.ExplorerTitle << " reads a value named " << params[0]
              << " (misspelt?); it was written all the same\n";
  }
  if (rc == 2) {
    std::cerr << "ferrow-setup: no settings of " << (shared ? "the shared key" : theEdition.ExplorerTitle)
              << " yet: run ferrow-setup install first\n";
  } else if (rc != 0) {
    std::cerr << "ferrow-setup: settings error " << rc << "\n";
  }
  return rc == 0 ? 0 : 1;
}
