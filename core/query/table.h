// Tables and rows as the query engine reads them.
//
// A CTable loads its row ids once and produces each column value on demand. A CRow names one row of
// one table; a CRowJoined combines one row of each table of a multi-table statement and reads
// qualified names ("audio.title"). Rows do not own their tables or parts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"

class CRow;

class CTable {
 public:
  CTable(std::string name, int column_count) : Name(std::move(name)), ColumnCount(column_count) {}
  virtual ~CTable() = default;
  CTable(const CTable&) = delete;
  CTable& operator=(const CTable&) = delete;

  // Fills RowIds (emptied first); returns 0. Device failures pass through.
  virtual int Load() = 0;
  // The name of column `index`; CQuorvixSQLNoSuchColumnException outside the table's list.
  virtual std::string GetColumnName(int index) const = 0;
  // The value of `column` in row `row.Index`; CQuorvixSQLNoSuchFieldException for an unknown name.
  virtual std::string GetField(const CRow& row, std::string_view column) = 0;

  int GetRowCount() const { return static_cast<int>(RowIds.size()); }
  std::string GetName() const { return Name; }

  std::string Name;
  int ColumnCount;  // the columns a star select lists
  std::vector<KernelId> RowIds;
};

// Turns a table name into a new table object, or null when it has no table of that name.
class CTableSource {
 public:
  virtual ~CTableSource() = default;
  virtual std::unique_ptr<CTable> GetTable(const std::string& name) = 0;
};

class CRow {
 public:
  CRow(CTable* table, int index) : Index(index), Table(table) {}
  virtual ~CRow() = default;
  CRow(const CRow&) = delete;
  CRow& operator=(const CRow&) = delete;

  virtual std::string GetField(std::string_view column) const {
    return Table->GetField(*this, column);
  }
  virtual int GetColumnCount() const { return Table->ColumnCount; }
  virtual std::string GetColumnName(int index) const { return Table->GetColumnName(index); }
  virtual std::string GetTableName() const { return Table->Name; }

  int Index;
  CTable* Table;  // not owned
};

// One row of each table of a join, in FROM order. Reads "table.column" names only.
class CRowJoined : public CRow {
 public:
  CRowJoined() : CRow(nullptr, 0) {}

  void AddPart(CRow* part) { Parts.push_back(part); }
  // CQuorvixSQLJoinRowUnderflowException when there is no part.
  void RemoveLastPart();

  // The part named by the text before the first dot; CQuorvixSQLBadJoinRowFieldException without a
  // dot, CQuorvixSQLNoSuchFieldException when no part has that table name.
  std::string GetField(std::string_view column) const override;
  int GetColumnCount() const override;
  // "table.column" of the part whose columns reach `index`.
  std::string GetColumnName(int index) const override;
  std::string GetTableName() const override { return "joined"; }

  std::vector<CRow*> Parts;  // not owned
};
