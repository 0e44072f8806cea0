// ferrow-setup: the installer's place. Creates an edition's settings key and the shared key, writes
// the values the Manager needs to start, and lists, reads, writes and deletes single values.
//
//   ferrow-setup [--root DIR] [--edition NAME] install [--install-dir DIR] [--data-dir DIR] [--result N]
//                                                      [--usb-vendor N]
//   ferrow-setup [--root DIR] [--edition NAME] list [--shared]
//   ferrow-setup [--root DIR] [--edition NAME] get NAME [--shared]
//   ferrow-setup [--root DIR] [--edition NAME] set NAME (--dword N | --text T | --expand T | --binary HEX) [--shared]
//   ferrow-setup [--root DIR] [--edition NAME] delete NAME [--shared]
//   ferrow-setup [--root DIR] [--edition NAME] udev-rule [--output FILE]
//
// install writes Zev_InstallResult = device support and every player model unless --result gives it,
// and the sonames of the FLAC, Ogg and Vorbis libraries into the shared key.
// NAME "" is the key's unnamed default value. --edition takes a module name (pemdok, pempdok,
// quorvixj1.so ...) and selects the edition as that module would; without it the tool's own name
// decides. install also places the shipped "Default" skin in the skins folder when no skin of that name
// is there. --root replaces the settings root (default: $FERROW_SETTINGS_ROOT, else
// $XDG_CONFIG_HOME/ferrow). --usb-vendor writes the USB vendor id of the Oru players
// ("Oru_UsbVendorId"); without it the device library looks for no player on the USB. udev-rule writes
// a udev rule file (to FILE, else to the standard output) that lets the logged-in user open the players
// of that vendor id. Exit status: 0 done, 1 failed (a missing key or value among others), 2 bad command
// line.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/codec_libraries.h"
#include "core/util/edition.h"
#include "core/util/rule_file_key.h"
#include "core/util/utf8.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/transport/player_table.h"

namespace {

constexpr std::uint32_t kDeviceSupport = 0x20000000;
// Without --result an installation gets every player model of the Managers that read the key: the
// five of the second-generation build (Varaz 0x2000 to Dovev 0x20000) and the classic build's two
// families (0x200, 0x400), so that each shows its tray icons.
constexpr std::uint32_t kAllModels = 0x3E000 | 0x600;

int Usage(const std::string& problem) {
  std::cerr << "ferrow-setup: " << problem << "\n"
            << "usage: ferrow-setup [--root DIR] [--edition NAME] COMMAND\n"
               "  install [--install-dir DIR] [--data-dir DIR] [--result N] [--usb-vendor N]\n"
               "  list [--shared]\n"
               "  get NAME [--shared]\n"
               "  set NAME (--dword N | --text T | --expand T | --binary HEX) [--shared]\n"
               "  delete NAME [--shared]\n"
               "  udev-rule [--output FILE]\n";
  return 2;
}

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

int Install(compat::SettingsStore& store, const std::vector<std::string>& args) {
  std::string installDir = OwnPrefix();
  std::string home = EnvOr("HOME", "/tmp");
  std::string dataDir =
      EnvOr("XDG_DATA_HOME", home + "/.local/share") + "/Tollwick Software/" + theEdition.ExplorerTitle;
  std::uint32_t result = kDeviceSupport | kAllModels;
  std::optional<std::uint32_t> vendor;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return Usage("missing value after " + args[i]);
    if (args[i] == "--install-dir") {
      installDir = args[++i];
    } else if (args[i] == "--data-dir") {
      dataDir = args[++i];
    } else if (args[i] == "--result") {
      auto n = ParseNumber(args[++i]);
      if (!n) return Usage("bad number " + args[i]);
      result = *n;
    } else if (args[i] == "--usb-vendor") {
      vendor = ParseNumber(args[++i]);
      if (!vendor || *vendor == 0 || *vendor > 0xFFFF) return Usage("bad USB vendor id " + args[i]);
    } else {
      return Usage("unknown option " + args[i]);
    }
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
  int32_t rc = store.CreateKey(key);
  if (rc == 0) rc = store.CreateKey(shared);
  if (rc == 0) rc = store.Write(key, "Zev_InstallResult", compat::SettingValue::MakeNumber(result));
  if (rc == 0) rc = store.Write(key, "", compat::SettingValue::MakeText(installDir));
  if (rc == 0) rc = store.Write(key, "Gen_AppDataDir", compat::SettingValue::MakeText(dataDir));
  // A key the user changed stays: the rule files made with it must still open.
  if (rc == 0 && store.Read(key, kVornListKeySetting).status == compat::ReadStatus::ValueMissing) {
    rc = store.Write(key, kVornListKeySetting, compat::SettingValue::MakeText(std::string(kDefaultVornListKey)));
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
  return 0;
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

int UdevRule(compat::SettingsStore& store, const std::string& key, const std::vector<std::string>& args) {
  std::optional<std::string> output;
  if (args.size() == 2 && args[0] == "--output") {
    output = args[1];
  } else if (!args.empty()) {
    return Usage("udev-rule takes only --output FILE");
  }
  auto r = store.Read(key, oru::kUsbVendorIdValue);
  if (r.status != compat::ReadStatus::Found || r.value.type != compat::SettingType::Number ||
      r.value.number == 0 || r.value.number > 0xFFFF) {
    std::cerr << "ferrow-setup: no USB vendor id in " << key << " (install --usb-vendor N)\n";
    return 1;
  }
  const std::string text = UdevRules(r.value.number);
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> root;
  std::optional<std::string> edition;
  bool shared = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--root" || args[i] == "--edition") && i + 1 < args.size()) {
      (args[i] == "--root" ? root : edition) = args[i + 1];
      ++i;
    } else if (args[i] == "--shared") {
      shared = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) return Usage("no command");
  if (edition) {
    theEdition.InitFromPath(*edition);
  } else {
    theEdition.Init(nullptr);
  }
  compat::FileSettingsStore store(root ? std::filesystem::path(*root) : compat::DefaultSettingsRoot());
  if (auto problem = compat::SettingsRootProblem(store.Root())) {
    std::cerr << "ferrow-setup: " << *problem << "\n";
    return 1;
  }
  const std::string key = shared ? theEdition.SharedRegistryRoot : theEdition.RegistryRoot;
  const std::string command = rest[0];
  std::vector<std::string> params(rest.begin() + 1, rest.end());

  if (command == "install") {
    if (shared) return Usage("install takes no --shared");
    return Install(store, params);
  }
  if (command == "udev-rule") {
    if (shared) return Usage("udev-rule takes no --shared");
    return UdevRule(store, key, params);
  }
  if (command == "list") {
    if (!params.empty()) return Usage("list takes no arguments");
    auto values = store.List(key);
    if (!values) {
      const bool damaged = store.Read(key, "").status == compat::ReadStatus::Corrupt;
      std::cerr << "ferrow-setup: " << (damaged ? "damaged key " : "no key ") << key << "\n";
      return 1;
    }
    for (const auto& [name, value] : *values) {
      std::cout << (name.empty() ? "(default)" : name) << "\t" << TypeName(value.type) << "\t" << Show(value) << "\n";
    }
    return 0;
  }
  if (command == "get" || command == "delete") {
    if (params.size() != 1) return Usage(command + " takes one value name");
    if (command == "delete") {
      int32_t rc = store.Delete(key, params[0]);
      if (rc != 0) std::cerr << "ferrow-setup: settings error " << rc << "\n";
      return rc == 0 ? 0 : 1;
    }
    auto r = store.Read(key, params[0]);
    if (r.status == compat::ReadStatus::Corrupt) {
      std::cerr << "ferrow-setup: damaged key " << key << "\n";
      return 1;
    }
    if (r.status != compat::ReadStatus::Found) {
      std::cerr << "ferrow-setup: no value " << params[0] << " in " << key << "\n";
      return 1;
    }
    std::cout << Show(r.value) << "\n";
    return 0;
  }
  if (command == "set") {
    if (params.size() != 3) return Usage("set takes a name, a type option and a value");
    const std::string& type = params[1];
    const std::string& text = params[2];
    compat::SettingValue value;
    if (type == "--dword") {
      auto n = ParseNumber(text);
      if (!n) return Usage("bad number " + text);
      value = compat::SettingValue::MakeNumber(*n);
    } else if (type == "--text") {
      value = compat::SettingValue::MakeText(text);
    } else if (type == "--expand") {
      value = compat::SettingValue::MakeExpandText(text);
    } else if (type == "--binary") {
      auto bytes = ParseHex(text);
      if (!bytes) return Usage("bad hex " + text);
      value = compat::SettingValue::MakeBinary(std::move(*bytes));
    } else {
      return Usage("unknown type " + type);
    }
    int32_t rc = store.Write(key, params[0], value);
    if (rc != 0) std::cerr << "ferrow-setup: settings error " << rc << (rc == 2 ? " (no such key)" : "") << "\n";
    return rc == 0 ? 0 : 1;
  }
  return Usage("unknown command " + command);
}
