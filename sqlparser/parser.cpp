// The built-in parser: recursive descent over the tokens, emitting each expression in postfix
// order.
#include "sqlparser/parser.h"

#include <array>

#include "sqlparser/tokenizer.h"

namespace sqlparser {
namespace {

// Reserved words, which Name refuses as table, column or AS names. The aggregate names are not
// among them, so "count" can still be a column.
constexpr std::array<std::string_view, 21> kKeywords = {
    "SELECT", "ALL",    "DISTINCT", "AS",   "FROM",   "WHERE",  "GROUP",
    "BY",     "HAVING", "ORDER",    "ASC",  "DESC",   "AND",    "OR",
    "NOT",    "IS",     "NULL",     "LIKE", "INSERT", "UPDATE", "DELETE"};

constexpr std::array<std::string_view, 5> kAggregates = {"COUNT", "SUM", "AVG", "MIN", "MAX"};

bool IsKeyword(const Token& t) {
  if (t.kind != TokenKind::kWord) return false;
  for (std::string_view k : kKeywords) {
    if (t.upper == k) return true;
  }
  return false;
}

bool IsAggregate(const Token& t) {
  if (t.kind != TokenKind::kWord) return false;
  for (std::string_view k : kAggregates) {
    if (t.upper == k) return true;
  }
  return false;
}

}  // namespace

// Reads one statement from its tokens into an ISelectStmt.
class StatementBuilder {
 public:
  explicit StatementBuilder(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Consumes the leading word, so ParseSelectRest must follow it and starts right after SELECT.
  int ParseStatementType() {
    if (Keyword("SELECT")) return STATEMENT_TYPE_SELECT;
    if (Keyword("INSERT")) return STATEMENT_TYPE_INSERT;
    if (Keyword("UPDATE")) return STATEMENT_TYPE_UPDATE;
    if (Keyword("DELETE")) return STATEMENT_TYPE_DELETE;
    Fail("Expected a statement.");
  }

  // Reads the clauses in their one fixed order; an absent clause leaves its list or stack empty.
  std::shared_ptr<ISelectStmt> ParseSelectRest() {
    auto stmt = std::make_shared<ISelectStmt>();
    if (Keyword("DISTINCT")) {
      stmt->distinct_ = true;
    } else {
      // ALL is the default, so it is skipped if present and leaves no trace in the result.
      Keyword("ALL");
    }
    // A leading star stands alone: in "SELECT *, a" the comma meets the FROM check and fails.
    if (Symbol("*")) {
      IGenericStack star;
      star.Append(IExpressionItem(EXPRESSIONITEM_SELECT_STAR, "*"));
      stmt->select_.Append(std::move(star));
    } else {
      do {
        IGenericStack expr;
        Condition(expr);
        if (Keyword("AS")) expr.SetAsName(Name("Expected a name after AS."));
        stmt->select_.Append(std::move(expr));
      } while (Symbol(","));
    }
    if (!Keyword("FROM")) Fail("Expected FROM.");
    do {
      stmt->tables_.Append(ITableIdent(Name("Expected a table name.")));
    } while (Symbol(","));
    if (Keyword("WHERE")) Condition(stmt->where_);
    if (Keyword("GROUP")) {
      if (!Keyword("BY")) Fail("Expected BY.");
      stmt->group_by_.Append(Column());
    }
    if (Keyword("HAVING")) Condition(stmt->having_);
    if (Keyword("ORDER")) {
      if (!Keyword("BY")) Fail("Expected BY.");
      do {
        IColumnIdent column = Column();
        bool ascending = true;
        if (Keyword("DESC")) {
          ascending = false;
        } else {
          Keyword("ASC");
        }
        stmt->order_by_.Append(IOrderByObj(std::move(column), ascending));
      } while (Symbol(","));
    }
    // Without this check, leftovers such as the x in "SELECT a FROM t x" would be dropped
    // silently.
    if (Peek().kind != TokenKind::kEnd) Fail("Unexpected text after the statement.");
    return stmt;
  }

 private:
  // condition := negation { (AND | OR) negation }, AND and OR alike, grouped from the left.
  void Condition(IGenericStack& out) {
    // "a OR b AND c" comes out as a b OR c AND, which means (a OR b) AND c; parentheses are needed
    // for the other grouping.
    Negation(out);
    for (;;) {
      std::string op;
      if (Keyword("AND")) {
        op = "AND";
      } else if (Keyword("OR")) {
        op = "OR";
      } else {
        return;
      }
      Negation(out);
      out.Append(IExpressionItem(EXPRESSIONITEM_BOOLEAN, op));
    }
  }

  // negation := NOT negation | comparison; NOT follows its operand.
  void Negation(IGenericStack& out) {
    if (Keyword("NOT")) {
      // Each NOT recurses, so it counts as a nesting level. The operand is a whole comparison:
      // "NOT a = b" gives a b = not.
      Nest nest(*this);
      Negation(out);
      out.Append(IExpressionItem(EXPRESSIONITEM_COMPARISON, "not"));
      return;
    }
    Comparison(out);
  }

  // comparison := sum [ op sum | IS [NOT] NULL | [NOT] LIKE sum ]
  void Comparison(IGenericStack& out) {
    Sum(out);
    const Token& t = Peek();
    if (t.kind == TokenKind::kSymbol &&
        (t.text == "=" || t.text == "<>" || t.text == "<" || t.text == ">" || t.text == "<=" ||
         t.text == ">=" || t.text == "?" || t.text == "#")) {
      // At most one comparison is read per call, so in "WHERE a = b = c" the second "=" is left
      // over and ends in a syntax error.
      std::string op = t.text;
      ++pos_;
      Sum(out);
      out.Append(IExpressionItem(EXPRESSIONITEM_COMPARISON, op));
    } else if (Keyword("IS")) {
      const bool negated = Keyword("NOT");
      if (!Keyword("NULL")) Fail("Expected NULL.");
      // NULL is pushed as an ordinary operand to keep the postfix form: "a IS NOT NULL" gives a,
      // NULL, " is not ".
      out.Append(IExpressionItem(EXPRESSIONITEM_NULL, "NULL"));
      out.Append(IExpressionItem(EXPRESSIONITEM_COMPARISON, negated ? " is not " : " is "));
    } else {
      // NOT has to be consumed to see whether LIKE follows. If it does not, the position goes
      // back, so that NOT is still there for the caller and an error message names it.
      const std::size_t mark = pos_;
      const bool negated = Keyword("NOT");
      if (Keyword("LIKE")) {
        Sum(out);
        out.Append(IExpressionItem(EXPRESSIONITEM_COMPARISON, "like"));
        // "a NOT LIKE b" gives a b like not, the same "not" item that a leading NOT produces.
        if (negated) out.Append(IExpressionItem(EXPRESSIONITEM_COMPARISON, "not"));
      } else {
        pos_ = mark;
      }
    }
  }

  // sum := product { (+ | -) product }
  void Sum(IGenericStack& out) {
    Product(out);
    // The operator is appended after each right-hand product, which groups from the left: "a - b -
    // c" gives a b - c -. Products are complete before that, so "a + b * c" gives a b c * +.
    while (Peek().kind == TokenKind::kSymbol && (Peek().text == "+" || Peek().text == "-")) {
      std::string op = Next().text;
      Product(out);
      out.Append(IExpressionItem(EXPRESSIONITEM_ARITHMETIC, op));
    }
  }

  // product := primary { (* | /) primary }
  void Product(IGenericStack& out) {
    Primary(out);
    while (Peek().kind == TokenKind::kSymbol && (Peek().text == "*" || Peek().text == "/")) {
      std::string op = Next().text;
      Primary(out);
      out.Append(IExpressionItem(EXPRESSIONITEM_ARITHMETIC, op));
    }
  }

  // primary := ( condition ) | number | string | NULL | column | aggregate ( condition | * )
  void Primary(IGenericStack& out) {
    // The reference stays good for the tests below: the token vector does not change during
    // parsing, and a failed Symbol or Keyword does not move the position.
    const Token& t = Peek();
    if (Symbol("(")) {
      Nest nest(*this);
      Condition(out);
      if (!Symbol(")")) Fail("Expected ).");
      return;
    }
    if (t.kind == TokenKind::kNumber || t.kind == TokenKind::kString) {
      out.Append(IExpressionItem(EXPRESSIONITEM_LITERAL, Next().text));
      return;
    }
    if (Keyword("NULL")) {
      out.Append(IExpressionItem(EXPRESSIONITEM_NULL, "NULL"));
      return;
    }
    // Looks one token ahead for the parenthesis, because without it the word is an ordinary column
    // name.
    if (IsAggregate(t) && Peek(1).kind == TokenKind::kSymbol && Peek(1).text == "(") {
      std::string name = Next().upper;
      Next();
      Nest nest(*this);
      // Only COUNT takes a star; "SUM(*)" goes to Condition and fails there. "count(*)" gives "*"
      // followed by COUNT, in upper case however it was written.
      if (name == "COUNT" && Symbol("*")) {
        out.Append(IExpressionItem(EXPRESSIONITEM_SELECT_STAR, "*"));
      } else {
        Condition(out);
      }
      if (!Symbol(")")) Fail("Expected ).");
      out.Append(IExpressionItem(EXPRESSIONITEM_AGGREGATE, name));
      return;
    }
    if (t.kind == TokenKind::kWord && !IsKeyword(t)) {
      IColumnIdent column = Column();
      std::string text = column.TableName().empty()
                             ? column.ColumnName()
                             : column.TableName() + "." + column.ColumnName();
      out.Append(IExpressionItem(EXPRESSIONITEM_COLUMN, std::move(text)));
      return;
    }
    Fail("Expected an expression.");
  }

  // column := name [ . name ]
  IColumnIdent Column() {
    std::string first = Name("Expected a column name.");
    if (Symbol(".")) return IColumnIdent(std::move(first), Name("Expected a column name."));
    return IColumnIdent({}, std::move(first));
  }

  std::string Name(const char* error) {
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord || IsKeyword(t)) Fail(error);
    return Next().text;
  }

  // Advances only on a match, so alternatives can be tried one after another. Quoted text does not
  // match, as its token is not a word.
  bool Keyword(std::string_view upper) {
    const Token& t = Peek();
    if (t.kind != TokenKind::kWord || t.upper != upper) return false;
    ++pos_;
    return true;
  }

  bool Symbol(std::string_view text) {
    const Token& t = Peek();
    if (t.kind != TokenKind::kSymbol || t.text != text) return false;
    ++pos_;
    return true;
  }

  // Looking past the end gives the last token, so the vector must not be empty; the parser relies
  // on that token being the end marker.
  const Token& Peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }

  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }

  // Reports the token at the current position, so callers must fail before consuming the token
  // they object to.
  [[noreturn]] void Fail(const std::string& what) const {
    const Token& t = Peek();
    std::string near = t.kind == TokenKind::kEnd ? "the end" : "'" + t.text + "'";
    throw SyntaxError("Syntax error near " + near + ": " + what, t.offset);
  }

  // Counts one level of nesting while alive; too deep a statement is a syntax error.
  class Nest {
   public:
    explicit Nest(StatementBuilder& b) : b_(b) {
      // Level 64 is accepted and level 65 throws. The destructor does not run when the constructor
      // throws, so depth_ stays raised, but the exception also ends the use of this builder.
      if (++b_.depth_ > kMaxNestingDepth) b_.Fail("The statement is nested too deeply.");
    }
    ~Nest() { --b_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    StatementBuilder& b_;
  };

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

namespace {

class BuiltInParser final : public IParser {
 public:
  void ParseSQL(std::string_view text) override {
    // Clearing both results first and setting the type last means that a parse that throws leaves
    // UNKNOWN and a null statement, not the results of an earlier call.
    type_ = STATEMENT_TYPE_UNKNOWN;
    select_.reset();
    // Checked before any tokenizing. The reported offset, 4096, is that of the first byte over the
    // limit.
    if (text.size() > kMaxStatementLength) {
      throw SyntaxError(
          "The statement is longer than " + std::to_string(kMaxStatementLength) + " bytes.",
          kMaxStatementLength);
    }
    StatementBuilder builder(Tokenize(text));
    const int type = builder.ParseStatementType();
    // The clauses of other statements are not read: only a SELECT is run.
    if (type == STATEMENT_TYPE_SELECT) select_ = builder.ParseSelectRest();
    type_ = type;
  }

  int StatementType() const override { return type_; }
  std::shared_ptr<const ISelectStmt> SelectStmt() const override { return select_; }

 private:
  int type_ = STATEMENT_TYPE_UNKNOWN;
  std::shared_ptr<const ISelectStmt> select_;
};

}  // namespace

std::unique_ptr<IParser> MakeBuiltInParser() { return std::make_unique<BuiltInParser>(); }

}  // namespace sqlparser
