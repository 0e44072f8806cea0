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
// `mark`, it holds a mark of that kind meanwhile. Killed at the end.
class Waiter {
 public:
  explicit Waiter(std::optional<ManagerMark::Kind> mark) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      std::optional<ManagerMark> held;
      if (mark) held.emplace(*mark);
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

std::filesystem::path MarkOf(pid_t pid, const std::string& kind = "asking") {
  return compat::RuntimeDir() / ("manager-" + kind + "-" + std::to_string(pid));
}

constexpr ManagerMark::Kind kAsking = ManagerMark::Kind::kAsking;
constexpr ManagerMark::Kind kConnecting = ManagerMark::Kind::kConnecting;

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

  Waiter asking(kAsking);
  EXPECT_TRUE(ManagerAsking(asking.Pid()));
  EXPECT_FALSE(ManagerConnecting(asking.Pid()));
  const pid_t ended = asking.Pid();
  asking.Kill();
  ASSERT_TRUE(std::filesystem::exists(MarkOf(ended)));
  EXPECT_FALSE(ManagerAsking(ended));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(ended)));

  Waiter later(std::nullopt);
  std::ofstream(MarkOf(later.Pid())).put('\n');
  EXPECT_FALSE(ManagerAsking(later.Pid()));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(later.Pid())));
}

// At a Manager's start the marks no process holds go, of either kind; a held one stays.
TEST_F(ManagerAnswerTest, StaleMarksAreClearedAndHeldOnesKept) {
  Waiter asking(kAsking);
  Waiter connecting(kConnecting);
  std::ofstream(MarkOf(1)).put('\n');
  std::ofstream(MarkOf(3, "connecting")).put('\n');
  std::ofstream(compat::RuntimeDir() / "manager-asking-2.new").put('\n');
  ClearStaleManagerMarks();
  EXPECT_FALSE(std::filesystem::exists(MarkOf(1)));
  EXPECT_FALSE(std::filesystem::exists(MarkOf(3, "connecting")));
  EXPECT_FALSE(std::filesystem::exists(compat::RuntimeDir() / "manager-asking-2.new"));
  EXPECT_TRUE(std::filesystem::exists(MarkOf(asking.Pid())));
  EXPECT_TRUE(ManagerAsking(asking.Pid()));
  EXPECT_TRUE(std::filesystem::exists(MarkOf(connecting.Pid(), "connecting")));
  EXPECT_TRUE(ManagerConnecting(connecting.Pid()));
}

// The watch gives up on a stopped process at once, on a silent one past its limit (a stale mark does not
// hold it up), and never on one that asks its user or connects a player within that work's limit; past it, a
// connect that still runs is named.
TEST_F(ManagerAnswerTest, TheWatchGivesUpOnStoppedAndSilentManagersOnly) {
  Waiter silent(std::nullopt);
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

  for (const ManagerMark::Kind kind : {kAsking, kConnecting}) {
    Waiter working(kind);
    EXPECT_FALSE(ManagerAnswerWatch(std::chrono::milliseconds(0)).GiveUp(working.Pid())) << static_cast<int>(kind);
  }
  // Past the limit of such work, a connect that still runs is told as such, not as a hang.
  Waiter connecting(kConnecting);
  ManagerAnswerWatch pastWork(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  EXPECT_TRUE(pastWork.GiveUp(connecting.Pid()));
  ASSERT_TRUE(pastWork.Silence().has_value());
  EXPECT_EQ(pastWork.Silence()->Text("Pemmet Manager"),
            "Pemmet Manager (pid " + std::to_string(connecting.Pid()) +
                ") does not answer: it still connects the player");
}

}  // namespace
