/*
 * Checks the forecasts of storage use and of the next fid, without a player or a channel. The
 * three predictors share one interface: SetStorageInfo starts a forecast, adding, updating and
 * deleting files moves blocks between used and free, and GetStorageInfo copies the result out. The
 * block predictor estimates sizes in blocks, the cluster predictor counts whole clusters and puts
 * the storage number into its fids, and the mass-storage predictor leaves the player's own low
 * fids alone. Block totals and marked indexes carry over from call to call until the storage is
 * set again, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orulib/channels/predictors/simple_predictor.h"
#include "orulib/channels/predictors/stellan_predictor.h"

namespace oru {
namespace {

// One forecast as a value. The defaulted comparison covers all four figures, so a single check
// catches blocks and bytes drifting apart.
struct Figures {
  int64_t used_blocks, free_blocks, used_bytes, free_bytes;
  bool operator==(const Figures&) const = default;
};

// Byte figures are derived from the block figures, so a forecast starts out consistent.
OruInfoStorage Storage(int64_t block_size, int64_t used, int64_t free, int32_t storage_index = 0) {
  OruInfoStorage s;
  s.SetInt64("block_size", block_size);
  s.SetInt64("used_in_blocks", used);
  s.SetInt64("free_in_blocks", free);
  s.SetInt64("used_in_bytes", used * block_size);
  s.SetInt64("free_in_bytes", free * block_size);
  s.SetInt("storage_index", storage_index);
  return s;
}

// A negative fid leaves the field unset, as for a file that has not been given a place yet.
OruInfoFile File(int64_t length, int64_t fid = -1) {
  OruInfoFile f;
  f.SetInt64("length", length);
  if (fid >= 0) f.SetInt64("fid", fid);
  return f;
}

// Reads into an empty record, so the figures can come only from the predictor and not from a
// leftover of the caller.
Figures Predicted(OruStoragePredictor& p) {
  OruInfoStorage s;
  EXPECT_EQ(p.GetStorageInfo(&s), ORU_S_OK);
  return {s.GetInt64("used_in_blocks"), s.GetInt64("free_in_blocks"), s.GetInt64("used_in_bytes"),
          s.GetInt64("free_in_bytes")};
}

// Chooses FIDs for `count` new empty files and returns them.
std::vector<uint32_t> NewFids(OruStoragePredictor& p, int count) {
  std::vector<uint32_t> fids;
  for (int i = 0; i < count; ++i) {
    OruInfoFile f = File(0);
    // The result is not checked; the fid written into the record is what the callers compare. With
    // the block predictor each of these empty files still uses up one block.
    p.AddFileNew(f);
    fids.push_back(f.GetUInt32("fid"));
  }
  return fids;
}

// --- The block predictor ---

TEST(SimplePredictor, BlockCountsAddAnEighthAndOneBlock) {
  struct Case {
    int64_t length;
    uint32_t blocks;
  };
  // The counts follow from the length plus a sixteenth of it, divided by 512 and rounded down,
  // plus one. 481 + 30 = 511 gives 0 + 1 = 1 block, while 482 + 30 = 512 gives 1 + 1 = 2. An empty
  // file still takes one.
  for (const Case& c : {Case{0, 1}, {480, 1}, {481, 1}, {482, 2}, {511, 2}, {512, 2}, {1000, 3}, {4096, 9}}) {
    OruStoragePredictorSimple p(true);
    p.SetStorageInfo(Storage(512, 10, 100));
    OruInfoFile f = File(c.length);
    // A value no case expects, so an out value that was not written would show.
    uint32_t added = 99;
    EXPECT_EQ(p.AddFileNew(f, &added), kPredictorFits) << c.length;
    EXPECT_EQ(added, c.blocks) << c.length;
    EXPECT_EQ(p.GetSizeOnMedia(f), c.blocks * 512u) << c.length;
    EXPECT_EQ(Predicted(p), (Figures{10 + c.blocks, 100 - c.blocks, (10 + c.blocks) * 512, (100 - c.blocks) * 512}));
  }
}

TEST(SimplePredictor, DeletingReleasesTheCautiousEstimate) {
  struct Case {
    int64_t length;
    uint32_t freed;
  };
  // Deleting counts less than adding, so the forecast does not promise space that may not come
  // back. It takes the length plus a thirty-second, divided by 512 and rounded down: 496 + 15 =
  // 511 frees nothing, 497 + 15 = 512 frees one. For 10000 bytes that is 20 blocks, where adding
  // the same file would count 21.
  for (const Case& c : {Case{0, 0}, {496, 0}, {497, 1}, {1023, 2}, {10000, 20}}) {
    OruStoragePredictorSimple p(false);
    p.SetStorageInfo(Storage(512, 50, 10));
    p.DeleteFileCurrent(File(c.length, 3));
    uint32_t added = 9, deleted = 9;
    p.GetBlockTotals(&added, &deleted);
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(deleted, c.freed) << c.length;
    EXPECT_EQ(Predicted(p).free_blocks, 10 + c.freed) << c.length;
    EXPECT_EQ(Predicted(p).used_blocks, 50 - c.freed) << c.length;
  }
}

TEST(SimplePredictor, AFileFitsExactlyIntoTheFreeBlocks) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(512, 0, 3));
  // 1000 bytes need exactly the 3 free blocks; 1500 bytes need 4.
  EXPECT_EQ(p.WillFileFit(File(1000)), kPredictorFits);
  EXPECT_EQ(p.WillFileFit(File(1500)), kPredictorDoesNotFit);
  EXPECT_EQ(Predicted(p), (Figures{0, 3, 0, 1536}));  // asking changes nothing
  OruInfoFile f = File(1000);
  EXPECT_EQ(p.AddFileNew(f), kPredictorFits);
  EXPECT_EQ(Predicted(p), (Figures{3, 0, 1536, 0}));
}

TEST(SimplePredictor, AShortfallSticksUntilDeletionsPayItBack) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(512, 5, 2));
  OruInfoFile big = File(1000);  // 3 blocks, 2 free: short by 1
  EXPECT_EQ(p.AddFileNew(big), kPredictorDoesNotFit);
  // The used count takes in the whole file, 5 + 3 = 8, while free stops at 0. The missing block is
  // remembered apart from these figures.
  EXPECT_EQ(Predicted(p), (Figures{8, 0, 8 * 512, 0}));
  OruInfoFile empty = File(0);
  EXPECT_EQ(p.AddFileNew(empty), kPredictorDoesNotFit);  // short by 2 now
  p.DeleteFileCurrent(File(600, 1));                      // frees 1: pays back 1 of the shortfall
  EXPECT_EQ(Predicted(p).free_blocks, 0);
  OruInfoFile another = File(0);
  // A file already being transferred takes a block as well, so the shortfall goes from 1 back to 2
  // before the next deletion.
  EXPECT_EQ(p.AddFileTransferring(File(0, 7)), kPredictorDoesNotFit);
  p.DeleteFileCurrent(File(3000, 2));  // frees 6: pays the rest (2), 4 become free
  EXPECT_EQ(Predicted(p).free_blocks, 4);
  EXPECT_EQ(p.AddFileNew(another), kPredictorFits);
}

TEST(SimplePredictor, ReleasingMoreThanUsedEmptiesTheUsedCount) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(512, 2, 5));
  OruInfoFile big = File(100000);
  EXPECT_EQ(p.AddFileNew(big), kPredictorDoesNotFit);  // leaves a shortfall
  // Without starting over, the 208 blocks of the big file against 5 free ones would leave a
  // shortfall of 203, which would swallow the 20 blocks released next.
  p.SetStorageInfo(Storage(512, 2, 5));                 // starts over
  p.DeleteFileCurrent(File(10000, 1));                  // 20 blocks, only 2 used
  // Used stops at 0 instead of going negative, but free still gains the full estimate: 5 + 20 =
  // 25.
  EXPECT_EQ(Predicted(p), (Figures{0, 25, 0, 25 * 512}));
  OruInfoFile f = File(0);
  EXPECT_EQ(p.AddFileNew(f), kPredictorFits);

  OruStoragePredictorSimple none_used(false);
  none_used.SetStorageInfo(Storage(512, 0, 5));
  // With nothing in use a deletion frees nothing, unlike the case above with 2 used blocks.
  none_used.DeleteFileCurrent(File(10000, 1));
  EXPECT_EQ(Predicted(none_used), (Figures{0, 5, 0, 5 * 512}));
}

TEST(SimplePredictor, IndexZeroIsReservedOnlyWhenAsked) {
  OruStoragePredictorSimple ruvare(true);
  ruvare.SetStorageInfo(Storage(512, 0, 1000));
  EXPECT_EQ(NewFids(ruvare, 3), (std::vector<uint32_t>{1, 2, 3}));

  OruStoragePredictorSimple granite(false);
  granite.SetStorageInfo(Storage(512, 0, 1000));
  EXPECT_EQ(NewFids(granite, 2), (std::vector<uint32_t>{0, 1}));

  ruvare.SetStorageInfo(Storage(512, 0, 1000));
  // New files fill the gaps first: with 1, 2 and 5 taken, the next three get 3, 4 and 6. Deleting
  // 2 below makes it the lowest free index again.
  for (int fid : {1, 2, 5}) ruvare.AddFileCurrent(File(100, fid));
  EXPECT_EQ(NewFids(ruvare, 3), (std::vector<uint32_t>{3, 4, 6}));
  ruvare.DeleteFileCurrent(File(0, 2));
  EXPECT_EQ(NewFids(ruvare, 1), (std::vector<uint32_t>{2}));
}

TEST(SimplePredictor, HugeOrNegativeFidsFromThePlayerCostNoMemory) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(512, 0, 1000));
  // An index table that grew to reach such a fid would need about two thousand million entries.
  // These fids must also not mark 0 or 1 as taken, which the last check confirms.
  p.AddFileCurrent(File(0, 0x7FFFFFFF));
  p.AddFileCurrent(File(0, 0xFFFFFFFF));
  OruInfoFile negative;
  negative.SetInt("fid", -1);
  p.AddFileCurrent(negative);
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0, 1}));
}

TEST(SimplePredictor, UpdateCountsGrowthAndShrinkage) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(512, 10, 4));
  uint32_t added = 99;
  // Both lengths are measured with the estimate used for adding, and just the difference is moved.
  EXPECT_EQ(p.UpdateFileCurrent(File(1000), File(2000), &added), kPredictorFits);  // 3 -> 5 blocks
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(Predicted(p), (Figures{12, 2, 12 * 512, 2 * 512}));
  EXPECT_EQ(p.UpdateFileCurrent(File(2000), File(500), &added), kPredictorFits);  // 5 -> 2 blocks
  // Shrinking reports 0 added blocks; the 3 released ones go to the deleted total.
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(Predicted(p), (Figures{9, 5, 9 * 512, 5 * 512}));
  EXPECT_EQ(p.UpdateFileCurrent(File(500), File(510)), kPredictorFits);  // 2 -> 2: nothing changes
  EXPECT_EQ(Predicted(p), (Figures{9, 5, 9 * 512, 5 * 512}));
  EXPECT_EQ(p.UpdateFileCurrent(File(500), File(5000)), kPredictorDoesNotFit);  // 2 -> 11 blocks, 5 free
  uint32_t deleted = 0;
  p.GetBlockTotals(&added, &deleted);
  // The totals add up over the calls, including the refused one: 2 + 9 = 11 added and 3 deleted.
  EXPECT_EQ(added, 11u);
  EXPECT_EQ(deleted, 3u);
}

TEST(SimplePredictor, UpdateWithoutTheOutValueChangesTheSame) {
  OruStoragePredictorSimple with(false), without(false);
  with.SetStorageInfo(Storage(512, 10, 4));
  without.SetStorageInfo(Storage(512, 10, 4));
  uint32_t grown = 0;
  // From 1 block to 7 is a growth of 6 against 4 free, so both predictors also go through the
  // shortfall path.
  EXPECT_EQ(with.UpdateFileCurrent(File(100), File(3000), &grown), kPredictorDoesNotFit);
  EXPECT_EQ(without.UpdateFileCurrent(File(100), File(3000)), kPredictorDoesNotFit);
  EXPECT_EQ(Predicted(with), Predicted(without));
  uint32_t a1, d1, a2, d2;
  with.GetBlockTotals(&a1, &d1);
  without.GetBlockTotals(&a2, &d2);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(d1, d2);
}

TEST(SimplePredictor, ARefusedFileLeavesTheCachedRecordUnchanged) {
  OruInfoStorage cached = Storage(512, 10, 3);
  cached.GetRecord()->SetString("name", "Internal");
  // Joins one block figure and one byte figure, so a change to either shows in a single
  // comparison.
  const std::string before = cached.GetString("free_in_blocks") + "/" + cached.GetString("used_in_bytes");

  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(cached);
  OruInfoFile big = File(10000);
  EXPECT_EQ(p.AddFileNew(big), kPredictorDoesNotFit);
  EXPECT_EQ(cached.GetString("free_in_blocks") + "/" + cached.GetString("used_in_bytes"), before);

  // Accepted: the prediction is copied back on request, with the record's other fields.
  p.SetStorageInfo(cached);
  OruInfoFile small = File(100);
  EXPECT_EQ(p.AddFileNew(small), kPredictorFits);
  // Accepting a file changes the predictor's own copy; the caller's record follows when
  // GetStorageInfo is called.
  EXPECT_EQ(cached.GetInt64("free_in_blocks"), 3);
  ASSERT_EQ(p.GetStorageInfo(&cached), ORU_S_OK);
  EXPECT_EQ(cached.GetInt64("free_in_blocks"), 2);
  EXPECT_EQ(cached.GetString("name"), "Internal");
  cached.SetInt("free_in_blocks", 0);  // the copy handed out is the caller's own
  EXPECT_EQ(Predicted(p).free_blocks, 2);
}

TEST(SimplePredictor, UnmeasurableFilesDoNotFit) {
  struct Case {
    const char* what;
    int64_t block_size;
    int64_t length;
    OruResult result;
  };
  const Case cases[] = {
      {"block size 0", 0, 100, kPredictorDoesNotFit},
      {"block size missing", -1, 100, kPredictorDoesNotFit},
      {"largest 32-bit length passes 32 bits on the media", 512, 0xFFFFFFFF, kPredictorDoesNotFit},
      {"length above 32 bits", 4096, 0x100000000, kPredictorDoesNotFit},
      {"4e9 bytes still fit in 32 bits", 4096, 4000000000, kPredictorFits},
  };
  for (const Case& c : cases) {
    OruStoragePredictorSimple p(false);
    // Nearly 2^31 free blocks, so a refusal comes from the measuring and not from a full storage.
    // With the sixteenth added, 4000000000 bytes become 4250000000, still below 2^32 = 4294967296,
    // while 0xFFFFFFFF passes it.
    OruInfoStorage s = Storage(c.block_size, 0, 0x7FFFFFFF);
    // A negative block size stands for a storage record without any fields.
    if (c.block_size < 0) s = OruInfoStorage();
    p.SetStorageInfo(s);
    EXPECT_EQ(p.WillFileFit(File(c.length)), c.result) << c.what;
    OruInfoFile f = File(c.length);
    EXPECT_EQ(p.AddFileNew(f), c.result) << c.what;
    EXPECT_EQ(p.UpdateFileCurrent(File(0), File(c.length)), c.result) << c.what;
    p.DeleteFileCurrent(File(c.length, 1));  // never divides by 0
  }
}

TEST(SimplePredictor, LengthsAboveTwoGigabytesReadTheSameSignedOrUnsigned) {
  OruStoragePredictorSimple p(false);
  p.SetStorageInfo(Storage(1048576, 0, 100000));
  OruInfoFile unsigned_text = File(3000000000);
  OruInfoFile signed_text;
  // As a signed 32-bit number 3000000000 is -1294967296; the predictor has to read both spellings
  // as the same length.
  signed_text.SetInt("length", static_cast<int32_t>(3000000000u));
  EXPECT_EQ(p.GetSizeOnMedia(unsigned_text), p.GetSizeOnMedia(signed_text));
  // 3000000000 + 187500000 = 3187500000 bytes fill 3039 blocks of 1048576, plus one. The unsigned
  // suffix matters because the product exceeds a signed 32-bit int.
  EXPECT_EQ(p.GetSizeOnMedia(unsigned_text), 3040 * 1048576u);
}

// --- The cluster predictor ---

TEST(StellanPredictor, SizeOnMediaCountsClustersAndOneMore) {
  struct Case {
    uint32_t cluster;
    int64_t length;
    uint32_t size;
  };
  // Clusters are rounded up, and a file of more than one gets an extra cluster: 16385 bytes need 2
  // + 1 = 3 clusters or 49152 bytes, while 16384 bytes need just 1 and an empty file none. A size
  // beyond 32 bits is reported as 0xFFFFFFFF.
  const Case cases[] = {
      {16384, 0, 0},          {16384, 1, 16384},      {16384, 16384, 16384}, {16384, 16385, 49152},
      {16384, 32768, 49152},  {32768, 32768, 32768},  {32768, 32769, 98304}, {16384, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    OruStoragePredictorStellan p(c.cluster);
    p.SetStorageInfo(Storage(512, 0, 1000));
    EXPECT_EQ(p.GetSizeOnMedia(File(c.length)), c.size) << c.cluster << " " << c.length;
  }
  // 0xFFFFFFFF bytes need 2^18 + 1 clusters: more than 32 bits on the media.
  OruStoragePredictorStellan p(16384);
  p.SetStorageInfo(Storage(512, 0, 0x7FFFFFFF));
  EXPECT_EQ(p.WillFileFit(File(0xFFFFFFFF)), kPredictorDoesNotFit);
}

TEST(StellanPredictor, FidsCarryTheStorageNumberAndSkipIndexZero) {
  OruStoragePredictorStellan p(16384);
  p.SetStorageInfo(Storage(512, 0, 1000, 1));
  // The storage number sits above bit 13 and the index starts at bit 4: storage 1 with index 1 is
  // 0x4000 | 0x10 = 0x4010.
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0x4010, 0x4020}));

  p.SetStorageInfo(Storage(512, 0, 1000, 0));
  for (int fid : {0x10, 0x20, 0x40}) p.AddFileCurrent(File(100, fid));
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0x30, 0x50}));

  // A file of another storage marks the index in its low bits.
  p.SetStorageInfo(Storage(512, 0, 1000, 0));
  p.AddFileCurrent(File(100, 0x4010));
  // Masked to the index bits, 0xC020 leaves index 2 and 0x4010 above leaves index 1, so the first
  // free one is 3, which is 0x30.
  p.AddFileTransferring(File(100, 0xC020));
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0x30}));

  // A negative storage number fills the upper bits.
  p.SetStorageInfo(Storage(512, 0, 1000, -1));
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0xFFFFC010}));
}

TEST(StellanPredictor, DeletingGivesBackWhatAddingConsumed) {
  for (int64_t length : {0, 1, 16384, 16385, 100000, 5000000}) {
    OruStoragePredictorStellan p(16384);
    p.SetStorageInfo(Storage(512, 100, 100000));
    const Figures start = Predicted(p);
    OruInfoFile f = File(length);
    ASSERT_EQ(p.AddFileNew(f), kPredictorFits);
    // The record now carries the fid that AddFileNew chose. Adding and deleting use the same
    // cluster count here, so the figures return exactly to the start, unlike with the block
    // predictor.
    p.DeleteFileCurrent(f);
    EXPECT_EQ(Predicted(p), start) << length;
    uint32_t added = 0, deleted = 0;
    p.GetBlockTotals(&added, &deleted);
    EXPECT_EQ(added, deleted) << length;
  }
}

TEST(StellanPredictor, AFullIndexTableMeansTheFileDoesNotFit) {
  OruStoragePredictorStellan p(16384);
  p.SetStorageInfo(Storage(512, 0, 100000, 1));
  // Takes indexes 1 to 1022, which leaves 1023 as the last free one: 0x4000 | (1023 << 4) =
  // 0x7FF0.
  for (uint32_t index = 1; index < 1023; ++index) p.AddFileCurrent(File(0, 0x4000 | (index << 4)));
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0x7FF0}));  // the last index

  const Figures before = Predicted(p);
  OruInfoFile f = File(100, 0x1234);
  uint32_t added = 99;
  // There are plenty of free blocks, so the refusal comes from the index table. It must leave no
  // trace: the fid, the added count and the forecast stay as they were.
  EXPECT_EQ(p.AddFileNew(f, &added), kPredictorDoesNotFit);
  EXPECT_EQ(f.GetUInt32("fid"), 0x1234u);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(Predicted(p), before);

  // 0x4200 holds index 0x20; deleting it makes room for exactly one file again.
  p.DeleteFileCurrent(File(0, 0x4200));
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0x4200}));
}

// --- The mass-storage predictor ---

TEST(MscPredictor, FidsStartAfterThePlayersOwn) {
  OruStoragePredictorMsc p;
  p.SetStorageInfo(Storage(512, 0, 1000));
  // The first fid given out is 0x120, and they go up in steps of 0x10.
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0x120, 0x130}));

  p.SetStorageInfo(Storage(512, 0, 1000));
  p.AddFileCurrent(File(100, 0x120));
  p.AddFileCurrent(File(100, 0x140));
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0x130, 0x150}));
}

TEST(MscPredictor, ThePlayersFilesAreIgnored) {
  OruStoragePredictorMsc p;
  p.SetStorageInfo(Storage(512, 100, 1000));
  const Figures start = Predicted(p);
  // Fids up to 0x110 belong to the player. Adding and deleting such a file changes neither the
  // blocks nor the indexes, even at 100000 bytes.
  for (int fid : {0x100, 0x110, 0xF0, 0}) {
    OruInfoFile f = File(100000, fid);
    p.AddFileCurrent(f);
    p.DeleteFileCurrent(f);
    EXPECT_EQ(f.GetUInt32("fid"), static_cast<uint32_t>(fid));
  }
  EXPECT_EQ(Predicted(p), start);
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0x120}));

  p.DeleteFileCurrent(File(10000, 0x120));  // one of ours: index and blocks come back
  // The empty file added just before took 1 block, and deleting 10000 bytes is estimated at 20.
  EXPECT_EQ(Predicted(p).free_blocks, start.free_blocks + 20 - 1);
  EXPECT_EQ(NewFids(p, 1), (std::vector<uint32_t>{0x120}));
}

TEST(MscPredictor, TransferringFilesKeepTheirFidAndCountLikeTheBlockPredictor) {
  OruStoragePredictorMsc p;
  p.SetStorageInfo(Storage(512, 0, 10));
  OruInfoFile f = File(1000, 0x130);
  EXPECT_EQ(p.AddFileTransferring(f), kPredictorFits);
  EXPECT_EQ(f.GetUInt32("fid"), 0x130u);
  EXPECT_EQ(Predicted(p).used_blocks, 3);
  EXPECT_EQ(p.GetSizeOnMedia(f), 1536u);
  // The transferring file has marked its index, so the new fids go around 0x130.
  EXPECT_EQ(NewFids(p, 2), (std::vector<uint32_t>{0x120, 0x140}));
}

TEST(PredictorFactories, HandOutOwnedPredictors) {
  // One pointer is used for all three factories; each new predictor replaces the one before, which
  // the pointer then destroys.
  std::unique_ptr<OruStoragePredictor> p;
  ASSERT_EQ(CreateOruStoragePredictorSimple(true, &p), ORU_S_OK);
  p->SetStorageInfo(Storage(512, 0, 10));
  EXPECT_EQ(NewFids(*p, 1), (std::vector<uint32_t>{1}));
  ASSERT_EQ(CreateOruStoragePredictorMsc(&p), ORU_S_OK);
  p->SetStorageInfo(Storage(512, 0, 10));
  EXPECT_EQ(NewFids(*p, 1), (std::vector<uint32_t>{0x120}));
  ASSERT_EQ(CreateOruStoragePredictorStellan(OruStoragePredictorStellan::kSlateClusterSize, &p), ORU_S_OK);
  p->SetStorageInfo(Storage(512, 0, 1000));
  // One byte takes a whole cluster, so the size shows which cluster size the factory passed on.
  EXPECT_EQ(p->GetSizeOnMedia(File(1)), 32768u);
}

}  // namespace
}  // namespace oru
