// MemoryDB: the record database of the mass-storage players, held whole in memory.
//
// The store is column-oriented. Records that were in the image at load (or at the last rebuild) live in
// the pools: one array per field indexed by record number 0 .. PoolCount() - 1. Changed records that no
// longer fit their pool slot, and new records, live in the cache, an ordered map from record number to a
// CacheRecord; a pool slot whose record moved there is marked deleted. Rebuild folds the cache back into
// fresh pools. The schema (field names and types) comes only from the image.
//
// Not thread-safe: the owner calls one operation at a time. Create it with MakeRef: record sets and
// queries hold a counted reference to the database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orulib/device/stream.h"
#include "orulib/memorydb/database.h"
#include "orulib/device/progress.h"

namespace oru {

class CacheRecord;

struct FieldDescriptor {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;                     // bit 0: indexed (integer types only); other bits kept as read
  TextCompareFunction compare = nullptr;  // none means CompareCollated
};

// Distinct NUL-terminated texts one after another, and one offset word per pool record (low 24 bits: the
// record's text; the high 8 bits are kept as read and masked off by readers). The last byte is NUL.
struct StringPool {
  std::vector<uint32_t> offsets;
  std::vector<char> bytes;
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  const char* TextOf(uint32_t r) const { return bytes.data() + (offsets[r] & 0xFFFFFFu); }
};

// Pool count + 1 ascending offsets into data; record r's block is data[offsets[r], offsets[r + 1]).
struct BinaryPool {
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> data;
};

struct FieldPool {
  std::vector<int32_t> index;  // record numbers sorted by value (indexed integer fields)
  bool has_index = false;
  std::vector<int32_t> int32s;
  std::vector<uint8_t> uint8s;
  std::vector<int16_t> int16s;
  std::unique_ptr<StringPool> text;
  std::unique_ptr<BinaryPool> binary;
};

class MemoryDB : public Database {
 public:
  using Cache = std::map<int32_t, RefPtr<CacheRecord>>;

  // An empty database that accepts only images of `schema_number`. The channel uses (8, 3).
  MemoryDB(uint32_t schema_number, uint32_t schema_version);
  ~MemoryDB() override;

  OruResult CreateQuery(RefPtr<Query>* query) override;
  OruResult OpenRecordset(RefPtr<Recordset>* recordset) override;
  // One-record set over the record whose field 0 equals `key`: the cache first, then field 0's index.
  // ORU_E_NOT_FOUND (and no set) without a match, and when field 0 is not an indexed 32-bit field.
  OruResult GetRecord(RefPtr<Recordset>* recordset, int32_t key) override;

  // Reads a whole image from `stream` into this database (emptied first). 0 on success. A truncated image
  // gives ORU_E_SHORT, a stream failure its own code, an image that cannot be read safely ORU_E_BAD_FORMAT,
  // an allocation failure ORU_E_OUTOFMEMORY; after any failure the database is empty, schema included.
  // With `strict` the image's schema version must equal this database's; otherwise it is taken over.
  OruResult Load(Stream* stream, bool strict);
  // Writes the image (stamped with the current time). The database is not changed.
  OruResult Save(Stream* stream);
  // Back to the empty state: no fields, pools, cache or bitmap; counters 0.
  void Clear();

  // Folds the cache and the live pool records into fresh pools (live pool records first, then the cache,
  // each in ascending record number; the new record number is the position), sorts and de-duplicates the
  // text pools and rebuilds the indexes. The observer (may be null) hears (k, F + 1) per field and
  // (F + 1, F + 1) at the end. On failure (ORU_E_OUTOFMEMORY, ORU_E_DB_SIZE_LIMIT for a text pool over
  // 16,777,215 bytes) the database is left unchanged.
  OruResult Rebuild(OruSimpleProgress* observer);
  // (Re)builds field k's index over the first n pool records.
  OruResult BuildIndex(int32_t k, uint32_t n);

  int32_t FindField(std::string_view name) const;
  // Installs a text compare function for field k (none: CompareCollated); nothing for a bad index.
  void SetFieldCompare(int32_t k, TextCompareFunction compare);
  // Bytes the pools and the cache images hold (the channel's size limit looks at it).
  uint32_t DataSize() const;

  bool IsDeleted(int32_t r) const;
  void MarkDeleted(int32_t r);
  void MarkUndeleted(int32_t r);
  // The number for the next new record; advances the counter.
  uint32_t NextRecordNumber() { return next_record_number_++; }
  uint32_t PeekNextRecordNumber() const { return next_record_number_; }

  // The cache record of r, or for a live pool record a detached copy (entering the cache only when
  // committed). With `create`, a missing record outside the live pool becomes a new empty cache entry.
  RefPtr<CacheRecord> GetCacheRecord(int32_t r, bool create);
  // Marks r deleted in the pools and drops its cache entry.
  void DeleteRecord(int32_t r);

  uint32_t SchemaNumber() const { return schema_number_; }
  uint32_t SchemaVersion() const { return schema_version_; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  const FieldDescriptor& Field(int32_t k) const { return fields_[k]; }
  // Type of field k, or 0xFFFFFFFF for a bad index.
  uint32_t FieldType(int32_t k) const;
  uint32_t PoolCount() const { return pool_count_; }
  bool InPool(int32_t r) const { return r >= 0 && static_cast<uint32_t>(r) < pool_count_; }
  const FieldPool& Pool(int32_t k) const { return pools_[k]; }
  const Cache& CacheRecords() const { return cache_; }
  bool HasBitmap() const { return !deleted_.empty(); }

  // Pool values of a record in the loaded range (k and r must be valid).
  int32_t PoolInt(int32_t k, int32_t r) const;
  const char* PoolText(int32_t k, int32_t r) const;
  const uint8_t* PoolBinary(int32_t k, int32_t r, uint32_t* length) const;

 private:
  friend class CacheRecord;
  OruResult ParseImage(const std::vector<uint8_t>& image, bool strict);
  void WriteInPlace(CacheRecord* record, const std::vector<uint32_t>& text_offsets);

  const uint32_t schema_number_;
  uint32_t schema_version_;
  std::vector<FieldDescriptor> fields_;
  std::vector<FieldPool> pools_;
  std::vector<uint8_t> deleted_;  // (pool count + 7) / 8 bytes, or empty for none
  uint32_t next_record_number_ = 0;
  uint32_t pool_count_ = 0;
  Cache cache_;
};

}  // namespace oru
