// Small image files for tests of album art: a PNG of one colour.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "tests/explorer/tags/tag_fixtures.h"

namespace art_images {

using tag_fixtures::Bytes;

inline void PngChunk(Bytes& png, std::string_view type, const Bytes& data) {
  tag_fixtures::PutBig(png, data.size(), 4);
  Bytes typed;
  tag_fixtures::Append(typed, type);
  tag_fixtures::Append(typed, data);
  tag_fixtures::Append(png, typed);
  tag_fixtures::PutBig(png, crc32(0, typed.data(), static_cast<uInt>(typed.size())), 4);
}

// A PNG of one colour (8-bit RGB).
inline Bytes SolidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    for (int x = 0; x < width; ++x) rows.insert(rows.end(), {r, g, b});
  }
  Bytes header;
  tag_fixtures::PutBig(header, width, 4);
  tag_fixtures::PutBig(header, height, 4);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  PngChunk(png, "IHDR", header);
  PngChunk(png, "IDAT", tag_fixtures::Deflate(rows));
  PngChunk(png, "IEND", {});
  return png;
}

}  // namespace art_images
