/*
 * Checks how query results are labelled, hashed, compared, escaped and sorted. Small helpers build
 * rows and tables from literal text and turn one column back into a comma-joined string, so an
 * expected order reads as one value. The sort tests go from fixed cases through errors and two
 * concurrent sorts to random tables, where SortResultRows must agree with a plain sort that calls
 * CompareResultRows for each pair. Sorting works in place on the table, so checks made after a
 * failed or skipped sort look at the order left by the sort before.
 */
#include "core/query/result_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/query/expression.h"
#include "core/query/fake_query_table.h"
#include "core/query/sql_exception.h"
#include "core/util/safe_sort.h"

namespace {

// Entries go through SetAt one by one in the order written, so a repeated label exercises its
// replacement rule.
std::unique_ptr<CResultRow> Row(
    std::initializer_list<std::pair<std::string, std::string>> entries) {
  auto row = std::make_unique<CResultRow>();
  for (const auto& [label, value] : entries) row->SetAt(label, value);
  return row;
}

// Lookup's result is dereferenced unchecked, so each row must be non-null and carry the label. An
// empty value still gets its comma: empty, 1, 9 gives ",1,9".
std::string Column(const CResultTable& table, const std::string& label) {
  std::string out;
  bool first = true;
  for (const auto& row : table.Rows()) {
    if (!first) out += ",";
    first = false;
    out += *row->Lookup(label);
  }
  return out;
}

// Each inner list needs at least as many values as there are labels; values beyond the last label
// are ignored.
CResultTable TableOf(const std::vector<std::vector<std::string>>& values,
                     const std::vector<std::string>& labels) {
  CResultTable table;
  for (const auto& v : values) {
    auto row = std::make_unique<CResultRow>();
    for (std::size_t i = 0; i < labels.size(); ++i) row->SetAt(labels[i], v[i]);
    table.Add(std::move(row));
  }
  return table;
}

TEST(ResultRowTest, LabelsAreUniqueAndKeepTheirPlace) {
  // The second "a" replaces the value 1 with 3 but stays at index 0, so three entries leave a
  // count of 2.
  auto row = Row({{"a", "1"}, {"b", "2"}, {"a", "3"}});
  EXPECT_EQ(row->GetCount(), 2);
  EXPECT_EQ(*row->Lookup("a"), "3");
  EXPECT_EQ(row->Entries()[0].first, "a");
  EXPECT_EQ(row->Lookup("c"), nullptr);
}

TEST(ResultRowTest, BuiltFromSelectItems) {
  FakeTable table{"t", {"title", "length"}, {{"Song", "180"}}};
  CRow row(&table, 0);
  std::vector<std::unique_ptr<CExpItem>> items;
  items.push_back(std::make_unique<CExpField>("title"));
  items.push_back(std::make_unique<CExpBinOp>(3, "*", std::make_unique<CExpField>("length"),
                                              std::make_unique<CExpLiteral>("2")));
  items.push_back(std::make_unique<CExpField>("title"));
  // A non-empty alias becomes the label, and an empty one falls back to the item's own text. That
  // is why "title" can appear twice here, once as "t", without the two merging.
  CResultRow result(row, items, {"t", "", ""});
  EXPECT_EQ(result.GetCount(), 3);
  EXPECT_EQ(*result.Lookup("t"), "Song");
  EXPECT_EQ(*result.Lookup("length * 2"), "360");
  EXPECT_EQ(*result.Lookup("title"), "Song");

  std::vector<std::unique_ptr<CExpItem>> star;
  star.push_back(std::make_unique<CExpSelectStar>());
  // A star yields one entry per table column, labelled with the column name, and needs no alias.
  CResultRow all(row, star, {});
  ASSERT_EQ(all.GetCount(), 2);
  EXPECT_EQ(all.Entries()[1], (std::pair<std::string, std::string>{"length", "180"}));

  // The null item sits at index 3, the number expected at the end of the description.
  items.push_back(nullptr);
  try {
    CResultRow bad(row, items, {"t", "", "", ""});
    FAIL();
  } catch (const CQuorvixSQLBadSelectExpressionException& e) {
    EXPECT_EQ(e.GetDescription(), "Bad select expression.\n\n\n3");
  }
}

// Each byte is added after multiplying the running value by 33, starting from 0: "ab" gives 97 *
// 33 + 98 = 3299. Bytes above 0x7F count as negative, so the two-byte case comes to -2100, which
// wraps to 4294965196 as an unsigned value.
TEST(ResultRowTest, HashReadsBytesAsSignedChars) {
  EXPECT_EQ(HashResultRow(*Row({})), 0u);
  EXPECT_EQ(HashResultRow(*Row({{"a", "A"}})), 65u);
  EXPECT_EQ(HashResultRow(*Row({{"a", "ab"}})), 97u * 33u + 98u);
  // (ab, c) and (a, bc) hash alike; values only, not labels.
  EXPECT_EQ(HashResultRow(*Row({{"x", "ab"}, {"y", "c"}})),
            HashResultRow(*Row({{"p", "a"}, {"q", "bc"}})));
  // 0xC3 0xA9 as signed chars: -61, -87.
  EXPECT_EQ(HashResultRow(*Row({{"a", "\xC3\xA9"}})), static_cast<uint32_t>(-61 * 33 - 87));
  // Equal hashes do not prove equal rows, so this comparison must keep value boundaries apart.
  // Like the hash it ignores labels, and it is case-sensitive.
  EXPECT_FALSE(SameResultValues(*Row({{"x", "ab"}, {"y", "c"}}), *Row({{"x", "a"}, {"y", "bc"}})));
  EXPECT_TRUE(SameResultValues(*Row({{"x", "ab"}}), *Row({{"y", "ab"}})));
  EXPECT_FALSE(SameResultValues(*Row({{"x", "AB"}}), *Row({{"x", "ab"}})));
}

// Only digits, or nothing at all, count as numeric; a sign, a point or a space makes the value
// text. Escaping is not idempotent: text that already holds an entity has its ampersand escaped
// again.
TEST(ResultRowTest, IsNumericValueAndEscapeHtml) {
  EXPECT_EQ(IsNumericValue(""), 1);
  EXPECT_EQ(IsNumericValue("0123"), 1);
  EXPECT_EQ(IsNumericValue("-5"), 0);
  EXPECT_EQ(IsNumericValue("1.5"), 0);
  EXPECT_EQ(IsNumericValue(" 1"), 0);
  EXPECT_EQ(EscapeHtml("a<b & c>d"), "a&lt;b &amp; c&gt;d");
  EXPECT_EQ(EscapeHtml("&lt;"), "&amp;lt;");
  EXPECT_EQ(EscapeHtml("\"quoted\" 'x'"), "\"quoted\" 'x'");
}

TEST(SortResultRowsTest, NumbersTextsAndDirections) {
  struct Case {
    std::vector<std::string> values;
    unsigned ascending;
    const char* sorted;
  };
  // Two all-digit values compare by number, any other pair by unsigned bytes, so "Z" (0x5A)
  // precedes "a" (0x61) and 0xC3 follows "z". The long numbers guard against truncation:
  // 4294967301 cut to 32 bits would be 5 and land before 999, and 18446744073709551616 would wrap
  // to 0 in 64 bits.
  const Case cases[] = {
      {{"10", "9", "", "1"}, 1, ",1,9,10"},  // empty counts as numeric 0
      {{"10", "9", "", "1"}, 0, "10,9,1,"},
      {{"apple", "Zebra", "banana"}, 1, "Zebra,apple,banana"},
      {{"10", "-5", "3"}, 1, "-5,3,10"},    // -5 is text against the others
      {{"007", "7", "08"}, 1, "007,7,08"},  // equal values keep their order
      {{"4294967301", "4294967296", "999"}, 1, "999,4294967296,4294967301"},
      {{"18446744073709551616", "18446744073709551615"},
       1,
       "18446744073709551615,18446744073709551616"},
      {{"\xC3\xA9", "z", "E"}, 1, "E,z,\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> values;
    for (const auto& v : c.values) values.push_back({v});
    CResultTable table = TableOf(values, {"v"});
    std::vector<std::string> labels{"v"};
    std::vector<unsigned> asc{c.ascending};
    SortResultRows(table, &labels, &asc);
    EXPECT_EQ(Column(table, "v"), c.sorted);
  }
}

TEST(SortResultRowsTest, TwoKeysAndErrors) {
  CResultTable table = TableOf({{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "1"}}, {"k", "n"});
  std::vector<std::string> labels{"k", "n"};
  // Flags pair with labels by index: "k" ascending, then "n" descending among equal keys, so the
  // two "a" rows give 2, 1 and the two "b" rows 3, 1.
  std::vector<unsigned> asc{1, 0};
  SortResultRows(table, &labels, &asc);
  EXPECT_EQ(Column(table, "k") + "|" + Column(table, "n"), "a,a,b,b|2,1,3,1");

  // A missing list does nothing.
  SortResultRows(table, nullptr, &asc);
  SortResultRows(table, &labels, nullptr);
  EXPECT_EQ(Column(table, "n"), "2,1,3,1");

  std::vector<std::string> missing{"title"};
  try {
    SortResultRows(table, &missing, &asc);
    FAIL();
  } catch (const CQuorvixSQLNoSuchFieldException& e) {
    EXPECT_EQ(e.GetDescription(), "No such field.\n\ntitle\n0");
  }
  // The table keeps every row after a failed sort.
  EXPECT_EQ(Column(table, "n"), "2,1,3,1");

  try {
    // Without a context there are no labels to compare by, so the comparison throws instead of
    // calling the rows equal.
    CompareResultRows(*table.GetAt(0), *table.GetAt(1), nullptr);
    FAIL();
  } catch (const CQuorvixSQLSortException& e) {
    EXPECT_EQ(e.GetDescription(), "Sort failed.\n\n\n0");
  }
}

TEST(SortResultRowsTest, EachSortSeesItsOwnContext) {
  std::vector<std::vector<std::string>> values;
  // The last row is {"1999", "1"}: it has the largest x and the smallest y, so it comes first both
  // in the descending sort by x and in the ascending sort by y.
  for (int i = 0; i < 2000; ++i) values.push_back({std::to_string(i), std::to_string(2000 - i)});
  std::string up, down;
  std::thread a([&] {
    for (int r = 0; r < 20; ++r) {
      CResultTable t = TableOf(values, {"x", "y"});
      std::vector<std::string> l{"x"};
      std::vector<unsigned> f{0};
      SortResultRows(t, &l, &f);
      up = *t.GetAt(0)->Lookup("x");
    }
  });
  std::thread b([&] {
    for (int r = 0; r < 20; ++r) {
      CResultTable t = TableOf(values, {"x", "y"});
      std::vector<std::string> l{"y"};
      std::vector<unsigned> f{1};
      SortResultRows(t, &l, &f);
      down = *t.GetAt(0)->Lookup("x");
    }
  });
  // Each string is written by one thread only and read after both joins, so neither needs a lock.
  a.join();
  b.join();
  EXPECT_EQ(up, "1999");
  EXPECT_EQ(down, "1999");
}

// The sort prepares its values once; on random tables (all-digit values with leading zeros and of
// every length, texts sharing long prefixes, bytes above 0x7F, empty values, a NUL inside a value,
// null rows, no, one or two labels in both directions) it must give exactly the permutation that
// the stable sort with CompareResultRows gives, even where mixed digit and text values make that
// order intransitive.
TEST(SortResultRowsTest, SameOrderAsCompareResultRowsOnRandomTables) {
  // A fixed seed makes a failing round, printed by the assertion, come up again on the next run.
  std::mt19937 random(18);
  const std::vector<std::string> parts = {"0", "00", "1", "9", "10", "123456789", "Title ", "title ",
                                          "a", "Z", "\xC3\xA9", "\xFF", " ", "-", std::string(1, '\0')};
  // Joins zero to four parts, so about one value in five is empty.
  auto value = [&] {
    std::string v;
    const std::size_t n = random() % 5;
    for (std::size_t i = 0; i < n; ++i) v += parts[random() % parts.size()];
    return v;
  };
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 2 + random() % 60;
    CResultTable table;
    std::vector<const CResultRow*> original;
    for (std::size_t r = 0; r < count; ++r) {
      if (random() % 20 == 0) {
        table.Add(nullptr);
      } else {
        auto row = std::make_unique<CResultRow>();
        row->SetAt("a", value());
        row->SetAt("b", value());
        table.Add(std::move(row));
      }
      // Pointers identify the rows, so two rows with equal values that change places are still
      // noticed.
      original.push_back(table.GetAt(static_cast<int>(r)));
    }
    const std::vector<std::vector<std::string>> label_lists = {{"a", "b"}, {"b"}, {"b", "a"}, {}};
    const std::vector<std::string>& labels = label_lists[random() % label_lists.size()];
    const std::vector<unsigned> asc{static_cast<unsigned>(random() % 2), static_cast<unsigned>(random() % 2)};
    const ResultSortContext context{&labels, &asc};
    std::vector<const CResultRow*> expected = original;
    // Null rows go last and tie with each other. The order can run in a circle: "9" < "10" by
    // number, "10" < "1a" and "1a" < "9" by text. std::sort requires a strict weak ordering and
    // has undefined behaviour without one, hence SafeSort.
    SafeSort(expected.begin(), expected.end(), [&](const CResultRow* x, const CResultRow* y) {
      if (x == nullptr || y == nullptr) return x != nullptr && y == nullptr;
      return CompareResultRows(*x, *y, &context) < 0;
    });
    SortResultRows(table, &labels, &asc);
    for (std::size_t r = 0; r < count; ++r) ASSERT_EQ(table.GetAt(static_cast<int>(r)), expected[r]) << round;
  }
}

}  // namespace
