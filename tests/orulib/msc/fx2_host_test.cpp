// The FX2 custom-command link against a scripted player that checks every byte: packets, acknowledgement,
// polls with the command's sequence number, NAKs and the deadline, the process-wide counter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orulib/base/log.h"
#include "orulib/msc/fx2_host.h"
#include "orulib/protocol/scripted_peer.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {
namespace {

using namespace oru;

// Replies have a fixed size, so the bytes after the status are zeros.
Bytes Reply(uint8_t status) {
  Bytes r(kFx2ReplySize, 0);
  r[0] = status;
  return r;
}

// A response with the result word, bytes 5 and 6 set (they must not reach the caller), then `text`.
Bytes Response(uint32_t result, const std::string& text = "") {
  // The text starts at byte 7 and must fit into the kFx2ReplySize - 7 bytes left there. The result
  // goes into bytes 1 to 4, lowest byte first.
  Bytes r = Reply(kFx2Ack);
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(result >> (8 * i));
  r[5] = 0xAB, r[6] = 0xCD;
  std::memcpy(&r[7], text.data(), text.size());
  return r;
}

// Built by hand and not with the encoder, so the polls are checked independently of it. The number
// goes into bytes 6 and 7, low byte first: 0x1234 becomes 0x34, 0x12.
Bytes Poll(uint16_t sequence) {
  Bytes p(kFx2PacketSize, 0);
  std::memcpy(p.data(), "ORUP", 4);
  p[4] = 0x80;
  p[6] = static_cast<uint8_t>(sequence), p[7] = static_cast<uint8_t>(sequence >> 8);
  return p;
}

// Uses the library's own encoder, whose layout is pinned by the literal bytes of the first test.
// Only the parameters come from `packet`; its code is replaced by `code`.
Bytes Command(uint8_t code, uint16_t sequence, const CustomPacket& packet = {}) {
  const auto p = EncodeFx2Packet(kFx2KindCommand, CustomPacket{code, packet.params}, sequence);
  return Bytes(p.begin(), p.end());
}

class Fx2HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook holds a pointer to this fixture, so TearDown has to remove it before the fixture
    // goes away.
    SetDebugSinkHookForTesting([this](const std::string& line) { log_ += line; });
    // The counter is shared by the whole process, so every test needs a known starting number,
    // whatever ran before.
    SetFx2SequenceForTesting(0x1234);
  }
  void TearDown() override { SetDebugSinkHookForTesting({}); }

  // Pauses move this clock forward instead of taking real time, which lets the tests check exact
  // durations.
  ScopedVirtualClock clock_;
  ScriptedPeer peer_;
  // Declared after `peer_`, whose address it keeps, so it is also destroyed first.
  HostImpl link_{&peer_};
  CustomResponse response_;
  std::string log_;
};

TEST_F(Fx2HostTest, CommandAndPollBytesAndTheResponse) {
  CustomPacket packet;
  packet.code = 7;
  packet.SetWord(0, 0x11223344);
  packet.SetWord(8, 0xA0B0C0D0);
  // Parameters start at byte 8 of the packet, so word 0 lands in bytes 8 to 11 and word 8 in bytes
  // 16 to 19, each lowest byte first.
  const Bytes golden = {'O',  'R',  'U',  'P',  0x00, 0x07, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0,
                        0xD0, 0xC0, 0xB0, 0xA0, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,
                        0,    0,    0,    0,    0,    0,    0,    0};
  const Bytes poll = {'O', 'R', 'U', 'P', 0x80, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0,   0,   0,   0,   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // One command takes two exchanges: the packet and its acknowledgement, then a poll with the same
  // number and the real response.
  peer_.Write(golden).Read(Reply(kFx2Ack)).Write(poll).Read(Response(5, "hello"));
  EXPECT_EQ(link_.Transact(packet, &response_, 10000), 5);
  EXPECT_TRUE(peer_.Finished());
  EXPECT_EQ(response_.result, 5);
  EXPECT_EQ(response_.data[0], 'h');  // bytes 5 and 6 of the reply are skipped
  EXPECT_EQ(response_.Text(), "hello");
  EXPECT_EQ(peer_.LastWriteTimeout(), kFx2ExchangeTimeoutMs);
  EXPECT_EQ(peer_.LastReadTimeout(), kFx2ExchangeTimeoutMs);
  EXPECT_EQ(Fx2Sequence(), 0x1235);
  // The first poll was answered, so there was no pause.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 0);
  EXPECT_EQ(log_, "");
}

TEST_F(Fx2HostTest, NaksArePolledAgainWithTheSameNumberAndTheNextCommandTakesTheNext) {
  peer_.Write(Command(4, 0x1234)).Read(Reply(kFx2Ack));
  for (int i = 0; i < 3; ++i) peer_.Write(Poll(0x1234)).Read(Reply(kFx2Nak));
  peer_.Write(Poll(0x1234)).Read(Response(0));
  peer_.Write(Command(4, 0x1235)).Read(Reply(kFx2Ack)).Write(Poll(0x1235)).Read(Response(0));
  EXPECT_EQ(link_.Transact(CustomPacket{4}, &response_, 10000), 0);
  // Each of the three NAKs costs one pause of 200 ms; the successful poll adds none.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 3 * 200);
  EXPECT_EQ(link_.Transact(CustomPacket{4}, &response_, 10000), 0);
  EXPECT_TRUE(peer_.Finished());
}

TEST_F(Fx2HostTest, NaksPastTheTimeOutEndAtTheFirstPauseAfterTheDeadline) {
  peer_.Write(Command(12, 0x1234)).Read(Reply(kFx2Ack));
  // Pauses end at 200, 400 ... 1000 ms with time left (the deadline itself still counts); 1200 is past it.
  for (int i = 0; i < 6; ++i) peer_.Write(Poll(0x1234)).Read(Reply(kFx2Nak));
  EXPECT_EQ(link_.Transact(CustomPacket{12}, &response_, 1000), ORU_E_TIMEOUT);
  EXPECT_TRUE(peer_.Finished());
  // The six polls go out at 0, 200, 400, 600, 800 and 1000 ms. The pause after the last one ends
  // at 1200 ms, past the limit of 1000, so no seventh follows.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 1200);
  // A command that timed out has still used up its number.
  EXPECT_EQ(Fx2Sequence(), 0x1235);
}

TEST_F(Fx2HostTest, TheCounterWrapsAfter65535) {
  // The highest 16-bit number is followed by 0, which is used like any other.
  SetFx2SequenceForTesting(0xFFFF);
  peer_.Write(Command(4, 0xFFFF)).Read(Reply(kFx2Ack)).Write(Poll(0xFFFF)).Read(Response(0));
  peer_.Write(Command(4, 0)).Read(Reply(kFx2Ack)).Write(Poll(0)).Read(Response(0));
  EXPECT_EQ(link_.Transact(CustomPacket{4}, &response_, 10000), 0);
  EXPECT_EQ(Fx2Sequence(), 0);
  EXPECT_EQ(link_.Transact(CustomPacket{4}, &response_, 10000), 0);
  EXPECT_TRUE(peer_.Finished());
}

TEST_F(Fx2HostTest, TheResultWordComesBackEvenWhenNegative) {
  // The player's own result becomes the return value of Transact, so a negative one looks like a
  // failed link. The response is filled in all the same, and its text can still be read.
  peer_.Write(Command(5, 0x1234)).Read(Reply(kFx2Ack)).Write(Poll(0x1234)).Read(Response(0x80070057u, "kept"));
  EXPECT_EQ(link_.Transact(CustomPacket{5}, &response_, 10000), ORU_E_INVALIDARG);
  EXPECT_EQ(response_.Text(), "kept");
}

TEST_F(Fx2HostTest, FailuresAndWhatTheyLog) {
  // Not acknowledged: E_FAIL and the log line; the counter still moves.
  peer_.Write(Command(1, 0x1234)).Read(Reply(0x00));
  EXPECT_EQ(link_.Transact(CustomPacket{1}, &response_, 10000), ORU_E_FAIL);
  EXPECT_NE(log_.find("Packet not acknowledged by device.\n"), std::string::npos) << log_;
  EXPECT_EQ(Fx2Sequence(), 0x1235);
  // The acknowledgement read fails: its error, nothing logged, the counter moves.
  log_.clear();
  peer_.Write(Command(1, 0x1235)).ReadFails(ORU_E_DEVICE_GONE);
  EXPECT_EQ(link_.Transact(CustomPacket{1}, &response_, 10000), ORU_E_DEVICE_GONE);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Fx2Sequence(), 0x1236);
  // A poll read that fails is logged and tried again after a pause.
  peer_.Write(Command(1, 0x1236)).Read(Reply(kFx2Ack)).Write(Poll(0x1236)).ReadFails(ORU_E_TIMEOUT);
  // The repeated poll carries the same number, 0x1236, and the command itself is not sent again.
  peer_.Write(Poll(0x1236)).Read(Response(0));
  EXPECT_EQ(link_.Transact(CustomPacket{1}, &response_, 10000), 0);
  EXPECT_NE(log_.find("Device did not respond at all to command (not even a NAK): 0xc004000b\n"), std::string::npos)
      << log_;
  // A response that is neither acknowledgement nor NAK.
  peer_.Write(Command(1, 0x1237)).Read(Reply(kFx2Ack)).Write(Poll(0x1237)).Read(Reply(0x55));
  // An unknown status ends the command at once: the script holds no further poll and must be used
  // up.
  EXPECT_EQ(link_.Transact(CustomPacket{1}, &response_, 10000), ORU_E_FAIL);
  EXPECT_TRUE(peer_.Finished());
}

TEST_F(Fx2HostTest, SendPacketAndGetCustomResponseUseTheCurrentNumber) {
  peer_.Write(Command(9, 0x1234)).Read(Reply(kFx2Ack)).Write(Poll(0x1234)).Read(Response(0, "x"));
  // These are the two halves of Transact: the first ends with the acknowledgement, the second
  // polls for the response. Both must see the same number, or the response would be asked for
  // under a different one.
  EXPECT_EQ(link_.SendPacket(CustomPacket{9}), ORU_S_OK);
  EXPECT_EQ(link_.GetCustomResponse(&response_, 10000), ORU_S_OK);
  EXPECT_EQ(response_.Text(), "x");
  EXPECT_EQ(Fx2Sequence(), 0x1234);  // only Transact moves the counter
  std::unique_ptr<HostImpl> made;
  EXPECT_EQ(CreateHostImpl(&peer_, &made), ORU_S_OK);
  EXPECT_NE(made, nullptr);
}

}  // namespace
}  // namespace oru_test
