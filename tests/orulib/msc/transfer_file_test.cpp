// The mass-storage transfer file: bytes staged in "fids0/newfid" under the 10 MiB reserve, the finish
// that records the file and renames last, and the staging file removed on every other ending.
#include "orulib/msc/transfer_file.h"

#include <gtest/gtest.h>

#include "tests/orulib/msc/player_volume_fixture.h"

namespace oru {
namespace {

// The cast keeps the low eight bits of seed + i * 13, so the sequence repeats every 256 bytes. The
// 300000-byte pieces used below are not a multiple of 256, so two full neighbouring pieces swapped
// would change the content.
std::string TransferBytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13);
  return s;
}

OruInfoFile FileInfo(uint32_t fid, size_t length) {
  OruInfoFile info;
  info.SetInt("fid", static_cast<int32_t>(fid));
  info.GetRecord()->SetString("type", "tune");
  info.GetRecord()->SetString("title", "Sent");
  info.SetInt("length", static_cast<int32_t>(length));
  return info;
}

class TransferFileTest : public PlayerVolumeTest {
 protected:
  // Fid 0x120 gets both a database row and a file on the volume, the collision one test needs. The
  // database image has to be in place before Load reads it.
  void SetUp() override {
    PlayerVolumeTest::SetUp();
    testing::ImageBuilder b = PlayerImage();
    b.Row({0x120, 1, "tune", "Old", "A", 3, "", 0, 4, "", std::string(40, '\0')});
    PutDatabase(b);
    ASSERT_EQ(volume_->EnsureDirectory("fids0"), 0);
    ASSERT_EQ(volume_->EnsureDirectory(FidDirectoryPath(0x120)), 0);
    ASSERT_EQ(PutFile(FidPath(0x120), "old!"), 0);
    ASSERT_EQ(database_.Load(volume_.get()), 0);
  }

  // A failed start is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; callers then assert that the pointer is set.
  std::unique_ptr<OruFile> Start() {
    std::unique_ptr<OruFile> file;
    EXPECT_EQ(CreateMscTransferFile(faulty_.get(), &database_, &file), 0);
    return file;
  }
  // Writes `bytes` in pieces of `piece` bytes.
  static OruResult WriteAll(OruFile* file, const std::string& bytes, size_t piece) {
    // The last piece may be short: 2500000 bytes in pieces of 300000 make eight full writes and
    // one of 100000. The first failing write ends the loop.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const OruResult r = file->Write(bytes.data() + at, static_cast<uint32_t>(std::min(piece, bytes.size() - at)));
      if (OruFailed(r)) return r;
    }
    return ORU_S_OK;
  }
  std::string Staged() { return VolumeFile(kTransferStagingPath); }

  PlayerDatabase database_;
};

TEST_F(TransferFileTest, AFinishedTransferLandsAtItsFidWithMetadataAndRecord) {
  // A longer leftover of an interrupted transfer is emptied first.
  ASSERT_EQ(PutFile(kTransferStagingPath, std::string(3 << 20, 'x')), 0);
  // The leftover holds 3145728 bytes, so without emptying it 645728 bytes of 'x' would remain
  // after this content.
  const std::string content = TransferBytes(2500000, 'a');
  std::unique_ptr<OruFile> file = Start();
  ASSERT_TRUE(file);
  ASSERT_EQ(WriteAll(file.get(), content, 300000), 0);
  ASSERT_EQ(file->Finish(FileInfo(0x300, content.size())), 0);
  EXPECT_EQ(VolumeFile(FidPath(0x300)), content);
  EXPECT_EQ(VolumeFile(FidMetadataPath(0x300)), "fid=768\ntype=tune\ntitle=Sent\nlength=2500000\n");
  EXPECT_EQ(Staged(), "<missing>");
  RefPtr<Recordset> rs;
  ASSERT_EQ(database_.Get()->GetRecord(&rs, 0x300), 0);
  EXPECT_EQ(rs->GetString("title"), "Sent");
  EXPECT_TRUE(database_.IsDirty());
  // The rename comes last.
  EXPECT_EQ(faulty_->log.back(), "rename " + FidPath(0x300));
}

// With 3000 blocks free, 3000 - 2560 = 440 may be used. 1806335 / 4096 rounds down to 440 and
// passes, while 1806336 is exactly 441 blocks and fails. With 100 free, nothing above the reserve
// is left, so one whole block is already too much.
TEST_F(TransferFileTest, TheReserveBoundaryCountsWholeBlocks) {
  struct Case {
    uint32_t free_blocks;
    size_t total;
    OruResult expected;
  };
  // 4096-byte blocks: the reserve is 2560 blocks.
  const std::vector<Case> cases = {
      {3000, 1806335, ORU_S_OK},         // 440 whole blocks and a part
      {3000, 1806336, ORU_E_NO_SPACE},   // 441 whole blocks
      {100, 4095, ORU_S_OK},             // under the reserve: no whole block
      {100, 4096, ORU_E_NO_SPACE},
  };
  uint32_t fid = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    faulty_->space = VolumeSpace{4096, 6000, c.free_blocks};
    std::unique_ptr<OruFile> file = Start();
    ASSERT_TRUE(file);
    OruResult r = WriteAll(file.get(), TransferBytes(c.total, 'r'), 1 << 20);
    // The refusal may come from a write or from the finish; either counts as the case's result.
    if (OruSucceeded(r)) r = file->Finish(FileInfo(fid, c.total));
    EXPECT_EQ(r, c.expected);
    // The file object is still alive here, so the failing call itself has to remove the staging
    // file, not the destructor.
    EXPECT_EQ(Staged(), "<missing>");
    EXPECT_EQ(VolumeFile(FidPath(fid)) == "<missing>", OruFailed(c.expected));
    fid += 0x10;
  }
}

TEST_F(TransferFileTest, AnExistingFidIsNeverOverwritten) {
  std::unique_ptr<OruFile> file = Start();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Write("new!", 4), 0);
  EXPECT_EQ(file->Finish(FileInfo(0x120, 4)), ORU_E_FILE_EXISTS);
  EXPECT_EQ(VolumeFile(FidPath(0x120)), "old!");
  EXPECT_EQ(Staged(), "<missing>");
  EXPECT_EQ(VolumeFile(kMetadataStagingPath), "<missing>");
}

TEST_F(TransferFileTest, CancellingOrAbandoningRemovesTheStagingFile) {
  std::unique_ptr<OruFile> file = Start();
  ASSERT_TRUE(file);
  EXPECT_EQ(Staged(), "");
  EXPECT_EQ(file->Cancel(), 0);
  EXPECT_EQ(Staged(), "<missing>");

  // The new transfer starts before the assignment destroys the cancelled one. That late destructor
  // must leave the new staging file alone, which the check after the write confirms.
  file = Start();
  ASSERT_TRUE(file);
  ASSERT_EQ(WriteAll(file.get(), TransferBytes(1 << 20, 'q'), 1 << 20), 0);
  EXPECT_NE(Staged(), "<missing>");
  file.reset();
  EXPECT_EQ(Staged(), "<missing>");

  // A start that cannot read the volume's space creates nothing.
  faulty_->Fail("space", "", ORU_E_FAIL);
  std::unique_ptr<OruFile> none;
  EXPECT_EQ(CreateMscTransferFile(faulty_.get(), &database_, &none), ORU_E_FAIL);
  EXPECT_FALSE(none);
  EXPECT_EQ(Staged(), "<missing>");
}

}  // namespace
}  // namespace oru
