/*
 * Checks how raw little-endian player blocks become records and how records become descriptors.
 * The tests either fill a zeroed block at fixed offsets and parse it, or write a record with one
 * call, look at single bytes, and parse the result again. The expected values pin down both the
 * offsets and what is lost on the way: seconds replace milliseconds, long texts are cut, and
 * characters outside Latin-1 are replaced. A last test feeds random bytes to the same parsers and
 * passes the resulting records on to the storage predictors.
 */
#include "orulib1/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "orulib1/predictor.h"

namespace orucom {
namespace {

// Writes the lowest byte first whatever the host's byte order: 0x00070112 is stored as 12 01 07
// 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved up 24
// places would not fit a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

TEST(TypeCodes, TextsAndCodes) {
  // Upper case is accepted, while the prefix "mp" below gives 0: the whole text has to match.
  EXPECT_EQ(TypeCodeFromText("MP3"), kTypeMp3);
  EXPECT_EQ(TypeCodeFromText("binary"), kTypeBinary);
  EXPECT_EQ(TypeCodeFromText("i2c"), kTypeI2c);
  EXPECT_EQ(TypeCodeFromText("mp"), 0u);
  // The mapping is not symmetric: the code for "pref" has a text, but that text gives no code
  // back.
  EXPECT_EQ(TypeCodeFromText("pref"), 0u);
  EXPECT_EQ(TypeTextFromCode(kTypeWma), "wma");
  EXPECT_EQ(TypeTextFromCode(kTypePref), "pref");
  EXPECT_EQ(TypeTextFromCode(0x3347504D), "mp3");  // byte-swapped 'MPG3'
  // A code without a name of its own is spelled out from its highest byte down: 0x41 is 'A', 0x44
  // is 'D'.
  EXPECT_EQ(TypeTextFromCode(0x41424344), "ABCD");
  EXPECT_EQ(TypeTextFromCode(0), "");
  EXPECT_EQ(TypeTextFromCode(kTypeI2c), "ORUX");
}

TEST(StorageBlock, MendsAndScales) {
  // The first four numbers go into the block as they are, counted in blocks of passed bytes; the
  // want_ numbers are counted in blocks of wanted bytes. So 1048576 blocks of 1 byte become 2048
  // of 512, and 10 blocks of 1024 become 20.
  struct Case {
    uint32_t size, used, free, bad, passed, wanted;
    uint32_t want_size, want_used, want_free;
  } cases[] = {
      {100, 30, 80, 0, 512, 512, 100, 30, 70},   // inconsistent: free mended
      {100, 90, 40, 20, 512, 512, 110, 90, 0},   // used + bad above size: size grows, free 0
      {1048576, 0, 1048576, 0, 1, 512, 2048, 0, 2048},
      {10, 4, 6, 0, 1024, 512, 20, 8, 12},
  };
  for (const Case& c : cases) {
    uint8_t block[kStorageBlockSize] = {};
    Put32(block, 1);
    Put32(block + 4, 2);
    Put32(block + 16, c.size);
    Put32(block + 20, c.used);
    Put32(block + 24, c.free);
    Put32(block + 28, c.bad);
    std::memcpy(block + 64, "Card", 4);
    const OruStorageInfo info = StorageInfoFromBlock(block, 1, c.passed, c.wanted);
    EXPECT_EQ(info.size, c.want_size) << c.size;
    EXPECT_EQ(info.used, c.want_used) << c.size;
    EXPECT_EQ(info.free, c.want_free) << c.size;
    EXPECT_EQ(info.block_size, c.wanted);
    EXPECT_EQ(info.kind, kKindMmc);
    EXPECT_EQ(info.name, "Card");
  }
}

TEST(DeviceBlock, FieldsAndVersionText) {
  uint8_t block[kDeviceBlockSize] = {};
  // The low half is the firmware, 0x0112, and the high half is version_high, 7.
  Put32(block + 4, 0x00070112);
  Put32(block + 8, kDeviceFlagRewrite);
  std::memcpy(block + 128, "Vir OD 300\xE9", 11);
  std::memset(block + 192, 'x', 64);  // no terminator: cut at the field's end
  const OruDeviceInfo info = DeviceInfoFromBlock(block);
  EXPECT_EQ(info.firmware, 0x0112);
  EXPECT_EQ(info.version_high, 7);
  EXPECT_EQ(info.name, "Vir OD 300\xC3\xA9");
  EXPECT_EQ(info.second, std::string(64, 'x'));
  // The version text is hexadecimal: the high byte without padding, then the low byte as two
  // digits, so 0x0A05 reads "a.05".
  EXPECT_EQ(VersionText(info.firmware), "1.12");
  EXPECT_EQ(VersionText(0x0A05), "a.05");
}

TEST(FlashDescriptor, RoundTripsAndWritesLatin1) {
  OruFileInfo in;
  in.m_index = 7;
  in.m_size = 123456;
  in.m_duration_ms = 181500;
  in.m_channels = 2;
  in.m_samples_per_second = 44100;
  in.m_average_bytes_per_second = 16000;
  in.m_flags = kFileFlagAudio;
  in.m_download_time = 1000000;
  in.m_type = "mp3";
  in.m_name = "verylongname_that_does_not_fit_in_sixty_four_bytes_of_the_name_field.mp3";
  in.m_title = "Caf\xC3\xA9 \xCE\xA9";
  in.m_artist = "Artist";
  in.m_album = "Album";
  in.m_misc = "misc";
  in.m_block[0] = 0xAB;
  uint8_t desc[kDescSize];
  FileDescFromInfo(desc, in, DescLayout::kFlash, false);
  // The writer adds the known-type flag itself, because "mp3" has a type code; the record carried
  // only the audio flag.
  EXPECT_EQ(Get32(desc + 20), kFileFlagAudio | kFileFlagKnownType);
  EXPECT_EQ(Get32(desc + 24), kTypeMp3);
  // The descriptor holds whole seconds: 181500 ms is stored as 181 and comes back below as 181000.
  EXPECT_EQ(Get32(desc + 12), 181u);
  EXPECT_EQ(desc[256 + 3], 0xE9);
  // The omega has no Latin-1 form, so an inverted question mark (0xBF) takes its place, and
  // reading back yields that character, not the omega.
  EXPECT_EQ(desc[256 + 5], 0xBF);
  EXPECT_EQ(desc[192 + 63], 0);
  // The 72-character name is shortened to 63 plus a terminator, and the cut is made before the
  // extension: ".mp3" sits at bytes 59 to 62 of the field.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(desc + 192 + 59)), ".mp3");

  const OruFileInfo out = FileInfoFromDesc(desc, DescLayout::kFlash, false);
  EXPECT_EQ(out.m_index, 7);
  EXPECT_EQ(out.m_size, 123456);
  EXPECT_EQ(out.m_duration_ms, 181000);
  EXPECT_EQ(out.m_channels, 2);
  EXPECT_EQ(out.m_samples_per_second, 44100);
  EXPECT_EQ(out.m_type, "mp3");
  EXPECT_EQ(out.m_title, "Caf\xC3\xA9 \xC2\xBF");
  EXPECT_EQ(out.m_artist, "Artist");
  EXPECT_EQ(out.m_misc, "misc");
  EXPECT_EQ(out.m_block[0], 0xAB);
  EXPECT_EQ(out.m_name.size(), 63u);

  // UTF-8 players keep the text and get the flag.
  FileDescFromInfo(desc, in, DescLayout::kFlash, true);
  EXPECT_TRUE(Get32(desc + 20) & kFileFlagUtf8);
  // The reader is passed false here, yet the title comes back whole: the flag stored in the
  // descriptor is enough to have the text taken as UTF-8.
  EXPECT_EQ(FileInfoFromDesc(desc, DescLayout::kFlash, false).m_title, in.m_title);
}

TEST(FlashDescriptor, UnknownTypeAndEmptyTitle) {
  OruFileInfo in;
  in.m_type = "ogg";
  in.m_name = "a.ogg";
  uint8_t desc[kDescSize];
  FileDescFromInfo(desc, in, DescLayout::kFlash, false);
  // "ogg" has no type code, so both the known-type flag and the code stay 0.
  EXPECT_EQ(Get32(desc + 20), 0u);
  EXPECT_EQ(Get32(desc + 24), 0u);
  // With no title set, the file name is written in the title's field.
  EXPECT_STREQ(reinterpret_cast<char*>(desc + 256), "a.ogg");
}

TEST(DiskDescriptor, EntryFieldsAndRoundTrip) {
  OruFileInfo in;
  in.m_flags = kFileFlagAudio;
  in.m_size = 5000000;
  in.m_duration_ms = 240000;
  in.m_type = "wma";
  in.m_name = "verylongname.mp3";
  in.m_title = "Title";
  in.m_artist = "Artist";
  in.m_album = "Album";
  in.m_genre = "Rock";
  in.m_year = 2003;
  in.m_track_number = 120;
  in.m_download_time = 12345;
  uint8_t desc[kDescSize];
  FileDescFromInfo(desc, in, DescLayout::kDisk, false);
  // The second half of the descriptor starts with an entry whose year, track, duration, size and
  // type offsets are those the DiskDatabase test reads.
  const uint8_t* e = desc + 512;
  // The entry has room for 12 bytes of name, so seven characters, the extension and a terminator
  // are kept; the full name goes to offset 768 and is the one read back.
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 12), "verylon.mp3");
  EXPECT_EQ(0, std::memcmp(e + 210, "2003", 4));
  // Track numbers are capped at 99, so 120 does not survive the round trip.
  EXPECT_EQ(e[249], 99);
  EXPECT_EQ(e[25], 29);
  EXPECT_EQ(Get32(e + 236), 240u);
  EXPECT_EQ(Get32(e + 244), 5000000u);
  EXPECT_EQ(Get32(e + 252), kTypeWma);
  EXPECT_STREQ(reinterpret_cast<const char*>(desc + 768), "verylongname.mp3");

  const OruFileInfo out = FileInfoFromDesc(desc, DescLayout::kDisk, false);
  EXPECT_EQ(out.m_name, "verylongname.mp3");
  EXPECT_EQ(out.m_genre, "Rock");
  EXPECT_EQ(out.m_year, 2003);
  EXPECT_EQ(out.m_track_number, 99);
  EXPECT_EQ(out.m_download_time, 12345);

  in.m_year = 0;
  FileDescFromInfo(desc, in, DescLayout::kDisk, false);
  // An unknown year is stored as four zero bytes, not as the digits "0000".
  EXPECT_EQ(Get32(e + 210), 0u);
}

TEST(DiskDatabase, EntriesShortAndLongForm) {
  uint8_t e[kDatabaseEntrySize] = {};
  OruFileInfo info;
  EXPECT_FALSE(LoadFromDiskDatabase(e, false, &info));  // empty slot

  Put32(e, 0x1);
  Put32(e + 4, 9);
  // The 32 characters fill bytes 12 to 43 exactly, and the title starts right behind them at 44,
  // so a reader that ran on would append "T".
  std::memcpy(e + 12, "a_rather_long_file_name_here.mp3", 32);  // long form, no terminator
  std::memcpy(e + 44, "T\xE9", 2);
  std::memcpy(e + 210, "19x9", 4);
  Put32(e + 236, 61);
  Put32(e + 244, 777);
  e[249] = 3;
  Put32(e + 252, kTypeMp3);
  ASSERT_TRUE(LoadFromDiskDatabase(e, false, &info));
  EXPECT_EQ(info.m_index, 9);
  // Only 0x1 was stored; loading adds 0x800.
  EXPECT_EQ(info.m_flags, 0x801u);
  EXPECT_EQ(info.m_name, "a_rather_long_file_name_here.mp3");
  EXPECT_EQ(info.m_title, "T\xC3\xA9");
  // Digits are read up to the first other character, so "19x9" gives 19.
  EXPECT_EQ(info.m_year, 19);
  EXPECT_EQ(info.m_duration_ms, 61000);
  EXPECT_EQ(info.m_size, 777);
  EXPECT_EQ(info.m_track_number, 3);
  EXPECT_EQ(info.m_type, "mp3");
  EXPECT_EQ(info.m_block[0], 0);

  // Short form: 12-byte name and the block.
  e[24] = 0;
  // These two bytes of 29 lie inside the long name's range and, with the zeros at 24 and 43, turn
  // the same entry into the short form. The name then ends after 12 characters and m_block begins
  // at byte 27.
  e[25] = e[26] = 29;
  e[27] = 0x5A;
  e[43] = 0;
  ASSERT_TRUE(LoadFromDiskDatabase(e, false, &info));
  EXPECT_EQ(info.m_name, "a_rather_lon");
  EXPECT_EQ(info.m_block[0], 0x5A);
}

TEST(Prefs, OwnerRoundTripAndFields) {
  OruPrefsInfo prefs;
  prefs.Owner() = "Ren\xC3\xA9";
  prefs.texts[6] = std::string(40, 'z');  // a 32-byte field
  uint8_t desc[kDescSize];
  PrefsDescFromInfo(desc, prefs, false);
  EXPECT_EQ(desc[128 + 3], 0xE9);
  const OruPrefsInfo back = PrefsFromDesc(desc, false);
  EXPECT_EQ(back.Owner(), "Ren\xC3\xA9");
  // One byte of the 32 is kept for the terminator, so 31 characters remain.
  EXPECT_EQ(back.texts[6], std::string(31, 'z'));
}

TEST(CodecBlock, Fields) {
  uint8_t block[kCodecBlockSize] = {};
  Put32(block, kTypeWma);
  std::memcpy(block + 32, "WMA decoder", 11);
  std::memset(block + 64, 'v', 32);
  std::memcpy(block + 96, "1.0", 3);
  const OruCodecInfo codec = CodecFromBlock(block);
  EXPECT_EQ(codec.type, "wma");
  EXPECT_EQ(codec.name, "WMA decoder");
  // All 32 bytes are text here, and the version follows directly at 96: reading past the field
  // would give the v's followed by "1.0".
  EXPECT_EQ(codec.vendor, std::string(32, 'v'));
  EXPECT_EQ(codec.version, "1.0");
}

// Blocks of random bytes (no terminators, any numbers) are read within their fields and give records
// whose texts fit their fields; the predictors take any index a descriptor names.
TEST(HostileBlocks, AreReadWithinTheirBounds) {
  // The fixed seed gives the same blocks on every run, so a failing round can be repeated.
  std::mt19937 random(61);
  std::vector<uint8_t> block(kDescSize);
  OruStoragePredictorSimple simple(true);
  OruStoragePredictorCluster cluster(0);
  simple.Reset(OruStorageInfo{0, 100, 50, 0, 50, 512, 1, "", {}});
  cluster.Reset(OruStorageInfo{0, 100, 50, 0, 50, 512, 1, "", {}});
  for (int round = 0; round < 500; ++round) {
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    for (DescLayout layout : {DescLayout::kFlash, DescLayout::kDisk}) {
      const OruFileInfo info = FileInfoFromDesc(block.data(), layout, round % 2 == 0);
      // A Latin-1 byte becomes at most two bytes in UTF-8, hence twice the field's length as the
      // limit.
      EXPECT_LE(info.m_name.size(), 2u * 256);
      EXPECT_LE(info.m_title.size(), 2u * 128);
      simple.AddFileCurrent(info);
      cluster.AddFileCurrent(info);
      simple.DeleteFileCurrent(info);
      cluster.DeleteFileCurrent(info);
    }
    OruFileInfo entry;
    if (LoadFromDiskDatabase(block.data(), false, &entry)) {
      EXPECT_LE(entry.m_name.size(), 2u * 32);
    }
    const OruStorageInfo storage = StorageInfoFromBlock(block.data(), 0, 1, 512);
    // The product is formed in 64 bits because a large size times 512 would wrap in 32.
    EXPECT_GE(uint64_t{storage.size} * 512 + 512, uint64_t{storage.used});
    EXPECT_LE(DeviceInfoFromBlock(block.data()).name.size(), 2u * 64);
    // The results are dropped: these two calls only have to read the block without leaving it.
    CodecFromBlock(block.data());
    PrefsFromDesc(block.data(), round % 2 == 1);
  }
  OruFileInfo far;
  far.m_index = 0x7FFFFFFF;
  simple.AddFileCurrent(far);
  OruFileInfo next;
  simple.AddFileNew(next);
  // Even after the largest possible index was added, a new file has to get a small one, below
  // 2097152.
  EXPECT_LT(next.m_index, 1 << 21);
}

}  // namespace
}  // namespace orucom
