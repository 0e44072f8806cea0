// Record sets over a MemoryDB: the common base with the defaults of the database's record sets, MemoryRS
// (every record in record-number order) and SingleRecordset (one record, from MemoryDB::GetRecord).
//
// A record set holds a counted reference to its database and its query. Unchanged records are read
// straight from the pools; the record being changed is a CacheRecord until Update commits it, and moving
// the cursor drops uncommitted changes. Record numbers held by a record set are meaningless after a
// rebuild or a new load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orulib/device/recordset.h"
#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/query.h"

namespace oru {

// Defaults shared by the database's record sets: changes are not implemented, the by-name getters look
// the name up with FindField first, 64-bit getters sign-extend the 32-bit ones.
class DbRecordsetBase : public Recordset {
 public:
  OruResult AddNew() override { return ORU_E_NOTIMPL; }
  OruResult GetFieldType(std::string_view name, int32_t* type) override;
  std::string GetString(std::string_view name) override;
  int32_t GetInt(std::string_view name) override;
  int64_t GetInt64ByIndex(int32_t index) override { return GetIntByIndex(index); }
  int64_t GetInt64(std::string_view name) override { return GetInt(name); }
  const uint8_t* GetBinary(std::string_view name, uint32_t* length) override;
  OruResult SetStringByIndex(int32_t, std::string_view) override { return ORU_E_NOTIMPL; }
  OruResult SetString(std::string_view, std::string_view) override { return ORU_E_NOTIMPL; }
  OruResult SetIntByIndex(int32_t, int32_t) override { return ORU_E_NOTIMPL; }
  OruResult SetInt(std::string_view, int32_t) override { return ORU_E_NOTIMPL; }
  OruResult SetInt64ByIndex(int32_t, int64_t) override { return ORU_E_NOTIMPL; }
  OruResult SetInt64(std::string_view, int64_t) override { return ORU_E_NOTIMPL; }
  OruResult SetBinaryByIndex(int32_t, const void*, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult SetBinary(std::string_view, const void*, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult Update() override { return ORU_E_NOTIMPL; }
  OruResult Delete(bool) override { return ORU_E_NOTIMPL; }
  std::string GetText() override { return {}; }
};

// Every record that passes the query: pool records 0 .. PoolCount() - 1 (a changed record at its old
// place, read from its cache copy), then the new cache records in ascending record number.
class MemoryRS : public DbRecordsetBase {
 public:
  // Positioned on the first record that passes `query` (null: every record).
  MemoryRS(RefPtr<MemoryDB> db, RefPtr<Query> query);

  bool IsEOF() override { return eof_; }
  OruResult MoveNext() override;
  OruResult MoveFirst() override;
  // Starts a new record under the next record number (a new empty cache entry); EOF is not changed.
  OruResult AddNew() override;

  int32_t FindField(std::string_view name) override;
  std::string GetFieldName(int32_t index) override;
  OruResult GetFieldTypeByIndex(int32_t index, int32_t* type) override;
  std::string GetStringByIndex(int32_t index) override;
  int32_t GetIntByIndex(int32_t index) override;
  const uint8_t* GetBinaryByIndex(int32_t index, uint32_t* length) override;

  // Setters work on the current record, fetched for change first (ORU_E_SHORT when the cursor stands
  // past the end and no record was started with AddNew). By name: ORU_E_NOT_FOUND for an unknown name.
  OruResult SetStringByIndex(int32_t index, std::string_view text) override;
  OruResult SetString(std::string_view name, std::string_view text) override;
  OruResult SetIntByIndex(int32_t index, int32_t value) override;
  OruResult SetInt(std::string_view name, int32_t value) override;
  OruResult SetBinaryByIndex(int32_t index, const void* bytes, uint32_t length) override;
  OruResult SetBinary(std::string_view name, const void* bytes, uint32_t length) override;

  // Commits the current record's changes (0 when there are none).
  OruResult Update() override;
  // Deletes the record at the cursor (which stays), or with `all` every record from the cursor on.
  // ORU_E_SHORT at EOF.
  OruResult Delete(bool all) override;

  int32_t RecordNumber() const { return r_; }

  // Puts the cursor on pool record r for single-record tests (its cache copy when r is deleted); false
  // when r is deleted and has no copy.
  bool PlaceOn(int32_t r);

 protected:
  struct NoPositioning {};
  MemoryRS(RefPtr<MemoryDB> db, RefPtr<Query> query, NoPositioning);

  bool Passes() { return !query_ || query_->Match(this); }
  // Moves to the first visible record that passes the query at or after r.
  void SeekFrom(int64_t r);
  CacheRecord* Editable();

  RefPtr<MemoryDB> db_;
  RefPtr<Query> query_;
  int32_t r_ = 0;
  RefPtr<CacheRecord> current_;
  bool eof_ = false;
};

// One record: MoveFirst stays, MoveNext ends the set, AddNew is not available, Delete ends it too.
class SingleRecordset : public MemoryRS {
 public:
  // `record` is the record's cache entry, or null for an unchanged pool record.
  SingleRecordset(RefPtr<MemoryDB> db, int32_t r, RefPtr<CacheRecord> record);

  OruResult MoveFirst() override;
  OruResult MoveNext() override;
  OruResult AddNew() override { return ORU_E_NOTIMPL; }
  OruResult Delete(bool all) override;
};

}  // namespace oru
