// orudevice on the emulated Stellan player as a separate process (orudevice-fixture with FERROW_ORU_EMULATOR):
// what the device API reports from its caches right after a send, a refused send, a delete, a rewrite and
// playlist changes equals what it reads from the player after `close`; the product program without players.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlayers = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "cluster_size": 16384,
  "storage_sizes": [67108864, 131072],
  "files": [
    { "fid": 16, "generation": 5, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "size": 20000 },
    { "fid": 32, "generation": 6, "name": "Beta.mp3", "title": "Beta", "artist": "Artist", "size": 5000 },
    { "fid": 48, "generation": 7, "name": "Gamma.mp3", "title": "Gamma", "artist": "Artist", "size": 40000 },
    { "fid": 64, "generation": 9, "type": "playlist", "name": "Mix", "title": "Mix",
      "playlist": [[16, 5], [32, 6], [48, 7]] },
    { "fid": 80, "generation": 0, "type": "binary", "name": "notes.txt", "size": 3000 } ] } ] })";

class OruDeviceTool : public ::testing::Test {
 protected:
  OruDeviceTool() {
    std::string tmpl = (fs::path(::testing::TempDir()) / "orudevice-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::ofstream(dir_ / "players.json") << kPlayers;
    const char* bin = std::getenv("FERROW_TEST_BIN");
    fixture_ = std::string(bin ? bin : ".") + "/tools/orudevice/orudevice-fixture";
    product_ = std::string(bin ? bin : ".") + "/tools/orudevice/orudevice";
  }
  ~OruDeviceTool() override { fs::remove_all(dir_); }

  // A host file of `size` bytes.
  std::string HostFile(const std::string& name, size_t size) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }

  test_tools::ToolRun Fixture(std::vector<std::string> args) {
    args.insert(args.begin(), {fixture_, "--root", (dir_ / "settings").string()});
    return test_tools::RunTool(args, {{"FERROW_ORU_EMULATOR", (dir_ / "players.json").string()}});
  }

  fs::path dir_;
  std::string fixture_;
  std::string product_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The lines from the first that starts with `from` (counting `skip` such lines first) up to, not including,
// the next that starts with `to`.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& from, const std::string& to,
                                 int skip = 0) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines) {
    if (!in && line.rfind(from, 0) == 0 && skip-- == 0) in = true;
    else if (in && line.rfind(to, 0) == 0) break;
    if (in) out.push_back(line);
  }
  return out;
}

TEST_F(OruDeviceTool, ASendShowsAtOnceAsTheNextEnumerationSeesIt) {
  ASSERT_TRUE(fs::exists(fixture_)) << fixture_;
  const auto run = Fixture({"send", "0", HostFile("song.mp3", 50000), "+", "ls", "+", "info", "+", "close", "+",
                            "ls", "+", "info", "+", "ls"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // Indexes 1 to 5 are taken on storage 0: the predictor gives index 6.
  EXPECT_EQ(lines[0].rfind("sent fid 0x60 gen ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find(" gen 0 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), " at 0.4") << lines[0];
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "0.0 ", 1);
  ASSERT_EQ(cached.size(), 8u) << run.out;  // five files, the device, two storages
  EXPECT_EQ(cached, fresh);
  EXPECT_NE(cached[4].find("fid 0x60"), std::string::npos) << cached[4];
  EXPECT_NE(cached[6].find("used 245760"), std::string::npos) << cached[6];  // 10 + 4 clusters
}

TEST_F(OruDeviceTool, RefusedSendsLeaveTheStorageFiguresAlone) {
  const auto run = Fixture({"info", "+", "send", "1", HostFile("big.mp3", 200000), "+", "send", "1",
                            HostFile("almost.mp3", 120000), "+", "info", "+", "close", "+", "info"});
  EXPECT_EQ(run.status, 1) << run.out;
  const auto lines = Lines(run.out);
  // 200000 bytes are more than the 131072 free; 120000 take eight clusters and one more: nine of eight.
  const auto refused = Section(lines, "send failed", "device");
  EXPECT_EQ(refused, (std::vector<std::string>{"send failed: 0xC0049002", "send failed: 0xC0049002"}));
  const auto before = Section(lines, "device", "send");
  const auto after = Section(lines, "device", "device", 1);
  const auto fresh = Section(lines, "device", "none", 2);
  ASSERT_EQ(before.size(), 3u) << run.out;
  EXPECT_EQ(before, after);
  EXPECT_EQ(before, fresh);
}

TEST_F(OruDeviceTool, DeletesRewritesAndPlaylistsKeepTheCachesTrue) {
  const auto run = Fixture({"mkpl", "0", "Fresh", "0x20:6", "0x30:7", "+", "rm", "0x30", "7", "+", "pl", "0x40", "9",
                            "+", "title", "0x10", "5", "Alpha (live)", "+", "setpl", "0x40", "9", "0x10:5", "0x20:6",
                            "0x10:5", "+", "ls", "+", "info", "+", "pl", "0x40", "9", "+", "close", "+", "ls", "+",
                            "info", "+", "pl", "0x40", "9"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("playlist fid 0x60 gen ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "deleted");
  EXPECT_EQ(lines[2], "entries 0x10:5 0x20:6");  // the deleted file's entry is gone
  EXPECT_EQ(lines[3], "rewritten");
  EXPECT_EQ(lines[4], "playlist updated");
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "none", 1);
  ASSERT_EQ(cached.size(), 8u) << run.out;  // four files, the device, two storages, the entries
  EXPECT_EQ(cached, fresh);
  EXPECT_NE(cached[0].find("\"Alpha (live)\""), std::string::npos) << cached[0];
  EXPECT_EQ(cached[7], "entries 0x10:5 0x20:6 0x10:5");
}

TEST_F(OruDeviceTool, TheProductFindsNoPlayerWithoutTheUsb) {
  ASSERT_TRUE(fs::exists(product_)) << product_;
  const auto run = test_tools::RunTool({product_, "--root", (dir_ / "settings").string(), "ls"},
                                       {{"FERROW_ORU_EMULATOR", (dir_ / "players.json").string()}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Fixture({"frobnicate"}).status, 2);
  EXPECT_EQ(Fixture({"rm", "0x30"}).status, 2);
  EXPECT_EQ(Fixture({"mkpl", "0", "L", "12"}).status, 2);
}

}  // namespace
