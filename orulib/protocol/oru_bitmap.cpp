/*
 * Turns a title into the small one-bit image carried inside a file descriptor. Render picks a
 * font, draws into a raster and passes that to PackTitleRaster, which reorders the pixels into
 * packed_ and returns the count kept in columns_. FillFileDesc reads both, so Render has to
 * succeed first. The product id picks the layout once in packing and again in filling, and the two
 * choices must agree.
 */
#include "orulib/protocol/oru_bitmap.h"

#include <cstring>
#include <memory>
#include <utility>

namespace oru {
namespace {

constexpr uint32_t kByteLayoutProduct = 0x5001;
constexpr uint32_t kByteLayoutRows = 12;      // rows packed per column in the 12-byte layout
constexpr uint32_t kByteLayoutColumnBytes = 12;
constexpr uint32_t kWordLayoutColumnBytes = 16;  // 8 pixel columns of one 16-bit word
// 336 / 8 = 42 columns. At 12 bytes each they take 504 of the 512 bytes, so the raster's edge ends
// that layout, while 16-byte columns run out of room at 32.
constexpr uint32_t kRasterColumns = kTitleRasterWidth / 8;
// Fonts whose cell is this high or higher do not fit the bitmap.
constexpr int kMaxCellHeight = 14;
constexpr int kFirstHeight = 16;
constexpr int kLastHeight = 6;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

uint32_t PackTitleRaster(uint32_t product_id, const TitleRaster& raster, uint32_t columns,
                         std::array<uint8_t, kTitleBitmapBytes>* packed) {
  packed->fill(0);
  uint32_t c = 0;
  if (product_id == kByteLayoutProduct) {
    for (; c < columns && c < kRasterColumns && (c + 1) * kByteLayoutColumnBytes <= kTitleBitmapBytes; ++c) {
      for (uint32_t row = 0; row < kByteLayoutRows; ++row) {
        (*packed)[c * kByteLayoutColumnBytes + row] = raster.bits[row * kTitleRasterStride + c];
      }
    }
    return c;
  }
  // Turns rows into columns: pixel x = 19 is column 2, i = 3, so its word lands at byte 38, and
  // row 13 becomes bit 13 of it.
  for (; c < columns && c < kRasterColumns && (c + 1) * kWordLayoutColumnBytes <= kTitleBitmapBytes; ++c) {
    for (uint32_t i = 0; i < 8; ++i) {
      const int x = static_cast<int>(c * 8 + i);
      uint32_t word = 0;
      for (int row = 0; row < kTitleRasterHeight; ++row) {
        if (raster.Get(x, row)) word |= 1u << row;
      }
      Put16(packed->data() + c * kWordLayoutColumnBytes + i * 2, word);
    }
  }
  return c;
}

OruBitmap::OruBitmap(uint32_t product_id, TitleFontFactory fonts)
    : product_id_(product_id), fonts_(std::move(fonts)) {}

bool OruBitmap::Render(const std::string& text) {
  std::unique_ptr<TitleFont> font;
  for (int height = kFirstHeight; height >= kLastHeight; --height) {
    font = fonts_ ? fonts_(height) : nullptr;
    if (!font) return false;
    if (font->CellHeight() < kMaxCellHeight) break;
    // Without this, a font still too tall at height 6 would pass the null check after the loop.
    font.reset();
  }
  if (!font) return false;
  TitleRaster raster;
  const int width = font->Measure(text);
  // Rounds up to whole columns: a width of 50 gives 57 / 8 = 7, and zero or less gives none.
  const uint32_t columns = width > 0 ? static_cast<uint32_t>(width + 7) / 8 : 0;
  font->Draw(text, &raster);
  columns_ = PackTitleRaster(product_id_, raster, columns, &packed_);
  return true;
}

OruResult OruBitmap::FillFileDesc(uint8_t* descriptor) const {
  uint8_t layout;
  uint32_t bytes_per_column;
  if (product_id_ == kByteLayoutProduct) {
    layout = 0;
    bytes_per_column = kByteLayoutColumnBytes;
  } else if (product_id_ == 0x5002 || product_id_ == 0x5008) {
    layout = 1;
    bytes_per_column = kWordLayoutColumnBytes;
  } else {
    return ORU_S_FALSE;
  }
  std::memcpy(descriptor + title_desc::kImage, packed_.data(), columns_ * bytes_per_column);
  // ORed in, so the other flag bits already in this byte survive.
  descriptor[title_desc::kFlagByte] |= title_desc::kFlagBit;
  Put16(descriptor + title_desc::kColumns, columns_);
  Put16(descriptor + title_desc::kRows, kByteLayoutRows);
  descriptor[title_desc::kReserved] = 0;
  descriptor[title_desc::kLayout] = layout;
  return ORU_S_OK;
}

}  // namespace oru
