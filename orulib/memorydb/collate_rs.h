// Record sets that follow the shape of the pools instead of sorting at query time.
//
// CollateRecordset lists the distinct texts of one text field in pool order, each with the number of
// records that carry it and pass the query (an artist, album or genre list); texts that collate equal
// and stand next to each other form one group, reported once with the summed count. OrderedRecordset
// lists the records ordered by one field: an indexed integer field through its index, a text field in its
// pool's text order (then by record number). Both see pool records only: records added since the last
// load or rebuild are not in them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orulib/memorydb/memory_rs.h"

namespace oru {

class CollateRecordset : public DbRecordsetBase {
 public:
  // Positioned on the first group. A field that is missing or not a text field gives an empty set.
  CollateRecordset(RefPtr<MemoryDB> db, RefPtr<Query> query, std::string_view field_name);

  // Whether the collate field exists and is a text field.
  bool Usable() const { return usable_; }

  bool IsEOF() override { return eof_; }
  OruResult MoveNext() override;
  OruResult MoveFirst() override;

  // Column 0 is the collate field, column 1 "count" ("count" is tested first).
  int32_t FindField(std::string_view name) override;
  std::string GetFieldName(int32_t index) override;
  OruResult GetFieldTypeByIndex(int32_t index, int32_t* type) override;
  std::string GetStringByIndex(int32_t index) override;
  int32_t GetIntByIndex(int32_t index) override;
  const uint8_t* GetBinaryByIndex(int32_t index, uint32_t* length) override;

 private:
  RefPtr<MemoryDB> db_;
  RefPtr<Query> query_;
  int32_t field_;
  bool usable_;
  std::string field_name_;
  uint32_t position_ = 0;
  uint32_t passed_ = 0;
  bool eof_ = true;
  std::string current_text_;
  uint32_t count_ = 0;
  RefPtr<MemoryRS> cursor_;  // tests single records against the query
};

class OrderedRecordset : public MemoryRS {
 public:
  // Positioned on the first record. A missing field, a binary field or an integer field without an index
  // gives an empty set.
  OrderedRecordset(RefPtr<MemoryDB> db, RefPtr<Query> query, std::string_view field_name);

  bool Usable() const { return usable_; }

  OruResult MoveFirst() override;
  OruResult MoveNext() override;

 private:
  // Whether the cursor's record (its cache copy when deleted) is visible and passes the query.
  bool Visible();

  int32_t field_;
  bool numeric_ = false;
  bool usable_ = false;
  uint32_t index_position_ = 0;  // index position, or byte offset of the current text
  uint32_t texts_passed_ = 0;
};

}  // namespace oru
