// The values an ID3 tag (version 1 or 2) gives a track record, whichever library read it, and the
// genre names of ID3v1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/audio_data.h"

struct Id3Fields {
  // Texts as UTF-8; a text frame that is absent gives "".
  std::string Artist;                   // TPE1, or TPE2 when TPE1 is empty
  std::string Album;                    // TALB
  std::string Title;                    // TIT2
  std::string Composer;                 // TCOM
  std::string Comment;                  // the text of the first COMM
  std::string Genre;                    // TCON as stored
  std::string Track;                    // TRCK as stored
  std::string Year;                     // TYER, or TDRC in version 2.4
  std::optional<uint32_t> Rating;       // POPM rating, 0 to 255
  std::optional<uint32_t> PlayCount;    // PCNT, else the POPM counter
  std::optional<int32_t> VolumeAdjust;  // RVA2: the master volume channel's adjustment
};

// The ID3v1 genre name of a number (0 to 147), else null.
const char* Id3v1GenreName(int number);

// The genre shown for a TCON text: "(n)..." or a plain number below 148 gives the ID3v1 name;
// anything else is the text as stored.
std::string GenreFromText(std::string_view text);

// The leading decimal number of a text (leading blanks skipped), saturating at INT32_MAX; 0 without
// digits. The C library's atoi, without its overflow.
int32_t LeadingNumber(std::string_view text);

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

// Stores the fields in the record: `fillEmptyOnly` keeps every text and number the record already
// holds (an ID3v1 tag after ID3v2), otherwise the texts, track, year and genre are replaced and the
// tag's ratings and counters set where present.
void ApplyId3Fields(const Id3Fields& fields, _AUDIODATA& record, bool fillEmptyOnly);
