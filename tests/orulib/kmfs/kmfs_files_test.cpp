// Kmfs directories, nodes and file data through the file-system core, on volumes in memory: lookups,
// enumeration, create, rename, remove, read, write, growing and shrinking, continuation blocks with a small
// metablock, and a remount that shows the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/orulib/kmfs/kmfs_fixture.h"

namespace oru {
namespace {

// A 4 MiB volume "v" of 4096-byte blocks with unit 4 (units of 16 KiB), one mirror... or the given options.
class KmfsFilesTest : public KmfsTest {
 protected:
  // Only the empty disk is made here. Each test calls Make itself, because block size and options
  // differ from test to test.
  void SetUp() override {
    KmfsTest::SetUp();
    Disk(kSize);
  }
  // Formats and mounts the volume at /root/v. A failed ASSERT leaves only this helper, not the
  // test that called it, so the test goes on with the failure recorded.
  void Make(uint32_t block_size = 4096, KmfsFormatOptions options = {4 * 4096, 2, 4096}) {
    ASSERT_EQ(Format(kSize, block_size, options, "v"), 0);
    ASSERT_EQ(MountVolume(kSize), 0);
  }
  uint64_t Size(const std::string& path) {
    RFSHandle* file = nullptr;
    // The largest value stands for "could not open", since 0 is a valid size.
    if (core_->Open(&file, path.c_str(), nullptr, kFsRead, nullptr) != 0) return ~0ull;
    uint64_t size = 0;
    core_->GetAttr(file, kAttrSize, &size, sizeof size, nullptr);
    core_->Close(file, nullptr);
    return size;
  }
  int32_t Check() {
    RFSHandle* root = nullptr;
    int32_t result = core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr);
    if (result != 0) return result;
    // Debug text collected so far is taken and dropped, so what a caller reads afterwards comes
    // from this check. The tests look at both: the result code and the absence of "incorrectly" in
    // the text.
    output_.Debug();
    result = core_->Debug(root, kKmfsDebugCheck, 0, 0);
    core_->Close(root, nullptr);
    return result;
  }
  static constexpr uint64_t kSize = 4 << 20;
};

TEST_F(KmfsFilesTest, LookupPrefersTheExactNameAndExactCaseModeFindsOnlyIt) {
  Make();
  ASSERT_EQ(Put("/root/v/README", "upper"), 0);
  ASSERT_EQ(Put("/root/v/readme", "lower"), 0);
  EXPECT_EQ(Cat("/root/v/readme"), "lower");
  EXPECT_EQ(Cat("/root/v/README"), "upper");
  // Two names differ from this one only in case, and either may answer. The test only rules out
  // the result for a missing file.
  EXPECT_NE(Cat("/root/v/Readme"), "<open " + std::to_string(FS_NOT_FOUND) + ">");  // a near match
  RFSHandle* file = nullptr;
  EXPECT_EQ(core_->Open(&file, "/root/v/Readme", nullptr, kFsRead | kFsExactCase, nullptr), FS_NOT_FOUND);
  // ".." at the volume's root leaves the mount (to "/root").
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr), 0);
  RFSRequest request;
  core_->InitRequest(&request, kOtherRequest, nullptr, nullptr);
  {
    FsRequestScope scope(core_->Scheduler(), &request, root);
    // Calls the module directly, since the core would act on FS_LEAVES_MOUNT itself and not show
    // it. The inner braces end the request scope before the root handle is closed.
    EXPECT_EQ(kKmfsModule.operations.Lookup(&request, &file, "..", 2, root, kFsRead), FS_LEAVES_MOUNT);
  }
  core_->Close(root, nullptr);
}

TEST_F(KmfsFilesTest, EnumerationFollowsChainsAndBuckets) {
  // Metablock 544: 13 buckets, so names share chains; a chain lists newest first.
  Make(4096, {4096, 1, 1024});
  std::vector<std::string> names;
  // Forty names in 13 buckets put at least four into one chain, so the order inside a chain is
  // really tested.
  for (int i = 0; i < 40; ++i) {
    names.push_back("n" + std::to_string(i));
    ASSERT_EQ(Put("/root/v/" + names.back(), ""), 0);
  }
  std::vector<std::string> listed = List("/root/v");
  std::vector<std::string> expected;
  // Rebuilds the expected order from the same hash: buckets going up, and inside each the names in
  // reverse order of creation.
  const uint32_t buckets = DirBucketCount(1024);
  for (uint32_t b = 0; b < buckets; ++b) {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (NameBucket(it->data(), it->size(), buckets) == b) expected.push_back(*it);
    }
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(KmfsFilesTest, ListingEndsWhenTheNextEntryWasRemoved) {
  Make();
  ASSERT_EQ(Put("/root/v/a", "1"), 0);
  ASSERT_EQ(Put("/root/v/b", "2"), 0);
  RFSHandle* dir = nullptr;
  ASSERT_EQ(core_->Open(&dir, "/root/v", nullptr, kFsRead, nullptr), 0);
  char first[256];
  ASSERT_EQ(core_->ReadDir(dir, first, sizeof first, 0), 0);
  // Which of the two comes first depends on their buckets, so the name to remove is chosen after
  // the first read.
  const std::string other = std::string(first) == "a" ? "b" : "a";
  // Whether or not the other name comes next, after removing it the listing ends cleanly.
  ASSERT_EQ(core_->Remove(("/root/v/" + other).c_str(), nullptr, nullptr), 0);
  char next[256];
  const int32_t result = core_->ReadDir(dir, next, sizeof next, 0);
  // The open handle may already have remembered the removed entry as its next position. That must
  // read as the end of the list, not as an error or a stale name.
  EXPECT_EQ(result, FS_END_OF_LIST);
  char small[1];
  ASSERT_EQ(core_->RewindDir(dir, nullptr), 0);
  // The remaining name is one letter long and needs two bytes with its terminator. The rewind is
  // needed because the handle stands at the end of the list.
  EXPECT_EQ(core_->ReadDir(dir, small, sizeof small, 0), FS_TOO_SMALL);
  core_->Close(dir, nullptr);
}

TEST_F(KmfsFilesTest, CreateRenameRemoveAndTheirRefusals) {
  Make();
  RFSHandle* dir = nullptr;
  ASSERT_EQ(core_->CreateDir(&dir, "/root/v/d", nullptr, kFsRead, nullptr), 0);
  core_->Close(dir, nullptr);
  ASSERT_EQ(Put("/root/v/d/x", "data"), 0);
  // The refusal must come before anything is changed, so the listing below still shows the file.
  EXPECT_EQ(core_->Remove("/root/v/d", nullptr, nullptr), KMFS_DIR_NOT_EMPTY);
  EXPECT_EQ(List("/root/v/d"), (std::vector<std::string>{"x"}));
  // The new name comes first and the old one second: this moves d/x up to y.
  ASSERT_EQ(core_->Rename("/root/v/y", nullptr, "/root/v/d/x", nullptr, nullptr), 0);
  EXPECT_EQ(Cat("/root/v/y"), "data");
  EXPECT_EQ(List("/root/v/d"), std::vector<std::string>{});
  // Moving a directory below itself would cut it off from the root, so it is refused.
  EXPECT_EQ(core_->Rename("/root/v/d/d2", nullptr, "/root/v/d", nullptr, nullptr), FS_BAD_ARGUMENT);
  // Names are cut to 255 bytes when created. The file is then found under its first 255 letters,
  // and the listing shows that shorter name.
  const std::string long_name(300, 'L');
  ASSERT_EQ(Put("/root/v/" + long_name, "long"), 0);
  EXPECT_EQ(Cat("/root/v/" + long_name.substr(0, 255)), "long");
  EXPECT_EQ(core_->Remove("/root/v/d", nullptr, nullptr), 0);
  EXPECT_EQ(core_->Remove("/root/v/y", nullptr, nullptr), 0);
  EXPECT_EQ(List("/root/v"), (std::vector<std::string>{long_name.substr(0, 255)}));
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
}

// Replace puts a file's data under an existing name in one metablock write: a stop after any of its
// writes leaves the old content or the new one under the name, never neither, and a volume that checks.
TEST_F(KmfsFilesTest, ReplaceSwitchesInOneWriteAndEveryStopLeavesOldOrNew) {
  Make();
  RFSHandle* dir = nullptr;
  ASSERT_EQ(core_->CreateDir(&dir, "/root/v/var", nullptr, kFsRead, nullptr), 0);
  core_->Close(dir, nullptr);
  const std::string old_bytes(50000, 'o');
  // Length and last byte differ from the old content, so a mix of old size and new data, or a lost
  // tail, cannot pass for either version.
  std::string new_bytes(70001, 'n');
  new_bytes[70000] = 'e';
  ASSERT_EQ(Put("/root/v/var/db", old_bytes), 0);
  ASSERT_EQ(Put("/root/v/var/dbtemp", new_bytes), 0);
  const std::vector<uint8_t> before = disk_->bytes;
  std::vector<std::vector<uint8_t>> stops;
  // Copies the whole disk after each write. Every copy is what a stop at that moment would have
  // left behind.
  disk_->after_write = [&] { stops.push_back(disk_->bytes); };
  ASSERT_EQ(core_->Replace("/root/v/var/db", nullptr, "/root/v/var/dbtemp", nullptr, nullptr), 0);
  // Without this, later writes would be recorded as stops of the Replace as well.
  disk_->after_write = nullptr;
  EXPECT_EQ(Cat("/root/v/var/db"), new_bytes);
  EXPECT_EQ(List("/root/v/var"), std::vector<std::string>{"db"});
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
  // With fewer writes there would be hardly any state in the middle to examine.
  ASSERT_GE(stops.size(), 3u);

  // The state before the first write counts as a stop too, and there the old content is expected.
  stops.insert(stops.begin(), before);
  bool switched = false;
  for (size_t i = 0; i < stops.size(); ++i) {
    // Bytes are swapped only while nothing is mounted. A mounted volume could answer from its
    // cached blocks or write them over the restored ones.
    ASSERT_EQ(Unmount(), 0);
    disk_->bytes = stops[i];
    ASSERT_EQ(MountVolume(kSize), 0);
    const std::string now = Cat("/root/v/var/db");
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << "stop " << i << ": " << now.size();
    // Once switched, never back.
    EXPECT_FALSE(switched && now == old_bytes) << "stop " << i;
    // Carried into the next round, where old content after new would mean that a later write undid
    // the switch.
    switched = now == new_bytes;
    const std::string staged = Cat("/root/v/var/dbtemp");
    if (switched) {
      // Once the target has the new content, the staged name is empty or gone; Cat answers with a
      // text starting "<open" when the file cannot be opened. Data reachable under both names
      // would have two owners.
      EXPECT_TRUE(staged.empty() || staged.rfind("<open", 0) == 0) << "stop " << i;
    } else {
      // Before the switch the staged file is whole or already empty. A partly moved file would be
      // an error.
      EXPECT_TRUE(staged == new_bytes || staged.empty()) << "stop " << i;
    }
    EXPECT_EQ(Check(), 0) << "stop " << i;
  }
  // The last stop is the finished Replace, so it has to show the new content.
  EXPECT_TRUE(switched);
}

TEST_F(KmfsFilesTest, ReplaceRefusesOpenFilesMissingNamesAndDirectories) {
  Make();
  ASSERT_EQ(Put("/root/v/a", "aaa"), 0);
  ASSERT_EQ(Put("/root/v/b", "bbbb"), 0);
  RFSHandle* dir = nullptr;
  ASSERT_EQ(core_->CreateDir(&dir, "/root/v/d", nullptr, kFsRead, nullptr), 0);
  core_->Close(dir, nullptr);
  // Target first, source second. Both must exist: Replace does not create a missing target, unlike
  // a plain rename.
  EXPECT_EQ(core_->Replace("/root/v/none", nullptr, "/root/v/b", nullptr, nullptr), FS_NOT_FOUND);
  EXPECT_EQ(core_->Replace("/root/v/a", nullptr, "/root/v/none", nullptr, nullptr), FS_NOT_FOUND);
  EXPECT_EQ(core_->Replace("/root/v/d", nullptr, "/root/v/b", nullptr, nullptr), FS_NOT_A_FILE);
  RFSHandle* open = nullptr;
  ASSERT_EQ(core_->Open(&open, "/root/v/a", nullptr, kFsRead, nullptr), 0);
  // An open target is refused because its handle would be left on data that is being replaced. The
  // same call succeeds further down, once the handle is closed.
  EXPECT_EQ(core_->Replace("/root/v/a", nullptr, "/root/v/b", nullptr, nullptr), FS_IN_USE);
  core_->Close(open, nullptr);
  // None of the four refusals may have touched either file.
  EXPECT_EQ(Cat("/root/v/a"), "aaa");
  EXPECT_EQ(Cat("/root/v/b"), "bbbb");
  ASSERT_EQ(core_->Replace("/root/v/a", nullptr, "/root/v/b", nullptr, nullptr), 0);
  EXPECT_EQ(Cat("/root/v/a"), "bbbb");
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
}

TEST_F(KmfsFilesTest, SecondWriterIsRefusedWhileReadersAreNot) {
  Make();
  RFSHandle* writer = nullptr;
  ASSERT_EQ(core_->CreateFile(&writer, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  RFSHandle* other = nullptr;
  EXPECT_EQ(core_->Open(&other, "/root/v/f", nullptr, kFsWrite, nullptr), FS_IN_USE);
  // The writer is still open here: it blocks a second writer but not a reader.
  ASSERT_EQ(core_->Open(&other, "/root/v/f", nullptr, kFsRead, nullptr), 0);
  core_->Close(other, nullptr);
  core_->Close(writer, nullptr);
  // Closing the first writer must release its claim, otherwise the file could not be written
  // again.
  ASSERT_EQ(core_->Open(&writer, "/root/v/f", nullptr, kFsWrite, nullptr), 0);
  core_->Close(writer, nullptr);
}

TEST_F(KmfsFilesTest, SmallWriteAllocatesOneUnitAndReadsStopAtTheSize) {
  Make();
  ASSERT_EQ(Put("/root/v/f", "0123456789"), 0);
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  uint64_t occupied = 0;
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr), 0);
  // Ten bytes cost one block for the entry and one whole unit of four blocks: 5 * 4096 = 20480.
  EXPECT_EQ(occupied, (1 + 4) * 4096u);
  // Size 6000, read 2000 at 5000: 1000 bytes; at 6000: end of file.
  std::string bytes(6000, 'z');
  uint32_t count = 0;
  // The 6000 bytes still fit into the unit of 16384 allocated before. The handle is newly opened,
  // so the write starts at 0 and covers the first ten bytes.
  ASSERT_EQ(core_->WriteFile(file, bytes.data(), 6000, &count, nullptr), 0);
  EXPECT_EQ(Size("/root/v/f"), 6000u);
  ASSERT_EQ(core_->Seek(file, 5000, kSeekSet, nullptr), 0);
  char buffer[2001];
  buffer[2000] = '#';
  ASSERT_EQ(core_->ReadFile(file, buffer, 2000, &count, nullptr), 0);
  EXPECT_EQ(count, 1000u);
  ASSERT_EQ(core_->Seek(file, 6000, kSeekSet, nullptr), 0);
  EXPECT_EQ(core_->ReadFile(file, buffer, 1, &count, nullptr), FS_END_OF_FILE);
  core_->Close(file, nullptr);
}

TEST_F(KmfsFilesTest, HolesReadAsZerosAndPopFreesOnlyWholeBlocks) {
  Make(4096, {4096, 1, 4096});
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->CreateFile(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  // Seeking past the end and writing there leaves blocks 0 to 2 as a hole: they belong to the file
  // but have no space on the disk.
  ASSERT_EQ(core_->Seek(file, 3 * 4096, kSeekSet, nullptr), 0);
  uint32_t count = 0;
  ASSERT_EQ(core_->WriteFile(file, "end", 3, &count, nullptr), 0);
  // Taken before the read, so the comparison below shows that a hole is filled with zeros without
  // touching the disk.
  const int reads = disk_->reads;
  char buffer[4096];
  ASSERT_EQ(core_->Seek(file, 0, kSeekSet, nullptr), 0);
  ASSERT_EQ(core_->ReadFile(file, buffer, sizeof buffer, &count, nullptr), 0);
  EXPECT_EQ(count, 4096u);
  EXPECT_TRUE(std::all_of(buffer, buffer + 4096, [](char c) { return c == 0; }));
  EXPECT_EQ(disk_->reads, reads);
  uint64_t occupied = 0;
  core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr);
  // One block for the entry and one for block 3, nothing for the three blocks of the hole.
  EXPECT_EQ(occupied, 2u * 4096);
  // Freeing bytes 100 to 4095 of block 3: nothing; the whole block: freed.
  ASSERT_EQ(core_->Pop(file, 3 * 4096 + 100, kSeekSet, 3996, kNoBlock, 0, 0, nullptr), 0);
  core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr);
  EXPECT_EQ(occupied, 2u * 4096);
  ASSERT_EQ(core_->Pop(file, 3 * 4096, kSeekSet, 4096, kNoBlock, 0, 0, nullptr), 0);
  core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr);
  // Only the entry's own block is left once the single data block is freed.
  EXPECT_EQ(occupied, 1u * 4096);
  core_->Close(file, nullptr);
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
}

TEST_F(KmfsFilesTest, ContinuingWritesExtendOneExtent) {
  Make(4096, {4096, 1, 4096});
  ASSERT_EQ(Put("/root/v/f", std::string(4096, 'a')), 0);
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  // Moves to 4096, the end of the first write, so the second one continues right behind it.
  ASSERT_EQ(core_->Seek(file, 0, kSeekEnd, nullptr), 0);
  uint32_t count = 0;
  ASSERT_EQ(core_->WriteFile(file, std::string(4096, 'b').data(), 4096, &count, nullptr), 0);
  KmfsExtentQuery q{0, 0, 0};
  ASSERT_EQ(core_->Debug(file, kKmfsDebugExtent, reinterpret_cast<uintptr_t>(&q), sizeof q), 0);
  // Asked at offset 0, the extent covers both blocks, 8192 bytes. Two extents of one block each
  // would answer 4096.
  EXPECT_EQ(q.contiguous, 2u * 4096);
  core_->Close(file, nullptr);
}

// Writes scattered blocks of a file so that its extents outgrow the entry, and checks every byte, the volume
// check and a remount.
TEST_F(KmfsFilesTest, SmallMetablocksForceContinuationBlocksAndSurviveARemount) {
  Make(1024, {1024, 2, 1024});  // entry list of 34 extents, chain blocks of 59
  // The first pass writes 300 separate blocks. The entry holds 34 of these extents, and the other
  // 266 need five chain blocks of 59.
  const uint32_t blocks = 600;
  std::vector<uint8_t> expected(uint64_t{blocks} * 1024, 0);
  // Every other block first (one extent each), then a filler file, then the rest.
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->CreateFile(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Writes one block of random bytes to the file and to the expected copy, which keeps the two in
  // step. A failed ASSERT leaves only the lambda.
  auto write_block = [&](uint32_t b) {
    std::vector<uint8_t> data(1024);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    std::copy(data.begin(), data.end(), expected.begin() + b * 1024);
    uint32_t count = 0;
    ASSERT_EQ(core_->Seek(file, uint64_t{b} * 1024, kSeekSet, nullptr), 0);
    ASSERT_EQ(core_->WriteFile(file, data.data(), 1024, &count, nullptr), 0);
    ASSERT_EQ(count, 1024u);
  };
  for (uint32_t b = 0; b < blocks; b += 2) write_block(b);
  core_->Close(file, nullptr);
  // Takes space between the two passes, so the odd blocks are placed in a volume that is no longer
  // laid out in order.
  ASSERT_EQ(Put("/root/v/filler", std::string(100 * 1024, 'x')), 0);
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  for (uint32_t b = 1; b < blocks; b += 2) write_block(b);
  uint64_t occupied = 0;
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr), 0);
  EXPECT_GT(occupied, (1 + uint64_t{blocks}) * 1024);  // continuation blocks on top of the data
  // Shrink: free the second half.
  ASSERT_EQ(core_->Pop(file, blocks / 2 * 1024, kSeekSet, blocks / 2 * 1024, kNoBlock, 0, 0, nullptr), 0);
  // Freed blocks read as zeros while the file keeps its size, as the later check for 600 * 1024
  // bytes shows.
  std::fill(expected.begin() + blocks / 2 * 1024, expected.end(), 0);
  core_->Close(file, nullptr);
  const std::string want(expected.begin(), expected.end());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print up to 600 KiB on a failure.
  EXPECT_TRUE(Cat("/root/v/f") == want);
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
  ASSERT_EQ(Unmount(), 0);
  // The remount drops what was held in memory, so the comparisons below read what really reached
  // the disk.
  ASSERT_EQ(MountVolume(kSize), 0);
  EXPECT_TRUE(Cat("/root/v/f") == want);
  EXPECT_EQ(Cat("/root/v/filler"), std::string(100 * 1024, 'x'));
  EXPECT_EQ(Size("/root/v/f"), uint64_t{blocks} * 1024);
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
  // Removing the file gives every block back.
  ASSERT_EQ(core_->Remove("/root/v/f", nullptr, nullptr), 0);
  ASSERT_EQ(core_->Remove("/root/v/filler", nullptr, nullptr), 0);
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr), 0);
  uint64_t usage[3];
  ASSERT_EQ(core_->GetAttr(root, kKmfsAttrUsage, usage, sizeof usage, nullptr), 0);
  // Six blocks, 6144 bytes, are in use on the volume with no files. Any more would be data or
  // continuation blocks that Remove forgot.
  EXPECT_EQ(usage[2], (1 + 2 + 2 + 1) * 1024u);
  core_->Close(root, nullptr);
}

TEST_F(KmfsFilesTest, UnalignedWritesAndReadsAcrossCachedBlocks) {
  Make(4096, {4096, 1, 1024});
  std::string expected(50000, '\0');
  std::mt19937 random(3);
  for (char& c : expected) c = static_cast<char>(random());
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->CreateFile(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  uint32_t count = 0;
  // Pieces of odd sizes at odd places.
  for (size_t at = 0; at < expected.size();) {
    // Pieces grow from 777 to at most 3776 bytes: 777 at offset 0, then 1554 at 777, then 3108 at
    // 2331. The third crosses the block boundary at 4096, so blocks get filled by more than one
    // write and must keep what they already hold.
    const size_t n = std::min<size_t>(expected.size() - at, 777 + at % 3000);
    ASSERT_EQ(core_->WriteFile(file, expected.data() + at, static_cast<uint32_t>(n), &count, nullptr), 0);
    at += n;
  }
  // Starts and ends inside a block: bytes 1001 to 31000 touch blocks 0 to 7.
  ASSERT_EQ(core_->Seek(file, 1001, kSeekSet, nullptr), 0);
  std::string middle(30000, '\0');
  ASSERT_EQ(core_->ReadFile(file, middle.data(), 30000, &count, nullptr), 0);
  EXPECT_TRUE(middle == expected.substr(1001, 30000));
  core_->Close(file, nullptr);
  ASSERT_EQ(Unmount(), 0);
  ASSERT_EQ(MountVolume(kSize), 0);
  // Read again after a remount, because the first read could be answered from cached blocks that
  // were never written out.
  EXPECT_TRUE(Cat("/root/v/f") == expected);
}

TEST_F(KmfsFilesTest, FullVolumeRefusesAndKeepsWhatWasWritten) {
  Make(4096, {4096, 1, 4096});
  // As large as the whole volume, which also has to hold its own metadata, so the write must run
  // out of space partway.
  const std::string big(kSize, 'q');
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->CreateFile(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  uint32_t count = 0;
  EXPECT_EQ(core_->WriteFile(file, big.data(), static_cast<uint32_t>(big.size()), &count, nullptr), KMFS_NO_SPACE);
  core_->Close(file, nullptr);
  // Running out in the middle must leave the allocation records and the file's extents in
  // agreement.
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
  RFSHandle* other = nullptr;
  // Even an empty file needs a block for its entry, and none is left.
  EXPECT_EQ(core_->CreateFile(&other, "/root/v/g", nullptr, kFsWrite, nullptr), KMFS_NO_SPACE);
}

// Damaged volumes whose copies still pass the header and CRC checks: every read ends with a refusal.
class KmfsDamagedReadTest : public KmfsFilesTest {
 protected:
  // The block of the entry named `name` (one mirror, so its only copy).
  uint64_t EntryBlock(const std::string& name) {
    // Steps through the raw disk in 4096-byte blocks, 1024 of them, so it works only for volumes
    // made with that block size.
    for (uint64_t block = 0; block < kSize / 4096; ++block) {
      const uint8_t* p = At(block * 4096);
      // The magic and type bytes alone could also turn up in file data. An entry stores its own
      // block number in its first eight bytes, which has to match as well.
      if (p[kHdrType] == kTypeEntry && p[kHdrMagic] == kMetaMagic && LoadBe64(p) == block &&
          EntryNameOf(p) == name) {
        return block;
      }
    }
    // ADD_FAILURE records the error and goes on, which a function with a return value needs; FAIL
    // would not compile here.
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }
  // Changes the 64-bit field at `offset` of the entry, with a header and CRC that pass, and remounts.
  void Damage(const std::string& name, uint32_t offset, uint64_t value) {
    // Unmounted first so that no cached copy hides the change or overwrites it later.
    ASSERT_EQ(Unmount(), 0);
    uint8_t* entry = disk_->bytes.data() + EntryBlock(name) * 4096;
    StoreBe64(entry + offset, value);
    // Has to follow the store. With a stale CRC the block would be refused for that reason and the
    // check under test would never be reached.
    RefreshHeader(entry);
    ASSERT_EQ(MountVolume(kSize), 0);
  }
};

TEST_F(KmfsDamagedReadTest, ReadingAFolderIsRefusedBeforeAnyCost) {
  Make(4096, {4096, 1, 1024});
  ASSERT_EQ(Put("/root/v/a", "1"), 0);
  RFSHandle* made = nullptr;
  ASSERT_EQ(core_->CreateDir(&made, "/root/v/d", nullptr, kFsRead, nullptr), 0);
  core_->Close(made, nullptr);
  // The volume's root and an ordinary folder are both tried, through the plain read and the
  // vectored one.
  for (const char* path : {"/root/v", "/root/v/d"}) {
    RFSHandle* dir = nullptr;
    ASSERT_EQ(core_->Open(&dir, path, nullptr, kFsRead, nullptr), 0) << path;
    char buffer[64];
    // Starts at 1 so that the 0 below shows the refusal resets it.
    uint32_t count = 1;
    EXPECT_EQ(core_->ReadFile(dir, buffer, sizeof buffer, &count, nullptr), FS_NOT_A_FILE) << path;
    EXPECT_EQ(count, 0u);
    RFSVector vector{buffer, sizeof buffer, 0, 0};
    EXPECT_EQ(core_->VReadFile(dir, &vector, 1, nullptr, nullptr), FS_NOT_A_FILE);
    core_->Close(dir, nullptr);
  }
}

TEST_F(KmfsDamagedReadTest, AnEntryChainThatLinksBackEndsTheListing) {
  Make(4096, {4096, 1, 1024});
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Put(std::string("/root/v/") + name, name), 0);
  // Each case points one entry's next link at itself; the listing is refused within a few names.
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const uint64_t block = EntryBlock(name);
    // Kept so that the chain can be repaired at the end of the round and the next name starts from
    // an intact volume.
    const uint64_t saved = LoadBe64(At(block * 4096) + kEntryNext);
    // An entry that names itself as its successor would make the listing repeat it forever if
    // nothing noticed.
    Damage(name, kEntryNext, block);
    RFSHandle* dir = nullptr;
    ASSERT_EQ(core_->Open(&dir, "/root/v", nullptr, kFsRead, nullptr), 0);
    char entry[256];
    int32_t result = 0;
    // The loop gives up at 100 names, so the test ends even when the loop in the chain goes
    // unnoticed.
    int names = 0;
    while ((result = core_->ReadDir(dir, entry, sizeof entry, 0)) == 0 && names < 100) ++names;
    core_->Close(dir, nullptr);
    EXPECT_EQ(result, FS_NOT_MINE);
    // At most the three real names may appear before the refusal; a fourth would be a repeat.
    EXPECT_LE(names, 3);
    Damage(name, kEntryNext, saved);
    EXPECT_EQ(List("/root/v").size(), 3u);
  }
}

TEST_F(KmfsDamagedReadTest, AFileSizeBeyondTheVolumeIsRefused) {
  Make(4096, {4096, 1, 1024});
  ASSERT_EQ(Put("/root/v/f", "data"), 0);
  // A file as large as the volume cannot exist, because the volume's own blocks take part of the
  // space. So the limit itself is already refused.
  Damage("f", kFileSize, kSize);
  EXPECT_EQ(Cat("/root/v/f"), "<read " + std::to_string(FS_NOT_MINE) + ">");
  // The largest 64-bit value tests for overflow: adding 4095 to round it up to whole blocks would
  // wrap around to 4094 and look small.
  Damage("f", kFileSize, ~0ull);
  EXPECT_EQ(Cat("/root/v/f"), "<read " + std::to_string(FS_NOT_MINE) + ">");
  // A size inside the volume still reads.
  Damage("f", kFileSize, 4000);
  // The 4 bytes written are followed by 3996 zeros up to the new size of 4000, all inside the
  // first block.
  EXPECT_EQ(Cat("/root/v/f"), "data" + std::string(3996, '\0'));
}

TEST(KmfsListDecode, CountAndCapacityAreCutToTheBlock) {
  // Room for exactly two extents. Both stored numbers claim billions, and believing either would
  // read far past this array.
  uint8_t list[kListExtents + 2 * kExtentSize] = {};
  StoreBe32(list + kListCount, 0xFFFFFFF0u);
  StoreBe32(list + kListCapacity, 0xFFFFFFFFu);
  // The 2 is the number of extents that fit the buffer, and it wins over what the list says about
  // itself.
  const ExtentList decoded = DecodeList(list, 2);
  EXPECT_EQ(decoded.capacity, 2u);
  EXPECT_EQ(decoded.extents.size(), 2u);
}

}  // namespace
}  // namespace oru
