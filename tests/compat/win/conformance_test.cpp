// Two-process conformance of the window system: the peer runs as a real child process (fork and exec
// of compat_win_peer) and, for the same cases, as a thread on the in-process fake.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/fake_window_system.h"
#include "compat/win/window_registry.h"
#include "compat/win/window_system.h"
#include "tests/compat/isolation.h"
#include "tests/compat/win/peer_logic.h"
#include "tests/compat/win/peer_process.h"

namespace {

using namespace std::chrono_literals;
using compat::Hwnd;
using compat::SendStatus;
using Clock = std::chrono::steady_clock;
using peer_test::Harness;
using peer_test::PeerWindows;
using peer_test::ProcessHarness;
// Later than this only through a fault, however busy the machine.
constexpr auto kPeerFarTooLate = 120s;

// Stands in for the child process: each peer is a thread with a process number of its own on one
// shared fake_. peers_ works as a stack, so Kill ends the peer started last.
class FakeHarness : public Harness {
 public:
  // Kill takes one entry off peers_ each time, so this ends with every thread joined. Destroying a
  // std::thread that is still joinable would terminate the test program.
  ~FakeHarness() override {
    while (!peers_.empty()) Kill();
  }
  compat::WindowSystem& System() override { return fake_; }

  PeerWindows Start(const std::string& class_name, const std::string& base) override {
    auto running = std::make_unique<Running>();
    // The first peer gets 2, a second one beside it 3. The number follows from how many are
    // running, so after a Kill the next Start uses the killed peer's number again.
    running->process = static_cast<compat::FakeWindowSystem::ProcessId>(peers_.size() + 2);
    // Hands the windows from the peer's thread to the caller. Start waits for it below, so the
    // thread's reference to this local is used while Start is still on the stack.
    std::promise<PeerWindows> ready;
    auto started = ready.get_future();
    // running is moved into peers_ while the thread is at work. Only the owning pointer moves, the
    // Running object stays where it is, so raw holds until Kill has joined the thread.
    Running* raw = running.get();
    running->thread = std::thread([this, raw, class_name, base, &ready] {
      // Comes before the peer creates its windows, so they are made under the process number that
      // Kill later passes to KillProcess.
      fake_.SetThreadProcess(raw->process);
      raw->peer = std::make_unique<peer::Peer>(fake_, class_name, base);
      // Stored before ready is set: the future's get() then makes peer and loop visible to the
      // thread that calls Kill, with no lock needed.
      raw->loop = fake_.CurrentLoop();
      if (!raw->peer->CreateWindows()) {
        // Start takes windows without a top as failure and throws on its own thread; an exception
        // leaving this thread function would end the program instead.
        ready.set_value({});
        return;
      }
      ready.set_value({raw->peer->top, raw->peer->child, raw->peer->grandchild});
      fake_.RunMessageLoop();
    });
    PeerWindows windows = started.get();
    // Stored before the check below, so that a peer that failed to create its windows still has
    // its thread joined by the destructor when Start throws.
    peers_.push_back(std::move(running));
    if (!windows.top) throw std::runtime_error("fake peer did not start");
    return windows;
  }

  void Kill() override {
    auto running = std::move(peers_.back());
    peers_.pop_back();
    // The process goes before the hang is released. In the other order a hung peer could carry on
    // and answer a waiting send, which is expected to end with kNoWindow.
    fake_.KillProcess(running->process);
    // A handler hung by kHang keeps its thread from returning to the message loop, so the quit
    // task below would not run and join would wait for ever.
    running->peer->ReleaseHang();
    compat::WindowSystem* system = &fake_;
    // Posted as a task so that PostQuitMessage is called on the peer's thread and ends that
    // thread's loop, not the caller's.
    fake_.PostTask(running->loop, [system] { system->PostQuitMessage(0); });
    running->thread.join();
  }

 private:
  // What Start's thread fills in and Kill needs to end it. The thread writes peer and loop before
  // Start returns and leaves them alone afterwards.
  struct Running {
    compat::FakeWindowSystem::ProcessId process = 0;
    compat::LoopId loop = 0;
    std::unique_ptr<peer::Peer> peer;
    std::thread thread;
  };
  compat::FakeWindowSystem fake_;
  std::vector<std::unique_ptr<Running>> peers_;
};

enum class Side { kProcess, kFake };

// Each TEST_P below runs once per Side against the same expectations, so a case that passes on one
// side and fails on the other shows where the fake and the real system differ.
class ConformanceTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (GetParam() == Side::kProcess)
      harness_ = std::make_unique<ProcessHarness>();
    else
      harness_ = std::make_unique<FakeHarness>();
  }
  // Ends the peers here, while prefix_ is still alive; the fixture's members are destroyed only
  // after TearDown.
  void TearDown() override { harness_.reset(); }

  compat::WindowSystem& System() { return harness_->System(); }

  // Built with the fixture, so before SetUp makes the harness and before a test body creates names
  // such as "obj.map".
  compat_test::ScopedPrefix prefix_{"cw"};
  std::unique_ptr<Harness> harness_;
  const std::string class_ = "Peer Wnd_NSClass";  // blanks travel too
};

// The peer's windows form a chain: top, its child, and that child's grandchild. Listing the
// children of top therefore gives both lower windows, as it takes in all descendants, while
// FindWindow sees top-level windows alone.
TEST_P(ConformanceTest, FindsAndEnumeratesThePeersWindowsByClass) {
  PeerWindows peer = harness_->Start(class_, "obj");
  auto& system = System();
  EXPECT_EQ(system.FindWindow(class_), peer.top);
  EXPECT_EQ(system.FindWindow(class_ + "Child"), compat::kNoWindow) << "child windows are not top-level";
  EXPECT_EQ(system.FindWindow("NoSuchClass"), compat::kNoWindow);
  EXPECT_EQ(system.EnumTopLevelWindows(class_), std::vector<Hwnd>{peer.top});
  EXPECT_EQ(system.EnumChildWindows(peer.top), (std::vector<Hwnd>{peer.child, peer.grandchild}));
  EXPECT_EQ(system.EnumChildWindows(peer.top, class_ + "Grand"), std::vector<Hwnd>{peer.grandchild});
  EXPECT_EQ(system.EnumChildWindows(peer.child), std::vector<Hwnd>{peer.grandchild});
  EXPECT_EQ(system.GetClassName(peer.child), class_ + "Child");
  EXPECT_EQ(system.GetParent(peer.grandchild), peer.child);
  EXPECT_EQ(system.GetParent(peer.top), compat::kNoWindow);
  EXPECT_TRUE(system.IsWindow(peer.grandchild));
  EXPECT_FALSE(system.IsWindow(peer.grandchild + 1000));
  EXPECT_FALSE(system.IsWindow(compat::kNoWindow));
}

TEST_P(ConformanceTest, PostedMessagesArriveExactlyOnceAndInOrder) {
  PeerWindows peer = harness_->Start(class_, "obj");
  auto& system = System();
  constexpr std::uint32_t kCount = 2000;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Asking after the window halfway changes nothing in the order: the first post made it known to the
    // real system, and every frame goes through its mailbox's post ring (datagrams with rings off).
    if (i == kCount / 2) {
      ASSERT_TRUE(system.IsWindow(peer.top));
    }
    // The variable peer does not hide the namespace here: a name before :: is looked up among
    // namespaces and types only, so peer::kSequence and peer.top can stand side by side.
    ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, i, 0)) << i;
  }
  // The query travels behind the posts, so it is answered after all of them ran.
  auto answer = system.SendMessage(peer.top, peer::kQuery, 0, 0, kPeerFarTooLate);
  ASSERT_EQ(answer.status, SendStatus::kAnswered);
  // The posts carried 0 to 1999, so the answer is 2000; a post lost or delivered twice would not
  // fit. The extra post below carries 2000 and brings the answer to 2001.
  EXPECT_EQ(answer.value, static_cast<std::int32_t>(kCount));
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, kCount, 0));
  EXPECT_EQ(system.SendMessage(peer.top, peer::kQuery, 0, 0, kPeerFarTooLate).value, static_cast<std::int32_t>(kCount + 1));
}

TEST_P(ConformanceTest, SendReturnsTheHandlersValueWithFieldsIntact) {
  PeerWindows peer = harness_->Start(class_, "obj");
  struct Case {
    std::uint32_t message;
    std::uint32_t wparam;
    std::int32_t lparam;
    std::int32_t expected;
  };
  // The values are those that a wrong width or sign would change: 0xFFFFFFFF in wparam must come
  // back as -1 and 0x80000000 as INT32_MIN. Where the other field is set too, as 7 beside
  // 0xC03F0001, swapped fields would show.
  const Case cases[] = {
      {peer::kEchoL, 0, 0, 0},
      {peer::kEchoL, 0, -1, -1},
      {peer::kEchoL, 7, static_cast<std::int32_t>(0xC03F0001u), static_cast<std::int32_t>(0xC03F0001u)},
      {peer::kEchoL, 0, INT32_MIN, INT32_MIN},
      {peer::kEchoW, 0xFFFFFFFFu, 0, -1},
      {peer::kEchoW, 0x80000000u, 5, INT32_MIN},
      {peer::kEchoW, 3005, 0, 3005},
  };
  for (const auto& c : cases) {
    auto result = System().SendMessage(peer.top, c.message, c.wparam, c.lparam, kPeerFarTooLate);
    EXPECT_EQ(result.status, SendStatus::kAnswered) << c.message << " " << c.wparam;
    EXPECT_EQ(result.value, c.expected) << c.message << " " << c.wparam;
  }
  // A window without a procedure answers 0.
  auto child = System().SendMessage(peer.child, peer::kEchoL, 0, 9, kPeerFarTooLate);
  // The status is checked as well because the value 0 alone would not tell an answer from a send
  // that failed.
  EXPECT_EQ(child.status, SendStatus::kAnswered);
  EXPECT_EQ(child.value, 0);
}

TEST_P(ConformanceTest, SendTimesOutOnAPeerThatDoesNotAnswer) {
  PeerWindows peer = harness_->Start(class_, "obj");
  // The post is handled first and holds up the peer's loop, so the send that follows cannot be
  // answered in its 300 ms.
  ASSERT_TRUE(System().PostMessage(peer.top, peer::kHang, 0, 0));
  const auto start = Clock::now();
  auto result = System().SendMessage(peer.top, peer::kEchoL, 0, 1, 300ms);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.status, SendStatus::kTimedOut);
  // Ten milliseconds less than the timeout, to leave room for rounding between clocks. The upper
  // bound is loose on purpose, as a busy machine may wake the sender late.
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, kPeerFarTooLate);
  // Posts still queue behind the hung handler.
  EXPECT_TRUE(System().PostMessage(peer.top, peer::kSequence, 0, 0));
}

// A waiting send asks its give-up test, with the process of the receiving window's owner, and ends when
// the test says so. That process is the one that owns the window, whatever the registry's entry says.
TEST_P(ConformanceTest, AWaitingSendAsksItsGiveUpTestWithTheReceiversProcess) {
  PeerWindows peer = harness_->Start(class_, "obj");
  const auto* process_side = dynamic_cast<ProcessHarness*>(harness_.get());
  // The fake's peers are threads of this process, so there the owner is the test's own process id;
  // a real peer has the id of its child process.
  const std::int32_t owner = process_side ? process_side->LastPid() : ::getpid();
  if (process_side) {
    // An entry naming another process (this one) than its owner's.
    compat::WindowRegistry registry(compat::WindowRegistryFolder());
    // The entries of top and child now name the test's process. WindowProcess must still give the
    // peer's, or the checks below fail.
    for (const Hwnd window : {peer.top, peer.child}) {
      std::optional<compat::WindowEntry> entry = registry.Read(window);
      ASSERT_TRUE(entry.has_value());
      entry->pid = ::getpid();
      registry.Add(*entry);
    }
  }
  EXPECT_EQ(System().WindowProcess(peer.top), owner);
  EXPECT_EQ(System().WindowProcess(peer.child), owner);
  EXPECT_EQ(System().WindowProcess(peer.grandchild + 1000), 0);

  ASSERT_TRUE(System().PostMessage(peer.top, peer::kHang, 0, 0));
  std::vector<std::int32_t> asked;
  const compat::SendResult result =
      System().SendMessage(peer.top, peer::kEchoL, 0, 1, compat::WindowSystem::kInfinite, [&](std::int32_t process) {
        asked.push_back(process);
        // False twice, then true on the third call. The exact comparison below also shows that the
        // test is not asked again once it has said yes.
        return asked.size() == 3;
      });
  EXPECT_EQ(result.status, SendStatus::kGivenUp);
  EXPECT_EQ(asked, std::vector<std::int32_t>(3, owner));
}

TEST_P(ConformanceTest, IsWindowTurnsFalsePromptlyWhenThePeerIsKilled) {
  PeerWindows peer = harness_->Start(class_, "obj");
  auto& system = System();
  ASSERT_TRUE(system.IsWindow(peer.top));
  harness_->Kill();
  // Known, but its owner is gone: a post fails before anything has looked again.
  EXPECT_FALSE(system.PostMessage(peer.top, peer::kSequence, 0, 0));
  const auto start = Clock::now();
  while (system.IsWindow(peer.top) && Clock::now() - start < kPeerFarTooLate) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(system.IsWindow(peer.top));
  EXPECT_FALSE(system.IsWindow(peer.child));
  EXPECT_EQ(system.FindWindow(class_), compat::kNoWindow);
  EXPECT_TRUE(system.EnumChildWindows(peer.top).empty());
  EXPECT_FALSE(system.PostMessage(peer.top, peer::kSequence, 0, 0));
  // kNoWindow and not kTimedOut: the sender learns that the receiver is gone without using up its
  // time.
  EXPECT_EQ(system.SendMessage(peer.top, peer::kEchoL, 0, 1, kPeerFarTooLate).status, SendStatus::kNoWindow);
}

// A window looked at before (so known to the real system) and then destroyed while its process lives.
TEST_P(ConformanceTest, AWindowDestroyedWhileItsProcessLivesIsGone) {
  auto& system = System();
  const PeerWindows peer = harness_->Start(class_, "cwd");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(system.IsWindow(peer.grandchild));
  EXPECT_TRUE(system.PostMessage(peer.grandchild, compat::kWmUser + 50, 0, 0));
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kDestroyGrandchild, 0, 0));
  // The send travels behind the post: once it is answered the grandchild is gone, and a post to it
  // fails before anything has looked at it again.
  ASSERT_EQ(system.SendMessage(peer.top, peer::kQuery, 0, 0, kPeerFarTooLate).status, SendStatus::kAnswered);
  EXPECT_FALSE(system.PostMessage(peer.grandchild, compat::kWmUser + 50, 0, 0));
  const auto start = Clock::now();
  while (system.IsWindow(peer.grandchild) && Clock::now() - start < kPeerFarTooLate) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(system.IsWindow(peer.grandchild));
  EXPECT_FALSE(system.PostMessage(peer.grandchild, compat::kWmUser + 50, 0, 0));
  // Destroying the grandchild leaves the windows above it alone.
  EXPECT_TRUE(system.IsWindow(peer.top));
  EXPECT_TRUE(system.IsWindow(peer.child));
}

TEST_P(ConformanceTest, AWaitingSendEndsWhenTheReceiverDies) {
  PeerWindows peer = harness_->Start(class_, "obj");
  ASSERT_TRUE(System().PostMessage(peer.top, peer::kHang, 0, 0));
  // SendMessage blocks this thread, so the kill has to come from another. The 200 ms let the send
  // begin waiting first; the hang before it keeps it from being answered in the meantime.
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    harness_->Kill();
  });
  const auto start = Clock::now();
  auto result = System().SendMessage(peer.top, peer::kEchoL, 0, 1, kPeerFarTooLate);
  // The thread refers to the fixture and must have finished with harness_ before TearDown resets
  // it.
  killer.join();
  EXPECT_EQ(result.status, SendStatus::kNoWindow);
  EXPECT_LT(Clock::now() - start, kPeerFarTooLate) << "the send waited out its time";
}

TEST_P(ConformanceTest, AMappingOf17352BytesIsSharedWithThePeer) {
  // Created and filled before the peer starts, under the base name "obj" that Start passes on.
  auto memory = compat::NamedSharedMemory::Create("obj.map", peer::kMappingSize);
  auto* bytes = static_cast<std::uint8_t*>(memory.Data());
  for (std::size_t i = 0; i < peer::kMappingSize; ++i) bytes[i] = peer::TestByte(i, 3);
  memory.Flush();
  PeerWindows peer = harness_->Start(class_, "obj");
  // The 3 is the seed the bytes were made with, so the peer can work out what it should see; it
  // answers 1 for a match. The loop afterwards checks the other direction, the peer's own pattern
  // written into the same mapping.
  auto result = System().SendMessage(peer.top, peer::kCheckMapping, 3, 0, kPeerFarTooLate);
  ASSERT_EQ(result.status, SendStatus::kAnswered);
  ASSERT_EQ(result.value, 1) << "the peer saw other bytes";
  for (std::size_t i = 0; i < peer::kMappingSize; ++i)
    ASSERT_EQ(bytes[i], peer::PeerByte(i)) << "at " << i;
}

TEST_P(ConformanceTest, APostedRequestIsAnsweredThroughASemaphore) {
  // Starts at 0, so the first Wait needs a signal from the peer. The maximum of 1 is enough
  // because each round takes its signal before the next request is posted.
  auto reply = compat::NamedSemaphore::Create("obj.reply", 0, 1);
  PeerWindows peer = harness_->Start(class_, "obj");
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(System().PostMessage(peer.top, peer::kSignal, 0, 0));
    ASSERT_EQ(reply.Wait(kPeerFarTooLate), compat::WaitResult::kSignalled) << round;
  }
  // Twenty requests gave twenty signals; one left over would be taken here.
  EXPECT_EQ(reply.TryWait(), compat::WaitResult::kTimedOut);
}

INSTANTIATE_TEST_SUITE_P(Sides, ConformanceTest, ::testing::Values(Side::kProcess, Side::kFake),
                         [](const auto& info) { return info.param == Side::kProcess ? "Process" : "Fake"; });

// Only real processes have prefixes: two runs with different prefixes never see each other.
TEST(ConformancePrefixTest, APrefixIsolatesTwoConcurrentRuns) {
  compat_test::ScopedPrefix first("cwa");
  ProcessHarness first_side;
  auto first_memory = compat::NamedSharedMemory::Create("obj.map", peer::kMappingSize);
  std::memset(first_memory.Data(), 0, peer::kMappingSize);
  // Seed 1 marks the first run's mapping and seed 2 the second's, though both are called
  // "obj.map". A peer asked about its seed thus shows which of the two it opened.
  for (std::size_t i = 0; i < peer::kMappingSize; ++i)
    static_cast<std::uint8_t*>(first_memory.Data())[i] = peer::TestByte(i, 1);
  PeerWindows first_peer = first_side.Start("SamePeerWnd", "obj");

  // From here until the variable is set back, names are made under the second prefix. The system
  // and the mapping below have to be created in that stretch to belong to the second run.
  const std::string second_prefix = compat_test::UniquePrefix("cwb");
  ::setenv(compat::kNamePrefixVariable, second_prefix.c_str(), 1);
  std::unique_ptr<compat::WindowSystem> second_system;
  compat::NamedSharedMemory second_memory;
  {
    second_system = compat::CreateRealWindowSystem();
    second_memory = compat::NamedSharedMemory::Create("obj.map", peer::kMappingSize);
    for (std::size_t i = 0; i < peer::kMappingSize; ++i)
      static_cast<std::uint8_t*>(second_memory.Data())[i] = peer::TestByte(i, 2);
  }
  EXPECT_NE(second_memory.OsName(), first_memory.OsName());
  EXPECT_EQ(second_system->FindWindow("SamePeerWnd"), compat::kNoWindow);
  // first_side starts this peer as well, but under the second prefix, so second_system should find
  // it and first_side's system should not.
  PeerWindows second_peer = first_side.StartWithPrefix("SamePeerWnd", "obj", second_prefix.c_str());
  // The folder depends on the prefix in force at the call, so it is read now and kept for the
  // removal at the end.
  const auto second_dir = compat::RuntimeDir();
  ::setenv(compat::kNamePrefixVariable, first.Prefix().c_str(), 1);
  ASSERT_NE(compat::RuntimeDir(), second_dir);

  // Each side finds only its own peer, and that peer sees only its own side's mapping.
  EXPECT_EQ(first_side.System().EnumTopLevelWindows("SamePeerWnd"), std::vector<Hwnd>{first_peer.top});
  // The variable names the first prefix again by now, yet second_system must go on working in the
  // run it was created for.
  EXPECT_EQ(second_system->EnumTopLevelWindows("SamePeerWnd"), std::vector<Hwnd>{second_peer.top});
  EXPECT_EQ(first_side.System().SendMessage(first_peer.top, peer::kCheckMapping, 1, 0, kPeerFarTooLate).value, 1);
  EXPECT_EQ(second_system->SendMessage(second_peer.top, peer::kCheckMapping, 2, 0, kPeerFarTooLate).value, 1);
  // Gone before its folder is removed. The error_code form of remove_all reports a failure there
  // instead of throwing out of the test.
  second_system.reset();
  std::error_code ignored;
  std::filesystem::remove_all(second_dir, ignored);
  second_memory.Unlink();
}

}  // namespace
