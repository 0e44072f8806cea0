// The mark a Manager keeps while it waits on its user's answer, and the watch by which a tool gives up on
// a Manager, against real processes: a mark counts only while its process holds it, and a stale one
// never keeps a tool waiting.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "compat/ipc/runtime_dir.h"
#include "core/util/manager_answer.h"
#include "tests/compat/isolation.h"

namespace {

// A child process that waits on its pipe until the test ends it (a process that never answers); with
// `mark`, it holds an asking mark meanwhile. Killed at the end.
class Waiter {
 public:
  explicit Waiter(bool mark) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      std::optional<AskingMark> held;
      if (mark) held.emplace();
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      while (::read(hold_[0], &byte, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char byte = 0;
    if (pid_ < 0 || ::read(ready[0], &byte, 1) != 1) throw std::runtime_error("child did not start");
    ::close(ready[0]);
  }
  ~Waiter() { Kill(); }
  pid_t Pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(hold_[1]);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int hold_[2] = {-1, -1};
};

std::filesystem::path MarkOf(pid_t pid) { return compat::RuntimeDir() / ("manager-asking-" + std::to_string(pid)); }

class ManagerAnswerTest : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"ma"};
};

// A mark counts while its process holds it; one left by a process that ended with it, or written for a
// process that holds none (a later process given the same number), counts for nothing and is removed.
TEST_F(ManagerAnswerTest, AMarkCountsOnlyWhileItsProcessHoldsIt) {
  {
    const AskingMark mark;
    {
      const AskingMark nested;
    }
    EXPECT_TRUE(ManagerAsking(::getpid()));
  }
  EXPECT_FALSE(ManagerAsking(::getpid()));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(::getpid())));

  Waiter asking(true);
  EXPECT_TRUE(ManagerAsking(asking.Pid()));
  const pid_t ended = asking.Pid();
  asking.Kill();
  ASSERT_TRUE(std::filesystem::exists(MarkOf(ended)));
  EXPECT_FALSE(ManagerAsking(ended));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(ended)));

  Waiter later(false);
  std::ofstream(MarkOf(later.Pid())).put('\n');
  EXPECT_FALSE(ManagerAsking(later.Pid()));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(later.Pid())));
}

// At a Manager's start the marks no process holds go; a held one stays.
TEST_F(ManagerAnswerTest, StaleMarksAreClearedAndHeldOnesKept) {
  Waiter asking(true);
  std::ofstream(MarkOf(1)).put('\n');
  std::ofstream(compat::RuntimeDir() / "manager-asking-2.new").put('\n');
  ClearStaleAskingMarks();
  EXPECT_FALSE(std::filesystem::exists(MarkOf(1)));
  EXPECT_FALSE(std::filesystem::exists(compat::RuntimeDir() / "manager-asking-2.new"));
  EXPECT_TRUE(std::filesystem::exists(MarkOf(asking.Pid())));
  EXPECT_TRUE(ManagerAsking(asking.Pid()));
}

// The watch gives up on a stopped process at once, on a silent one past its limit (a stale mark does not
// hold it up), and never on one that asks its user within the question's limit.
TEST_F(ManagerAnswerTest, TheWatchGivesUpOnStoppedAndSilentManagersOnly) {
  Waiter silent(false);
  std::ofstream(MarkOf(silent.Pid())).put('\n');
  ManagerAnswerWatch noTime(std::chrono::milliseconds(0));
  EXPECT_TRUE(noTime.GiveUp(silent.Pid())) << "a mark no process holds kept the watch waiting";
  ASSERT_TRUE(noTime.Silence().has_value());
  EXPECT_EQ(noTime.Silence()->pid, silent.Pid());
  EXPECT_FALSE(noTime.Silence()->stopped);

  ManagerAnswerWatch unlimited(ManagerAnswerWatch::kNoLimit);
  EXPECT_FALSE(unlimited.GiveUp(silent.Pid()));
  ASSERT_EQ(::kill(silent.Pid(), SIGSTOP), 0);
  while (!ProcessStopped(silent.Pid())) std::this_thread::yield();
  EXPECT_TRUE(unlimited.GiveUp(silent.Pid()));
  ASSERT_TRUE(unlimited.Silence().has_value());
  EXPECT_TRUE(unlimited.Silence()->stopped);
  EXPECT_EQ(unlimited.Silence()->Text("Pemmet Manager"),
            "Pemmet Manager (pid " + std::to_string(silent.Pid()) + ") does not answer: it is stopped (resume it with "
            "fg on its terminal, or kill -CONT " + std::to_string(silent.Pid()) + ")");

  Waiter asking(true);
  EXPECT_FALSE(ManagerAnswerWatch(std::chrono::milliseconds(0)).GiveUp(asking.Pid()));
}

}  // namespace
