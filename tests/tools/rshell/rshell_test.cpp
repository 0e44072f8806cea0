/*
 * Runs the runtime shell as a child process on a short script and checks its exit status and
 * standard output. The script goes through a file and the output through a pipe that is read to
 * its end before the child is waited for. Standard error is not captured, so the usage text the
 * tests expect has to appear on standard output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  // The exit code, or -1 when the shell did not exit normally.
  int status;
  std::string out;
};

// Runs the runtime shell as its own process with `input` as standard input.
ToolRun RunShell(const std::string& input) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::string tool = std::string(bin ? bin : ".") + "/tools/rshell/rshell";
  EXPECT_TRUE(fs::exists(tool)) << tool;
  std::string tmpl = (fs::temp_directory_path() / "rshell-test-XXXXXX").string();
  const fs::path folder = ::mkdtemp(tmpl.data());
  std::ofstream(folder / "input") << input;
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* in = std::freopen((folder / "input").c_str(), "r", stdin);
    // _exit leaves the test program's buffers and exit handlers, copied by fork, untouched.
    if (!in) ::_exit(126);
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  char buffer[4096];
  // Reading comes before waitpid, since a shell that filled the pipe would otherwise block and
  // never exit.
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(folder);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(RuntimeShell, CommandsRouteAndStoreLogRecords) {
  const ToolRun run = RunShell(
      "debug fs 10\n"
      "debug fs\n"
      "syslog -f fs 1\n"
      // The name's routing sends bit 1 to the file only, whatever -s asks.
      "rlog -s fs 1 \"disk ready\"\n"
      "rlog -e 640001 -s plain\n"
      "ring\n"
      "ring\n"
      "debug -l\n");
  EXPECT_EQ(run.status, 0);
  // Compares the whole output, so an extra line fails too. The 10 given to `debug` comes back as
  // 0x10: it is read as hexadecimal.
  EXPECT_EQ(run.out,
            "0x10\n"
            "to file:                         1\n"
            "00640001  plain\n"
            "00000000 0.000 disk ready\\0\n"
            // Listed in the table's order.
            "fs:f           1               \n"
            "fs             10              \n"
            "fs:c           1               \n"
            "fs:s           0               \n");
}

TEST(RuntimeShell, UnknownCommandsAndUsageErrorsSetTheExitStatus) {
  // An unknown command gives 2, a known one used wrongly 1.
  EXPECT_EQ(RunShell("nothing\n").status, 2);
  const ToolRun run = RunShell("rlog a b\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "usage: rlog [-fso] [-e event] [ctrl-name ctrl-bits] msg\n");
}

}  // namespace
