/*
 * Turns a parser's postfix stack into a tree and evaluates that tree against one row.
 * BuildExpression pushes leaves and lets each operator take the two newest items as operands, so
 * the item pushed last is the root. Evaluation runs from the root down: columns read the row,
 * literals give their stored text, and operators combine their operands as integers or texts.
 * Evaluation changes nothing in the tree, so one tree serves row after row.
 */
#include "core/query/expression.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "core/query/sql_exception.h"
#include "core/query/sql_text.h"
#include "core/query/table.h"
#include "core/util/utf8.h"

namespace {

std::string Unquote(std::string_view text) {
  // The size test keeps a lone quote from counting as both ends. For 'rock', six characters with
  // quotes, substr(1, 4) leaves rock.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

int Wrap(uint32_t value) { return static_cast<int>(value); }

// Lower case with every blank removed: the form in which operator texts are kept.
std::string OperatorText(const std::string& text) {
  std::string out;
  for (char c : utf8::ToLower(text)) {
    // EvaluateBool matches whole operator texts, so "< =" has to become "<=" here.
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

}  // namespace

std::string CExpItem::EvaluateString(const CRow*) const { return Text; }
int CExpItem::EvaluateInt(const CRow* row) const { return SqlTextToInt(EvaluateString(row)); }

CExpField::CExpField(std::string name)
    : CExpItem(sqlparser::EXPRESSIONITEM_COLUMN, std::move(name)) {}
// Unlike a literal, a column dereferences the row, so row must not be null.
std::string CExpField::EvaluateString(const CRow* row) const { return row->GetField(Text); }
int CExpField::EvaluateInt(const CRow* row) const { return SqlTextToInt(row->GetField(Text)); }

CExpLiteral::CExpLiteral(std::string text)
    : CExpItem(sqlparser::EXPRESSIONITEM_LITERAL, Unquote(text)) {}

CExpSelectStar::CExpSelectStar() : CExpItem(sqlparser::EXPRESSIONITEM_SELECT_STAR, {}) {}

// Kind is that of a literal, so only the class tells NULL from one.
CExpNull::CExpNull() : CExpItem(sqlparser::EXPRESSIONITEM_LITERAL, {}) {}

// The base is built first, so Op reads the lowered Text. left_is_field_ must read the member Left,
// since the parameter has been moved from; replacing Left later would leave the flag stale.
CExpBinOp::CExpBinOp(int kind, std::string op_text, std::unique_ptr<CExpItem> left,
                     std::unique_ptr<CExpItem> right)
    : CExpItem(kind, utf8::ToLower(op_text)),
      Left(std::move(left)),
      Right(std::move(right)),
      Op(Text.empty() ? '\0' : Text[0]),
      left_is_field_(dynamic_cast<const CExpField*>(Left.get()) != nullptr) {}

int CExpBinOp::EvaluateInt(const CRow* row) const {
  // Kind splits the work: this sends all but arithmetic to EvaluateBool, which sends arithmetic
  // back, so the two never call each other endlessly.
  if (Kind != sqlparser::EXPRESSIONITEM_ARITHMETIC) return EvaluateBool(row);
  const int a = Left->EvaluateInt(row);
  const int b = Right->EvaluateInt(row);
  // Signed overflow is undefined in C++, unsigned wraps: 2147483647 + 1 becomes 2147483648, which
  // Wrap turns into -2147483648.
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (Op) {
    case '*':
      return Wrap(ua * ub);
    case '+':
      return Wrap(ua + ub);
    case '-':
      return Wrap(ua - ub);
    case '/':
      // INT_MIN / -1 would be 2147483648, one more than an int holds, so it raises like a zero
      // divisor.
      if (b == 0 || (a == INT_MIN && b == -1)) throw CQuorvixSQLDivisionByZeroException(GetText());
      return a / b;
    default:
      return 0;
  }
}

std::string CExpBinOp::EvaluateString(const CRow* row) const {
  return SqlIntToText(EvaluateInt(row));
}

// Build uses this text as the label of an unnamed select item, so a change in spacing changes
// result labels.
std::string CExpBinOp::GetText() const {
  return Left->GetText() + " " + Text + " " + Right->GetText();
}

int CExpBinOp::Compare(const CExpItem& left, const CExpItem& right, const CRow* row,
                       int mode) const {
  const std::string a = left.EvaluateString(row);
  const std::string b = right.EvaluateString(row);
  if (mode == kContains) {
    // The cached flag spares a dynamic_cast per row for the node's own left operand.
    const bool field =
        &left == Left.get() ? left_is_field_ : dynamic_cast<const CExpField*>(&left) != nullptr;
    if (field) return SqlContainsNoCase(a, b) ? 1 : 0;
  }
  // Contains mode also ends here when the left side is no column: 'Hard Rock' ? 'rock' gives 0,
  // while a column holding Hard Rock gives 1.
  return SqlEqualNoCase(a, b) ? 1 : 0;
}

int CExpBinOp::EvaluateBool(const CRow* row) const {
  switch (Kind) {
    case sqlparser::EXPRESSIONITEM_ARITHMETIC:
      return EvaluateInt(row);
    case sqlparser::EXPRESSIONITEM_BOOLEAN:
      // The right side is skipped when the left is false, so its errors do not arise. JoinRows
      // relies on this left-first order to find the first condition evaluated.
      if (Op == 'a') return Left->EvaluateBool(row) && Right->EvaluateBool(row) ? 1 : 0;
      if (Op == 'o') return Left->EvaluateBool(row) || Right->EvaluateBool(row) ? 1 : 0;
      [[fallthrough]];
    case sqlparser::EXPRESSIONITEM_COMPARISON:
      switch (Op) {
        case '=':
          return Compare(*Left, *Right, row, kEquality);
        case '<':
          // Order tests compare integers, while = and <> compare texts: '07' = '7' gives 0.
          if (Text == "<=") return Left->EvaluateInt(row) <= Right->EvaluateInt(row) ? 1 : 0;
          if (Text == "<>") return Compare(*Left, *Right, row, kEquality) ? 0 : 1;
          return Left->EvaluateInt(row) < Right->EvaluateInt(row) ? 1 : 0;
        case '>':
          if (Text == ">=") return Left->EvaluateInt(row) >= Right->EvaluateInt(row) ? 1 : 0;
          return Left->EvaluateInt(row) > Right->EvaluateInt(row) ? 1 : 0;
        case '?':
          return Compare(*Left, *Right, row, kContains);
        case '#':
          return Compare(*Left, *Right, row, kContains) ? 0 : 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

std::unique_ptr<CExpItem> BuildExpression(const sqlparser::IGenericStack& stack) {
  std::vector<std::unique_ptr<CExpItem>> work;  // back is the head
  for (int i = 1; i <= stack.Count(); ++i) {
    const sqlparser::IExpressionItem* item = stack.Item(i);
    if (item == nullptr) continue;
    const int type = item->ItemType();
    switch (type) {
      case sqlparser::EXPRESSIONITEM_SELECT_STAR:
        work.push_back(std::make_unique<CExpSelectStar>());
        break;
      case sqlparser::EXPRESSIONITEM_COLUMN:
        work.push_back(std::make_unique<CExpField>(item->AsString()));
        break;
      case sqlparser::EXPRESSIONITEM_ARITHMETIC:
      case sqlparser::EXPRESSIONITEM_BOOLEAN:
      case sqlparser::EXPRESSIONITEM_COMPARISON: {
        std::string text = OperatorText(item->AsString());
        // Checked before any pop, because back() on an empty vector is undefined.
        if (work.size() < 2) throw CQuorvixSQLExpressionStackUnderflowException(text);
        // The right operand was pushed last and comes off first: 5, 2, - must give 5 - 2.
        std::unique_ptr<CExpItem> right = std::move(work.back());
        work.pop_back();
        std::unique_ptr<CExpItem> left = std::move(work.back());
        work.pop_back();
        work.push_back(
            std::make_unique<CExpBinOp>(type, std::move(text), std::move(left), std::move(right)));
        break;
      }
      case sqlparser::EXPRESSIONITEM_LITERAL:
        work.push_back(std::make_unique<CExpLiteral>(item->AsString()));
        break;
      case sqlparser::EXPRESSIONITEM_NULL:
        work.push_back(std::make_unique<CExpNull>());
        break;
      default:  // aggregates and functions stand for their argument
        break;
    }
  }
  if (work.empty()) return nullptr;
  return std::move(work.back());
}
