/*
 * Formats into a small stack buffer first and goes to the heap only when the measured length does
 * not fit.
 */
#include <cstdio>

#include "orulib/base/text.h"

namespace oru {

namespace {
constexpr int kMaxFormatted = 65536;
}

std::string StringPrintfV(const char* format, va_list args) {
  char small[128] = {};
  va_list copy;
  // vsnprintf uses up the list it is given, so both passes work on a copy.
  va_copy(copy, args);
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator: 127 characters still fit here, 128 need the second pass.
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<size_t>(n));
  const int length = n < kMaxFormatted ? n : kMaxFormatted;
  std::string out(static_cast<size_t>(length) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(out.data(), out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = StringPrintfV(format, args);
  va_end(args);
  return out;
}

}  // namespace oru
