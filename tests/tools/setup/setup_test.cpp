// The set-up tool run as a program over a temporary settings root, read back through the store and
// the edition's settings functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

class SetupToolTest : public ::testing::Test {
 protected:
  SetupToolTest() {
    std::string tmpl = (fs::temp_directory_path() / "setup-test-XXXXXX").string();
    temp_ = ::mkdtemp(tmpl.data());
    const char* bin = std::getenv("FERROW_TEST_BIN");
    tool_ = std::string(bin ? bin : ".") + "/tools/setup/ferrow-setup";
    lister_ = std::string(bin ? bin : ".") + "/tools/orulist/orulist";
  }
  ~SetupToolTest() override { fs::remove_all(temp_); }

  test_tools::ToolRun Tool(std::vector<std::string> args) { return Run(tool_, std::move(args)); }

  // An installation folder as cmake --install makes it, holding the extension library (a stand-in).
  std::string Installation(const std::string& name) {
    const fs::path folder = temp_ / name;
    fs::create_directories(folder / "lib" / "ferrow");
    std::ofstream(folder / "lib" / "ferrow" / "ferrow.so") << "library";
    return folder.string();
  }

  // Runs `program` with the test's settings root and data folder.
  test_tools::ToolRun Run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {program, "--root", (temp_ / "settings").string()});
    return test_tools::RunTool(args, {{"XDG_DATA_HOME", (temp_ / "data").string()}});
  }

  fs::path temp_;
  std::string tool_;
  std::string lister_;
};

TEST_F(SetupToolTest, InstallWritesWhatTheManagerNeeds) {
  ASSERT_TRUE(fs::exists(tool_)) << tool_;
  const std::string installed = Installation("opt");
  auto r = Tool({"--edition", "pemdok", "install", "--install-dir", installed + "/"});
  ASSERT_EQ(r.status, 0) << r.out;

  auto store = std::make_shared<compat::FileSettingsStore>(temp_ / "settings");
  compat::ScopedSettingsStore scoped(store);
  theEdition.InitFromPath("pemdok");
  uint32_t result = 0;
  EXPECT_EQ(ReadRegistryDword("Zev_InstallResult", result), 1);
  // Device support, every player model of the two Manager builds, and the media-library plug-in for the
  // four players (bit 24, bits 3 to 6), whose copies go to the data folder's Plugins.
  EXPECT_EQ(result, 0x2003E600u | 0x01000078u);
  std::string plugIns;
  EXPECT_EQ(ReadRegistryString("Flm_PlugInFolder", plugIns), 1);
  EXPECT_EQ(plugIns, (temp_ / "data" / "Tollwick Software" / "Pemmet Explorer" / "Plugins").string());
  EXPECT_TRUE(fs::is_directory(plugIns));
  std::string folder, data, shared;
  EXPECT_EQ(ReadRegistryString("", folder), 1);
  EXPECT_EQ(folder, installed);
  ReadRegistryString("Gen_AppDataDir", data);
  EXPECT_EQ(data, (temp_ / "data" / "Tollwick Software" / "Pemmet Explorer").string());
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadSharedRegistryString("", shared), 1);
  EXPECT_EQ(shared, installed);
  // The codec libraries by their Debian sonames.
  for (const auto& [value, file] : {std::pair{"libFLAC.dll", "libFLAC.so.12"}, std::pair{"ogg.dll", "libogg.so.0"},
                                    std::pair{"vorbis.dll", "libvorbis.so.0"}}) {
    std::string library;
    EXPECT_EQ(ReadSharedRegistryString(value, library), 1);
    EXPECT_EQ(library, file) << value;
  }
  // The rule files' key; a key the user changed survives another install.
  std::string ruleKey;
  EXPECT_EQ(ReadRegistryString("Vrn_RuleFileKey", ruleKey), 1);
  EXPECT_EQ(ruleKey, "5B0E97C3D1A6F248");
  // The album web service's account values; the host stays unset.
  std::string tag, token, host;
  uint32_t port = 0;
  EXPECT_EQ(ReadRegistryString("Alb_AssociateTag", tag), 1);
  EXPECT_EQ(tag, "vbqe-20");
  ReadRegistryString("Alb_DeveloperToken", token);
  EXPECT_EQ(token, "Q4VXN7TBRK2LWP");
  ReadRegistryDword("Alb_ServicePort", port);
  EXPECT_EQ(port, 80u);
  ReadRegistryString("Alb_ServiceHost", host);
  EXPECT_EQ(host, "");
  WriteRegistryString("Vrn_RuleFileKey", "0011223344556677");
  WriteRegistryString("Alb_DeveloperToken", "MYOWNTOKEN0001");
  ASSERT_EQ(Tool({"--edition", "pemdok", "install", "--install-dir", installed}).status, 0);
  ReadRegistryString("Vrn_RuleFileKey", ruleKey);
  EXPECT_EQ(ruleKey, "0011223344556677");
  ReadRegistryString("Alb_DeveloperToken", token);
  EXPECT_EQ(token, "MYOWNTOKEN0001");
  // A plug-in folder set before stays; --plugin-dir sets another.
  WriteRegistryString("Flm_PlugInFolder", (temp_ / "mine").string());
  fs::create_directories(temp_ / "mine");
  ASSERT_EQ(Tool({"--edition", "pemdok", "install", "--install-dir", installed}).status, 0);
  ReadRegistryString("Flm_PlugInFolder", plugIns);
  EXPECT_EQ(plugIns, (temp_ / "mine").string());
  ASSERT_EQ(Tool({"--edition", "pemdok", "install", "--install-dir", installed, "--plugin-dir", (temp_ / "other").string()}).status, 0);
  ReadRegistryString("Flm_PlugInFolder", plugIns);
  EXPECT_EQ(plugIns, (temp_ / "other").string());
  EXPECT_TRUE(fs::is_directory(temp_ / "other"));
  // Another edition's key stays missing (the two Pemmet builds share theirs).
  theEdition.InitFromPath("quodok");
  EXPECT_EQ(ReadRegistryDword("Zev_InstallResult", result), 0);
}

TEST_F(SetupToolTest, InstallPlacesTheDefaultSkinButNeverReplacesOne) {
  // An installation without the shipped skins: the source tree's.
  ASSERT_EQ(Tool({"--edition", "pemdok", "install", "--install-dir", Installation("bare")}).status, 0);
  const fs::path skin = temp_ / "data" / "Tollwick Software" / "Pemmet Explorer" / "skins" / "Default";
  ASSERT_TRUE(fs::exists(skin / "index.html"));
  EXPECT_TRUE(fs::exists(skin / "style.css"));
  EXPECT_TRUE(fs::exists(skin / "images" / "logo.png"));
  // The user's own Default stays as it is.
  fs::remove_all(skin / "images");
  {
    std::ofstream(skin / "index.html") << "mine";
  }
  ASSERT_EQ(Tool({"--edition", "pemdok", "install"}).status, 0);
  std::ifstream in(skin / "index.html");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "mine");
  EXPECT_FALSE(fs::exists(skin / "images"));
}

TEST_F(SetupToolTest, SetAndListEveryType) {
  ASSERT_EQ(Tool({"--edition", "pempdok", "set", "Skr_PortF", "--dword", "9000"}).status, 1);  // no key yet
  ASSERT_EQ(Tool({"--edition", "pempdok", "install", "--result", "0x20002000"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "set", "Skr_PortF", "--dword", "9000"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "set", "Gen_X", "--expand", "$HOME/x"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "set", "Bytes", "--binary", "00ff10"}).status, 0);
  // A name nothing reads is written, with a warning once; a name the system reads, or a transcoding rule,
  // without one.
  for (const auto& [name, warned] : {std::pair{"Gen_Tx_AutoClosDialog", true}, std::pair{"Gen_Tx_AutoCloseDialog", false},
                                     std::pair{"Xc2_S03", false}, std::pair{"Xc2_S3", true}}) {
    const test_tools::ToolRun set = Run(tool_, {"--edition", "pempdok", "set", name, "--dword", "1"});
    EXPECT_EQ(set.status, 0) << name;
    EXPECT_EQ(set.err.find("no part of Pemmet Explorer reads a value named " + std::string(name)) != std::string::npos, warned)
        << name << ": " << set.err;
  }
  std::string list = Tool({"--edition", "pempdok", "list"}).out;
  for (const std::string& line : {"Zev_InstallResult\tdword\t" + std::to_string(0x20002000) + "\n",
                                 std::string("Skr_PortF\tdword\t9000\n"), std::string("Gen_X\texpand\t$HOME/x\n"),
                                 std::string("Bytes\tbinary\t00ff10\n"), std::string("(default)\ttext\t")}) {
    EXPECT_NE(list.find(line), std::string::npos) << line << " in\n" << list;
  }
}

// Every value the programs read by name is one set writes without a warning: the names in the sources'
// reads, and one of each family of names made of a part and a word.
TEST_F(SetupToolTest, SetWarnsOfNoValueTheProgramsRead) {
  ASSERT_EQ(Tool({"--edition", "pemdok", "install"}).status, 0);
  std::set<std::string> names = {"Gen_Tx_SkipMP3", "Xc_FLAC_VBRQuality", "Xc_MP3_RateMode_CBR", "Vc_41W",
                                 "MV_AutoDetect",  "MN_ManualDriveLetter", "Xc2_S12"};
  const std::regex read(R"re((ReadRegistry(Dword|String|Binary)|RegistryDwordOr|ReadSetting|ReadString)\("([A-Za-z0-9_]+)"\s*[,)])re");
  for (const char* area : {"core", "explorer", "manager", "tools"}) {
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(fs::path(FERROW_SOURCE_DIR) / area)) {
      if (file.path().extension() != ".cpp" && file.path().extension() != ".h") continue;
      std::ifstream in(file.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), read); it != std::sregex_iterator(); ++it)
        names.insert((*it)[3].str());
    }
  }
  // The track-name template that is never set: its default is always used.
  names.erase("ForceUseDefaultFormatWithNoSlashes");
  ASSERT_GT(names.size(), 80u);  // the scan found the reads
  for (const std::string& name : names) {
    const test_tools::ToolRun set = Tool({"--edition", "pemdok", "set", name, "--dword", "1"});
    EXPECT_EQ(set.status, 0) << name << ": " << set.err;
    EXPECT_EQ(set.err, "") << name;
  }
}

TEST_F(SetupToolTest, GetDeleteAndTheSharedKey) {
  ASSERT_EQ(Tool({"--edition", "pempdok", "install"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "set", "Skr_PortF", "--dword", "9000"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "get", "Skr_PortF"}).out, "9000\n");
  EXPECT_EQ(Tool({"--edition", "pempdok", "delete", "Skr_PortF"}).status, 0);
  // A value or key that is not there is named by whose settings it would be and their file, never by a
  // registry-style key path.
  const test_tools::ToolRun missing = Tool({"--edition", "pempdok", "get", "Skr_PortF"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("ferrow-setup: no value Skr_PortF in the settings of ", 0), 0u) << missing.err;
  EXPECT_NE(missing.err.find(" (" + (temp_ / "settings").string() + "/"), std::string::npos) << missing.err;
  const test_tools::ToolRun no_key = Tool({"--edition", "quodok", "list"});
  EXPECT_EQ(no_key.status, 1);
  EXPECT_NE(no_key.err.find("run ferrow-setup install first"), std::string::npos) << no_key.err;
  for (const std::string& said : {missing.err, no_key.err}) EXPECT_EQ(said.find('\\'), std::string::npos) << said;
  EXPECT_EQ(Tool({"--edition", "pempdok", "--shared", "set", "Gen_S", "--text", "s"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "quodok", "--shared", "get", "Gen_S"}).out, "s\n");  // shared by every edition
}

TEST_F(SetupToolTest, HostileKeyFilesAndRootsAreRefused) {
  ASSERT_EQ(Tool({"--edition", "pempdok", "install"}).status, 0);
  theEdition.InitFromPath("pempdok");
  const fs::path file = *compat::FileSettingsStore(temp_ / "settings").KeyFile(theEdition.RegistryRoot);
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Refused at once: a program stuck on the FIFO would be stopped after 60 s (status -1).
  EXPECT_EQ(Tool({"--edition", "pempdok", "get", "Skr_PortF"}).status, 1);
  EXPECT_EQ(Tool({"--edition", "pempdok", "list"}).status, 1);
  EXPECT_EQ(Tool({"--edition", "pempdok", "set", "Skr_PortF", "--dword", "1"}).status, 1);
  fs::remove(file);
  ASSERT_EQ(::chmod((temp_ / "settings").c_str(), 0777), 0);
  EXPECT_EQ(Tool({"--edition", "pempdok", "install"}).status, 1);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SetupToolTest, SubFoldersAndKeyFilesOthersMayChangeAreRefusedByPath) {
  ASSERT_EQ(Tool({"--edition", "pempdok", "install"}).status, 0);
  ASSERT_EQ(Tool({"--edition", "pempdok", "set", "Skr_PortF", "--dword", "9000"}).status, 0);
  theEdition.InitFromPath("pempdok");
  const fs::path root = temp_ / "settings";
  const fs::path file = *compat::FileSettingsStore(root).KeyFile(theEdition.RegistryRoot);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // readable by others is the user's choice
  EXPECT_EQ(Tool({"--edition", "pempdok", "get", "Skr_PortF"}).out, "9000\n");
  struct Case {
    fs::path path;
    mode_t mode, before;
    std::string what;
  };
  const Case cases[] = {{root / "software", 0777, 0700, "folder"}, {file.parent_path(), 0775, 0700, "folder"},
                        {file, 0666, 0600, "file"}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "Skr_PortF"}, {"set", "Skr_PortF", "--dword", "1"}, {"list"}, {"install"}}) {
      std::vector<std::string> args = {"--edition", "pempdok"};
      args.insert(args.end(), command.begin(), command.end());
      const test_tools::ToolRun run = Tool(args);
      EXPECT_EQ(run.status, 1) << c.path << " " << command[0];
      EXPECT_NE(run.err.find("ferrow-setup: The settings " + c.what + " " + c.path.string() +
                             " can be changed by other users."),
                std::string::npos)
          << c.path << " " << command[0] << ": " << run.err;
    }
    ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0);
  }
  EXPECT_EQ(Tool({"--edition", "pempdok", "get", "Skr_PortF"}).out, "9000\n");
}

TEST_F(SetupToolTest, UsbVendorIdAndTheUdevRule) {
  EXPECT_EQ(Tool({"--edition", "pemdok", "udev-rule"}).status, 1);  // no key
  ASSERT_EQ(Tool({"--edition", "pemdok", "install"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pemdok", "udev-rule"}).status, 1);  // no vendor id
  // The listing tool finds nothing to look for, and says nothing on its output.
  auto listed = Run(lister_, {"--edition", "pemdok"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");

  ASSERT_EQ(Tool({"--edition", "pemdok", "install", "--usb-vendor", "0xfffe"}).status, 0);
  EXPECT_EQ(Tool({"--edition", "pemdok", "get", "Oru_UsbVendorId"}).out, "65534\n");
  const std::string rules = Tool({"--edition", "pemdok", "udev-rule"}).out;
  EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 22);
  EXPECT_EQ(rules.find("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"fffe\", ATTR{idProduct}==\"5003\", TAG+=\"uaccess\"\n"),
            rules.find('\n') + 1);  // the first product of the table
  EXPECT_NE(rules.find("ATTR{idProduct}==\"501f\""), std::string::npos);
  EXPECT_EQ(rules.find("5801"), std::string::npos);  // never discovered, so not needed
  const fs::path file = temp_ / "70-oru.rules";
  ASSERT_EQ(Tool({"--edition", "pemdok", "udev-rule", "--output", file.string()}).status, 0);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rules);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // No player of that vendor here: nothing printed, success.
  listed = Run(lister_, {"--edition", "pemdok"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
}

TEST_F(SetupToolTest, InstallTellsWhenNoPlayerWillBeLookedForAndPlacesTheAutostartEntry) {
  const std::string none = Tool({"install"}).out;  // the Manager's edition by default
  EXPECT_NE(none.find("installed Pemmet Explorer (pemdok)\n"), std::string::npos) << none;
  EXPECT_NE(none.find("No USB vendor id is set: no player will be looked for on the USB."), std::string::npos) << none;
  EXPECT_NE(none.find("lsusb"), std::string::npos) << none;
  EXPECT_EQ(Tool({"install", "--usb-vendor", "0x1234"}).out, "installed Pemmet Explorer (pemdok)\n");
  EXPECT_EQ(Tool({"install"}).out, "installed Pemmet Explorer (pemdok)\n");  // the id set before stays

  // The autostart entry is the installation's desktop entry of the Manager.
  const fs::path install = Installation("prefix");
  fs::create_directories(install / "share" / "applications");
  std::ofstream(install / "share" / "applications" / "pemdok.desktop") << "[Desktop Entry]\nExec=/p/bin/pemdok\n";
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", (temp_ / "data").string()},
                                                                {"XDG_CONFIG_HOME", (temp_ / "config").string()}};
  auto placed = test_tools::RunTool({tool_, "--root", (temp_ / "settings").string(), "install", "--install-dir",
                                     install.string(), "--autostart"},
                                    env);
  ASSERT_EQ(placed.status, 0) << placed.out;
  std::ifstream in(temp_ / "config" / "autostart" / "pemdok.desktop");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Desktop Entry]\nExec=/p/bin/pemdok\n");
  // Without the entry the installation is reported incomplete.
  fs::remove(install / "share" / "applications" / "pemdok.desktop");
  EXPECT_EQ(test_tools::RunTool({tool_, "--root", (temp_ / "settings").string(), "install", "--install-dir",
                                 install.string(), "--autostart"},
                                env)
                .status,
            1);
}

TEST_F(SetupToolTest, UdevRuleForAGivenVendorNeedsNoSettings) {
  const std::string given = test_tools::RunTool({tool_, "--root", (temp_ / "none").string(), "udev-rule",
                                                 "--usb-vendor", "0xfffe"}).out;
  ASSERT_EQ(Tool({"install", "--usb-vendor", "0xfffe"}).status, 0);
  EXPECT_EQ(given, Tool({"udev-rule"}).out);
  EXPECT_FALSE(fs::exists(temp_ / "none"));
}

TEST_F(SetupToolTest, OrulistAllListsTheUsbDevicesWithTheirIds) {
  ASSERT_EQ(Tool({"install", "--usb-vendor", "0x1234"}).status, 0);
  const auto listed = Run(lister_, {"--all"});
  EXPECT_EQ(listed.status, 0);
  // One line per device (none without a USB stack): path, vendor:product, "player" for the vendor's.
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string ids = line.substr(tab + 1, 9);
    EXPECT_EQ(ids[4], ':') << line;
    EXPECT_EQ(ids.find_first_not_of("0123456789abcdef:"), std::string::npos) << line;
    EXPECT_TRUE(line.size() == tab + 10 || line.substr(tab + 10) == "\tplayer") << line;
    EXPECT_EQ(line.substr(tab + 10) == "\tplayer", ids.rfind("1234:", 0) == 0) << line;
  }
}

TEST_F(SetupToolTest, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"--edition", "pempdok", "set", "A", "--dword", "4294967296"},
      {"--edition", "pempdok", "set", "A", "--dword", "-1"},
      {"--edition", "pempdok", "set", "A", "--binary", "0g"},
      {"--edition", "pempdok", "set", "A", "--float", "1"},
      {"--edition", "pempdok", "get"},
      {"--edition", "pempdok", "install", "--result"},
      {"--edition", "pempdok", "install", "--usb-vendor", "0"},
      {"--edition", "pempdok", "install", "--usb-vendor", "0x10000"},
      {"--edition", "pempdok", "udev-rule", "--output"},
      {"--edition", "pempdok", "install", "--bogus"},
      {"--edition", "pempdok", "get", "A", "--dword", "1"},
      {"--edition", "pempdok", "list", "extra"},
      {"--edition", "pempdok", "set", "A", "--dword", "1", "--text", "x"},
      {"udev-rule", "--usb-vendor", "0x10000"},
      {"uninstall", "--autostart"},
      {"uninstall", "extra"},
      // An installation folder that is none.
      {"install", "--install-dir", (temp_ / "no-such-folder").string()},
      {"install", "--install-dir", temp_.string()},
      {"install", "--install-dir", ""},
  };
  for (const auto& args : bad) {
    const test_tools::ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(run.err, "") << (args.empty() ? "" : args.back());
  }
  EXPECT_NE(Tool({"install", "--install-dir", (temp_ / "no-such-folder").string()}).err.find("no such folder"),
            std::string::npos);
  EXPECT_NE(Tool({"install", "--install-dir", temp_.string()}).err.find("no installation there"), std::string::npos);
  // Nothing was written.
  EXPECT_FALSE(fs::exists(temp_ / "settings"));
}

// uninstall takes back what install placed in a user's private folders: the autostart entry, and with
// --purge the settings (the shared ones with the last edition, then the emptied settings folder); the
// data folder stays.
TEST_F(SetupToolTest, UninstallTakesBackWhatInstallPlaced) {
  const fs::path install = Installation("prefix");
  fs::create_directories(install / "share" / "applications");
  std::ofstream(install / "share" / "applications" / "pemdok.desktop") << "[Desktop Entry]\nExec=/p/bin/pemdok\n";
  const fs::path settings = temp_ / "settings";
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", (temp_ / "home").string()},
                                                                {"XDG_DATA_HOME", (temp_ / "data").string()},
                                                                {"XDG_CONFIG_HOME", (temp_ / "config").string()},
                                                                {"FERROW_SETTINGS_ROOT", settings.string()}};
  const auto setup = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    return test_tools::RunTool(args, env);
  };
  const fs::path entry = temp_ / "config" / "autostart" / "pemdok.desktop";
  const fs::path data = temp_ / "data" / "Tollwick Software" / "Pemmet Explorer";
  ASSERT_EQ(setup({"install", "--install-dir", install.string(), "--autostart"}).status, 0);
  ASSERT_EQ(setup({"set", "Skr_PortF", "--dword", "9000"}).status, 0);
  ASSERT_TRUE(fs::exists(entry));

  test_tools::ToolRun run = setup({"uninstall"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NE(run.out.find("removed " + entry.string()), std::string::npos) << run.out;
  // The emptied autostart folder goes; one that holds the user's own entries stays.
  EXPECT_FALSE(fs::exists(entry.parent_path()));
  EXPECT_NE(run.out.find("kept the settings of Pemmet Explorer"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("kept the data folder " + data.string()), std::string::npos) << run.out;
  EXPECT_EQ(setup({"get", "Skr_PortF"}).out, "9000\n");
  // Again: nothing left to remove is no failure.
  run = setup({"uninstall"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("removed"), std::string::npos) << run.out;

  // Two editions share the shared key: it goes with the last one's settings.
  ASSERT_EQ(setup({"--edition", "quodok", "install", "--install-dir", install.string()}).status, 0);
  ASSERT_EQ(setup({"install", "--install-dir", install.string(), "--autostart"}).status, 0);
  std::ofstream(entry.parent_path() / "mine.desktop") << "[Desktop Entry]\n";
  run = setup({"uninstall", "--purge"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(entry.parent_path() / "mine.desktop"));
  EXPECT_NE(run.out.find("removed the settings of Pemmet Explorer"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("kept the shared settings"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("removed the settings folder"), std::string::npos) << run.out;
  EXPECT_EQ(setup({"get", "Skr_PortF"}).status, 1);
  EXPECT_EQ(setup({"--shared", "get", "libFLAC.dll"}).out, "libFLAC.so.12\n");
  run = setup({"--edition", "quodok", "uninstall", "--purge"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("removed the shared settings"), std::string::npos) << run.out;
  EXPECT_EQ(setup({"--shared", "get", "libFLAC.dll"}).status, 1);
  // No key file is left: the settings folder, empty, goes too; the user's data stays.
  EXPECT_NE(run.out.find("removed the settings folder " + settings.string() + "\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(data / "skins" / "Default" / "index.html"));
}

}  // namespace
