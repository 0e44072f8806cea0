// What the runtime's shell commands share: their standard output, the option scanner and the number
// parser.
//
// Shell commands take an argument count and vector like a program's main routine (the first element is
// the command's name), print to standard output and return an integer. Standard output can be replaced
// for tests; writes are serialised piece by piece.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace oru {

// Writes `text` to the runtime's standard output.
void ShellWrite(std::string_view text);
// Formats with the runtime's printf (rformat.h) and writes the result (cut at 4096 bytes).
void ShellPrintf(const char* format, ...);

// Replaces standard output (an empty function restores it). Not to be changed while commands run.
void SetShellOutputForTesting(std::function<void(std::string_view)> output);

// Option scanner over an argument vector; `letters` lists the option letters, a letter followed by ":"
// takes an argument.
struct OptionScanner {
  OptionScanner(int argc, char** argv, const char* letters) : argc(argc), argv(argv), letters(letters) {}

  int argc;
  char** argv;
  const char* letters;
  int index = 1;                // the next argument to examine
  const char* group = nullptr;  // the rest of the option group being read
};

// The next option letter, or 0 when the options end (the scanner's index is then on the first argument
// that is not an option). An option that takes an argument stores it in *argument. Prints
// "-%c: unknown option\n" for a letter not in the list (not for "?") and returns the letter; prints
// "-%c requires argument\n" and returns 0 when the argument is missing.
int ScanOption(OptionScanner* scanner, const char** argument);

// Reads an unsigned number: base 0 means 10, a "0x" prefix always means 16; digits 0-9, a-f and A-F of
// the base are taken; a suffix k, m or g (either case) multiplies by 2^10, 2^20 or 2^30. *end (may be
// null) receives the position after the digits (before the suffix). Overflow wraps modulo 2^64.
uint64_t ParseNumber(const char* text, const char** end, int base);

}  // namespace oru
