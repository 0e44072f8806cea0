// The client against a serving process over the real channel: connection failures, time-outs, error
// and information replies, the capability cache, argument refusals, the extended wait, and two client
// processes at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "channel_harness.h"
#include "client_limits.h"
#include "compat/ipc/file_lock.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/shared_memory.h"
#include "core/device/request_channel.h"
#include "core/util/manager_answer.h"
#include "explorer/client/kernel_device_client.h"

namespace {

using channel_test::ChannelFixture;

struct Failure {
  int32_t code = 0;
  std::string source, detail;
};

template <typename F>
Failure Expect(F&& f) {
  try {
    f();
  } catch (const KernelDeviceClientException& e) {
    return Failure{e.RecordCode(), e.Source(), e.Detail()};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes `file`, which a server started with --hold waits for, on a thread of its own once `ready` holds, or
// when the bound passed without it (a client that never gave up then gets the held reply, and its test
// fails on that). `ready` must stay callable until the object goes.
class MakeFileWhen {
 public:
  MakeFileWhen(std::filesystem::path file, std::function<bool()> ready)
      : thread_([file = std::move(file), ready = std::move(ready)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // bounds a hang only
          while (!ready() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          std::ofstream(file).close();
        }) {}
  MakeFileWhen(const MakeFileWhen&) = delete;
  MakeFileWhen& operator=(const MakeFileWhen&) = delete;
  ~MakeFileWhen() { thread_.join(); }

 private:
  std::thread thread_;
};

const char* kTimeoutDetail =
    "Your device did not complete an operation within 60 seconds.\nThis is not a crash.  Contact Tollwick for help "
    "with this issue.";

class ClientChannel : public ChannelFixture {
 protected:
  // Requests are to be answered unless a test shortens a limit to see it run out.
  ClientChannel() { client_test::LimitOnlyHangs(client_); }
  void Connect(int32_t family = 9) {
    ASSERT_EQ(client_.Connect(family, KernelId(1), KernelId(0), compat::kNoWindow), 1);
  }
  std::string Log() const { return (dir_ / "server.log").string(); }
  KernelDeviceClient client_;
};

TEST_F(ClientChannel, NoManagerWindowFailsBeforeAnythingIsWritten) {
  EXPECT_EQ(client_.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow), 0);
  Failure f = Expect([&] { client_.GetHardwareVersion(); });
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.source, "Device Connection");
  EXPECT_EQ(f.detail, "Pemmet Manager is not running.");
  EXPECT_EQ(client_.HasMemorySegments(), 0);  // capabilities never raise

  // Connected once, then the Manager goes: the record keeps every byte.
  server_.Start(edition_, {"--recording"});
  Connect();
  EXPECT_EQ(client_.GetOwnerName(), "reply-GetOwnerName");
  EXPECT_FALSE(client_.PeerGone());
  server_.Stop();
  EXPECT_TRUE(client_.PeerGone());  // what a transfer's wait for its completion asks
  std::vector<unsigned char> before(sizeof(KernelRequest));
  std::memcpy(before.data(), client_.View, before.size());
  f = Expect([&] { (void)client_.SetOwnerName("new owner"); });  // throws: no answer
  EXPECT_EQ(f.detail, "Pemmet Manager is not running.");
  EXPECT_EQ(std::memcmp(before.data(), client_.View, before.size()), 0);
}

// A Manager whose window lives but that takes no request does not answer: named by its pid.
TEST_F(ClientChannel, ManagerThatNeverTakesDoesNotAnswer) {
  server_.Start(edition_, {"--mode", "never-take"});
  Connect();
  client_.TakenTimeout = 200;
  const Failure f = Expect([&] { client_.GetTotalFree(); });
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.source, "Device Connection");
  EXPECT_EQ(f.detail, "Pemmet Manager (pid " + std::to_string(server_.Pid()) +
                          ") does not answer: it runs but did not answer in time (busy or hung).");
}

// A stopped Manager (Ctrl-Z) is told without waiting out the time a request has to be taken.
TEST_F(ClientChannel, AStoppedManagerIsToldAtOnce) {
  server_.Start(edition_);
  Connect();
  client_.TakenTimeout = 120000;
  ::kill(server_.Pid(), SIGSTOP);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // bounds a failure only
  while (!ProcessStopped(server_.Pid()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(ProcessStopped(server_.Pid()));
  const Failure f = Expect([&] { client_.GetTotalFree(); });
  ::kill(server_.Pid(), SIGCONT);
  const std::string pid = std::to_string(server_.Pid());
  EXPECT_EQ(f.detail, "Pemmet Manager (pid " + pid + ") does not answer: it is stopped (resume it with fg on its "
                      "terminal, or kill -CONT " + pid + ").");
}

TEST_F(ClientChannel, ManagerThatNeverCompletesTimesOutWithTheCommandCode) {
  server_.Start(edition_, {"--mode", "never-complete"});
  Connect();
  client_.CompleteTimeout = 200;
  const Failure f = Expect([&] { client_.GetTrackInfo(KernelId(3), *std::make_unique<_AUDIODATA>()); });
  EXPECT_EQ(f.code, 4040);
  EXPECT_EQ(f.source, "Device Timeout");
  EXPECT_EQ(f.detail, kTimeoutDetail);
}

// A Manager that dies during a request is told as soon as it is gone: a client that waited out the time
// a request has to complete (an hour here) would hold the test until its time limit.
TEST_F(ClientChannel, AManagerThatDiesMidRequestIsNotRunningAtOnce) {
  constexpr std::chrono::minutes kFarTooLate{2};
  server_.Start(edition_, {"--mode", "never-complete", "--log", Log()});
  Connect();
  client_.CompleteTimeout = static_cast<uint32_t>(std::chrono::milliseconds(std::chrono::hours(1)).count());
  std::thread killer([&] {
    // Once the Manager has taken the request (its log has the line), it dies.
    const auto deadline = std::chrono::steady_clock::now() + kFarTooLate;
    while (Lines(Log()).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    server_.Kill();
  });
  const Failure f = Expect([&] { client_.GetTotalFree(); });
  killer.join();
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.source, "Device Connection");
  EXPECT_EQ(f.detail, "Pemmet Manager is not running.");
}

TEST_F(ClientChannel, AClientThatHoldsTheLockIsAnotherProgramNotTheDevice) {
  server_.Start(edition_, {"--recording"});
  Connect();
  client_.TakenTimeout = 100;
  client_.CompleteTimeout = 200;
  // Another client process stopped while it held the clients' lock, half-way through writing a request.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = compat::NamedRobustMutex::Open(request_channel::LockName(theEdition));
    auto mapping = compat::NamedSharedMemory::Open(theEdition.MappingName);
    auto& record = *static_cast<KernelRequest*>(mapping.Data());
    if (lock.Lock(std::chrono::minutes(2)) != compat::NamedRobustMutex::LockResult::kLocked ||
        request_channel::ClaimSequence(record, std::chrono::minutes(2)) == 0) {
      ::_exit(1);
    }
    record.CommandCode = 9999;
    record.TextArg1.Assign("half written");
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const Failure f = Expect([&] { client_.GetTotalFree(); });
  EXPECT_EQ(f.code, request_channel::kReplyBusyCode);
  EXPECT_EQ(f.source, "Device Connection");
  EXPECT_EQ(f.detail, request_channel::kClientLockHeld);
  // Killed holding it: the next request takes the lock and is answered as its own (the short limits above
  // only shortened the wait for the lock).
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  client_test::LimitOnlyHangs(client_);
  EXPECT_EQ(client_.GetOwnerName(), "reply-GetOwnerName");
  EXPECT_EQ(client_.GetTrackTitle(KernelId(3)), "reply-GetTrackTitle");
}

TEST_F(ClientChannel, ErrorRepliesRaiseTheRecordsTextsAndNoticesStillReturn) {
  server_.Start(edition_, {"--mode", "throw"});
  Connect();
  // A device exception: the Manager's failure reply with the exception's text.
  Failure f = Expect([&] { client_.GetTotalFree(); });
  EXPECT_EQ(static_cast<uint32_t>(f.code), 0x80004005u);
  EXPECT_EQ(f.source, "Manager");
  EXPECT_EQ(f.detail, "plain failure");
  // An unchecked code reads its (cleared) reply and raises nothing.
  EXPECT_EQ(client_.GetVersionText(), "");
  // The notice is shown and the reply still comes back.
  EXPECT_EQ(client_.GetOwnerName(), "owner-with-notice");
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "A notice from the device.");
  EXPECT_EQ(boxes[0].flags & compat::kMbIconInformation, compat::kMbIconInformation);
}

TEST_F(ClientChannel, RequestOfAnotherFamilyGetsTheNoDeviceReply) {
  server_.Start(edition_, {"--recording"});
  Connect(6);
  const Failure f = Expect([&] { client_.GetHardwareVersion(); });
  EXPECT_EQ(static_cast<uint32_t>(f.code), 0x8007048Fu);
  EXPECT_EQ(f.source, "Device Connection");
  EXPECT_EQ(f.detail, "Pemmet Manager has no device connected.");
}

TEST_F(ClientChannel, CapabilitiesAreFetchedOnceInOrderAndAgainAfterAFailure) {
  // First the Manager takes but never completes: the load fails at its first code and stays pending.
  server_.Start(edition_, {"--recording", "--mode", "never-complete", "--log", Log()});
  Connect();
  client_.CompleteTimeout = 150;
  EXPECT_EQ(client_.CanSearch(), 0);
  EXPECT_EQ(Lines(Log()), std::vector<std::string>{"3010"});
  client_test::LimitOnlyHangs(client_);
  server_.Stop();
  std::filesystem::remove(Log());

  server_.Start(edition_, {"--recording", "--log", Log()});
  ASSERT_EQ(client_.Reconnect(), 1);
  EXPECT_EQ(client_.HasMemorySegments(), 0x5EED0000 + 41);
  EXPECT_EQ(client_.Flag13010(), 0x5EED0000 + 234);
  std::vector<std::string> codes;
  for (const std::string& line : Lines(Log())) codes.push_back(line.substr(0, line.find('\t')));
  std::vector<std::string> expected;
  for (int32_t code : KernelChannelClient::kCapabilityCodes) expected.push_back(std::to_string(code));
  EXPECT_EQ(codes, expected);

  // Filled: answered without the channel, also once the Manager is gone.
  server_.Stop();
  EXPECT_EQ(client_.CanCopyToComputer(), 0x5EED0000 + 116);
}

TEST_F(ClientChannel, OverlongPathsAndQueriesAreRefusedNamesAreCut) {
  server_.Start(edition_, {"--recording", "--log", Log()});
  Connect();
  const std::string path(256, 'p');
  KernelId out;
  _AUDIODATA record;
  struct Row {
    const char* what;
    std::function<void()> call;
    const char* detail;
  };
  // Each call is refused before it is sent: there is no answer to read.
  const std::vector<Row> rows = {
      {"UploadTrack", [&] { (void)client_.UploadTrack(path.c_str(), record, out); }, "The path is too long (at most 255 bytes)."},
      {"UploadDataFile", [&] { (void)client_.UploadDataFile(path.c_str(), KernelId(1), out); }, "The path is too long (at most 255 bytes)."},
      {"ImportTrackFile", [&] { (void)client_.ImportTrackFile(path.c_str(), record, out); }, "The path is too long (at most 255 bytes)."},
      {"ReadFileTrackInfo", [&] { client_.ReadFileTrackInfo(path.c_str(), record); }, "The path is too long (at most 255 bytes)."},
      {"StartDownload", [&] { client_.StartDownload(KernelId(1), path.c_str(), 0); }, "The path is too long (at most 255 bytes)."},
      {"DownloadTrack", [&] { client_.DownloadTrack(KernelId(1), path.c_str()); }, "The path is too long (at most 255 bytes)."},
      {"RunQuery", [&] { client_.RunQuery(path.c_str(), out); }, "The query is too long (at most 255 bytes)."},
  };
  for (const Row& row : rows) {
    const Failure f = Expect(row.call);
    EXPECT_EQ(static_cast<uint32_t>(f.code), 0x800700CEu) << row.what;
    EXPECT_EQ(f.source, "Request") << row.what;
    EXPECT_EQ(f.detail, row.detail) << row.what;
  }
  EXPECT_FALSE(std::filesystem::exists(Log()));  // nothing was sent
  // 255 bytes travel whole; a long name is cut at a character boundary.
  client_.DownloadTrack(KernelId(1), std::string(255, 'p').c_str());
  std::string name(255, 'n');
  name += "\xC3\xA9\xC3\xA9";  // é é: the first crosses byte 256
  (void)client_.SetOwnerName(name.c_str());  // what travels is checked here, not the answer
  const auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("text:" + std::string(255, 'p')), std::string::npos);
  EXPECT_EQ(lines[1], "2110\tSetOwnerName\ttext:" + std::string(255, 'n'));
}

// Complete comes early with the extended wait, and the reply's own signal is extended, never complete: a
// client that waited for complete again would not get the reply.
TEST_F(ClientChannel, ExtendedWaitFollowsTheCompletionSignal) {
  const std::string farTooLate = std::to_string(client_test::kClientFarTooLateMs);
  server_.Start(edition_, {"--recording", "--mode", "extended:" + farTooLate, "--delay", "300"});
  Connect();
  EXPECT_EQ(client_.GetOwnerName(), "reply-GetOwnerName");
  server_.Stop();

  // The reply is held until the client gave up: its extended wait of one second, not its time to
  // complete, runs out.
  const auto givenUp = dir_ / "given-up";
  server_.Start(edition_, {"--recording", "--mode", "extended:1000", "--hold", givenUp.string()});
  ASSERT_EQ(client_.Reconnect(), 1);
  std::atomic<bool> returned{false};
  Failure f;
  {
    MakeFileWhen release(givenUp, [&] { return returned.load(); });
    f = Expect([&] { client_.GetOwnerName(); });
    returned = true;
  }
  EXPECT_EQ(f.code, 2100);
  EXPECT_EQ(f.source, "Device Timeout");
  EXPECT_EQ(f.detail,
            "Your device did not complete an operation within 1 seconds.\nThis is not a crash.  Contact Tollwick for "
            "help with this issue.");
}

// The Manager finishes an abandoned request, and releases complete, while the next request waits: that
// one gets its own reply.
TEST_F(ClientChannel, LateSignalOfAnAbandonedRequestDoesNotCompleteTheNext) {
  const auto release = dir_ / "release";
  server_.Start(edition_, {"--recording", "--hold", release.string()});
  Connect();
  // The reply is held until the client has given up the request and published the next.
  std::atomic_ref<uint32_t> word(client_.View->RequestSequence);
  std::atomic<uint32_t> abandoned{0};
  MakeFileWhen next(release, [&] {
    const uint32_t w = word.load();
    const uint32_t number = w & request_channel::kSequenceMask;
    return abandoned.load() != 0 && number != abandoned.load() && (w & request_channel::kSequenceWriting) == 0;
  });
  client_.CompleteTimeout = 100;
  EXPECT_EQ(Expect([&] { client_.GetOwnerName(); }).source, "Device Timeout");
  abandoned = word.load() & request_channel::kSequenceMask;
  client_test::LimitOnlyHangs(client_);
  EXPECT_EQ(client_.GetModelName(), "reply-GetModelName");
  EXPECT_EQ(client_.GetTotalFree(), 0x5EED0000 + 50);
}

TEST_F(ClientChannel, TransferErrorIsCapturedWithTheUploadReply) {
  server_.Start(edition_, {"--mode", "upload-error"});
  Connect();
  KernelId out;
  _AUDIODATA record;
  EXPECT_EQ(client_.UploadTrack("/music/a.mp3", record, out), 0);
  // Another process's request changes the record afterwards: the captured values stay.
  client_.View->TransferErrorCode = 77;
  client_.View->TransferErrorText.Assign("someone else's");
  EXPECT_EQ(client_.GetTransferErrorCode(), 0x70);
  EXPECT_EQ(client_.GetTransferErrorText(), "The player's disk is full.");
  // A request that is not an upload leaves the captured values alone.
  client_.GetModelName();
  EXPECT_EQ(client_.GetTransferErrorCode(), 0x70);
  EXPECT_EQ(client_.UploadDataFile("/data/b.txt", KernelId(3), out), 0);
  EXPECT_EQ(client_.GetTransferErrorText(), "The player's disk is full.");
}

TEST_F(ClientChannel, TwoClientProcessesAlwaysGetTheirOwnReplies) {
  std::ostringstream json;
  json << R"({"tracks": [)";
  for (int id = 1; id <= 50; ++id) {
    json << (id > 1 ? "," : "") << R"({"id": )" << id << R"(, "title": "t)" << id << R"(", "tracknum": )" << id
         << "}";
  }
  json << "]}";
  const auto fixture = dir_ / "tracks.json";
  std::ofstream(fixture) << json.str();
  server_.Start(edition_, {"--fixture", fixture.string()});

  std::vector<pid_t> children;
  for (int seed = 1; seed <= 3; ++seed) {
    const auto spawned = compat::SpawnProgram(channel_test::TestBin("channel_test_client"),
                                              {edition_, "300", std::to_string(seed)});
    ASSERT_TRUE(spawned.Ok());
    children.push_back(spawned.pid);
  }
  // This process hammers too, from two threads.
  Connect();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 150; ++k) {
        const int id = (t * 17 + k) % 50 + 1;
        if (client_.GetTrackTitle(KernelId(id)) != "t" + std::to_string(id)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The bound only ends a hung child: three sanitized clients of 300 requests each take a while on a busy machine.
  for (pid_t child : children) EXPECT_EQ(channel_test::WaitChild(child, std::chrono::seconds(180)), 0);
}

}  // namespace
