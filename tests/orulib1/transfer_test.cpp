// The transfer file on the emulated player and the two storage predictors' arithmetic.
#include <gtest/gtest.h>

#include "orulib1/predictor.h"
#include "orulib1/transfer_file.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace orucom {
namespace {

// Counts are in blocks, and size is derived from the other two so that the storage starts out
// consistent.
OruStorageInfo Storage(uint32_t block_size, uint32_t free, uint32_t used = 0) {
  OruStorageInfo s;
  s.block_size = block_size;
  s.free = free;
  s.used = used;
  s.size = free + used;
  return s;
}

OruFileInfo File(int32_t index, int32_t size) {
  OruFileInfo f;
  f.m_index = index;
  f.m_size = size;
  return f;
}

TEST(BlockPredictor, ReservesReleasesAndPicksIndexes) {
  OruStoragePredictorSimple ruvare(true);
  ruvare.Reset(Storage(512, 1000, 100));
  for (int i : {1, 2, 4}) ruvare.AddFileCurrent(File(i, 10));
  // The index passed in is only a placeholder: AddFileNew overwrites it with the one it picks,
  // here 3, the gap between 2 and 4.
  OruFileInfo added = File(0, 32768);
  EXPECT_EQ(ruvare.AddFileNew(added), kFits);
  EXPECT_EQ(added.m_index, 3);
  // 32768 bytes are 64 blocks of 512, and a new file reserves 5 more. The three files added as
  // current took nothing from the free count.
  EXPECT_EQ(ruvare.GetStorageInfo().free, 1000u - 69);
  EXPECT_EQ(ruvare.GetStorageInfo().used, 100u + 69);
  EXPECT_EQ(ruvare.DeleteFileCurrent(File(2, 32768)), 0);
  // Deleting releases 64 + 2 blocks, fewer than adding the same size reserves, so an add and a
  // delete do not cancel out: free ends at 997.
  EXPECT_EQ(ruvare.GetStorageInfo().free, 1000u - 69 + 66);
  uint32_t reserved = 0, released = 0;
  ruvare.GetTotals(&reserved, &released);
  EXPECT_EQ(reserved, 69u);
  EXPECT_EQ(released, 66u);

  OruStoragePredictorSimple zidu(false);
  zidu.Reset(Storage(1024, 10));
  zidu.AddFileCurrent(File(0, 1));
  zidu.AddFileCurrent(File(1, 1));
  OruFileInfo big = File(0, 1 << 20);
  // The file needs at least 1024 blocks and 10 are free. It still gets an index, and free stops at
  // 0 instead of wrapping around.
  EXPECT_EQ(zidu.AddFileNew(big), kDoesNotFit);
  EXPECT_EQ(big.m_index, 2);
  EXPECT_EQ(zidu.GetStorageInfo().free, 0u);

  // An empty Ruvare storage never hands out index 0; a full bitmap word moves on to the next.
  OruStoragePredictorSimple full(true);
  full.Reset(Storage(512, 100000));
  // Indexes 1 to 31 together with the withheld 0 use up the first 32 bits, so the search goes on
  // to 32.
  for (int i = 1; i < 32; ++i) full.AddFileCurrent(File(i, 1));
  OruFileInfo next = File(0, 1);
  full.AddFileNew(next);
  EXPECT_EQ(next.m_index, 32);
}

TEST(BlockPredictor, ReleaseBeyondUse) {
  OruStoragePredictorSimple p(false);
  p.Reset(Storage(512, 10, 5));
  p.DeleteFileCurrent(File(0, 512 * 20));  // 20 blocks of 5 used
  // Used stops at 0, but free grows by the full 20 blocks and not just by the 5 that were in use.
  EXPECT_EQ(p.GetStorageInfo().used, 0u);
  EXPECT_EQ(p.GetStorageInfo().free, 10u + 20);
  p.DeleteFileCurrent(File(0, 512 * 20));  // nothing used: free stays
  EXPECT_EQ(p.GetStorageInfo().free, 30u);
}

TEST(ClusterPredictor, ClustersAndIndexes) {
  OruStoragePredictorCluster p(1);
  p.Reset(Storage(512, 1000));
  EXPECT_EQ(p.Blocks(File(0, 16384)), 32u);
  // One byte over 16384 needs a second cluster of 32 blocks, and a third is charged on top: 96. A
  // file that fits one cluster is charged that cluster alone.
  EXPECT_EQ(p.Blocks(File(0, 16385)), 96u);
  EXPECT_EQ(p.Blocks(File(0, 0)), 0u);
  p.AddFileCurrent(File(3, 1));
  p.AddFileCurrent(File(19, 1));
  OruFileInfo added = File(0, 16385);
  EXPECT_EQ(p.AddFileNew(added), kFits);
  // Indexes advance in steps of 16 here: with 3 and 19 taken, the next is 35. Once 19 is deleted
  // below, it is handed out again before any higher one.
  EXPECT_EQ(added.m_index, 35);
  EXPECT_EQ(p.GetStorageInfo().free, 1000u - 96);
  EXPECT_EQ(p.FileCount(), 3);
  p.DeleteFileCurrent(File(19, 16384));
  OruFileInfo again = File(0, 1);
  p.AddFileNew(again);
  EXPECT_EQ(again.m_index, 19);
}

class TransferFileTest : public ::testing::Test {
 protected:
  TransferFileTest()
      : player_(std::make_shared<oru_test::EmulatedPlayer>("emu:1", oru_test::DivozovaPersonality(0x5006))),
        hw_(player_) {
    // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(hw_.Open(), 0);
  }
  // Members are built in this order and destroyed in reverse: the clock outlives the player and
  // the connection, and hw_ needs player_ to exist first.
  oru_test::ScopedVirtualClock clock_;
  std::shared_ptr<oru_test::EmulatedPlayer> player_;
  oru_test::EmulatedHardware hw_;
};

TEST_F(TransferFileTest, WholeBlocksThenPaddedRestAndDescriptor) {
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(OruFile::Create(&hw_, 0, DescLayout::kFlash, true, &file), 0);
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(file->Write(data.data(), static_cast<uint32_t>(data.size())), 0);
  // 40000 is two blocks of 16384 and a rest of 7232. The full blocks go out during Write, and the
  // rest is held until Close pads it and sends it as the third.
  EXPECT_EQ(file->BytesHeld(), 7232u);
  EXPECT_EQ(player_->BlockLengths().size(), 2u);
  OruFileInfo info;
  info.m_index = 0x13;
  info.m_size = 40000;
  info.m_type = "mp3";
  info.m_name = "t.mp3";
  ASSERT_EQ(file->Close(info), 0);
  EXPECT_EQ(file->GetState(), OruFile::kIdle);
  EXPECT_EQ(player_->BlockLengths().size(), 3u);
  file.reset();
  EXPECT_EQ(player_->LockCount(), 0);
  const auto stored = player_->FindFile(0x13);
  ASSERT_TRUE(stored.has_value());
  // Only the first 40000 bytes are compared, because the stored content also holds the padding of
  // the last block.
  EXPECT_EQ(std::vector<uint8_t>(stored->content.begin(), stored->content.begin() + 40000), data);
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(TransferFileTest, ErrorModeMakesNoFurtherTraffic) {
  oru_test::EmulatorFaults faults;
  faults.full_before_block = 1;
  player_->SetFaults(faults);
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(OruFile::Create(&hw_, 0, DescLayout::kFlash, true, &file), 0);
  std::vector<uint8_t> data(0x4000 * 3);
  EXPECT_EQ(file->Write(data.data(), static_cast<uint32_t>(data.size())), oru::ORU_E_NO_SPACE);
  EXPECT_EQ(file->GetState(), OruFile::kError);
  // The failed write already gave up the lock, before the file object is closed or destroyed.
  EXPECT_EQ(player_->LockCount(), 0);
  const size_t requests = player_->Transcript().size();
  // The first error is kept and returned by each later call, even for 10 bytes that would merely
  // be held.
  EXPECT_EQ(file->Write(data.data(), 10), oru::ORU_E_NO_SPACE);
  EXPECT_EQ(file->Close(OruFileInfo()), oru::ORU_E_NO_SPACE);
  file.reset();
  // The transcript did not grow, so neither the calls above nor the destructor sent anything, not
  // even an abort.
  EXPECT_EQ(player_->Transcript().size(), requests);
}

TEST_F(TransferFileTest, DestroyingATransferAbortsIt) {
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(OruFile::Create(&hw_, 1, DescLayout::kFlash, true, &file), 0);
  std::vector<uint8_t> data(0x4000);
  ASSERT_EQ(file->Write(data.data(), 0x4000), 0);
  // No Close came before this, so the destructor itself sends the abort and releases the lock, and
  // the block already sent leaves no file on storage 1.
  file.reset();
  EXPECT_EQ(player_->Aborts(), 1);
  EXPECT_EQ(player_->LockCount(), 0);
  EXPECT_TRUE(player_->Files(1).empty());
}

}  // namespace
}  // namespace orucom
