// The first-generation protocol steps on the emulated players: each operation's requests as the player
// saw them, the lock balance after the protocol object ends, and the answers that differ from the later
// players (format, abort, firmware start).
#include <gtest/gtest.h>

#include "orulib1/protocol.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace orucom {
namespace {

using oru_test::EmulatedPlayer;
using Transcript = std::vector<std::string>;

// Each test talks to the player directly through a protocol object on hw_. The object gives back
// its locks when it is destroyed, so tests that check the final balance put it in an inner block.
// player_ is declared before hw_, which is built from it.
class ClassicProtocolTest : public ::testing::Test {
 protected:
  explicit ClassicProtocolTest(oru_test::PlayerPersonality personality = oru_test::DivozovaPersonality(0x5005))
      : player_(std::make_shared<EmulatedPlayer>("emu:1", personality)), hw_(player_) {
    EXPECT_EQ(hw_.Open(), 0);
  }
  oru_test::ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
  oru_test::EmulatedHardware hw_;
};

TEST_F(ClassicProtocolTest, FormatIsOneCommandAndItsAnswer) {
  {
    OruProtocol p(&hw_);
    ASSERT_EQ(p.OruCommLock(), 0);
    EXPECT_EQ(p.OruCommFormat(1), 0);
  }
  // Each entry is the command in hex followed by its two arguments in decimal. The closing 66
  // comes from the protocol object's destructor, so it appears after the inner block ends.
  EXPECT_EQ(player_->Transcript(), (Transcript{"65 0 0", "6a 1 0", "66 0 0"}));
  EXPECT_EQ(player_->LockCount(), 0);
  EXPECT_TRUE(player_->IsIdle());
}

// Uses its own player instead of the fixture's, because a product of the later kind is needed: its
// progress frames are not the single answer that this format expects.
TEST(ClassicProtocol, FormatWithProgressFramesIsUnexpected) {
  oru_test::ScopedVirtualClock clock;
  auto player = std::make_shared<EmulatedPlayer>("emu:1", oru_test::FlashPersonality(0x500E));
  oru_test::EmulatedHardware hw(player);
  ASSERT_EQ(hw.Open(), 0);
  OruProtocol p(&hw);
  EXPECT_EQ(p.OruCommFormat(0), oru::ORU_E_BAD_RESPONSE);
}

TEST_F(ClassicProtocolTest, StopTransferConfirmsAbortsAndLocksAgain) {
  {
    OruProtocol p(&hw_);
    ASSERT_EQ(p.OruCommLock(), 0);
    ASSERT_EQ(p.OruCommWriteFileStart(0), 0);
    std::vector<uint8_t> block(0x4000, 1);
    ASSERT_EQ(p.OruCommWriteFileBlock(block.data()), 0);
    EXPECT_EQ(p.OruCommStopTransfer(), 0);
    // Stopping takes a second lock on top of the first. The destructor then has to release both,
    // which is why two 65 and two 66 are counted below.
    EXPECT_EQ(p.LockCount(), 2);
  }
  EXPECT_EQ(player_->Aborts(), 1);
  EXPECT_EQ(player_->LockCount(), 0);
  const Transcript t = player_->Transcript();
  EXPECT_EQ(t.front(), "65 0 0");
  EXPECT_EQ(std::count(t.begin(), t.end(), "65 0 0"), 2);
  EXPECT_EQ(std::count(t.begin(), t.end(), "66 0 0"), 2);
}

TEST_F(ClassicProtocolTest, CommandStatusWords) {
  struct Case {
    uint32_t word;
    OruResult want;
  } cases[] = {
      {1, 0}, {0, oru::ORU_E_COMMAND_FAILED}, {0xFFFFFFFF, oru::ORU_E_COMMAND_FAILED},
      {0x00006CC0, oru::ORU_E_COMMAND_IGNORED}, {0x00006DC0, oru::ORU_E_COMMAND_FAILED},
  };
  for (const Case& c : cases) {
    oru_test::EmulatorFaults faults;
    faults.status_word[0x6C] = c.word;
    player_->SetFaults(faults);
    OruProtocol p(&hw_);
    EXPECT_EQ(p.OruSendCommand(0x6C, 0, 0), c.want) << std::hex << c.word;
  }
}

TEST_F(ClassicProtocolTest, ReadyWaitGivesUpAfterFiveSeconds) {
  oru_test::EmulatorFaults faults;
  // 1000 busy answers are far more than the wait allows, so the time limit has to end it.
  faults.busy_polls = 1000;
  player_->SetFaults(faults);
  OruProtocol p(&hw_);
  const int64_t start = clock_.Clock().ElapsedMs();
  EXPECT_EQ(p.OruWaitReady(), oru::ORU_E_NOT_READY);
  const int64_t spent = clock_.Clock().ElapsedMs() - start;
  // The time is measured on the virtual clock, so the test does not really wait.
  EXPECT_GE(spent, 5000);
  EXPECT_LE(spent, 5100);
  // About 51 polls in 5000 ms means one at the start and then one every 100 ms.
  EXPECT_NEAR(static_cast<double>(player_->Transcript().size()), 51.0, 1.0);
}

TEST_F(ClassicProtocolTest, FullMarkerDuringConfirmEndsTheTransfer) {
  oru_test::EmulatorFaults faults;
  faults.full_before_block = 0;
  player_->SetFaults(faults);
  OruProtocol p(&hw_);
  ASSERT_EQ(p.OruCommWriteFileStart(0), 0);
  std::vector<uint8_t> block(0x4000, 1);
  // The start succeeds, and the full storage shows up while the first block is being confirmed.
  EXPECT_EQ(p.OruCommWriteFileBlock(block.data()), oru::ORU_E_NO_SPACE);
}

TEST_F(ClassicProtocolTest, FirmwareStartPollsTheStatusWord) {
  {
    OruProtocol p(&hw_);
    // -1 is a marker: the 0 expected below has to be written by the call.
    int32_t stage = -1;
    EXPECT_EQ(p.OruCommWriteFirmwareStart(100000, &stage), 0);
    EXPECT_EQ(stage, 0);
  }
  {
    // Two non-negative answers first: polled again 300 ms apart.
    oru_test::EmulatorFaults faults;
    faults.firmware_unanswered = 2;
    player_->SetFaults(faults);
    // Drops the requests of the first block, so the count below covers this run alone.
    player_->ClearTranscript();
    OruProtocol p(&hw_);
    int32_t stage = -1;
    EXPECT_EQ(p.OruCommWriteFirmwareStart(100000, &stage), 0);
    const Transcript t = player_->Transcript();
    // Two unanswered requests and the one that succeeds make three.
    EXPECT_EQ(std::count(t.begin(), t.end(), "6b 1 0"), 3);
  }
  {
    oru_test::EmulatorFaults faults;
    faults.firmware_refuse = true;  // 0x80000102
    player_->SetFaults(faults);
    OruProtocol p(&hw_);
    int32_t stage = -1;
    EXPECT_EQ(p.OruCommWriteFirmwareStart(100000, &stage), oru::ORU_E_FIRMWARE_REFUSED);
  }
}

TEST_F(ClassicProtocolTest, ValueListNeedsItsWholeBuffer) {
  OruProtocol p(&hw_);
  uint8_t small[64];
  // A buffer that is too small is refused outright rather than filled in part; 64 bytes fail and
  // 128 are enough.
  EXPECT_EQ(p.ReadValueList(small, sizeof small), oru::ORU_E_BAD_INDEX);
  uint8_t list[128];
  EXPECT_EQ(p.ReadValueList(list, sizeof list), 0);
  EXPECT_EQ(p.Command77(0x1234, 0x1FF), 0);
  // 0x1234 is 4660 and passes whole, but 0x1FF (511) arrives as 255, so the second argument does
  // not keep more than a byte.
  EXPECT_EQ(player_->Transcript().back(), "77 4660 255");
}

}  // namespace
}  // namespace orucom
