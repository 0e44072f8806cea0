// OruBitmap: the title bitmap that the oldest players (product ids 0x5001, 0x5002, 0x5008) show for a title
// they cannot draw themselves. The title is drawn into a one-bit raster of 336 x 14 pixels and packed in the
// layout the player model expects; FillFileDesc copies it into the file descriptor.
//
// Packed layouts (a set bit is a dark pixel):
//   0x5001: per column of 8 pixels, 12 bytes, one per pixel row 0-11; the leftmost pixel is bit 7. At most
//           42 columns (504 bytes).
//   others: per pixel column, a 16-bit little-endian word whose bit r is pixel row r (0-13). At most 32
//           columns of 8 pixels (512 bytes, the first 256 pixels).
//
// Descriptor fields written by FillFileDesc: flag bit 0x00400000 (byte 22, bit 0x40), the column count at
// 52 (16-bit), 12 at 54 (16-bit), 0 at 56, the layout at 57 (0: 12-byte, 1: 16-bit), the image at 512.
//
// One object per title, used on one thread: construct, Render, FillFileDesc.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orulib/device/result.h"
#include "orulib/protocol/title_font.h"

namespace oru {

inline constexpr uint32_t kTitleBitmapBytes = 512;

namespace title_desc {
inline constexpr size_t kFlagByte = 22;  // byte 2 of the flags word
inline constexpr uint8_t kFlagBit = 0x40;
inline constexpr size_t kColumns = 52;
inline constexpr size_t kRows = 54;
inline constexpr size_t kReserved = 56;
inline constexpr size_t kLayout = 57;
inline constexpr size_t kImage = 512;
}  // namespace title_desc

// Packs the first `columns` columns (8 pixels each) of `raster` in the layout of `product_id` into
// `packed` (cleared first), stopping before a column that would pass its 512 bytes or the raster's edge.
// Returns the number of columns packed.
uint32_t PackTitleRaster(uint32_t product_id, const TitleRaster& raster, uint32_t columns,
                         std::array<uint8_t, kTitleBitmapBytes>* packed);

class OruBitmap {
 public:
  // `fonts` makes the font for a character height (the built-in font unless a test hands in another).
  explicit OruBitmap(uint32_t product_id, TitleFontFactory fonts = BuiltInTitleFont);

  // Draws `text` (UTF-8) and packs it. The font is the first of heights 16, 15, ... 6 whose cell is below 14
  // pixels; false when none is, or a font cannot be made.
  bool Render(const std::string& text);
  // Copies the packed image and its fields into the 2048-byte descriptor: S_OK, or S_FALSE (nothing
  // written) for a product that takes no bitmap.
  OruResult FillFileDesc(uint8_t* descriptor) const;

  uint32_t Columns() const { return columns_; }
  const std::array<uint8_t, kTitleBitmapBytes>& Packed() const { return packed_; }

 private:
  const uint32_t product_id_;
  TitleFontFactory fonts_;
  std::array<uint8_t, kTitleBitmapBytes> packed_{};
  uint32_t columns_ = 0;
};

}  // namespace oru
