/*
 * Copies tag attributes between an ASF file opened through TagLib and a track record. Reading goes
 * through small helpers that pick an attribute, check its stored type and fall back to an empty
 * text or 0, so a missing attribute blanks its field instead of failing the call. Writing sets the
 * attributes in memory and then saves the file in one step. Both directions turn an exception into
 * the result 0.
 */
#include "explorer/tags/wma_tags.h"

#include <taglib/asffile.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/trim.h"
#include "explorer/tags/id3_fields.h"

namespace {

using TagLib::ASF::Attribute;

std::string Trimmed(const TagLib::String& text) {
  return std::string(TrimText(text.to8Bit(true), " \t"));
}

// The first attribute of the name on stream 0.
std::optional<Attribute> Find(const TagLib::ASF::Tag& tag, const char* name) {
  // TagLib keeps a list of values per name, so the values belonging to other streams have to be
  // passed over here.
  for (const Attribute& attribute : tag.attribute(name)) {
    if (attribute.stream() == 0) return attribute;
  }
  return std::nullopt;
}

std::string Text(const TagLib::ASF::Tag& tag, const char* name) {
  const std::optional<Attribute> attribute = Find(tag, name);
  // An attribute of another type, such as a 32-bit number, gives an empty text and is not
  // converted.
  return attribute && attribute->type() == Attribute::UnicodeType ? Trimmed(attribute->toString()) : std::string();
}

// A number stored as text (its leading number) or as a 32-bit number; `numberOffset` is added to
// the latter.
int32_t Number(const TagLib::ASF::Tag& tag, const char* name, int32_t numberOffset) {
  const std::optional<Attribute> attribute = Find(tag, name);
  if (!attribute) return 0;
  switch (attribute->type()) {
    case Attribute::UnicodeType: return LeadingNumber(attribute->toString().to8Bit(true));
    case Attribute::DWordType:
      // The sum is formed in 64 bits so that it cannot wrap: 4 with an offset of 1 gives 5, while
      // 0xFFFFFFFF is capped at INT32_MAX.
      return static_cast<int32_t>(std::min<int64_t>(int64_t{attribute->toUInt()} + numberOffset, INT32_MAX));
    default: return 0;
  }
}

TagLib::String Utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

}  // namespace

int ReadWmaInfo(const std::string& path, _AUDIODATA& record) {
  try {
    TagLib::ASF::File file(path.c_str(), true, TagLib::AudioProperties::Average);
    const TagLib::ASF::Tag* tag = file.isValid() ? file.tag() : nullptr;
    // Up to here the record is untouched; an exception further down can leave it partly filled
    // although 0 is returned.
    if (tag == nullptr) return 0;
    record.Artist.Assign(Trimmed(tag->artist()));
    record.Title.Assign(Trimmed(tag->title()));
    record.Comment.Assign(Trimmed(tag->comment()));
    record.Album.Assign(Text(*tag, "WM/AlbumTitle"));
    record.Genre.Assign(Text(*tag, "WM/Genre"));
    record.Composer.Assign(Text(*tag, "WM/Composer"));
    record.Grouping.Assign(Text(*tag, "WM/ContentGroupDescription"));
    record.TrackNumber = Number(*tag, "WM/TrackNumber", 0);
    if (record.TrackNumber == 0) record.TrackNumber = Number(*tag, "WM/Track", 1);
    record.Year = LeadingNumber(Text(*tag, "WM/Year"));
    if (const TagLib::ASF::Properties* properties = file.audioProperties()) {
      record.Bitrate = properties->bitrate();
      // Whole seconds, rounded down: 215900 ms becomes 215.
      record.Length = properties->lengthInMilliseconds() / 1000;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int WriteWmaTag(const _AUDIODATA& record) {
  try {
    // The audio properties are not read, as only the tag is needed for writing.
    TagLib::ASF::File file(record.FileName.c_str(), false);
    TagLib::ASF::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr) return 0;
    tag->setArtist(Utf8(record.Artist.str()));
    tag->setTitle(Utf8(record.Title.str()));
    tag->setComment(Utf8(record.Comment.str()));
    // setAttribute replaces all values stored under the name, while the other names keep theirs.
    tag->setAttribute("WM/AlbumTitle", Attribute(Utf8(record.Album.str())));
    tag->setAttribute("WM/Genre", Attribute(Utf8(record.Genre.str())));
    tag->setAttribute("WM/TrackNumber", Attribute(TagLib::String::number(record.TrackNumber)));
    tag->setAttribute("WM/Track", Attribute(Utf8(std::to_string(int64_t{record.TrackNumber} - 1))));
    tag->setAttribute("WM/Year", Attribute(TagLib::String::number(record.Year)));
    return file.save() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
