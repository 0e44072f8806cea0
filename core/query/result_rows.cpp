#include "core/query/result_rows.h"

#include <algorithm>
#include <new>

#include "core/query/expression.h"
#include "core/query/sql_exception.h"
#include "core/query/table.h"
#include "core/util/safe_sort.h"

CResultRow::CResultRow(const CRow& row, const std::vector<std::unique_ptr<CExpItem>>& items,
                       const std::vector<std::string>& labels) {
  Fill(row, items, labels);
}

void CResultRow::Clear() {
  if (count_ > kInPlace) {
    spilled_.clear();
  } else {
    for (std::size_t i = 0; i < count_; ++i) {
      in_place_[i].first.clear();
      in_place_[i].second.clear();
    }
  }
  count_ = 0;
}

void CResultRow::Fill(const CRow& row, const std::vector<std::unique_ptr<CExpItem>>& items,
                      const std::vector<std::string>& labels) {
  Clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CExpItem* item = items[i].get();
    if (item == nullptr) throw CQuorvixSQLBadSelectExpressionException(static_cast<int>(i));
    if (item->Kind == sqlparser::EXPRESSIONITEM_SELECT_STAR) {  // only CExpSelectStar has it
      AddAllColumns(row);
      continue;
    }
    std::string value = item->EvaluateString(&row);
    if (i < labels.size() && !labels[i].empty()) {
      SetAt(labels[i], std::move(value));
    } else {
      SetAt(item->GetText(), std::move(value));
    }
  }
}

void CResultRow::AddAllColumns(const CRow& row) {
  const int count = row.GetColumnCount();
  for (int c = 0; c < count; ++c) {
    std::string name = row.GetColumnName(c);
    std::string value = row.GetField(name);
    SetAt(std::move(name), std::move(value));
  }
}

void CResultRow::SetAt(std::string_view label, std::string value) {
  Entry* entries = Data();
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries[i].first == label) {
      entries[i].second = std::move(value);
      return;
    }
  }
  if (count_ < kInPlace) {
    in_place_[count_].first.assign(label);
    in_place_[count_].second = std::move(value);
  } else {
    if (count_ == kInPlace) {
      spilled_.reserve(2 * kInPlace);
      for (Entry& entry : in_place_) spilled_.push_back(std::exchange(entry, Entry()));
    }
    spilled_.emplace_back(std::string(label), std::move(value));
  }
  ++count_;
}

const std::string* CResultRow::Lookup(std::string_view label) const {
  for (const Entry& entry : Entries()) {
    if (entry.first == label) return &entry.second;
  }
  return nullptr;
}

namespace {

// The heap bytes behind a text, with the allocator's overhead.
uint64_t TextHeapBytes(const std::string& text) {
  return text.capacity() > 15 ? text.capacity() + 1 + 16 : 0;
}

}  // namespace

uint64_t CResultRow::HeapBytes() const {
  uint64_t bytes = sizeof(CResultRow) + 16;
  if (count_ > kInPlace) bytes += static_cast<uint64_t>(spilled_.capacity()) * sizeof(Entry) + 16;
  for (const Entry& entry : in_place_) bytes += TextHeapBytes(entry.first) + TextHeapBytes(entry.second);
  for (const Entry& entry : spilled_) bytes += TextHeapBytes(entry.first) + TextHeapBytes(entry.second);
  return bytes;
}

namespace {

// Orders pointers by address: a counting sort per 11 bits of the offsets from the lowest.
void SortByAddress(std::vector<CResultRow*>& rows) {
  if (rows.size() < 2) return;
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (const CResultRow* row : rows) {
    low = std::min(low, reinterpret_cast<uintptr_t>(row));
    high = std::max(high, reinterpret_cast<uintptr_t>(row));
  }
  constexpr int kBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kBits;
  std::vector<CResultRow*> out(rows.size());
  for (int shift = 0; shift < 64 && ((high - low) >> shift) != 0; shift += kBits) {
    auto digit = [&](const CResultRow* row) {
      return static_cast<std::size_t>(((reinterpret_cast<uintptr_t>(row) - low) >> shift) & (kDigits - 1));
    };
    std::vector<std::size_t> start(kDigits + 1, 0);
    for (const CResultRow* row : rows) ++start[digit(row) + 1];
    for (std::size_t d = 1; d <= kDigits; ++d) start[d] += start[d - 1];
    for (CResultRow* row : rows) out[start[digit(row)]++] = row;
    rows.swap(out);
  }
}

}  // namespace

CResultTable::~CResultTable() {
  // Sorted rows lie in no order in memory; freeing them in address order keeps the allocator on
  // memory it has just touched instead of missing the cache on every row. Without memory for the
  // order, rows_ frees them as they stand.
  try {
    std::vector<CResultRow*> rows;
    rows.reserve(rows_.size());
    for (const auto& row : rows_) {
      if (row) rows.push_back(row.get());
    }
    SortByAddress(rows);
    for (auto& row : rows_) static_cast<void>(row.release());
    for (CResultRow* row : rows) delete row;
  } catch (const std::bad_alloc&) {
    // Nothing was released yet: rows_ frees every row as it stands.
  }
}

uint32_t HashResultRow(const CResultRow& row) {
  uint32_t hash = 0;
  for (const auto& entry : row.Entries()) {
    for (char c : entry.second) {
      const auto byte = static_cast<signed char>(c);
      hash = hash * 33u + static_cast<uint32_t>(static_cast<int32_t>(byte));
    }
  }
  return hash;
}

bool SameResultValues(const CResultRow& a, const CResultRow& b) {
  const auto& x = a.Entries();
  const auto& y = b.Entries();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].second != y[i].second) return false;
  }
  return true;
}

int IsNumericValue(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return 1;
}

namespace {

// Compares two all-digit texts by the number they write, of any length.
int CompareDigits(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

namespace {

// Compares one order value of two rows; `digits` tells whether each is all digits.
int CompareValues(const std::string& x, bool x_digits, const std::string& y, bool y_digits) {
  if (x_digits && y_digits) return CompareDigits(x, y);
  // Byte order, unsigned: the code-point order of UTF-8 text, with case.
  const int c = std::string_view(x).compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool Ascending(const ResultSortContext& context, std::size_t i) {
  return context.ascending == nullptr || i >= context.ascending->size() ||
         (*context.ascending)[i] != 0;
}

}  // namespace

int CompareResultRows(const CResultRow& a, const CResultRow& b, const ResultSortContext* context) {
  if (context == nullptr || context->labels == nullptr) throw CQuorvixSQLSortException();
  const std::vector<std::string>& labels = *context->labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string* x = a.Lookup(labels[i]);
    const std::string* y = b.Lookup(labels[i]);
    if (x == nullptr || y == nullptr) throw CQuorvixSQLNoSuchFieldException(labels[i]);
    const int result = CompareValues(*x, IsNumericValue(*x) != 0, *y, IsNumericValue(*y) != 0);
    if (result != 0) return Ascending(*context, i) ? result : -result;
  }
  return 0;
}

namespace {

// One order value of a row, prepared for many comparisons: whether it is all digits and, if so, its
// digits after the leading zeros.
struct OrderKey {
  std::string_view text;
  std::string_view digits;
  bool numeric = false;

  OrderKey() = default;
  explicit OrderKey(std::string_view value) : text(value) {
    numeric = IsNumericValue(value) != 0;
    if (numeric) digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
  }
};

// The first sixteen bytes of a text as two big-endian numbers, zero-padded: unequal heads order as
// the whole texts do (a shorter text that is a prefix pads with zeros).
void TextHead(std::string_view value, uint64_t head[2]) {
  for (std::size_t i = 0; i < 16; ++i) {
    const uint64_t byte = i < value.size() ? static_cast<unsigned char>(value[i]) : 0u;
    head[i / 8] = (head[i / 8] << 8) | byte;
  }
}

// CompareValues on prepared keys.
int CompareKeys(const OrderKey& x, const OrderKey& y) {
  int c;
  if (x.numeric && y.numeric) {
    if (x.digits.size() != y.digits.size()) return x.digits.size() < y.digits.size() ? -1 : 1;
    c = x.digits.compare(y.digits);
  } else {
    c = x.text.compare(y.text);
  }
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

void SortResultRows(CResultTable& table, const std::vector<std::string>* labels,
                    const std::vector<unsigned>* ascending) {
  if (labels == nullptr || ascending == nullptr) return;
  const ResultSortContext context{labels, ascending};
  auto& rows = table.Rows();
  if (rows.size() < 2) return;  // nothing is compared
  // The order values of every row, looked up and prepared once: the comparisons then read them by
  // position. This gives the order of CompareResultRows; a row without a label fails as it would
  // there.
  const std::size_t n = labels->size();
  std::vector<char> descending(n);
  for (std::size_t k = 0; k < n; ++k) descending[k] = !Ascending(context, k);
  std::vector<OrderKey> keys;
  keys.reserve(rows.size() * n);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!rows[r]) {
        keys.emplace_back(std::string_view());
        continue;
      }
      const std::string* v = rows[r]->Lookup((*labels)[k]);
      if (v == nullptr) throw CQuorvixSQLNoSuchFieldException((*labels)[k]);
      keys.emplace_back(*v);
    }
  }
  // Sort small items in place of the rows: the head of each row's first order value, whether the
  // row is null or that value all digits, and the row's position (later values and whole texts are
  // read by position). Then move the rows: an error leaves the table as it was. Null rows go last.
  struct Item {
    uint64_t head[2] = {0, 0};
    uint32_t row = 0;
    bool null = false;
    bool numeric = true;  // no order value counts as the empty text, which is all digits
  };
  std::vector<Item> items(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Item& item = items[r];
    item.row = static_cast<uint32_t>(r);
    item.null = !rows[r];
    if (n != 0) {
      TextHead(keys[r * n].text, item.head);
      item.numeric = keys[r * n].numeric;
    }
  }
  const bool descending_first = n != 0 && descending[0] != 0;
  SafeSortValues(items, [&](const Item& x, const Item& y) {
    if (x.null || y.null) return !x.null && y.null;
    if (n == 0) return false;
    // Unequal heads of texts decide at once (computed, not branched on: the answer is
    // unpredictable).
    if (!x.numeric || !y.numeric) {
      if (x.head[0] != y.head[0]) return (x.head[0] < y.head[0]) != descending_first;
      if (x.head[1] != y.head[1]) return (x.head[1] < y.head[1]) != descending_first;
    }
    int c = CompareKeys(keys[x.row * n], keys[y.row * n]);
    if (c != 0) return (descending[0] ? -c : c) < 0;
    for (std::size_t k = 1; k < n; ++k) {
      c = CompareKeys(keys[x.row * n + k], keys[y.row * n + k]);
      if (c != 0) return (descending[k] ? -c : c) < 0;
    }
    return false;
  });
  std::vector<std::unique_ptr<CResultRow>> sorted;
  sorted.reserve(rows.size());
  for (const Item& item : items) sorted.push_back(std::move(rows[item.row]));
  rows = std::move(sorted);
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
