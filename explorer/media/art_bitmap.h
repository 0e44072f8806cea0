// Images as bitmaps of a given size: PNG, JPEG and GIF files decoded through libavcodec (the format
// read from the content, not the name) and stretched over the whole bitmap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ArtBitmap {
  int Width = 0;
  int Height = 0;
  bool Drawn = false;             // the image was decoded and drawn; else the pixels are all 0
  std::vector<uint32_t> Pixels;   // 0xAARRGGBB, rows from the top
};

// The largest width or height of a bitmap.
inline constexpr int kMaxArtBitmapSide = 4096;

// A bitmap of width x height with the image drawn stretched over it; an image that cannot be read or
// decoded leaves it undrawn. None when a side is not 1 to kMaxArtBitmapSide.
std::optional<ArtBitmap> LoadImageAsBitmap(const std::string& imagePath, int width, int height);

// The cover art of the audio file (ExtractCoverArt with the name "bitmap", the file deleted after
// loading) as a bitmap; none when the file has no art.
std::optional<ArtBitmap> LoadCoverArtBitmap(const std::string& audioPath, int width, int height);
