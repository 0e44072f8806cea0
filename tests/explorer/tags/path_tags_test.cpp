/*
 * Checks how TagsFromPath fills gaps in a record from a file's path, and how TrimTrackTextFields
 * strips the text fields. The path cases go from an empty record through a partly filled one to
 * changed settings, which reach TagsFromPath through World and not through its arguments.
 * ExpectRecord compares the four fields that a path can supply.
 */
#include "explorer/tags/path_tags.h"

#include <gtest/gtest.h>

#include "tests/explorer/explorer_world.h"

namespace {

using explorer_test::World;

// A track of 0 stands for no number found.
struct Expected {
  const char* artist;
  const char* album;
  const char* title;
  int track;
};

void ExpectRecord(const _AUDIODATA& record, const Expected& e, const std::string& context) {
  EXPECT_EQ(record.Artist.str(), e.artist) << context;
  EXPECT_EQ(record.Album.str(), e.album) << context;
  EXPECT_EQ(record.Title.str(), e.title) << context;
  EXPECT_EQ(record.TrackNumber, e.track) << context;
}

TEST(TagsFromPath, NamesOnAnEmptyRecord) {
  World world;
  // Names are assigned from the end: the last is the title, and of two names the first becomes the
  // artist while the album gets the default "Single". A piece made up of digits is the track and
  // takes no name's place. In "01 - 02" the track is 2, and 01 does not become the title.
  const std::pair<const char*, Expected> cases[] = {
      {"/m/Artist - Album - 07 - Song.mp3", {"Artist", "Album", "Song", 7}},
      {"/m/Song.mp3", {"", "Single", "Song", 0}},
      {"/m/Album - Song.mp3", {"Album", "Single", "Song", 0}},
      {"/m/A - B - C - D.mp3", {"B", "C", "D", 0}},                     // pieces beyond the third are ignored
      {"/m/ Artist  -  - Song .mp3", {"Artist", "Single", "Song", 0}},  // empty pieces are dropped
      {"/m/01 - 02.mp3", {"", "Single", "", 2}},                        // digits: the last one first
      {"/m/no extension", {"", "Single", "no extension", 0}},
      {"/m/Disc.1 - Song.name.mp3", {"Disc.1", "Single", "Song.name", 0}},
  };
  for (const auto& [path, expected] : cases) {
    _AUDIODATA record;
    EXPECT_EQ(TagsFromPath(path, record), 1);
    ExpectRecord(record, expected, path);
  }
}

TEST(TagsFromPath, OnlyMissingTextsAreFilled) {
  World world;
  _AUDIODATA record;
  record.Title.Assign("Tag title");
  record.TrackNumber = 3;
  TagsFromPath("/m/Artist - Album - 07 - Song.mp3", record);
  // "Song" still uses up the title's place although the tag's title wins; otherwise Artist and
  // Album would each move along by one.
  ExpectRecord(record, {"Artist", "Album", "Tag title", 3}, "title and track kept");

  // An album from the tag is never moved to the artist.
  _AUDIODATA tagged;
  tagged.Album.Assign("Tag album");
  TagsFromPath("/m/Song.mp3", tagged);
  ExpectRecord(tagged, {"", "Tag album", "Song", 0}, "album kept");
}

TEST(TagsFromPath, SettingsChooseFoldersDelimitersAndTheDefaultAlbum) {
  World world;
  world.SetNumber("ATM_UseFolders", 1);
  _AUDIODATA folders;
  TagsFromPath("/music/The Band/Live/03 Intro.mp3", folders);
  // The parent folder gives the album and the one above it the artist. The file name stays whole,
  // so its "03" does not become the track.
  ExpectRecord(folders, {"The Band", "Live", "03 Intro", 0}, "folders");

  world.SetNumber("ATM_UseFolders", 0);
  // Underscore, en dash and comma now separate the pieces. The hyphen no longer does, so "Tune-Up"
  // stays in one piece, and 9 becomes the track.
  world.SetText("ATM_DelimiterList", "_ \u2013 ,");
  world.SetText("ATM_DefaultAlbum", "Loose");
  _AUDIODATA custom;
  TagsFromPath("/m/Caf\u00E9_Bar \u2013 9,Tune-Up.mp3", custom);
  ExpectRecord(custom, {"Caf\u00E9", "Bar", "Tune-Up", 9}, "delimiters");
  _AUDIODATA single;
  TagsFromPath("/m/Tune.mp3", single);
  ExpectRecord(single, {"", "Loose", "Tune", 0}, "default album");
}

// Composer is not among the trimmed fields and must keep its spaces. Spaces inside a text stay,
// and a text of spaces alone becomes empty.
TEST(TrimTrackTextFields, TrimsTheFiveTextsOnly) {
  _AUDIODATA record;
  record.Title.Assign("  Title\t");
  record.Album.Assign("\r\nAlbum ");
  record.Artist.Assign(" A r t ");
  record.Genre.Assign("   ");
  record.Comment.Assign("c");
  record.Composer.Assign(" Composer ");
  TrimTrackTextFields(record);
  EXPECT_EQ(record.Title.str(), "Title");
  EXPECT_EQ(record.Album.str(), "Album");
  EXPECT_EQ(record.Artist.str(), "A r t");
  EXPECT_EQ(record.Genre.str(), "");
  EXPECT_EQ(record.Comment.str(), "c");
  EXPECT_EQ(record.Composer.str(), " Composer ");
}

}  // namespace
