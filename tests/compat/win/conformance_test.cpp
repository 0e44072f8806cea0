// Two-process conformance of the window system: the peer runs as a real child process (fork and exec
// of compat_win_peer) and, for the same cases, as a thread on the in-process fake.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/doorbell.h"
#include "compat/win/fake_window_system.h"
#include "compat/win/post_ring.h"
#include "compat/win/window_registry.h"
#include "compat/win/window_system.h"
#include "tests/compat/isolation.h"
#include "tests/compat/win/peer_logic.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using compat::Hwnd;
using compat::SendStatus;
using Clock = std::chrono::steady_clock;
// Later than this only through a fault, however busy the machine.
constexpr auto kPeerFarTooLate = 30s;

struct PeerWindows {
  Hwnd top = 0, child = 0, grandchild = 0;
};

// One side of the suite: the system the test uses and the peers it starts.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual compat::WindowSystem& System() = 0;
  // Starts a peer with classes based on `class_name` and objects named from `base`.
  virtual PeerWindows Start(const std::string& class_name, const std::string& base) = 0;
  // Ends the last started peer at once (SIGKILL, or the fake's process kill).
  virtual void Kill() = 0;
};

class ProcessHarness : public Harness {
 public:
  ProcessHarness() : system_(compat::CreateRealWindowSystem()) {}
  ~ProcessHarness() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  compat::WindowSystem& System() override { return *system_; }

  PeerWindows Start(const std::string& class_name, const std::string& base) override {
    return StartWithPrefix(class_name, base, std::getenv(compat::kNamePrefixVariable));
  }

  PeerWindows StartWithPrefix(const std::string& class_name, const std::string& base, const char* prefix) {
    // Everything the child needs is made before fork: only exec-safe calls follow it.
    std::vector<std::string> env_text;
    for (char** item = environ; *item; ++item)
      if (std::strncmp(*item, "FERROW_NAME_PREFIX=", 19) != 0) env_text.emplace_back(*item);
    if (prefix) env_text.push_back(std::string("FERROW_NAME_PREFIX=") + prefix);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = FERROW_WIN_PEER;
    std::vector<char*> argv{program.data(), const_cast<char*>(class_name.c_str()),
                            const_cast<char*>(base.c_str()), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      throw std::runtime_error("fork");
    }
    children_.push_back(pid);
    std::string line;
    const auto deadline = Clock::now() + 10s;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[128];
      ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    PeerWindows windows;
    if (std::sscanf(line.c_str(), "READY %u %u %u", &windows.top, &windows.child, &windows.grandchild) != 3)
      throw std::runtime_error("peer did not start: " + line);
    return windows;
  }

  pid_t LastPid() const { return children_.back(); }

  void Kill() override {
    pid_t pid = children_.back();
    children_.pop_back();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

 private:
  std::unique_ptr<compat::WindowSystem> system_;
  std::vector<pid_t> children_;
};

class FakeHarness : public Harness {
 public:
  ~FakeHarness() override {
    while (!peers_.empty()) Kill();
  }
  compat::WindowSystem& System() override { return fake_; }

  PeerWindows Start(const std::string& class_name, const std::string& base) override {
    auto running = std::make_unique<Running>();
    running->process = static_cast<compat::FakeWindowSystem::ProcessId>(peers_.size() + 2);
    std::promise<PeerWindows> ready;
    auto started = ready.get_future();
    Running* raw = running.get();
    running->thread = std::thread([this, raw, class_name, base, &ready] {
      fake_.SetThreadProcess(raw->process);
      raw->peer = std::make_unique<peer::Peer>(fake_, class_name, base);
      raw->loop = fake_.CurrentLoop();
      if (!raw->peer->CreateWindows()) {
        ready.set_value({});
        return;
      }
      ready.set_value({raw->peer->top, raw->peer->child, raw->peer->grandchild});
      fake_.RunMessageLoop();
    });
    PeerWindows windows = started.get();
    peers_.push_back(std::move(running));
    if (!windows.top) throw std::runtime_error("fake peer did not start");
    return windows;
  }

  void Kill() override {
    auto running = std::move(peers_.back());
    peers_.pop_back();
    fake_.KillProcess(running->process);
    running->peer->ReleaseHang();
    compat::WindowSystem* system = &fake_;
    fake_.PostTask(running->loop, [system] { system->PostQuitMessage(0); });
    running->thread.join();
  }

 private:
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

class ConformanceTest : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    if (GetParam() == Side::kProcess)
      harness_ = std::make_unique<ProcessHarness>();
    else
      harness_ = std::make_unique<FakeHarness>();
  }
  void TearDown() override { harness_.reset(); }

  compat::WindowSystem& System() { return harness_->System(); }

  compat_test::ScopedPrefix prefix_{"cw"};
  std::unique_ptr<Harness> harness_;
  const std::string class_ = "Peer Wnd_NSClass";  // blanks travel too
};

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
    // Halfway the window becomes known (the real system then posts through a socket of its own).
    if (i == kCount / 2) {
      ASSERT_TRUE(system.IsWindow(peer.top));
    }
    ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, i, 0)) << i;
  }
  // The query travels behind the posts, so it is answered after all of them ran.
  auto answer = system.SendMessage(peer.top, peer::kQuery, 0, 0, 10s);
  ASSERT_EQ(answer.status, SendStatus::kAnswered);
  EXPECT_EQ(answer.value, static_cast<std::int32_t>(kCount));
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, kCount, 0));
  EXPECT_EQ(system.SendMessage(peer.top, peer::kQuery, 0, 0, 10s).value, static_cast<std::int32_t>(kCount + 1));
}

TEST_P(ConformanceTest, SendReturnsTheHandlersValueWithFieldsIntact) {
  PeerWindows peer = harness_->Start(class_, "obj");
  struct Case {
    std::uint32_t message;
    std::uint32_t wparam;
    std::int32_t lparam;
    std::int32_t expected;
  };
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
    auto result = System().SendMessage(peer.top, c.message, c.wparam, c.lparam, 5s);
    EXPECT_EQ(result.status, SendStatus::kAnswered) << c.message << " " << c.wparam;
    EXPECT_EQ(result.value, c.expected) << c.message << " " << c.wparam;
  }
  // A window without a procedure answers 0.
  auto child = System().SendMessage(peer.child, peer::kEchoL, 0, 9, 5s);
  EXPECT_EQ(child.status, SendStatus::kAnswered);
  EXPECT_EQ(child.value, 0);
}

TEST_P(ConformanceTest, SendTimesOutOnAPeerThatDoesNotAnswer) {
  PeerWindows peer = harness_->Start(class_, "obj");
  ASSERT_TRUE(System().PostMessage(peer.top, peer::kHang, 0, 0));
  const auto start = Clock::now();
  auto result = System().SendMessage(peer.top, peer::kEchoL, 0, 1, 300ms);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.status, SendStatus::kTimedOut);
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, kPeerFarTooLate);
  // Posts still queue behind the hung handler.
  EXPECT_TRUE(System().PostMessage(peer.top, peer::kSequence, 0, 0));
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
  EXPECT_EQ(system.SendMessage(peer.top, peer::kEchoL, 0, 1, 1s).status, SendStatus::kNoWindow);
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
  ASSERT_EQ(system.SendMessage(peer.top, peer::kQuery, 0, 0, 10s).status, SendStatus::kAnswered);
  EXPECT_FALSE(system.PostMessage(peer.grandchild, compat::kWmUser + 50, 0, 0));
  const auto start = Clock::now();
  while (system.IsWindow(peer.grandchild) && Clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(system.IsWindow(peer.grandchild));
  EXPECT_FALSE(system.PostMessage(peer.grandchild, compat::kWmUser + 50, 0, 0));
  EXPECT_TRUE(system.IsWindow(peer.top));
  EXPECT_TRUE(system.IsWindow(peer.child));
}

TEST_P(ConformanceTest, AWaitingSendEndsWhenTheReceiverDies) {
  PeerWindows peer = harness_->Start(class_, "obj");
  ASSERT_TRUE(System().PostMessage(peer.top, peer::kHang, 0, 0));
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    harness_->Kill();
  });
  const auto start = Clock::now();
  auto result = System().SendMessage(peer.top, peer::kEchoL, 0, 1, kPeerFarTooLate);
  killer.join();
  EXPECT_EQ(result.status, SendStatus::kNoWindow);
  EXPECT_LT(Clock::now() - start, kPeerFarTooLate) << "the send waited out its time";
}

TEST_P(ConformanceTest, AMappingOf17352BytesIsSharedWithThePeer) {
  auto memory = compat::NamedSharedMemory::Create("obj.map", peer::kMappingSize);
  auto* bytes = static_cast<std::uint8_t*>(memory.Data());
  for (std::size_t i = 0; i < peer::kMappingSize; ++i) bytes[i] = peer::TestByte(i, 3);
  memory.Flush();
  PeerWindows peer = harness_->Start(class_, "obj");
  auto result = System().SendMessage(peer.top, peer::kCheckMapping, 3, 0, 10s);
  ASSERT_EQ(result.status, SendStatus::kAnswered);
  ASSERT_EQ(result.value, 1) << "the peer saw other bytes";
  for (std::size_t i = 0; i < peer::kMappingSize; ++i)
    ASSERT_EQ(bytes[i], peer::PeerByte(i)) << "at " << i;
}

TEST_P(ConformanceTest, APostedRequestIsAnsweredThroughASemaphore) {
  auto reply = compat::NamedSemaphore::Create("obj.reply", 0, 1);
  PeerWindows peer = harness_->Start(class_, "obj");
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(System().PostMessage(peer.top, peer::kSignal, 0, 0));
    ASSERT_EQ(reply.Wait(5s), compat::WaitResult::kSignalled) << round;
  }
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
  for (std::size_t i = 0; i < peer::kMappingSize; ++i)
    static_cast<std::uint8_t*>(first_memory.Data())[i] = peer::TestByte(i, 1);
  PeerWindows first_peer = first_side.Start("SamePeerWnd", "obj");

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
  PeerWindows second_peer = first_side.StartWithPrefix("SamePeerWnd", "obj", second_prefix.c_str());
  const auto second_dir = compat::RuntimeDir();
  ::setenv(compat::kNamePrefixVariable, first.Prefix().c_str(), 1);
  ASSERT_NE(compat::RuntimeDir(), second_dir);

  // Each side finds only its own peer, and that peer sees only its own side's mapping.
  EXPECT_EQ(first_side.System().EnumTopLevelWindows("SamePeerWnd"), std::vector<Hwnd>{first_peer.top});
  EXPECT_EQ(second_system->EnumTopLevelWindows("SamePeerWnd"), std::vector<Hwnd>{second_peer.top});
  EXPECT_EQ(first_side.System().SendMessage(first_peer.top, peer::kCheckMapping, 1, 0, 10s).value, 1);
  EXPECT_EQ(second_system->SendMessage(second_peer.top, peer::kCheckMapping, 2, 0, 10s).value, 1);
  second_system.reset();
  std::error_code ignored;
  std::filesystem::remove_all(second_dir, ignored);
  second_memory.Unlink();
}

// What travels to a mailbox: one 40-byte frame ("FWM1", kind, window, message, wParam, lParam, sequence,
// status, value), a post ring's descriptor riding along with kind 4.
struct WireFrame {
  std::uint32_t magic = 0x314D5746;
  std::uint32_t kind = 1;
  std::uint32_t window = 0;
  std::uint32_t message = 0;
  std::uint32_t wparam = 0;
  std::int32_t lparam = 0;
  std::uint64_t sequence = 0;
  std::int32_t status = 0;
  std::int32_t value = 0;
};
static_assert(sizeof(WireFrame) == compat::PostRing::kFrameBytes);
constexpr std::uint32_t kPostKind = 1;
constexpr std::uint32_t kRingKind = 4;
constexpr std::size_t kRingFileBytes = 192 + compat::PostRing::kSlots * compat::PostRing::kFrameBytes;

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)item;
    ++count;
  }
  return count;
}

// Real processes only: the rings through which a process writes to another's mailbox.
class PostRingTest : public ::testing::Test {
 protected:
  // Asks the peer until it has counted `expected` posts in order; returns its last answer.
  std::int32_t QueryUntil(compat::WindowSystem& system, Hwnd window, std::int32_t expected) {
    std::int32_t answer = -2;
    const auto start = Clock::now();
    do {
      answer = system.SendMessage(window, peer::kQuery, 0, 0, 10s).value;
    } while (answer >= 0 && answer < expected && Clock::now() - start < kPeerFarTooLate);
    return answer;
  }

  compat_test::ScopedPrefix prefix_{"cr"};
  ProcessHarness harness_;
};

// Each writer gets a ring at its second frame; the peer lets go of the ring of a writer that ended.
TEST_F(PostRingTest, WritersThatComeAndGoLeaveNoRingsBehind) {
  const PeerWindows peer = harness_.Start("RingPeerWnd", "obj");
  std::uint32_t sent = 0;
  auto write_once = [&] {
    auto writer = compat::CreateRealWindowSystem();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->PostMessage(peer.top, peer::kSequence, sent++, 0));
    // The query comes through the ring behind the posts and its answer back to the writer's socket.
    const auto answer = writer->SendMessage(peer.top, peer::kQuery, 0, 0, 10s);
    ASSERT_EQ(answer.status, SendStatus::kAnswered);
    ASSERT_EQ(answer.value, static_cast<std::int32_t>(sent));
  };
  write_once();
  const std::size_t held = OpenDescriptors(harness_.LastPid());
  for (int round = 0; round < 40; ++round) write_once();
  EXPECT_LE(OpenDescriptors(harness_.LastPid()), held + 1);
}

// The reader tells a writer that let go from one that writes on, also when both are in one process.
TEST_F(PostRingTest, AWriterInTheReadersOwnProcessKeepsItsRingWhileOthersComeAndGo) {
  auto reader = compat::CreateRealWindowSystem();
  std::promise<PeerWindows> ready;
  compat::LoopId loop_id = 0;
  std::thread loop([&] {
    peer::Peer logic(*reader, "SameProcessWnd", "obj");
    loop_id = reader->CurrentLoop();
    if (!logic.CreateWindows()) {
      ready.set_value({});
      return;
    }
    ready.set_value({logic.top, logic.child, logic.grandchild});
    reader->RunMessageLoop();
  });
  const PeerWindows peer = ready.get_future().get();
  ASSERT_NE(peer.top, compat::kNoWindow);
  std::uint32_t sent = 0;
  auto post_and_query = [&](compat::WindowSystem& writer) {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(writer.PostMessage(peer.top, peer::kSequence, sent++, 0));
    EXPECT_EQ(writer.SendMessage(peer.top, peer::kQuery, 0, 0, 10s).value, static_cast<std::int32_t>(sent));
  };
  auto kept = compat::CreateRealWindowSystem();
  post_and_query(*kept);
  // Each passing writer hands over a ring, and the reader then lets go of the rings of those that ended.
  for (int round = 0; round < 3; ++round) post_and_query(*compat::CreateRealWindowSystem());
  post_and_query(*kept);
  compat::WindowSystem* system = reader.get();
  EXPECT_TRUE(reader->PostTask(loop_id, [system] { system->PostQuitMessage(0); }));
  loop.join();
}

// A child forked after its parent wrote through a ring writes through a ring of its own: each ring keeps
// one writer, and nothing either of them posts is lost.
TEST_F(PostRingTest, AForkedChildWritesThroughARingOfItsOwn) {
  const PeerWindows peer = harness_.Start("RingPeerWnd", "obj");
  auto writer = compat::CreateRealWindowSystem();
  ASSERT_TRUE(writer->PostMessage(peer.top, peer::kSequence, 0, 0));
  ASSERT_EQ(writer->SendMessage(peer.top, peer::kQuery, 0, 0, 10s).value, 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(writer->PostMessage(peer.top, peer::kSequence, 1, 0) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(writer->PostMessage(peer.top, peer::kSequence, 2, 0));
  EXPECT_EQ(QueryUntil(*writer, peer.top, 3), 3);
}

// A process of the same user may hand a mailbox anything: what is not a whole ring, or not a frame, is
// dropped and its descriptors closed, and the mailbox serves on.
TEST_F(PostRingTest, AMailboxDropsWhatIsNotAWholeRingAndServesOn) {
  const PeerWindows peer = harness_.Start("RingPeerWnd", "obj");
  auto& system = harness_.System();
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, 0, 0));
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, 1, 0));
  ASSERT_EQ(QueryUntil(system, peer.top, 2), 2);

  const compat::WindowRegistry registry(compat::RuntimeDir() / "ferrow-windows");
  const auto entry = registry.Read(peer.top);
  ASSERT_TRUE(entry && entry->mailbox != 0);
  auto bell = compat::Doorbell::Open(registry.BellPath(entry->owner, entry->mailbox));
  ASSERT_TRUE(bell);
  sockaddr_un to {};
  to.sun_family = AF_UNIX;
  const std::string to_path = registry.SocketPath(entry->owner, entry->mailbox).string();
  std::memcpy(to.sun_path, to_path.c_str(), to_path.size() + 1);
  // A named writer, as the window system's own are, and an unnamed one.
  const int named = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int unnamed = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un from {};
  from.sun_family = AF_UNIX;
  const std::string from_path = (registry.Dir() / "stranger.sock").string();
  std::memcpy(from.sun_path, from_path.c_str(), from_path.size() + 1);
  ASSERT_EQ(::bind(named, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);

  auto hand = [&](int sock, const WireFrame& frame, int fd) {
    WireFrame copy = frame;
    iovec data{&copy, sizeof copy};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header {};
    header.msg_name = &to;
    header.msg_namelen = sizeof to;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (fd >= 0) {
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr* part = CMSG_FIRSTHDR(&header);
      part->cmsg_level = SOL_SOCKET;
      part->cmsg_type = SCM_RIGHTS;
      part->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    }
    ASSERT_EQ(::sendmsg(sock, &header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof copy));
    bell->Ring(compat::Doorbell::kSocket);
  };
  auto memory_file = [](std::size_t size, bool sealed) {
    const int fd = ::memfd_create("stranger", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (sealed) {
      EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    return fd;
  };
  WireFrame ring_frame;
  ring_frame.kind = kRingKind;
  WireFrame post;
  post.kind = kPostKind;
  post.window = peer.top;
  post.message = peer::kSequence;

  const std::size_t before = OpenDescriptors(harness_.LastPid());
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  struct Case {
    const char* what;
    int fd;
  };
  const Case strangers[] = {
      {"no descriptor", -1},
      {"a pipe", pipe_ends[0]},
      {"an unsealed file of a ring's size", memory_file(kRingFileBytes, false)},
      {"a sealed file of another size", memory_file(4096, true)},
      {"a sealed file of a ring's size with no ring in it", memory_file(kRingFileBytes, true)},
  };
  for (const Case& c : strangers) {
    SCOPED_TRACE(c.what);
    hand(named, ring_frame, c.fd);
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(pipe_ends[1]);
  // A post that brings a descriptor is served; the descriptor is closed.
  post.wparam = 2;
  hand(named, post, memory_file(4096, false));
  // A well-made ring from a socket without a name has nowhere to send answers: refused.
  auto nameless = compat::PostRing::Create();
  hand(unnamed, ring_frame, nameless->Fd());
  // A ring whose tail runs more than a ring ahead is damaged and dropped, unread.
  auto damaged = compat::PostRing::Create();
  post.wparam = 99;
  ASSERT_TRUE(damaged->TryPush(&post));
  const std::uint32_t far_tail = 1 + 3 * compat::PostRing::kSlots;
  ASSERT_EQ(::pwrite(damaged->Fd(), &far_tail, sizeof far_tail, 64), static_cast<ssize_t>(sizeof far_tail));
  hand(named, ring_frame, damaged->Fd());
  // A good ring: a frame of another kind of magic is skipped, the post behind it served.
  auto good = compat::PostRing::Create();
  WireFrame stray = post;
  stray.magic = 0x12345678;
  ASSERT_TRUE(good->TryPush(&stray));
  post.wparam = 3;
  ASSERT_TRUE(good->TryPush(&post));
  hand(named, ring_frame, good->Fd());
  bell->Ring(compat::Doorbell::kRing);

  EXPECT_EQ(QueryUntil(system, peer.top, 4), 4) << "served out of order, or not at all";
  EXPECT_TRUE(nameless->Refused());
  // Only the good ring is held.
  EXPECT_LE(OpenDescriptors(harness_.LastPid()), before + 1);
  ::close(named);
  ::close(unnamed);
}

}  // namespace
