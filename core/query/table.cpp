/*
 * Lets a join's combined row answer as one CRow by passing each request to the right part. Parts
 * act as a stack: the join adds and removes them at the end, and their order fixes the column
 * numbering.
 */
#include "core/query/table.h"

#include "core/query/sql_exception.h"

void CRowJoined::RemoveLastPart() {
  if (Parts.empty()) throw CQuorvixSQLJoinRowUnderflowException();
  Parts.pop_back();
}

std::string CRowJoined::GetField(std::string_view column) const {
  const std::size_t dot = column.find('.');
  if (dot == std::string_view::npos) throw CQuorvixSQLBadJoinRowFieldException(std::string(column));
  const std::string_view table = column.substr(0, dot);
  for (const CRow* part : Parts) {
    if (part == nullptr) throw CQuorvixSQLJoinRowException();
    // The first part with the table name wins. Only the first dot splits, so "a.b.c" asks table
    // "a" for "b.c".
    if (part->GetTableName() == table) return part->GetField(column.substr(dot + 1));
  }
  throw CQuorvixSQLNoSuchFieldException(std::string(column));
}

int CRowJoined::GetColumnCount() const {
  int count = 0;
  for (const CRow* part : Parts) {
    if (part == nullptr) throw CQuorvixSQLJoinRowException();
    count += part->GetColumnCount();
  }
  return count;
}

std::string CRowJoined::GetColumnName(int index) const {
  int before = 0;
  for (const CRow* part : Parts) {
    if (part == nullptr) throw CQuorvixSQLJoinRowException();
    const int count = part->GetColumnCount();
    // With parts of 3 and 2 columns, index 4 fails 0..2, then becomes column 1 of the second part.
    if (index >= before && index < before + count) {
      return part->GetTableName() + "." + part->GetColumnName(index - before);
    }
    before += count;
  }
  throw CQuorvixSQLNoSuchColumnException(index);
}
