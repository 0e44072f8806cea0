// One SELECT over the tables of a CTableSource: construct, Build once, Execute once, destroy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/query/expression.h"
#include "core/query/result_rows.h"
#include "core/query/table.h"
#include "sqlparser/parser.h"

// Bounds of a join, each refused with CQuorvixSQLJoinTooLargeException: the product of the table
// sizes, the combinations tested against WHERE, and the (estimated) heap bytes of the rows it keeps.
inline constexpr uint64_t kMaxJoinCombinations = 250'000'000;
inline constexpr uint64_t kMaxJoinTests = 10'000'000;
inline constexpr uint64_t kMaxJoinRowBytes = 256ull << 20;

class CSQLStatement {
 public:
  explicit CSQLStatement(std::string text) : SqlText(std::move(text)) {}
  virtual ~CSQLStatement() = default;
  CSQLStatement(const CSQLStatement&) = delete;
  CSQLStatement& operator=(const CSQLStatement&) = delete;

  virtual void Build() = 0;
  virtual void Execute(CResultTable* result) = 0;

  std::string SqlText;  // the statement text as the caller passed it
};

class CSelectStatement : public CSQLStatement {
 public:
  // `source` must outlive the statement.
  CSelectStatement(std::string text, std::shared_ptr<const sqlparser::ISelectStmt> statement,
                   CTableSource* source);

  // Reads the parsed statement into expression trees and name lists. Raises
  // CQuorvixSQLExpressionStackUnderflowException.
  void Build() override;
  // Appends the result rows to `result`. Raises the engine's exceptions; device failures pass
  // through. On an error `result` holds only the rows already moved to it.
  void Execute(CResultTable* result) override;

  std::vector<std::string> ColumnLabels;  // one per select expression; empty for a star select
  std::shared_ptr<const sqlparser::ISelectStmt> Statement;
  CTableSource* Source;  // not owned
  int Distinct = 0;
  std::vector<std::unique_ptr<CExpItem>> SelectItems;
  std::vector<std::string> TableNames;
  std::unique_ptr<CExpItem> Where;
  std::vector<std::string> GroupBy;  // kept, not applied
  std::unique_ptr<CExpItem> Having;  // kept, not applied
  std::vector<std::string> OrderColumns;
  std::vector<unsigned> OrderAscending;

 private:
  struct JoinLookup;
  struct Collector;
  // Adds the result row of `row` unless DISTINCT finds its values kept already.
  void Keep(const CRow& row, Collector& kept);
  void CollectRows(CTable& table, Collector& kept);
  void JoinRows(std::vector<std::unique_ptr<CTable>>& tables, Collector& kept);
  void JoinFrom(std::size_t k, std::vector<std::unique_ptr<CTable>>& tables, CRowJoined& joined,
                JoinLookup* lookup, Collector& kept);
  bool Matches(const CRow& row) const { return !Where || Where->EvaluateBool(&row); }
};
