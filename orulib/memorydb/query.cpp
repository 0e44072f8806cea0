/*
 * Collects restrictions and sort fields, turns them into a record set and tests single records
 * against the restrictions. Execute hands this query to the record set it makes; MemoryRS then
 * calls Match back with itself, so Match reads the record at the cursor through the record set's
 * own getters. Restrictions are joined by AND, and an empty list passes every record.
 */
#include "orulib/memorydb/query.h"

#include "orulib/base/text.h"
#include "orulib/memorydb/collate_rs.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"

namespace oru {

Query::Query(RefPtr<MemoryDB> db) : db_(std::move(db)) {}

OruResult Query::AddIntRestriction(std::string_view field, QueryOp op, int32_t value) {
  QueryRestriction r;
  r.field_name = field;
  r.op = op;
  r.integer = value;
  r.is_integer = true;
  restrictions_.push_back(std::move(r));
  return ORU_S_OK;
}

OruResult Query::AddTextRestriction(std::string_view field, QueryOp op, std::string_view text) {
  QueryRestriction r;
  r.field_name = field;
  r.op = op;
  r.text = text;
  restrictions_.push_back(std::move(r));
  return ORU_S_OK;
}

OruResult Query::Clear() {
  restrictions_.clear();
  collate_fields_.clear();
  order_fields_.clear();
  return ORU_S_OK;
}

OruResult Query::AddOrderField(std::string_view field) {
  order_fields_.emplace_back(field);
  return ORU_S_OK;
}

OruResult Query::AddCollateField(std::string_view field) {
  collate_fields_.emplace_back(field);
  return ORU_S_OK;
}

OruResult Query::Execute(RefPtr<Recordset>* recordset) {
  RefPtr<Query> self(this);
  if (!collate_fields_.empty()) {
    auto rs = MakeRef<CollateRecordset>(db_, self, collate_fields_.front());
    *recordset = rs;
    return rs->Usable() ? ORU_S_OK : ORU_E_NOT_FOUND;
  }
  // Reached only when there is no collate field: with both kinds present the order fields are
  // ignored.
  if (!order_fields_.empty()) {
    auto rs = MakeRef<OrderedRecordset>(db_, self, order_fields_.front());
    *recordset = rs;
    return rs->Usable() ? ORU_S_OK : ORU_E_NOT_FOUND;
  }
  *recordset = MakeRef<MemoryRS>(db_, self);
  return ORU_S_OK;
}

bool Query::Match(Recordset* rs) {
  if (restrictions_.empty()) return true;
  // Each restriction is looked up once and its index kept, so later record sets matched against
  // this query must number their fields alike.
  for (QueryRestriction& r : restrictions_) {
    if (r.resolved) continue;
    r.field_index = rs->FindField(r.field_name);
    if (r.field_index == -1) r.op = QueryOp::Unknown;
    r.resolved = true;
  }
  for (const QueryRestriction& r : restrictions_) {
    if (r.op == QueryOp::Unknown) continue;
    int32_t d;
    if (r.is_integer) {
      const int32_t value = rs->GetIntByIndex(r.field_index);
      // Compared, not subtracted: a difference such as INT32_MIN - 1 would overflow.
      d = value < r.integer ? -1 : (value > r.integer ? 1 : 0);
    } else {
      d = CompareCollated(rs->GetStringByIndex(r.field_index).c_str(), r.text.c_str());
    }
    // d is the record's value against the restriction's: 3 under LessThan 5 gives d = -1, which
    // holds.
    bool holds = true;
    switch (r.op) {
      case QueryOp::LessThan: holds = d < 0; break;
      case QueryOp::Equal: holds = d == 0; break;
      case QueryOp::GreaterThan: holds = d > 0; break;
      case QueryOp::LessOrEqual: holds = d <= 0; break;
      case QueryOp::GreaterOrEqual: holds = d >= 0; break;
      case QueryOp::NotEqual: holds = d != 0; break;
      default: break;
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace oru
