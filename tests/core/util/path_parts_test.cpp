/*
 * Runs SplitPath over a table of paths and checks each part, and also that the three parts joined
 * give back the input unchanged.
 */
#include "core/util/path_parts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SplitPath, FolderNameAndExtension) {
  struct Case {
    std::string path, folder, name, extension;
  };
  // The last dot after the last '/' starts the extension: "archive.tar.gz" gives "archive.tar" and
  // ".gz", while the dot in folder "a.b" does not count.
  const std::vector<Case> cases = {
      {"/music/a/song.mp3", "/music/a/", "song", ".mp3"},
      {"song.flac", "", "song", ".flac"},
      {"/music/a.b/song", "/music/a.b/", "song", ""},
      {"/music/archive.tar.gz", "/music/", "archive.tar", ".gz"},
      {".profile", "", "", ".profile"},
      {"/music/", "/music/", "", ""},
      {"name.", "", "name", "."},
      {"", "", "", ""},
      {"/", "/", "", ""},
      {"/m\xC3\xBAsica/\xC3\xA9t\xC3\xA9.Ogg", "/m\xC3\xBAsica/", "\xC3\xA9t\xC3\xA9", ".Ogg"},
      {"a\\b.mp3", "", "a\\b", ".mp3"},  // only '/' separates
  };
  for (const Case& c : cases) {
    const PathParts p = SplitPath(c.path);
    EXPECT_EQ(p.folder, c.folder) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.extension, c.extension) << c.path;
    EXPECT_EQ(p.folder + p.name + p.extension, c.path);
  }
}

}  // namespace
