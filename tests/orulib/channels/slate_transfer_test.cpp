// Sending to the emulated catalogue player: blocks announced with their length whose size adapts to the
// time each block takes on the virtual clock, the last block's padding, the flash-style send of storage 5,
// and every way a send stops: the observer, sources longer or shorter than announced, a failing source and
// repeated CRC failures, each ending the player's write.
#include <gtest/gtest.h>

#include <algorithm>

#include "orulib/base/log.h"
#include "tests/orulib/channels/slate_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

class SlateSendTest : public SlateTest {
 protected:
  // Sends `size` bytes with an observer; returns the block lengths the player took.
  std::vector<uint32_t> Send(OruChannelSlate& channel, uint32_t fid, size_t size, bool observed = true) {
    const Bytes content = Content(size, static_cast<uint8_t>(fid));
    RecordingObserver observer;
    EXPECT_EQ(channel.SendFile(0, SlateTune(fid, size, "T" + std::to_string(fid)), Source(content).get(),
                               observed ? &observer : nullptr),
              ORU_S_OK);
    EXPECT_EQ(player_->FindFile(fid)->content, content);
    return player_->BlockLengths();
  }
  // The player's write was ended: given up, nothing kept, no descriptor, no catalogue change.
  void ExpectAbandoned(uint32_t fid, int aborts) {
    EXPECT_FALSE(player_->FindFile(fid));
    EXPECT_EQ(player_->Aborts(), aborts);
    EXPECT_EQ(player_->DatabaseWrites(), 0);
    ExpectClean();
  }
};

TEST_F(SlateSendTest, ChunksGrowWhileBlocksAreFast) {
  player_->SetBlockTiming(10, 0);  // every block takes 10 ms
  auto channel = OpenSlate();
  EXPECT_EQ(channel->ChunkSize(), 32768u);
  const uint32_t size = 32768 + 262144 + 2097152 + 100000;
  EXPECT_EQ(Send(*channel, 0x10, size), (std::vector<uint32_t>{32768, 262144, 2097152, 131072}));
  EXPECT_EQ(channel->ChunkSize(), 2097152u);
  ExpectClean();
}

TEST_F(SlateSendTest, ChunksFollowTheMeasuredSpeed) {
  player_->SetBlockTiming(0, 1000);  // 1000 bytes per ms
  auto channel = OpenSlate();
  // 32 ms: x8; 262 ms: x2; 524 ms: kept; the last block (229376 bytes, 229 ms) doubles it again.
  EXPECT_EQ(Send(*channel, 0x10, 2097152),
            (std::vector<uint32_t>{32768, 262144, 524288, 524288, 524288, 229376}));
  EXPECT_EQ(channel->ChunkSize(), 1048576u);

  // The next send starts where the last one ended; blocks over 900 ms halve it.
  player_->SetBlockTiming(0, 500);
  EXPECT_EQ(Send(*channel, 0x20, 1048576 + 524288), (std::vector<uint32_t>{1048576, 524288}));
  EXPECT_EQ(channel->ChunkSize(), 262144u);

  // Without an observer: 2 MiB blocks, and the remembered size stays.
  EXPECT_EQ(Send(*channel, 0x30, 3 * 1048576, false), (std::vector<uint32_t>{2097152, 1048576}));
  EXPECT_EQ(channel->ChunkSize(), 262144u);

  // Very slow blocks halve it down to 32768 and no further.
  player_->SetBlockTiming(2000, 0);
  EXPECT_EQ(Send(*channel, 0x40, 262144 + 131072 + 65536 + 32768 + 32768),
            (std::vector<uint32_t>{262144, 131072, 65536, 32768, 32768}));
  EXPECT_EQ(channel->ChunkSize(), 32768u);
  ExpectClean();
}

TEST_F(SlateSendTest, LastBlockIsPaddedToWholeUnits) {
  player_->SetBlockTiming(100, 0);  // 100 ms: the chunk doubles
  auto channel = OpenSlate();
  // A last block of 40000 bytes out of a 65536-byte chunk goes out as 65536 bytes, the rest zero.
  EXPECT_EQ(Send(*channel, 0x10, 32768 + 40000), (std::vector<uint32_t>{32768, 65536}));
  EXPECT_EQ(player_->FindFile(0x10)->Length(), 72768u);
  EXPECT_EQ(Send(*channel, 0x20, 0), (std::vector<uint32_t>{}));  // an empty file: the descriptor only
  EXPECT_EQ(PlayerCatalogue().size(), 2u);
  ExpectClean();
}

TEST_F(SlateSendTest, StorageFiveIsSentAsOnTheFlashPlayers) {
  auto channel = OpenSlate();
  const Bytes content = Content(40000, 1);
  ASSERT_EQ(channel->SendFile(OruChannelSlate::kSystemStorage, SlateTune(0x10, content.size(), "System"),
                              Source(content).get(), nullptr),
            ORU_S_OK);
  EXPECT_EQ(player_->BlockLengths(), (std::vector<uint32_t>{16384, 16384, 16384}));
  ASSERT_EQ(player_->Files(5).size(), 1u);
  EXPECT_EQ(player_->Files(5)[0].content, content);
  EXPECT_EQ(player_->DatabaseWrites(), 0);
  EXPECT_TRUE(player_->Database().empty());  // the catalogue was not even read
  ExpectClean();
}

TEST_F(SlateSendTest, ObserverStopsEndTheWrite) {
  auto channel = OpenSlate();
  const Bytes content = Content(100000, 1);
  RecordingObserver stop_at_once;
  stop_at_once.answer = [](size_t) { return ORU_S_FALSE; };
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "A"), Source(content).get(), &stop_at_once),
            ORU_E_LENGTH_MISMATCH);
  EXPECT_EQ(player_->BlockLengths(), (std::vector<uint32_t>{}));
  ExpectAbandoned(0x10, 1);

  RecordingObserver fail_second;
  fail_second.answer = [](size_t call) { return call == 2 ? ORU_E_FAIL : ORU_S_OK; };
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "A"), Source(content).get(), &fail_second),
            ORU_E_FAIL);
  EXPECT_EQ(player_->BlockLengths(), (std::vector<uint32_t>{32768}));
  ExpectAbandoned(0x10, 2);

  // A failing last progress call ends the write before the descriptor.
  RecordingObserver fail_last;
  fail_last.answer = [&](size_t) {
    const auto ends = std::count(fail_last.calls.begin(), fail_last.calls.end(), std::pair<uint32_t, uint32_t>{100000, 100000});
    return ends == 2 ? ORU_E_FAIL : ORU_S_OK;  // the call after the loop
  };
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "A"), Source(content).get(), &fail_last),
            ORU_E_FAIL);
  ExpectAbandoned(0x10, 3);
}

TEST_F(SlateSendTest, SourcesThatDoNotKeepTheirLength) {
  auto channel = OpenSlate();
  RecordingObserver observer;
  // Longer than announced: found when the second chunk is read.
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, 40000, "A"), Holding(new MisannouncedSource(40000), Content(50000, 1)).get(),
                              &observer),
            ORU_E_LENGTH_MISMATCH);
  EXPECT_EQ(player_->BlockLengths(), (std::vector<uint32_t>{32768}));
  ExpectAbandoned(0x10, 1);
  // Shorter than announced.
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, 50000, "A"), Holding(new MisannouncedSource(50000), Content(40000, 1)).get(),
                              &observer),
            ORU_E_LENGTH_MISMATCH);
  ExpectAbandoned(0x10, 2);
  // A failing source.
  const Bytes content = Content(50000, 1);
  RefPtr<BufferStream> failing = Holding(new FailingSource(40000), content);
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, 50000, "A"), failing.get(), &observer), OruFromErrno(5));
  ExpectAbandoned(0x10, 3);
  // A record whose length is not the source's: refused before anything is sent.
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, 10, "A"), Source(content).get(), &observer), ORU_E_LENGTH_MISMATCH);
  ExpectAbandoned(0x10, 3);
}

TEST_F(SlateSendTest, CrcResendsAreBounded) {
  auto channel = OpenSlate();
  EmulatorFaults faults;
  faults.crcf_before_block = 1;
  faults.crcf_count = 8;
  player_->SetFaults(faults);
  EXPECT_EQ(Send(*channel, 0x10, 100000), (std::vector<uint32_t>{32768, 98304}));  // blocks take no time: x8

  faults.crcf_before_block = 0;
  faults.crcf_count = 9;
  player_->SetFaults(faults);
  const Bytes content = Content(100000, 2);
  RecordingObserver observer;
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x20, content.size(), "B"), Source(content).get(), &observer),
            ORU_E_BAD_RESPONSE);
  EXPECT_FALSE(player_->FindFile(0x20));
  EXPECT_EQ(player_->Aborts(), 1);
  ExpectClean();
}

TEST_F(SlateSendTest, SpeedIsLogged) {
  player_->SetBlockTiming(0, 1000);
  auto channel = OpenSlate();
  std::string log;
  SetDebugSinkHookForTesting([&](const std::string& line) { log += line; });
  Send(*channel, 0x10, 32768);
  SetDebugSinkHookForTesting({});
  EXPECT_NE(log.find("../orucom/oru_channel_slate(767) : Download took 32ms --> 1024000 bytes/second"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace oru_test
