/*
 * Converts text between its raw form, HTML entities, bar codes such as "|plus|" and
 * percent-encoding. The bar codes come from two tables that are applied entry by entry through
 * ReplaceAll, while the HTML functions walk the text once so that their own output is not
 * converted again. Each function builds a new string and shares only constant tables.
 */
#include "manager/web/text_escaping.h"

namespace {

struct Code {
  const char* plain;
  const char* coded;
};

// For text that is already HTML-escaped, hence "&amp;" as the plain form. No bar code contains a
// plain form, so a later entry cannot damage an earlier one's output.
constexpr Code kEncode[] = {
    {"&amp;", "|amp|"}, {"+", "|plus|"}, {"?", "|qmark|"}, {"#", "|hash|"},
    {"=", "|eq|"},      {"'", "|quote|"}, {"\"", "|dquote|"},
};

// Differs in the ampersand, which is bare here. EncodeUrlArgument also uses this table forwards,
// because its input is raw.
constexpr Code kDecode[] = {
    {"&", "|amp|"}, {"+", "|plus|"}, {"?", "|qmark|"}, {"#", "|hash|"},
    {"=", "|eq|"},  {"'", "|quote|"}, {"\"", "|dquote|"},
};

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the loop would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // Continues behind the match in the original text, so inserted text is not searched: "aaa"
    // with "aa" to "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}

// One pass undoes one level of escaping: "&amp;lt;" becomes "&lt;", not "<".
std::string UnescapeHtml(std::string_view text) {
  static constexpr Code kEntities[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&#39;"}};
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const Code* hit = nullptr;
    if (text[pos] == '&') {
      for (const Code& c : kEntities) {
        // No entity is a prefix of another, so at most one entry can match.
        if (text.substr(pos).starts_with(c.coded)) hit = &c;
      }
    }
    if (hit == nullptr) {
      out.push_back(text[pos++]);
    } else {
      out += hit->plain;
      pos += std::string_view(hit->coded).size();
    }
  }
  return out;
}

std::string EncodeUrlCodes(std::string_view text) {
  std::string out(text);
  for (const Code& c : kEncode) out = ReplaceAll(out, c.plain, c.coded);
  return out;
}

std::string DecodeUrlCodes(std::string_view text) {
  std::string out(text);
  for (const Code& c : kDecode) out = ReplaceAll(out, c.coded, c.plain);
  return out;
}

std::string EncodeUrlArgument(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string coded(text);
  // Bar codes come first, so their bars are percent-encoded as well: "a&b" becomes "a|amp|b", then
  // "a%7Camp%7Cb".
  for (const Code& c : kDecode) coded = ReplaceAll(coded, c.plain, c.coded);
  std::string out;
  out.reserve(coded.size());
  for (char c : coded) {
    // Unsigned, so that bytes from 0x80 up give valid digit indexes: 0xC3 becomes "%C3".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string EscapeHtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string StripControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tabs and line breaks go too; the bytes of multi-byte UTF-8 characters are 0x80 or above and
    // stay.
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}
