// The errors of the query engine. Every error is a subclass of CQuorvixSQLException, thrown by
// value; callers show `GetDescription` (the message, two line feeds, the detail text, a line feed
// and the detail number).
#pragma once

#include <exception>
#include <string>

class CQuorvixSQLException : public std::exception {
 public:
  // The name the error concerns (or empty), and the index it concerns (or 0).
  const std::string& DetailText() const { return detail_text_; }
  int DetailNumber() const { return detail_number_; }

  // The message of the subclass.
  virtual const char* Message() const = 0;
  // Message() + "\n\n" + DetailText() + "\n" + DetailNumber().
  std::string GetDescription() const;
  // The description, for code that catches std::exception.
  const char* what() const noexcept override { return description_.c_str(); }

 protected:
  CQuorvixSQLException(std::string detail_text, int detail_number)
      : detail_text_(std::move(detail_text)), detail_number_(detail_number) {}
  // Subclass constructors call this once their message is known.
  void Describe() { description_ = GetDescription(); }

 private:
  std::string detail_text_;
  int detail_number_;
  std::string description_;
};

// Declares one subclass with its message. With a detail text, a detail number, or neither.
#define QUORVIX_SQL_EXCEPTION(Name, text)                                    \
  class Name : public CQuorvixSQLException {                                 \
   public:                                                                   \
    explicit Name(std::string detail_text = {}, int detail_number = 0)       \
        : CQuorvixSQLException(std::move(detail_text), detail_number) {      \
      Describe();                                                            \
    }                                                                        \
    explicit Name(int detail_number) : Name(std::string(), detail_number) {} \
    const char* Message() const override { return text; }                    \
  }

QUORVIX_SQL_EXCEPTION(CQuorvixSQLExpressionStackUnderflowException,
                      "Stack underflow while processing expression.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLNoSuchColumnException, "No such column.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLNoSuchFieldException, "No such field.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLBadSelectExpressionException, "Bad select expression.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLSortException, "Sort failed.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLBadJoinRowFieldException, "Bad join row field.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLJoinRowUnderflowException, "Join row underflow.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLJoinRowException, "Join row failed.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLNoSuchTableException, "No such table.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLNoTablesSpecifiedException, "No tables specified.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLBadResultRowException, "Bad result row.");
QUORVIX_SQL_EXCEPTION(CQuorvixSQLBadJoinTableException, "Bad join table.");
// An integer division by zero, or of the smallest int by -1.
QUORVIX_SQL_EXCEPTION(CQuorvixSQLDivisionByZeroException, "Division by zero.");
// A join whose combinations exceed kMaxJoinCombinations; the detail names the joined tables.
QUORVIX_SQL_EXCEPTION(CQuorvixSQLJoinTooLargeException, "The query joins too many rows.");

#undef QUORVIX_SQL_EXCEPTION
