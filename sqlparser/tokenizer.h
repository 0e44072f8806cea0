// Splits a statement text into the tokens of the SQL dialect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sqlparser {

enum class TokenKind {
  kWord,    // identifier or keyword: a letter or "_", then letters, digits and "_"
  kNumber,  // digits, with at most one decimal point
  kString,  // single-quoted, quotes kept in `text`
  kSymbol,  // operators and punctuation: + - * / = <> < > <= >= ? # ( ) , .
  kEnd,     // after the last token
};

struct Token {
  TokenKind kind;
  std::string text;    // as written; "!=" is given as "<>"
  std::string upper;   // kWord only: the text in upper case, for keyword tests
  std::size_t offset;  // byte offset in the statement
};

// Returns the tokens of the text followed by one kEnd token. Characters that start no token (";",
// a lone "!", quotes other than the single quote, bytes outside ASCII) are skipped.
// Raises SyntaxError for a string without its closing quote.
std::vector<Token> Tokenize(std::string_view text);

}  // namespace sqlparser
