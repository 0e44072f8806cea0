// Expression trees of the query engine: select-list entries, WHERE and HAVING conditions.
//
// BuildExpression turns one postfix stack of the parser into a tree of CExpItem objects; a tree is
// evaluated against one row at a time. The owner of a tree destroys its root; a CExpBinOp owns its
// operands. Arithmetic is 32-bit and wraps; integer division by zero (or of the smallest int by -1)
// raises CQuorvixSQLDivisionByZeroException.
#pragma once

#include <memory>
#include <string>

#include "sqlparser/parser.h"

class CRow;

class CExpItem {
 public:
  CExpItem(int kind, std::string text) : Kind(kind), Text(std::move(text)) {}
  virtual ~CExpItem() = default;
  CExpItem(const CExpItem&) = delete;
  CExpItem& operator=(const CExpItem&) = delete;

  // Nonzero for true; the base gives EvaluateInt.
  virtual int EvaluateBool(const CRow* row) const { return EvaluateInt(row); }
  // The base gives Text.
  virtual std::string EvaluateString(const CRow* row) const;
  // The base gives Text by the integer rule.
  virtual int EvaluateInt(const CRow* row) const;
  // The item's SQL text; the base gives Text.
  virtual std::string GetText() const { return Text; }

  int Kind;          // the parser's item type
  std::string Text;  // the item's text
};

// A column, plain (title) or qualified (audio.title).
class CExpField : public CExpItem {
 public:
  explicit CExpField(std::string name);
  std::string EvaluateString(const CRow* row) const override;
  int EvaluateInt(const CRow* row) const override;
};

// A literal; a text quoted at both ends loses the quotes ('rock' keeps rock).
class CExpLiteral : public CExpItem {
 public:
  explicit CExpLiteral(std::string text);
};

// Marks the star select list.
class CExpSelectStar : public CExpItem {
 public:
  CExpSelectStar();
};

// NULL: the empty text, 0, and the SQL text " NULL ".
class CExpNull : public CExpItem {
 public:
  CExpNull();
  int EvaluateInt(const CRow*) const override { return 0; }
  std::string GetText() const override { return " NULL "; }
};

// An arithmetic (3), boolean (4) or comparison (5) operator with its two operands.
class CExpBinOp : public CExpItem {
 public:
  enum CompareMode { kContains = 0, kEquality = 1 };

  CExpBinOp(int kind, std::string op_text, std::unique_ptr<CExpItem> left,
            std::unique_ptr<CExpItem> right);

  int EvaluateBool(const CRow* row) const override;
  std::string EvaluateString(const CRow* row) const override;
  int EvaluateInt(const CRow* row) const override;
  // Left text, blank, operator, blank, right text.
  std::string GetText() const override;

  // 1 or 0. Contains mode with a column on the left: the right text occurs in the left text,
  // ignoring case. Otherwise: the two texts are equal ignoring case.
  int Compare(const CExpItem& left, const CExpItem& right, const CRow* row, int mode) const;

  std::unique_ptr<CExpItem> Left;
  std::unique_ptr<CExpItem> Right;
  char Op;  // first character of Text, 0 when empty

 private:
  bool left_is_field_;
};

// Builds the tree of one postfix stack; null when the stack yields no item. Raises
// CQuorvixSQLExpressionStackUnderflowException when an operator finds fewer than two operands.
std::unique_ptr<CExpItem> BuildExpression(const sqlparser::IGenericStack& stack);
