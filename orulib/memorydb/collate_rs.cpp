/*
 * Walks the pools in their stored order to deliver grouped texts with counts, or records ordered
 * by a field. CollateRecordset steps through the text pool by byte offset and, for each text,
 * scans the records that refer to it. OrderedRecordset follows an integer index, or repeats a
 * similar scan for text and stops at each record that passes. Both keep their place in members
 * between calls, and MoveFirst must reset these before MoveNext can continue.
 */
#include "orulib/memorydb/collate_rs.h"

#include <cstring>

#include "orulib/base/text.h"

namespace oru {
namespace {

constexpr char kCountField[] = "count";

}  // namespace

// ---- CollateRecordset ----

CollateRecordset::CollateRecordset(RefPtr<MemoryDB> db, RefPtr<Query> query, std::string_view field_name)
    : db_(std::move(db)),
      query_(std::move(query)),
      field_(db_->FindField(field_name)),
      usable_(field_ >= 0 && db_->Field(field_).type == kDbText),
      field_name_(field_name),
      cursor_(MakeRef<MemoryRS>(db_, RefPtr<Query>())) {
  MoveFirst();
}

OruResult CollateRecordset::MoveFirst() {
  position_ = 0;
  passed_ = 0;
  if (!usable_ || db_->PoolCount() == 0) {
    eof_ = true;
    return ORU_S_OK;
  }
  // MoveNext returns at once while eof_ is set, so it is cleared first.
  eof_ = false;
  return MoveNext();
}

OruResult CollateRecordset::MoveNext() {
  if (eof_) return ORU_S_OK;
  const StringPool* pool = db_->Pool(field_).text.get();
  const uint32_t records = db_->PoolCount();
  uint32_t group_count = 0;
  for (;;) {
    if (!pool || position_ >= pool->Size() || pool->offsets.size() < records) {
      eof_ = true;
      return ORU_S_OK;
    }
    const char* text = pool->bytes.data() + position_;
    uint32_t count = 0;
    for (uint32_t r = 0; r < records; ++r) {
      // The low 24 bits of a record's offset are the byte position of its text. All records are
      // scanned per text, so the cost grows as texts times records.
      if ((pool->offsets[r] & 0xFFFFFFu) != position_) continue;
      if (!cursor_->PlaceOn(static_cast<int32_t>(r))) continue;
      if (!query_ || query_->Match(cursor_.get())) ++count;
    }
    group_count += count;
    ++passed_;
    const uint32_t next = position_ + static_cast<uint32_t>(std::strlen(text)) + 1;
    const bool grouped = next < pool->Size() && CollateUTF8(text, pool->bytes.data() + next, nullptr) == 0;
    position_ = next;
    // The group's sum carries over: if "Abba" with 2 records and "ABBA" with 1 collate equal, one
    // row reports 3. A group whose sum is 0 is passed over and the loop goes on.
    if (grouped) continue;
    if (group_count > 0) {
      // Here text is the last spelling of the group, not the first.
      current_text_ = text;
      count_ = group_count;
      return ORU_S_OK;
    }
  }
}

int32_t CollateRecordset::FindField(std::string_view name) {
  // A collate field itself called "count" is thus found as column 1.
  if (name == kCountField) return 1;
  if (name == field_name_) return 0;
  return -1;
}

std::string CollateRecordset::GetFieldName(int32_t index) {
  if (index == 0) return field_name_;
  if (index == 1) return kCountField;
  return {};
}

OruResult CollateRecordset::GetFieldTypeByIndex(int32_t index, int32_t* type) {
  if (index != 0 || field_ < 0) return ORU_E_BAD_INDEX;
  if (db_->Field(field_).type != kDbText) return ORU_E_FAIL;
  *type = kFieldTypeText;
  return ORU_S_OK;
}

std::string CollateRecordset::GetStringByIndex(int32_t index) {
  return index == 0 && !eof_ ? current_text_ : std::string();
}

int32_t CollateRecordset::GetIntByIndex(int32_t index) {
  if (eof_) return 0;
  if (index == 1) return static_cast<int32_t>(count_);
  if (index == 0) {
    const char* end = nullptr;
    return StrToL32(current_text_.c_str(), &end, 10);
  }
  return 0;
}

const uint8_t* CollateRecordset::GetBinaryByIndex(int32_t, uint32_t* length) {
  *length = 0;
  return nullptr;
}

// ---- OrderedRecordset ----

OrderedRecordset::OrderedRecordset(RefPtr<MemoryDB> db, RefPtr<Query> query, std::string_view field_name)
    : MemoryRS(std::move(db), std::move(query), NoPositioning{}), field_(db_->FindField(field_name)) {
  if (field_ >= 0) {
    const uint32_t type = db_->Field(field_).type;
    numeric_ = type != kDbText;
    usable_ = type == kDbText || (IsDbIntegerType(type) && (db_->Field(field_).flags & kDbIndexed));
  }
  MoveFirst();
}

bool OrderedRecordset::Visible() {
  if (db_->IsDeleted(r_)) {
    // A replaced record keeps the place its pool entry gives it, while its cache copy is held in
    // current_; without a copy the record is gone.
    current_ = db_->GetCacheRecord(r_, false);
    if (!current_) return false;
  }
  return Passes();
}

OruResult OrderedRecordset::MoveFirst() {
  current_.Reset();
  if (!usable_ || db_->PoolCount() == 0) {
    eof_ = true;
    return ORU_S_OK;
  }
  index_position_ = 0;
  eof_ = false;
  if (numeric_) {
    const FieldPool& pool = db_->Pool(field_);
    if (!pool.has_index || pool.index.empty()) {
      eof_ = true;
      return ORU_S_OK;
    }
    r_ = pool.index[0];
    // Entry 0 is tested here because MoveNext advances before it looks.
    if (Visible()) return ORU_S_OK;
    return MoveNext();
  }
  r_ = -1;
  texts_passed_ = 0;
  return MoveNext();
}

OruResult OrderedRecordset::MoveNext() {
  if (eof_) return ORU_S_OK;
  const FieldPool& pool = db_->Pool(field_);
  const uint32_t records = db_->PoolCount();
  if (numeric_) {
    for (;;) {
      ++index_position_;
      if (index_position_ >= records || index_position_ >= pool.index.size()) break;
      current_.Reset();
      r_ = pool.index[index_position_];
      if (Visible()) return ORU_S_OK;
    }
  } else {
    const StringPool* texts = pool.text.get();
    // Two nested walks in one loop: r_ runs over the records for the text at index_position_, then
    // restarts for the next text. With texts at 0 and 5 and record offsets 5, 0, 5, the order is
    // 1, 0, 2.
    while (texts && texts->offsets.size() >= records) {
      ++r_;
      if (static_cast<uint32_t>(r_) >= records) {
        if (index_position_ >= texts->Size()) break;
        index_position_ += static_cast<uint32_t>(std::strlen(texts->bytes.data() + index_position_)) + 1;
        ++texts_passed_;
        if (index_position_ >= texts->Size()) break;
        r_ = -1;
        continue;
      }
      // Visible sets current_ only for deleted records, so a copy left from an earlier record must
      // be dropped first.
      current_.Reset();
      if ((texts->offsets[r_] & 0xFFFFFFu) != index_position_) continue;
      if (Visible()) return ORU_S_OK;
    }
  }
  current_.Reset();
  eof_ = true;
  return ORU_S_OK;
}

}  // namespace oru
