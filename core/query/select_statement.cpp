#include "core/query/select_statement.h"

#include <bit>
#include <unordered_map>

#include "core/query/sql_exception.h"
#include "core/query/sql_text.h"

// An equality between a column of the last table of a join and a column of an earlier table, when
// it is the first condition that the WHERE tree evaluates. The inner loop over the last table then
// visits only the rows whose value can be equal: the same rows, in the same order, as the full
// loop.
struct CSelectStatement::JoinLookup {
  std::string outer_name;    // qualified name read from the earlier tables
  std::string inner_column;  // column of the last table
  bool built = false;
  std::unordered_map<std::string, std::vector<int>> rows_by_key;
};

// Named, not unnamed: a member of the statement's collector has this type.
namespace select_rows {

// The kept rows of a DISTINCT by their hashes: an open-addressing table of row positions, probed
// from the hash's slot; rows with the same hash are told apart by their values.
class DistinctRows {
 public:
  // The position of a kept row with the values of `row`, or -1.
  int Find(const std::vector<std::unique_ptr<CResultRow>>& rows, const CResultRow& row,
           uint32_t hash) const {
    if (slots_.empty()) return -1;
    for (std::size_t i = Start(hash);; i = (i + 1) & mask_) {
      const int32_t at = slots_[i];
      if (at < 0) return -1;
      if (hashes_[static_cast<std::size_t>(at)] == hash &&
          SameResultValues(*rows[static_cast<std::size_t>(at)], row)) {
        return at;
      }
    }
  }
  // Records that the row at `position` (the next one, counting from 0) has `hash`.
  void Add(uint32_t hash) {
    if (2 * (hashes_.size() + 1) > slots_.size()) Grow();
    const auto position = static_cast<int32_t>(hashes_.size());
    hashes_.push_back(hash);
    Place(hash, position);
  }

 private:
  std::size_t Start(uint32_t hash) const {
    // The high bits of a multiplicative hash: every bit of `hash` counts.
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Place(uint32_t hash, int32_t position) {
    std::size_t i = Start(hash);
    while (slots_[i] >= 0) i = (i + 1) & mask_;
    slots_[i] = position;
  }
  void Grow() {
    const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
    slots_.assign(size, -1);
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    for (std::size_t p = 0; p < hashes_.size(); ++p) Place(hashes_[p], static_cast<int32_t>(p));
  }

  std::vector<int32_t> slots_;   // row positions, -1 for a free slot; at most half are used
  std::vector<uint32_t> hashes_;  // the hash of each kept row, by position
  std::size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace select_rows

// The result rows that Execute keeps, with DISTINCT applied as they come (the hash picks the
// slot, the values decide) and, for a join, what they hold and the combinations tested so far.
struct CSelectStatement::Collector {
  std::vector<std::unique_ptr<CResultRow>> rows;
  select_rows::DistinctRows seen;
  CResultRow scratch;  // a DISTINCT candidate, built before it is known to be kept
  bool join = false;
  std::string join_names;   // the joined tables, for the error
  uint64_t bytes = 0;       // estimated heap bytes of the kept rows of a join
  uint64_t tests = 0;       // combinations tested against WHERE
};

namespace {

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

std::string TableOf(const std::string& qualified) {
  const std::size_t dot = qualified.find('.');
  return dot == std::string::npos ? std::string() : qualified.substr(0, dot);
}

}  // namespace

CSelectStatement::CSelectStatement(std::string text,
                                   std::shared_ptr<const sqlparser::ISelectStmt> statement,
                                   CTableSource* source)
    : CSQLStatement(std::move(text)), Statement(std::move(statement)), Source(source) {}

void CSelectStatement::Build() {
  const sqlparser::ISelectStmt& s = *Statement;
  Distinct = s.Distinct();

  const auto& select = s.SelectExpressionList();
  for (int i = 1; i <= select.Count(); ++i) {
    const sqlparser::IGenericStack* stack = select.Item(i);
    if (stack == nullptr) continue;
    std::unique_ptr<CExpItem> item = BuildExpression(*stack);
    const bool star = dynamic_cast<const CExpSelectStar*>(item.get()) != nullptr;
    std::string label = stack->AsName();
    if (label.empty() && item) label = item->GetText();
    SelectItems.push_back(std::move(item));
    if (star) {
      ColumnLabels.clear();
      break;
    }
    ColumnLabels.push_back(std::move(label));
  }

  const auto& tables = s.TableIdentList();
  for (int i = 1; i <= tables.Count(); ++i) {
    if (const sqlparser::ITableIdent* t = tables.Item(i)) TableNames.push_back(t->Name());
  }

  Where = BuildExpression(s.WhereExpressionStack());

  const auto& group = s.GroupByObjList();
  for (int i = 1; i <= group.Count(); ++i) {
    if (const sqlparser::IColumnIdent* c = group.Item(i)) {
      GroupBy.push_back(c->TableName() + "." + c->ColumnName());
    }
  }

  Having = BuildExpression(s.HavingExpressionStack());

  const auto& order = s.OrderByObjList();
  for (int i = 1; i <= order.Count(); ++i) {
    const sqlparser::IOrderByObj* o = order.Item(i);
    if (o == nullptr) continue;
    OrderAscending.push_back(static_cast<unsigned>(o->Asc()));
    const sqlparser::IColumnIdent* c = o->ColumnIdent();
    OrderColumns.push_back(c->TableName().empty() ? c->ColumnName()
                                                  : c->TableName() + "." + c->ColumnName());
  }
}

void CSelectStatement::Execute(CResultTable* result) {
  std::vector<std::unique_ptr<CTable>> tables;
  for (const std::string& name : TableNames) {
    std::unique_ptr<CTable> table = Source->GetTable(name);
    if (!table) throw CQuorvixSQLNoSuchTableException(name);
    table->Load();
    tables.push_back(std::move(table));
  }
  if (tables.empty()) throw CQuorvixSQLNoTablesSpecifiedException();

  Collector kept;
  if (tables.size() == 1) {
    CollectRows(*tables[0], kept);
  } else {
    JoinRows(tables, kept);
  }
  result->Rows().reserve(result->Rows().size() + kept.rows.size());
  for (auto& row : kept.rows) result->Add(std::move(row));

  if (!OrderColumns.empty()) SortResultRows(*result, &OrderColumns, &OrderAscending);
}

void CSelectStatement::Keep(const CRow& row, Collector& kept) {
  if (!Distinct) {
    kept.rows.push_back(std::make_unique<CResultRow>(row, SelectItems, ColumnLabels));
  } else {
    kept.scratch.Fill(row, SelectItems, ColumnLabels);
    const uint32_t hash = HashResultRow(kept.scratch);
    if (kept.seen.Find(kept.rows, kept.scratch, hash) >= 0) return;
    kept.rows.push_back(std::make_unique<CResultRow>(std::move(kept.scratch)));
    kept.seen.Add(hash);
  }
  if (kept.join) {
    kept.bytes += kept.rows.back()->HeapBytes();
    if (kept.bytes > kMaxJoinRowBytes) throw CQuorvixSQLJoinTooLargeException(kept.join_names);
  }
}

void CSelectStatement::CollectRows(CTable& table, Collector& kept) {
  const int count = table.GetRowCount();
  for (int i = 0; i < count; ++i) {
    CRow row(&table, i);
    if (Matches(row)) Keep(row, kept);
  }
}

void CSelectStatement::JoinRows(std::vector<std::unique_ptr<CTable>>& tables, Collector& kept) {
  uint64_t combinations = 1;
  std::string names;
  for (const auto& table : tables) {
    if (!table) throw CQuorvixSQLBadJoinTableException();
    combinations = SaturatingProduct(combinations, static_cast<uint64_t>(table->GetRowCount()));
    if (!names.empty()) names += ", ";
    names += table->Name;
  }
  if (combinations > kMaxJoinCombinations) throw CQuorvixSQLJoinTooLargeException(names);
  if (combinations == 0) return;  // some table is empty: there is no combination to test
  kept.join = true;
  kept.join_names = names;

  // Look for an equality that the lookup can serve: the first condition evaluated, between a
  // column of the last table (whose name no earlier table has) and one of an earlier table.
  std::unique_ptr<JoinLookup> lookup;
  const CExpItem* first = Where.get();
  while (auto* op = dynamic_cast<const CExpBinOp*>(first)) {
    if (op->Kind != sqlparser::EXPRESSIONITEM_BOOLEAN || op->Op != 'a') break;
    first = op->Left.get();
  }
  auto* eq = dynamic_cast<const CExpBinOp*>(first);
  if (eq != nullptr && eq->Op == '=' &&
      (eq->Kind == sqlparser::EXPRESSIONITEM_COMPARISON ||
       eq->Kind == sqlparser::EXPRESSIONITEM_BOOLEAN) &&
      dynamic_cast<const CExpField*>(eq->Left.get()) != nullptr &&
      dynamic_cast<const CExpField*>(eq->Right.get()) != nullptr) {
    const std::string& last = tables.back()->Name;
    auto earlier = [&](const std::string& name) {
      for (std::size_t k = 0; k + 1 < tables.size(); ++k) {
        if (tables[k]->Name == name) return true;
      }
      return false;
    };
    const std::string a = eq->Left->Text, b = eq->Right->Text;
    const std::string ta = TableOf(a), tb = TableOf(b);
    if (!earlier(last) && !ta.empty() && !tb.empty()) {
      if (ta == last && earlier(tb)) {
        lookup = std::make_unique<JoinLookup>();
        lookup->outer_name = b;
        lookup->inner_column = a.substr(ta.size() + 1);
      } else if (tb == last && earlier(ta)) {
        lookup = std::make_unique<JoinLookup>();
        lookup->outer_name = a;
        lookup->inner_column = b.substr(tb.size() + 1);
      }
    }
  }

  // Every combination of the tables before the last is tested at least once (the lookup serves
  // only the last table): when those alone pass the bound, the join is refused before it starts.
  uint64_t outer = 1;
  for (std::size_t k = 0; k + (lookup ? 1 : 0) < tables.size(); ++k) {
    outer = SaturatingProduct(outer, static_cast<uint64_t>(tables[k]->GetRowCount()));
  }
  if (outer > kMaxJoinTests) throw CQuorvixSQLJoinTooLargeException(names);

  CRowJoined joined;
  JoinFrom(0, tables, joined, lookup.get(), kept);
}

void CSelectStatement::JoinFrom(std::size_t k, std::vector<std::unique_ptr<CTable>>& tables,
                                CRowJoined& joined, JoinLookup* lookup, Collector& kept) {
  if (k >= tables.size() || !tables[k]) throw CQuorvixSQLBadJoinTableException();
  CTable& table = *tables[k];
  const bool last = k + 1 == tables.size();
  auto visit = [&](int i) {
    CRow part(&table, i);
    joined.AddPart(&part);
    if (!last) {
      JoinFrom(k + 1, tables, joined, lookup, kept);
    } else {
      if (++kept.tests > kMaxJoinTests) throw CQuorvixSQLJoinTooLargeException(kept.join_names);
      if (Matches(joined)) Keep(joined, kept);
    }
    joined.RemoveLastPart();
  };

  const int count = table.GetRowCount();
  if (!last || lookup == nullptr || count < 2) {
    for (int i = 0; i < count; ++i) visit(i);
    return;
  }
  // The first row as the full loop has it, so that its errors come first as they would there.
  visit(0);
  const std::string key = SqlFoldKey(joined.GetField(lookup->outer_name));
  if (!lookup->built) {
    for (int i = 0; i < count; ++i) {
      CRow row(&table, i);
      lookup->rows_by_key[SqlFoldKey(row.GetField(lookup->inner_column))].push_back(i);
    }
    lookup->built = true;
  }
  const auto it = lookup->rows_by_key.find(key);
  if (it == lookup->rows_by_key.end()) return;
  for (int i : it->second) {
    if (i != 0) visit(i);
  }
}
