/*
 * Runs ReadTagForFile on MP4 files composed of nested boxes: a movie header for the length, user
 * data with the metadata items, and filler for the media data. The fixture writes each file under
 * a chosen extension, which decides the file type and some defaults, and the tests compare the
 * record. The later tests put misleading box names or broken sizes in the reader's way. A movie
 * header alone is not enough for a result of 1; the user data must be readable too.
 */
#include "explorer/tags/mp4_reader.h"

#include <gtest/gtest.h>

#include <chrono>

#include "explorer/tags/tag_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;

// The names start with the byte 0xA9, written in octal because an octal escape ends after three
// digits. In "\xA9alb" the letters a and b would be taken as further hex digits. The 3000-byte
// cover has no field to check; it is there to be stepped over.
Bytes AllItems() {
  return Concat({
      TextItem("\251nam", "Title \u00E9"),
      TextItem("\251ART", "Artist"),
      TextItem("\251alb", "Album"),
      TextItem("\251wrt", "Composer"),
      TextItem("\251grp", "Grouping"),
      TextItem("\251cmt", "Comment"),
      TextItem("\251gen", "Genre text"),
      TextItem("\251day", "2006-03-03T00:00:00Z"),
      PairItem("trkn", 3, 12),
      PairItem("disk", 1, 2),
      NumberItem("tmpo", 120, 2),
      NumberItem("cpil", 1, 1),
      Item("covr", 13, Bytes(3000, 0xAB)),
  });
}

class Mp4ReaderTest : public ::testing::Test {
 protected:
  // The extension is a parameter because .m4a, .m4b and .m4p give different file types and
  // defaults for the same boxes.
  int Read(const Bytes& bytes, _AUDIODATA& record, const char* extension = ".m4a") {
    const std::string path = (world_.Root() / ("t" + std::to_string(count_++) + extension)).string();
    WriteFile(path, bytes);
    return ReadTagForFile(path, record);
  }

  World world_;
  int count_ = 0;
};

TEST_F(Mp4ReaderTest, ItemsLengthAndBitRate) {
  const Bytes userData = UserData(AllItems());
  // The duration is counted in units of the time scale, so 44100 * 200 units at 44100 a second
  // make 200 seconds.
  const Bytes file = Mp4File(MovieHeader(44100, 44100ull * 200), userData, 400000);
  _AUDIODATA record;
  ASSERT_EQ(Read(file, record), 1);
  EXPECT_EQ(record.FileType, AudioTypeM4a);
  EXPECT_EQ(record.Title.str(), "Title \u00E9");
  EXPECT_EQ(record.Artist.str(), "Artist");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Composer.str(), "Composer");
  EXPECT_EQ(record.Grouping.str(), "Grouping");
  EXPECT_EQ(record.Comment.str(), "Comment");
  EXPECT_EQ(record.Genre.str(), "Genre text");
  EXPECT_EQ(record.Year, 2006);
  EXPECT_EQ(record.TrackNumber, 3);
  EXPECT_EQ(record.TrackCount, 12);
  EXPECT_EQ(record.DiscNumber, 1);
  EXPECT_EQ(record.DiscCount, 2);
  EXPECT_EQ(record.Bpm, 120);
  EXPECT_EQ(record.Compilation, 1);
  EXPECT_EQ(record.Length, 200);
  // The bit rate is an estimate from the file size, less the user data and 300 bytes for each
  // second of length, here 60,000. With about 340,000 bytes left, 340,000 * 8 / 1000 / 200 gives
  // 13 in whole numbers.
  const int64_t audio = static_cast<int64_t>(file.size()) - 200 * 300 - static_cast<int64_t>(userData.size());
  EXPECT_EQ(record.Bitrate, audio * 8 / 1000 / 200);
}

TEST_F(Mp4ReaderTest, GenreNumbersAndTheKindsOfFile) {
  _AUDIODATA record;
  ASSERT_EQ(Read(Mp4File(MovieHeader(600, 600 * 30), UserData(NumberItem("gnre", 18, 2)), 1000), record), 1);
  EXPECT_EQ(record.Genre.str(), "Rock");  // n - 1 = 17
  // Number 149 means index 148, which is outside the reader's genre list. It does not leave the
  // earlier text "x" in place but empties the genre.
  _AUDIODATA outside;
  Read(Mp4File(MovieHeader(600, 600 * 30), UserData(Concat({TextItem("\251gen", "x"), NumberItem("gnre", 149, 2)})),
               1000),
       outside);
  EXPECT_EQ(outside.Genre.str(), "");

  // An .m4b file without a genre item becomes "Audiobook", but only with the default user data.
  // The same items built with UserData's flag set to false leave the genre empty, so the extension
  // alone does not decide it.
  _AUDIODATA book;
  ASSERT_EQ(Read(Mp4File(MovieHeader(600, 600 * 30), UserData(TextItem("\251nam", "Book")), 1000), book, ".m4b"), 1);
  EXPECT_EQ(book.FileType, AudioTypeM4b);
  EXPECT_EQ(book.Genre.str(), "Audiobook");
  _AUDIODATA noFree;
  Read(Mp4File(MovieHeader(600, 600 * 30), UserData(TextItem("\251nam", "Book"), false), 1000), noFree, ".m4b");
  EXPECT_EQ(noFree.Genre.str(), "");

  _AUDIODATA protectedFile;  // a small file gives a low bit rate, raised to 128
  ASSERT_EQ(Read(Mp4File(MovieHeader(600, 600 * 30), UserData({}), 1000), protectedFile, ".m4p"), 1);
  EXPECT_EQ(protectedFile.FileType, AudioTypeM4p);
  EXPECT_EQ(protectedFile.Bitrate, 128);
}

// Cut to 32 bits, the duration of 10,800,000,000 units would be 2,210,065,408, and the length 2210
// seconds instead of 10800. The 1,200,000 bytes of media data also keep the boxes far from the
// start of the file.
TEST_F(Mp4ReaderTest, MovieHeaderVersionOneAndBoxesAtTheEndOfALargeFile) {
  // 64-bit duration: 3 hours at 1 MHz does not fit 32 bits.
  const Bytes file =
      Mp4File(MovieHeader(1000000, 10800ull * 1000000, true), UserData(TextItem("\251nam", "Long")), 1200000, true);
  _AUDIODATA record;
  ASSERT_EQ(Read(file, record), 1);
  EXPECT_EQ(record.Length, 10800);
  EXPECT_EQ(record.Title.str(), "Long");
}

TEST_F(Mp4ReaderTest, FalsePatternsInTheDataAreSkipped) {
  // "mvhd" and "udta" inside the media data, with sizes that do not fit, come before the real boxes.
  Bytes decoy = {0xFF, 0xFF, 0xFF, 0xF0};
  Append(decoy, "mvhd");
  Append(decoy, Bytes{0x00, 0x00, 0x00, 0x02});
  Append(decoy, "udta");
  Append(decoy, "meta");
  const Bytes file =
      Concat({Box("mdat", decoy), Box("moov", Concat({MovieHeader(10, 100), UserData(TextItem("\251nam", "Real"))}))});
  _AUDIODATA record;
  ASSERT_EQ(Read(file, record), 1);
  EXPECT_EQ(record.Length, 10);
  EXPECT_EQ(record.Title.str(), "Real");
}

TEST_F(Mp4ReaderTest, DamagedAndHostileFilesEndQuicklyWithoutReadingOutOfBounds) {
  const Bytes movie = MovieHeader(600, 6000);
  // With size 0, a loop that advances by the item's size would stay at the same place forever.
  Bytes zeroItem = {0, 0, 0, 0};
  Append(zeroItem, "\251nam");
  Bytes pastEnd;
  PutBig(pastEnd, 0x7FFFFFFF, 4);
  Append(pastEnd, "\251nam");
  Bytes shortItem = Box("\251nam", Bytes{0, 0, 0, 9});  // content shorter than the data header
  const Bytes udtaZero = {0, 0, 0, 0, 'u', 'd', 't', 'a', 0, 0, 0, 8, 'm', 'e', 't', 'a'};
  const Bytes metaZero = Box("udta", Bytes{0, 0, 0, 0, 'm', 'e', 't', 'a'});
  // Each case pairs a file with the expected return value. A bare "mvhd" at offset 0 has no room
  // for the size that belongs before the name. Most cases keep a good movie header and still give
  // 0, since the user data cannot be used. The short item gives 1: its own size is sound, so only
  // its value is missing and the read as a whole succeeds.
  const std::pair<Bytes, int> cases[] = {
      {{}, 0},
      {{'m', 'v', 'h', 'd'}, 0},
      {Concat({Box("moov", Bytes{0, 0, 0, 20, 'm', 'v', 'h', 'd', 0})}), 0},           // header cut short
      {Box("moov", movie), 0},                                                         // no user data
      {Box("moov", Concat({movie, udtaZero})), 0},                                     // size-0 user data
      {Box("moov", Concat({movie, metaZero})), 0},                                     // size-0 child
      {Box("moov", Concat({movie, UserData(zeroItem)})), 0},                           // size-0 item
      {Box("moov", Concat({movie, UserData(pastEnd)})), 0},                            // item past its parent
      {Box("moov", Concat({movie, UserData(shortItem)})), 1},                          // value absent
      {Box("moov", Concat({movie, Box("udta", Box("meta", Bytes{0, 0, 0, 0}))})), 0},  // no handler
      {Concat({Box("moov", movie), Bytes{0, 0, 0, 8, 'u', 'd', 't', 'a'}}), 0},        // empty user data
      {Bytes(600000, 'm'), 0},
  };
  for (const auto& [bytes, expected] : cases) {
    _AUDIODATA record;
    EXPECT_EQ(Read(bytes, record), expected) << bytes.size();
  }
}

}  // namespace
