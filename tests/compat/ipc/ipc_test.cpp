// Named shared memory, semaphores, file locks, robust mutexes and the runtime folder, with real child processes where
// a second process or a crash matters.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "compat/base/errors.h"
#include "compat/ipc/file_lock.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/shared_memory.h"
#include "tests/compat/isolation.h"

namespace {

using namespace std::chrono_literals;
using compat::NamedSemaphore;
using compat::NamedSharedMemory;
using compat::WaitResult;
using Clock = std::chrono::steady_clock;
// Later than this only through a fault, however busy the machine: what it bounds takes milliseconds alone.
constexpr auto kIpcFarTooLate = 120s;

// Runs `body` in a forked child that then stops itself; the parent kills it with SIGKILL once the
// child has signalled through a pipe that `body` is done. Models an owner that crashes.
template <typename Body>
void RunAndKill(Body body) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    body();
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The file behind an object: its OS name, in the private runtime folder.
std::string ShmFile(const std::string& os_name, bool semaphore) {
  EXPECT_EQ(std::filesystem::path(os_name).parent_path(), compat::RuntimeDir());
  EXPECT_EQ(std::filesystem::path(os_name).extension(), semaphore ? ".sem" : ".shm");
  return os_name;
}

class IpcTest : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"ci"};
};

TEST_F(IpcTest, ObjectNamesCarryPrefixAndUser) {
  const std::string expected = "/" + prefix_.Prefix() + "KDPMAP1." + std::to_string(::geteuid());
  EXPECT_EQ(compat::KernelObjectName("KDPMAP1"), expected);
  for (const char* bad : {"", "a/b", "/lead"})
    EXPECT_THROW(compat::KernelObjectName(bad), compat::InvalidArgument) << bad;
  EXPECT_THROW(compat::KernelObjectName(std::string(300, 'x')), compat::InvalidArgument);
  for (const char* bad : {"a/b", "../up", ".hidden", "sp ace"}) {
    ::setenv(compat::kNamePrefixVariable, bad, 1);
    EXPECT_THROW(compat::NamePrefix(), compat::InvalidArgument) << bad;
  }
  ::setenv(compat::kNamePrefixVariable, prefix_.Prefix().c_str(), 1);
}

TEST_F(IpcTest, SharedMemoryIsPrivateZeroFilledAndSharedAcrossProcesses) {
  auto owner = NamedSharedMemory::Create("Map", 17352);
  ASSERT_EQ(owner.Size(), 17352u);
  struct stat st {};
  ASSERT_EQ(::stat(ShmFile(owner.OsName(), false).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 17352);
  auto* bytes = static_cast<unsigned char*>(owner.Data());
  for (std::size_t i = 0; i < owner.Size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  // A child opens it, checks the parent's bytes and writes its own.
  for (std::size_t i = 0; i < owner.Size(); ++i) bytes[i] = static_cast<unsigned char>(i * 5);
  owner.Flush();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto view = NamedSharedMemory::Open("Map");
    auto* seen = static_cast<unsigned char*>(view.Data());
    if (view.Size() != 17352) ::_exit(2);
    for (std::size_t i = 0; i < view.Size(); ++i)
      if (seen[i] != static_cast<unsigned char>(i * 5)) ::_exit(3);
    for (std::size_t i = 0; i < view.Size(); ++i) seen[i] = static_cast<unsigned char>(i * 11 + 1);
    view.Flush();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (std::size_t i = 0; i < owner.Size(); ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 11 + 1)) << i;
}

TEST_F(IpcTest, SharedMemoryFailuresAreReported) {
  try {
    NamedSharedMemory::Open("Missing");
    FAIL() << "opened a missing object";
  } catch (const compat::SystemError& error) {
    EXPECT_EQ(error.Errno(), ENOENT);
  }
  EXPECT_THROW(NamedSharedMemory::Create("Empty", 0), compat::InvalidArgument);
  NamedSharedMemory none;
  EXPECT_THROW(none.Flush(), compat::SystemError);
}

TEST_F(IpcTest, AStaleMappingOfAKilledOwnerIsReplaced) {
  RunAndKill([] {
    auto memory = NamedSharedMemory::Create("Stale", 4096);
    std::memset(memory.Data(), 0xAA, 4096);
    memory.Flush();
    new NamedSharedMemory(std::move(memory));  // never unlinked: the process dies holding it
  });
  // The stale object is still there with the old owner's bytes.
  auto old_view = NamedSharedMemory::Open("Stale");
  EXPECT_EQ(static_cast<unsigned char*>(old_view.Data())[0], 0xAA);
  auto fresh = NamedSharedMemory::Create("Stale", 8192);
  EXPECT_EQ(fresh.Size(), 8192u);
  EXPECT_EQ(static_cast<unsigned char*>(fresh.Data())[100], 0);
  EXPECT_EQ(NamedSharedMemory::Open("Stale").Size(), 8192u);
}

TEST_F(IpcTest, OwnerRemovesItsObjectsWhenItEnds) {
  std::string name;
  {
    auto memory = NamedSharedMemory::Create("Gone", 64);
    auto semaphore = NamedSemaphore::Create("GoneSem", 0);
    name = memory.OsName();
  }
  EXPECT_THROW(NamedSharedMemory::Open("Gone"), compat::SystemError);
  EXPECT_THROW(NamedSemaphore::Open("GoneSem"), compat::SystemError);
}

// Moving onto a holder gives up what the holder had (its objects are removed) and keeps the new one.
TEST_F(IpcTest, MoveAssignmentReleasesTheOldObjectAndKeepsTheNew) {
  auto memory = NamedSharedMemory::Create("MoveA", 64);
  auto semaphore = NamedSemaphore::Create("MoveSemA", 0);
  memory = NamedSharedMemory::Create("MoveB", 128);
  semaphore = NamedSemaphore::Create("MoveSemB", 0);
  EXPECT_THROW(NamedSharedMemory::Open("MoveA"), compat::SystemError);
  EXPECT_THROW(NamedSemaphore::Open("MoveSemA"), compat::SystemError);
  EXPECT_EQ(memory.Size(), 128u);
  auto reopened = NamedSharedMemory::Open("MoveB");
  EXPECT_EQ(semaphore.Post(), compat::PostResult::kPosted);
  EXPECT_EQ(NamedSemaphore::Open("MoveSemB").TryWait(), WaitResult::kSignalled);
}

// Another user can neither make the objects first nor have the user open them.
TEST_F(IpcTest, ObjectsOfOtherUsersOrOpenToThemAreRefused) {
  // Names in the shared folder of POSIX objects are no longer used: one squatted there changes nothing.
  const std::string squatted = "/dev/shm/sem." + compat::KernelObjectName("Squat").substr(1);
  const int squat_fd = ::open(squatted.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (squat_fd >= 0) {
    ::close(squat_fd);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }
  }
  auto semaphore = NamedSemaphore::Create("Squat", 0);
  EXPECT_EQ(NamedSemaphore::Open("Squat").Post(), compat::PostResult::kPosted);
  EXPECT_EQ(semaphore.TryWait(), WaitResult::kSignalled);
  ::unlink(squatted.c_str());

  auto memory = NamedSharedMemory::Create("Checked", 64);
  auto sem = NamedSemaphore::Create("CheckedSem", 0);
  const auto refused = [](const std::function<void()>& open) {
    try {
      open();
    } catch (const compat::SystemError& error) {
      return error.Errno() == EACCES && std::string(error.what()).find("not this user's own private object") != std::string::npos;
    }
    return false;
  };
  const std::pair<std::string, std::function<void()>> objects[] = {
      {memory.OsName(), [] { NamedSharedMemory::Open("Checked"); }},
      {sem.OsName(), [] { NamedSemaphore::Open("CheckedSem"); }},
  };
  for (const auto& [file, open] : objects) {
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(refused(open)) << file;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      EXPECT_TRUE(refused(open)) << file;
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
    EXPECT_NO_THROW(open()) << file;
  }
  // A link in place of the file is not followed.
  ::unlink(sem.OsName().c_str());
  std::filesystem::create_symlink(memory.OsName(), sem.OsName());
  EXPECT_THROW(NamedSemaphore::Open("CheckedSem"), compat::SystemError);
  EXPECT_EQ(NamedSharedMemory::Open("Checked").Size(), 64u);
}

TEST_F(IpcTest, SemaphoreIsPrivateAndKeepsItsMaximum) {
  auto owner = NamedSemaphore::Create("Sem", 0, 1);
  struct stat st {};
  ASSERT_EQ(::stat(ShmFile(owner.OsName(), true).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto other = NamedSemaphore::Open("Sem");
  EXPECT_EQ(other.Post(), compat::PostResult::kPosted);
  EXPECT_EQ(owner.Post(), compat::PostResult::kAtMaximum);
  EXPECT_EQ(owner.Value(), 1);
  EXPECT_EQ(owner.TryWait(), WaitResult::kSignalled);
  EXPECT_EQ(other.TryWait(), WaitResult::kTimedOut);
  EXPECT_THROW(NamedSemaphore::Create("Bad", 2, 1), compat::InvalidArgument);
  EXPECT_THROW(NamedSemaphore::Create("Bad", 0, 0), compat::InvalidArgument);
}

TEST_F(IpcTest, SemaphoreWaitsTimeOutAtTheAskedTime) {
  auto semaphore = NamedSemaphore::Create("Timed", 0);
  for (auto timeout : {0ms, 50ms, 250ms}) {
    const auto start = Clock::now();
    EXPECT_EQ(semaphore.Wait(timeout), WaitResult::kTimedOut) << timeout.count();
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, timeout) << timeout.count();
    EXPECT_LT(elapsed, timeout + kIpcFarTooLate) << timeout.count();
  }
}

void IgnoreSignal(int) {}

TEST_F(IpcTest, SemaphoreWaitSurvivesSignalsWithTheTimeLeft) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the wait sees EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  auto semaphore = NamedSemaphore::Create("Intr", 0);
  pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  // A wait that restarted its whole time-out at each signal ends only once the signals stop.
  std::thread interrupter([&] {
    while (!done && Clock::now() - start < kIpcFarTooLate) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  WaitResult result = semaphore.Wait(300ms);
  const auto elapsed = Clock::now() - start;
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, WaitResult::kTimedOut);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, kIpcFarTooLate) << "EINTR restarted the whole time-out";
}

TEST_F(IpcTest, SemaphoreFailuresAreNeverSuccesses) {
  NamedSemaphore closed;
  EXPECT_EQ(closed.Wait(10ms), WaitResult::kFailed);
  EXPECT_EQ(closed.LastError(), EINVAL);
  EXPECT_EQ(closed.WaitForever(), WaitResult::kFailed);
  EXPECT_EQ(closed.TryWait(), WaitResult::kFailed);
  EXPECT_EQ(closed.Post(), compat::PostResult::kFailed);
  try {
    NamedSemaphore::Open("NotThere");
    FAIL() << "opened a missing semaphore";
  } catch (const compat::SystemError& error) {
    EXPECT_EQ(error.Errno(), ENOENT);
  }
}

TEST_F(IpcTest, SemaphoreSignalsAcrossProcessesAndWaitsWithoutLimit) {
  auto semaphore = NamedSemaphore::Create("Cross", 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto opened = NamedSemaphore::Open("Cross");
    std::this_thread::sleep_for(100ms);
    ::_exit(opened.Post() == compat::PostResult::kPosted ? 0 : 1);
  }
  EXPECT_EQ(semaphore.WaitForever(), WaitResult::kSignalled);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IpcTest, AStaleSemaphoreOfAKilledOwnerIsReplaced) {
  RunAndKill([] {
    auto semaphore = NamedSemaphore::Create("StaleSem", 1);
    new NamedSemaphore(std::move(semaphore));
  });
  EXPECT_EQ(NamedSemaphore::Open("StaleSem").Value(), 1);
  auto fresh = NamedSemaphore::Create("StaleSem", 0);
  EXPECT_EQ(fresh.Value(), 0);
  EXPECT_EQ(NamedSemaphore::Open("StaleSem").TryWait(), WaitResult::kTimedOut);
}

TEST_F(IpcTest, RobustMutexExcludesAnotherProcessAndOutlivesAKilledHolder) {
  using Result = compat::NamedRobustMutex::LockResult;
  auto mutex = compat::NamedRobustMutex::Create("Clients");
  struct stat st {};
  ASSERT_EQ(::stat(mutex.OsName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RunAndKill([] {
    auto opened = compat::NamedRobustMutex::Open("Clients");
    if (opened.Lock(kIpcFarTooLate) != Result::kLocked) ::_exit(1);
    // Held while the parent checks, then killed holding it.
    new compat::NamedRobustMutex(std::move(opened));
  });
  // The killed holder's lock is taken at once, reported, and usable from then on.
  EXPECT_EQ(mutex.Lock(kIpcFarTooLate), Result::kLockedAfterDeadHolder);
  EXPECT_THROW(mutex.Lock(10ms), compat::SystemError) << "a second lock by the holding thread";
  mutex.Unlock();
  EXPECT_EQ(mutex.Lock(kIpcFarTooLate), Result::kLocked);
  mutex.Unlock();

  // A live holder in another process: a wait times out; the holder's death wakes a waiter.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto opened = compat::NamedRobustMutex::Open("Clients");
    if (opened.Lock(kIpcFarTooLate) != Result::kLocked) ::_exit(1);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto start = Clock::now();
  EXPECT_EQ(mutex.Lock(100ms), Result::kTimedOut);
  EXPECT_GE(Clock::now() - start, 100ms);
  std::thread killer([pid] {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  });
  EXPECT_EQ(mutex.Lock(kIpcFarTooLate), Result::kLockedAfterDeadHolder);
  killer.join();
  mutex.Unlock();

  try {
    compat::NamedRobustMutex::Open("NoMutex");
    FAIL() << "opened a missing mutex";
  } catch (const compat::SystemError& error) {
    EXPECT_EQ(error.Errno(), ENOENT);
  }
}

// A process that asked about, or took, the lock of a killed holder ends cleanly (its objects closed by
// exit), whether the holder was killed holding the lock or after it let go, and the next process
// takes the lock as a free one.
TEST_F(IpcTest, ASurvivorOfAKilledHolderEndsCleanlyAndTheNextProcessLocks) {
  using Result = compat::NamedRobustMutex::LockResult;
  struct Case {
    const char* name;
    bool killed_holding;
    bool survivor_locks;  // takes the lock and ends holding it; else asks Held several times
  };
  for (const Case c : {Case{"killed holding, survivor asks", true, false},
                       Case{"killed holding, survivor takes it", true, true},
                       Case{"killed after letting go, survivor asks", false, false},
                       Case{"killed after letting go, survivor takes it", false, true}}) {
    SCOPED_TRACE(c.name);
    auto mutex = compat::NamedRobustMutex::Create("Serving");
    RunAndKill([held = c.killed_holding] {
      auto opened = compat::NamedRobustMutex::Open("Serving");
      if (opened.Lock(kIpcFarTooLate) != Result::kLocked) ::_exit(1);
      if (!held) opened.Unlock();
      new compat::NamedRobustMutex(std::move(opened));
    });
    std::fflush(nullptr);
    const pid_t survivor = ::fork();
    ASSERT_GE(survivor, 0);
    if (survivor == 0) {
      // Static, as a program's own client is: closed by exit.
      static auto opened = compat::NamedRobustMutex::Open("Serving");
      if (c.survivor_locks) {
        const Result want = c.killed_holding ? Result::kLockedAfterDeadHolder : Result::kLocked;
        if (opened.Lock(kIpcFarTooLate) != want || !opened.Held()) ::_exit(2);
      } else {
        if (opened.Held() || opened.Held()) ::_exit(3);
      }
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(survivor, &status, 0), survivor);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_FALSE(mutex.Held());
    EXPECT_EQ(mutex.Lock(kIpcFarTooLate), Result::kLocked);
    mutex.Unlock();
  }
}

// An object closed while another thread of its process holds the lock through it leaves the page
// mapped: that thread goes on taking robust locks, and its end still frees the lock for the next process.
TEST_F(IpcTest, ARobustMutexClosedWhileAnotherThreadHoldsItStaysMappedForThatThread) {
  using Result = compat::NamedRobustMutex::LockResult;
  auto mutex = compat::NamedRobustMutex::Create("Held");
  auto other = compat::NamedRobustMutex::Create("Other");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* held = new compat::NamedRobustMutex(compat::NamedRobustMutex::Open("Held"));
    std::mutex step;
    std::condition_variable changed;
    int stage = 0;
    bool ok = true;
    std::thread holder([&] {
      ok = held->Lock(kIpcFarTooLate) == Result::kLocked;
      std::unique_lock lock(step);
      stage = 1;
      changed.notify_all();
      changed.wait(lock, [&] { return stage == 2; });
      lock.unlock();
      // Another robust lock of this thread after the object of the one it holds is gone.
      auto next = compat::NamedRobustMutex::Open("Other");
      ok = ok && next.Lock(kIpcFarTooLate) == Result::kLocked;
      next.Unlock();
    });
    {
      std::unique_lock lock(step);
      changed.wait(lock, [&] { return stage == 1; });
      delete held;
      stage = 2;
      changed.notify_all();
    }
    holder.join();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_EQ(mutex.Lock(kIpcFarTooLate), Result::kLockedAfterDeadHolder);
  mutex.Unlock();
  EXPECT_EQ(other.Lock(kIpcFarTooLate), Result::kLocked);
  other.Unlock();
}

TEST_F(IpcTest, FileLockExcludesAndIsReleasedByACrash) {
  const auto path = compat::RuntimeDir() / "single.lock";
  RunAndKill([&] {
    auto held = compat::FileLock::TryAcquire(path);
    if (!held) ::_exit(1);
    new compat::FileLock(std::move(*held));
    // The parent checks while this child still lives.
  });
  // Killed: the lock is free at once.
  EXPECT_FALSE(compat::FileLock::IsHeld(path));
  auto first = compat::FileLock::TryAcquire(path);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(compat::FileLock::IsHeld(path));
  EXPECT_FALSE(compat::FileLock::TryAcquire(path)) << "a second holder in the same process";
  const auto start = Clock::now();
  EXPECT_FALSE(compat::FileLock::Acquire(path, 100ms));
  EXPECT_GE(Clock::now() - start, 100ms);
  first->Release();
  EXPECT_TRUE(compat::FileLock::Acquire(path, kIpcFarTooLate));
  EXPECT_FALSE(compat::FileLock::IsHeld(compat::RuntimeDir() / "never.lock"));
}

TEST_F(IpcTest, FileLockIsHeldWhileALiveProcessHoldsIt) {
  const auto path = compat::RuntimeDir() / "live.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto held = compat::FileLock::TryAcquire(path);
    char byte = held ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_TRUE(compat::FileLock::IsHeld(path));
  EXPECT_FALSE(compat::FileLock::TryAcquire(path));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(compat::FileLock::TryAcquire(path));
  ::close(ready[0]);
  ::close(ready[1]);
}

// A kept lock file locks and unlocks many times, against FileLock and another kept file of the same
// path in this process, and against another process; its end releases the lock.
TEST_F(IpcTest, AKeptLockFileExcludesLikeAFileLock) {
  const auto path = compat::RuntimeDir() / "kept.lock";
  std::optional<compat::KeptLockFile> kept(path);
  compat::KeptLockFile other(path);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(kept->Lock(kIpcFarTooLate));
    EXPECT_TRUE(compat::FileLock::IsHeld(path));
    EXPECT_FALSE(compat::FileLock::TryAcquire(path));
    const auto start = Clock::now();
    EXPECT_FALSE(other.Lock(50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
    kept->Unlock();
    EXPECT_FALSE(compat::FileLock::IsHeld(path));
    ASSERT_TRUE(other.Lock(0ms));
    EXPECT_FALSE(kept->Lock(0ms));
    other.Unlock();
  }
  // A holder in another process; its end frees the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    compat::KeptLockFile child(path);
    char byte = child.Lock(0ms) ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_FALSE(kept->Lock(0ms));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(kept->Lock(0ms));
  kept.reset();
  EXPECT_FALSE(compat::FileLock::IsHeld(path)) << "closing releases";
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_THROW(compat::KeptLockFile(compat::RuntimeDir() / "missing-folder" / "x.lock"), compat::SystemError);
}

TEST_F(IpcTest, NamedLocksLiveInThePrivateRuntimeFolder) {
  EXPECT_EQ(compat::FileLock::NamedPath("KDPLOCK1"), compat::RuntimeDir() / "KDPLOCK1.lock");
  EXPECT_THROW(compat::FileLock::NamedPath("../escape"), compat::InvalidArgument);
  EXPECT_THROW(compat::FileLock::NamedPath(""), compat::InvalidArgument);
}

TEST_F(IpcTest, FileLockRefusesASymbolicLink) {
  const auto dir = compat::RuntimeDir();
  std::filesystem::create_symlink(dir / "target.lock", dir / "link.lock");
  EXPECT_THROW(compat::FileLock::TryAcquire(dir / "link.lock"), compat::SystemError);
}

// Runtime folder cases run with their own TMPDIR and no XDG_RUNTIME_DIR.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    Save("TMPDIR");
    Save("XDG_RUNTIME_DIR");
    Save("XDG_CACHE_HOME");
    Save(compat::kNamePrefixVariable);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv(compat::kNamePrefixVariable);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::permissions(tmp_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(tmp_, ignored);
  }
  void Save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::filesystem::path Expected() const { return tmp_ / ("ferrow-" + std::to_string(::geteuid())); }

  std::filesystem::path tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RuntimeDirTest, IsAPrivateFolderNamedWithTheUid) {
  EXPECT_EQ(compat::RuntimeDir(), Expected());
  struct stat st {};
  ASSERT_EQ(::lstat(Expected().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::setenv(compat::kNamePrefixVariable, "runA", 1);
  EXPECT_EQ(compat::RuntimeDir(), Expected() / "ns-runA");
  ::setenv(compat::kNamePrefixVariable, "runB", 1);
  EXPECT_EQ(compat::RuntimeDir(), Expected() / "ns-runB");
  ASSERT_EQ(::lstat((Expected() / "ns-runB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirTest, UsesXdgRuntimeDirWhenSet) {
  const auto xdg = tmp_ / "xdg";
  ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  EXPECT_EQ(compat::RuntimeDir(), xdg);
}

// Another user may own or plant the shared fallback name: the user's cache folder is taken instead.
TEST_F(RuntimeDirTest, ATakenFallbackNameGivesWayToTheCacheFolder) {
  const auto cache = tmp_ / "cache";
  const auto fallback = cache / "ferrow-runtime";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const auto elsewhere = tmp_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  std::filesystem::create_directory_symlink(elsewhere, Expected());
  EXPECT_EQ(compat::RuntimeDir(), fallback);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove(Expected());
  ASSERT_EQ(::mkdir(Expected().c_str(), 0755), 0);
  ::chmod(Expected().c_str(), 0755);
  EXPECT_EQ(compat::RuntimeDir(), fallback);
  ::setenv(compat::kNamePrefixVariable, "runA", 1);
  EXPECT_EQ(compat::RuntimeDir(), fallback / "ns-runA");
  ::unsetenv(compat::kNamePrefixVariable);
  if (::geteuid() == 0) {
    ::chmod(Expected().c_str(), 0700);
    ASSERT_EQ(::chown(Expected().c_str(), 65534, 65534), 0);
    EXPECT_EQ(compat::RuntimeDir(), fallback);
    ASSERT_EQ(::chown(Expected().c_str(), 0, 0), 0);
  }
  ::chmod(Expected().c_str(), 0700);
  EXPECT_EQ(compat::RuntimeDir(), Expected());
  // A runtime folder the environment names is the user's word: a bad one is refused.
  ::setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
  ::chmod(elsewhere.c_str(), 0755);
  EXPECT_THROW(compat::RuntimeDir(), compat::InvalidArgument);
}

}  // namespace
