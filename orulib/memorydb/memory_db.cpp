/*
 * Keeps a record table in two stores, column arrays for the records that came with the image and
 * an ordered map for changed or added ones, and converts both to and from one byte image. Load
 * gathers the stream in memory, then ParseImage walks it with a bounds-checked reader and fills
 * schema, cache, pools and deleted bitmap; Save writes the sections in the same order. The deleted
 * bit joins the two stores: a set bit takes a pool slot out of use, and the record, if it still
 * exists, is found in the cache.
 */
#include "orulib/memorydb/memory_db.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_rs.h"
#include "orulib/memorydb/query.h"

namespace oru {
namespace {

constexpr uint32_t kImageFormat = 2;
constexpr uint32_t kMaxBitmapLength = 100000;
constexpr size_t kReadChunk = 1 << 16;
// At this limit the offsets of a binary column take (0x3FFFFFFE + 1) * 4 = 0xFFFFFFFC bytes, which
// still fits 32 bits. Pool record numbers also stay within int32_t.
constexpr uint32_t kMaxPoolCount = 0x3FFFFFFE;

// Reads the stream to its end. A failure is passed on; three empty successful reads count as the end.
OruResult ReadWholeStream(Stream* stream, std::vector<uint8_t>* out) {
  int idle = 0;
  for (;;) {
    const size_t have = out->size();
    // Checked before the buffer grows, with room for a full chunk, because the resize below adds
    // that much before the read.
    if (have > UINT32_MAX - kReadChunk) return ORU_E_BAD_FORMAT;
    out->resize(have + kReadChunk);
    uint32_t n = 0;
    const OruResult r = stream->Read(out->data() + have, kReadChunk, &n);
    if (OruFailed(r)) return r;
    if (n > kReadChunk) return ORU_E_FAIL;
    // Cut back to the delivered bytes before the end code is looked at, so a last read that
    // returns ORU_S_FALSE together with data keeps that data.
    out->resize(have + n);
    if (r == ORU_S_FALSE) return ORU_S_OK;
    // Only consecutive empty reads count: lengths 0, 0, 5, 0 leave idle at 1 and reading goes on.
    idle = n == 0 ? idle + 1 : 0;
    if (idle == 3) return ORU_S_OK;
  }
}

// Bounds-checked little-endian reader over the image in memory.
class ImageReader {
 public:
  // Only a bare pointer is kept, so the vector must outlive the reader and must not be resized
  // meanwhile.
  explicit ImageReader(const std::vector<uint8_t>& image) : data_(image.data()), size_(image.size()) {}

  // at_ moves only after a length check and so never passes size_, which keeps this subtraction
  // from wrapping.
  uint64_t Left() const { return size_ - at_; }
  OruResult Word(uint32_t* v) {
    if (Left() < 4) return ORU_E_SHORT;
    const uint8_t* p = data_ + at_;
    *v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    at_ += 4;
    return ORU_S_OK;
  }
  // The next n bytes, or null (ORU_E_SHORT) when the image ends first.
  const uint8_t* Take(uint64_t n) {
    // Comparing n with what is left, instead of adding n to at_, cannot overflow however large the
    // count is.
    if (Left() < n) return nullptr;
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t at_ = 0;
};

class ImageWriter {
 public:
  void Word(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    bytes.insert(bytes.end(), b, b + 4);
  }
  void Bytes(const void* p, size_t n) {
    if (n) bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  std::vector<uint8_t> bytes;
};

// The do/while makes the macro a single statement, so it can stand before a break in a case. The
// expression is evaluated once.
#define RETURN_IF_FAILED(expr)              \
  do {                                      \
    const OruResult r_ = (expr);            \
    if (OruFailed(r_)) return r_;           \
  } while (0)

template <class T>
OruResult TakeArray(ImageReader& in, uint64_t count, std::vector<T>* out) {
  // Take checks the byte count first, so the resize never asks for more than the image really
  // holds. Elements are copied as they lie, so the host must store integers in the little-endian
  // order that Word spells out.
  const uint8_t* p = in.Take(count * sizeof(T));
  if (!p) return ORU_E_SHORT;
  out->resize(count);
  if (count) std::memcpy(out->data(), p, count * sizeof(T));
  return ORU_S_OK;
}

}  // namespace

MemoryDB::MemoryDB(uint32_t schema_number, uint32_t schema_version)
    : schema_number_(schema_number), schema_version_(schema_version) {}

MemoryDB::~MemoryDB() { Clear(); }

// The schema number and version stay, because ParseImage compares the next image with them. An
// empty bitmap means that no pool record is deleted.
void MemoryDB::Clear() {
  cache_.clear();
  pools_.clear();
  fields_.clear();
  pool_count_ = 0;
  next_record_number_ = 0;
  deleted_.clear();
  deleted_.shrink_to_fit();
}

OruResult MemoryDB::CreateQuery(RefPtr<Query>* query) {
  *query = MakeRef<Query>(RefPtr<MemoryDB>(this));
  return ORU_S_OK;
}

OruResult MemoryDB::OpenRecordset(RefPtr<Recordset>* recordset) {
  *recordset = MakeRef<MemoryRS>(RefPtr<MemoryDB>(this), RefPtr<Query>());
  return ORU_S_OK;
}

uint32_t MemoryDB::FieldType(int32_t k) const {
  if (k < 0 || k >= FieldCount()) return 0xFFFFFFFFu;
  return fields_[k].type;
}

int32_t MemoryDB::FindField(std::string_view name) const {
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].name == name) return static_cast<int32_t>(k);
  }
  return -1;
}

void MemoryDB::SetFieldCompare(int32_t k, TextCompareFunction compare) {
  if (k >= 0 && k < FieldCount()) fields_[k].compare = compare;
}

// Summed in 64 bits and capped at the end, so a huge total cannot wrap to a small one. With 100
// pool records an int32 column adds 400 bytes and a text column its text bytes plus 400 for the
// offsets; a binary column adds its last offset, the length of its data.
uint32_t MemoryDB::DataSize() const {
  uint64_t total = 0;
  if (pool_count_ > 0) {
    for (size_t k = 0; k < fields_.size(); ++k) {
      const FieldPool& pool = pools_[k];
      switch (fields_[k].type) {
        case kDbInt32: total += uint64_t{pool_count_} * 4; break;
        case kDbUInt8: total += pool_count_; break;
        case kDbInt16: total += uint64_t{pool_count_} * 2; break;
        case kDbText: total += pool.text ? pool.text->Size() + uint64_t{pool_count_} * 4 : 0; break;
        case kDbBinary: total += pool.binary ? pool.binary->offsets.back() : 0; break;
        default: break;
      }
    }
  }
  for (const auto& [r, record] : cache_) total += record->ImageLength();
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// A number outside the pool counts as deleted, which sends a caller such as PlaceOn to the cache.
// Record 10 is bit 2 of byte 1, as 10 / 8 = 1 and 10 % 8 = 2.
bool MemoryDB::IsDeleted(int32_t r) const {
  if (!InPool(r)) return true;
  if (deleted_.empty()) return false;
  return (deleted_[static_cast<uint32_t>(r) / 8] >> (r % 8)) & 1;
}

// The bitmap is created at the first deletion, rounded up to whole bytes: 20 records take (20 + 7)
// / 8 = 3 bytes. Records past the pool have no bit; for them the cache entry alone decides.
void MemoryDB::MarkDeleted(int32_t r) {
  if (!InPool(r)) return;
  if (deleted_.empty()) deleted_.assign((pool_count_ + 7) / 8, 0);
  deleted_[static_cast<uint32_t>(r) / 8] |= static_cast<uint8_t>(1u << (r % 8));
}

void MemoryDB::MarkUndeleted(int32_t r) {
  if (!InPool(r) || deleted_.empty()) return;
  deleted_[static_cast<uint32_t>(r) / 8] &= static_cast<uint8_t>(~(1u << (r % 8)));
}

int32_t MemoryDB::PoolInt(int32_t k, int32_t r) const {
  const FieldPool& pool = pools_[k];
  switch (fields_[k].type) {
    case kDbInt32: return pool.int32s[r];
    case kDbUInt8: return pool.uint8s[r];
    case kDbInt16: return pool.int16s[r];
    default: return 0;
  }
}

const char* MemoryDB::PoolText(int32_t k, int32_t r) const {
  const StringPool* sp = pools_[k].text.get();
  return sp ? sp->TextOf(static_cast<uint32_t>(r)) : "";
}

// Neighbouring offsets bound a block: with offsets {0, 5, 5, 9} record 0 has 5 bytes, record 1
// none and record 2 has 4. The pointer leads into the pool itself and is valid only as long as
// that pool is.
const uint8_t* MemoryDB::PoolBinary(int32_t k, int32_t r, uint32_t* length) const {
  const BinaryPool* bp = pools_[k].binary.get();
  if (!bp) {
    *length = 0;
    return nullptr;
  }
  *length = bp->offsets[r + 1] - bp->offsets[r];
  return bp->data.data() + bp->offsets[r];
}

// The flag `create` matters only when r is deleted or past the pool. For a live slot each call
// builds a new copy, so two callers editing the same record work on separate values until one is
// committed.
RefPtr<CacheRecord> MemoryDB::GetCacheRecord(int32_t r, bool create) {
  if (!InPool(r) || IsDeleted(r)) {
    auto it = cache_.find(r);
    if (it != cache_.end()) return it->second;
    if (!create) return {};
    auto record = MakeRef<CacheRecord>(this, r, nullptr, 0);
    // Unlike the copy below, the empty record enters the cache at once, so scans and Save see it
    // even before it is committed.
    cache_[r] = record;
    return record;
  }
  auto copy = MakeRef<CacheRecord>(this, r, nullptr, 0);
  for (int32_t k = 0; k < FieldCount(); ++k) {
    switch (fields_[k].type) {
      case kDbInt32:
      case kDbUInt8:
      case kDbInt16:
        copy->SetInt(k, PoolInt(k, r));
        break;
      case kDbText:
        copy->SetString(k, PoolText(k, r));
        break;
      case kDbBinary: {
        uint32_t length = 0;
        const uint8_t* block = PoolBinary(k, r, &length);
        copy->SetBinary(k, block, length);
        break;
      }
      default:
        break;
    }
  }
  return copy;
}

// Both steps are needed: the bit hides the pool slot, and the erase removes a changed or new
// record that lives in the cache.
void MemoryDB::DeleteRecord(int32_t r) {
  MarkDeleted(r);
  cache_.erase(r);
}

// Puts a record's values back into its own pool slot and makes that slot the live one again.
// text_offsets is indexed by field number and must hold, for each text field, the offset of a text
// already in that field's pool. The sorted index is not touched, so its order holds only if
// indexed values stay as they were.
void MemoryDB::WriteInPlace(CacheRecord* record, const std::vector<uint32_t>& text_offsets) {
  const int32_t r = record->RecordNumber();
  RefPtr<CacheRecord> keep(record);  // the cache entry may hold the last other reference
  for (int32_t k = 0; k < FieldCount(); ++k) {
    FieldPool& pool = pools_[k];
    const auto& v = record->values_[k];
    switch (fields_[k].type) {
      case kDbInt32: pool.int32s[r] = v.integer; break;
      case kDbUInt8: pool.uint8s[r] = static_cast<uint8_t>(v.integer); break;
      case kDbInt16: pool.int16s[r] = static_cast<int16_t>(v.integer); break;
      case kDbText: pool.text->offsets[r] = text_offsets[k] & 0xFFFFFFu; break;
      case kDbBinary:
        // The slot's offsets are not changed, so the length PoolBinary reports stays the same and
        // the new block must have exactly that length.
        if (v.length) std::memcpy(pool.binary->data.data() + pool.binary->offsets[r], v.data, v.length);
        break;
      default: break;
    }
  }
  // Clearing the bit lets readers use the slot again, so it comes after the values are written;
  // only then is the cache entry superfluous.
  MarkUndeleted(r);
  cache_.erase(r);
}

OruResult MemoryDB::GetRecord(RefPtr<Recordset>* recordset, int32_t key) {
  if (FieldCount() == 0 || fields_[0].type != kDbInt32 || !(fields_[0].flags & kDbIndexed)) {
    return ORU_E_NOT_FOUND;
  }
  // The cache is ordered by record number, not by key, so it is walked from the start. A changed
  // record is found here under its new key, while its old slot is rejected below by the deleted
  // bit.
  for (const auto& [r, record] : cache_) {
    if (record->GetInt(0) == key) {
      *recordset = MakeRef<SingleRecordset>(RefPtr<MemoryDB>(this), r, record);
      return ORU_S_OK;
    }
  }
  if (pool_count_ == 0) return ORU_E_NOT_FOUND;
  const FieldPool& pool = pools_[0];
  if (!pool.has_index) return ORU_E_NOT_FOUND;
  // The index holds record numbers, so the comparison goes through the column. With int32s {30,
  // 10, 20} the index is {1, 2, 0}; key 20 stops at its second entry, record 2. For key 25 it
  // stops at record 0, whose 30 fails the equality test.
  const auto at = std::lower_bound(pool.index.begin(), pool.index.end(), key,
                                   [&](int32_t r, int32_t k) { return pool.int32s[r] < k; });
  if (at != pool.index.end() && pool.int32s[*at] == key && !IsDeleted(*at)) {
    *recordset = MakeRef<SingleRecordset>(RefPtr<MemoryDB>(this), *at, RefPtr<CacheRecord>());
    return ORU_S_OK;
  }
  return ORU_E_NOT_FOUND;
}

OruResult MemoryDB::Load(Stream* stream, bool strict) {
  Clear();
  std::vector<uint8_t> image;
  OruResult r = ORU_S_OK;
  // Sizes come from the image, so an allocation can fail at many points; the exceptions are turned
  // into a result code here and do not reach the caller.
  try {
    r = ReadWholeStream(stream, &image);
    if (OruSucceeded(r)) r = ParseImage(image, strict);
  } catch (const std::bad_alloc&) {
    r = ORU_E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    r = ORU_E_OUTOFMEMORY;
  }
  // ParseImage fills the members as it goes, so a failure halfway leaves a partial database that
  // has to be emptied.
  if (OruFailed(r)) Clear();
  return r;
}

// Reads the sections in the fixed order of Save: format, stamp, schema, cache, pools, bitmap,
// stamp again. It relies on Load to empty the database before the call and after a failure.
OruResult MemoryDB::ParseImage(const std::vector<uint8_t>& image, bool strict) {
  ImageReader in(image);
  uint32_t format = 0, stamp = 0, schema_number = 0, schema_version = 0, field_count = 0;
  RETURN_IF_FAILED(in.Word(&format));
  if (format != kImageFormat) return ORU_E_BAD_FORMAT;
  RETURN_IF_FAILED(in.Word(&stamp));

  // Schema.
  RETURN_IF_FAILED(in.Word(&schema_number));
  RETURN_IF_FAILED(in.Word(&schema_version));
  RETURN_IF_FAILED(in.Word(&field_count));
  if (schema_number != schema_number_) return ORU_E_BAD_FORMAT;
  if (strict && schema_version != schema_version_) return ORU_E_BAD_FORMAT;
  // Each field takes two words, so a count the remaining bytes cannot hold is refused before the
  // resize allocates for it. The 64-bit product keeps a count such as 0x20000000 from wrapping to
  // 0.
  if (uint64_t{field_count} * 8 > in.Left()) return ORU_E_SHORT;
  schema_version_ = schema_version;
  fields_.resize(field_count);
  for (FieldDescriptor& field : fields_) {
    RETURN_IF_FAILED(in.Word(&field.type));
    RETURN_IF_FAILED(in.Word(&field.flags));
    if (field.type > kDbInt16) return ORU_E_BAD_FORMAT;
    field.compare = nullptr;
  }
  uint32_t names_length = 0;
  RETURN_IF_FAILED(in.Word(&names_length));
  const uint8_t* names = in.Take(names_length);
  if (!names) return ORU_E_SHORT;
  {
    size_t k = 0, start = 0;
    // Each name ends with a space: "id title " gives field 0 "id" and field 1 "title". Surplus
    // names are ignored, text after the last space is dropped, and fields without a name keep an
    // empty one.
    for (size_t i = 0; i < names_length && k < fields_.size(); ++i) {
      if (names[i] == ' ') {
        fields_[k++].name.assign(reinterpret_cast<const char*>(names) + start, i - start);
        start = i + 1;
      }
    }
  }

  // Cache.
  uint32_t cache_count = 0;
  RETURN_IF_FAILED(in.Word(&cache_count));
  if (uint64_t{cache_count} * 8 > in.Left()) return ORU_E_SHORT;
  // Records are held here first, because the bound for their numbers, `next`, only follows after
  // the cache section.
  std::vector<std::pair<int32_t, RefPtr<CacheRecord>>> loaded;
  for (uint32_t i = 0; i < cache_count; ++i) {
    uint32_t number = 0, length = 0;
    RETURN_IF_FAILED(in.Word(&number));
    RETURN_IF_FAILED(in.Word(&length));
    const uint8_t* bytes = in.Take(length);
    if (!bytes) return ORU_E_SHORT;
    std::unique_ptr<uint8_t[]> copy;
    if (length) {
      copy.reset(new uint8_t[length]);
      std::memcpy(copy.get(), bytes, length);
    }
    // Numbers from 0x80000000 up become negative here and are refused by the range check below.
    const auto r = static_cast<int32_t>(number);
    loaded.emplace_back(r, MakeRef<CacheRecord>(this, r, std::move(copy), length));
  }

  // Pools.
  uint32_t next = 0, count = 0;
  RETURN_IF_FAILED(in.Word(&next));
  RETURN_IF_FAILED(in.Word(&count));
  // Column sizes must fit 32 bits ((P + 1) * 4 included). New records are numbered from `next`, so it
  // must lie past the pool and past every cached record, or a new record would overwrite one of them.
  if (count > kMaxPoolCount || next < count) return ORU_E_BAD_FORMAT;
  // Only the columns back the pool count: without a field nothing holds the records it announces.
  if (count > 0 && fields_.empty()) return ORU_E_BAD_FORMAT;
  // If a number occurs twice, the later record replaces the earlier one.
  for (const auto& [r, record] : loaded) {
    if (r < 0 || static_cast<uint32_t>(r) >= next) return ORU_E_BAD_FORMAT;
    cache_[r] = record;
  }
  next_record_number_ = next;
  pool_count_ = count;
  pools_.resize(fields_.size());
  if (count > 0) {
    for (size_t k = 0; k < fields_.size(); ++k) {
      FieldPool& pool = pools_[k];
      switch (fields_[k].type) {
        case kDbInt32: RETURN_IF_FAILED(TakeArray(in, count, &pool.int32s)); break;
        case kDbUInt8: RETURN_IF_FAILED(TakeArray(in, count, &pool.uint8s)); break;
        case kDbInt16: RETURN_IF_FAILED(TakeArray(in, count, &pool.int16s)); break;
        case kDbText: {
          auto sp = std::make_unique<StringPool>();
          uint32_t size = 0;
          RETURN_IF_FAILED(in.Word(&size));
          RETURN_IF_FAILED(TakeArray(in, count, &sp->offsets));
          RETURN_IF_FAILED(TakeArray(in, size, &sp->bytes));
          // With a NUL as the last byte and each masked offset below size, a text read from any
          // offset ends inside the pool.
          if (size == 0 || sp->bytes.back() != '\0') return ORU_E_BAD_FORMAT;
          for (uint32_t offset : sp->offsets) {
            if ((offset & 0xFFFFFFu) >= size) return ORU_E_BAD_FORMAT;
          }
          pool.text = std::move(sp);
          break;
        }
        case kDbBinary: {
          auto bp = std::make_unique<BinaryPool>();
          RETURN_IF_FAILED(TakeArray(in, uint64_t{count} + 1, &bp->offsets));
          // Ascending offsets keep each block length from wrapping and make the last offset the
          // largest, so taking offsets[count] bytes of data covers all blocks.
          for (uint32_t r = 0; r < count; ++r) {
            if (bp->offsets[r] > bp->offsets[r + 1]) return ORU_E_BAD_FORMAT;
          }
          RETURN_IF_FAILED(TakeArray(in, bp->offsets[count], &bp->data));
          pool.binary = std::move(bp);
          break;
        }
        default:
          return ORU_E_BAD_FORMAT;
      }
      // The index is not part of the image. It is rebuilt after its column has been read, since it
      // sorts by those values.
      if (IsDbIntegerType(fields_[k].type) && (fields_[k].flags & kDbIndexed)) {
        RETURN_IF_FAILED(BuildIndex(static_cast<int32_t>(k), count));
      }
    }
  }

  // Deleted bitmap: bytes beyond the pool are dropped, missing ones read as clear bits.
  uint32_t bitmap_length = 0;
  RETURN_IF_FAILED(in.Word(&bitmap_length));
  if (bitmap_length > kMaxBitmapLength) return ORU_E_BAD_FORMAT;
  const uint8_t* bitmap = in.Take(bitmap_length);
  if (!bitmap) return ORU_E_SHORT;
  if (bitmap_length > 0 && count > 0) {
    // For 20 records the bitmap is 3 bytes long: from a stored length of 5 the first 3 are copied,
    // and a stored length of 1 leaves records 8 to 19 live.
    deleted_.assign((count + 7) / 8, 0);
    std::memcpy(deleted_.data(), bitmap, std::min<size_t>(bitmap_length, deleted_.size()));
  }

  uint32_t trailing = 0;
  RETURN_IF_FAILED(in.Word(&trailing));
  // Save writes the same stamp first and last, so a difference shows that the sections did not
  // line up or that the end belongs to another image.
  if (trailing != stamp) return ORU_E_BAD_FORMAT;
  return ORU_S_OK;
}

// Builds the whole image in memory and hands it over in one write, so running out of memory while
// building leaves the stream untouched.
OruResult MemoryDB::Save(Stream* stream) {
  ImageWriter out;
  try {
    const auto stamp = static_cast<uint32_t>(std::time(nullptr));
    out.Word(kImageFormat);
    out.Word(stamp);
    out.Word(schema_number_);
    out.Word(schema_version_);
    out.Word(static_cast<uint32_t>(fields_.size()));
    std::string names;
    for (const FieldDescriptor& field : fields_) {
      out.Word(field.type);
      out.Word(field.flags);
      names += field.name;
      // The space is the end mark ParseImage splits on, so the last name needs one too.
      names += ' ';
    }
    out.Word(static_cast<uint32_t>(names.size()));
    out.Bytes(names.data(), names.size());
    out.Word(static_cast<uint32_t>(cache_.size()));
    for (const auto& [r, record] : cache_) {
      out.Word(static_cast<uint32_t>(r));
      out.Word(record->ImageLength());
      out.Bytes(record->Image(), record->ImageLength());
    }
    out.Word(next_record_number_);
    out.Word(pool_count_);
    if (pool_count_ > 0) {
      for (size_t k = 0; k < fields_.size(); ++k) {
        const FieldPool& pool = pools_[k];
        switch (fields_[k].type) {
          case kDbInt32: out.Bytes(pool.int32s.data(), pool.int32s.size() * 4); break;
          case kDbUInt8: out.Bytes(pool.uint8s.data(), pool.uint8s.size()); break;
          case kDbInt16: out.Bytes(pool.int16s.data(), pool.int16s.size() * 2); break;
          case kDbText:
            // Text needs a size word in front because its offsets do not tell where the bytes end.
            // A binary column has none, as its last offset is the data length.
            out.Word(pool.text->Size());
            out.Bytes(pool.text->offsets.data(), pool.text->offsets.size() * 4);
            out.Bytes(pool.text->bytes.data(), pool.text->bytes.size());
            break;
          case kDbBinary:
            out.Bytes(pool.binary->offsets.data(), pool.binary->offsets.size() * 4);
            out.Bytes(pool.binary->data.data(), pool.binary->data.size());
            break;
          default: break;
        }
      }
    }
    out.Word(static_cast<uint32_t>(deleted_.size()));
    out.Bytes(deleted_.data(), deleted_.size());
    out.Word(stamp);
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
  // EnsureWrite is given a 32-bit length, so a larger image is refused before the cast could cut
  // it.
  if (out.bytes.size() > UINT32_MAX) return ORU_E_DB_SIZE_LIMIT;
  return stream->EnsureWrite(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()));
}

}  // namespace oru
