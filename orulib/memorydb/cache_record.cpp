/*
 * Holds one record as a value per field and converts between those values and a packed byte image.
 * Parse points texts and blocks straight into image_, the setters replace them with buffers held
 * in owned, and Serialise packs the values into a fresh image and repoints them there. A value's
 * data is therefore good only while its owned buffer or the image lives. Commit first tries to
 * reuse the record's pool slot and otherwise serialises the record into the database's cache.
 * Parse and both passes of Serialise must agree on field order, padding and widths.
 */
#include "orulib/memorydb/cache_record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "orulib/base/text.h"
#include "orulib/memorydb/memory_db.h"
#include "rplatform/rcore/sorted_text_search.h"

namespace oru {
namespace {

// Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
uint32_t Align4(uint64_t offset) { return static_cast<uint32_t>((offset + 3) & ~uint64_t{3}); }

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

CacheRecord::CacheRecord(MemoryDB* db, int32_t record_number, std::unique_ptr<uint8_t[]> image,
                         uint32_t image_length)
    : db_(db), record_number_(record_number), values_(static_cast<size_t>(db->FieldCount())) {
  if (image) {
    // Parse reads image_ and image_length_, so both are set before the call.
    image_ = std::move(image);
    image_length_ = image_length;
    Parse();
  }
}

CacheRecord::~CacheRecord() = default;

uint32_t CacheRecord::TypeOf(int32_t k) const { return db_->FieldType(k); }

int32_t CacheRecord::GetInt(int32_t k) const {
  if (!Valid(k) || !IsDbIntegerType(TypeOf(k))) return 0;
  return values_[k].integer;
}

std::string CacheRecord::GetString(int32_t k) const {
  if (!Valid(k)) return {};
  const FieldValue& v = values_[k];
  switch (TypeOf(k)) {
    case kDbInt32:
    case kDbUInt8:
    case kDbInt16:
      return StringPrintf("%d", v.integer);
    case kDbText:
      return v.data ? std::string(reinterpret_cast<const char*>(v.data), v.length) : std::string();
    case kDbBinary:
      return v.data ? std::string(reinterpret_cast<const char*>(v.data), v.length) : std::string();
    default:
      return {};
  }
}

const uint8_t* CacheRecord::GetBinary(int32_t k, uint32_t* length) const {
  if (!Valid(k) || TypeOf(k) != kDbBinary) return nullptr;
  *length = values_[k].length;
  return values_[k].data;
}

uint32_t CacheRecord::GetBinaryLength(int32_t k) const {
  if (!Valid(k) || TypeOf(k) != kDbBinary) return 0;
  return values_[k].length;
}

OruResult CacheRecord::SetInt(int32_t k, int32_t value) {
  if (!Valid(k)) return ORU_E_NOT_FOUND;
  switch (TypeOf(k)) {
    case kDbText:
      // SetInt and SetString call each other, but cannot loop: this branch needs a text field, and
      // the call back from SetString needs an integer one.
      return SetString(k, StringPrintf("%d", value));
    case kDbInt32:
    case kDbUInt8:
    case kDbInt16:
      // The full 32 bits are kept here; Serialise writes just the low 8 or 16 bits for the
      // narrower types.
      values_[k].integer = value;
      return ORU_S_OK;
    default:
      return ORU_E_FIELD_TYPE;
  }
}

OruResult CacheRecord::SetString(int32_t k, std::string_view text) {
  if (!Valid(k)) return ORU_E_NOT_FOUND;
  switch (TypeOf(k)) {
    case kDbText: {
      // A text ends at its first NUL, as the image and the pools store it.
      const size_t n = std::min(text.find('\0'), text.size());
      // The new buffer is filled before v.owned lets go of the old one, because text may view this
      // very value. A failed allocation also leaves the field as it was.
      auto copy = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n + 1]);
      if (!copy) return ORU_E_OUTOFMEMORY;
      std::memcpy(copy.get(), text.data(), n);
      copy[n] = 0;
      FieldValue& v = values_[k];
      v.owned = std::move(copy);
      v.data = v.owned.get();
      v.length = static_cast<uint32_t>(n);
      return ORU_S_OK;
    }
    case kDbBinary:
      if (text.size() > UINT32_MAX) return ORU_E_BAD_INDEX;
      return SetBinary(k, text.data(), static_cast<uint32_t>(text.size()));
    case kDbInt32:
    case kDbUInt8:
    case kDbInt16:
      return SetInt(k, static_cast<int32_t>(ParseUInt(std::string(text).c_str())));
    default:
      return ORU_E_FIELD_TYPE;
  }
}

OruResult CacheRecord::SetBinary(int32_t k, const void* bytes, uint32_t length) {
  if (!Valid(k)) return ORU_E_NOT_FOUND;
  if (TypeOf(k) != kDbBinary) return ORU_E_FIELD_TYPE;
  FieldValue& v = values_[k];
  std::unique_ptr<uint8_t[]> copy;
  if (length > 0) {
    copy.reset(new (std::nothrow) uint8_t[length]);
    if (!copy) return ORU_E_OUTOFMEMORY;
    std::memcpy(copy.get(), bytes, length);
  }
  v.owned = std::move(copy);
  // With length 0 the copy is empty, so data becomes null, which is how a field without a block is
  // represented.
  v.data = v.owned.get();
  v.length = length;
  return ORU_S_OK;
}

OruResult CacheRecord::Parse() {
  const uint8_t* image = image_.get();
  const uint64_t size = image ? image_length_ : 0;
  uint64_t at = 0;
  for (int32_t k = 0; k < static_cast<int32_t>(values_.size()); ++k) {
    FieldValue& v = values_[k];
    switch (TypeOf(k)) {
      case kDbInt32:
        at = Align4(at);
        if (at + 4 > size) return ORU_E_BAD_FORMAT;
        v.integer = static_cast<int32_t>(GetU32(image + at));
        at += 4;
        break;
      case kDbText: {
        if (at >= size) return ORU_E_BAD_FORMAT;
        // The search is bounded by the end of the image, so a text lacking its NUL is refused
        // instead of being read past the buffer.
        const void* nul = std::memchr(image + at, 0, static_cast<size_t>(size - at));
        if (!nul) return ORU_E_BAD_FORMAT;
        v.data = image + at;
        v.length = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (image + at));
        at += v.length + 1;
        break;
      }
      case kDbBinary: {
        at = Align4(at);
        if (at + 4 > size) return ORU_E_BAD_FORMAT;
        const auto length = static_cast<int32_t>(GetU32(image + at));
        // The sign is tested before the cast to uint64_t, which would turn a negative length into
        // a huge one; the 64-bit sum then cannot wrap.
        if (length < 0 || length > kMaxImageBlock || at + 4 + static_cast<uint64_t>(length) > size) {
          return ORU_E_BAD_FORMAT;
        }
        v.data = length ? image + at + 4 : nullptr;
        v.length = static_cast<uint32_t>(length);
        at += 4 + static_cast<uint64_t>(length);
        break;
      }
      case kDbUInt8:
        if (at + 1 > size) return ORU_E_BAD_FORMAT;
        v.integer = image[at];
        at += 1;
        break;
      case kDbInt16:
        if (at + 2 > size) return ORU_E_BAD_FORMAT;
        // The cast through int16_t restores the sign: bytes FE FF form 0xFFFE, which becomes -2.
        v.integer = static_cast<int16_t>(static_cast<uint16_t>(image[at] | image[at + 1] << 8));
        at += 2;
        break;
      default:
        return ORU_E_BAD_FORMAT;
    }
  }
  return ORU_S_OK;
}

OruResult CacheRecord::Serialise() {
  const int32_t count = static_cast<int32_t>(values_.size());
  // The first pass only measures, by the same rules the second pass writes with. An int32, the
  // text "ab" and a 3-byte block give 4, then 7, then 8 + 4 + 3 = 15; a mismatch between the
  // passes would write outside the buffer.
  uint64_t length = 0;
  for (int32_t k = 0; k < count; ++k) {
    switch (TypeOf(k)) {
      case kDbInt32: length = Align4(length) + 4; break;
      case kDbText: length += values_[k].length + 1; break;
      case kDbBinary: length = Align4(length) + 4 + values_[k].length; break;
      case kDbUInt8: length += 1; break;
      case kDbInt16: length += 2; break;
      default: break;
    }
  }
  if (length > UINT32_MAX) return ORU_E_OUTOFMEMORY;
  // The empty parentheses zero the buffer, so skipped padding bytes are 0. A record of length 0
  // still gets one byte.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[length ? length : 1]());
  if (!image) return ORU_E_OUTOFMEMORY;
  uint8_t* out = image.get();
  uint64_t at = 0;
  for (int32_t k = 0; k < count; ++k) {
    FieldValue& v = values_[k];
    switch (TypeOf(k)) {
      case kDbInt32:
        at = Align4(at);
        PutU32(out + at, static_cast<uint32_t>(v.integer));
        at += 4;
        break;
      case kDbText:
        // The bytes are copied from their old place before v.data is pointed at the new one.
        if (v.length) std::memcpy(out + at, v.data, v.length);
        out[at + v.length] = 0;
        v.data = out + at;
        at += v.length + 1;
        break;
      case kDbBinary:
        at = Align4(at);
        PutU32(out + at, v.length);
        if (v.length) std::memcpy(out + at + 4, v.data, v.length);
        v.data = v.length ? out + at + 4 : nullptr;
        at += 4 + v.length;
        break;
      case kDbUInt8:
        out[at++] = static_cast<uint8_t>(v.integer);
        break;
      case kDbInt16:
        out[at++] = static_cast<uint8_t>(v.integer);
        out[at++] = static_cast<uint8_t>(v.integer >> 8);
        break;
      default:
        break;
    }
  }
  // Old buffers and the old image are released only after the last copy, since values may still
  // point into either. Moving the unique_ptr keeps the new image's address, so the pointers set
  // above remain valid.
  for (FieldValue& v : values_) v.owned.reset();
  image_ = std::move(image);
  image_length_ = static_cast<uint32_t>(length);
  return ORU_S_OK;
}

OruResult CacheRecord::Commit() {
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(values_.size()), db_->FieldCount());
  const int32_t r = record_number_;
  // If the schema's field count no longer equals the number of values, the slot is not written in
  // place.
  if (db_->InPool(r) && count == db_->FieldCount()) {
    bool fits = true;
    std::vector<uint32_t> text_offsets(static_cast<size_t>(count), 0);
    for (int32_t k = 0; k < count && fits; ++k) {
      const FieldValue& v = values_[k];
      const FieldPool& pool = db_->Pool(k);
      switch (TypeOf(k)) {
        case kDbText: {
          const std::string text = GetString(k);
          const StringPool* sp = pool.text.get();
          // The search may settle on a text that is equal by its ordering yet differs in bytes,
          // hence the strcmp below.
          const int32_t found = sp ? SortedTextSearch(sp->bytes.data(), sp->Size(), text.c_str()) : -1;
          // Only a byte-identical text may be shared.
          if (found < 0 || std::strcmp(sp->bytes.data() + found, text.c_str()) != 0) {
            fits = false;
          } else {
            text_offsets[k] = static_cast<uint32_t>(found);
          }
          break;
        }
        case kDbBinary: {
          const BinaryPool* bp = pool.binary.get();
          // Neighbouring offsets bound a block: 10 and 14 leave room for exactly 4 bytes, and
          // another length would shift the blocks after it.
          fits = bp && bp->offsets[r + 1] - bp->offsets[r] == v.length;
          break;
        }
        // Integers have a fixed width, so they never prevent writing in place.
        default:
          break;
      }
    }
    if (fits) {
      db_->WriteInPlace(this, text_offsets);
      return ORU_S_OK;
    }
  }
  // Serialising comes first so that a failure returns with the cache and the deletion mark
  // untouched.
  const OruResult serialised = Serialise();
  if (OruFailed(serialised)) return serialised;
  db_->cache_[r] = RefPtr<CacheRecord>(this);
  // A deleted mark together with a cache entry means "replaced": OrderedRecordset::Visible looks
  // up the cache copy for such a record.
  db_->MarkDeleted(r);
  return ORU_S_OK;
}

}  // namespace oru
