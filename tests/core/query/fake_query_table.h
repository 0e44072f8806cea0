// A table of fixed texts for the engine's tests that need no device.
#pragma once

#include <string>
#include <vector>

#include "core/query/sql_exception.h"
#include "core/query/table.h"

// Serves rows from memory through the CTable interface; the base is built first, so the column
// count is read before the names are moved away.
class FakeTable : public CTable {
 public:
  FakeTable(std::string name, std::vector<std::string> columns,
            std::vector<std::vector<std::string>> rows)
      : CTable(std::move(name), static_cast<int>(columns.size())),
        columns_(std::move(columns)),
        rows_(std::move(rows)) {
    Load();
  }

  int Load() override {
    RowIds.clear();
    // Ids start at 1 while rows_ starts at 0: three rows give ids 1, 2 and 3. Clearing first keeps
    // a second Load from doubling them.
    for (std::size_t i = 0; i < rows_.size(); ++i) RowIds.emplace_back(static_cast<int32_t>(i + 1));
    return 0;
  }

  std::string GetColumnName(int index) const override {
    if (index < 0 || index >= static_cast<int>(columns_.size())) {
      throw CQuorvixSQLNoSuchColumnException(index);
    }
    return columns_[static_cast<std::size_t>(index)];
  }

  std::string GetField(const CRow& row, std::string_view column) override {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // row.Index is the zero-based position, not the id, and must lie within rows_.
      if (columns_[c] == column) return rows_[static_cast<std::size_t>(row.Index)][c];
    }
    throw CQuorvixSQLNoSuchFieldException(std::string(column));
  }

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
};
