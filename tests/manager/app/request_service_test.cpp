// The Manager's request service in one process: the record copy and its text terminators, the busy
// reply, exceptions, nested request messages, late replies, the extended wait and the connects that the
// tray's Disconnect holds, on real shared memory and semaphores.
#include "manager/app/request_service.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "tests/manager/app/request_service_fixture.h"

namespace {

using namespace std::chrono_literals;

class RequestServiceTest : public request_service_test::ServiceFixture {
 protected:
  void SetUp() override { StartService("krs", true, R"({"model": "Dovev"})"); }

  // Writes a request as a client does and hands the message to the service; returns its number.
  uint32_t Send(int32_t code, const std::function<void(KernelRequest&)>& fill = {}, int32_t family = 9) {
    const uint32_t sequence = request_channel::ClaimSequence(*record_, 1s);
    record_->FamilyCode = family;
    record_->CommandCode = code;
    record_->ErrorCode = 0;
    record_->TextResult.Assign("");
    record_->ExtendedWaitMs = 0;
    if (fill) fill(*record_);
    request_channel::PublishSequence(*record_, sequence);
    service_->OnRequestMessage();
    return sequence;
  }
  int Taken() const { return objects_.Taken.Value(); }
  int Complete() const { return objects_.Complete.Value(); }
  int Extended() const { return objects_.Extended.Value(); }
  void Drain() {
    for (auto* s : {&objects_.Taken, &objects_.Complete, &objects_.Extended}) {
      while (s->TryWait() == compat::WaitResult::kSignalled) {
      }
    }
  }

};

TEST_F(RequestServiceTest, ServesTheRecordAndEchoesItsNumber) {
  const uint32_t sequence = Send(2060);
  EXPECT_EQ(record_->TextResult.str(), "Dovev");
  EXPECT_EQ(request_channel::ReadReplyState(*record_, sequence), request_channel::ReplyState::kServed);
  EXPECT_EQ(Taken(), 1);
  EXPECT_EQ(Complete(), 1);
  EXPECT_EQ(Extended(), 0);
  // The same message again, or one without a published request, serves and releases nothing.
  Drain();
  service_->OnRequestMessage();
  EXPECT_EQ(Taken() + Complete() + Extended(), 0);
  EXPECT_EQ(device_.dispatched, 1);
}

TEST_F(RequestServiceTest, ANameThatCannotBeRemovedIsReportedAndTheOthersAreRemoved) {
  // A folder with something in it where the mapping's file was: unlink fails with more than "gone".
  const std::filesystem::path mapping = objects_.Mapping.OsName();
  std::filesystem::remove(mapping);
  std::filesystem::create_directory(mapping);
  std::ofstream(mapping / "kept") << "x";
  std::vector<std::string> reports;
  objects_.Unlink([&](const std::string& text) { reports.push_back(text); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(mapping.string()), std::string::npos) << reports[0];
  for (const std::string& name : {objects_.Taken.OsName(), objects_.Complete.OsName(), objects_.Extended.OsName(),
                                  objects_.ClientsLock.OsName(), objects_.Serving.OsName()}) {
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
  }
  std::filesystem::remove_all(mapping);
}

TEST_F(RequestServiceTest, TextFieldsEndInsideTheirCapacity) {
  KernelRequest seen;
  device_.before = [&](KernelRequest& request) { seen = request; };
  Send(2110, [](KernelRequest& r) {
    std::memset(r.TextArg1.Text, 'a', sizeof r.TextArg1.Text);
    std::memset(r.TextArg1.Padding, 'p', sizeof r.TextArg1.Padding);
    r.TextArg1.Capacity = 1 << 30;
    std::memset(r.TrackRecord.Artist.Text, 'b', sizeof r.TrackRecord.Artist.Text);
    std::memset(r.TrackRecord.FileName.Text, 'c', sizeof r.TrackRecord.FileName.Text);
    std::memset(r.IdArg.Name, 'd', sizeof r.IdArg.Name);
    std::memset(r.NoteText, 'e', sizeof r.NoteText);
    std::memset(r.ContactRecord.Fields[26].Text, 'f', sizeof r.ContactRecord.Fields[26].Text);
  });
  EXPECT_EQ(seen.TextArg1.View(), std::string(256, 'a'));
  EXPECT_EQ(seen.TextArg1.Capacity, 256);
  EXPECT_EQ(seen.TrackRecord.Artist.View(), std::string(256, 'b'));
  EXPECT_EQ(seen.TrackRecord.FileName.View(), std::string(260, 'c'));
  EXPECT_EQ(seen.IdArg.NameView(), std::string(256, 'd'));
  EXPECT_EQ(seen.NoteView(), std::string(KernelRequest::kNoteCapacity, 'e'));
  EXPECT_EQ(seen.ContactRecord.Fields[26].View(), std::string(260, 'f'));
  EXPECT_EQ(device_.GetOwnerName(), std::string(256, 'a'));
}

TEST_F(RequestServiceTest, ErrorReplies) {
  struct Case {
    const char* name;
    std::function<void()> raise;  // empty: the device is busy
    uint32_t code;
    std::string source;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"device exception", [] { throw KernelDeviceException(0x80070057u, "Oru", "Bad argument."); }, 0x80070057u,
       "Oru", "Bad argument."},
      {"other exception", [] { throw std::runtime_error("Out of paper."); }, 0x80004005u, "Manager",
       "Out of paper."},
      {"anything else", [] { throw 7; }, 0x80004005u, "Manager", "The operation failed."},
      {"busy", {}, 0x800700AAu, "Manager", "The device is busy."},
  };
  service_->SetLockWait(100ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drain();
    std::thread holder;
    std::atomic<bool> held{false}, release{false};
    if (c.raise) {
      device_.before = [&](KernelRequest&) { c.raise(); };
    } else {
      device_.before = {};
      holder = std::thread([&] {
        device_.Lock().lock();
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
        device_.Lock().unlock();
      });
      while (!held) std::this_thread::sleep_for(1ms);
    }
    const uint32_t sequence = Send(2060);
    release = true;
    if (holder.joinable()) holder.join();
    EXPECT_EQ(static_cast<uint32_t>(record_->ErrorCode), c.code);
    EXPECT_EQ(record_->ErrorSource.str(), c.source);
    EXPECT_EQ(record_->ErrorDetail.str(), c.detail);
    EXPECT_EQ(request_channel::ReadReplyState(*record_, sequence), request_channel::ReplyState::kServed);
    EXPECT_EQ(Complete(), 1);
  }
  // The device serves again afterwards.
  device_.before = {};
  Send(2060);
  EXPECT_EQ(record_->ErrorCode, 0);
  EXPECT_EQ(record_->TextResult.str(), "Dovev");
}

TEST_F(RequestServiceTest, NestedRequestMessageWaitsForTheRequestBeingServed) {
  int deferred = 0;
  service_->SetDeferredHandler([&] { ++deferred; });
  device_.before = [&](KernelRequest&) {
    // A message pump inside the operation delivers another request message.
    service_->OnRequestMessage();
    EXPECT_EQ(deferred, 0);
  };
  Send(2060);
  EXPECT_EQ(device_.dispatched, 1);
  EXPECT_EQ(service_->ServedCount(), 1u);
  EXPECT_EQ(deferred, 1);
  EXPECT_EQ(record_->TextResult.str(), "Dovev");
}

TEST_F(RequestServiceTest, LateReplyNeverOverwritesTheNextClientsRecord) {
  uint32_t next = 0;
  device_.before = [&](KernelRequest&) {
    // The client gave up; the next one claims the record and writes its arguments.
    next = request_channel::ClaimSequence(*record_, 1s);
    record_->TextArg1.Assign("next client's argument");
    record_->TextResult.Assign("");
  };
  Send(2060);
  EXPECT_EQ(record_->TextArg1.str(), "next client's argument");
  EXPECT_EQ(record_->TextResult.str(), "");
  EXPECT_EQ(request_channel::ReadReplyState(*record_, next), request_channel::ReplyState::kOther);
  // Complete is released all the same; the next client's own request is served normally.
  EXPECT_EQ(Complete(), 1);
  device_.before = {};
  request_channel::PublishSequence(*record_, next);
  record_->CommandCode = 2060;
  service_->OnRequestMessage();
  EXPECT_EQ(request_channel::ReadReplyState(*record_, next), request_channel::ReplyState::kServed);
  EXPECT_EQ(record_->TextResult.str(), "Dovev");
}

TEST_F(RequestServiceTest, ExtendedWaitReleasesCompleteAtOnceAndExtendedAtTheEnd) {
  int complete_during = -1, extended_during = -1;
  device_.before = [&](KernelRequest&) {
    EXPECT_TRUE(RequestService::ExtendCurrentRequest(2500));
    EXPECT_FALSE(RequestService::ExtendCurrentRequest(100));  // once per request
    complete_during = Complete();
    extended_during = Extended();
    EXPECT_EQ(record_->ExtendedWaitMs, 2500u);
  };
  const uint32_t sequence = Send(2060);
  EXPECT_EQ(complete_during, 1);
  EXPECT_EQ(extended_during, 0);
  EXPECT_EQ(Extended(), 1);
  EXPECT_EQ(record_->ExtendedWaitMs, 2500u);
  EXPECT_EQ(request_channel::ReadReplyState(*record_, sequence), request_channel::ReplyState::kServed);
  // Outside a request nothing can be extended.
  EXPECT_FALSE(RequestService::ExtendCurrentRequest(100));
}

// After the tray's Disconnect the connects of the clients that asked before are answered without
// connecting (VerifyDevice connects first on a player: it is held too); a client that asks for the first
// time opens the player anew and ends the hold, as the tray's Connect does.
TEST_F(RequestServiceTest, TheTraysDisconnectHoldsTheConnectsOfTheClientsThatAskedBefore) {
  device_.LoadJson(R"({"model": "Dovev", "verify_model": 1})");
  const auto ask = [&](int32_t code, int32_t thread) {
    Send(code, [&](KernelRequest& r) {
      r.CallerThreadId = thread;
      r.IntResult = 0;
      if (code == 2000) r.DriverId.Id[0] = 5;  // the Dovev icon's model
    });
    return record_->IntResult;
  };
  constexpr int32_t kWindow = 101, kShellCommand = 202;
  ask(2000, kWindow);
  ask(2010, kWindow);
  ASSERT_EQ(device_.IsOpen(), 1);

  device_.CloseDevice();
  service_->Hold().Begin();
  const int dispatched = device_.dispatched;
  EXPECT_EQ(ask(2000, kWindow), 1) << "no player of another model";
  for (int again = 0; again < 3; ++again) ask(2010, kWindow);
  EXPECT_EQ(device_.dispatched, dispatched);
  EXPECT_EQ(device_.IsOpen(), 0);
  // Other requests are served as ever.
  ask(2060, kWindow);
  EXPECT_EQ(record_->TextResult.str(), "Dovev");
  EXPECT_TRUE(service_->Hold().Held());

  // A program that asks for the first time opens the player anew.
  ask(2010, kShellCommand);
  EXPECT_EQ(device_.IsOpen(), 1);
  EXPECT_FALSE(service_->Hold().Held());

  // Held again, both threads are known now; the tray's Connect ends it.
  device_.CloseDevice();
  service_->Hold().Begin();
  ask(2010, kShellCommand);
  ask(2000, kWindow);
  EXPECT_EQ(device_.IsOpen(), 0);
  service_->Hold().End();
  ask(2000, kWindow);
  EXPECT_EQ(device_.IsOpen(), 1);
}

TEST_F(RequestServiceTest, NoDeviceReply) {
  service_->SetDevice(nullptr);
  Send(2060);
  EXPECT_EQ(static_cast<uint32_t>(record_->ErrorCode), 0x8007048Fu);
  EXPECT_EQ(record_->ErrorDetail.str(), "Pemmet Manager has no device connected.");
}

}  // namespace
