/*
 * A single left-to-right pass cuts the text into tokens, choosing the token kind from the first
 * character at each position. Every branch moves the index past what it consumed, so the loop
 * ends, and the saved start gives each token its byte offset.
 */
#include "sqlparser/tokenizer.h"

#include "sqlparser/parser.h"

namespace sqlparser {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordStart(char c) { return IsAsciiLetter(c) || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c); }

std::string Upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    const std::size_t start = i;
    if (IsWordStart(c)) {
      while (i < n && IsWordChar(text[i])) ++i;
      std::string word(text.substr(start, i - start));
      // Must be made before the next line moves the word away.
      std::string upper = Upper(word);
      tokens.push_back({TokenKind::kWord, std::move(word), std::move(upper), start});
    } else if (IsDigit(c)) {
      while (i < n && IsDigit(text[i])) ++i;
      // Only the first point joins the number: "1.2.3" gives "1.2", "." and "3", while "7." stays
      // whole.
      if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i;
      }
      tokens.push_back({TokenKind::kNumber, std::string(text.substr(start, i - start)), {}, start});
    } else if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) throw SyntaxError("Unterminated string.", start);
      i = close + 1;
      tokens.push_back({TokenKind::kString, std::string(text.substr(start, i - start)), {}, start});
    } else {
      const char next = i + 1 < n ? text[i + 1] : '\0';
      std::string symbol;
      // Pairs are tried before single characters, so "<=5" gives "<=" and "5".
      if ((c == '<' && (next == '>' || next == '=')) || (c == '>' && next == '=')) {
        symbol = std::string{c, next};
      } else if (c == '!' && next == '=') {
        symbol = "<>";
      } else if (std::string_view("+-*/=<>?#(),.").find(c) != std::string_view::npos) {
        symbol = std::string(1, c);
      }
      if (symbol.empty()) {
        ++i;  // belongs to no token
        continue;
      }
      // The symbol's length equals the bytes read, even for the rewritten "!=".
      i += (symbol.size() == 2) ? 2 : 1;
      tokens.push_back({TokenKind::kSymbol, std::move(symbol), {}, start});
    }
  }
  tokens.push_back({TokenKind::kEnd, {}, {}, n});
  return tokens;
}

}  // namespace sqlparser
