// The request tool as a user runs it: one operation by name against a serving process, each reply field
// on its own line, and the exception's fields with a non-zero exit on failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "channel_harness.h"

extern char** environ;

namespace {

class RequestTool : public channel_test::ChannelFixture {
 protected:
  // Runs the tool with `args`; returns its exit status and fills `out` with what it printed.
  int Run(const std::vector<std::string>& args, std::string& out) {
    const std::string program = std::string(std::getenv("FERROW_TEST_BIN")) + "/tools/reqtool/reqtool";
    const std::string output = (dir_ / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    const int status = channel_test::WaitChild(pid, std::chrono::minutes(2));  // bounds a hang only
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    std::ifstream err_in(dir_ / "err.txt");
    std::stringstream err_text;
    err_text << err_in.rdbuf();
    err = err_text.str();
    return status;
  }
  std::string err;  // what the last run printed on standard error
};

TEST_F(RequestTool, PrintsReplyFieldsAndFailures) {
  std::string out;
  EXPECT_EQ(Run({"--edition", "pemmetcb", "GetOwnerName"}, out), 1);
  EXPECT_EQ(out, "source: Device Connection\ndetail: Pemmet Manager is not running.\n");

  server_.Start(edition_, {"--recording"});
  EXPECT_EQ(Run({"--edition", "pemmetcb", "FirstPlaylistTrack", "5,0,0,0,list"}, out), 0);
  EXPECT_EQ(out, "result: " + std::to_string(0x5EED0000 + 157) + "\nid: 7157,-1,9,8,out-id\n");
  EXPECT_EQ(Run({"--edition", "pemmetcb", "GetModelName"}, out), 0);
  EXPECT_EQ(out, "text: reply-GetModelName\n");
  EXPECT_EQ(Run({"--edition", "pemmetcb", "NoSuchOperation"}, out), 2);
  // The classic edition has channel objects of its own: its Manager is not this one.
  EXPECT_EQ(Run({"--edition", "pemmetsb", "GetHardwareVersion"}, out), 1);
  EXPECT_EQ(out, "source: Device Connection\ndetail: Pemmet Manager is not running.\n");
}

TEST_F(RequestTool, AnUnusableRuntimeFolderIsReported) {
  const auto open_folder = dir_ / "runtime";
  std::filesystem::create_directory(open_folder);
  std::filesystem::permissions(open_folder, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", open_folder.c_str(), 1);
  std::string out;
  const int status = Run({"--edition", "pemmetcb", "GetOwnerName"}, out);
  saved ? ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "reqtool: the request channel cannot be used: " + open_folder.string() + " is open to other users\n");
}

}  // namespace
