/*
 * Tests of the SQL parser, which turns a statement into lists and postfix expression stacks. Small
 * helpers parse a text, pick one stack from the resulting SELECT statement and flatten it to a
 * string, so that grouping and operator order can be compared as plain text. The remaining tests
 * cover statement types, refused syntax, skipped characters, size limits, the lookup of parser
 * classes by name and the lifetime of a statement. Stacks and lists count from 1.
 */
#include "sqlparser/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace sqlparser {
namespace {

// "type:text" of each item, blank-separated, in stack order.
std::string Postfix(const IGenericStack& stack) {
  // In the expected strings 0 goes with aggregates, 1 with the star, 2 with columns, 3 with
  // arithmetic, 4 with AND and OR, 5 with comparisons and NOT, 7 with literals and 9 with NULL. "a
  // = 1" gives "2:a 7:1 5:=".
  std::string out;
  for (int i = 1; i <= stack.Count(); ++i) {
    const IExpressionItem* item = stack.Item(i);
    if (!out.empty()) out += ' ';
    // The text is taken as it is. The IS operators carry their own blanks, so " is not " followed
    // by another item shows two blanks in a row.
    out += std::to_string(item->ItemType()) + ":" + item->AsString();
  }
  return out;
}

// The parser is destroyed on return and the statement lives on through its shared pointer.
std::shared_ptr<const ISelectStmt> ParseSelect(const std::string& sql) {
  auto parser = CreateParser(kParserClassName);
  EXPECT_TRUE(parser);
  parser->ParseSQL(sql);
  EXPECT_EQ(parser->StatementType(), STATEMENT_TYPE_SELECT);
  return parser->SelectStmt();
}

std::string WherePostfix(const std::string& condition) {
  // The temporary statement lives until the end of this full expression, so the stack is still
  // there while Postfix reads it.
  return Postfix(ParseSelect("SELECT id FROM audio WHERE " + condition)->WhereExpressionStack());
}

std::string SelectPostfix(const std::string& expression) {
  auto stmt = ParseSelect("SELECT " + expression + " FROM audio");
  // A comma in the expression would make further list items, and only the first is returned.
  EXPECT_EQ(stmt->SelectExpressionList().Count(), 1);
  return Postfix(*stmt->SelectExpressionList().Item(1));
}

TEST(ParserTest, WorkedExample) {
  auto stmt = ParseSelect(
      "select distinct artist AS who, length / 60 + 1, audio.title "
      "FROM audio, plitem WHERE artist ? 'beat' AND year >= 1990 OR genre IS NOT NULL "
      "GROUP BY audio.artist HAVING year > 1 ORDER BY who DESC, length ASC;");
  EXPECT_EQ(stmt->Distinct(), 1);
  const auto& select = stmt->SelectExpressionList();
  ASSERT_EQ(select.Count(), 3);
  EXPECT_EQ(Postfix(*select.Item(1)), "2:artist");
  EXPECT_EQ(select.Item(1)->AsName(), "who");
  // Operands come first and the operator after them: length and 60 are divided, then 1 is added to
  // the quotient.
  EXPECT_EQ(Postfix(*select.Item(2)), "2:length 7:60 3:/ 7:1 3:+");
  EXPECT_EQ(select.Item(2)->AsName(), "");
  EXPECT_EQ(Postfix(*select.Item(3)), "2:audio.title");
  // An index just past the end or below 1 gives null and does not throw.
  EXPECT_EQ(select.Item(4), nullptr);
  EXPECT_EQ(select.Item(0), nullptr);

  ASSERT_EQ(stmt->TableIdentList().Count(), 2);
  EXPECT_EQ(stmt->TableIdentList().Item(1)->Name(), "audio");
  EXPECT_EQ(stmt->TableIdentList().Item(2)->Name(), "plitem");

  // AND and OR group from the left with equal precedence.
  EXPECT_EQ(Postfix(stmt->WhereExpressionStack()),
            "2:artist 7:'beat' 5:? 2:year 7:1990 5:>= 4:AND 2:genre 9:NULL 5: is not  4:OR");

  ASSERT_EQ(stmt->GroupByObjList().Count(), 1);
  EXPECT_EQ(stmt->GroupByObjList().Item(1)->TableName(), "audio");
  EXPECT_EQ(stmt->GroupByObjList().Item(1)->ColumnName(), "artist");
  EXPECT_EQ(Postfix(stmt->HavingExpressionStack()), "2:year 7:1 5:>");

  const auto& order = stmt->OrderByObjList();
  ASSERT_EQ(order.Count(), 2);
  EXPECT_EQ(order.Item(1)->Asc(), 0);
  // The alias is not resolved to artist: ORDER BY keeps the name as written, with an empty table
  // name.
  EXPECT_EQ(order.Item(1)->ColumnIdent()->TableName(), "");
  EXPECT_EQ(order.Item(1)->ColumnIdent()->ColumnName(), "who");
  EXPECT_EQ(order.Item(2)->Asc(), 1);
  EXPECT_EQ(order.Item(2)->ColumnIdent()->ColumnName(), "length");
}

TEST(ParserTest, PostfixOfEachConstruct) {
  struct Case {
    const char* condition;
    const char* postfix;
  };
  // Points worth noting: != is stored as <>, NOT LIKE becomes like followed by not, and a number
  // keeps its text, as in 01995. "a = 1 OR b = 2 AND c = 3" applies OR before AND, so only
  // parentheses make the AND group first. Arithmetic does have precedence: in "a + b * c" the
  // product is formed first.
  const Case cases[] = {
      {"a = 1", "2:a 7:1 5:="},
      {"a <> 'x'", "2:a 7:'x' 5:<>"},
      {"a != 'x'", "2:a 7:'x' 5:<>"},
      {"a < 1", "2:a 7:1 5:<"},
      {"a > 1", "2:a 7:1 5:>"},
      {"a <= 1", "2:a 7:1 5:<="},
      {"a >= 1.5", "2:a 7:1.5 5:>="},
      {"a ? 'x'", "2:a 7:'x' 5:?"},
      {"a # 'x'", "2:a 7:'x' 5:#"},
      {"a LIKE 'x%'", "2:a 7:'x%' 5:like"},
      {"a NOT LIKE 'x'", "2:a 7:'x' 5:like 5:not"},
      {"a IS NULL", "2:a 9:NULL 5: is "},
      {"a is not null", "2:a 9:NULL 5: is not "},
      {"NOT a = 1", "2:a 7:1 5:= 5:not"},
      {"a = 1 AND NOT b = 2", "2:a 7:1 5:= 2:b 7:2 5:= 5:not 4:AND"},
      {"a = 1 OR b = 2 AND c = 3", "2:a 7:1 5:= 2:b 7:2 5:= 4:OR 2:c 7:3 5:= 4:AND"},
      {"a = 1 OR (b = 2 AND c = 3)", "2:a 7:1 5:= 2:b 7:2 5:= 2:c 7:3 5:= 4:AND 4:OR"},
      {"a + b * c > 3", "2:a 2:b 2:c 3:* 3:+ 7:3 5:>"},
      {"(a + b) * c - d / 2 = 0", "2:a 2:b 3:+ 2:c 3:* 2:d 7:2 3:/ 3:- 7:0 5:="},
      {"a - b - c = 0", "2:a 2:b 3:- 2:c 3:- 7:0 5:="},
      {"audio.id = plitem.aid", "2:audio.id 2:plitem.aid 5:="},
      {"a = ''", "2:a 7:'' 5:="},
      {"a = 'it;s \"odd\"'", "2:a 7:'it;s \"odd\"' 5:="},
      {"a = NULL", "2:a 9:NULL 5:="},
      {"_x1 = 01995", "2:_x1 7:01995 5:="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WherePostfix(c.condition), c.postfix) << c.condition;
  }
}

TEST(ParserTest, AggregatesStandForTheirArgument) {
  // The argument's items come before the function name, which is stored in capitals whatever the
  // input. In "max(year + 1)" the sum is complete before MAX takes it.
  EXPECT_EQ(SelectPostfix("COUNT(*)"), "1:* 0:COUNT");
  EXPECT_EQ(SelectPostfix("count(title)"), "2:title 0:COUNT");
  EXPECT_EQ(SelectPostfix("sum(length) / 60"), "2:length 0:SUM 7:60 3:/");
  EXPECT_EQ(SelectPostfix("avg(length)"), "2:length 0:AVG");
  EXPECT_EQ(SelectPostfix("MIN(year)"), "2:year 0:MIN");
  EXPECT_EQ(SelectPostfix("max(year + 1)"), "2:year 7:1 3:+ 0:MAX");
  // Without parentheses the name is a column.
  EXPECT_EQ(SelectPostfix("count"), "2:count");
}

TEST(ParserTest, StarAndAbsentClauses) {
  // ALL is accepted and means the same as no DISTINCT. Absent clauses give empty lists, so callers
  // test Count.
  auto stmt = ParseSelect("SELECT ALL * FROM audio");
  EXPECT_EQ(stmt->Distinct(), 0);
  ASSERT_EQ(stmt->SelectExpressionList().Count(), 1);
  EXPECT_EQ(Postfix(*stmt->SelectExpressionList().Item(1)), "1:*");
  EXPECT_EQ(stmt->WhereExpressionStack().Count(), 0);
  EXPECT_EQ(stmt->HavingExpressionStack().Count(), 0);
  EXPECT_EQ(stmt->GroupByObjList().Count(), 0);
  EXPECT_EQ(stmt->OrderByObjList().Count(), 0);
}

TEST(ParserTest, StatementTypes) {
  struct Case {
    const char* sql;
    int type;
  };
  const Case cases[] = {
      {"SELECT id FROM audio", STATEMENT_TYPE_SELECT},
      {"  select id from audio ;", STATEMENT_TYPE_SELECT},
      {"DELETE FROM audio", STATEMENT_TYPE_DELETE},
      {"delete from audio where id = 1", STATEMENT_TYPE_DELETE},
      {"INSERT INTO audio VALUES (1, 2)", STATEMENT_TYPE_INSERT},
      {"Update audio SET title = 'x'", STATEMENT_TYPE_UPDATE},
  };
  for (const Case& c : cases) {
    // A new parser per case, because the type must read UNKNOWN before anything is parsed.
    auto parser = MakeBuiltInParser();
    EXPECT_EQ(parser->StatementType(), STATEMENT_TYPE_UNKNOWN);
    parser->ParseSQL(c.sql);
    EXPECT_EQ(parser->StatementType(), c.type) << c.sql;
    // Only a SELECT yields a statement object. For the other types the pointer is null.
    EXPECT_EQ(parser->SelectStmt() != nullptr, c.type == STATEMENT_TYPE_SELECT) << c.sql;
  }
}

TEST(ParserTest, SyntaxErrors) {
  // The list also fixes the limits of the grammar: no signed or exponent numbers, no doubled quote
  // inside a string, no chained comparison, one GROUP BY column, and names only in ORDER BY. The
  // star is an argument for COUNT but not for sum.
  const char* bad[] = {
      "",
      ";",
      "SELEC id FROM audio",
      "SELECT FROM audio",
      "SELECT id",
      "SELECT id FROM",
      "SELECT id FROM audio WHERE",
      "SELECT id FROM audio WHERE a = 'open",
      "SELECT id FROM audio WHERE (a = 1",
      "SELECT id FROM audio WHERE a = 1)",
      "SELECT id FROM audio WHERE a = -1",
      "SELECT id FROM audio WHERE a = 1e5",
      "SELECT id FROM audio WHERE a = 'it''s'",
      "SELECT id FROM audio WHERE a = b = c",
      "SELECT id FROM audio WHERE a IS 1",
      "SELECT *, id FROM audio",
      "SELECT id AS FROM audio",
      "SELECT select FROM audio",
      "SELECT id FROM audio GROUP artist",
      "SELECT id FROM audio GROUP BY a, b",
      "SELECT id FROM audio ORDER BY 1",
      "SELECT id FROM audio ORDER BY",
      "SELECT id FROM audio.x",
      "SELECT sum(*) FROM audio",
      "SELECT count() FROM audio",
      "SELECT id FROM audio WHERE a = 1.2.3",
  };
  for (const char* sql : bad) {
    auto parser = MakeBuiltInParser();
    EXPECT_THROW(parser->ParseSQL(sql), SyntaxError) << sql;
  }
}

TEST(ParserTest, SkipsCharactersThatFormNoToken) {
  // Stray semicolons, a lone exclamation mark and non-ASCII bytes are dropped outside quotes, but
  // the same bytes inside a quoted string are kept unchanged.
  EXPECT_EQ(WherePostfix("a = 1;;"), "2:a 7:1 5:=");
  EXPECT_EQ(WherePostfix("a \xC3\xA9= 1 !"), "2:a 7:1 5:=");
  EXPECT_EQ(WherePostfix("a = '\xC3\xA9t\xC3\xA9'"), "2:a 7:'\xC3\xA9t\xC3\xA9' 5:=");
}

TEST(ParserTest, BoundsLengthAndNesting) {
  // The 33 is the 32 characters up to and including the opening quote plus the closing one, so the
  // text is exactly 4096 long.
  std::string ok = "SELECT id FROM audio WHERE a = '" + std::string(4096 - 33, 'x') + "'";
  ASSERT_EQ(ok.size(), 4096u);
  EXPECT_NO_THROW(MakeBuiltInParser()->ParseSQL(ok));
  // The limit counts raw characters: one trailing blank is too many although it adds no token.
  EXPECT_THROW(MakeBuiltInParser()->ParseSQL(ok + " "), SyntaxError);

  auto nested = [](int depth) {
    return "SELECT id FROM audio WHERE " + std::string(depth, '(') + "a = 1" +
           std::string(depth, ')');
  };
  // 64 levels of parentheses are the deepest accepted.
  EXPECT_NO_THROW(MakeBuiltInParser()->ParseSQL(nested(64)));
  EXPECT_THROW(MakeBuiltInParser()->ParseSQL(nested(65)), SyntaxError);

  std::string nots = "SELECT id FROM audio WHERE ";
  // NOT nests as well, so 65 in a row are refused without a single parenthesis.
  for (int i = 0; i < 65; ++i) nots += "NOT ";
  EXPECT_THROW(MakeBuiltInParser()->ParseSQL(nots + "a = 1"), SyntaxError);
}

TEST(ParserTest, FactoryByName) {
  EXPECT_TRUE(CreateParser("DavudIzozuz.Parser"));
  // The lookup is case-sensitive, and an unknown name gives an empty result instead of throwing.
  EXPECT_FALSE(CreateParser("davudizozuz.parser"));
  EXPECT_FALSE(CreateParser("Other.Parser"));

  // Registering returns the creator it replaces, and a null creator makes the name unavailable.
  ParserCreator previous = RegisterParserClass(kParserClassName, nullptr);
  ASSERT_TRUE(previous);
  EXPECT_FALSE(CreateParser(kParserClassName));
  // The registration outlasts this test, so the old creator must go back or later tests that
  // create the parser by name would fail.
  RegisterParserClass(kParserClassName, previous);
  EXPECT_TRUE(CreateParser(kParserClassName));
}

TEST(ParserTest, StatementOutlivesParser) {
  std::shared_ptr<const ISelectStmt> stmt;
  {
    auto parser = CreateParser(kParserClassName);
    parser->ParseSQL("SELECT title FROM audio");
    // This pointer is the only thing kept from the block: the parser is destroyed at its end, and
    // the statement must not refer back to it.
    stmt = parser->SelectStmt();
  }
  EXPECT_EQ(Postfix(*stmt->SelectExpressionList().Item(1)), "2:title");
}

}  // namespace
}  // namespace sqlparser
