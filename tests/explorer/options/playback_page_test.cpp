// The playback program: its naming from the desktop's entries (XDG folders of the test's own), the
// playback page's list, its choice written to mimeapps.list, registration and plug-in copies.

#include <sys/stat.h>

#include <filesystem>

#include "core/util/settings.h"
#include "explorer/options/option_pages.h"
#include "explorer/options/playback_software.h"
#include "tests/explorer/options/options_harness.h"

namespace options_test {
namespace {

namespace fs = std::filesystem;

class PlaybackPageTest : public OptionsTest {
 protected:
  // A desktop entry; one that names no MIME types of its own opens MP3 audio.
  void Entry(const std::string& folder, const std::string& key, const std::string& body) {
    fs::create_directories(world_.Root() / folder / "applications");
    const std::string types = body.find("MimeType=") == std::string::npos ? "MimeType=audio/mpeg;\n" : "";
    explorer_test::World::Write(world_.Root() / folder / "applications" / key,
                                "[Desktop Entry]\nType=Application\n" + body + types);
  }
  // A program file of the test's own (no version record), with a blank in its folder's name.
  std::string Program(const std::string& name) {
    const fs::path path = world_.Root() / "my programs" / name;
    fs::create_directories(path.parent_path());
    explorer_test::World::Write(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  void SystemDefault(const std::string& key) {
    fs::create_directories(world_.Root() / "sysconfig");
    explorer_test::World::Write(world_.Root() / "sysconfig" / "mimeapps.list",
                                "[Default Applications]\naudio/x-mpegurl=" + key + ";\n");
  }
  std::string UserList() { return explorer_test::World::Read(world_.Root() / "config" / "mimeapps.list"); }
};

TEST_F(PlaybackPageTest, NamingRules) {
  // A version is cut to five characters and loses a final dot.
  EXPECT_EQ(ProgramDisplayName("/opt/tune/tunebox.bin", "5.0.8."), "tunebox 5.0.8");
  EXPECT_EQ(ProgramDisplayName("/opt/tune/tunebox", "10.2.3.4"), "tunebox 10.2");
  EXPECT_EQ(ProgramDisplayName("/opt/tune/tunebox", ""), "tunebox");
  // A program without a version record is named by its file.
  const std::string player = Program("play er");
  EXPECT_EQ(ProgramDisplayName(player), "play er");
  // Command lines: words joined until they name a file (a blank in the path needs no quotes), a bare
  // name looked up on PATH, the first word when nothing is found.
  EXPECT_EQ(ProgramPathOfCommand(player + " --enqueue %f"), player);
  EXPECT_EQ(ProgramPathOfCommand("\"" + player + "\" %F"), player);
  const std::string shell = ProgramPathOfCommand("sh -c true");
  EXPECT_EQ(shell.front(), '/');
  EXPECT_EQ(fs::path(shell).filename(), "sh");
  EXPECT_EQ(ProgramPathOfCommand("no-such-program-here %f"), "no-such-program-here");
  EXPECT_EQ(DisplayNameOf({"a.desktop", player, "  Tune Box  "}), "Tune Box");
  EXPECT_EQ(DisplayNameOf({"a.desktop", player + " %f", ""}), "play er");

  // What FindPlaybackSoftware answers.
  EXPECT_EQ(FindPlaybackSoftware(), "Playback Software");  // nothing registered
  Entry("sysdata", "lister.desktop", "Exec=" + player + " %f\n");
  SystemDefault("lister.desktop");
  EXPECT_EQ(FindPlaybackSoftware(), "play er");  // the system's default, named by its file
  Entry("data", "tunebox.desktop", "Name=Tune Box\nExec=" + player + " %f\n");
  XdgPlaybackPrograms().SetUserChoice("tunebox.desktop");
  EXPECT_EQ(FindPlaybackSoftware(), "Tune Box");  // the user's choice, by its Name
  XdgPlaybackPrograms().SetUserChoice("gone.desktop");
  EXPECT_EQ(FindPlaybackSoftware(), "Playback Software");
  device_.database = 0;
  device_.playOnComputer = 0;
  EXPECT_EQ(FindPlaybackSoftware(), "Winamp 5");
}

TEST_F(PlaybackPageTest, ThePageListsProgramsAndWritesTheUsersChoice) {
  const std::string player = Program("lister");
  Entry("sysdata", "lister.desktop", "Exec=\"" + player + "\" %F\n");
  Entry("data", "tunebox.desktop", "Name=Tune Box\nExec=" + player + " %f\n");
  Entry("data", "broken.desktop", "Name=No Command\n");
  SystemDefault("lister.desktop");
  world_.SetNumber("Flm_Compensation", 40);  // clamped to 20
  OptFlumera page;
  EXPECT_EQ(page.Compensation, 20);
  RunPage(page, [&](compat::PropertyPage& p) {
    ASSERT_EQ(p.EntryCount(1230), 3);
    EXPECT_EQ(p.EntryText(1230, 0), "* Default: lister");
    EXPECT_EQ(p.EntryText(1230, 1), "lister");
    EXPECT_EQ(p.EntryText(1230, 2), "Tune Box");
    EXPECT_EQ(p.GetCurSel(1230), 0);
    EXPECT_EQ(p.GetItemText(1232), player);
    EXPECT_EQ(p.GetPos(1069), 20);
    EXPECT_FALSE(p.GetControl(1150)->visible);  // no plug-in folder set
    p.SelectEntry(1230, 2);
  });
  EXPECT_EQ(Value("Flm_ExternalPlayer"), "1068");
  EXPECT_EQ(Value("Flm_Compensation"), "20");
  EXPECT_EQ(UserList(), "[Default Applications]\naudio/x-mpegurl=tunebox.desktop;\n");
  // The next showing selects it; choosing the default entry removes the user's choice.
  OptFlumera again;
  RunPage(again, [](compat::PropertyPage& p) {
    EXPECT_EQ(p.GetCurSel(1230), 2);
    p.SelectEntry(1230, 0);
  });
  EXPECT_EQ(UserList(), "[Default Applications]\n");
}

TEST_F(PlaybackPageTest, WithoutADefaultEntryTheFirstProgramIsARealChoice) {
  const std::string player = Program("alpha");
  Entry("data", "alpha.desktop", "Exec=" + player + "\n");
  Entry("data", "beta.desktop", "Name=Beta\nExec=" + player + "\n");
  fs::create_directories(world_.Root() / "config");
  explorer_test::World::Write(world_.Root() / "config" / "mimeapps.list",
                              "[Added Associations]\nx=y\n[Default Applications]\naudio/x-mpegurl=beta.desktop;\n");
  OptFlumera page;
  RunPage(page, [](compat::PropertyPage& p) {
    EXPECT_EQ(p.GetCurSel(1230), 1);
    p.SelectEntry(1230, 0);
  });
  EXPECT_FALSE(page.FirstIsDefault);
  EXPECT_EQ(UserList(), "[Added Associations]\nx=y\n[Default Applications]\naudio/x-mpegurl=alpha.desktop;\n");
}

// The choice belongs to the desktop (every program of the user opens playlists with it): leaving or
// saving the page without picking a program writes nothing, whatever the list shows first.
TEST_F(PlaybackPageTest, APagePassedThroughLeavesTheDesktopsChoiceAlone) {
  const std::string player = Program("alpha");
  Entry("data", "alpha.desktop", "Exec=" + player + "\n");
  Entry("data", "beta.desktop", "Name=Beta\nExec=" + player + "\n");
  OptFlumera page;
  RunPage(page, [](compat::PropertyPage& p) { EXPECT_EQ(p.GetCurSel(1230), 0); });
  EXPECT_EQ(Value("Flm_ExternalPlayer"), "1068");  // the page was saved
  EXPECT_FALSE(fs::exists(world_.Root() / "config" / "mimeapps.list"));

  const std::string list = "[Default Applications]\naudio/x-mpegurl=gone.desktop;\n";
  fs::create_directories(world_.Root() / "config");
  explorer_test::World::Write(world_.Root() / "config" / "mimeapps.list", list);
  OptFlumera again;
  RunPage(again, [](compat::PropertyPage& p) { EXPECT_EQ(p.GetCurSel(1230), 0); });
  EXPECT_EQ(UserList(), list);
}

// The page offers the programs that open audio, the desktop's default for audio first and chosen: its
// choice for playlists, else for MP3 audio, else the first its entries' cache lists.
TEST_F(PlaybackPageTest, TheProgramsThatOpenAudioTheDesktopsDefaultFirst) {
  const std::string player = Program("tunebox");
  Entry("sysdata", "aaviewer.desktop", "Name=A Viewer\nExec=" + player + " %f\nMimeType=image/png;\n");
  Entry("sysdata", "editor.desktop", "Name=Editor\nExec=" + player + " %f\nMimeType=text/plain;\n");
  Entry("sysdata", "session.desktop", "Name=Session\nExec=" + player + "\n" "MimeType=\n");
  Entry("sysdata", "mixer.desktop", "Name=Mixer\nExec=" + player + " %f\nMimeType=audio/x-wav;\n");
  Entry("sysdata", "tunebox.desktop", "Name=Tune Box\nExec=" + player + " %F\nMimeType=audio/mpeg;audio/x-mpegurl;\n");
  const auto listed = [] {
    Lines names;
    for (const PlaybackProgram& program : XdgPlaybackPrograms().All()) names.push_back(DisplayNameOf(program));
    return names;
  };
  EXPECT_EQ(listed(), (Lines{"Mixer", "Tune Box"}));
  const auto shown = [this] {
    Lines entries;
    OptFlumera page;
    RunPage(page, [&](compat::PropertyPage& p) {
      for (int k = 0; k < p.EntryCount(1230); ++k) entries.push_back(p.EntryText(1230, k));
      entries.push_back("chosen " + std::to_string(p.GetCurSel(1230)));
    });
    return entries;
  };
  // No default set: the first program the cache lists for playlists.
  explorer_test::World::Write(world_.Root() / "sysdata" / "applications" / "mimeinfo.cache",
                              "[MIME Cache]\naudio/x-mpegurl=gone.desktop;tunebox.desktop;\naudio/mpeg=mixer.desktop;\n");
  EXPECT_EQ(shown(), (Lines{"* Default: tunebox", "Mixer", "Tune Box", "chosen 0"}));
  // The default for MP3 audio where playlists have none.
  explorer_test::World::Write(world_.Root() / "sysdata" / "applications" / "mimeinfo.cache", "[MIME Cache]\n");
  fs::create_directories(world_.Root() / "sysconfig");
  explorer_test::World::Write(world_.Root() / "sysconfig" / "mimeapps.list",
                              "[Default Applications]\naudio/mpeg=tunebox.desktop;\n");
  EXPECT_EQ(FindPlaybackSoftware(), "tunebox");
  EXPECT_EQ(shown().front(), "* Default: tunebox");
  // The user's own choice stays the one selected.
  XdgPlaybackPrograms().SetUserChoice("mixer.desktop");
  EXPECT_EQ(shown().back(), "chosen 1");
}

TEST_F(PlaybackPageTest, RegisteringAProgramAddsItOnce) {
  const std::string player = Program("newplayer");
  OptFlumera page;
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_EQ(p.EntryCount(1230), 0);
    ui_->QueueFile(player);
    p.Click(1128);
    EXPECT_EQ(p.EntryCount(1230), 1);
    EXPECT_EQ(p.EntryText(1230, 0), "newplayer");
    ui_->QueueFile(player);
    p.Click(1128);
    p.SelectEntry(1230, 0);
  });
  EXPECT_EQ(Boxes(), (Lines{"The selected application has been registered and added to the list.",
                            "The selected application is already registered."}));
  EXPECT_EQ(UserList(), "[Default Applications]\naudio/x-mpegurl=newplayer.desktop;\n");
  const std::optional<PlaybackProgram> entry = XdgPlaybackPrograms().Find("newplayer.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(ProgramPathOfCommand(entry->Command), player);
}

TEST_F(PlaybackPageTest, PlugInCopiesAreSeparateFilesAndNeverOverwritten) {
  const fs::path plugins = world_.Root() / "plugins";
  fs::create_directories(plugins);
  world_.SetText("Flm_PlugInFolder", plugins.string());
  world_.SetNumber("Zev_InstallResult", (1u << 24) | (1u << 3) | (1u << 4));
  explorer_test::World::Write(plugins / "ml_pemmetj2.so", "older");
  explorer_test::World::Write(plugins / "ml_pemmetj3.so", "stale");
  OptFlumera page;
  EXPECT_EQ(page.PlugIns[1], 1);
  EXPECT_EQ(page.PlugIns[2], 1);
  RunPage(page, [&](compat::PropertyPage& p) {
    EXPECT_TRUE(p.GetControl(1150)->visible);
    EXPECT_TRUE(p.GetControl(1150)->enabled);
    EXPECT_FALSE(p.GetControl(1110)->enabled);  // bit 5 clear
    p.Click(1150);  // j1 on
    p.SetCheck(1110, 0);
    p.Click(1111);
    p.Click(1111);  // jz stays off
  });
  // j1 is a file of its own (the module's copy), j2 kept as it was, j3 removed.
  struct stat st {};
  ASSERT_EQ(::lstat((plugins / "ml_pemmetj1.so").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_GT(st.st_size, 0);
  EXPECT_EQ(explorer_test::World::Read(plugins / "ml_pemmetj2.so"), "older");
  EXPECT_FALSE(fs::exists(plugins / "ml_pemmetj3.so"));
  EXPECT_FALSE(fs::exists(plugins / "ml_pemmetjz.so"));
}

}  // namespace
}  // namespace options_test
