#include "explorer/tags/id3lib_reader.h"

#include <id3/readers.h>
#include <id3/tag.h>

#include <cstring>
#include <string>

#include "core/util/utf8.h"
#include "explorer/tags/audio_file.h"

namespace {

// The text of a frame's text field as UTF-8. id3lib keeps UTF-16 units in big-endian byte order.
std::string FieldText(const ID3_Frame* frame, ID3_FieldID fieldId = ID3FN_TEXT) {
  if (frame == nullptr) return {};
  ID3_Field* field = frame->GetField(fieldId);
  if (field == nullptr) return {};
  if (field->GetEncoding() == ID3TE_UTF16 || field->GetEncoding() == ID3TE_UTF16BE) {
    const unicode_t* units = field->GetRawUnicodeText();
    if (units == nullptr) return {};
    std::u16string text;
    for (size_t i = 0; i < field->Size() / 2 && units[i] != 0; ++i) {
      text += static_cast<char16_t>(static_cast<uint16_t>((units[i] << 8) | (units[i] >> 8)));
    }
    return utf8::FromUtf16(text);
  }
  const char* raw = field->GetRawText();
  if (raw == nullptr) return {};
  const std::string_view bytes(raw, ::strnlen(raw, field->Size()));
  return field->GetEncoding() == ID3TE_UTF8 ? std::string(bytes) : Latin1ToUtf8(bytes);
}

std::optional<uint32_t> FieldNumber(const ID3_Frame* frame, ID3_FieldID fieldId) {
  if (frame == nullptr) return std::nullopt;
  ID3_Field* field = frame->GetField(fieldId);
  if (field == nullptr) return std::nullopt;
  return field->Get();
}

// RVA2: identification text, then per channel a type byte, a signed 16-bit big-endian adjustment, a
// peak bit count and the peak; the master volume channel (type 1) is the one used, absent: 0.
std::optional<int32_t> MasterVolumeAdjustment(const ID3_Frame* frame) {
  if (frame == nullptr) return std::nullopt;
  ID3_Field* field = frame->GetField(ID3FN_DATA);
  if (field == nullptr || field->GetRawBinary() == nullptr) return std::nullopt;
  const uint8_t* data = field->GetRawBinary();
  const size_t size = field->Size();
  size_t pos = 0;
  while (pos < size && data[pos] != 0) ++pos;
  ++pos;
  while (pos + 4 <= size) {
    const uint8_t type = data[pos];
    const int16_t adjustment = static_cast<int16_t>(BigEndian16(data + pos + 1));
    if (type == 1) return adjustment;
    pos += 4 + (size_t{data[pos + 3]} + 7) / 8;
  }
  return 0;
}

Id3Fields FieldsOf(const ID3_Tag& tag) {
  Id3Fields fields;
  fields.Artist = FieldText(tag.Find(ID3FID_LEADARTIST));
  if (fields.Artist.empty()) fields.Artist = FieldText(tag.Find(ID3FID_BAND));
  fields.Album = FieldText(tag.Find(ID3FID_ALBUM));
  fields.Title = FieldText(tag.Find(ID3FID_TITLE));
  fields.Composer = FieldText(tag.Find(ID3FID_COMPOSER));
  fields.Comment = FieldText(tag.Find(ID3FID_COMMENT));
  fields.Genre = FieldText(tag.Find(ID3FID_CONTENTTYPE));
  fields.Track = FieldText(tag.Find(ID3FID_TRACKNUM));
  fields.Year = FieldText(tag.Find(ID3FID_YEAR));
  if (const ID3_Frame* popm = tag.Find(ID3FID_POPULARIMETER)) {
    fields.Rating = FieldNumber(popm, ID3FN_RATING);
    fields.PlayCount = FieldNumber(popm, ID3FN_COUNTER);
  }
  if (std::optional<uint32_t> count = FieldNumber(tag.Find(ID3FID_PLAYCOUNTER), ID3FN_COUNTER)) {
    fields.PlayCount = count;
  }
  // id3lib knows RVA2 only in version 2.4 tags; in a rebuilt 2.3 tag it is the one frame id3lib does
  // not know. (Its frame iterators cannot be deleted safely: their base has no virtual destructor.)
  const ID3_Frame* unknown = tag.Find(ID3FID_NOFRAME);
  if (unknown != nullptr && unknown->GetTextID() != nullptr && std::string_view(unknown->GetTextID()) == "RVA2") {
    fields.VolumeAdjust = MasterVolumeAdjustment(unknown);
  }
  return fields;
}

}  // namespace

std::optional<Id3Fields> ReadId3libTag(const std::vector<uint8_t>& bytes) {
  ID3_MemoryReader reader(bytes.data(), static_cast<ID3_Reader::size_type>(bytes.size()));
  ID3_Tag tag;
  tag.Link(reader, ID3TT_ID3V2);
  if (!tag.HasTagType(ID3TT_ID3V2)) return std::nullopt;
  return FieldsOf(tag);
}

std::optional<Id3Fields> ReadId3v1Tag(const std::vector<uint8_t>& last128) {
  if (last128.size() != kId3v1Size || !HasPatternAt(last128, 0, "TAG")) return std::nullopt;
  ID3_MemoryReader reader(last128.data(), static_cast<ID3_Reader::size_type>(last128.size()));
  ID3_Tag tag;
  tag.Link(reader, ID3TT_ID3V1);
  if (!tag.HasTagType(ID3TT_ID3V1)) return std::nullopt;
  Id3Fields fields = FieldsOf(tag);
  const uint8_t genre = last128[127];
  fields.Genre = Id3v1GenreName(genre) != nullptr ? std::string(Id3v1GenreName(genre)) : std::string();
  return fields;
}
