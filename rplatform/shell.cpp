/*
 * Gives shell commands one shared output, an option scanner and a number parser. ShellPrintf
 * formats a whole piece and hands it to ShellWrite, which sends it to the replacement function if
 * one is set and otherwise to stdout. ScanOption reports its own errors the same way and keeps its
 * position in the caller's OptionScanner between calls.
 */
#include "rplatform/shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "rplatform/rformat.h"

namespace oru {
namespace {

std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}

std::function<void(std::string_view)>& Output() {
  static std::function<void(std::string_view)> output;
  return output;
}

}  // namespace

void SetShellOutputForTesting(std::function<void(std::string_view)> output) {
  std::lock_guard<std::mutex> hold(OutputLock());
  Output() = std::move(output);
}

void ShellWrite(std::string_view text) {
  std::lock_guard<std::mutex> hold(OutputLock());
  if (Output()) {
    // Runs with the output lock held, so the function must not write to the shell itself.
    Output()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ShellPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = RFormatStringV(4096, format, args);
  va_end(args);
  ShellWrite(text);
}

int ScanOption(OptionScanner* s, const char** argument) {
  if (!s->group) {
    if (s->index >= s->argc || !s->argv[s->index] || s->argv[s->index][0] != '-') return 0;
    s->group = s->argv[s->index] + 1;
    ++s->index;
  }
  const char letter = *s->group;
  if (letter != '\0') ++s->group;
  const bool group_done = *s->group == '\0';
  // The terminator and ":" are excluded because strchr would find both in the list, though neither
  // is an option letter.
  const char* known = letter != '\0' && letter != ':' ? std::strchr(s->letters, letter) : nullptr;
  if (!known) {
    if (group_done) s->group = nullptr;
    // A lone "-" gives the terminator as its letter, which also ends the options.
    if (letter != '?') ShellWrite(std::string("-") + std::string(1, letter) + ": unknown option\n");
    return static_cast<unsigned char>(letter);
  }
  if (known[1] != ':') {
    if (group_done) s->group = nullptr;
    return static_cast<unsigned char>(letter);
  }
  // With letters "ab:", "-ab5" gives a, then b with value "5". In "-b 5" the value is the next
  // element, taken even if it starts with "-".
  const char* value = nullptr;
  if (!group_done) {
    value = s->group;
  } else if (s->index < s->argc) {
    value = s->argv[s->index++];
  }
  s->group = nullptr;
  if (!value) {
    ShellPrintf("-%c requires argument\n", letter);
    return 0;
  }
  if (!argument) {
    ShellPrintf("BUG: no pointer to store -%c option\n", letter);
    return static_cast<unsigned char>(letter);
  }
  *argument = value;
  return static_cast<unsigned char>(letter);
}

// "0x10k" gives 16 * 1024 = 16384 with *end on the "k", so a caller checking for trailing text
// must step over the suffix itself. Text without digits gives 0.
uint64_t ParseNumber(const char* text, const char** end, int base) {
  if (base == 0) base = 10;
  const char* p = text;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  uint64_t value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (end) *end = p;
  switch (*p) {
    case 'k': case 'K': value *= 1024u; break;
    case 'm': case 'M': value *= 1048576u; break;
    case 'g': case 'G': value *= 1073741824u; break;
    default: break;
  }
  return value;
}

}  // namespace oru
