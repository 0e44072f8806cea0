/*
 * Moves through the database's records and reads or edits the current one. The position is r_ with
 * eof_; current_ holds the cache record or edit copy, and when it is empty, reads go straight to
 * the pool. SeekFrom finds the next existing record that passes, first in the pool range and then
 * among the new records in the cache. Setters obtain a record through Editable, and their changes
 * to a pool record reach the database only when Update commits them. SingleRecordset reuses all
 * this for one fixed record.
 */
#include "orulib/memorydb/memory_rs.h"

#include "orulib/base/text.h"

namespace oru {
namespace {

// The type code a record set reports for a database field type; 0 for an unknown one.
int32_t ExternalType(uint32_t type) {
  switch (type) {
    case kDbInt32:
    case kDbUInt8:
    case kDbInt16:
      return kFieldTypeInt;
    case kDbText:
      return kFieldTypeText;
    case kDbBinary:
      return kFieldTypeBinary;
    default:
      return 0;
  }
}

}  // namespace

// ---- DbRecordsetBase ----

OruResult DbRecordsetBase::GetFieldType(std::string_view name, int32_t* type) {
  const int32_t k = FindField(name);
  if (k == -1) return ORU_E_NOT_FOUND;
  return GetFieldTypeByIndex(k, type);
}

// An unknown name gives an empty string, just as an empty field does; GetFieldType tells the two
// apart with ORU_E_NOT_FOUND.
std::string DbRecordsetBase::GetString(std::string_view name) {
  const int32_t k = FindField(name);
  return k == -1 ? std::string() : GetStringByIndex(k);
}

int32_t DbRecordsetBase::GetInt(std::string_view name) {
  const int32_t k = FindField(name);
  return k == -1 ? 0 : GetIntByIndex(k);
}

const uint8_t* DbRecordsetBase::GetBinary(std::string_view name, uint32_t* length) {
  const int32_t k = FindField(name);
  if (k == -1) {
    *length = 0;
    return nullptr;
  }
  return GetBinaryByIndex(k, length);
}

// ---- MemoryRS ----

MemoryRS::MemoryRS(RefPtr<MemoryDB> db, RefPtr<Query> query) : db_(std::move(db)), query_(std::move(query)) {
  MoveFirst();
}

MemoryRS::MemoryRS(RefPtr<MemoryDB> db, RefPtr<Query> query, NoPositioning)
    : db_(std::move(db)), query_(std::move(query)) {}

// Goes to the first record at or after r that passes. With 3 pool records, record 1 changed and in
// the cache, and a new record 7, the stops are 0, 1 (from the cache), 2 and 7. The 64-bit r lets
// the step past INT32_MAX end the loop instead of overflowing.
void MemoryRS::SeekFrom(int64_t r) {
  const MemoryDB::Cache& cache = db_->CacheRecords();
  for (;;) {
    current_.Reset();
    if (r > INT32_MAX) break;
    if (r >= db_->PoolCount()) {
      // Past the pool: the new records of the cache, which is walked even when the pool is empty.
      auto it = cache.lower_bound(static_cast<int32_t>(r));
      if (it == cache.end()) break;
      // Jumps over unused numbers to the next cached record, so gaps cost no steps.
      r = it->first;
      current_ = it->second;
    } else if (db_->IsDeleted(static_cast<int32_t>(r))) {
      // A deleted slot may belong to a changed record, which is then shown from the cache at its
      // old place; without an entry the record is gone.
      current_ = db_->GetCacheRecord(static_cast<int32_t>(r), false);
      if (!current_) {
        ++r;
        continue;
      }
    }
    // Passes takes no argument, so r_ and current_ must describe the candidate before it is asked.
    r_ = static_cast<int32_t>(r);
    if (Passes()) {
      eof_ = false;
      return;
    }
    ++r;
  }
  current_.Reset();
  r_ = static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX));
  eof_ = true;
}

OruResult MemoryRS::MoveFirst() {
  SeekFrom(0);
  return ORU_S_OK;
}

OruResult MemoryRS::MoveNext() {
  if (eof_) return ORU_S_OK;
  SeekFrom(int64_t{r_} + 1);
  return ORU_S_OK;
}

// Goes to a given record without asking Passes. The result is false when the record is neither
// live in the pool nor in the cache.
bool MemoryRS::PlaceOn(int32_t r) {
  current_.Reset();
  r_ = r;
  eof_ = false;
  if (db_->IsDeleted(r)) {
    current_ = db_->GetCacheRecord(r, false);
    return static_cast<bool>(current_);
  }
  return true;
}

// Takes a fresh number and enters an empty record in the cache at once, so the record exists even
// if Update is never called.
OruResult MemoryRS::AddNew() {
  r_ = static_cast<int32_t>(db_->NextRecordNumber());
  current_ = db_->GetCacheRecord(r_, true);
  return ORU_S_OK;
}

int32_t MemoryRS::FindField(std::string_view name) { return db_->FindField(name); }

std::string MemoryRS::GetFieldName(int32_t index) {
  if (index < 0 || index >= db_->FieldCount()) return {};
  return db_->Field(index).name;
}

OruResult MemoryRS::GetFieldTypeByIndex(int32_t index, int32_t* type) {
  if (index < 0 || index >= db_->FieldCount()) return ORU_E_BAD_INDEX;
  const int32_t code = ExternalType(db_->Field(index).type);
  if (code == 0) return ORU_E_FAIL;
  *type = code;
  return ORU_S_OK;
}

std::string MemoryRS::GetStringByIndex(int32_t k) {
  if (k < 0 || k >= db_->FieldCount()) return {};
  if (current_) return current_->GetString(k);
  if (!db_->InPool(r_)) return {};
  switch (db_->Field(k).type) {
    case kDbInt32: {
      const int32_t v = db_->PoolInt(k, r_);
      // A zero in a 32-bit field reads as empty text, whereas the 8-bit and 16-bit cases below
      // give "0".
      return v == 0 ? std::string() : StringPrintf("%d", v);
    }
    case kDbText:
      return db_->PoolText(k, r_);
    case kDbBinary: {
      uint32_t length = 0;
      const uint8_t* block = db_->PoolBinary(k, r_, &length);
      return block ? std::string(reinterpret_cast<const char*>(block), length) : std::string();
    }
    case kDbUInt8:
      return StringPrintf("%u", static_cast<unsigned>(db_->PoolInt(k, r_)));
    case kDbInt16:
      return StringPrintf("%d", db_->PoolInt(k, r_));
    default:
      return {};
  }
}

int32_t MemoryRS::GetIntByIndex(int32_t k) {
  if (k < 0 || k >= db_->FieldCount()) return 0;
  if (current_) return current_->GetInt(k);
  if (!db_->InPool(r_)) return 0;
  switch (db_->Field(k).type) {
    case kDbInt32:
    case kDbUInt8:
    case kDbInt16:
      return db_->PoolInt(k, r_);
    case kDbText: {
      const char* end = nullptr;
      return StrToL32(db_->PoolText(k, r_), &end, 10);
    }
    default:
      return 0;
  }
}

// The length is cleared first, so the early null returns report 0 bytes.
const uint8_t* MemoryRS::GetBinaryByIndex(int32_t k, uint32_t* length) {
  *length = 0;
  if (k < 0 || k >= db_->FieldCount()) return nullptr;
  if (current_) return current_->GetBinary(k, length);
  if (db_->Field(k).type != kDbBinary || !db_->InPool(r_)) return nullptr;
  return db_->PoolBinary(k, r_, length);
}

// The first setter call on a pool record fetches a copy, and later calls go on changing the same
// one. Null means there is no current record, which the setters report as ORU_E_SHORT.
CacheRecord* MemoryRS::Editable() {
  if (!current_) {
    if (eof_ || r_ < 0) return nullptr;
    current_ = db_->GetCacheRecord(r_, true);
  }
  return current_.get();
}

OruResult MemoryRS::SetStringByIndex(int32_t index, std::string_view text) {
  CacheRecord* record = Editable();
  return record ? record->SetString(index, text) : ORU_E_SHORT;
}

OruResult MemoryRS::SetString(std::string_view name, std::string_view text) {
  const int32_t k = FindField(name);
  return k == -1 ? ORU_E_NOT_FOUND : SetStringByIndex(k, text);
}

OruResult MemoryRS::SetIntByIndex(int32_t index, int32_t value) {
  CacheRecord* record = Editable();
  return record ? record->SetInt(index, value) : ORU_E_SHORT;
}

OruResult MemoryRS::SetInt(std::string_view name, int32_t value) {
  const int32_t k = FindField(name);
  return k == -1 ? ORU_E_NOT_FOUND : SetIntByIndex(k, value);
}

OruResult MemoryRS::SetBinaryByIndex(int32_t index, const void* bytes, uint32_t length) {
  CacheRecord* record = Editable();
  return record ? record->SetBinary(index, bytes, length) : ORU_E_SHORT;
}

OruResult MemoryRS::SetBinary(std::string_view name, const void* bytes, uint32_t length) {
  const int32_t k = FindField(name);
  return k == -1 ? ORU_E_NOT_FOUND : SetBinaryByIndex(k, bytes, length);
}

OruResult MemoryRS::Update() {
  if (!current_) return ORU_S_OK;
  // Moved out first, so the set no longer holds the record after the commit and later reads of a
  // pool record see the pool again. The local reference keeps it alive during Commit.
  RefPtr<CacheRecord> record = std::move(current_);
  return record->Commit();
}

OruResult MemoryRS::Delete(bool all) {
  if (eof_) return ORU_E_SHORT;
  if (all) {
    // Deletes from the current record to the end, not from the first, and only records that pass
    // the query. MoveNext needs just r_, so it can go on after the record itself is gone.
    while (!eof_) {
      db_->DeleteRecord(r_);
      current_.Reset();
      MoveNext();
    }
    return ORU_S_OK;
  }
  db_->DeleteRecord(r_);
  // The set stays on the deleted number; the next MoveNext goes on from there.
  current_.Reset();
  return ORU_S_OK;
}

// ---- SingleRecordset ----

SingleRecordset::SingleRecordset(RefPtr<MemoryDB> db, int32_t r, RefPtr<CacheRecord> record)
    : MemoryRS(std::move(db), RefPtr<Query>(), NoPositioning{}) {
  r_ = r;
  current_ = std::move(record);
  eof_ = false;
}

// Only eof_ changes in both moves; r_ and current_ stay, so going back needs no new lookup.
OruResult SingleRecordset::MoveFirst() {
  eof_ = false;
  return ORU_S_OK;
}

OruResult SingleRecordset::MoveNext() {
  eof_ = true;
  return ORU_S_OK;
}

// The flag is ignored, since one record is all there is, and the set is at its end afterwards.
OruResult SingleRecordset::Delete(bool) {
  db_->DeleteRecord(r_);
  current_.Reset();
  eof_ = true;
  return ORU_S_OK;
}

}  // namespace oru
