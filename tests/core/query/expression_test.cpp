/*
 * Pins down how SQL conditions and select expressions are turned into trees and what those trees
 * yield for a row. Each expression test passes SQL through the built-in parser, hands the
 * resulting stack to BuildExpression and evaluates the tree against a two-row fake table or
 * inspects its nodes. The text-to-integer and case-folding helpers are tested directly, without a
 * parser. Many expectations record behaviour that differs from standard SQL, so a change in the
 * evaluator that looks harmless can show up here.
 */
#include "core/query/expression.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/query/fake_query_table.h"
#include "core/query/sql_exception.h"
#include "core/query/sql_text.h"

namespace {

// The parser is destroyed on return, so the tree has to stay usable without it; callers evaluate
// it only afterwards.
std::unique_ptr<CExpItem> Where(const std::string& condition) {
  auto parser = sqlparser::MakeBuiltInParser();
  parser->ParseSQL("SELECT id FROM t WHERE " + condition);
  return BuildExpression(parser->SelectStmt()->WhereExpressionStack());
}

std::unique_ptr<CExpItem> Select(const std::string& expression) {
  auto parser = sqlparser::MakeBuiltInParser();
  parser->ParseSQL("SELECT " + expression + " FROM t");
  return BuildExpression(*parser->SelectStmt()->SelectExpressionList().Item(1));
}

class ExpressionTest : public ::testing::Test {
 protected:
  // The second row's empty year and its "-12abc" exercise conversion of texts that are not plain
  // numbers. In the first row, 4294967301 is 2^32 + 5 and becomes 5 as an integer.
  FakeTable table_{"t",
                   {"title", "artist", "year", "length", "genre", "big"},
                   {{"Heartbeat", "The Beat", "1995", "3:45", "", "4294967301"},
                    {"abc", "", "", "300", "Rock", "-12abc"}}};
  // Both rows point at table_, which is declared before them and therefore outlives them.
  CRow first_{&table_, 0};
  CRow second_{&table_, 1};

  // Any nonzero result becomes 1, so a bare number can serve as a condition: "length - 3" is 0 for
  // "3:45" and 297 for "300", listed as 0 and 1.
  int True(const std::string& condition, const CRow& row) {
    return Where(condition)->EvaluateBool(&row) != 0 ? 1 : 0;
  }
};

TEST(SqlTextTest, IntegerRule) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading blanks and one sign are accepted, and reading stops at the first character that is not
  // a digit, so "- 8" gives 0. Large values wrap modulo 2^32 instead of saturating: 2147483648
  // becomes INT_MIN.
  const Case cases[] = {
      {"3:45", 3},
      {"1.5", 1},
      {"abc", 0},
      {"", 0},
      {"  42x", 42},
      {"\t-7", -7},
      {"+8", 8},
      {"- 8", 0},
      {"01995", 1995},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},
      {"4294967301", 5},
      {"-2147483648", INT_MIN},
      {"99999999999999999999", 1661992959},  // 10^20 - 1 mod 2^32
  };
  for (const Case& c : cases) EXPECT_EQ(SqlTextToInt(c.text), c.value) << c.text;
}

TEST(SqlTextTest, CaseBlindEqualityAndContainment) {
  EXPECT_TRUE(SqlEqualNoCase("ABC", "abc"));
  EXPECT_FALSE(SqlEqualNoCase("abc", "abcd"));
  // Case folding has to cover UTF-8 letters beyond ASCII, not just single bytes.
  EXPECT_TRUE(SqlEqualNoCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
  EXPECT_TRUE(SqlContainsNoCase("Heartbeat", "BEAT"));
  EXPECT_TRUE(SqlContainsNoCase("anything", ""));
  EXPECT_FALSE(SqlContainsNoCase("beat", "beats"));
  EXPECT_TRUE(SqlContainsNoCase("Caf\xC3\x89 Noir", "caf\xC3\xA9"));
  // A stray continuation byte never matches half of a character.
  EXPECT_FALSE(SqlContainsNoCase("caf\xC3\xA9", "\xA9"));
  EXPECT_TRUE(SqlContainsNoCase("x\xA9y", "\xA9"));
  // Keys are compared only with each other, which leaves their exact form open.
  EXPECT_EQ(SqlFoldKey("AbC"), SqlFoldKey("aBc"));
  EXPECT_EQ(SqlFoldKey("\xC3\x89"), SqlFoldKey("\xC3\xA9"));
}

TEST_F(ExpressionTest, ComparisonsOfTextAndNumbers) {
  struct Case {
    const char* condition;
    int first;
    int second;
  };
  // Equality works on texts while ordering converts to integers. Hence "big = 4294967301" holds in
  // the first row, yet "big < 6" holds too, because there the value is 5. IS NULL and IS NOT NULL
  // are both false, even for an empty genre.
  const Case cases[] = {
      {"title = 'ABC'", 0, 1},
      {"title ? 'BEAT'", 1, 0},
      {"title # 'beat'", 0, 1},
      {"artist ? ''", 1, 1},
      {"artist = ''", 0, 1},
      {"'abc' ? title", 0, 1},  // a literal on the left tests equality
      {"'ab' ? title", 0, 0},
      {"year > 1990", 1, 0},  // an empty year is 0
      {"year = 1995", 1, 0},
      {"year = '1995'", 1, 0},
      {"year = 01995", 0, 0},    // texts are compared
      {"length < '300'", 1, 0},  // 3:45 is 3
      {"length <= 300", 1, 1},
      {"length >= 300", 0, 1},
      {"title <> 'abc'", 1, 0},
      {"title != 'ABC'", 1, 0},
      {"genre IS NULL", 0, 0},
      {"genre IS NOT NULL", 0, 0},
      {"title LIKE '%'", 0, 0},
      {"year > 1990 AND title ? 'heart'", 1, 0},
      {"year > 1990 OR genre = 'rock'", 1, 1},
      {"genre = 'rock' OR year > 1990 AND title = 'abc'", 0, 1},  // (a OR b) AND c
      {"length * 2 = 600", 0, 1},
      {"length + 1 > 300", 0, 1},
      {"length", 1, 1},
      {"length - 3", 0, 1},
      {"big = 4294967301", 1, 0},
      {"big < 6", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(True(c.condition, first_), c.first) << c.condition;
    EXPECT_EQ(True(c.condition, second_), c.second) << c.condition;
  }
}

TEST_F(ExpressionTest, ArithmeticValuesAndTexts) {
  struct Case {
    const char* expression;
    const char* text;
    const char* value_second_row;
  };
  // GetText drops parentheses and quotes, but the tree keeps the grouping: "(length + 1) * 2"
  // reads "length + 1 * 2" and still gives 301 * 2 = 602. A bare column returns its raw text,
  // whereas arithmetic converts it, so "big" is "-12abc" and "big + 0" is "-12". Division
  // truncates toward zero, and sums and products wrap at 32 bits.
  const Case cases[] = {
      {"length / 60", "length / 60", "5"},
      {"length*2", "length * 2", "600"},
      {"length - 400", "length - 400", "-100"},
      {"(length + 1) * 2", "length + 1 * 2", "602"},
      {"7 / (0 - 2)", "7 / 0 - 2", "-3"},
      {"artist", "artist", ""},
      {"'rock'", "rock", "rock"},
      {"''", "", ""},
      {"1.5", "1.5", "1.5"},
      {"big", "big", "-12abc"},
      {"big + 0", "big + 0", "-12"},
      {"2147483647 + 1", "2147483647 + 1", "-2147483648"},
      {"65536 * 65536", "65536 * 65536", "0"},
      {"0 - 2147483647 - 2", "0 - 2147483647 - 2", "2147483647"},
      {"title ? 'b'", "title ? b", "1"},
      {"count(length) / 60", "length / 60", "5"},
  };
  for (const Case& c : cases) {
    auto item = Select(c.expression);
    ASSERT_TRUE(item) << c.expression;
    EXPECT_EQ(item->GetText(), c.text) << c.expression;
    EXPECT_EQ(item->EvaluateString(&second_), c.value_second_row) << c.expression;
  }
}

TEST_F(ExpressionTest, DivisionByZeroIsAnError) {
  // The last expression divides INT_MIN by -1. Its quotient, 2147483648, does not fit an int, and
  // it is reported as the same error as a zero divisor.
  for (const char* expression :
       {"length / 0", "length / (year - year)", "(0 - 2147483647 - 1) / (0 - 1)"}) {
    auto item = Select(expression);
    try {
      item->EvaluateInt(&second_);
      ADD_FAILURE() << expression;
    } catch (const CQuorvixSQLDivisionByZeroException& e) {
      // The description carries the text of the whole division, for example "length / 0", between
      // the message and a final "0" line.
      EXPECT_EQ(e.GetDescription(), std::string("Division by zero.\n\n") + item->GetText() + "\n0");
    }
  }
  EXPECT_THROW(True("length / 0 > 1", second_), CQuorvixSQLDivisionByZeroException);
  // AND stops at a false left side.
  EXPECT_EQ(True("year = 5 AND length / 0 > 1", second_), 0);
}

TEST(BuildExpressionTest, ItemsAndUnderflow) {
  // The NULL literal brings its own blank on either side, which together with the operator's blank
  // makes two before the equals sign.
  EXPECT_EQ(Where("NULL = 1")->GetText(), " NULL  = 1");
  EXPECT_EQ(Select("'x'")->Kind, sqlparser::EXPRESSIONITEM_LITERAL);
  // The temporary tree lives until the end of the full statement, so the cast pointer is still
  // valid while it is compared.
  EXPECT_NE(dynamic_cast<CExpLiteral*>(Select("42").get()), nullptr);
  EXPECT_NE(dynamic_cast<CExpSelectStar*>(Select("*").get()), nullptr);
  EXPECT_NE(dynamic_cast<CExpSelectStar*>(Select("COUNT(*)").get()), nullptr);
  // An empty stack yields a null tree rather than an underflow error.
  EXPECT_EQ(BuildExpression(sqlparser::IGenericStack()), nullptr);

  // The tree is kept in a variable because op only points into it.
  auto is_not = Where("a IS NOT NULL");
  auto* op = dynamic_cast<CExpBinOp*>(is_not.get());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Text, "isnot");
  EXPECT_EQ(op->Op, 'i');
  EXPECT_EQ(op->Right->Kind, sqlparser::EXPRESSIONITEM_LITERAL);
  EXPECT_EQ(op->Right->GetText(), " NULL ");
  EXPECT_EQ(dynamic_cast<CExpBinOp&>(*Where("a AND b")).Text, "and");

  struct Case {
    const char* condition;
    const char* detail;
  };
  // The detail names the operator that ran short of operands. NOT takes two: in "NOT a = 1" it
  // finds one and fails itself, while in the second case it uses up an operand that AND then
  // lacks.
  const Case cases[] = {{"NOT a = 1", "not"}, {"a = 1 AND NOT b = 2", "and"}, {"NOT NOT a", "not"}};
  for (const Case& c : cases) {
    try {
      Where(c.condition);
      ADD_FAILURE() << c.condition;
    } catch (const CQuorvixSQLExpressionStackUnderflowException& e) {
      EXPECT_EQ(e.GetDescription(),
                std::string("Stack underflow while processing expression.\n\n") + c.detail + "\n0");
    }
  }
  // An operator text with blanks arrives lower-cased without them.
  sqlparser::IGenericStack stack;
  // A lone operator has no operands, so building must throw, and the detail exposes the normalised
  // operator text.
  stack.Append(sqlparser::IExpressionItem(sqlparser::EXPRESSIONITEM_COMPARISON, " IS NOT "));
  try {
    BuildExpression(stack);
    ADD_FAILURE();
  } catch (const CQuorvixSQLException& e) {
    EXPECT_EQ(e.DetailText(), "isnot");
  }
}

}  // namespace
