// What a SELECT hands back: a CResultTable of CResultRow maps from column label to value text, with
// the operations that shape it (distinct rows, ordering) and the text helpers of the report writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CExpItem;
class CRow;

// One result row: labels with their values. A label occurs once; a later entry under the same label
// replaces the value and keeps the label's place. Entries keep the order in which labels were first
// added, which is the same for every row of one statement. A row of a few entries holds them in
// place (no allocation but the texts' own).
class CResultRow {
 public:
  using Entry = std::pair<std::string, std::string>;

  CResultRow() = default;
  // Adds, for each select item in order, its value under its label (label i, or the item's GetText
  // when label i is empty); a star item adds every column of the row. A null item raises
  // CQuorvixSQLBadSelectExpressionException with its index.
  CResultRow(const CRow& row, const std::vector<std::unique_ptr<CExpItem>>& items,
             const std::vector<std::string>& labels);
  virtual ~CResultRow() = default;
  CResultRow(const CResultRow&) = default;
  CResultRow& operator=(const CResultRow&) = default;
  // The moved-from row is left empty.
  CResultRow(CResultRow&& other) noexcept
      : in_place_(std::move(other.in_place_)),
        spilled_(std::move(other.spilled_)),
        count_(std::exchange(other.count_, 0)) {}
  CResultRow& operator=(CResultRow&& other) noexcept {
    in_place_ = std::move(other.in_place_);
    spilled_ = std::move(other.spilled_);
    count_ = std::exchange(other.count_, 0);
    return *this;
  }

  // Empties the row and adds the values as the constructor does.
  void Fill(const CRow& row, const std::vector<std::unique_ptr<CExpItem>>& items,
            const std::vector<std::string>& labels);

  // Adds every column of the row under its name (a joined row's names are "table.column").
  void AddAllColumns(const CRow& row);

  void SetAt(std::string_view label, std::string value);
  // The value under the label, or null when the row has no such label.
  const std::string* Lookup(std::string_view label) const;
  int GetCount() const { return static_cast<int>(count_); }
  // The entries in order; valid until the row next changes.
  std::span<const Entry> Entries() const { return {Data(), count_}; }
  // The heap bytes that the row holds, with the allocator's overhead.
  uint64_t HeapBytes() const;

 private:
  static constexpr std::size_t kInPlace = 4;

  const Entry* Data() const { return count_ <= kInPlace ? in_place_.data() : spilled_.data(); }
  Entry* Data() { return count_ <= kInPlace ? in_place_.data() : spilled_.data(); }
  // Empties the row; the texts keep their room for the next Fill.
  void Clear();

  // Entries [0, count_) are in in_place_ while there are at most kInPlace of them, else all are in
  // spilled_; the unused places hold empty texts.
  std::array<Entry, kInPlace> in_place_;
  std::vector<Entry> spilled_;
  std::size_t count_ = 0;
};

// The rows of a result, owned; a slot may hold null.
class CResultTable {
 public:
  CResultTable() = default;
  ~CResultTable();
  CResultTable(CResultTable&&) = default;
  CResultTable& operator=(CResultTable&&) = default;

  int GetSize() const { return static_cast<int>(rows_.size()); }
  CResultRow* GetAt(int index) const { return rows_.at(static_cast<std::size_t>(index)).get(); }
  void Add(std::unique_ptr<CResultRow> row) { rows_.push_back(std::move(row)); }
  std::vector<std::unique_ptr<CResultRow>>& Rows() { return rows_; }
  const std::vector<std::unique_ptr<CResultRow>>& Rows() const { return rows_; }

 private:
  std::vector<std::unique_ptr<CResultRow>> rows_;
};

// The labels and ascending flags of one sort.
struct ResultSortContext {
  const std::vector<std::string>* labels = nullptr;
  const std::vector<unsigned>* ascending = nullptr;
};

// The row's values joined in entry order, hashed: h = h * 33 + byte (read as a signed char),
// 32-bit.
uint32_t HashResultRow(const CResultRow& row);

// True when both rows hold the same values in the same order (case-sensitive).
bool SameResultValues(const CResultRow& a, const CResultRow& b);

// Sorts the rows by the labels (nonzero flag: ascending). Does nothing when either list is null.
// Rows that compare equal keep their order. On an error the table keeps its rows, unsorted.
void SortResultRows(CResultTable& table, const std::vector<std::string>* labels,
                    const std::vector<unsigned>* ascending);

// <0, 0 or >0 by the sort's labels in order. Two all-digit values compare by magnitude, others as
// bytes with case. A null context raises CQuorvixSQLSortException; a row without a label raises
// CQuorvixSQLNoSuchFieldException with the label.
int CompareResultRows(const CResultRow& a, const CResultRow& b, const ResultSortContext* context);

// 1 when every character is a digit 0 to 9 (the empty text included), else 0.
int IsNumericValue(std::string_view text);

// "&" to "&amp;", then "<" to "&lt;", then ">" to "&gt;".
std::string EscapeHtml(std::string_view text);
