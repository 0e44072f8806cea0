/*
 * Exercises splitting and quoting of command lines, starting programs directly, opening files and
 * addresses, and replacing the current opener. Programs under test are shell scripts written to a
 * per-test temporary folder; they report what they received in a file that is renamed into place,
 * and the test polls for that file. Children from SpawnProgram are reaped here by pid, while Open
 * gives back only a bool, so its programs are observed through their output alone.
 */
#include "compat/process/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(SplitParameters, FollowsTheCommandLineRules) {
  using V = std::vector<std::string>;
  // Quotes group without ending a word, so a"b c"d is the single argument ab cd. An empty pair of
  // quotes still yields an argument, whereas blanks alone yield none.
  const std::pair<const char*, V> cases[] = {
      {"", V{}},
      {"   ", V{}},
      {"a b\tc", V{"a", "b", "c"}},
      {"\"two words\" x", V{"two words", "x"}},
      {"a\"b c\"d", V{"ab cd"}},
      {"\\\\server\\share", V{"\\\\server\\share"}},      // backslashes without a quote are literal
      {"a\\\"b", V{"a\"b"}},                              // 2n+1 backslashes: literal quote
      {"\"a\\\\\" b", V{"a\\", "b"}},                      // 2n backslashes: n and a grouping quote
      {"\"say \"\"hi\"\"\"", V{"say \"hi\""}},             // "" inside quotes
      {"\"\"", V{""}},
      {"; rm -rf / $(id) `id` | x", V{";", "rm", "-rf", "/", "$(id)", "`id`", "|", "x"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compat::SplitParameters(in), out) << in;
  // A quoted argument comes back whole, whatever it holds.
  for (const std::string argument : {"", "plain", "/tmp/$Pemmet Explorer$/_txman.dat", "say \"hi\"", "end\\",
                                     "\\\"mixed\\ \\\\\"", " \t"}) {
    // The hard cases are the empty argument, which would vanish unquoted, and a trailing
    // backslash, which would otherwise escape the closing quote.
    EXPECT_EQ(compat::SplitParameters(compat::QuoteParameter(argument)), V{argument}) << argument;
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "process-test-XXXXXX").string();
    temp_ = ::mkdtemp(tmpl.data());
  }
  ~ProcessTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(temp_, ec);
  }
  // A program that writes each of its arguments on a line of `out` (through a file it renames, so a
  // reader never sees a partial list).
  fs::path MakeRecorder(const std::string& name, const fs::path& out) {
    fs::path script = temp_ / name;
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything runs it. The quoted "$@" keeps blanks and empty arguments intact.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
                          << ".part'\nmv '" << out.string() << ".part' '" << out.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    return script;
  }
  // On timeout the file can't be opened and the result is empty, so the caller's comparison fails
  // instead of hanging. An empty argument comes back as an empty line, but one holding a newline
  // would come back as two.
  static std::vector<std::string> WaitForLines(const fs::path& out) {
    // Two minutes only bound a failure.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !fs::exists(out) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path temp_;
};

TEST_F(ProcessTest, SpawnPassesEachArgumentUnchanged) {
  const fs::path out = temp_ / "out";
  const fs::path prog = MakeRecorder("rec", out);
  const std::vector<std::string> args = {"a b", "$(touch " + (temp_ / "pwned").string() + ")", ";", "\"q\"", ""};
  auto r = compat::SpawnProgram(prog.string(), args);
  ASSERT_TRUE(r.Ok()) << r.error;
  int status = 0;
  ASSERT_EQ(::waitpid(r.pid, &status, 0), r.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WaitForLines(out), args);
  // This file would appear only if a shell had expanded the $(touch ...) argument.
  EXPECT_FALSE(fs::exists(temp_ / "pwned"));

  auto missing = compat::SpawnProgram((temp_ / "nothing").string(), {});
  EXPECT_FALSE(missing.Ok());
  // The failed start is reported in the result itself, not as a child's exit status.
  EXPECT_EQ(missing.error, ENOENT);
}

TEST_F(ProcessTest, OpenerRunsProgramsDirectlyAndHandsTheRestToTheDesktop) {
  const fs::path progOut = temp_ / "prog.out";
  const fs::path xdgOut = temp_ / "xdg.out";
  const fs::path program = MakeRecorder("tool", progOut);
  compat::SystemOpener opener(MakeRecorder("fake-xdg-open", xdgOut).string());

  EXPECT_TRUE(opener.Open(program.string(), "\"two words\" x;y"));
  EXPECT_EQ(WaitForLines(progOut), (std::vector<std::string>{"two words", "x;y"}));

  const fs::path doc = temp_ / "report.html";
  // A file created this way has no execute permission, which sends it to the desktop program
  // instead of being run.
  std::ofstream(doc) << "<html></html>";
  EXPECT_TRUE(opener.Open(doc.string(), ""));
  EXPECT_EQ(WaitForLines(xdgOut), std::vector<std::string>{doc.string()});
  // WaitForLines returns as soon as the file exists, so a leftover would answer for the next Open.
  fs::remove(xdgOut);

  EXPECT_TRUE(opener.Open("http://127.0.0.1:8048/", ""));
  EXPECT_EQ(WaitForLines(xdgOut), std::vector<std::string>{"http://127.0.0.1:8048/"});

  EXPECT_FALSE(opener.Open((temp_ / "missing.txt").string(), ""));
  EXPECT_FALSE(opener.Open("", ""));
  compat::SystemOpener noOpener((temp_ / "no-xdg-open").string());
  EXPECT_FALSE(noOpener.Open(doc.string(), ""));
}

// A program the opener starts reads no one's terminal: its standard input is /dev/null, while a plain
// spawn keeps the caller's.
TEST_F(ProcessTest, OpenedProgramsGetNoInput) {
  const fs::path out = temp_ / "input.out";
  const fs::path script = temp_ / "input";
  // readlink inherits the script's standard input, so its own descriptor 0 names what the script
  // was given.
  std::ofstream(script) << "#!/bin/sh\nreadlink /proc/self/fd/0 > '" << out.string() << ".part'\nmv '" << out.string()
                        << ".part' '" << out.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const fs::path pipeName = temp_ / "pipe";
  ASSERT_EQ(::mkfifo(pipeName.c_str(), 0600), 0);
  // Opening a FIFO for reading alone would block until a writer came; O_RDWR returns at once on
  // Linux.
  const int pipe = ::open(pipeName.c_str(), O_RDWR);
  ASSERT_GE(pipe, 0);
  const int saved = ::dup(0);
  ASSERT_EQ(::dup2(pipe, 0), 0);
  compat::SystemOpener opener((temp_ / "no-xdg-open").string());
  const bool opened = opener.Open(script.string(), "");
  const std::vector<std::string> openedInput = WaitForLines(out);
  fs::remove(out);
  auto plain = compat::SpawnProgram(script.string(), {});
  ::dup2(saved, 0);
  ::close(saved);
  ::close(pipe);
  // Checked only after descriptor 0 is restored, since a failing ASSERT leaves the function and
  // later tests would inherit the FIFO.
  ASSERT_TRUE(opened);
  EXPECT_EQ(openedInput, std::vector<std::string>{"/dev/null"});
  ASSERT_TRUE(plain.Ok());
  ::waitpid(plain.pid, nullptr, 0);
  EXPECT_EQ(WaitForLines(out), std::vector<std::string>{pipeName.string()});
}

// A caller that blocks or ignores SIGTERM and SIGINT (the Manager leaves them to one thread) starts
// programs that these signals end.
TEST_F(ProcessTest, StartedProgramsCanBeEndedBySignals) {
  const fs::path script = temp_ / "waits";
  // exec puts sleep in the shell's place, so the signal reaches the very pid that was spawned.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(script.c_str(), 0755);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // Both a blocked signal and an ignored one survive exec, so SIGTERM covers the mask and SIGINT
  // the disposition.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &saved), 0);
  auto first = compat::SpawnProgram(script.string(), {});
  auto second = compat::SpawnProgram(script.string(), {});
  ::sigaction(SIGINT, &saved, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(first.Ok() && second.Ok());
  struct Case {
    pid_t pid;
    int signal;
  };
  for (const Case& c : {Case{first.pid, SIGTERM}, Case{second.pid, SIGINT}}) {
    ASSERT_EQ(::kill(c.pid, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    // A child still holding off its signal would sleep out its 30 seconds and exit normally,
    // failing here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  }
}

TEST(CurrentOpener, CanBeReplacedAndRestored) {
  struct Recorder : compat::Opener {
    bool Open(std::string_view f, std::string_view) override {
      last = f;
      return true;
    }
    std::string last;
  };
  auto rec = std::make_shared<Recorder>();
  compat::SetCurrentOpener(rec);
  EXPECT_TRUE(compat::CurrentOpener()->Open("x", ""));
  EXPECT_EQ(rec->last, "x");
  // Null brings back a SystemOpener; rec keeps the recorder itself alive.
  compat::SetCurrentOpener(nullptr);
  EXPECT_NE(dynamic_cast<compat::SystemOpener*>(compat::CurrentOpener().get()), nullptr);
}

}  // namespace
