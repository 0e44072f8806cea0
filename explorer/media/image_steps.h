// The drawing of image files on libav. Programs link it; the extension library loads it on first use
// from kImageModule beside itself (libav and what it needs take long to load).
#pragma once

#include <cstdint>
#include <vector>

#include "explorer/media/art_bitmap.h"

// The module's file, in the folder of the library that loads it, and its one export.
inline constexpr const char* kImageModule = "ferrow_image.so";
inline constexpr const char* kImageModuleEntry = "FerrowDrawImage";

// Decodes the first picture of an image file's bytes (PNG, JPEG or GIF, told by the content) and draws
// it stretched over the bitmap; false when it cannot.
bool DrawImage(const std::vector<uint8_t>& data, ArtBitmap& bitmap);

using DrawImageFunction = bool (*)(const std::vector<uint8_t>& data, ArtBitmap& bitmap);
