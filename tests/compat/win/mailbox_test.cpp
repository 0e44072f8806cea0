// Post rings and mailboxes between real processes: the rings writers hand a mailbox, what the mailbox
// does with rings it cannot or will not read, a receiver that stops reading, and a runtime folder too
// long for a socket address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/base/errors.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/socket_address.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/win/doorbell.h"
#include "compat/win/post_ring.h"
#include "compat/win/window_registry.h"
#include "compat/win/window_system.h"
#include "compat/win/writer_watch.h"
#include "tests/compat/isolation.h"
#include "tests/compat/win/peer_logic.h"
#include "tests/compat/win/peer_process.h"

namespace {

using namespace std::chrono_literals;
using compat::Hwnd;
using compat::SendStatus;
using Clock = std::chrono::steady_clock;
using peer_test::OpenDescriptors;
using peer_test::PeerWindows;
using peer_test::ProcessHarness;
// Later than this only through a fault, however busy the machine: what it bounds takes milliseconds alone.
constexpr auto kMailboxFarTooLate = 120s;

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

// The rings through which a process writes to another's mailbox, and what a mailbox does with what it is
// handed.
class PostRingTest : public ::testing::Test {
 protected:
  // Asks the peer until it has counted `expected` posts in order; returns its last answer.
  std::int32_t QueryUntil(compat::WindowSystem& system, Hwnd window, std::int32_t expected) {
    std::int32_t answer = -2;
    const auto start = Clock::now();
    do {
      answer = system.SendMessage(window, peer::kQuery, 0, 0, kMailboxFarTooLate).value;
    } while (answer >= 0 && answer < expected && Clock::now() - start < kMailboxFarTooLate);
    return answer;
  }

  // What the peers started with errors_ said on their standard error.
  std::string ReadErrors() const {
    std::ifstream in(errors_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::size_t LinesWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(part) != std::string::npos) ++count;
    return count;
  }
  // Waits until the peers' errors hold `part`; false when they do not within kMailboxFarTooLate.
  bool WaitForErrors(const std::string& part) const {
    const auto start = Clock::now();
    while (ReadErrors().find(part) == std::string::npos) {
      if (Clock::now() - start > kMailboxFarTooLate) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  compat_test::ScopedPrefix prefix_{"cr"};
  ProcessHarness harness_;
  const std::filesystem::path errors_ =
      std::filesystem::temp_directory_path() / (prefix_.Prefix() + ".peer-errors");
  void TearDown() override { std::filesystem::remove(errors_); }
};

// Each writer hands the peer a ring with its first frame; the peer lets go of the ring of a writer that ended.
TEST_F(PostRingTest, WritersThatComeAndGoLeaveNoRingsBehind) {
  const PeerWindows peer = harness_.Start("RingPeerWnd", "obj");
  std::uint32_t sent = 0;
  auto write_once = [&] {
    auto writer = compat::CreateRealWindowSystem();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->PostMessage(peer.top, peer::kSequence, sent++, 0));
    // The query comes through the ring behind the posts and its answer back to the writer's socket.
    const auto answer = writer->SendMessage(peer.top, peer::kQuery, 0, 0, kMailboxFarTooLate);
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
    EXPECT_EQ(writer.SendMessage(peer.top, peer::kQuery, 0, 0, kMailboxFarTooLate).value, static_cast<std::int32_t>(sent));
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
  ASSERT_EQ(writer->SendMessage(peer.top, peer::kQuery, 0, 0, kMailboxFarTooLate).value, 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(writer->PostMessage(peer.top, peer::kSequence, 1, 0) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(writer->PostMessage(peer.top, peer::kSequence, 2, 0));
  EXPECT_EQ(QueryUntil(*writer, peer.top, 3), 3);
}

// Posts of different writers are served in the order they were made, whatever ring they went through: a
// writer whose ring the mailbox holds posts after a new writer posted (its ring not yet taken), and the
// new writer's post comes first.
TEST_F(PostRingTest, PostsOfTwoWritersAreServedInTheOrderTheyWereMade) {
  const PeerWindows peer = harness_.Start("RingPeerWnd", "obj");
  const pid_t peer_pid = harness_.LastPid();
  auto older = compat::CreateRealWindowSystem();
  ASSERT_TRUE(older->PostMessage(peer.top, peer::kSequence, 0, 0));
  ASSERT_EQ(older->SendMessage(peer.top, peer::kQuery, 0, 0, kMailboxFarTooLate).value, 1);
  // Stopped, the peer finds both posts waiting when it reads again.
  ASSERT_EQ(::kill(peer_pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{peer_pid};
  auto newer = compat::CreateRealWindowSystem();
  ASSERT_TRUE(newer->PostMessage(peer.top, peer::kSequence, 1, 0));
  ASSERT_TRUE(older->PostMessage(peer.top, peer::kSequence, 2, 0));
  ASSERT_EQ(::kill(peer_pid, SIGCONT), 0);
  EXPECT_EQ(QueryUntil(*older, peer.top, 3), 3) << "-1: a post was served before one made earlier";
}

// A process of the same user may hand a mailbox anything: what is not a whole ring, or not a frame, is
// dropped and its descriptors closed, and the mailbox serves on.
TEST_F(PostRingTest, AMailboxDropsWhatIsNotAWholeRingAndServesOn) {
  const PeerWindows peer = harness_.StartWith("RingPeerWnd", "obj", {}, errors_);
  auto& system = harness_.System();
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, 0, 0));
  ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, 1, 0));
  ASSERT_EQ(QueryUntil(system, peer.top, 2), 2);

  const compat::WindowRegistry registry(compat::RuntimeDir() / "ferrow-windows");
  const auto entry = registry.Read(peer.top);
  ASSERT_TRUE(entry && entry->mailbox != 0);
  auto bell = compat::Doorbell::Open(registry.BellPath(entry->owner, entry->mailbox));
  ASSERT_TRUE(bell);
  // Addressed as the window system's own writers do: through the folder's descriptor when a whole path is
  // too long for a socket address.
  const compat::SocketFolder folder(registry.Dir());
  sockaddr_un to = folder.Address(compat::WindowRegistry::SocketName(entry->owner, entry->mailbox));
  // A named writer, as the window system's own are, and an unnamed one.
  const int named = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int unnamed = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_un from = folder.Address("stranger.sock");
  ASSERT_EQ(::bind(named, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);

  // Hands `frame` (and `fd`) to the mailbox. Its queue is bounded (net.unix.max_dgram_qlen): a send it
  // has no room for now is made again once the mailbox was rung to read, as the window system's own
  // writers do; any other failure is told with its errno.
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
    const auto start = Clock::now();
    ssize_t sent = 0;
    int error = 0;
    while ((sent = ::sendmsg(sock, &header, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0) {
      error = errno;
      if (error != EINTR && error != EAGAIN && error != ENOBUFS) break;
      if (Clock::now() - start > kMailboxFarTooLate) break;
      bell->Ring(compat::Doorbell::kSocket);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sent, static_cast<ssize_t>(sizeof copy)) << "errno " << error << ": " << std::strerror(error);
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
  // A ring whose tail runs more than a ring ahead is damaged and dropped, unread: three of them.
  std::vector<std::unique_ptr<compat::PostRing>> damaged;
  for (int i = 0; i < 3; ++i) {
    damaged.push_back(compat::PostRing::Create());
    post.wparam = 99;
    ASSERT_EQ(damaged.back()->TryPush(&post), compat::PostRing::Push::kDone);
    const std::uint32_t far_tail = 1 + 3 * compat::PostRing::kSlots;
    ASSERT_EQ(::pwrite(damaged.back()->Fd(), &far_tail, sizeof far_tail, 64), static_cast<ssize_t>(sizeof far_tail));
    hand(named, ring_frame, damaged.back()->Fd());
  }
  // A good ring: a frame of another kind of magic is skipped, the post behind it served.
  auto good = compat::PostRing::Create();
  WireFrame stray = post;
  stray.magic = 0x12345678;
  ASSERT_EQ(good->TryPush(&stray), compat::PostRing::Push::kDone);
  post.wparam = 3;
  ASSERT_EQ(good->TryPush(&post), compat::PostRing::Push::kDone);
  hand(named, ring_frame, good->Fd());
  bell->Ring(compat::Doorbell::kRing);

  EXPECT_EQ(QueryUntil(system, peer.top, 4), 4) << "served out of order, or not at all";
  EXPECT_TRUE(nameless->Closed());
  // Only the good ring is held, and a watch on its writer (this process) when no ring of it came before.
  EXPECT_LE(OpenDescriptors(harness_.LastPid()), before + 2);
  ::close(named);
  ::close(unnamed);
  // The peer said once of each kind what it dropped and from which process, however many came.
  const std::string said = ReadErrors();
  const std::string writer = "process " + std::to_string(::getpid()) + " ";
  for (const char* kind : {"without its descriptor", "not a post ring", "without a name", "damaged"})
    EXPECT_EQ(LinesWith(said, kind), 1u) << kind << " in:\n" << said;
  EXPECT_EQ(LinesWith(said, writer), 4u) << said;
}

// Whether this process writes through post rings (FERROW_POST_RINGS=0 turns them off).
bool RingsOn() {
  const char* value = std::getenv("FERROW_POST_RINGS");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// A mailbox that reads as many rings as it will refuses the next one, and serves what the writer put in it
// first: a client whose only frame is its request is answered. The rings of writers that ended go without
// a new ring handed over, whether the writer ended or was killed.
TEST_F(PostRingTest, AFullMailboxServesTheRingItRefusesAndLetsGoOfEndedWriters) {
  auto reply = compat::NamedSemaphore::Create("obj.reply", 0, 1);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the holder is killed" : "the holder ends");
    const PeerWindows peer = harness_.StartWith("FullPeerWnd", "obj", {}, errors_);
    const pid_t reader = harness_.LastPid();
    const std::size_t before = OpenDescriptors(reader);
    // One process holds as many rings as the mailbox reads (written whatever this test's transport is).
    peer_test::Child holder({FERROW_WIN_PEER, "--hold", "512", std::to_string(peer.top)}, {{"FERROW_POST_RINGS", "1"}});
    ASSERT_EQ(holder.ReadLine(kMailboxFarTooLate), "HELD 512");
    const auto start = Clock::now();
    while (OpenDescriptors(reader) < before + 512 && Clock::now() - start < kMailboxFarTooLate)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(OpenDescriptors(reader), before + 512) << "the peer does not hold the rings";

    // A client with one request: it posts once and waits for the answer, as the request channel does.
    // The peer is busy meanwhile (stopped), so the request is in the ring before the ring is looked at.
    auto client = compat::CreateRealWindowSystem();
    ASSERT_EQ(::kill(reader, SIGSTOP), 0);
    const bool posted = client->PostMessage(peer.top, peer::kSignal, 0, 0);
    ASSERT_EQ(::kill(reader, SIGCONT), 0);
    ASSERT_TRUE(posted);
    ASSERT_EQ(reply.Wait(kMailboxFarTooLate), compat::WaitResult::kSignalled) << "the request in the refused ring was lost";
    // Its later frames come as datagrams, in order behind it.
    ASSERT_TRUE(client->PostMessage(peer.top, peer::kSequence, 0, 0));
    EXPECT_EQ(QueryUntil(*client, peer.top, 1), 1);
    if (RingsOn()) {
      EXPECT_EQ(LinesWith(ReadErrors(), "is refused"), 1u) << ReadErrors();
    }

    if (killed) {
      holder.Kill();
    } else {
      holder.CloseInput();
      ASSERT_EQ(holder.Wait(), 0);
    }
    // Nothing is handed over from here on: the peer sees the writer end by itself.
    const auto end = Clock::now();
    while (OpenDescriptors(reader) > before + 2 && Clock::now() - end < kMailboxFarTooLate)
      std::this_thread::sleep_for(5ms);
    EXPECT_LE(OpenDescriptors(reader), before + 2) << "the rings of the ended writer are still held";
    harness_.Kill();
  }
}

// More writer processes than are watched through a descriptor: the rings of those past them go when they
// end as well, with nothing else handed over or ending after them.
TEST_F(PostRingTest, RingsOfWritersPastTheWatchedOnesGoWhenTheyEnd) {
  const PeerWindows peer = harness_.StartWith("ManyWritersPeerWnd", "obj", {}, errors_);
  const pid_t reader = harness_.LastPid();
  const std::size_t before = OpenDescriptors(reader);
  const auto hold = [&](std::size_t count) {
    return std::make_unique<peer_test::Child>(
        std::vector<std::string>{FERROW_WIN_PEER, "--hold-apart", std::to_string(count), std::to_string(peer.top)},
        std::map<std::string, std::optional<std::string>>{{"FERROW_POST_RINGS", "1"}});
  };
  const auto wait_for = [&](auto done) {
    const auto start = Clock::now();
    while (!done() && Clock::now() - start < kMailboxFarTooLate) std::this_thread::sleep_for(5ms);
    return done();
  };
  // The watched ones first, then a few past them: each holds a ring and a process descriptor of the peer.
  constexpr std::size_t kPast = 4;
  auto watched = hold(compat::WriterWatch::kMostWatched);
  ASSERT_EQ(watched->ReadLine(kMailboxFarTooLate), "HELD " + std::to_string(compat::WriterWatch::kMostWatched));
  auto past = hold(kPast);
  ASSERT_EQ(past->ReadLine(kMailboxFarTooLate), "HELD " + std::to_string(kPast));
  const std::size_t all = before + 2 * compat::WriterWatch::kMostWatched + kPast;
  ASSERT_TRUE(wait_for([&] { return OpenDescriptors(reader) >= all; })) << OpenDescriptors(reader) << " of " << all;

  // Killed, so their rings are never closed: the peer sees them end.
  watched->CloseInput();
  ASSERT_EQ(watched->Wait(), 0);
  ASSERT_TRUE(wait_for([&] { return OpenDescriptors(reader) <= before + 2 * kPast + 2; })) << OpenDescriptors(reader);
  past->CloseInput();
  ASSERT_EQ(past->Wait(), 0);
  EXPECT_TRUE(wait_for([&] { return OpenDescriptors(reader) <= before + 2; }))
      << OpenDescriptors(reader) - before << " descriptors of ended writers are still held";
}

// A ring whose descriptor the mailbox cannot receive (it has none left) never reaches its reader: the
// writer, told so, sends what it put in the ring as datagrams.
TEST_F(PostRingTest, AFrameInARingTheMailboxCouldNotReceiveIsSentAgain) {
  const PeerWindows peer = harness_.StartWith("TightPeerWnd", "obj", {}, errors_);
  const pid_t reader = harness_.LastPid();
  // The lowest free descriptor number of the peer: from there on it can open nothing.
  std::set<int> open;
  for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(reader) + "/fd"))
    open.insert(std::stoi(item.path().filename().string()));
  int lowest_free = 0;
  while (open.count(lowest_free) != 0) ++lowest_free;
  rlimit before {};
  ASSERT_EQ(::prlimit(reader, RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit tight{static_cast<rlim_t>(lowest_free), before.rlim_max};
  ASSERT_EQ(::prlimit(reader, RLIMIT_NOFILE, &tight, nullptr), 0);

  auto client = compat::CreateRealWindowSystem();
  ASSERT_TRUE(client->PostMessage(peer.top, peer::kSequence, 0, 0));
  if (RingsOn()) {
    ASSERT_TRUE(WaitForErrors("could not be received")) << ReadErrors();
  }
  ASSERT_EQ(::prlimit(reader, RLIMIT_NOFILE, &before, nullptr), 0);
  ASSERT_TRUE(client->PostMessage(peer.top, peer::kSequence, 1, 0));
  EXPECT_EQ(QueryUntil(*client, peer.top, 2), 2);
}

// A receiver that stops reading (a stopped process, a hung loop) holds up only the frames to it: once it
// takes no more posts, posts to another window of another process still go through at once.
TEST_F(PostRingTest, AStoppedReceiverHoldsUpOnlyThePostsToIt) {
  const PeerWindows stopped = harness_.Start("StoppedPeerWnd", "obj");
  const pid_t stopped_pid = harness_.LastPid();
  const PeerWindows healthy = harness_.Start("HealthyPeerWnd", "obj");
  auto& system = harness_.System();
  ASSERT_TRUE(system.PostMessage(healthy.top, peer::kSequence, 0, 0));
  ASSERT_EQ(::kill(stopped_pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{stopped_pid};

  // Posts to the stopped window until it takes no more (its ring and what is kept for it are full).
  std::atomic<bool> full{false};
  std::atomic<bool> done{false};
  std::thread filler([&] {
    while (!done) {
      if (!system.PostMessage(stopped.top, compat::kWmUser + 50, 0, 0)) full = true;
    }
  });
  struct StopFiller {
    std::atomic<bool>& done;
    std::thread& thread;
    ~StopFiller() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } stop_filler{done, filler};
  const auto start = Clock::now();
  while (!full && Clock::now() - start < kMailboxFarTooLate) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(full) << "the stopped window's mailbox never filled";

  // A post that waited for room would wait 2 s, and one that waited on another's wait about as long: the
  // posts to the healthy window would take 1,000 s, where they take milliseconds.
  constexpr std::uint32_t kPosts = 500;
  std::uint32_t posted = 0;
  const auto posting = Clock::now();
  while (posted < kPosts && Clock::now() - posting < kMailboxFarTooLate) {
    ASSERT_TRUE(system.PostMessage(healthy.top, peer::kSequence, ++posted, 0)) << posted;
  }
  const auto took = Clock::now() - posting;
  done = true;
  filler.join();  // its posts end before the query below
  RecordProperty("posts_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  ASSERT_EQ(posted, kPosts) << "a post to a healthy window waited on the stopped one";
  EXPECT_EQ(QueryUntil(system, healthy.top, kPosts + 1), static_cast<std::int32_t>(kPosts + 1));
}

// One thread that serves requests and refreshes every window in turn, as the Manager does: once a stopped
// window's mailbox is full, a post to it is kept (or dropped) at once, so the refreshes go on, the healthy
// window gets its posts, a client's request is answered meanwhile, and what the stopped window was posted
// comes in order when it reads again.
TEST_F(PostRingTest, OnePosterRefreshingAStoppedWindowNeverWaitsOnIt) {
  const PeerWindows stopped = harness_.Start("StoppedPeerWnd", "obj");
  const pid_t stopped_pid = harness_.LastPid();
  const PeerWindows healthy = harness_.Start("HealthyPeerWnd", "obj");
  auto& system = harness_.System();
  ASSERT_EQ(::kill(stopped_pid, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{stopped_pid};

  // A refresh posts three frames to the stopped window (a view and a folder tree's key down and up) and
  // one to the healthy one; past a ring's worth (or a socket queue's: some 340 rounds) the stopped mailbox
  // is full. A refresh that then waited for room would wait 2 s a post: the rounds past it would take
  // well over half an hour, where all of them take milliseconds.
  constexpr std::uint32_t kRefresh = compat::kWmUser + 60;
  constexpr std::uint32_t kRequest = compat::kWmUser + 61;
  constexpr std::uint32_t kRounds = 1000;
  std::atomic<std::uint32_t> rounds{0};
  std::atomic<bool> stalled{false};  // the rounds ran past kMailboxFarTooLate
  std::vector<Clock::duration> round_times;
  const auto began = Clock::now();
  Hwnd server = 0;
  compat::LoopId server_loop = 0;
  std::promise<void> ready;
  std::thread serving([&] {
    EXPECT_TRUE(system.RegisterClass("ServingWnd", [&](Hwnd self, std::uint32_t message, std::uint32_t, std::int32_t) {
      if (message == kRequest) return 1;
      if (message != kRefresh) return 0;
      const auto start = Clock::now();
      const std::uint32_t round = rounds.load();
      for (std::uint32_t k = 0; k < 3; ++k) system.PostMessage(stopped.top, peer::kSequence, round * 3 + k, 0);
      system.PostMessage(healthy.top, peer::kSequence, round, 0);
      round_times.push_back(Clock::now() - start);
      if (Clock::now() - began > kMailboxFarTooLate) stalled = true;
      rounds = round + 1;
      if (round + 1 < kRounds && !stalled) system.PostMessage(self, kRefresh, 0, 0);
      return 0;
    }));
    server = system.CreateWindow("ServingWnd", 0);
    server_loop = system.CurrentLoop();
    ready.set_value();
    system.RunMessageLoop();
  });
  ready.get_future().wait();
  struct Quit {
    compat::WindowSystem& system;
    compat::LoopId loop;
    std::thread& thread;
    ~Quit() {
      system.PostTask(loop, [this] { system.PostQuitMessage(0); });
      thread.join();
    }
  } quit{system, server_loop, serving};
  ASSERT_NE(server, compat::kNoWindow);

  // A client of another window system asks while the refreshes go on, once the stopped mailbox is full.
  auto client = compat::CreateRealWindowSystem();
  ASSERT_TRUE(system.PostMessage(server, kRefresh, 0, 0));
  while (rounds < kRounds / 2 && !stalled) std::this_thread::sleep_for(1ms);
  std::vector<Clock::duration> answers;
  for (int i = 0; i < 20 && !stalled; ++i) {
    const auto asked = Clock::now();
    ASSERT_EQ(client->SendMessage(server, kRequest, 0, 0, kMailboxFarTooLate).value, 1);
    answers.push_back(Clock::now() - asked);
  }
  while (rounds < kRounds && !stalled) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(stalled) << "a refresh waited on the stopped window: " << rounds.load() << " rounds";
  ASSERT_EQ(rounds.load(), kRounds);
  // The healthy window has every post.
  EXPECT_EQ(system.SendMessage(healthy.top, peer::kQuery, 0, 0, kMailboxFarTooLate).value,
            static_cast<std::int32_t>(kRounds));
  ASSERT_EQ(answers.size(), 20u);
  std::sort(answers.begin(), answers.end());
  std::sort(round_times.begin(), round_times.end());
  const auto us = [](Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  RecordProperty("median_answer_us", us(answers[answers.size() / 2]));
  RecordProperty("worst_answer_us", us(answers.back()));
  RecordProperty("worst_round_us", us(round_times.back()));

  // Read again, the stopped window gets what it was posted, in order.
  ASSERT_EQ(::kill(stopped_pid, SIGCONT), 0);
  EXPECT_EQ(QueryUntil(system, stopped.top, kRounds * 3), static_cast<std::int32_t>(kRounds * 3));
}

// A runtime folder whose sockets' paths are too long for a socket address (XDG_RUNTIME_DIR of 200
// characters): posts, sends, their answers and rings all go, through the folder's descriptor.
TEST(RuntimeFolderTest, WindowsTalkInARuntimeFolderOf200Characters) {
  const std::string unique = compat_test::UniquePrefix("rl");
  std::string long_dir = (std::filesystem::temp_directory_path() / ("ferrow-" + unique + "-")).string();
  long_dir.append(200 - long_dir.size(), 'r');
  ASSERT_EQ(::mkdir(long_dir.c_str(), 0700), 0) << long_dir;
  {
    compat_test::ScopedRuntimeFolder runtime(long_dir);
    compat_test::ScopedPrefix prefix("rl");
    ProcessHarness harness;
    const PeerWindows peer = harness.Start("LongFolderWnd", "obj");
    const compat::WindowRegistry registry(compat::RuntimeDir() / "ferrow-windows");
    const auto entry = registry.Read(peer.top);
    ASSERT_TRUE(entry);
    ASSERT_GE(registry.SocketPath(entry->owner, entry->mailbox).string().size(), sizeof(sockaddr_un::sun_path));
    auto& system = harness.System();
    EXPECT_EQ(system.FindWindow("LongFolderWnd"), peer.top);
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(system.PostMessage(peer.top, peer::kSequence, i, 0));
    const auto answer = system.SendMessage(peer.top, peer::kQuery, 0, 0, kMailboxFarTooLate);
    EXPECT_EQ(answer.status, SendStatus::kAnswered);
    EXPECT_EQ(answer.value, 20);
    // The answer to a send goes back to this process's socket, named through the folder's descriptor.
    EXPECT_EQ(system.SendMessage(peer.top, peer::kEchoL, 0, -7, kMailboxFarTooLate).value, -7);
  }
  std::error_code ignored;
  std::filesystem::remove_all(long_dir, ignored);
}

// Where the runtime folder cannot be used, making a window system fails with an error that names the
// folder and what is wrong with it.
TEST(RuntimeFolderTest, AnUnusableRuntimeFolderIsNamedInTheError) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("ferrow-" + compat_test::UniquePrefix("ru"));
  ASSERT_TRUE(std::filesystem::create_directory(base));
  const std::string open_folder = (base / "open").string();
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
  const std::string a_file = (base / "file").string();
  std::ofstream(a_file) << "x";
  const std::string missing = (base / "missing" / "runtime").string();
  struct Case {
    std::string folder;
    const char* says;
  };
  const Case cases[] = {
      {open_folder, "is open to other users"},
      {a_file, "is not a folder"},
      {missing, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    compat_test::ScopedRuntimeFolder runtime(c.folder);
    try {
      compat::CreateRealWindowSystem();
      ADD_FAILURE() << "made a window system";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.folder), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

}  // namespace
