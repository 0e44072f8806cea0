// The tag tool on a FLAC file before and after the set-up tool names the FLAC library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Runs the built tagtool twice on one file, as child processes sharing one environment, with
// `ferrow-setup install` in between. Both runs must exit with 1, so only their output tells the
// two states apart.
TEST(TagTool, AFlacFileBeforeSetUpSaysTheLibraryIsNotConfigured) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::string build = bin != nullptr ? bin : ".";
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "tagtool-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string song = (dir / "song.flac").string();
  std::ofstream(song) << "fLaC not really";
  // Both tools get these folders, so the second run sees what the install stored.
  const std::vector<std::pair<std::string, std::string>> env = {{"FERROW_SETTINGS_ROOT", (dir / "settings").string()},
                                                                {"XDG_DATA_HOME", (dir / "data").string()}};
  const std::string tagtool = build + "/tools/tagtool/tagtool";
  const auto joined = [&] {
    // The shell takes tagtool as $0 and the song as $1, so their paths need no quoting; 2>&1 adds
    // stderr to the compared output.
    return test_tools::RunTool({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", tagtool, song}, env);
  };
  const test_tools::ToolRun before = joined();
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "tagtool: " + song +
                            ": the FLAC library is not configured (\"libFLAC.dll\" in the shared settings); run "
                            "ferrow-setup install\n");

  ASSERT_EQ(test_tools::RunTool({build + "/tools/setup/ferrow-setup", "install"}, env).status, 0);
  const test_tools::ToolRun after = joined();
  EXPECT_EQ(after.status, 1);  // the file is no FLAC stream: read, and nothing found
  // rfind from position 0 can match only at the start: a prefix check that leaves later lines
  // free.
  EXPECT_EQ(after.out.rfind("File: " + song + "\nResult: 0\n", 0), 0u) << after.out;
  fs::remove_all(dir);
}

}  // namespace
