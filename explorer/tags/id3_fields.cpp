/*
 * Turns the raw texts and numbers of an ID3 tag into the values of a track record. ApplyId3Fields
 * does the writing, and gets genres through GenreFromText and tracks and years through
 * LeadingNumber. No function keeps state between calls.
 */
#include "explorer/tags/id3_fields.h"

#include <id3/globals.h>

#include <algorithm>
#include <climits>

const char* Id3v1GenreName(int number) {
  if (number < 0 || number >= ID3_NR_OF_V1_GENRES) return nullptr;
  return ID3_v1_genre_description[number];
}

std::string GenreFromText(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '(') {
    const size_t close = digits.find(')');
    // "(17)Rock" gives the digits "17"; a bracket that is not closed gives none, so the text is
    // returned as stored.
    digits = close == std::string_view::npos ? std::string_view() : digits.substr(1, close - 1);
  } else {
    for (char c : digits) {
      // The loop took its end points from the text beforehand, so emptying the view here does not
      // disturb it.
      if (c < '0' || c > '9') digits = {};
    }
  }
  if (!digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    if (const char* name = Id3v1GenreName(LeadingNumber(digits))) return name;
  }
  return std::string(text);
}

int32_t LeadingNumber(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  int64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // Capping at each step keeps the product within 64 bits; the cap is one past INT32_MAX so that
    // "-2147483648" comes out exactly.
    value = std::min<int64_t>(value * 10 + (text[pos] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      text += c;
    } else {
      // Two bytes cover 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

void ApplyId3Fields(const Id3Fields& fields, _AUDIODATA& record, bool fillEmptyOnly) {
  auto text = [&](FixedText& field, const std::string& value) {
    if (!fillEmptyOnly || field.empty()) field.Assign(value);
  };
  text(record.Artist, fields.Artist);
  text(record.Album, fields.Album);
  text(record.Title, fields.Title);
  text(record.Composer, fields.Composer);
  text(record.Comment, fields.Comment);
  text(record.Genre, fields.Genre.empty() ? fields.Genre : GenreFromText(fields.Genre));
  if (!fillEmptyOnly || record.TrackNumber == 0) record.TrackNumber = LeadingNumber(fields.Track);
  if (!fields.Year.empty() && (!fillEmptyOnly || record.Year == 0)) record.Year = LeadingNumber(fields.Year);
  if (fillEmptyOnly) return;
  // Scales 0 to 255 to a percentage, rounding down: 255 gives 100, 128 gives 50, 1 gives 0.
  if (fields.Rating) record.Rating = static_cast<uint8_t>(*fields.Rating * 100 / 255);
  if (fields.PlayCount) record.PlayCount = static_cast<int32_t>(std::min<uint32_t>(*fields.PlayCount, INT32_MAX));
  if (fields.VolumeAdjust) record.VolumeAdjust = *fields.VolumeAdjust;
}
