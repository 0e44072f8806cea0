// Query: restrictions on fields and an optional collate or order field over a MemoryDB; executing it
// gives a record set positioned on its first record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orulib/device/recordset.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

class MemoryDB;

enum class QueryOp : int32_t {
  LessThan = 0,
  Equal = 1,
  GreaterThan = 2,
  LessOrEqual = 3,
  GreaterOrEqual = 4,
  NotEqual = 5,
  Unknown = 8,  // the field is not in the record set: the restriction is skipped
};

struct QueryRestriction {
  std::string field_name;
  int32_t field_index = -1;
  QueryOp op = QueryOp::Equal;
  int32_t integer = 0;
  std::string text;
  bool is_integer = false;
  bool resolved = false;  // field_index looked up
};

class Query : public RefCounted {
 public:
  explicit Query(RefPtr<MemoryDB> db);

  OruResult AddIntRestriction(std::string_view field, QueryOp op, int32_t value);
  OruResult AddTextRestriction(std::string_view field, QueryOp op, std::string_view text);
  // Empties the restrictions, collate and order fields.
  OruResult Clear();
  OruResult AddOrderField(std::string_view field);
  OruResult AddCollateField(std::string_view field);
  // A CollateRecordset over the first collate field, else an OrderedRecordset over the first order field,
  // else a MemoryRS. A collate field must be a text field and an order field a text field or an indexed
  // integer field: otherwise the answer is ORU_E_NOT_FOUND with a record set that is empty.
  OruResult Execute(RefPtr<Recordset>* recordset);

  // Whether the record at `rs`'s cursor passes every restriction. A restriction's field index is looked up
  // in `rs` at its first match (also for restrictions added after earlier matches). Integers compare as signed values; texts by CompareCollated (equal only when
  // identical).
  bool Match(Recordset* rs);

  const std::vector<QueryRestriction>& Restrictions() const { return restrictions_; }

 private:
  RefPtr<MemoryDB> db_;
  std::vector<QueryRestriction> restrictions_;
  std::vector<std::string> collate_fields_;
  std::vector<std::string> order_fields_;
};

}  // namespace oru
