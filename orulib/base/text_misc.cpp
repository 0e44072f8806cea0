// Semicolon lists, number parsing and small formatting helpers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orulib/base/text.h"

namespace oru {

void SemicolonListNormalize(std::string& list) {
  if (list.empty()) {
    list.assign(1, ';');  // (assigning a literal trips a false -Wrestrict in g++ 12)
    return;
  }
  if (list.front() != ';') list.insert(list.begin(), ';');
  if (list.back() != ';') list.push_back(';');
}

// The semicolons on both sides make this a whole-word match: "ab" is not found in ";abc;".
bool SemicolonListContains(const std::string& list, const std::string& word) {
  if (list.empty()) return false;
  return list.find(";" + word + ";") != std::string::npos;
}

void SemicolonListAdd(std::string& list, const std::string& word) {
  SemicolonListNormalize(list);
  if (!SemicolonListContains(list, word)) list += word + ";";
}

void SemicolonListRemove(std::string& list, const std::string& word) {
  SemicolonListNormalize(list);
  const std::string needle = ";" + word + ";";
  const size_t at = list.find(needle);
  // The needle's last semicolon stays behind to join the neighbours: ";a;b;c;" without "b" becomes
  // ";a;c;", and ";a;" becomes ";".
  if (at != std::string::npos) list.erase(at, needle.size() - 1);
}

std::string FormatRnsPrefix(int a, int b, int c, int d) { return StringPrintf("8%02d%02d%02d%02d", a, b, c, d); }

uint32_t StrToUL32(const char* text, const char** end, int base) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // strtoull skips blanks and takes a sign of its own, so without this test "+-5" or "- 5" would
  // be read as a number.
  if (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r')) {  // only digits follow a sign
    if (end) *end = text;
    return 0;
  }
  char* stop = nullptr;
  errno = 0;
  const unsigned long long magnitude = strtoull(p, &stop, base);
  const bool range = errno == ERANGE;
  if (stop == p) {
    if (end) *end = text;
    return 0;
  }
  if (end) *end = stop;
  // Out of range wins over the sign: "-4294967296" gives 4294967295, while "-1" reaches the
  // negation below and gives the same value by wrapping.
  if (range || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

int32_t StrToL32(const char* text, const char** end, int base) {
  char* stop = nullptr;
  errno = 0;
  const long long value = strtoll(text, &stop, base);
  if (end) *end = stop;
  // strtoll saturates at the 64-bit ends, so even longer numbers still land outside these two
  // limits.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t ParseUInt(const char* text) {
  // Only a lower-case "x" selects base 16; "0X10" is read in base 10 and gives 0, stopping at the
  // "X".
  if (text[0] == '0' && text[1] == 'x') return StrToUL32(text, nullptr, 16);
  return StrToUL32(text, nullptr, 10);
}

}  // namespace oru
