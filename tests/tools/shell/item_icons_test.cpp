// The window's icon names for the pictures the extension's icon extractor gives its items.

#include "tools/ferrow-shell/window/item_icons.h"

#include <gtest/gtest.h>

namespace {

TEST(ItemIconsTest, EachPictureGetsTheIconOfItsKindAndUnknownPicturesTheGenericOne) {
  const struct {
    const char* picture;
    const char* icon;
  } cases[] = {
      // File types through the desktop's MIME database; a playlist entry's picture is its type's.
      {"type .mp3", "audio-x-generic"},
      {"type .wma", "audio-x-generic"},
      {"type .mp3 link", "audio-x-generic"},
      {"type .txt", "text-x-generic"},
      {"type .jpg", "image-x-generic"},
      {"type .zzqqx", "text-x-generic"},
      {"type", "text-x-generic"},
      {"type link", "text-x-generic"},
      {"folder", "folder"},
      // The extension's own pictures, small and large.
      {"bitmap 508 cell 17", "folder"},
      {"bitmap 503 cell 9", "folder"},
      {"bitmap 508 cell 6", "drive-removable-media"},
      {"bitmap 508 cell 18", "audio-x-generic"},
      {"bitmap 503 cell 27", "audio-x-generic"},
      {"bitmap 508 cell 11", "system-search"},
      {"bitmap 508 cell 22", "dialog-information"},
      // Pictures of no known kind, and malformed ones.
      {"bitmap 508 cell 0", "text-x-generic"},
      {"bitmap 508 cell 99", "text-x-generic"},
      {"bitmap 508 cell -17", "text-x-generic"},
      {"bitmap 508 cell 17x", "text-x-generic"},
      {"bitmap 508 cell ", "text-x-generic"},
      {"bitmap 999 cell 17", "text-x-generic"},
      {"something else", "text-x-generic"},
      // No picture (a message line): no icon.
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_window::IconName(c.picture), c.icon) << c.picture;
}

}  // namespace
