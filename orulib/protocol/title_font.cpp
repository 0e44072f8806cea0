/*
 * Turns UTF-8 text into ink on a one-bit raster, using glyphs drawn as strings in the source. On
 * first use one shared table parses the drawn glyphs and then composes the accented letters from a
 * base glyph and a mark; the order matters, because composing looks its bases up in that same
 * table. Measuring and drawing both split the text into characters, look each up with "?" as the
 * fallback, and advance by the glyph's width plus one column, so their positions agree. The font
 * objects hold no state of their own.
 */
#include "orulib/protocol/title_font.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orulib/base/text.h"

namespace oru {
namespace {

constexpr int kCell = kBuiltInFontCellHeight;

// One drawn glyph: its rows from the cell's top, bit x of a row is the pixel in column x.
struct Glyph {
  // Leaves out the blank column that Measure and Draw add. ParseArt accepts at most 16, the number
  // of bits in a row.
  int width = 0;
  // Must start as zeros: ParseArt only ORs ink in and leaves the rows above and below the art as
  // they are.
  std::array<uint16_t, kCell> rows{};
};

// A glyph as written below: its top row in the cell and its rows ('#' ink, '.' blank) joined by '|'.
struct GlyphArt {
  uint32_t code;
  // Top plus the number of rows may not exceed 12. The 'j' starts at row 3 and has nine rows, so
  // it ends in row 11, the last one; art that went further would be left out of the table and its
  // character drawn as "?".
  int top;
  const char* rows;
};

// Capitals and digits take rows 3-9, small letters rows 5-9 (ascenders from row 3), descenders rows 10-11.
constexpr GlyphArt kGlyphs[] = {
    {' ', 0, "..."},
    {'!', 3, "#|#|#|#|#|.|#"},
    {'"', 3, "#.#|#.#"},
    {'#', 3, ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#."},
    {'$', 3, "..#..|.####|#.#..|.###.|..#.#|####.|..#.."},
    {'%', 3, "##...|##..#|...#.|..#..|.#...|#..##|...##"},
    {'&', 3, ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#"},
    {'\'', 3, "#|#"},
    {'(', 3, "..#|.#.|#..|#..|#..|.#.|..#"},
    {')', 3, "#..|.#.|..#|..#|..#|.#.|#.."},
    {'*', 4, "..#..|#.#.#|.###.|#.#.#|..#.."},
    {'+', 4, "..#..|..#..|#####|..#..|..#.."},
    {',', 8, ".#|.#|#."},
    {'-', 6, "####"},
    {'.', 9, "#"},
    {'/', 3, "....#|....#|...#.|..#..|.#...|#....|#...."},
    {'0', 3, ".###.|#...#|#..##|#.#.#|##..#|#...#|.###."},
    {'1', 3, ".#.|##.|.#.|.#.|.#.|.#.|###"},
    {'2', 3, ".###.|#...#|....#|...#.|..#..|.#...|#####"},
    {'3', 3, "#####|...#.|..#..|...#.|....#|#...#|.###."},
    {'4', 3, "...#.|..##.|.#.#.|#..#.|#####|...#.|...#."},
    {'5', 3, "#####|#....|####.|....#|....#|#...#|.###."},
    {'6', 3, "..##.|.#...|#....|####.|#...#|#...#|.###."},
    {'7', 3, "#####|....#|...#.|..#..|.#...|.#...|.#..."},
    {'8', 3, ".###.|#...#|#...#|.###.|#...#|#...#|.###."},
    {'9', 3, ".###.|#...#|#...#|.####|....#|...#.|.##.."},
    {':', 5, "#|.|.|.|#"},
    {';', 5, ".#|..|..|.#|.#|#."},
    {'<', 3, "...#|..#.|.#..|#...|.#..|..#.|...#"},
    {'=', 5, "#####|.....|#####"},
    {'>', 3, "#...|.#..|..#.|...#|..#.|.#..|#..."},
    {'?', 3, ".###.|#...#|....#|...#.|..#..|.....|..#.."},
    {'@', 3, ".###.|#...#|#.###|#.#.#|#.###|#....|.####"},
    {'A', 3, ".###.|#...#|#...#|#####|#...#|#...#|#...#"},
    {'B', 3, "####.|#...#|#...#|####.|#...#|#...#|####."},
    {'C', 3, ".###.|#...#|#....|#....|#....|#...#|.###."},
    {'D', 3, "####.|#...#|#...#|#...#|#...#|#...#|####."},
    {'E', 3, "#####|#....|#....|####.|#....|#....|#####"},
    {'F', 3, "#####|#....|#....|####.|#....|#....|#...."},
    {'G', 3, ".###.|#...#|#....|#.###|#...#|#...#|.####"},
    {'H', 3, "#...#|#...#|#...#|#####|#...#|#...#|#...#"},
    {'I', 3, "###|.#.|.#.|.#.|.#.|.#.|###"},
    {'J', 3, "..###|...#.|...#.|...#.|...#.|#..#.|.##.."},
    {'K', 3, "#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#"},
    {'L', 3, "#....|#....|#....|#....|#....|#....|#####"},
    {'M', 3, "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#"},
    {'N', 3, "#...#|#...#|##..#|#.#.#|#..##|#...#|#...#"},
    {'O', 3, ".###.|#...#|#...#|#...#|#...#|#...#|.###."},
    {'P', 3, "####.|#...#|#...#|####.|#....|#....|#...."},
    {'Q', 3, ".###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#"},
    {'R', 3, "####.|#...#|#...#|####.|#.#..|#..#.|#...#"},
    {'S', 3, ".####|#....|#....|.###.|....#|....#|####."},
    {'T', 3, "#####|..#..|..#..|..#..|..#..|..#..|..#.."},
    {'U', 3, "#...#|#...#|#...#|#...#|#...#|#...#|.###."},
    {'V', 3, "#...#|#...#|#...#|#...#|#...#|.#.#.|..#.."},
    {'W', 3, "#...#|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#."},
    {'X', 3, "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#"},
    {'Y', 3, "#...#|#...#|#...#|.#.#.|..#..|..#..|..#.."},
    {'Z', 3, "#####|....#|...#.|..#..|.#...|#....|#####"},
    {'[', 3, "###|#..|#..|#..|#..|#..|###"},
    {'\\', 3, "#....|#....|.#...|..#..|...#.|....#|....#"},
    {']', 3, "###|..#|..#|..#|..#|..#|###"},
    {'^', 3, "..#..|.#.#.|#...#"},
    {'_', 10, "#####"},
    {'`', 3, "#.|.#"},
    {'a', 5, ".###.|....#|.####|#...#|.####"},
    {'b', 3, "#....|#....|####.|#...#|#...#|#...#|####."},
    {'c', 5, ".###.|#....|#....|#...#|.###."},
    {'d', 3, "....#|....#|.####|#...#|#...#|#...#|.####"},
    {'e', 5, ".###.|#...#|#####|#....|.###."},
    {'f', 3, "..##|.#..|####|.#..|.#..|.#..|.#.."},
    {'g', 5, ".####|#...#|#...#|#...#|.####|....#|.###."},
    {'h', 3, "#....|#....|#.##.|##..#|#...#|#...#|#...#"},
    {'i', 3, "#|.|#|#|#|#|#"},
    {'j', 3, "..#|...|..#|..#|..#|..#|..#|#.#|.#."},
    {'k', 3, "#...|#...|#..#|#.#.|##..|#.#.|#..#"},
    {'l', 3, "#|#|#|#|#|#|#"},
    {'m', 5, "##.#.|#.#.#|#.#.#|#.#.#|#.#.#"},
    {'n', 5, "#.##.|##..#|#...#|#...#|#...#"},
    {'o', 5, ".###.|#...#|#...#|#...#|.###."},
    {'p', 5, "####.|#...#|#...#|#...#|####.|#....|#...."},
    {'q', 5, ".####|#...#|#...#|#...#|.####|....#|....#"},
    {'r', 5, "#.##|##..|#...|#...|#..."},
    {'s', 5, ".###|#...|.##.|...#|###."},
    {'t', 3, ".#..|.#..|####|.#..|.#..|.#..|..##"},
    {'u', 5, "#...#|#...#|#...#|#..##|.##.#"},
    {'v', 5, "#...#|#...#|#...#|.#.#.|..#.."},
    {'w', 5, "#...#|#...#|#.#.#|#.#.#|.#.#."},
    {'x', 5, "#...#|.#.#.|..#..|.#.#.|#...#"},
    {'y', 5, "#...#|#...#|#...#|#...#|.####|....#|.###."},
    {'z', 5, "#####|...#.|..#..|.#...|#####"},
    {'{', 3, "..#|.#.|.#.|#..|.#.|.#.|..#"},
    {'|', 3, "#|#|#|#|#|#|#|#"},
    {'}', 3, "#..|.#.|.#.|..#|.#.|.#.|#.."},
    {'~', 5, ".#...|#.#.#|...#."},
    // Latin-1 signs and the letters that are not a letter with a mark.
    {0xA0, 0, "..."},
    {0xA1, 5, "#|.|#|#|#|#|#"},
    {0xA2, 4, "..#..|.####|#.#..|#.#..|.####|..#.."},
    {0xA3, 3, "..##.|.#..#|.#...|###..|.#...|.#..#|#.##."},
    {0xA4, 4, "#...#|.###.|.#.#.|.###.|#...#"},
    {0xA5, 3, "#...#|.#.#.|..#..|#####|..#..|#####|..#.."},
    {0xA6, 3, "#|#|#|.|#|#|#"},
    {0xA7, 3, ".###|#...|.##.|#..#|.##.|...#|###."},
    {0xA8, 3, "#.#"},
    {0xA9, 3, "..###..|.#...#.|#..##.#|#.#...#|#..##.#|.#...#.|..###.."},
    {0xAA, 3, ".##|#.#|.##|...|###"},
    {0xAB, 5, "..#.#|.#.#.|#.#..|.#.#.|..#.#"},
    {0xAC, 6, "#####|....#|....#"},
    {0xAD, 6, "####"},
    {0xAE, 3, "..###..|.#...#.|#.##..#|#.#.#.#|#.##..#|.#.#.#.|..###.."},
    {0xAF, 3, "#####"},
    {0xB0, 3, ".#.|#.#|.#."},
    {0xB1, 3, "..#..|..#..|#####|..#..|..#..|.....|#####"},
    {0xB2, 3, "##.|..#|.#.|###"},
    {0xB3, 3, "##.|.##|..#|##."},
    {0xB4, 3, ".#|#."},
    {0xB5, 5, "#...#|#...#|#...#|#..##|###.#|#....|#...."},
    {0xB6, 3, ".####|###.#|###.#|.##.#|..#.#|..#.#|..#.#"},
    {0xB7, 6, "#"},
    {0xB8, 10, ".#|#."},
    {0xB9, 3, ".#.|##.|.#.|###"},
    {0xBA, 3, ".#.|#.#|.#.|...|###"},
    {0xBB, 5, "#.#..|.#.#.|..#.#|.#.#.|#.#.."},
    {0xBC, 3, "#....#.|#...#..|#..#...|..#..#.|.#..##.|#..####|.....#."},
    {0xBD, 3, "#....#.|#...#..|#..#...|..#.##.|.#....#|#....#.|....###"},
    {0xBE, 3, "##...#.|.#..#..|#..#...|..#..#.|.#..##.|#..####|.....#."},
    {0xBF, 5, "..#..|.....|..#..|.#...|#....|#...#|.###."},
    {0xC6, 3, ".######|#..#...|#..#...|######.|#..#...|#..#...|#..####"},
    {0xD0, 3, "####.|.#..#|.#..#|###.#|.#..#|.#..#|####."},
    {0xD7, 4, "#...#|.#.#.|..#..|.#.#.|#...#"},
    {0xD8, 3, ".####|#..##|#.#.#|#.#.#|#.#.#|##..#|####."},
    {0xDE, 3, "#....|####.|#...#|#...#|####.|#....|#...."},
    {0xDF, 3, ".##..|#..#.|#..#.|#.##.|#...#|#...#|#.##."},
    {0xE6, 5, ".##.##.|...#..#|.######|#..#...|.##.###"},
    {0xF0, 3, ".#.#.|..#..|.#.#.|....#|.####|#...#|.###."},
    {0xF7, 4, "..#..|.....|#####|.....|..#.."},
    {0xF8, 5, ".####|#..##|#.#.#|##..#|####."},
    {0xFE, 3, "#....|#....|####.|#...#|#...#|#...#|####.|#....|#...."},
    // Latin Extended-A letters that are not a letter with a mark.
    {0x110, 3, "####.|.#..#|.#..#|###.#|.#..#|.#..#|####."},
    {0x111, 3, "...#.|..###|.##.#|#...#|#...#|#...#|.####"},
    {0x126, 3, "#...#|#####|#...#|#####|#...#|#...#|#...#"},
    {0x127, 3, "#....|###..|#.##.|##..#|#...#|#...#|#...#"},
    {0x131, 5, "#|#|#|#|#"},
    {0x132, 3, "#..##|#...#|#...#|#...#|#...#|#.#.#|#..#."},
    {0x133, 3, "#..#|....|#..#|#..#|#..#|#..#|#..#|...#|..#."},
    {0x138, 5, "#..#|#.#.|##..|#.#.|#..#"},
    {0x13F, 3, "#....|#....|#....|#..#.|#....|#....|#####"},
    {0x140, 3, "#..|#..|#..|#.#|#..|#..|#.."},
    {0x141, 3, ".#...|.#...|.#.#.|.##..|##...|.#...|.####"},
    {0x142, 3, ".#.|.#.|.##|##.|.#.|.#.|.#."},
    {0x14A, 3, "#...#|##..#|#.#.#|#..##|#...#|#...#|#.##.|....#|..##."},
    {0x14B, 5, "#.##.|##..#|#...#|#...#|#...#|....#|..##."},
    {0x152, 3, ".######|#..#...|#..#...|#..####|#..#...|#..#...|.######"},
    {0x153, 5, ".##.##.|#..#..#|#..####|#..#...|.##.###"},
    {0x166, 3, "#####|..#..|.###.|..#..|..#..|..#..|..#.."},
    {0x167, 3, ".#..|.#..|####|.#..|###.|.#..|..##"},
    {0x17F, 3, ".##|#..|#..|#..|#..|#..|#.."},
    {0x237, 5, "..#|..#|..#|..#|..#|#.#|.#."},  // dotless j, the base of a j with a mark above
    // Punctuation of the Western code page.
    {0x2013, 6, "#####"},
    {0x2014, 6, "#######"},
    {0x2018, 3, ".#|#.|##"},
    {0x2019, 3, "##|.#|#."},
    {0x201A, 8, "##|.#|#."},
    {0x201C, 3, ".#.#|#.#.|####"},
    {0x201D, 3, "####|.#.#|#.#."},
    {0x201E, 8, "####|.#.#|#.#."},
    {0x2020, 3, "..#..|#####|..#..|..#..|..#..|..#..|..#.."},
    {0x2021, 3, "..#..|#####|..#..|..#..|..#..|#####|..#.."},
    {0x2022, 5, ".#.|###|.#."},
    {0x2026, 9, "#.#.#"},
    {0x2030, 3, "##....#|##...#.|....#..|...#...|..#....|.#.#.#.|#..#.#."},
    {0x2039, 5, "..#|.#.|#..|.#.|..#"},
    {0x203A, 5, "#..|.#.|..#|.#.|#.."},
    {0x20AC, 3, "..###|.#...|####.|.#...|####.|.#...|..###"},
    {0x2122, 3, "###.#.#|.#..###|.#..#.#"},
    {0x192, 3, "...##|..#..|.###.|..#..|..#..|..#..|..#..|#.#..|.#..."},
    {0x2C6, 3, ".#.|#.#"},
    {0x2DC, 3, ".#.#|#.#."},
};

// Marks over or under a base letter: their rows ('#' ink) joined by '|'.
enum Mark : char {
  // The values are the characters that stand second in each pair of the letter tables below. 'o',
  // 'u' and 'v' can therefore be marks as well as base letters: only the position in the pair
  // tells them apart.
  kGrave = '`', kAcute = '\'', kCircumflex = '^', kTilde = '~', kDiaeresis = ':', kRing = 'o', kMacron = '-',
  kBreve = 'u', kDot = '.', kDoubleAcute = '"', kCaron = 'v', kCedilla = ',', kOgonek = ';',
};

// Above means over the topmost inked row of the base; both places below put the mark in the last
// rows of the cell, centred or flush with the base's right edge.
enum class Place { kAbove, kBelow, kBelowRight };
struct MarkArt {
  char mark;
  // Each row needs some ink, because WithMark takes the first blank row as the end of the mark.
  const char* rows;
  Place place;
};
constexpr MarkArt kMarks[] = {
    {kGrave, "#.|.#", Place::kAbove},         {kAcute, ".#|#.", Place::kAbove},
    {kCircumflex, ".#.|#.#", Place::kAbove},  {kTilde, ".#.#|#.#.", Place::kAbove},
    {kDiaeresis, "#.#", Place::kAbove},       {kRing, ".#.|#.#|.#.", Place::kAbove},
    {kMacron, "####", Place::kAbove},         {kBreve, "#..#|.##.", Place::kAbove},
    {kDot, "#", Place::kAbove},               {kDoubleAcute, ".#.#|#.#.", Place::kAbove},
    {kCaron, "#.#|.#.", Place::kAbove},       {kCedilla, ".#|#.", Place::kBelow},
    {kOgonek, "#.|.#", Place::kBelowRight},
};

// The letters U+00C0-U+00FF, then U+0100-U+017F: two characters each, the base letter and its mark;
// "##" for a letter drawn as a glyph of its own (above) or not drawn.
constexpr std::string_view kLatin1Letters =
    "A`A'A^A~A:Ao##C,E`E'E^E:I`I'I^I:##N~O`O'O^O~O:####U`U'U^U:Y'####"
    "a`a'a^a~a:ao##c,e`e'e^e:i`i'i^i:##n~o`o'o^o~o:####u`u'u^u:y'##y:";
// A letter's code comes from its position alone, so a pair added or dropped shifts all letters
// after it. "C'" starts at character 12, which gives 0x100 + 12 / 2 = 0x106. An escaped quote
// counts as one character.
constexpr std::string_view kLatinExtendedA =
    "A-a-AuauA;a;C'c'C^c^C.c.CvcvDvdv####E-e-EueuE.e.E;e;EvevG^g^Gugu"
    "G.g.G,g'H^h^####I~i~I-i-IuiuI;i;I.######J^j^K,k,##L'l'L,l,Lvlv##"
    "######N'n'N,n,Nvnv######O-o-OuouO\"o\"####R'r'R,r,RvrvS's'S^s^S,s,"
    "SvsvT,t,Tvtv####U~u~U-u-UuuuUouoU\"u\"U;u;W^w^Y^y^Y:Z'z'Z.z.Zvzv##";

// Builds a glyph from its art; false when the rows are not all one width or pass the cell.
bool ParseArt(int top, std::string_view art, Glyph* glyph) {
  int y = top;
  size_t start = 0;
  // -1 means that no row has been read yet; the first row then sets the width that the others must
  // match.
  glyph->width = -1;
  for (;;) {
    // The last row has no '|' after it, so find returns npos and min turns that into the end of
    // the art. For ".#|#." the rows end at 2 and 5, and reaching 5, the size, finishes the loop.
    const size_t end = std::min(art.find('|', start), art.size());
    const std::string_view row = art.substr(start, end - start);
    if (glyph->width < 0) glyph->width = static_cast<int>(row.size());
    // Checked before any pixel of the row is stored, so neither the row index nor the shift below
    // can leave its range. Earlier rows may already be filled in on failure; callers drop such a
    // glyph.
    if (static_cast<int>(row.size()) != glyph->width || y >= kCell || glyph->width > 16) return false;
    for (int x = 0; x < glyph->width; ++x) {
      // Column 0 is the lowest bit, so ".##" becomes 2 + 4 = 6. The raster packs its bytes the
      // other way round, which is why Draw copies pixel by pixel.
      if (row[x] == '#') glyph->rows[y] |= static_cast<uint16_t>(1u << x);
    }
    ++y;
    if (end == art.size()) return true;
    start = end + 1;
  }
}

// The first row with ink, which decides how high a mark goes; a glyph without ink, such as the
// space, gives kCell.
int TopRow(const Glyph& g) {
  for (int y = 0; y < kCell; ++y) {
    if (g.rows[y]) return y;
  }
  return kCell;
}

class GlyphTable {
 public:
  GlyphTable() {
    for (const GlyphArt& art : kGlyphs) {
      Glyph g;
      if (ParseArt(art.top, art.rows, &g)) glyphs_[art.code] = g;
    }
    // Has to follow the loop above: Compose fetches its bases with at(), which throws when the
    // base is not in the table yet.
    Compose(0xC0, kLatin1Letters);
    Compose(0x100, kLatinExtendedA);
  }

  // The glyph of `code`; "?" for a character the font does not draw.
  const Glyph& Find(uint32_t code) const {
    auto found = glyphs_.find(code);
    // Relies on '?' being in kGlyphs with valid art; without it at() would throw for each
    // character that is not drawn.
    return found != glyphs_.end() ? found->second : glyphs_.at('?');
  }
  bool Has(uint32_t code) const { return glyphs_.count(code) != 0; }

 private:
  // Pair number i / 2 belongs to the code first + i / 2. Results are stored with operator[], so a
  // pair other than "##" would replace a glyph drawn by hand for the same code.
  void Compose(uint32_t first, std::string_view letters) {
    for (size_t i = 0; i + 1 < letters.size(); i += 2) {
      const char base = letters[i], mark = letters[i + 1];
      if (base == '#' || mark == '#') continue;
      const MarkArt* art = nullptr;
      for (const MarkArt& m : kMarks) {
        if (m.mark == mark) art = &m;
      }
      if (!art) continue;
      // Marks above an i or a j take the place of its dot.
      uint32_t base_code = static_cast<unsigned char>(base);
      // Only marks above need the dotless base. With an ogonek, which hangs below, the i keeps its
      // dot.
      if (art->place == Place::kAbove && base == 'i') base_code = 0x131;
      if (art->place == Place::kAbove && base == 'j') base_code = 0x237;
      Glyph mark_glyph;
      // Parsed from row 0, as WithMark expects: it counts the mark's rows from there and moves
      // them to their final place itself.
      if (!ParseArt(0, art->rows, &mark_glyph)) continue;
      glyphs_[first + static_cast<uint32_t>(i / 2)] = WithMark(glyphs_.at(base_code), mark_glyph, art->place);
    }
  }

  // The base glyph with the mark centred over it (one blank row between them) or hung under it.
  static Glyph WithMark(const Glyph& base, const Glyph& mark, Place place) {
    Glyph out;
    out.width = std::max(base.width, mark.width);
    // Matters when the mark is the wider one: a dotless i of width 1 under a macron of width 4
    // moves to column (4 - 1) / 2 = 1. Base and offset together stay within the new width, so the
    // shift loses no ink.
    const int base_x = (out.width - base.width) / 2;
    for (int y = 0; y < kCell; ++y) out.rows[y] = static_cast<uint16_t>(base.rows[y] << base_x);
    int mark_height = 0;
    while (mark_height < kCell && mark.rows[mark_height]) ++mark_height;
    // The + 1 rounds an uneven remainder to the right: a grave of width 2 over an A of width 5
    // starts at column (5 - 2 + 1) / 2 = 2.
    int mark_x = (out.width - mark.width + 1) / 2;
    // Start row for the marks below: a cedilla two rows high takes rows 10 and 11, directly under
    // the baseline.
    int mark_y = kCell - mark_height;
    // An acute over a capital starts at 3 - 1 - 2 = 0 and leaves row 2 blank. A ring is three rows
    // high and would start at -1; held at 0, it fills rows 0 to 2 and touches the letter.
    if (place == Place::kAbove) mark_y = std::max(0, TopRow(base) - 1 - mark_height);
    // Lines up the right edges: under an A the ogonek starts at 0 + 5 - 2 = 3. Under an i of width
    // 1 the sum is -1, and the limit at 0 keeps the shift below from being negative.
    if (place == Place::kBelowRight) mark_x = std::max(0, base_x + base.width - mark.width);
    for (int y = 0; y < mark_height && mark_y + y < kCell; ++y) {
      out.rows[mark_y + y] |= static_cast<uint16_t>(mark.rows[y] << mark_x);
    }
    return out;
  }

  std::unordered_map<uint32_t, Glyph> glyphs_;
};

const GlyphTable& Glyphs() {
  // A local static is built on the first call, and the language makes other threads wait until it
  // is complete.
  static const GlyphTable table;
  return table;
}

// The characters of a UTF-8 text; malformed bytes and controls come out as "?".
std::vector<uint32_t> Characters(const std::string& text) {
  std::vector<uint32_t> out;
  const char* cursor = text.c_str();
  const char* end = text.c_str() + text.size();
  while (cursor < end) {
    if (*cursor == '\0') {  // an embedded zero ends the text, as it would for the drawing call
      break;
    }
    const char* before = cursor;
    const int32_t c = DecodeUTF8Char(&cursor);
    if (c < 0 || cursor == before) {
      out.push_back('?');
      // Skips a single byte whatever the decoder did with the cursor, so the loop always moves on
      // and each rejected byte gives one "?".
      cursor = before + 1;
      continue;
    }
    // The condition covers both ranges, below 0x20 and 0x7F to 0x9F, so a tab or a line break
    // becomes "?". Other characters pass even if the font lacks them; Find replaces those later.
    out.push_back(c < 0x20 || (c >= 0x7F && c < 0xA0) ? '?' : static_cast<uint32_t>(c));
  }
  return out;
}

class BuiltInFont : public TitleFont {
 public:
  int CellHeight() const override { return kCell; }

  int Measure(const std::string& text) const override {
    int width = 0;
    // The blank column after the last glyph counts too: "Hi" gives (5 + 1) + (1 + 1) = 8, and an
    // empty text 0. The sum is not limited to the raster's width.
    for (uint32_t c : Characters(text)) width += Glyphs().Find(c).width + 1;
    return width;
  }

  void Draw(const std::string& text, TitleRaster* raster) const override {
    int x = 0;
    for (uint32_t c : Characters(text)) {
      // From here on each glyph would lie wholly outside the raster. One that straddles the right
      // edge is still drawn, and Set drops the columns beyond it.
      if (x >= kTitleRasterWidth) break;
      const Glyph& g = Glyphs().Find(c);
      for (int y = 0; y < kCell; ++y) {
        for (int gx = 0; gx < g.width; ++gx) {
          // Ink is only added, never cleared, so whatever the raster held before stays visible
          // under the text.
          if (g.rows[y] & (1u << gx)) raster->Set(x + gx, y);
        }
      }
      x += g.width + 1;
    }
  }
};

}  // namespace

// Callers that lay out by height must ask CellHeight(), since the result is 12 pixels high
// whatever they passed.
std::unique_ptr<TitleFont> BuiltInTitleFont(int /*height*/) { return std::make_unique<BuiltInFont>(); }

// Composed letters count as well as drawn ones, and so does the dotless j, which is in the table
// mainly as a base.
bool BuiltInFontDraws(uint32_t code) { return Glyphs().Has(code); }

}  // namespace oru
