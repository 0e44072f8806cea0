/*
 * Runs ReadTagForFile on MP3 files that are assembled in memory from an ID3v2 tag, generated MPEG
 * audio and sometimes an ID3v1 tag. The fixture writes each byte list to a numbered file in its
 * own World, and the test compares the filled _AUDIODATA with the values it built in. Tests with
 * whole audio expect 1, while the cut or damaged inputs expect 0, and even then the record may
 * hold texts from the tag. A few Read calls leave the return value unchecked because only the
 * fields matter there.
 */
#include "explorer/tags/mp3_reader.h"

#include <gtest/gtest.h>

#include "explorer/tags/tag_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;

class Mp3ReaderTest : public ::testing::Test {
 protected:
  // Writes the bytes as an .mp3 file and reads it as a transfer would.
  int Read(const Bytes& bytes, _AUDIODATA& record) {
    const std::string path = (world_.Root() / ("t" + std::to_string(count_++) + ".mp3")).string();
    WriteFile(path, bytes);
    return ReadTagForFile(path, record);
  }

  World world_;
  // Goes into the file name, so a second Read in the same test gets a new file instead of
  // overwriting the first.
  int count_ = 0;
};

TEST_F(Mp3ReaderTest, CbrFileWithAnId3v23Tag) {
  // The tag is 3000 bytes with padding; 1,600,000 bytes of 128 kbit/s audio follow.
  Id3v2 tag(3);
  tag.Frame("TPE1", Latin1Text("Artist")).Frame("TALB", Latin1Text("Album")).Frame("TIT2", Latin1Text("Title"));
  // Build runs once before the padding is known, to measure the frames: its size less the 10-byte
  // tag header. Padding then brings the whole tag to 3000 bytes, which gives the 1,603,000
  // asserted below.
  const size_t frames = tag.Build().size() - 10;
  tag.Padding(3000 - 10 - frames);
  const Bytes file = Concat({tag.Build(), CbrAudio(1600000)});
  ASSERT_EQ(file.size(), 1603000u);
  _AUDIODATA record;
  ASSERT_EQ(Read(file, record), 1);
  EXPECT_EQ(record.Bitrate, 128);
  // 1,600,000 bytes * 8 / 128,000 bit/s = 100 seconds.
  EXPECT_EQ(record.Length, 100);
  EXPECT_EQ(record.Artist.str(), "Artist");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Title.str(), "Title");
  EXPECT_EQ(record.Size, 1603000);
  EXPECT_EQ(record.FileType, AudioTypeMp3);
}

// The RVA2 payload holds two channels after the identifier "t": type 2 with 0x0100 and one peak
// byte, then type 1, the master volume, with 0xFE00 and no peak. The reader must step over the
// first channel's peak byte to find the second, whose signed 16-bit value is the expected -512.
// Taking the first channel instead would give 256.
TEST_F(Mp3ReaderTest, Id3v23WithUtf16AndACompressedFrame) {
  Id3v2 tag(3);
  tag.Frame("TPE1", Utf16Text(u"Bj\u00F6rk \U0001F600", true))
      .Frame("TALB", Utf16Text(u"\u6C34\u306E\u97F3", false))
      .Frame("TIT2", Latin1Text("Caf\xE9"))
      .Compressed("TCOM", Latin1Text("Composer compressed with zlib"))
      .Frame("COMM", CommentPayload("A comment"))
      .Frame("TRCK", Latin1Text("7/12"))
      .Frame("TYER", Latin1Text("1999"))
      .Frame("TCON", Latin1Text("(17)"))
      .Frame("POPM", PopularimeterPayload(255, 42))
      .Frame("RVA2", Concat({Bytes{'t', 0, 2, 0x01, 0x00, 8, 0x7F}, Bytes{1, 0xFE, 0x00, 0}}))
      .Frame("APIC", Zeros(20000));  // not needed: never reaches id3lib
  _AUDIODATA record;
  ASSERT_EQ(Read(Concat({tag.Build(), CbrAudio(16000)}), record), 1);
  EXPECT_EQ(record.Artist.str(), "Bj\u00F6rk \U0001F600");
  EXPECT_EQ(record.Album.str(), "\u6C34\u306E\u97F3");
  EXPECT_EQ(record.Title.str(), "Caf\u00E9");
  EXPECT_EQ(record.Composer.str(), "Composer compressed with zlib");
  EXPECT_EQ(record.Comment.str(), "A comment");
  // Only the number before the slash is the track; the total of 12 is left out.
  EXPECT_EQ(record.TrackNumber, 7);
  EXPECT_EQ(record.Year, 1999);
  EXPECT_EQ(record.Genre.str(), "Rock");
  // The popularimeter's rating byte goes up to 255, and the record has 100 for that top value.
  EXPECT_EQ(record.Rating, 100);
  EXPECT_EQ(record.PlayCount, 42);
  EXPECT_EQ(record.VolumeAdjust, -512);
}

// Artist, album and title stand before, between and after a 40,000-byte picture and a 30,004-byte
// comment. A wrong step over either large frame would therefore lose a field that follows it.
TEST_F(Mp3ReaderTest, FramesAfterLargeFramesAndLargeKeptFramesAreRead) {
  const std::string comment = std::string(30000, 'c') + " end";
  Id3v2 tag(3);
  tag.Frame("TPE1", Latin1Text("Artist"))
      .Frame("APIC", Zeros(40000))
      .Frame("TALB", Latin1Text("Album"))
      .Frame("COMM", CommentPayload(comment))
      .Frame("TIT2", Latin1Text("Title"))
      .Padding(100);
  _AUDIODATA record;
  ASSERT_EQ(Read(Concat({tag.Build(), CbrAudio(16000)}), record), 1);
  EXPECT_EQ(record.Artist.str(), "Artist");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Title.str(), "Title");
  // The record may keep fewer than the 30,004 characters, so only the part it kept is compared. An
  // empty comment would equal substr(0, 0) and pass here, which is why the next check is needed.
  EXPECT_EQ(record.Comment.str(), comment.substr(0, record.Comment.str().size()));
  EXPECT_FALSE(record.Comment.empty());
}

// Version 2.4 writes some values differently from the 2.3 tests: the year is the start of a TDRC
// timestamp, and the genre number has no parentheses. The PCNT bytes 0, 0, 1, 0 are big-endian and
// make 256.
TEST_F(Mp3ReaderTest, Id3v24ThroughTagLib) {
  Id3v2 tag(4);
  tag.Frame("TPE1", Utf8Text("\u00C9dith"))
      .Frame("TALB", Utf16Text(u"Album \u00E9", true))
      .Compressed("TIT2", Utf8Text("Compressed title"))
      .Frame("TDRC", Latin1Text("2006-03-03"))
      .Frame("TCON", Latin1Text("17"))
      .Frame("TRCK", Latin1Text("3"))
      .Frame("COMM", CommentPayload("Four"))
      .Frame("PCNT", {0, 0, 1, 0})
      .Frame("RVA2", RelativeVolumePayload(1024));
  _AUDIODATA record;
  ASSERT_EQ(Read(Concat({tag.Build(), CbrAudio(16000)}), record), 1);
  EXPECT_EQ(record.Artist.str(), "\u00C9dith");
  EXPECT_EQ(record.Album.str(), "Album \u00E9");
  EXPECT_EQ(record.Title.str(), "Compressed title");
  EXPECT_EQ(record.Year, 2006);
  EXPECT_EQ(record.Genre.str(), "Rock");
  EXPECT_EQ(record.TrackNumber, 3);
  EXPECT_EQ(record.Comment.str(), "Four");
  EXPECT_EQ(record.PlayCount, 256);
  EXPECT_EQ(record.VolumeAdjust, 1024);
}

// Version 2.2 has three-character frame ids and 6-byte frame headers, where later versions have
// four characters and 10 bytes, so it needs its own path through the tag.
TEST_F(Mp3ReaderTest, Id3v22AndUnsynchronisedAndExtendedHeaders) {
  Id3v2 v22(2);
  v22.Frame("TP1", Latin1Text("Old")).Frame("TAL", Latin1Text("Tag")).Frame("TT2", Latin1Text("Two"));
  _AUDIODATA record;
  ASSERT_EQ(Read(Concat({v22.Build(), CbrAudio(16000)}), record), 1);
  EXPECT_EQ(record.Artist.str() + record.Album.str() + record.Title.str(), "OldTagTwo");

  // 0xFF bytes in the texts get an inserted 0x00 that the reader must take out again.
  Id3v2 unsync(3);
  // The title starts with 0xFF 0xE0, eleven set bits in a row, which is the MPEG frame sync that
  // unsynchronisation exists to break up. The artist ends in 0xFF, so the case where the byte
  // after it belongs to another frame is covered too.
  unsync.Frame("TPE1", Latin1Text("y\xFF")).Frame("TIT2", Latin1Text("\xFF\xE0x")).Unsynchronised().ExtendedHeader();
  _AUDIODATA second;
  ASSERT_EQ(Read(Concat({unsync.Build(), CbrAudio(16000)}), second), 1);
  EXPECT_EQ(second.Artist.str(), "y\u00FF");
  EXPECT_EQ(second.Title.str(), "\u00FF\u00E0x");
}

// A TPE1 frame that is present but empty counts as missing, so TPE2 supplies the artist.
TEST_F(Mp3ReaderTest, ArtistFallsBackToTpe2ThenToId3v1) {
  Id3v2 band(3);
  band.Frame("TPE1", Latin1Text("")).Frame("TPE2", Latin1Text("Band")).Frame("TALB", Latin1Text("A"));
  _AUDIODATA record;
  Read(Concat({band.Build(), CbrAudio(8000)}), record);
  EXPECT_EQ(record.Artist.str(), "Band");

  Id3v2 neither(3);
  neither.Frame("TALB", Latin1Text("Album v2")).Frame("TRCK", Latin1Text("4")).Frame("TCON", Latin1Text("Jazz"));
  _AUDIODATA fallback;
  // Album, track 9 and genre 0 of the ID3v1 tag compete with values from ID3v2 and must lose.
  // Artist, title, year and comment have no rival and must come through.
  Read(Concat({neither.Build(), CbrAudio(8000), Id3v1("Title v1", "Artist v1", "Album v1", "1980", "c1", 9, 0)}),
       fallback);
  EXPECT_EQ(fallback.Artist.str(), "Artist v1");  // empty in ID3v2: filled from ID3v1
  EXPECT_EQ(fallback.Title.str(), "Title v1");
  EXPECT_EQ(fallback.Album.str(), "Album v2");  // ID3v2 values are kept ...
  EXPECT_EQ(fallback.TrackNumber, 4);
  EXPECT_EQ(fallback.Genre.str(), "Jazz");
  EXPECT_EQ(fallback.Year, 1980);  // ... and only empty ones filled
  EXPECT_EQ(fallback.Comment.str(), "c1");
}

TEST_F(Mp3ReaderTest, Id3v1Alone) {
  _AUDIODATA record;
  // ID3v1 texts carry no encoding mark; the byte 0xEE is taken as Latin-1 and must arrive
  // converted like the texts of ID3v2.
  ASSERT_EQ(Read(Concat({CbrAudio(16000), Id3v1("T\xEEtle", "Artist", "Album", "2001", "Comment", 12, 17)}), record),
            1);
  EXPECT_EQ(record.Title.str(), "T\u00EEtle");
  EXPECT_EQ(record.Artist.str(), "Artist");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Year, 2001);
  EXPECT_EQ(record.Comment.str(), "Comment");
  EXPECT_EQ(record.TrackNumber, 12);
  EXPECT_EQ(record.Genre.str(), "Rock");
  EXPECT_EQ(record.Length, 1);  // 16000 bytes at 128 kbit/s; the ID3v1 tag is no audio

  _AUDIODATA noGenre;
  // Genre 255 names no genre and track 0 means no track, so both fields must stay at their empty
  // values.
  Read(Concat({CbrAudio(8000), Id3v1("T", "A", "B", "", "", 0, 255)}), noGenre);
  EXPECT_EQ(noGenre.Genre.str(), "");
  EXPECT_EQ(noGenre.TrackNumber, 0);
}

// Length and bit rate come from the frame count, with 1152 samples in an MPEG-1 Layer III frame.
// At 44.1 kHz, 4000 * 1152 / 44100 = 104.49 is cut to 104 seconds, and 1045 * 8 * 44100 / 1152 is
// about 320,000 bit/s. At 32 kHz, index 2, the same bytes last 144 seconds at 232 kbit/s.
// Switching the header kind must not change the result, hence the two equal cases at index 0.
TEST_F(Mp3ReaderTest, VbrHeadersGiveBitRateAndLength) {
  struct Case {
    bool vbri;
    int sampleIndex;
    int bitrate;
    int length;
  };
  // 4000 frames over 4,180,000 audio bytes: 1045 bytes a frame, 320 kbit/s at 44.1 kHz, 348 at 48 kHz.
  for (const Case c :
       {Case{false, 0, 320, 104}, Case{false, 1, 348, 96}, Case{true, 0, 320, 104}, Case{false, 2, 232, 144}}) {
    _AUDIODATA record;
    const Bytes tag = Id3v2(3).Frame("TIT2", Latin1Text("v")).Build();
    ASSERT_EQ(
        Read(Concat({tag, VbrAudio(4180000, 4000, c.vbri, c.sampleIndex), Id3v1("", "", "", "", "", 0, 0)}), record),
        1);
    EXPECT_EQ(record.Bitrate, c.bitrate) << c.vbri << c.sampleIndex;
    EXPECT_EQ(record.Length, c.length) << c.vbri << c.sampleIndex;
  }
}

// In the MPEG-1 Layer III table, index 8 would mean 112 kbit/s, so reading these frames with the
// wrong table would shorten the 10 seconds (80,000 * 8 / 64,000) to 5.
TEST_F(Mp3ReaderTest, Mpeg2FramesUseTheLowerSamplingTable) {
  _AUDIODATA record;
  ASSERT_EQ(Read(CbrAudio(80000, 2, 8, 0), record), 1);  // index 8: 64 kbit/s
  EXPECT_EQ(record.Bitrate, 64);
  EXPECT_EQ(record.Length, 10);
}

TEST_F(Mp3ReaderTest, TheAudioScanStartsAfterTheLeadingTagOfAnyVersion) {
  // A 32 kbit/s frame header inside the tag must not be taken for the audio.
  const Bytes fake = FrameHeader(3, 1, 0);
  // The leading 0 is the text frame's encoding byte; the fake header follows as the text itself.
  Bytes text = {0};
  Append(text, fake);
  // 5 is not a defined ID3v2 version, yet the tag must still be skipped by its stated size. If the
  // fake header were taken, the bit rate would be 32 and the length 40 seconds instead of 128 and
  // 10.
  for (uint8_t major : {2, 3, 4, 5}) {
    Id3v2 tag(major);
    tag.Frame(major == 2 ? "TT2" : "TIT2", text);
    _AUDIODATA record;
    ASSERT_EQ(Read(Concat({tag.Build(), CbrAudio(160000)}), record), 1) << int{major};
    EXPECT_EQ(record.Bitrate, 128) << int{major};
    EXPECT_EQ(record.Length, 10) << int{major};
  }
}

TEST_F(Mp3ReaderTest, CountersLongerThanFourBytesNeverReachId3libAsAFrameHeader) {
  // id3lib reads four counter bytes and takes what follows in the frame for the next frame's header;
  // flagged as compressed, that header reaches id3lib's inflating, which breaks its stack.
  const Bytes compressedHeader = {'T', 'I', 'T', '2', 0, 0, 0, 0, 0, 0x80};
  // Owner "m" with its closing zero, the rating 0xFF, then a counter that runs to the end of the
  // frame. The header appended next therefore becomes further digits of the counter, far beyond 32
  // bits.
  Bytes popm = {'m', 0, 0xFF, 0, 0, 0, 1, 0, 0};
  Append(popm, compressedHeader);
  Bytes pcnt = {0, 0, 0, 0, 0, 0, 1, 0};
  Append(pcnt, compressedHeader);
  _AUDIODATA record;
  ASSERT_EQ(Read(Concat({Id3v2(3).Frame("TIT2", Latin1Text("t")).Frame("POPM", popm).Frame("PCNT", pcnt).Build(),
                         CbrAudio(16000)}),
                 record),
            1);
  EXPECT_EQ(record.Rating, 100);
  EXPECT_EQ(record.PlayCount, INT32_MAX);  // 0x0000010000... saturates at 32 bits
  EXPECT_EQ(record.Title.str(), "t");

  // The fuzz target's find: a popularimeter of 20 bytes in a cut tag.
  const Bytes found = {
      0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x36, 0x54, 0x41, 0x4c, 0x42, 0x00, 0x00, 0x00, 0x06,
      0x00, 0x00, 0x00, 0x41, 0x6c, 0x62, 0x75, 0x6d, 0x50, 0x4f, 0x50, 0x4d, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00,
      0x6d, 0x00, 0x1f, 0xb4, 0x40, 0x00, 0x80, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xfb, 0x90,
      0x00, 0x00};
  _AUDIODATA cut;
  // A result of 0 does not mean an untouched record: the album read before the damaged part stays
  // in it.
  EXPECT_EQ(Read(found, cut), 0);
  EXPECT_EQ(cut.Album.str(), "Album");
}

// Every input here must give 0, because none holds a usable run of audio. The stress lies on sizes
// that disagree with the bytes present: a reader that allocates, inflates or advances by a stated
// size must first hold it against what is left.
TEST_F(Mp3ReaderTest, DamagedAndHostileFilesEndQuicklyWithoutReadingOutOfBounds) {
  Bytes huge;  // a compressed frame claiming 4 GiB inflated
  PutBig(huge, 0xFFFFFFFF, 4);
  Append(huge, Deflate(Latin1Text("x")));
  // The tag itself fits, with a 10-byte header and a stated 30 bytes making up the 40 of the file.
  // Only the frame inside it claims 0x7FFFFFFF bytes, so checking the tag's size alone is not
  // enough.
  Bytes runsPast = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30, 'T', 'I', 'T', '2', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0};
  runsPast.resize(40, 'a');
  // Some cases aim at the audio scan rather than the tag. 200,000 bytes of 0xFF match the frame
  // sync at each position, but the bit rate and sampling indexes that follow are invalid, so no
  // position may be accepted.
  const Bytes cases[] = {
      {},
      {'I'},
      {'I', 'D', '3'},
      {'I', 'D', '3', 3, 0, 0, 0, 0, 0},
      {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F},  // a 256 MiB tag in a 10-byte file
      runsPast,
      Id3v2(3).Frame("TIT2", huge, 0x0080).Build(),
      Id3v2(3).Frame("TIT2", Zeros(8), 0x0080).Build(),  // compressed garbage
      Id3v2(3).Frame("TIT2", {}, 0x0080).Build(),
      Id3v2(3).Frame("TIT2", {}).Frame("TPE1", {1}).Frame("COMM", {1, 'e'}).Frame("POPM", {}).Frame("RVA2", {}).Build(),
      Id3v2(3).Frame("TIT2", Latin1Text("x"), 0x0060).Build(),  // encrypted and grouped
      Id3v2(3).Frame("TIT2", Utf16Text(u"odd")).Frame("TPE1", {1, 0xFF, 0xFE, 'a'}).Build(),
      Id3v2(4).Frame("TIT2", Latin1Text("x")).StatedSize(0x0FFFFFFF).Build(),
      Id3v2(2).Frame("TT2", Latin1Text("x")).StatedSize(3).Build(),
      Concat({Id3v2(3).Frame("TIT2", Latin1Text("x")).Build(), Bytes(3, 0xFF)}),
      Zeros(200000),
      Bytes(200000, 0xFF),
      {'T', 'A', 'G'},
      Id3v2(4).Frame("RVA2", {'x', 0, 0x81, 0, 0, 0}).Build(),     // a channel type TagLib has no name for
      Id3v2(3).Frame("RVA2", {'x', 0, 2, 0, 0, 0xFF, 1}).Build(),  // peak bits past the frame
  };
  for (const Bytes& bytes : cases) {
    _AUDIODATA record;
    EXPECT_EQ(Read(bytes, record), 0) << bytes.size();
  }
}

}  // namespace
