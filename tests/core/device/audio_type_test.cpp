/*
 * Checks the mapping between file extensions and audio type codes in both directions, with 0 as
 * the code for an unknown extension.
 */
#include "core/device/audio_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Case is ignored and the leading dot is optional, except that "aa" needs it: ".aa" gives 6, "aa"
// gives 0. The rest must match whole, so a second dot or a trailing space gives 0.
TEST(AudioType, FromExtension) {
  struct Case {
    std::string text;
    int code;
  };
  const std::vector<Case> cases = {
      {".MP3", 2}, {"mp3", 2}, {".Mp3", 2}, {"wma", 3}, {".ogg", 10}, {"WAV", 1}, {".nvf", 4},
      {".m4a", 5}, {".m4p", 7}, {".M4B", 8}, {".mp4", 5}, {"mp4", 5}, {".flac", 11}, {"FLAC", 11},
      {".aa", 6}, {"aa", 0},  {"", 0},    {".", 0},    {"..mp3", 0}, {".mp", 0},   {"mp", 0},
      {".txt", 0}, {".mp3 ", 0}, {"mp3.", 0}, {".\xC3\xA9\xC3\xA9", 0}, {".MP\xC3\xA9", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioTypeFromExtension(c.text), c.code) << c.text;
}

// Only the last extension of the file name counts: "archive.mp3.ogg" is 10, and the dot in the
// directory "/a.mp3/" is not looked at.
TEST(AudioType, FromPath) {
  struct Case {
    std::string path;
    int code;
  };
  const std::vector<Case> cases = {
      {"/music/Song.MP3", 2}, {"track.flac", 11}, {"/a.mp3/noext", 0}, {"/music/x.aa", 6},
      {"/music/archive.mp3.ogg", 10}, {"/music/.mp4", 5}, {"", 0}, {"/music/\xC3\xA9t\xC3\xA9.m4b", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioTypeFromPath(c.path), c.code) << c.path;
}

TEST(AudioType, ToExtensionAndItsAsymmetry) {
  const char* expected[] = {"", "wav", "mp3", "wma", "nvf", "m4a", "aa", "m4p", "m4b", "mp4", "ogg", "flac"};
  for (int code = 0; code < 12; ++code) EXPECT_EQ(AudioTypeToExtension(code), expected[code]) << code;
  EXPECT_EQ(AudioTypeToExtension(12), "");
  EXPECT_EQ(AudioTypeToExtension(-1), "");
  EXPECT_EQ(AudioTypeToExtension(255), "");

  // Every code maps back to itself except mp4, which comes back as m4a.
  for (int code = 1; code < 12; ++code) {
    // The dot is needed for code 6, whose "aa" maps back only as ".aa".
    const int back = AudioTypeFromExtension("." + AudioTypeToExtension(code));
    EXPECT_EQ(back, code == AudioTypeMp4 ? AudioTypeM4a : code) << code;
  }
}

}  // namespace
