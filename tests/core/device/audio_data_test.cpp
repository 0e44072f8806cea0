/*
 * Pins the byte layout of the 2472-byte track record and the rules for copying and comparing it.
 * Records are turned into byte strings and checked against a hand-built image or at fixed offsets,
 * so padding and capacity words count as much as the values. The copy and compare tests start from
 * one filled record, so a difference between two records comes from the change the test made.
 */
#include "core/device/audio_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Takes the whole object, padding included, so two records match here only when their padding and
// the unused ends of their texts match too.
std::string Bytes(const _AUDIODATA& a) { return std::string(reinterpret_cast<const char*>(&a), sizeof a); }

// Writes in the machine's byte order, as the record holds its integers; the caller keeps offset +
// 4 within the string, since nothing here checks it.
void PutInt32(std::string& bytes, std::size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// A record with every field of the track set to a distinct value.
_AUDIODATA FilledTrack() {
  _AUDIODATA t;
  t.FileName.Assign("/music/Artist/Album/01 Song.mp3");
  t.Locked = 1;
  t.FileType = AudioTypeFlac;
  t.Artist.Assign("Artist");
  t.Album.Assign("Album");
  t.Title.Assign("Title");
  t.Genre.Assign("Genre");
  t.Comment.Assign("Comment");
  t.Composer.Assign("Composer");
  t.Grouping.Assign("Grouping");
  t.Compilation = 1;
  // Running numbers from 1000 to 1016 make a swap of two of these integers show as a wrong value
  // at a fixed offset.
  t.DateModified = 1000;
  t.Size = 1001;
  t.Length = 1002;
  t.TrackNumber = 1003;
  t.TrackCount = 1004;
  t.Year = 1005;
  t.Bitrate = 1006;
  t.SampleRate = 1007;
  t.DeviceVolumeAdjust = -50;
  t.VolumeAdjust = 77;
  t.Reserved1 = 1008;
  t.Reserved2 = 1009;
  t.PlayCount = 1010;
  t.LastPlayed = 1011;
  t.DiscNumber = 1012;
  t.DiscCount = 1013;
  t.DateAdded = 1014;
  t.Rating = 80;
  t.Bpm = 120;
  t.Reserved3 = 9;
  t.Reserved4.Assign("reserved");
  t.Reserved5 = 1015;
  t.Reserved6 = 1016;
  return t;
}

TEST(AudioData, ConstructedBytes) {
  std::string expected(2472, '\0');
  PutInt32(expected, 264, 260);  // FileName capacity
  expected[269] = 2;             // FileType mp3
  // Seven texts start at 272, 536 and so on to 1856, each 264 bytes with its capacity in the last
  // four. The last capacity lands at 2116, and the loop stops at 2120, where Compilation begins.
  for (std::size_t text = 272; text < 2120; text += 264) PutInt32(expected, text + 260, 256);
  PutInt32(expected, 2200 + 260, 256);
  EXPECT_EQ(Bytes(_AUDIODATA()), expected);
}

TEST(AudioData, GoldenOffsetsOfAFilledRecord) {
  const _AUDIODATA t = FilledTrack();
  const std::string b = Bytes(t);
  const auto Int32At = [&](std::size_t offset) {
    int32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
  };
  EXPECT_EQ(b.substr(0, 5), "/musi");
  EXPECT_EQ(b[268], 1);
  EXPECT_EQ(b[269], 11);
  // The explicit length keeps the zero after the name in the expected text; a plain literal would
  // end before it.
  EXPECT_EQ(b.substr(272, 7), std::string("Artist\0", 7));
  EXPECT_EQ(b.substr(1856, 8), "Grouping");
  EXPECT_EQ(b[2120], 1);
  EXPECT_EQ(Int32At(2124), 1000);
  EXPECT_EQ(Int32At(2156), -50);
  EXPECT_EQ(Int32At(2160), 77);
  EXPECT_EQ(Int32At(2172), 1010);
  EXPECT_EQ(Int32At(2188), 1014);
  EXPECT_EQ(static_cast<unsigned char>(b[2192]), 80);
  EXPECT_EQ(b[2194], 120);
  // Bpm takes two bytes, low byte first: 120 at 2194 and zero here.
  EXPECT_EQ(b[2195], 0);
  EXPECT_EQ(b[2196], 9);
  EXPECT_EQ(b.substr(2200, 8), "reserved");
  EXPECT_EQ(Int32At(2464), 1015);
  EXPECT_EQ(Int32At(2468), 1016);
  // Padding stays zero.
  EXPECT_EQ(b.substr(270, 2), std::string(2, '\0'));
  EXPECT_EQ(b.substr(2121, 3), std::string(3, '\0'));
  EXPECT_EQ(b[2193], 0);
  EXPECT_EQ(b.substr(2197, 3), std::string(3, '\0'));
}

TEST(AudioData, CopyKeepsTheDestinationsVolumeAdjust) {
  const _AUDIODATA source = FilledTrack();
  _AUDIODATA dest;
  dest.VolumeAdjust = -12;
  // A copy that stopped at the end of "Title" would leave T's from byte 6 on, which the
  // whole-record comparison below catches.
  dest.Title.Assign(std::string(250, 'T'));  // longer than the source's title
  CopyAudioData(dest, source);
  EXPECT_EQ(dest.VolumeAdjust, -12);
  _AUDIODATA expected = source;
  expected.VolumeAdjust = -12;
  EXPECT_EQ(Bytes(dest), Bytes(expected));  // everything else, texts whole and zero-padded

  // The channel's copy is the plain one: all 2472 bytes, VolumeAdjust included.
  _AUDIODATA whole;
  whole = source;
  EXPECT_EQ(Bytes(whole), Bytes(source));
  // Source and destination may be the same record, which then stays unchanged.
  CopyAudioData(whole, whole);
  EXPECT_EQ(Bytes(whole), Bytes(source));
}

TEST(AudioData, CompareLooksAtTheListedFieldsOnly) {
  const _AUDIODATA base = FilledTrack();
  EXPECT_EQ(CompareAudioData(base, base), 0);

  struct Change {
    const char* field;
    std::function<void(_AUDIODATA&)> apply;
    int result;
  };
  const std::vector<Change> changes = {
      {"FileName", [](_AUDIODATA& t) { t.FileName.Assign("/music/other.mp3"); }, -1},
      {"Size", [](_AUDIODATA& t) { t.Size++; }, -1},
      {"Locked", [](_AUDIODATA& t) { t.Locked = 0; }, -1},
      {"Artist", [](_AUDIODATA& t) { t.Artist.Assign("artist"); }, -1},  // case matters
      {"Album", [](_AUDIODATA& t) { t.Album.Assign("Other"); }, -1},
      {"TrackNumber", [](_AUDIODATA& t) { t.TrackNumber++; }, -1},
      {"Title", [](_AUDIODATA& t) { t.Title.Assign("Title2"); }, -1},
      {"Length", [](_AUDIODATA& t) { t.Length++; }, -1},
      {"Bitrate", [](_AUDIODATA& t) { t.Bitrate = 1; }, -1},
      {"FileType", [](_AUDIODATA& t) { t.FileType = 2; }, -1},
      {"Year", [](_AUDIODATA& t) { t.Year++; }, -1},
      {"Genre", [](_AUDIODATA& t) { t.Genre.Assign("GENRE"); }, -1},
      {"Comment", [](_AUDIODATA& t) { t.Comment.Assign(""); }, -1},
      {"Composer", [](_AUDIODATA& t) { t.Composer.Assign("Someone else"); }, 0},
      {"Grouping", [](_AUDIODATA& t) { t.Grouping.Assign("x"); }, 0},
      {"PlayCount", [](_AUDIODATA& t) { t.PlayCount = 99; }, 0},
      {"Rating", [](_AUDIODATA& t) { t.Rating = 0; }, 0},
      {"DateModified", [](_AUDIODATA& t) { t.DateModified = 5; }, 0},
      {"VolumeAdjust", [](_AUDIODATA& t) { t.VolumeAdjust = 5; }, 0},
      {"capacity word", [](_AUDIODATA& t) { t.Title.Capacity = 0; }, 0},
  };
  for (const Change& c : changes) {
    // A fresh copy for each case keeps an earlier change from causing the result.
    _AUDIODATA other = base;
    c.apply(other);
    EXPECT_EQ(CompareAudioData(base, other), c.result) << c.field;
    // Swapping the arguments gives the same result: -1 says that the records differ, not which
    // comes first.
    EXPECT_EQ(CompareAudioData(other, base), c.result) << c.field;
  }
}

}  // namespace
