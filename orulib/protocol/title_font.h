// Text rendering for the title bitmaps of the oldest players: a one-bit raster of the bitmap's size, the
// font interface that OruBitmap draws with, and the library's own built-in bitmap font.
//
// The built-in font has one size: a cell 12 pixels high (capitals and ascenders from row 3, the baseline
// under row 9, descenders in rows 10 and 11, accents above in rows 0 to 3), proportional advances with one
// blank column after each glyph. It covers ASCII, Latin-1, Latin Extended-A and the punctuation of the
// Western code page; any other character is drawn as "?", as a title converted to that code page would be.
// Thread-safe: the glyph table is built once and only read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oru {

inline constexpr int kTitleRasterWidth = 336;
inline constexpr int kTitleRasterHeight = 14;
inline constexpr int kTitleRasterStride = 44;  // bytes per row: 336 bits padded to whole 32-bit words

// A one-bit raster, top row first; in each row the leftmost pixel is bit 7 of the first byte. A set bit is
// ink (a dark pixel).
struct TitleRaster {
  std::array<uint8_t, kTitleRasterStride * kTitleRasterHeight> bits{};

  bool Get(int x, int y) const {
    return x >= 0 && x < kTitleRasterWidth && y >= 0 && y < kTitleRasterHeight &&
           (bits[y * kTitleRasterStride + x / 8] & (0x80 >> (x % 8))) != 0;
  }
  // Pixels outside the raster are ignored.
  void Set(int x, int y) {
    if (x >= 0 && x < kTitleRasterWidth && y >= 0 && y < kTitleRasterHeight) {
      bits[y * kTitleRasterStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
};

// A font chosen for one character height.
class TitleFont {
 public:
  virtual ~TitleFont() = default;
  // The height of a character cell in pixels.
  virtual int CellHeight() const = 0;
  // The width in pixels that `text` (UTF-8) takes when drawn.
  virtual int Measure(const std::string& text) const = 0;
  // Draws `text` (UTF-8) with its cell's top left corner at (0, 0), cut at the raster's edges.
  virtual void Draw(const std::string& text, TitleRaster* raster) const = 0;
};

// Makes the font for a character height in pixels; null when it cannot.
using TitleFontFactory = std::function<std::unique_ptr<TitleFont>(int height)>;

// The built-in font; its one size whatever `height` asks for.
std::unique_ptr<TitleFont> BuiltInTitleFont(int height);

// Whether the built-in font has a glyph of its own for the character `code` (else it draws "?").
bool BuiltInFontDraws(uint32_t code);

// The built-in font's cell height.
inline constexpr int kBuiltInFontCellHeight = 12;

}  // namespace oru
