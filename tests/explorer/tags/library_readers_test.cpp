// The readers behind run-time and linked libraries, dispatched by ReadTagForFile: FLAC (libFLAC loaded
// from the settings), Ogg Vorbis (vorbisfile), WMA (TagLib's ASF) and Audible (the library named by the
// settings, here its stand-in), on files the real encoders make.
#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/player/watched_tag_read.h"
#include "core/util/codec_libraries.h"
#include "explorer/tags/audible_reader.h"
#include "explorer/tags/tag_reader.h"
#include "explorer/tags/tag_writer.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/library_fixtures.h"

namespace {

using explorer_test::World;
using library_fixtures::Comments;
namespace fs = std::filesystem;

// Makes real audio files in the directory of a World, reads them through ReadTagForFile and
// compares the record it fills, where 1 means read and 0 means not. The settings in the World's
// store name the libraries to load, so a test changes a reader's library by writing a setting with
// Share before it reads. The derived fixtures add makers for WMA files and Audible records. The
// read functions and the time limit of the watched read are global, and the destructor puts them
// back. The last tests go through the watched read and through randomly damaged files.
class LibraryReadersTest : public ::testing::Test {
 protected:
  LibraryReadersTest() {
    // The shared key is created before Share writes the first value under it.
    world_.Store().CreateKey(theEdition.SharedRegistryRoot);
    Share(kFlacLibraryValue, kFlacLibraryFile);
    // A watched read is never cut off on a busy machine.
    SetWatchedReadLimit(explorer_test::kFarTooLate);
  }
  ~LibraryReadersTest() override {
    // Undoes InstallTagReaders for the test that calls it, and the limit set in the constructor,
    // so that later tests do not inherit them.
    SetTagReadFunctions({});
    SetWatchedReadLimit(std::chrono::milliseconds(0));
  }
  // Writing a name again replaces its value. Tests use this to take a library away after the
  // constructor or an earlier step has named it.
  void Share(const char* name, const std::string& value) {
    world_.Store().Write(theEdition.SharedRegistryRoot, name, compat::SettingValue::MakeText(value));
  }
  std::string Path(const std::string& name) const { return (world_.Root() / name).string(); }
  World world_;
};

TEST_F(LibraryReadersTest, FlacStreamInfoAndCommentsWithLaterNamesWinning) {
  const std::string path = Path("song.flac");
  // The names come in mixed case, and three pairs compete for a field: title with TITLE, ARTIST
  // with PERFORMER, and COMMENT with DESCRIPTION.
  ASSERT_TRUE(library_fixtures::MakeFlac(path,
                                         {{"title", "Title"},
                                          {"ALBUM", "Album"},
                                          {"TRACKNUMBER", "7/12"},
                                          {"ARTIST", "The Artist"},
                                          {"PERFORMER", "The Performer"},
                                          {"COMMENT", "first"},
                                          {"DESCRIPTION", "second"},
                                          {"GENRE", "Jazz"},
                                          {"DATE", "1999-05-01"},
                                          {"TITLE", "a second title is not read"}},
                                         48000, 48000 * 3 + 100));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagForFile(path, record), 1);
  EXPECT_EQ(record.FileType, AudioTypeFlac);
  // The lower-case name is accepted, and among repeats of the same name the first one counts.
  EXPECT_EQ(record.Title.str(), "Title");
  EXPECT_EQ(record.Album.str(), "Album");
  // Only the number before the slash is kept from "7/12".
  EXPECT_EQ(record.TrackNumber, 7);
  // PERFORMER takes the artist field, while the ARTIST text stays behind as the composer because
  // no COMPOSER is given.
  EXPECT_EQ(record.Artist.str(), "The Performer");
  EXPECT_EQ(record.Composer.str(), "The Artist");
  EXPECT_EQ(record.Comment.str(), "second");
  EXPECT_EQ(record.Genre.str(), "Jazz");
  EXPECT_EQ(record.Year, 1999);
  // 48000 * 3 + 100 frames at 48000 Hz are a little over three seconds, cut to 3.
  EXPECT_EQ(record.Length, 3);
  EXPECT_EQ(record.SampleRate, 48000);
  // An average over the whole file, tags included, in whole kbit/s: 300,000 bytes over 3 seconds
  // would give 800.
  EXPECT_EQ(record.Bitrate, static_cast<int32_t>(fs::file_size(path) * 8 / 3 / 1000));

  // COMPOSER overrides the artist's copy; under a second of audio counts as one for the bit rate.
  const std::string shortPath = Path("short.flac");
  // 22050 frames at 44100 Hz last half a second. The length is therefore 0, and dividing by it
  // would fail, so the rate is worked out over one second.
  ASSERT_TRUE(library_fixtures::MakeFlac(shortPath, {{"ARTIST", "A"}, {"COMPOSER", "C"}}, 44100, 22050));
  _AUDIODATA brief;
  ASSERT_EQ(ReadTagForFile(shortPath, brief), 1);
  EXPECT_EQ(brief.Artist.str(), "A");
  EXPECT_EQ(brief.Composer.str(), "C");
  EXPECT_EQ(brief.Length, 0);
  EXPECT_EQ(brief.Bitrate, static_cast<int32_t>(fs::file_size(shortPath) * 8 / 1000));
}

TEST_F(LibraryReadersTest, FlacWithoutItsLibraryOrWithBrokenMetadataGivesZero) {
  const std::string path = Path("song.flac");
  ASSERT_TRUE(library_fixtures::MakeFlac(path, {{"TITLE", "T"}}, 44100, 1000));
  const std::string bytes = World::Read(path);
  // 20 bytes hold the fLaC marker and only part of the stream information block, which ends at
  // byte 42.
  World::Write(Path("cut.flac"), bytes.substr(0, 20));
  World::Write(Path("other.flac"), "RIFF....WAVEfmt ");
  for (const char* name : {"cut.flac", "other.flac", "missing.flac"}) {
    _AUDIODATA record;
    EXPECT_EQ(ReadTagForFile(Path(name), record), 0) << name;
  }
  // The file at path is whole, so the 0 below comes from the library setting and not from the
  // data.
  Share(kFlacLibraryValue, "");
  _AUDIODATA record;
  EXPECT_EQ(ReadTagForFile(path, record), 0);
  // A read that fails before any comment is seen leaves the title empty.
  EXPECT_TRUE(record.Title.empty());
}

TEST_F(LibraryReadersTest, OggVorbisBitrateLengthAndComments) {
  const std::string path = Path("song.ogg");
  // Two seconds and 500 frames, which the length below cuts to 2.
  ASSERT_TRUE(library_fixtures::MakeOgg(
      path, {{"TITLE", "Ogg Title"}, {"artist", "Ogg Artist"}, {"TRACKNUMBER", "3"}, {"DATE", "2004"}, {"GENRE", "Rock"}},
      44100 * 2 + 500));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagForFile(path, record), 1);
  EXPECT_EQ(record.FileType, AudioTypeOgg);
  EXPECT_EQ(record.Title.str(), "Ogg Title");
  EXPECT_EQ(record.Artist.str(), "Ogg Artist");
  // With no COMPOSER comment the artist is copied, as for FLAC.
  EXPECT_EQ(record.Composer.str(), "Ogg Artist");
  EXPECT_EQ(record.TrackNumber, 3);
  EXPECT_EQ(record.Year, 2004);
  EXPECT_EQ(record.Genre.str(), "Rock");
  EXPECT_EQ(record.Length, 2);
  // The encoder decides the real rate, so only a range is checked. The upper bound also shows that
  // the value is in kbit/s and not in bit/s.
  EXPECT_GT(record.Bitrate, 0);
  EXPECT_LT(record.Bitrate, 320);

  // vorbisfile is linked: the settings do not matter. A file that is no Ogg Vorbis stream gives 0.
  Share(kOggLibraryValue, "");
  const std::string bytes = World::Read(path);
  // 60 bytes keep the first page with the identification header, 58 bytes long, but not the
  // comment and setup headers needed to open the stream.
  World::Write(Path("cut.ogg"), bytes.substr(0, 60));
  // The extension picks the Ogg reader, which must then turn down the FLAC marker.
  World::Write(Path("flac.ogg"), "fLaC and more");
  for (const char* name : {"cut.ogg", "flac.ogg", "missing.ogg"}) {
    _AUDIODATA other;
    EXPECT_EQ(ReadTagForFile(Path(name), other), 0) << name;
  }
}

// An ASF file from libavformat's muxer with the attributes set through TagLib.
class WmaReaderTest : public LibraryReadersTest {
 protected:
  // The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  std::string MakeWma(const std::string& name, int seconds,
                      const std::vector<std::pair<std::string, TagLib::ASF::Attribute>>& attributes) {
    const std::string path = Path(name);
    EXPECT_TRUE(library_fixtures::MakeAsf(path, 128000, seconds));
    // The false leaves out the audio properties, which are not needed for setting tags.
    TagLib::ASF::File file(path.c_str(), false);
    EXPECT_TRUE(file.isValid());
    // The spaces on both sides are there to show that the reader trims texts.
    file.tag()->setArtist("  Author  ");
    file.tag()->setTitle("Title");
    file.tag()->setComment("Description");
    for (const auto& [attribute, value] : attributes) file.tag()->setAttribute(attribute, value);
    EXPECT_TRUE(file.save());
    return path;
  }
};

TEST_F(WmaReaderTest, AttributesOfTheTableWithBitrateAndLength) {
  using TagLib::ASF::Attribute;
  // Both track attributes are present and disagree: "9/10" gives 9, while the zero-based 3 would
  // give 4.
  const std::string path = MakeWma("song.wma", 215,
                                   {{"WM/AlbumTitle", Attribute(TagLib::String("Album "))},
                                    {"WM/Genre", Attribute(TagLib::String("Genre"))},
                                    {"WM/Composer", Attribute(TagLib::String("Composer"))},
                                    {"WM/ContentGroupDescription", Attribute(TagLib::String("Group"))},
                                    {"WM/TrackNumber", Attribute(TagLib::String("9/10"))},
                                    {"WM/Track", Attribute(3u)},
                                    {"WM/Year", Attribute(TagLib::String("2001"))}});
  _AUDIODATA record;
  ASSERT_EQ(ReadTagForFile(path, record), 1);
  EXPECT_EQ(record.FileType, AudioTypeWma);
  // Trimmed on both sides; the album below loses its trailing space in the same way.
  EXPECT_EQ(record.Artist.str(), "Author");
  EXPECT_EQ(record.Title.str(), "Title");
  EXPECT_EQ(record.Comment.str(), "Description");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Genre.str(), "Genre");
  EXPECT_EQ(record.Composer.str(), "Composer");
  EXPECT_EQ(record.Grouping.str(), "Group");
  EXPECT_EQ(record.TrackNumber, 9);
  EXPECT_EQ(record.Year, 2001);
  // The 128000 bit/s given to the muxer, in kbit/s.
  EXPECT_EQ(record.Bitrate, 128);
  EXPECT_EQ(record.Length, 215);
}

TEST_F(WmaReaderTest, TrackNumberFallsBackToTheZeroBasedTrack) {
  using TagLib::ASF::Attribute;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Attribute>> attributes;
    int32_t track;
  };
  // A numeric WM/Track counts from zero, so 4 gives 5, but a text "4" is taken as it is. A
  // WM/TrackNumber of 0 counts as absent, so the third row uses 1 + 1 = 2. In the fourth row a
  // numeric WM/TrackNumber of 12 wins over WM/Track.
  const Case cases[] = {
      {"number.wma", {{"WM/Track", Attribute(4u)}}, 5},
      {"text.wma", {{"WM/Track", Attribute(TagLib::String("4"))}}, 4},
      {"zero.wma", {{"WM/TrackNumber", Attribute(TagLib::String("0"))}, {"WM/Track", Attribute(1u)}}, 2},
      {"dword.wma", {{"WM/TrackNumber", Attribute(12u)}, {"WM/Track", Attribute(1u)}}, 12},
      {"none.wma", {}, 0},
  };
  for (const Case& c : cases) {
    _AUDIODATA record;
    // The record is new in each round, so a number from the row before cannot pass for this one's.
    ASSERT_EQ(ReadTagForFile(MakeWma(c.name, 2, c.attributes), record), 1) << c.name;
    EXPECT_EQ(record.TrackNumber, c.track) << c.name;
  }
  // A file that is no ASF file gives 0.
  World::Write(Path("fake.wma"), std::string(4096, 'x'));
  _AUDIODATA record;
  EXPECT_EQ(ReadTagForFile(Path("fake.wma"), record), 0);
}

// The Audible stand-in copies a prepared information record from the "audio" file.
class AudibleReaderTest : public LibraryReadersTest {
 protected:
  // The base constructor has already run, so the key that Share writes under exists.
  AudibleReaderTest() { Share(kAudibleLibraryValue, AUDIBLE_DOUBLE_PATH); }
  // Writes the value in little-endian order, lowest byte first: 32000 is 0x7D00 and becomes 00 7D
  // 00 00.
  static void PutNumber(std::string& info, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) info[offset + i] = static_cast<char>(value >> (8 * i));
  }
  // The whole content of the file is the record. The library double accepts it only at its exact
  // size, so a text of any other length makes the call fail.
  std::string MakeBook(const std::string& name, const std::string& info) {
    World::Write(Path(name), info);
    return Path(name);
  }
};

TEST_F(AudibleReaderTest, TheRecordsFieldsWithTextsBoundedByTheirPlaces) {
  std::string info(kAudibleInfoSize, '\0');
  PutNumber(info, kAudibleBitrateOffset, 32000);
  PutNumber(info, kAudibleSampleRateOffset, 22050);
  // Milliseconds, cut and not rounded: 3723999 gives 3723 seconds.
  PutNumber(info, kAudibleDurationOffset, 3723999);
  // Texts without their terminating zero fill their whole place.
  info.replace(kAudibleTitleOffset, 256, std::string(256, 'T'));
  // With no zero between the fields, a reader that looked only for a terminator would run on into
  // whatever follows.
  info.replace(kAudibleAuthorOffset, 128, std::string(128, 'A'));
  info.replace(kAudibleDescriptionOffset, kAudibleInfoSize - kAudibleDescriptionOffset,
               std::string(kAudibleInfoSize - kAudibleDescriptionOffset, 'D'));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagForFile(MakeBook("book.aa", info), record), 1);
  EXPECT_EQ(record.FileType, AudioTypeAa);
  EXPECT_EQ(record.Bitrate, 32);
  EXPECT_EQ(record.SampleRate, 22050);
  EXPECT_EQ(record.Length, 3723);
  EXPECT_EQ(record.Title.str(), std::string(256, 'T'));
  EXPECT_EQ(record.Artist.str(), std::string(128, 'A'));
  // The description runs to the end of the record, but only its first 200 characters are kept.
  EXPECT_EQ(record.Comment.str(), std::string(200, 'D'));
  // Album and genre are constants of the reader; the test puts neither into the record.
  EXPECT_EQ(record.Album.str(), "Audio Book");
  EXPECT_EQ(record.Genre.str(), "Spoken Word");

  // Terminated texts end at their zero; the description is cut by characters, never inside one.
  info.replace(kAudibleTitleOffset, 6, std::string("Short\0", 6));
  // Three bytes but two characters, since the second one takes two bytes in UTF-8. The 200
  // characters kept are these two and 198 D's, 201 bytes in all; a cut by bytes would keep one D
  // fewer.
  info.replace(kAudibleDescriptionOffset, 3, "x\xc3\xa9");
  ASSERT_EQ(ReadTagForFile(MakeBook("short.aa", info), record), 1);
  EXPECT_EQ(record.Title.str(), "Short");
  EXPECT_EQ(record.Comment.str(), "x\xc3\xa9" + std::string(198, 'D'));
}

TEST_F(AudibleReaderTest, AMissingLibraryExportOrAFailingCallGivesZero) {
  // A record of the right size that the double accepts, so each 0 in the loop below is due to the
  // library and not to the book.
  const std::string book = MakeBook("book.aa", std::string(kAudibleInfoSize, '\0'));
  _AUDIODATA record;
  EXPECT_EQ(ReadTagForFile(MakeBook("wrong.aa", "not a record"), record), 0);  // the library answers 1
  // No name, a path where nothing exists, and a real library that does not export the Audible
  // function.
  for (const std::string& library : {std::string(), std::string("/nonexistent/audible.so"), std::string(kOggLibraryFile)}) {
    Share(kAudibleLibraryValue, library);
    EXPECT_EQ(ReadTagForFile(book, record), 0) << library;
  }
}

TEST_F(LibraryReadersTest, TheWatchedReadUsesTheNewReaders) {
  // The watched read goes through installed functions and not straight to ReadTagForFile, so they
  // have to be registered first.
  InstallTagReaders();
  // The name would suggest the artist "Artist" while the tag says "Someone", so the check below
  // shows that the tag was read.
  const std::string path = Path("Artist - Watched.flac");
  ASSERT_TRUE(library_fixtures::MakeFlac(path, {{"TITLE", "Watched"}, {"ARTIST", "Someone"}}, 44100, 44100));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagWithTimeout(path, record, 1, 0), 1);
  EXPECT_EQ(record.Title.str(), "Watched");
  EXPECT_EQ(record.Artist.str(), "Someone");
  EXPECT_EQ(record.Length, 1);
}

// Seeded mutations of the library-made files: every reader and writer ends with a result (the
// sanitizer build checks the glue code around the libraries).
TEST_F(LibraryReadersTest, DamagedFilesEndWithAResultNeverACrash) {
  Share(kAudibleLibraryValue, AUDIBLE_DOUBLE_PATH);
  const std::string flac = Path("seed.flac");
  const std::string ogg = Path("seed.ogg");
  const std::string wma = Path("seed.wma");
  // 9000 frames are about a fifth of a second, which keeps the 180 rounds short.
  ASSERT_TRUE(library_fixtures::MakeFlac(flac, {{"TITLE", "T"}, {"ARTIST", "A"}}, 44100, 9000));
  ASSERT_TRUE(library_fixtures::MakeOgg(ogg, {{"TITLE", "T"}}, 9000));
  ASSERT_TRUE(library_fixtures::MakeAsf(wma, 64000, 2));
  {
    // In a block of its own, so the file is closed before its bytes are read as a seed.
    TagLib::ASF::File file(wma.c_str(), false);
    file.tag()->setTitle("T");
    file.tag()->setAttribute("WM/Track", TagLib::ASF::Attribute(4u));
    ASSERT_TRUE(file.save());
  }
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(35);
  int reads = 0;
  for (const std::string& seed : {flac, ogg, wma}) {
    const std::string original = World::Read(seed);
    const std::string extension = fs::path(seed).extension().string();
    for (int round = 0; round < 60; ++round) {
      std::string bytes = original;
      // One to four edits. The loop stops once a cut has emptied the bytes, because the position
      // is taken modulo their size.
      for (int edit = 0, edits = 1 + static_cast<int>(random() % 4); edit < edits && !bytes.empty(); ++edit) {
        const size_t at = random() % bytes.size();
        switch (random() % 3) {
          // Flips one bit, overwrites up to four bytes with 0xFF without growing the data, or cuts
          // the data at the position, which may be 0.
          case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
          case 1: bytes.replace(at, std::min<size_t>(4, bytes.size() - at), std::min<size_t>(4, bytes.size() - at), '\xFF'); break;
          default: bytes.resize(at);
        }
      }
      const std::string mutant = Path("mutant" + extension);
      World::Write(mutant, bytes);
      _AUDIODATA record;
      // The result is ignored because both 0 and 1 are valid for damaged data; what counts is that
      // the call returns.
      ReadTagForFile(mutant, record);
      // Set by hand so that the writer has its target even when the read failed and filled in
      // nothing.
      record.FileName.Assign(mutant);
      WriteTagForFile(record, 1);
      // The same bytes serve as an Audible record. Cut to the record size, longer mutants get past
      // the double's length check and their random fields reach the reader; shorter ones take the
      // failing path.
      World::Write(Path("mutant.aa"), bytes.substr(0, kAudibleInfoSize));
      ReadTagForFile(Path("mutant.aa"), record);
      ++reads;
    }
  }
  // Three seeds of 60 rounds each, so no seed or round was skipped.
  EXPECT_EQ(reads, 180);
}

}  // namespace
