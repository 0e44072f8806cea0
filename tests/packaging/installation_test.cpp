// An installation made with cmake --install from the built tree into a temporary prefix: what it holds,
// its programs run from there (the Manager serves, the tray's Open starts the installed shell host,
// a launcher loads the installed library, also through a link elsewhere), and its manifest lists every
// file it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WaitUntil;

const std::vector<std::string> kPrograms = {"pemdok",  "pempdok",   "ferrow-setup", "ferrow-tray",    "ferrow-shell",
                                            "tagtool", "orulist",   "orudevice",    "ferrow-launcher"};

class InstallationTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    build_ = bin != nullptr ? bin : ".";
    prefix_ = root_ / "prefix";
  }
  // Runs a program with standard error joined to its output.
  static test_tools::ToolRun Joined(std::vector<std::string> args,
                                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1 </dev/null", "sh"});
    return test_tools::RunTool(args, env);
  }
  std::string Bin(const std::string& name) const { return (prefix_ / "bin" / name).string(); }
  std::vector<std::string> Entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefix_ / folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path build_;
  fs::path prefix_;
};

TEST_F(InstallationTest, HoldsEveryProgramAndItsFilesAndRunsFromThePrefix) {
  // The manifest is the build folder's, written by every installation of it: the lock keeps another
  // test's from replacing it before it is copied.
  const fs::path manifest = root_ / "install_manifest.txt";
  const test_tools::ToolRun installed =
      Joined({"/usr/bin/flock", (build_ / "install.lock").string(), "/bin/sh", "-c",
              "\"$0\" --install \"$1\" --prefix \"$2\" && cp \"$1/install_manifest.txt\" \"$3\"", FERROW_CMAKE,
              build_.string(), prefix_.string(), manifest.string()},
             {{"FERROW_USB_VENDOR", "0x1234"}});
  ASSERT_EQ(installed.status, 0) << installed.out;

  // Programs, stripped; the launchers under their names; the libraries in lib/ferrow only.
  for (const std::string& program : kPrograms) {
    ASSERT_TRUE(fs::exists(Bin(program))) << program;
    const test_tools::ToolRun sections = test_tools::RunTool({"/usr/bin/readelf", "-S", "--wide", Bin(program)});
    EXPECT_EQ(sections.status, 0);
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << program;
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << program;
    EXPECT_TRUE(fs::exists(prefix_ / "share/man/man1" / (program + ".1"))) << program;
  }
  for (const char* launcher : {"ferrowcbim", "ferrowsbim", "ferrowmisc"}) {
    EXPECT_EQ(fs::read_symlink(prefix_ / "bin" / launcher), "ferrow-launcher") << launcher;
  }
  // The launcher the README names has a manual page of its own, under its name.
  const std::string launcher_page = ReadText(prefix_ / "share/man/man1/ferrowcbim.1");
  EXPECT_NE(launcher_page.find("\nusage: ferrowcbim [\\-\\-console] [\\-\\-script FILE] PATH...\n"), std::string::npos) << launcher_page;
  EXPECT_EQ(Entries("lib"), (std::vector<std::string>{"ferrow", "udev"}));
  for (const char* library : {"ferrow.so", "be_encoder.so", "ferrow_libav.so", "ferrow_image.so", "ferrow_http.so",
                              "pemmetcb.so", "pemmetkm.so"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "lib/ferrow" / library)) << library;
  }
  // The extension library and the Manager load the desktop libraries only for a window: a launcher on
  // the console never loads them.
  for (const fs::path& module : {prefix_ / "lib/ferrow/ferrow.so", prefix_ / "bin/pemdok"}) {
    const test_tools::ToolRun dynamic = test_tools::RunTool({"/usr/bin/readelf", "-d", "--wide", module.string()});
    EXPECT_EQ(dynamic.status, 0) << module;
    for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libayatana-appindicator3.so", "libnotify.so"})
      EXPECT_EQ(dynamic.out.find(library), std::string::npos) << module << " needs " << library;
  }
  EXPECT_TRUE(fs::exists(prefix_ / "share/ferrow/skins/Default/index.html"));
  EXPECT_NE(ReadText(prefix_ / "share/applications/pemdok.desktop").find("\nExec=" + Bin("pemdok") + "\n"),
            std::string::npos);
  // The player's folders in a window: the shell host without a command.
  EXPECT_NE(ReadText(prefix_ / "share/applications/ferrow-shell.desktop").find("\nExec=" + Bin("ferrow-shell") + "\n"),
            std::string::npos);
  for (const char* icon : {"apps/pemdok.png", "status/pemdok-tray-201.png", "status/pemdok-tray-202.png"}) {
    EXPECT_EQ(ReadText(prefix_ / "share/icons/hicolor/32x32" / icon).substr(0, 8), "\x89PNG\r\n\x1a\n") << icon;
  }
  // The udev rule is the set-up tool's for the vendor id given.
  EXPECT_EQ(ReadText(prefix_ / "lib/udev/rules.d/70-oru-players.rules"),
            test_tools::RunTool({Bin("ferrow-setup"), "udev-rule", "--usb-vendor", "0x1234"}).out);

  // Set up as a user would, with the installed tool: the installation folder is the prefix.
  const std::vector<std::pair<std::string, std::string>> user = {{"XDG_DATA_HOME", (root_ / "data").string()},
                                                                 {"XDG_CONFIG_HOME", (root_ / "config").string()}};
  const test_tools::ToolRun setup = Joined({Bin("ferrow-setup"), "install", "--autostart"}, user);
  ASSERT_EQ(setup.status, 0) << setup.out;
  EXPECT_EQ(ReadText(root_ / "config/autostart/pemdok.desktop"), ReadText(prefix_ / "share/applications/pemdok.desktop"));
  const int port = manager_test::FreePort();
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  SetDword("Gen_Tx_AutoCloseDialog", 1);

  // The installed Manager serves its pages (no player: they say so).
  manager_test::ManagerProcess& manager = StartServingProgram(prefix_ / "bin" / "pemdok");
  EXPECT_TRUE(WaitUntil([&] { return manager_test::Fetch(port, "/").rfind("HTTP/1.", 0) == 0; }))
      << manager.Err();
  // The tray's Open starts the shell host beside the Manager: on the Manager's console, why the root
  // cannot be listed (no player).
  ASSERT_EQ(test_tools::RunTool({Bin("ferrow-tray"), "open", "Dovev"}).status, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return manager.Err().find("ferrow-shell: / cannot be listed:\nPemmet cannot currently establish") !=
                   std::string::npos; }))
      << manager.Out() << manager.Err();
  EXPECT_EQ(manager.Err().find("could not be started"), std::string::npos) << manager.Err();
  // A launcher loads the installed library, which asks the Manager and reports the missing player: every
  // file failed, which its exit status says.
  manager_test::WriteText(root_ / "song.mp3", "not really");
  const test_tools::ToolRun sent = Joined({Bin("ferrowcbim"), (root_ / "song.mp3").string()});
  EXPECT_EQ(sent.status, 4) << sent.out;
  EXPECT_NE(sent.out.find("0 sent, 0 skipped, 1 failed, 0 playlists made"), std::string::npos) << sent.out;
  EXPECT_NE(sent.out.find("[Pemmet Explorer] Could not send file:\nsong.mp3"), std::string::npos) << sent.out;
  // A link to the launcher in the user's own folder runs the same: the library is the one beside the
  // program, never one beside the link (a stand-in that cannot load is planted there).
  const fs::path home = root_ / "home";
  fs::create_directories(home / "bin");
  fs::create_directories(home / "lib" / "ferrow");
  manager_test::WriteText(home / "lib" / "ferrow" / "ferrow.so", "not a library");
  fs::create_symlink(Bin("ferrow-launcher"), home / "bin" / "ferrowcbim");
  const test_tools::ToolRun linked = Joined({(home / "bin" / "ferrowcbim").string(), (root_ / "song.mp3").string()});
  EXPECT_EQ(linked.status, 4) << linked.out;
  EXPECT_EQ(linked.out.find("cannot load"), std::string::npos) << linked.out;
  EXPECT_NE(linked.out.find("0 sent, 0 skipped, 1 failed, 0 playlists made"), std::string::npos) << linked.out;
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);

  // Removing what the manifest lists leaves no file of the installation (the README's way).
  const test_tools::ToolRun removed =
      Joined({"/bin/sh", "-c", "xargs -d '\\n' rm -- < \"$0\"", manifest.string()});
  EXPECT_EQ(removed.status, 0) << removed.out;
  for (const auto& item : fs::recursive_directory_iterator(prefix_)) {
    if (!item.is_directory()) ADD_FAILURE() << "left: " << item.path();
  }
}

}  // namespace
