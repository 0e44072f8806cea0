/*
 * Converts text between plain, HTML-escaped and URL-coded forms, and strips control characters.
 * The URL coders and the HTML unescaper run one ReplaceAll pass per entry, so later passes see
 * what earlier ones wrote; EscapeHtmlText makes a single pass, so the "&" it writes is not escaped
 * again. No function changes its input.
 */
#include "manager/web/manager_utils.h"

namespace {

struct Code {
  const char* plain;
  const char* coded;
};

// The ampersand is matched in its HTML-escaped form; a bare "&" passes through. No code contains
// another entry's plain text, so no pass encodes an earlier result again.
constexpr Code kEncode[] = {
    {"&amp;", "|amp|"}, {"+", "|plus|"}, {"?", "|qmark|"}, {"#", "|hash|"},
    {"=", "|eq|"},      {"'", "|quote|"}, {"\"", "|dquote|"},
};

constexpr Code kDecode[] = {
    {"&", "|amp|"}, {"+", "|plus|"}, {"?", "|qmark|"}, {"#", "|hash|"},
    {"=", "|eq|"},  {"'", "|quote|"}, {"\"", "|dquote|"},
};

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match without moving pos, and the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // Resumes after the match, so inserted text is not searched: "aaa" with "aa" to "b" gives
    // "ba".
    pos = hit + from.size();
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}

std::string UnescapeHtml(std::string_view text) {
  std::string out = ReplaceAll(text, "&amp;", "&");
  out = ReplaceAll(out, "&lt;", "<");
  out = ReplaceAll(out, "&gt;", ">");
  out = ReplaceAll(out, "&quot;", "\"");
  return ReplaceAll(out, "&#39;", "'");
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
    // Where char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be dropped.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}
