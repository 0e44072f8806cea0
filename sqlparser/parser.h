// The SQL parser that the query engine creates by the name "DavudIzozuz.Parser".
//
// A parser takes one statement text and exposes the parsed SELECT as objects: lists read with a
// 1-based `Item` up to `Count`, and expression stacks that hold their items in postfix order (every
// operator follows its operands). The objects of one statement are immutable and shared: the select
// statement object stays valid after the parser that made it is gone.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sqlparser {

// The name under which the built-in parser is created.
inline constexpr std::string_view kParserClassName = "DavudIzozuz.Parser";

// Longest statement text accepted, in bytes, and deepest nesting of parentheses, NOT and functions.
inline constexpr std::size_t kMaxStatementLength = 4096;
inline constexpr int kMaxNestingDepth = 64;

// Kinds of statement (`StatementType`).
enum STATEMENT_TYPE : int {
  STATEMENT_TYPE_UNKNOWN = 0,
  STATEMENT_TYPE_SELECT = 2,
  STATEMENT_TYPE_INSERT = 3,
  STATEMENT_TYPE_UPDATE = 4,
  STATEMENT_TYPE_DELETE = 5,
};

// Kinds of expression item (`ItemType`).
enum EXPRESSIONITEM_TYPE : int {
  EXPRESSIONITEM_AGGREGATE = 0,
  EXPRESSIONITEM_SELECT_STAR = 1,
  EXPRESSIONITEM_COLUMN = 2,
  EXPRESSIONITEM_ARITHMETIC = 3,
  EXPRESSIONITEM_BOOLEAN = 4,
  EXPRESSIONITEM_COMPARISON = 5,
  EXPRESSIONITEM_DATE_FUNCTION = 6,
  EXPRESSIONITEM_LITERAL = 7,
  EXPRESSIONITEM_MATH_FUNCTION = 8,
  EXPRESSIONITEM_NULL = 9,
};

// Raised by `ParseSQL` for a text that is not a statement of the dialect. `Offset` is the byte
// offset of the token where parsing stopped.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(const std::string& message, std::size_t offset)
      : std::runtime_error(message), offset_(offset) {}
  std::size_t Offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// A list read from 1 to `Count`; `Item` gives null for an index outside that range.
template <class T>
class ObjList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const T* Item(int index) const {
    if (index < 1 || index > Count()) return nullptr;
    return &items_[static_cast<std::size_t>(index - 1)];
  }
  void Append(T item) { items_.push_back(std::move(item)); }

 private:
  std::vector<T> items_;
};

// One item of an expression stack: an operand or an operator.
class IExpressionItem {
 public:
  IExpressionItem(int type, std::string text) : type_(type), text_(std::move(text)) {}
  // Column: its name, with "table." when qualified. Literal: as written (strings keep their
  // quotes). Operator: one of the operator texts ("+", "AND", "<>", " is not ", "?" ...).
  const std::string& AsString() const { return text_; }
  int ItemType() const { return type_; }

 private:
  int type_;
  std::string text_;
};

// One expression as a postfix stack; empty for an absent clause.
class IGenericStack : public ObjList<IExpressionItem> {
 public:
  // The AS name of a select expression, or empty.
  const std::string& AsName() const { return as_name_; }
  void SetAsName(std::string name) { as_name_ = std::move(name); }

 private:
  std::string as_name_;
};

class ITableIdent {
 public:
  explicit ITableIdent(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

class IColumnIdent {
 public:
  IColumnIdent(std::string table, std::string column)
      : table_(std::move(table)), column_(std::move(column)) {}
  // Empty when the column is not qualified.
  const std::string& TableName() const { return table_; }
  const std::string& ColumnName() const { return column_; }

 private:
  std::string table_;
  std::string column_;
};

class IOrderByObj {
 public:
  IOrderByObj(IColumnIdent column, bool ascending) : column_(std::move(column)), asc_(ascending) {}
  // Nonzero unless DESC was written.
  int Asc() const { return asc_ ? 1 : 0; }
  const IColumnIdent* ColumnIdent() const { return &column_; }

 private:
  IColumnIdent column_;
  bool asc_;
};

// A parsed SELECT statement.
class ISelectStmt {
 public:
  int Distinct() const { return distinct_ ? 1 : 0; }
  const ObjList<IGenericStack>& SelectExpressionList() const { return select_; }
  const ObjList<ITableIdent>& TableIdentList() const { return tables_; }
  const IGenericStack& WhereExpressionStack() const { return where_; }
  const ObjList<IColumnIdent>& GroupByObjList() const { return group_by_; }
  const IGenericStack& HavingExpressionStack() const { return having_; }
  const ObjList<IOrderByObj>& OrderByObjList() const { return order_by_; }

 private:
  friend class StatementBuilder;
  bool distinct_ = false;
  ObjList<IGenericStack> select_;
  ObjList<ITableIdent> tables_;
  IGenericStack where_;
  ObjList<IColumnIdent> group_by_;
  IGenericStack having_;
  ObjList<IOrderByObj> order_by_;
};

// The parser object. One per statement: `ParseSQL` once, then read the results.
class IParser {
 public:
  virtual ~IParser() = default;
  // Parses the text; raises `SyntaxError` when it is not a statement of the dialect.
  virtual void ParseSQL(std::string_view text) = 0;
  // The kind of the parsed statement (`STATEMENT_TYPE`); STATEMENT_TYPE_UNKNOWN before a parse.
  virtual int StatementType() const = 0;
  // The parsed SELECT, or null when the statement is not a SELECT.
  virtual std::shared_ptr<const ISelectStmt> SelectStmt() const = 0;
};

// Parses one statement text with the built-in parser (what "DavudIzozuz.Parser" creates).
std::unique_ptr<IParser> MakeBuiltInParser();

// Creates a parser by its class name; null when no parser of that name is available.
// Safe to call from any thread.
std::unique_ptr<IParser> CreateParser(std::string_view class_name);

// Makes `creator` the parser of `class_name`; an empty creator removes the name, so that creating
// it fails. Returns the creator that was in place (empty if none), so that a test can restore it.
using ParserCreator = std::function<std::unique_ptr<IParser>()>;
ParserCreator RegisterParserClass(std::string_view class_name, ParserCreator creator);

}  // namespace sqlparser
