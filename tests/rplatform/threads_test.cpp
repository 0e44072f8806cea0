/*
 * Tests of runtime thread objects, from priority bands through start, join and deletion to
 * platform shut-down and the ticking clock. A test hands a Probe to an entry routine, which stores
 * what it saw on its own thread, sets entered and blocks on release. Between those two events the
 * test can check a thread that is sure to be running. It must set release before joining, or the
 * join waits on a thread that cannot end. A Probe is a local of its test, so its thread has to be
 * finished with it before the test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rplatform/os/sync.h"
#include "rplatform/os/thread_registry.h"
#include "rplatform/runtime_time.h"
#include "rplatform/status.h"
#include "rplatform/thread_object.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

// Shared with an entry routine: it records what it saw and waits until released.
struct Probe {
  WEvent release;
  WEvent entered;
  std::atomic<int> runs{0};
  // Set before the thread starts and read by the entry. Null skips the calls a thread makes on its
  // own object.
  ORThreadImpl* self = nullptr;
  IRPlatform* platform = nullptr;
  ORThreadImpl* seen_current = nullptr;
  ORThreadImpl* seen_platform_current = nullptr;
  int32_t join_self = 0;
  int32_t sleep_own = 0;
};

void ProbeEntry(uintptr_t argument) {
  // The plain result fields need no atomics: they are written before entered is set and read after
  // the test has waited for it.
  auto* probe = reinterpret_cast<Probe*>(argument);
  ++probe->runs;
  if (probe->self) {
    probe->seen_current = probe->self->GetCurrentThread();
    probe->join_self = probe->self->Join();
    probe->sleep_own = probe->self->Sleep(1000);  // under 1 ms: no real sleep
  }
  if (probe->platform) probe->seen_platform_current = probe->platform->GetCurrentThread();
  probe->entered.Set();
  probe->release.Wait(0);
}

// Neither signals nor waits, so the test learns of the run by joining and then reading the atomic
// counter.
void QuickEntry(uintptr_t argument) { ++reinterpret_cast<Probe*>(argument)->runs; }

// Join waits for a running thread (0); a thread that already ended leaves the object without thread.
void ExpectJoined(ORThreadImpl* thread) {
  const int32_t status = thread->Join();
  EXPECT_TRUE(status == 0 || status == kRThreadNoThread) << status;
  EXPECT_EQ(thread->GetState(), ORThreadImpl::kNoThread);
}

TEST(ThreadPriorities, BandsAndReadBack) {
  struct Case {
    uint8_t priority;
    int windows;
    uint8_t read_back;
  };
  // A band is 64 priorities wide and reads back as its middle. 127 lies in 64 to 127, maps to
  // Windows level 0 and comes back as 64 + 32 = 96, so the exact value is lost on the way.
  for (const Case& c : {Case{0, 1, 32}, Case{63, 1, 32}, Case{64, 0, 96}, Case{127, 0, 96}, Case{128, -1, 160},
                        Case{191, -1, 160}, Case{192, -2, 224}, Case{255, -2, 224}}) {
    EXPECT_EQ(WindowsPriorityOfBand(c.priority), c.windows) << int(c.priority);
    EXPECT_EQ(RuntimePriorityOfWindows(c.windows), c.read_back) << int(c.priority);
  }
  // Highest (+2) and time-critical (15) have no band of their own.
  EXPECT_EQ(RuntimePriorityOfWindows(2), 0);
  EXPECT_EQ(RuntimePriorityOfWindows(15), 0);
}

TEST_F(RuntimeTest, ThreadObjectStateMachine) {
  Probe probe;
  ORThreadImpl* thread = platform_->NewThread();
  probe.self = thread;
  probe.platform = platform_;
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->GetState(), ORThreadImpl::kNoThread);
  EXPECT_EQ(thread->Join(), kRThreadNoThread);  // at once
  EXPECT_EQ(thread->Resume(), kRThreadNoThread);
  EXPECT_EQ(thread->Suspend(), kRThreadNoThread);
  EXPECT_EQ(thread->GetThreadName(), "");
  // A null entry is refused even with the run-at-once flag, and the object stays usable: the next
  // start succeeds.
  EXPECT_EQ(thread->StartThread(nullptr, 0, 0, 100, 1, "x"), kRThreadFailure);

  // Flag bit 0 clear: created suspended.
  ASSERT_EQ(thread->StartThread(ProbeEntry, reinterpret_cast<uintptr_t>(&probe), 0, 100, 0, "worker"), 0);
  EXPECT_EQ(thread->GetState(), ORThreadImpl::kSuspended);
  EXPECT_EQ(thread->GetThreadName(), "worker");
  EXPECT_EQ(probe.runs, 0);
  // A suspended thread already occupies the object. The refusal also matters because the argument
  // is 0, which ProbeEntry would dereference.
  EXPECT_EQ(thread->StartThread(ProbeEntry, 0, 0, 100, 1, "again"), kRThreadAlreadyRunning);
  EXPECT_EQ(thread->Resume(), 0);
  // From here the entry is blocked on release, so the state stays kRunning for the checks below.
  probe.entered.Wait(0);
  EXPECT_EQ(thread->GetState(), ORThreadImpl::kRunning);
  // Resume works only on the suspended state. A second call is an error and not a no-op.
  EXPECT_EQ(thread->Resume(), kRThreadFailure);
  EXPECT_EQ(thread->Suspend(), kRThreadFailure);
  EXPECT_EQ(thread->StartThread(ProbeEntry, 0, 0, 100, 1, "again"), kRThreadAlreadyRunning);
  EXPECT_EQ(probe.seen_current, thread);
  EXPECT_EQ(probe.seen_platform_current, thread);
  EXPECT_EQ(probe.join_self, kRThreadJoinSelf);
  EXPECT_EQ(probe.sleep_own, kRStatusTimedOutOrBusy);
  // From another thread Sleep refuses without sleeping.
  EXPECT_EQ(thread->Sleep(int64_t{60} * 1000000000), kRThreadFailure);
  // The answer depends on the calling thread and not on the object asked. The test's own thread
  // has no thread object, so both calls give null here but gave the object inside the entry.
  EXPECT_EQ(thread->GetCurrentThread(), nullptr);
  EXPECT_EQ(platform_->GetCurrentThread(), nullptr);
  probe.release.Set();
  ExpectJoined(thread);
  EXPECT_EQ(probe.runs, 1);

  // The object starts again; flag bit 0 set runs at once.
  probe.self = nullptr;
  ASSERT_EQ(thread->StartThread(QuickEntry, reinterpret_cast<uintptr_t>(&probe), 0, 100, 1, "second"), 0);
  ExpectJoined(thread);
  EXPECT_EQ(probe.runs, 2);
  platform_->DeleteThread(thread);
}

TEST_F(RuntimeTest, PrioritiesAreKeptAsDataAndReadBackAsTheMiddleOfTheirBand) {
  Probe probe;
  ORThreadImpl* thread = platform_->NewThread();
  EXPECT_EQ(thread->SetPriority(10), kRThreadNoThread);
  EXPECT_EQ(thread->GetPriority(), 0);
  // 64 is the lowest priority of its band, so it reads back as 96.
  ASSERT_EQ(thread->StartThread(ProbeEntry, reinterpret_cast<uintptr_t>(&probe), 0, 64, 1, "p"), 0);
  EXPECT_EQ(thread->GetPriority(), 96);
  // Priority 0 is refused although StartThread accepts it.
  EXPECT_EQ(thread->SetPriority(0), kRThreadFailure);
  EXPECT_EQ(thread->GetPriority(), 96);
  // 200 falls in the band 192 to 255 and reads back as 224. Below, 1 falls in 0 to 63 and reads
  // back as 32.
  EXPECT_EQ(thread->SetPriority(200), 0);
  EXPECT_EQ(thread->GetPriority(), 224);
  EXPECT_EQ(thread->SetPriority(1), 0);
  EXPECT_EQ(thread->GetPriority(), 32);
  probe.release.Set();
  thread->Join();
  delete thread;
}

// A thread object that reports its own deletion.
class WatchedThread : public ORThreadImpl {
 public:
  WatchedThread(std::shared_ptr<ThreadObjectTable> table, std::atomic<bool>* deleted)
      : ORThreadImpl(std::move(table)), deleted_(deleted) {}
  // This body runs before the base class destructor, so the flag can be true while ORThreadImpl is
  // still being torn down.
  ~WatchedThread() override { *deleted_ = true; }

 private:
  std::atomic<bool>* deleted_;
};

TEST_F(RuntimeTest, ADetachedObjectDeletesItselfAndLeavesTheTable) {
  Probe probe;
  std::atomic<bool> deleted{false};
  // "RAssertHandler" is in the table too.
  const uint32_t before = platform_->ThreadTable()->objects.Entries();
  // Not deleted by the test: once started detached, the object deletes itself after its entry
  // returns.
  auto* thread = new WatchedThread(platform_->ThreadTable(), &deleted);
  probe.platform = platform_;
  ASSERT_EQ(thread->StartDetached(ProbeEntry, reinterpret_cast<uintptr_t>(&probe), 0, 100, 1, "detached"), 0);
  probe.entered.Wait(0);
  EXPECT_EQ(probe.seen_platform_current, thread);
  EXPECT_EQ(platform_->ThreadTable()->objects.Entries(), before + 1);
  // From here the object may vanish at any moment, so the test no longer touches the thread
  // pointer.
  probe.release.Set();
  // Two minutes only bound a failure.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !deleted && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(deleted);
  // The flag alone does not show that the base destructor is done, so the count is read under the
  // table's lock, which keeps out a thread still holding it.
  std::lock_guard<std::recursive_mutex> hold(platform_->ThreadTable()->lock);
  EXPECT_EQ(platform_->ThreadTable()->objects.Entries(), before);
}

TEST_F(RuntimeTest, DeletingAThreadObjectJoinsItsThreadOrDropsOneNeverResumed) {
  const uint32_t before = platform_->ThreadTable()->objects.Entries();
  Probe running;
  ORThreadImpl* thread = platform_->NewThread();
  ASSERT_EQ(thread->StartThread(ProbeEntry, reinterpret_cast<uintptr_t>(&running), 0, 100, 1, "r"), 0);
  running.entered.Wait(0);
  auto deleting = std::async(std::launch::async, [&] { platform_->DeleteThread(thread); });
  // A timeout is the expected result: DeleteThread must still be joining, since the entry waits
  // for release.
  EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  running.release.Set();
  // Has to finish before thread is assigned again below, because the lambda captured that variable
  // by reference.
  deleting.get();

  Probe never;
  thread = platform_->NewThread();
  // Flag bit 0 is clear and nobody resumes the thread, so deletion must drop it without running
  // the entry or waiting for it.
  ASSERT_EQ(thread->StartThread(QuickEntry, reinterpret_cast<uintptr_t>(&never), 0, 100, 0, "s"), 0);
  platform_->DeleteThread(thread);
  EXPECT_EQ(never.runs, 0);
  EXPECT_EQ(platform_->ThreadTable()->objects.Entries(), before);
}

TEST_F(RuntimeTest, RegistryAnswersForUnknownAndUnnamedThreads) {
  EXPECT_EQ(RegistryResume(0), 2);
  EXPECT_EQ(RegistryResume(0xFFFFFFF0u), 2);
  EXPECT_EQ(RegistrySetPriority(0xFFFFFFF0u, 5), 2);
  EXPECT_EQ(RegistryGetPriority(0xFFFFFFF0u), 0);
  EXPECT_EQ(RegistryState(0xFFFFFFF0u), 4);
  // The test's thread was not created through the registry, and 0 is the id that stands for no
  // thread.
  EXPECT_EQ(RegistryCurrentId(), 0u);
  std::string name;
  EXPECT_FALSE(RegistryThreadName(0, &name));
  Probe probe;
  const uint32_t id = RegistryCreateThread(ProbeEntry, reinterpret_cast<uintptr_t>(&probe), 1000, 100, 1, nullptr);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(RegistryState(id), 1);
  ASSERT_TRUE(RegistryThreadName(id, &name));
  EXPECT_EQ(name, "[unknown]");
  // The first call answers 1 and the repeat 0, while an unknown id gave 2 above.
  EXPECT_EQ(RegistryResume(id), 1);
  EXPECT_EQ(RegistryResume(id), 0);
  // The entry still uses probe, so the loop below waits until the registry has forgotten the
  // thread before probe goes out of scope.
  probe.release.Set();
  while (RegistryState(id) == 1 || RegistryThreadName(id, &name)) std::this_thread::yield();
  EXPECT_EQ(probe.runs, 1);
}

TEST(RuntimeShutDown, SurvivingThreadsAreReportedLeftRunningAndStillCleanUpAfterThemselves) {
  OutputCapture output;
  RPlatformOptions options = ManualTickOptions();
  // The survivor cannot end before release is set, so it outlasts any grace. A short one just
  // keeps the test quick.
  options.os.grace_ms = 20;
  IRPlatformImpl* platform = CreateRPlatform(options);
  ASSERT_NE(platform, nullptr);
  Probe probe;
  ORThreadImpl* thread = platform->NewThread();
  ASSERT_EQ(thread->StartThread(ProbeEntry, reinterpret_cast<uintptr_t>(&probe), 0, 100, 1, "survivor"), 0);
  probe.entered.Wait(0);
  Probe never;
  ORThreadImpl* waiting = platform->NewThread();
  ASSERT_EQ(waiting->StartThread(QuickEntry, reinterpret_cast<uintptr_t>(&never), 0, 100, 0, "never"), 0);
  DestroyRPlatform();
  EXPECT_NE(output.Debug().find("\"survivor\" still running at shut-down"), std::string::npos);
  // The thread never resumed was stopped without running.
  EXPECT_EQ(never.runs, 0);
  EXPECT_EQ(waiting->GetState(), ORThreadImpl::kNoThread);
  // Deleted directly because the platform that offered DeleteThread is gone.
  delete waiting;
  // The survivor ends later and removes its records from the table it was started in.
  probe.release.Set();
  ExpectJoined(thread);
  delete thread;
}

TEST(TimeCriticalThread, TicksAdvanceTheRuntimeClockInWholePeriods) {
  // Two periods and a stop take milliseconds: these bounds only end a clock that never moves or a
  // thread that never stops, however busy the machine.
  constexpr auto kFarTooLate = std::chrono::minutes(2);
  OutputCapture output;
  RPlatformOptions options = DefaultPlatformOptions();
  // A long grace keeps a slow machine from producing the "still running" message that the test
  // checks is absent.
  options.os.grace_ms = std::chrono::milliseconds(kFarTooLate).count();
  IRPlatformImpl* platform = CreateRPlatform(options);
  ASSERT_NE(platform, nullptr);
  // Null if the name is unknown or the object is of another type. The assertion below catches
  // both.
  auto* time = dynamic_cast<IRTime*>(platform->AcquireInterface("IRTime"));
  ASSERT_NE(time, nullptr);
  int64_t clock = 0;
  for (const auto end = std::chrono::steady_clock::now() + kFarTooLate;
       clock < 2 * kTickPeriodNs && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    time->GetTime(&clock);
  }
  EXPECT_GE(clock, 2 * kTickPeriodNs);
  EXPECT_EQ(clock % kTickPeriodNs, 0);
  DestroyRPlatform();
  // Both runtime threads stopped: only a thread that never stops outlasts the grace.
  EXPECT_EQ(output.Debug().find("still running"), std::string::npos);
  EXPECT_EQ(RegistryThreadCount(), 0u);
}

}  // namespace
}  // namespace oru
