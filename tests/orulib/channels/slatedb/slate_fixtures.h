// Small builders of Slate catalogue images and records for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_model.h"

namespace oru::testing {

// Expected image bytes, written word by word.
class ImageBytes {
 public:
  // Writes the low 24 bits, lowest byte first: 0x819A55 becomes 55 9A 81. Bits above 23 are
  // dropped.
  ImageBytes& W(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    return *this;
  }
  ImageBytes& None() { return W(kSlateNone); }
  // Pads with zeros to whole words and always leaves at least one zero: "Hello" takes 5 / 3 + 1 =
  // 2 words, "source" takes 3 with the last all zero, and an empty text takes 1.
  ImageBytes& T(const std::string& text) {
    const size_t words = text.size() / 3 + 1;
    std::string padded = text;
    padded.resize(words * 3, '\0');
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    return *this;
  }
  // Two 0xFF bytes fill the 16 up to 18, six whole words, so that what follows stays on a word
  // boundary.
  ImageBytes& ZeroRid() {
    bytes.insert(bytes.end(), 16, 0);
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return *this;
  }
  size_t words() const { return bytes.size() / 3; }
  std::vector<uint8_t> bytes;
};

// Sets fields 0 to 6 only; callers fill the later ones, such as the type code in field 13.
inline SlateTuneFields Tune(const std::string& title, const std::string& source, const std::string& artist,
                            const std::string& genre, int32_t year, int32_t hours, int32_t track) {
  SlateTuneFields f;
  f[0].text = title;
  f[1].text = source;
  f[2].text = artist;
  f[3].text = genre;
  f[4].integer = year;
  f[5].integer = hours;
  f[6].integer = track;
  return f;
}

// Splits the length at 20 bits so that each part fits a 24-bit word: (5 << 20) + 7 becomes 5 and
// 7.
inline SlateOtherFields Other(const std::string& name, uint32_t kind, uint64_t length) {
  SlateOtherFields f;
  f[0].text = name;
  f[1].integer = static_cast<int32_t>(kind);
  f[2].integer = static_cast<int32_t>(length >> 20);
  f[3].integer = static_cast<int32_t>(length & 0xFFFFF);
  return f;
}

// The reference catalogue: one track (FID 0x10) and one playlist (FID 0x20).
inline void FillReferenceCatalogue(SlateDatabaseModel& model) {
  SlateTuneFields t = Tune("Hello", "Best", "Band", "Pop", 1999, 300, 3);
  t[8].integer = 3;
  t[9].integer = 0;
  t[10].integer = 180;
  t[11].integer = 128000;
  t[12].integer = 2;
  t[13].integer = 0;
  t[14].integer = 1;
  model.AddTune(0x10, t);
  model.AddOther(0x20, Other("Mix", kSlateKindPlaylist, 100));
}

// The trailing numbers give the word position at which each line starts, and the links hold such
// positions. Inserting or lengthening anything shifts all later positions and the links to them.
inline std::vector<uint8_t> ReferenceCatalogueBytes() {
  ImageBytes b;
  // The third word is the position of the FID table, the fourth that of the tunes.
  b.W(0x819A55).W(3).W(146).W(111);
  // One pair for each of the eight indexes: its first entry, or none, and then its name node.
  b.W(27).W(20).W(41).W(33).W(55).W(47).W(65).W(61).W(79).W(71).W(88).W(84).W(101).W(93).None().W(107);
  b.W(24).None().T("title");                       // 20
  b.None().W(20).T("H");                           // 24
  b.None().None().W(1).W(0x10).T("Hello");         // 27
  b.W(38).None().T("source");                      // 33
  b.None().W(33).T("B");                           // 38
  b.None().None().W(1).W(0x10).T("Best");          // 41
  b.W(52).None().T("artist");                      // 47
  b.None().W(47).T("B");                           // 52
  b.None().None().W(1).W(0x10).T("Band");          // 55
  b.None().None().T("genre");                      // 61
  b.None().None().W(1).W(0x10).T("Pop");           // 65
  b.W(75).None().T("year");                        // 71
  b.None().W(71).T("1990s");                       // 75
  b.None().None().W(1).W(0x10).W(1999);            // 79
  b.None().None().T("date");                       // 84
  b.None().None().W(1).W(0x10).W(300);             // 88
  b.W(98).None().T("playlist");                    // 93
  b.None().W(93).T("M");                           // 98
  b.None().None().W(1).W(0x20).T("Mix");           // 101
  b.None().None().T("taxi");                       // 107
  b.W(1);                                          // 111
  // Six pairs link the tune to its entries: the entry itself, then the node above it, which is a
  // group such as "H" at 24 or, for genre and date, the name node.
  b.W(27).W(24).W(41).W(38).W(55).W(52).W(65).W(61).W(79).W(75).W(88).W(84);
  b.W(3).T("").W(3).W(0).W(180).W(128000).W(2).W(0).W(1).ZeroRid();  // 124
  b.W(1).W(101).W(98).W(6).W(0).W(100);            // 139
  b.W(0);                                          // 145
  // Three slots, indexed by FID / 16: slot 0 is unused, 0x10 leads to the tune at 112, and 0x20 to
  // word 140, with bit 23 marking a record that is not a tune.
  b.W(3).None().W(112).W(140 | 0x800000);          // 146
  return b.bytes;
}

inline std::vector<uint8_t> EmptyImageBytes() {
  ImageBytes b;
  b.W(0x819A55).W(3).W(58).W(55);
  // Each name node takes two links plus its text, so "title" at 20 needs 4 words and puts "source"
  // at 24. The last, "taxi" at 51, ends at 55, where the tunes begin.
  const uint32_t heads[8] = {20, 24, 29, 34, 38, 42, 46, 51};
  for (uint32_t h : heads) b.None().W(h);
  for (const char* name : kSlateIndexNames) b.None().None().T(name);
  b.W(0).W(0).W(0).W(0);
  return b.bytes;
}

}  // namespace oru::testing
