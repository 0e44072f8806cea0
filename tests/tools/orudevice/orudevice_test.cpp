// orudevice on the emulated Stellan player as a separate process (orudevice-fixture with FERROW_ORU_EMULATOR):
// what the device API reports from its caches right after a send, a refused send, a delete, a rewrite and
// playlist changes equals what it reads from the player after `close`; a firmware package sent to an emulated
// mass-storage player with the key that ferrow-setup wrote; the product program without players.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The `fid` values are decimal here and hexadecimal on the command line and in the output: 16 is
// 0x10 and 80 is 0x50, so the next free one is 0x60. Storage 1 has 131072 bytes, which is eight
// clusters of 16384. The line counts expected by the tests fit a listing that leaves out the
// binary file, so these five files give four lines.
constexpr const char* kPlayers = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "cluster_size": 16384,
  "storage_sizes": [67108864, 131072],
  "files": [
    { "fid": 16, "generation": 5, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "size": 20000 },
    { "fid": 32, "generation": 6, "name": "Beta.mp3", "title": "Beta", "artist": "Artist", "size": 5000 },
    { "fid": 48, "generation": 7, "name": "Gamma.mp3", "title": "Gamma", "artist": "Artist", "size": 40000 },
    { "fid": 64, "generation": 9, "type": "playlist", "name": "Mix", "title": "Mix",
      "playlist": [[16, 5], [32, 6], [48, 7]] },
    { "fid": 80, "generation": 0, "type": "binary", "name": "notes.txt", "size": 3000 } ] } ] })";

// Gives each test its own temporary folder holding the player configuration, the settings root and
// the host files. Every tool run is a new process, so a test that compares cached with fresh data
// has to chain its commands with "+" in a single run.
class OruDeviceTool : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string. Without
  // FERROW_TEST_BIN the programs are looked up below the current directory.
  OruDeviceTool() {
    std::string tmpl = (fs::path(::testing::TempDir()) / "orudevice-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The temporary stream closes at the end of the statement, so the configuration is complete on
    // disk before any tool starts.
    std::ofstream(dir_ / "players.json") << kPlayers;
    const char* bin = std::getenv("FERROW_TEST_BIN");
    fixture_ = std::string(bin ? bin : ".") + "/tools/orudevice/orudevice-fixture";
    product_ = std::string(bin ? bin : ".") + "/tools/orudevice/orudevice";
  }
  // Takes everything a test created with it, since all its files, including the settings root, lie
  // below this folder.
  ~OruDeviceTool() override { fs::remove_all(dir_); }

  // A host file of `size` bytes.
  std::string HostFile(const std::string& name, size_t size) {
    const fs::path path = dir_ / name;
    // The content is a run of 'x', so a copy fetched from the player can be checked against a
    // string built the same way.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }

  // Replaces the emulated players of the next runs.
  void Players(const char* json) { std::ofstream(dir_ / "players.json") << json; }

  // Puts the program and its settings root in front of the caller's commands. No state file is
  // passed, so each call starts from players.json as it stands at that moment, and changes made on
  // the player by an earlier call are not seen.
  test_tools::ToolRun Fixture(std::vector<std::string> args) {
    args.insert(args.begin(), {fixture_, "--root", (dir_ / "settings").string()});
    return test_tools::RunTool(args, {{"FERROW_ORU_EMULATOR", (dir_ / "players.json").string()}});
  }

  fs::path dir_;
  std::string fixture_;
  // The program without the emulator, used only by the test that expects no player.
  std::string product_;
};

// Splits at each newline and keeps empty lines. Text after the last newline is dropped: "a\nb\n"
// gives two lines, "a\nb" only the first.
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
    // `skip` counts down only on lines that start with `from`, so skip 1 passes over the first
    // match and opens at the second. The opening line is never tested against `to`, which lets
    // both be the same prefix: "0.0 " to "0.0 " cuts out one listing and whatever follows it up to
    // the next listing.
    if (!in && line.rfind(from, 0) == 0 && skip-- == 0) in = true;
    else if (in && line.rfind(to, 0) == 0) break;
    if (in) out.push_back(line);
  }
  // Empty when `from` was not found often enough. When `to` never comes, the section runs to the
  // end, which callers use by passing "none". Two empty sections compare equal, so callers check a
  // size or some content as well.
  return out;
}

// The listing and figures taken right after the send come from the caches; `close` forces the
// second set to be read from the player. The final `ls` supplies the "0.0 " line that ends the
// second section.
TEST_F(OruDeviceTool, ASendShowsAtOnceAsTheNextEnumerationSeesIt) {
  ASSERT_TRUE(fs::exists(fixture_)) << fixture_;
  const auto run = Fixture({"send", "0", HostFile("song.mp3", 50000), "+", "ls", "+", "info", "+", "close", "+",
                            "ls", "+", "info", "+", "ls"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  // Indexes 1 to 5 are taken on storage 0: the predictor gives index 6.
  EXPECT_EQ(lines[0].rfind("sent fid 0x60 gen ", 0), 0u) << lines[0];
  // The generation is not fixed by the test, only that it is not 0.
  EXPECT_EQ(lines[0].find(" gen 0 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), " at 0.4") << lines[0];
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "0.0 ", 1);
  ASSERT_EQ(cached.size(), 8u) << run.out;  // five files, the device, two storages
  // Compares whole lines, so identifiers, generations, sizes, titles, order and storage figures
  // all have to agree.
  EXPECT_EQ(cached, fresh);
  EXPECT_NE(cached[4].find("fid 0x60"), std::string::npos) << cached[4];
  EXPECT_NE(cached[6].find("used 245760"), std::string::npos) << cached[6];  // 10 + 4 clusters
}

// A failed command does not stop the chain: the later `info` commands still print, and the exit
// status 1 reports that something failed.
TEST_F(OruDeviceTool, RefusedSendsLeaveTheStorageFiguresAlone) {
  const auto run = Fixture({"info", "+", "send", "1", HostFile("big.mp3", 200000), "+", "send", "1",
                            HostFile("almost.mp3", 120000), "+", "info", "+", "close", "+", "info"});
  EXPECT_EQ(run.status, 1) << run.out;
  const auto lines = Lines(run.out);
  // 200000 bytes are more than the 131072 free; 120000 take eight clusters and one more: nine of eight.
  const auto refused = Section(lines, "send failed", "device");
  EXPECT_EQ(refused, (std::vector<std::string>{"send failed: 0xC0049002", "send failed: 0xC0049002"}));
  // Each `info` prints three lines, the device and two storages. The first block ends at the first
  // refusal, the second at the next "device" line, and the third, read after `close`, runs to the
  // end.
  const auto before = Section(lines, "device", "send");
  const auto after = Section(lines, "device", "device", 1);
  const auto fresh = Section(lines, "device", "none", 2);
  ASSERT_EQ(before.size(), 3u) << run.out;
  EXPECT_EQ(before, after);
  EXPECT_EQ(before, fresh);
}

TEST_F(OruDeviceTool, DeletesRewritesAndPlaylistsKeepTheCachesTrue) {
  // Entries are written as fid:generation. The order matters: 0x30 is deleted before playlist 0x40
  // is read, to show that its entry went too, and `setpl` then names 0x10 twice to show that a
  // repeated entry is kept.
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
  // `ls`, `info` and `pl` run in the same order before and after `close`, so the two sections can
  // be compared line by line.
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "none", 1);
  ASSERT_EQ(cached.size(), 8u) << run.out;  // four files, the device, two storages, the entries
  EXPECT_EQ(cached, fresh);
  EXPECT_NE(cached[0].find("\"Alpha (live)\""), std::string::npos) << cached[0];
  EXPECT_EQ(cached[7], "entries 0x10:5 0x20:6 0x10:5");
}

// After the refusal the channel is closed, so the listing and the download show what the player
// holds and not what a cache remembers.
TEST_F(OruDeviceTool, SetplOnATuneIsRefusedAndTheTuneKeepsItsBytes) {
  const std::string copy = (dir_ / "alpha.copy").string();
  const auto run = Fixture({"setpl", "0x10", "5", "0x40:9", "+", "close", "+", "ls", "+", "get", "0x10", "5", copy});
  EXPECT_EQ(run.status, 1) << run.out;
  const auto lines = Lines(run.out);
  // One refusal, four listing lines and one download message.
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], "setpl failed: 0xC000400A");
  EXPECT_NE(lines[1].find("fid 0x10 gen 5 tune 20000 bytes \"Alpha\""), std::string::npos) << lines[1];
  EXPECT_EQ(lines[5], "received 20000 bytes");
  EXPECT_EQ(fs::file_size(copy), 20000u);
}

TEST_F(OruDeviceTool, AFailedGetLeavesThePathAsItWas) {
  const std::string fresh = (dir_ / "fresh.bin").string();
  const std::string kept = HostFile("kept.bin", 12);
  // The first file does not exist; the second does, but with generation 5 and not 4. Both give the
  // same error, so a file is found only when fid and generation match. One target path is new and
  // the other already holds 12 bytes, which must survive.
  const auto run = Fixture({"get", "0x99", "1", fresh, "+", "get", "0x10", "4", kept});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out, "get failed: 0xC0049023\nget failed: 0xC0049023\n");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(fs::file_size(kept), 12u);
  // A read the player refuses part-way leaves them too.
  Players(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E",
    "files": [ { "fid": 16, "generation": 5, "name": "Alpha.mp3", "size": 20000 } ],
    "faults": { "read_start_answer": "NOAC" } } ] })");
  const auto refused = Fixture({"get", "0x10", "5", kept});
  EXPECT_EQ(refused.out, "get failed: 0xC004901B\n");
  EXPECT_EQ(fs::file_size(kept), 12u);
  // Counting the folder's entries also catches a partial or temporary file left under another
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // players.json, kept.bin
}

// Each step is a separate process, so whatever a later step sees of an earlier one must have come
// through the state file.
TEST_F(OruDeviceTool, TheStateFileCarriesThePlayerFromOneRunToTheNext) {
  const std::string state = (dir_ / "player-state.json").string();
  // Like Fixture, but also names the state file, which Fixture leaves out.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {fixture_, "--root", (dir_ / "settings").string()});
    return test_tools::RunTool(args, {{"FERROW_ORU_EMULATOR", (dir_ / "players.json").string()},
                                      {"FERROW_ORU_EMULATOR_STATE", state}});
  };
  const std::string song = HostFile("song.mp3", 50000);
  auto sent = run({"send", "0", song, "+", "owner", "Someone"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  EXPECT_EQ(sent.out.rfind("sent fid 0x60 ", 0), 0u) << sent.out;
  const std::string listed = run({"ls"}).out;
  EXPECT_NE(listed.find("fid 0x60"), std::string::npos) << listed;
  EXPECT_EQ(run({"rm", "0x30", "7"}).out, "deleted\n");
  const std::string copy = (dir_ / "song.copy").string();
  // `get` needs the generation, so it is cut out of the output. In "sent fid 0x60 gen 7 at 0.4", "
  // gen " starts at 13 and " at " at 19: the text begins at 18 and is 19 - 13 - 5 = 1 character
  // long.
  const std::string generation = sent.out.substr(sent.out.find(" gen ") + 5, sent.out.find(" at ") - sent.out.find(" gen ") - 5);
  // `owner` with an argument sets the name, as in the first run; without one it prints it.
  auto got = run({"get", "0x60", generation, copy, "+", "owner", "+", "ls"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out.rfind("received 50000 bytes\nowner \"Someone\"\n", 0), 0u) << got.out;
  EXPECT_EQ(got.out.find("fid 0x30"), std::string::npos) << got.out;
  std::ifstream in(copy, std::ios::binary);
  // Compares the content too, since the reported size alone would not show altered bytes.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(50000, 'x'));
  // Without the variable every run starts from the configuration.
  EXPECT_EQ(Fixture({"ls"}).out.find("fid 0x60"), std::string::npos);
}

TEST_F(OruDeviceTool, FaultsNamedInTheConfigurationReachThePlayer) {
  Players(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E",
    "files": [ { "fid": 16, "generation": 5, "name": "Alpha.mp3", "size": 20000 } ],
    "faults": { "status_word": { "0x6C": 0 }, "full_on_info": false } } ] })");
  auto run = Fixture({"send", "0", HostFile("a.mp3", 1000), "+", "close", "+", "ls"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out.rfind("send failed: 0xC0049013\n", 0), 0u) << run.out;
  // The refusal and the one configured file: the failed send leaves no entry behind.
  EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
  Players(R"({ "players": [ { "path": "emu:1", "faults": { "silent": ["RDY."], "echo": [112] } } ] })");
  run = Fixture({"send", "0", HostFile("b.mp3", 1000)});
  EXPECT_EQ(run.status, 1) << run.out;
  // Only the prefix is checked here, so the test does not depend on which error code these faults
  // lead to.
  EXPECT_EQ(run.out.rfind("send failed: 0x", 0), 0u) << run.out;
  Players(R"({ "players": [ { "path": "emu:1", "faults": { "no_such_fault": 1 } } ] })");
  run = Fixture({"ls"});
  // An unknown fault name ends the run with status 2, so a misspelt fault cannot pass as a player
  // without faults.
  EXPECT_EQ(run.status, 2);
}

// Works on its own copy, so the caller's lines keep their order.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The file lines ("S.N fid ...") of a listing, from the text after its storage and index.
std::vector<std::string> Files(const std::vector<std::string>& section) {
  std::vector<std::string> files;
  for (const std::string& line : section) {
    // Cutting at " fid " drops the storage and index: "0.1 fid 0x20 gen 2" becomes " fid 0x20 gen
    // 2". Listings with the same files in another order then compare equal. Device and storage
    // lines have no " fid " and are left out.
    if (line.find(" fid ") != std::string::npos) files.push_back(line.substr(line.find(" fid ")));
  }
  return Sorted(files);
}

TEST_F(OruDeviceTool, SlateCommitsItsCatalogue) {
  // No catalogue on the player: an empty listing, then the upload creates one that the next channel reads.
  Players(R"({ "players": [ { "path": "emu:s", "product_id": "0x5221" } ] })");
  auto run = Fixture({"ls", "+", "send", "0", HostFile("b.mp3", 70000), "+", "close", "+", "ls"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = Lines(run.out);
  // The first `ls` prints nothing on the empty player, so only the send and the listing after
  // `close` remain.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("sent fid 0x10 gen ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("0.0 fid 0x10 gen ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" tune 70000 bytes \"b\""), std::string::npos) << lines[1];

  // A catalogue with two tunes: a send and a delete, committed; a new channel lists tunes in title order.
  Players(R"({ "players": [ { "path": "emu:s", "product_id": "0x5220", "files": [
    { "fid": 16, "generation": 1, "name": "z.mp3", "title": "Zeta", "artist": "Ann", "size": 5000 },
    { "fid": 32, "generation": 2, "name": "m.mp3", "title": "Mu", "artist": "Bob", "size": 3000 } ] } ] })");
  // The numbers of `rm` may be decimal: 16 is the file shown as 0x10.
  run = Fixture({"send", "0", HostFile("Alpha.mp3", 40000), "+", "rm", "16", "1", "+", "ls", "+", "close", "+",
                 "ls"});
  ASSERT_EQ(run.status, 0) << run.out;
  lines = Lines(run.out);
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "none", 1);
  ASSERT_EQ(fresh.size(), 2u) << run.out;
  // Compared without positions, because the reopened channel sorts by title while the cached
  // listing need not.
  EXPECT_EQ(Files(cached), Files(fresh));
  EXPECT_NE(fresh[0].find("fid 0x30"), std::string::npos) << fresh[0];
  EXPECT_NE(fresh[0].find("\"Alpha\""), std::string::npos) << fresh[0];
  // Mu comes second because Alpha sorts before it.
  EXPECT_EQ(fresh[1], "0.1 fid 0x20 gen 2 tune 3000 bytes \"Mu\" \"Bob\" \"\"");
}

TEST_F(OruDeviceTool, RuvareNamesAndTitlesOutsideAscii) {
  Players(R"({ "players": [ { "path": "emu:r", "product_id": "0x5001", "files": [
    { "fid": 1, "name": "a.mp3", "title": "Alpha", "size": 1000 },
    { "fid": 2, "name": "b.mp3", "title": "Beta", "size": 2000 } ] } ] })");
  // These files are configured without a generation, and the commands address them with generation
  // 1. The name of the sent file is outside ASCII as well, so the title made from it is tested
  // along with the rewritten one.
  const auto run = Fixture({"info", "+", "title", "2", "1", "\u03A9mega \u00C7af\u00E9", "+", "rm", "1", "1", "+",
                            "send", "0", HostFile("\u010Cajka.mp3", 9000), "+", "ls", "+", "close", "+", "ls"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0].rfind("device \"Roz 600\" by ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("storage 0 \"Internal Memory\" flash size 33554432 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("storage 1 \"Backpack\" backpack size 16777216 ", 0), 0u) << lines[2];
  const auto cached = Section(lines, "0.0 ", "0.0 ");
  const auto fresh = Section(lines, "0.0 ", "none", 1);
  ASSERT_EQ(fresh.size(), 2u) << run.out;
  EXPECT_EQ(Files(cached), Files(fresh));
  // Read back from the player: the non-ASCII titles, and the deleted file gone.
  EXPECT_EQ(Files(fresh)[1], " fid 0x2 gen 1 tune 2000 bytes \"\u03A9mega \u00C7af\u00E9\" \"\" \"\"");
  // The new file takes fid 1, which the delete freed. Its generation is left open.
  EXPECT_EQ(Files(fresh)[0].rfind(" fid 0x1 gen ", 0), 0u) << Files(fresh)[0];
  EXPECT_NE(Files(fresh)[0].find(" tune 9000 bytes \"\u010Cajka\""), std::string::npos) << Files(fresh)[0];
}

TEST_F(OruDeviceTool, GraniteListsItsDatabaseAndDeletesByPosition) {
  Players(R"({ "players": [ { "path": "emu:g", "product_id": "0x5202", "files": [
    { "fid": 0, "name": "one.mp3", "title": "One", "artist": "X", "source": "Alb", "size": 3000 },
    { "fid": 1, "name": "two.mp3", "title": "Two", "size": 4000 },
    { "fid": 3, "name": "four.mp3", "title": "Four", "size": 1000 } ] } ] })");
  // Files without a configured generation are addressed with 0 on this player. The fids 0, 1 and 3
  // leave a gap at 2, so the send after deleting 1 has two free positions below 3 to choose from.
  const auto run = Fixture({"info", "+", "ls", "+", "rm", "1", "0", "+", "send", "0", HostFile("new.mp3", 7000), "+",
                            "ls", "+", "close", "+", "ls", "+", "info"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("device \"Oru Zidu\" by ", 0), 0u) << lines[0];
  // One disk storage counted in 1024-byte blocks: 8000 bytes take 8.
  EXPECT_EQ(lines[1], "storage 0 \"DISK\" disk size 2147483648 used 8192 free 2147475456");
  const auto first = Section(lines, "0.0 ", "deleted");
  EXPECT_EQ(first, (std::vector<std::string>{"0.0 fid 0x0 gen 0 tune 3000 bytes \"One\" \"X\" \"Alb\"",
                                             "0.1 fid 0x1 gen 0 tune 4000 bytes \"Two\" \"\" \"\"",
                                             "0.2 fid 0x3 gen 0 tune 1000 bytes \"Four\" \"\" \"\""}));
  // The freed position takes the new file; the deleted one is gone and no other.
  EXPECT_EQ(Section(lines, "sent", "0.0 "), (std::vector<std::string>{"sent fid 0x1 gen 0 at 0.2"}));
  // The first listing comes before the delete, so the cached one is the second and the fresh one
  // the third. The new file is last in the cache at 0.2 but second at 0.1 once reread, hence the
  // comparison without positions.
  const auto cached = Section(lines, "0.0 ", "0.0 ", 1);
  const auto fresh = Section(lines, "0.0 ", "device", 2);
  EXPECT_EQ(Files(cached), Files(fresh));
  EXPECT_EQ(fresh, (std::vector<std::string>{"0.0 fid 0x0 gen 0 tune 3000 bytes \"One\" \"X\" \"Alb\"",
                                             "0.1 fid 0x1 gen 0 tune 7000 bytes \"new\" \"\" \"\"",
                                             "0.2 fid 0x3 gen 0 tune 1000 bytes \"Four\" \"\" \"\""}));
  // 3000, 7000 and 1000 bytes take 3 + 7 + 1 = 11 blocks of 1024, which is 11264 bytes. The four
  // blocks of the deleted file are no longer counted.
  EXPECT_EQ(lines.back(), "storage 0 \"DISK\" disk size 2147483648 used 11264 free 2147472384");
}

TEST_F(OruDeviceTool, FirmwareGoesToAMassStoragePlayerWithTheKeyFromTheSettingsAndTheFlagsGiven) {
  const fs::path image = dir_ / "disk.img";
  // resize_file needs an existing file. Growing it fills the image with zeros, which the check
  // behind the package relies on.
  std::ofstream(image).close();
  fs::resize_file(image, 64 << 20);
  Players((R"({ "players": [ { "path": "emu:m", "product_id": "0x5210", "image": ")" + image.string() +
           R"(", "device_info": "name=Oru Kelbrin\ncapabilities=;music;firmware;\n" } ] })").c_str());
  // 32769 bytes are 64 sectors of 512 and one byte more, so the last sector is only partly filled
  // by the package.
  std::string package(0x8001, '\0');
  // The multiplication alone would repeat every 256 bytes. Adding i / 256 shifts each block by
  // one, so blocks written in the wrong order or twice would show.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 13 + i / 256);
  const std::string path = (dir_ / "old.lok").string();
  std::ofstream(path, std::ios::binary) << package;

  // No key in the settings: refused before the package is read.
  auto run = Fixture({"firmware", path, "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "firmware failed: 0xC004A01E\n");

  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::string setup = std::string(bin ? bin : ".") + "/tools/setup/ferrow-setup";
  const std::string root = (dir_ / "settings").string();
  const std::string data = (dir_ / "data").string();  // not the user's data folder
  // Uses the settings root that Fixture passes, so the key is found by the next run. `install`
  // comes first because it creates the settings that `set` writes into.
  ASSERT_EQ(test_tools::RunTool({setup, "--root", root, "--edition", "pemdok", "install", "--data-dir", data}).status, 0);
  ASSERT_EQ(test_tools::RunTool({setup, "--root", root, "--edition", "pemdok", "set", "Oru_PackageKey", "--binary",
                                 "00112233445566778899aabbccddeeff"})
                .status,
            0);
  // Not a tar package once deciphered: sent raw only with flag 2, and then as the file holds it.
  run = Fixture({"firmware", path, "+", "firmware", path, "0x2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "firmware failed: 0xC004A01F\nfirmware sent (0x00000000)\n");
  std::ifstream in(image, std::ios::binary);
  std::string written(0x10000, '\0');
  // The package is expected from the third 512-byte sector of the image, byte offset 1024.
  in.seekg(2 * 512);
  in.read(written.data(), static_cast<std::streamsize>(written.size()));
  EXPECT_EQ(written.substr(0, package.size()), package);
  // The remaining 65536 - 32769 = 32767 bytes must still be zero, so nothing else was written
  // behind the package.
  EXPECT_EQ(written.substr(package.size()), std::string(0x10000 - package.size(), '\0'));
  EXPECT_EQ(Fixture({"firmware", path, "many"}).status, 2);

  // Only a regular file is a package: a device or a FIFO (with no writer) is refused at once.
  const std::string fifo = (dir_ / "pipe.lok").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading /dev/zero would never end, and opening a FIFO without a writer would wait, so a check
  // made too late would hang here. Flag 2 is given so that the refusal comes from the kind of file
  // and not from its content.
  run = Fixture({"firmware", "/dev/zero", "0x2", "+", "firmware", fifo, "0x2", "+", "firmware", dir_.string(), "0x2"});
  EXPECT_EQ(run.out, "firmware failed: 0xC004000D\nfirmware failed: 0xC004000D\nfirmware failed: 0xC004000D\n");
}

// Without a player to work on, the tool says why (status 3): none is looked for without a vendor id, none
// of the vendor's was found, or the index is past the players found.
TEST_F(OruDeviceTool, TheProductFindsNoPlayerWithoutTheUsb) {
  ASSERT_TRUE(fs::exists(product_)) << product_;
  // The emulator variable is set on purpose: the product program must still look only at the USB.
  // The settings root is empty, so there is no vendor id.
  const auto run = test_tools::RunTool({product_, "--root", (dir_ / "settings").string(), "ls"},
                                       {{"FERROW_ORU_EMULATOR", (dir_ / "players.json").string()}});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("orudevice: no player is looked for on the USB: no USB vendor id is set (ferrow-setup "
                          "install --usb-vendor 0xVVVV",
                          0),
            0u)
      << run.err;
  const auto past = Fixture({"--device", "2", "info"});
  EXPECT_EQ(past.status, 3);
  EXPECT_EQ(past.err, "orudevice: no player 2: 1 found (--device counts from 0; orulist lists them)\n");
  // Usage errors give status 2, unlike the 3 for a missing player: an unknown command, `rm`
  // without a generation, and a playlist entry without its ":generation" part.
  EXPECT_EQ(Fixture({"frobnicate"}).status, 2);
  EXPECT_EQ(Fixture({"rm", "0x30"}).status, 2);
  EXPECT_EQ(Fixture({"mkpl", "0", "L", "12"}).status, 2);
}

}  // namespace
