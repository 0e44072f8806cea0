/*
 * Reads a catalogue image in place; texts handed out point into it. SetCurrent checks the header
 * and sets the flag that the other reading functions test first, so it must come before them. A
 * field is found by going from the FID table to the record and, for indexed fields, on to the
 * value node the record names. The iterator functions follow an index's chains from the header
 * words and keep their whole position in the caller's SlateIterator.
 */
#include "orulib/channels/slatedb/slate_image.h"

#include <cstring>

namespace oru {

SlateFieldType SlateTuneFieldType(int field) {
  if (field <= 3 || field == 7) return SlateFieldType::kText;
  if (field == 15) return SlateFieldType::kBytes16;
  return SlateFieldType::kInteger;
}

// Bytes 55 9A 81 read as 0x819A55. The 64-bit index lets callers add up numbers taken from the
// image without wrapping past the check.
uint32_t SlateWords::Word(uint64_t index) const {
  if (index >= words) return kSlateNone;
  const uint8_t* p = data + index * 3;
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

std::string_view SlateWords::Text(uint64_t index) const {
  if (index >= words) return std::string_view();
  const char* start = reinterpret_cast<const char*>(data + index * 3);
  const size_t room = (uint64_t{words} - index) * 3;
  return std::string_view(start, strnlen(start, room));
}

std::array<uint8_t, 16> SlateWords::Bytes16(uint64_t index) const {
  std::array<uint8_t, 16> out{};
  // The value fills 16 of the 18 bytes of its six words, and all six must lie inside.
  if (index + 6 <= words) memcpy(out.data(), data + index * 3, 16);
  return out;
}

int SlateImage::SetCurrent(const uint8_t* image, uint32_t size) {
  image_.data = image;
  image_.words = image ? size / 3 : 0;
  valid_ = image != nullptr && image_.words >= kSlateHeaderWords && image_.Word(0) == kSlateMagic &&
           image_.Word(1) == kSlateVersion;
  return valid_ ? kSlateOk : kSlateInvalid;
}

int SlateImage::GetCurrent(const uint8_t** image) const {
  if (!valid_) return kSlateInvalid;
  *image = image_.data;
  return kSlateOk;
}

int SlateImage::GetSize(uint32_t* size) const {
  if (!valid_) return kSlateInvalid;
  *size = image_.words * 3;
  return kSlateOk;
}

uint32_t SlateImage::FindRecord(uint32_t fid) const {
  if (!valid_) return kSlateNone;
  const uint32_t table = image_.Word(2);
  const uint32_t count = image_.Word(table);
  // The table is a count followed by one entry per 16 FIDs: FID 0x25 reads entry 2, at table + 3.
  if (table == kSlateNone || count == kSlateNone || fid / 16 >= count) return kSlateNone;
  return image_.Word(uint64_t{table} + 1 + fid / 16);
}

void SlateImage::NodeValue(uint32_t node, int index, SlateValue* out) const {
  // The value follows the FID list, so its place depends on the count in word 2: with two FIDs it
  // is at node + 5.
  const uint64_t at = uint64_t{node} + 3 + image_.Word(uint64_t{node} + 2);
  if (SlateIndexIsInteger(index)) {
    out->integer = image_.Word(at);
  } else {
    out->text = image_.Text(at);
  }
}

int SlateImage::GetField(uint32_t fid, int field, SlateValue* out) const {
  if (!valid_) return kSlateInvalid;
  const uint32_t r = FindRecord(fid);
  // Tested before the kind bit, because the none mark has that bit set too.
  if (r == kSlateNone) return kSlateAbsent;
  *out = SlateValue();
  if (r & kSlateOtherBit) {
    const uint32_t record = r & ~kSlateOtherBit;
    switch (field) {
      case 0:
        NodeValue(image_.Word(record), 6, out);  // a text index
        return kSlateOk;
      case 1:
      case 2:
      case 3:
        out->integer = image_.Word(uint64_t{record} + 1 + field);
        return kSlateOk;
      default:
        return kSlateOutOfRange;
    }
  }
  if (field < 0 || field >= kSlateTuneFields) return kSlateOutOfRange;
  // Indexed fields are stored as pairs of value node and group node: field 4 has its value node at
  // r + 8.
  if (field < 6) {
    NodeValue(image_.Word(uint64_t{r} + 2 * field), field, out);
    return kSlateOk;
  }
  uint64_t at = uint64_t{r} + 12;
  // Fields from 6 on lie inline and texts vary in length, so the ones before must be stepped over.
  // With "abc" in field 7 (two words), field 8 is at r + 15.
  for (int f = 6; f < field; ++f) {
    switch (SlateTuneFieldType(f)) {
      case SlateFieldType::kText:
        at += SlateWords::TextWords(image_.Text(at).size());
        break;
      case SlateFieldType::kBytes16:
        at += 6;
        break;
      case SlateFieldType::kInteger:
        at += 1;
        break;
    }
  }
  switch (SlateTuneFieldType(field)) {
    case SlateFieldType::kText:
      out->text = image_.Text(at);
      break;
    case SlateFieldType::kBytes16:
      out->bytes = image_.Bytes16(at);
      break;
    case SlateFieldType::kInteger:
      out->integer = image_.Word(at);
      break;
  }
  return kSlateOk;
}

int SlateImage::IterStart(SlateIterator* it, int mode, int index) const {
  if (!valid_) return kSlateInvalid;
  // A valid image has 3 in word 1, which limits the mode to 0, 1 and 2.
  if (mode < 0 || static_cast<uint32_t>(mode) >= image_.Word(1) || index < 0 || index >= kSlateIndexCount) {
    return kSlateOutOfRange;
  }
  it->mode = mode;
  it->index = index;
  it->position = 0;
  // Word 5 + 2 * index names the head of the group chain, word 4 + 2 * index the first value node.
  it->node = image_.Word(mode == 2 ? 5 + 2 * index : 4 + 2 * index);
  if (it->node == kSlateNone) return kSlateAbsent;
  if (mode == 1) {
    // Skip value nodes that list no FID; the walk is bounded for a damaged chain.
    for (uint32_t steps = 0; it->node != kSlateNone && image_.Word(uint64_t{it->node} + 2) == 0; ++steps) {
      if (steps > image_.words) return kSlateAbsent;
      it->node = image_.Word(it->node);
    }
    if (it->node == kSlateNone) return kSlateAbsent;
  }
  return kSlateOk;
}

int SlateImage::IterNext(SlateIterator* it) const {
  if (!valid_) return kSlateInvalid;
  if (it->node == kSlateNone) return kSlateAbsent;
  if (it->mode == 1) {
    const uint32_t count = image_.Word(uint64_t{it->node} + 2);
    if (count != kSlateNone && it->position + 1 < count) {
      ++it->position;
      return kSlateOk;
    }
    it->position = 0;
    it->node = image_.Word(it->node);
    for (uint32_t steps = 0; it->node != kSlateNone && image_.Word(uint64_t{it->node} + 2) == 0; ++steps) {
      if (steps > image_.words) {
        // Ending the iterator here makes later calls answer kSlateAbsent as well.
        it->node = kSlateNone;
        break;
      }
      it->node = image_.Word(it->node);
    }
  } else {
    it->node = image_.Word(it->node);
  }
  return it->node == kSlateNone ? kSlateAbsent : kSlateOk;
}

int SlateImage::IterKey(const SlateIterator& it, uint32_t* fid) const {
  if (!valid_) return kSlateInvalid;
  if (it.mode != 1) return kSlateWrongMode;
  if (it.node == kSlateNone) return kSlateAbsent;
  *fid = image_.Word(uint64_t{it.node} + 3 + it.position);
  return kSlateOk;
}

int SlateImage::IterValue(const SlateIterator& it, SlateValue* out) const {
  if (!valid_) return kSlateInvalid;
  if (it.node == kSlateNone) return kSlateAbsent;
  *out = SlateValue();
  // Head and group nodes have no FID list: their text starts right after the two links.
  if (it.mode == 2) {
    out->text = image_.Text(uint64_t{it.node} + 2);
  } else {
    NodeValue(it.node, it.index, out);
  }
  return kSlateOk;
}

}  // namespace oru
