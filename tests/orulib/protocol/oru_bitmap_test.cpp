// Title bitmaps: the two packed layouts byte for byte on synthetic rasters, their column limits, the
// descriptor fields, the font height search, and the built-in font's glyphs and coverage.
#include "orulib/protocol/oru_bitmap.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace oru {
namespace {

using Packed = std::array<uint8_t, kTitleBitmapBytes>;

TitleRaster RasterWith(const std::vector<std::pair<int, int>>& pixels) {
  TitleRaster raster;
  for (auto [x, y] : pixels) raster.Set(x, y);
  return raster;
}

// The packed image with the given bytes set and every other byte zero.
Packed PackedWith(const std::map<size_t, uint8_t>& bytes) {
  Packed p{};
  for (auto [at, value] : bytes) p[at] = value;
  return p;
}

TEST(TitlePacking, LayoutsByteForByte) {
  // (0,0) top left; (7,11) last pixel of column 0's last packed row in the byte layout; (8,0) column 1;
  // (9,13) the bottom row, which only the word layout keeps; (15,5); (20,2) in column 2, not packed here.
  const TitleRaster raster = RasterWith({{0, 0}, {7, 11}, {8, 0}, {9, 13}, {15, 5}, {20, 2}});
  struct Case {
    uint32_t product;
    Packed want;
  };
  const Case cases[] = {
      // 12 bytes per column, one per row, leftmost pixel in bit 7.
      {0x5001, PackedWith({{0, 0x80}, {11, 0x01}, {12 + 0, 0x80}, {12 + 5, 0x01}})},
      // A little-endian word per pixel column, bit r for row r.
      {0x5002, PackedWith({{0, 0x01}, {14, 0x00}, {15, 0x08}, {16, 0x01}, {19, 0x20}, {30, 0x20}})},
      {0x5008, PackedWith({{0, 0x01}, {15, 0x08}, {16, 0x01}, {19, 0x20}, {30, 0x20}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    Packed packed;
    packed.fill(0xEE);
    EXPECT_EQ(PackTitleRaster(c.product, raster, 2, &packed), 2u);
    EXPECT_EQ(packed, c.want);
  }
}

TEST(TitlePacking, ColumnLimits) {
  TitleRaster full;
  full.bits.fill(0xFF);
  Packed packed;
  // The byte layout keeps the whole width: 42 columns, 504 bytes.
  EXPECT_EQ(PackTitleRaster(0x5001, full, 60, &packed), 42u);
  for (size_t i = 0; i < kTitleBitmapBytes; ++i) ASSERT_EQ(packed[i], i < 504 ? 0xFF : 0x00) << i;
  // The word layout stops at 32 columns (the first 256 pixels), 512 bytes of 14-row words.
  EXPECT_EQ(PackTitleRaster(0x5002, full, 60, &packed), 32u);
  for (size_t i = 0; i < kTitleBitmapBytes; ++i) ASSERT_EQ(packed[i], i % 2 == 0 ? 0xFF : 0x3F) << i;
  EXPECT_EQ(PackTitleRaster(0x5002, full, 5, &packed), 5u);
  EXPECT_EQ(packed[79], 0x3F);
  EXPECT_EQ(packed[80], 0x00);
  EXPECT_EQ(PackTitleRaster(0x5001, full, 0, &packed), 0u);
  EXPECT_EQ(packed, Packed{});
}

// The descriptor after FillFileDesc of a rendered title, over a descriptor filled with `fill`.
struct Filled {
  OruResult result;
  uint32_t columns;
  std::vector<uint8_t> descriptor;
};
Filled FillFor(uint32_t product, const std::string& title, uint8_t fill = 0) {
  OruBitmap bitmap(product);
  EXPECT_TRUE(bitmap.Render(title));
  Filled f{0, bitmap.Columns(), std::vector<uint8_t>(2048, fill)};
  f.result = bitmap.FillFileDesc(f.descriptor.data());
  return f;
}

TEST(TitleBitmap, DescriptorFields) {
  const std::string title = "Caf\xC3\xA9 No\xC3\xABl";  // "Café Noël": 47 pixels
  struct Case {
    uint32_t product;
    uint8_t layout;
    uint32_t bytes_per_column;
  };
  for (const Case& c : {Case{0x5001, 0, 12}, Case{0x5002, 1, 16}, Case{0x5008, 1, 16}}) {
    SCOPED_TRACE(c.product);
    OruBitmap bitmap(c.product);
    ASSERT_TRUE(bitmap.Render(title));
    EXPECT_EQ(bitmap.Columns(), 6u);
    std::vector<uint8_t> d(2048, 0);
    d[22] = 0x01;  // the flags word's other bits stay
    ASSERT_EQ(bitmap.FillFileDesc(d.data()), ORU_S_OK);
    EXPECT_EQ(d[22], 0x41);
    EXPECT_EQ(d[52] | d[53] << 8, 6);
    EXPECT_EQ(d[54] | d[55] << 8, 12);
    EXPECT_EQ(d[56], 0);
    EXPECT_EQ(d[57], c.layout);
    const size_t image = 6 * c.bytes_per_column;
    EXPECT_TRUE(std::equal(d.begin() + 512, d.begin() + 512 + image, bitmap.Packed().begin()));
    EXPECT_TRUE(std::all_of(d.begin() + 512 + image, d.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::any_of(d.begin() + 512, d.begin() + 512 + image, [](uint8_t b) { return b != 0; }));
  }
  // A product without a title bitmap: nothing written.
  const Filled other = FillFor(0x5005, title, 0xAA);
  EXPECT_EQ(other.result, ORU_S_FALSE);
  EXPECT_EQ(other.descriptor, std::vector<uint8_t>(2048, 0xAA));
  // An empty title: no columns, only the header fields.
  const Filled empty = FillFor(0x5001, "");
  EXPECT_EQ(empty.result, ORU_S_OK);
  std::vector<uint8_t> want(2048, 0);
  want[22] = 0x40;
  want[54] = 12;
  EXPECT_EQ(empty.descriptor, want);
  // A long title is cut where its layout ends, and the count says so.
  const std::string wide(100, 'W');
  EXPECT_EQ(FillFor(0x5001, wide).columns, 42u);
  EXPECT_EQ(FillFor(0x5002, wide).descriptor[52], 32);
}

// A font whose cell is `cell(height)` pixels high; records the heights asked for.
class SizedFont : public TitleFont {
 public:
  explicit SizedFont(int cell) : cell_(cell) {}
  int CellHeight() const override { return cell_; }
  int Measure(const std::string& text) const override { return static_cast<int>(text.size()) * 8; }
  void Draw(const std::string& text, TitleRaster* raster) const override {
    for (size_t i = 0; i < text.size(); ++i) raster->Set(static_cast<int>(i) * 8, cell_ - 1);
  }

 private:
  int cell_;
};

TEST(TitleBitmap, FontHeightSearch) {
  struct Case {
    const char* name;
    std::function<int(int)> cell;  // cell height of a font asked for a height; -1: no font
    bool rendered;
    std::vector<int> asked;
    int drawn_row;
  };
  const Case cases[] = {
      {"first fits", [](int) { return 12; }, true, {16}, 11},
      {"cell as asked", [](int h) { return h; }, true, {16, 15, 14, 13}, 12},
      {"none fits", [](int) { return 14; }, false, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6}, -1},
      {"no font", [](int) { return -1; }, false, {16}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> asked;
    OruBitmap bitmap(0x5002, [&](int height) -> std::unique_ptr<TitleFont> {
      asked.push_back(height);
      const int cell = c.cell(height);
      return cell < 0 ? nullptr : std::make_unique<SizedFont>(cell);
    });
    EXPECT_EQ(bitmap.Render("ab"), c.rendered);
    EXPECT_EQ(asked, c.asked);
    if (c.rendered) {
      EXPECT_EQ(bitmap.Columns(), 2u);
      EXPECT_EQ(bitmap.Packed()[0] | bitmap.Packed()[1] << 8, 1 << c.drawn_row);
    }
  }
}

// The 12 packed bytes of a one-column title on the byte layout: its rows, leftmost pixel in bit 7.
std::vector<uint8_t> Column(const std::string& text) {
  OruBitmap bitmap(0x5001);
  EXPECT_TRUE(bitmap.Render(text));
  return std::vector<uint8_t>(bitmap.Packed().begin(), bitmap.Packed().begin() + 12);
}

TEST(TitleFontGlyphs, DrawnInTheirRows) {
  EXPECT_EQ(BuiltInTitleFont(16)->CellHeight(), 12);
  // A: capitals take rows 3 to 9.
  EXPECT_EQ(Column("A"), (std::vector<uint8_t>{0, 0, 0, 0x70, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88, 0, 0}));
  // É: the acute in rows 0-1 over the E, one blank row between.
  EXPECT_EQ(Column("\xC3\x89"), (std::vector<uint8_t>{0x10, 0x20, 0, 0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0xF8, 0, 0}));
  // é: small letters take rows 5 to 9, their mark rows 2-3.
  EXPECT_EQ(Column("\xC3\xA9"), (std::vector<uint8_t>{0, 0, 0x10, 0x20, 0, 0x70, 0x88, 0xF8, 0x80, 0x70, 0, 0}));
  // ç: the cedilla hangs in rows 10-11.
  EXPECT_EQ(Column("\xC3\xA7"), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x70, 0x80, 0x80, 0x88, 0x70, 0x10, 0x20}));
  // í: the mark takes the place of the i's dot.
  EXPECT_EQ(Column("\xC3\xAD"), (std::vector<uint8_t>{0, 0, 0x40, 0x80, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0}));
  // g: its descender reaches row 11.
  EXPECT_EQ(Column("g")[11], 0x70);
  // Characters the font does not draw come out as "?", as in the Western code page.
  EXPECT_EQ(Column("\xE4\xB8\xAD"), Column("?"));
  EXPECT_EQ(Column("\x01"), Column("?"));
}

TEST(TitleFontGlyphs, Advances) {
  auto font = BuiltInTitleFont(16);
  EXPECT_EQ(font->Measure(""), 0);
  EXPECT_EQ(font->Measure("A"), 6);   // five columns and one blank
  EXPECT_EQ(font->Measure("il"), 4);  // narrow letters
  EXPECT_EQ(font->Measure(" "), 4);
  EXPECT_EQ(font->Measure("\xC3\xA9"), font->Measure("e"));
  EXPECT_EQ(font->Measure("\xC5\x81\xC3\xB3" "d" "\xC5\xBA"), 6 + 6 + 6 + 6);  // "Łódź"
}

TEST(TitleFontGlyphs, Coverage) {
  std::vector<uint32_t> drawn;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) drawn.push_back(c);
  for (uint32_t c = 0xA0; c <= 0x17F; ++c) {
    if (c != 0x149) drawn.push_back(c);  // ŉ, a compatibility character, is left out
  }
  for (uint32_t c : {0x192u, 0x2C6u, 0x2DCu, 0x2013u, 0x2014u, 0x2018u, 0x2019u, 0x201Au, 0x201Cu, 0x201Du,
                     0x201Eu, 0x2020u, 0x2021u, 0x2022u, 0x2026u, 0x2030u, 0x2039u, 0x203Au, 0x20ACu, 0x2122u}) {
    drawn.push_back(c);
  }
  for (uint32_t c : drawn) EXPECT_TRUE(BuiltInFontDraws(c)) << std::hex << c;
  for (uint32_t c : {0x7Fu, 0x80u, 0x9Fu, 0x149u, 0x180u, 0x400u, 0x4E2Du}) EXPECT_FALSE(BuiltInFontDraws(c)) << std::hex << c;
}

}  // namespace
}  // namespace oru
