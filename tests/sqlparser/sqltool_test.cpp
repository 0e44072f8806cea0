// The sqltool program run as its own process over a fixture file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the built sqltool binary as a child process and checks its exit status, standard output and
// standard error. SetUp finds the binary through an environment variable and writes a device file
// into a new temporary folder. Start binds the child's three standard streams to files in that
// folder, waits for the exit and reads the output back. The child inherits this process's
// environment through environ.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // Stays -1 when the tool could not be started or was ended by a signal; a normal exit gives 0 to
  // 255.
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SqlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    ASSERT_NE(bin, nullptr);
    tool_ = fs::path(bin) / "tools" / "sqltool" / "sqltool";
    // The skip leaves SetUp with dir_ still empty, yet TearDown runs all the same, which is why it
    // tests dir_ before removing anything.
    if (!fs::exists(tool_)) GTEST_SKIP() << "sqltool is not built in this configuration";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/sqltool_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fixture_ = dir_ / "device.json";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // tool reads it. The second id is 2^32 + 6, too large for 32 bits.
    std::ofstream(fixture_) << R"({
      "tracks": [
        { "id": 5, "artist": "The Beat", "title": "Heart\tbeat", "year": 1995, "length": 225 },
        { "id": 4294967302, "artist": "Zebra", "title": "apple", "year": 9, "length": 60 } ],
      "playlists": [ { "name": "Mix", "tracks": [ 5 ] } ] })";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Without input the child reads an empty file and meets the end at once instead of waiting on
  // the terminal.
  ToolRun Start(const std::vector<std::string>& args, const std::string& input = {}) {
    const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    std::ofstream(in) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{tool_.string()};
    all.insert(all.end(), args.begin(), args.end());
    // Pointers are taken only after the last string is in place, since a growing vector would move
    // the strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  fs::path tool_, dir_, fixture_;
};

TEST_F(SqlToolTest, PrintsLabelsAndRows) {
  ToolRun run =
      Start({fixture_.string(), "SELECT title AS t, year, length / 60 FROM audio ORDER BY year"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Years sort as numbers, 9 before 1995, where text order would reverse them. 225 / 60 gives 3 by
  // integer division, and the tab inside the title is printed as backslash and t, so it can't pass
  // for a column separator.
  EXPECT_EQ(run.out, "t\tyear\tlength / 60\napple\t9\t1\nHeart\\tbeat\t1995\t3\n");

  run = Start({fixture_.string()}, "SELECT * FROM playlist;");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 8), "id\tname\n");
  EXPECT_NE(run.out.find("\tMix\n"), std::string::npos);

  run = Start({fixture_.string(),
               "SELECT audio.id, plitem.pos FROM audio, plitem WHERE audio.id = plitem.aid"});
  // Track 4294967302 is in no playlist, so the join drops it; positions count from 0.
  EXPECT_EQ(run.out, "audio.id\tplitem.pos\n5\t0\n");
}

TEST_F(SqlToolTest, ErrorsGoToStandardErrorWithStatus1) {
  ToolRun run = Start({fixture_.string(), "SELECT id FROM songs"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "No such table.\n\nsongs\n0\n");

  run = Start({fixture_.string(), "SELECT id FROM"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Syntax error"), std::string::npos);

  run = Start({fixture_.string(), "DELETE FROM audio"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Only SELECT statements can be run.\n");

  run = Start({(dir_ / "missing.json").string(), "SELECT id FROM audio"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.err.empty());

  // Status 2 marks a call without arguments, apart from the 1 of a run that failed.
  EXPECT_EQ(Start({}).status, 2);
}

}  // namespace
