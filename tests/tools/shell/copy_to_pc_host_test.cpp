// Copy to Computer through the shell host (tools/ferrow-shell) with the extension library against the
// Manager's test build: from an emulated Oru player the copies land in the chosen folder under the
// user's file name template, byte for byte the player's, a playlist as its folder with its .m3u, and
// hostile names stay in the folder; from an in-memory player a locked and a normal track selected
// together show the locked message once and copy the normal one.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WriteText;

// Printable bytes that differ along the file, so that a misplaced block shows.
std::string Content(std::size_t size, std::size_t seed) {
  std::string bytes(size, ' ');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 1000 + seed) % 26);
  return bytes;
}

class CopyToPcHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    target_ = root_ / "My Music";
    fs::create_directories(target_);
    const char* bin = std::getenv("FERROW_TEST_BIN");
    host_ = fs::path(bin != nullptr ? bin : ".") / "tools" / "ferrow-shell" / "ferrow-shell";
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    ManagerFixture::TearDown();
  }
  void SetText(const std::string& name, const std::string& value) {
    store_->Write(edition_.RegistryRoot, name, compat::SettingValue::MakeText(value));
  }

  using Run = std::pair<std::optional<int>, std::string>;
  // Runs the host (the library pemmetcb) with the answers of its boxes and pickers, one per line.
  Run Host(std::vector<std::string> args, const std::string& answers) {
    WriteText(root_ / "answers", answers);
    args.insert(args.begin(), {"--library", "pemmetcb", "--script", (root_ / "answers").string()});
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    last_err_ = run.Err();
    return {code, run.Out()};
  }

  // Every file below the target folder, relative, with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(target_)) {
      if (entry.is_regular_file()) files[entry.path().lexically_relative(target_).string()] = ReadText(entry.path());
    }
    return files;
  }

  fs::path target_;
  fs::path host_;
  std::string last_err_;
};

TEST_F(CopyToPcHostTest, CopiesFromAnOruPlayerLandNamedByTheTemplate) {
  const std::string alpha = Content(150000, 0);
  const std::string beta = Content(5000, 1);
  const std::string evil = Content(300, 2);
  WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Varaz",
    "files": [
      { "fid": 16, "generation": 5, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "source": "Album",
        "content": ")" + alpha + R"(" },
      { "fid": 32, "generation": 6, "name": "Beta.mp3", "title": "Beta", "artist": "Artist", "content": ")" + beta + R"(" },
      { "fid": 48, "generation": 2, "name": "x.mp3", "title": "../../../evil", "artist": "..", "content": ")" + evil + R"(" },
      { "fid": 96, "generation": 1, "name": "long.mp3", "title": ")" + std::string(60, 'x') + R"(", "artist": "Artist",
        "content": "long" },
      { "fid": 64, "generation": 9, "type": "playlist", "name": "Mix", "title": "Mix", "playlist": [[16, 5], [32, 6]] },
      { "fid": 80, "generation": 4, "type": "playlist", "name": "../../Out", "title": "../../Out", "playlist": [[48, 2]] }
    ] } ] })");
  setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
  SetDword("Zev_AlwaysLib", 1);  // the track database: names from the template
  SetText("JB_Tx2PC_FilenameFormat", "%T by %A.%C");
  std::filesystem::create_directories(target_ / "Mix");
  WriteText(target_ / "Mix" / "Alpha by Artist.mp3", "mine");
  manager_test::ManagerProcess& manager = StartServing();
  const auto [opened, answer] = RunRequestTool({"--edition", "pemmetcb", "OpenDevice", "0"});
  ASSERT_EQ(opened, 0) << answer;

  const auto [listed, root] = Host({"ls", "/"}, "");
  ASSERT_EQ(listed, 0) << last_err_;
  ASSERT_NE(root.find("Playlists"), std::string::npos) << root << last_err_ << manager.Out() << manager.Err();

  // The playlist: its folder, its .m3u, the taken name numbered.
  EXPECT_EQ(Host({"invoke", "/Playlists", "Mix", "Copy to Computer..."}, target_.string() + "\n").first, 0) << last_err_;
  // Hostile names: a playlist and a track whose texts climb.
  EXPECT_EQ(Host({"invoke", "/Playlists", "../../Out", "Copy to Computer..."}, target_.string() + "\n").first, 0)
      << last_err_;
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"Mix/Alpha by Artist.mp3", "mine"},
                         {"Mix/Alpha by Artist (2).mp3", alpha},
                         {"Mix/Beta by Artist.mp3", beta},
                         {"Mix/Mix.m3u", "#EXTM3U\r\nAlpha by Artist (2).mp3\r\nBeta by Artist.mp3\r\n"},
                         {"....Out/....Out.m3u", "#EXTM3U\r\n......evil by ..mp3\r\n"},
                         {"....Out/......evil by ..mp3", evil}}));
  // Nothing outside the chosen folder.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
  }
  // A copy whose path is too long for the request is refused before it is sent; the next one goes on.
  // The command failed in part: its exit status says so. The folder's path is 216 bytes wherever the
  // temporary folder is: room for "Beta by Artist.mp3" within 255 bytes, none for the long title's name.
  const std::string stem = (root_ / "Other").string();
  ASSERT_LT(stem.size(), 216u) << "the temporary folder is too long for this case";
  const fs::path other = root_ / ("Other" + std::string(216 - stem.size(), 'o'));
  fs::create_directories(other);
  EXPECT_EQ(Host({"invoke", "/Audio Tracks", "Artist -  - 00 - " + std::string(60, 'x'), "Artist -  - 00 - Beta",
                  "Copy to Computer..."},
                 other.string() + "\n")
                .first,
            1)
      << last_err_;
  EXPECT_NE(last_err_.find("Copy to Computer... came to nothing or failed."), std::string::npos) << last_err_;
  EXPECT_EQ(ReadText(other / "Beta by Artist.mp3"), beta);
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  const std::string log = ReadText(WorkingFolder() / "reports" / "_txlog.txt");
  EXPECT_NE(log.find(std::string(60, 'x') + " by Artist.mp3...starting transfer...error (The path is too long (at most 255 bytes).)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("o/Beta by Artist.mp3...starting transfer...complete."), std::string::npos) << log;

  // With the write-back on, the device's tags go into the copy through the tag writers.
  SetDword("JB_Tx2PC_TagWriteBack", 1);
  const fs::path tagged = root_ / "Tagged";
  fs::create_directories(tagged);
  EXPECT_EQ(Host({"invoke", "/Audio Tracks", "Artist - Album - 00 - Alpha", "Copy to Computer..."}, tagged.string() + "\n")
                .first,
            0)
      << last_err_;
  const std::string copy = ReadText(tagged / "Alpha by Artist.mp3");
  EXPECT_NE(copy.find(alpha), std::string::npos);
  EXPECT_GT(copy.size(), alpha.size());
  EXPECT_NE(copy.find("Album"), std::string::npos);
  EXPECT_NE(ReadText(WorkingFolder() / "reports" / "_txlog.txt").find("complete...tags written."), std::string::npos);

  std::string remembered;
  {
    const compat::ReadResult read = store_->Read(edition_.RegistryRoot, "Zev_Tx2PC_LastFolder");
    remembered = read.value.text;
  }
  EXPECT_EQ(remembered, tagged.string());
}

TEST_F(CopyToPcHostTest, ALockedAndANormalTrackShowTheLockedMessageOnce) {
  UseFixture(R"({ "model": "Dovev", "launcher_suffix": "cbim",
    "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1 },
    "tracks": [
      { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3", "content": "one" },
      { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2, "codec": "mp3", "locked": 1,
        "content": "two" } ] })");
  StartServing();
  const auto [code, out] = Host({"invoke", "/Audio Tracks", "Ann - First - 02 - Two", "Ann - First - 01 - One",
                                 "Copy to Computer..."},
                                target_.string() + "\n");
  EXPECT_EQ(code, 0) << last_err_;
  std::size_t boxes = 0;
  for (std::size_t at = out.find("locked content"); at != std::string::npos; at = out.find("locked content", at + 1)) ++boxes;
  EXPECT_EQ(boxes, 1u) << out;
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"Ann - First - 01 - One.mp3", "one"}}));
}

}  // namespace
