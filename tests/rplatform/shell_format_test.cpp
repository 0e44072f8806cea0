/*
 * Checks the printf-like formatter, the number parser and the option scanner that shell commands
 * build on. The formatter and parser are pure calls compared with exact results. The scanner is
 * driven through RunScan, which loops until the scanner returns 0 and gathers the letters,
 * arguments, final index and printed errors into one Scan. The error texts arrive through
 * OutputCapture, which must exist before the scan starts; no runtime is created here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rplatform/rformat.h"
#include "rplatform/shell.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

TEST(RFormat, WindowsLengthModifiersReadTheWidthsWindowsPasses) {
  // "l" is 32 bits: the high half of a 64-bit argument is not read.
  EXPECT_EQ(RFormatString(100, "%ld.%ld", int32_t{-5}, int32_t{7}), "-5.7");
  EXPECT_EQ(RFormatString(100, "%lx", uint32_t{0xDEADBEEF}), "deadbeef");
  EXPECT_EQ(RFormatString(100, "%lu", uint32_t{4000000000u}), "4000000000");
  EXPECT_EQ(RFormatString(100, "%I64x", uint64_t{0x123456789ABCDEF0ull}), "123456789abcdef0");
  EXPECT_EQ(RFormatString(100, "%-16I64x|", uint64_t{0xff}), "ff              |");
  EXPECT_EQ(RFormatString(100, "%16I64x|", uint64_t{3}), "               3|");
  EXPECT_EQ(RFormatString(100, "%I64d", int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(RFormatString(100, "%lld %I32u", int64_t{1} << 40, uint32_t{9}), "1099511627776 9");
  // The arguments are reduced to the width of the modifier: 70000 - 65536 = 4464 for 16 bits, 300
  // - 256 = 44 for 8 bits.
  EXPECT_EQ(RFormatString(100, "%hd %hhu", 70000, 300), "4464 44");
  // "I" without a number has the width of size_t; 2^33 would come out as 0 if just 32 bits were
  // read.
  EXPECT_EQ(RFormatString(100, "%Iu", size_t{1} << 33), "8589934592");
  EXPECT_EQ(RFormatString(100, "%08lx  ", uint32_t{0x640001}), "00640001  ");
  EXPECT_EQ(RFormatString(100, "%2d/%02d %03d", 3, 4, 5), " 3/04 005");
  EXPECT_EQ(RFormatString(100, "%*d|%-*s|", 4, 7, 3, "a"), "   7|a  |");
  EXPECT_EQ(RFormatString(100, "%.2s%%", "abc"), "ab%");
  // 2.25 is exact in binary, so one decimal is a true tie and goes to the even digit: 2.2, not
  // 2.3.
  EXPECT_EQ(RFormatString(100, "%.1f %e", 2.25, 1.0), "2.2 1.000000e+00");
  // "%C" takes a UTF-16 unit and writes UTF-8, so 0xE9 becomes two bytes.
  EXPECT_EQ(RFormatString(100, "%c%C", 'x', 0xE9), "x\xC3\xA9");
  EXPECT_EQ(RFormatString(100, "%S/%ls", u"w\u00e9", u"v"), "w\xC3\xA9/v");
  EXPECT_EQ(RFormatString(100, "%s", static_cast<const char*>(nullptr)), "(null)");
  // Pointers are padded to their full width in upper case without "0x": with 8-byte pointers, 14
  // zeros and "AB".
  EXPECT_EQ(RFormatString(100, "%p", reinterpret_cast<void*>(uintptr_t{0xAB})),
            std::string(2 * sizeof(void*) - 2, '0') + "AB");
  // An unknown conversion and a percent sign at the end of the format are copied as they stand.
  EXPECT_EQ(RFormatString(100, "%q %"), "%q %");
}

TEST(RFormat, PercentNIsNeverHonouredButConsumesItsArgument) {
  int written = 12345;
  // The pointer has to be skipped in the argument list; otherwise "%d" would print part of the
  // address instead of 5.
  EXPECT_EQ(RFormatString(100, "ab%ncd%d", &written, 5), "abcd5");
  EXPECT_EQ(written, 12345);
}

TEST(RFormat, OutputIsBoundedAndCutOnACharacterBoundary) {
  char buffer[6];
  // Six bytes hold five characters and the terminator. The result is the length written, not the
  // length wanted (8) that snprintf would return.
  EXPECT_EQ(RFormat(buffer, sizeof buffer, "%s", "abcdefgh"), 5u);
  EXPECT_STREQ(buffer, "abcde");
  // "\xC3\xA9" would be cut in half at byte 5: the whole character goes.
  EXPECT_EQ(RFormat(buffer, sizeof buffer, "abcd%s", "\xC3\xA9"), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(RFormat(buffer, 0, "abc"), 0u);
  // Huge widths are cut, not allocated.
  EXPECT_EQ(RFormatString(50, "%999999999d", 1).size(), 50u);
}

TEST(ParseNumber, BasesPrefixAndSuffixes) {
  // `end` is the offset where the digits stop. A suffix scales the value but is not passed over:
  // "2k" gives 2 * 1024 with end 1, and "0x1G" gives 1 * 2^30 with end 3, after the prefix and one
  // digit.
  struct Case {
    const char* text;
    int base;
    uint64_t value;
    size_t end;
  };
  const Case cases[] = {
      {"2k", 10, 2048, 1},           {"2k", 0, 2048, 1},
      {"0x1G", 10, 0x40000000, 3},   {"ff", 16, 255, 2},
      {"0xff", 16, 255, 4},          {"1k", 16, 1024, 1},
      {"10", 16, 16, 2},             {"3m", 10, 3 * 1048576ull, 1},
      {"12z", 10, 12, 2},            {"", 10, 0, 0},
      {"19a", 10, 19, 2},            {"0X10", 16, 0, 1},  // only a lower-case x is a prefix
      {"ffffffffffffffff1", 16, 0xfffffffffffffff1ull, 17},  // wraps modulo 2^64
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(ParseNumber(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
  }
}

// What one complete scan of an argument list produced.
struct Scan {
  std::string letters;           // the letters returned, in order
  std::vector<std::string> args;  // arguments of options that take one
  // Position in argv of the first argument that was not consumed as an option.
  int index;
  std::string printed;
};

// Takes argv by value because the scanner wants writable char pointers; the strings and the
// pointer array live here until the scan is over.
Scan RunScan(std::vector<std::string> argv, const char* letters) {
  OutputCapture output;
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  OptionScanner scanner(static_cast<int>(pointers.size()), pointers.data(), letters);
  Scan scan;
  const char* argument = nullptr;
  for (int letter; (letter = ScanOption(&scanner, &argument)) != 0;) {
    scan.letters += static_cast<char>(letter);
    if (argument) scan.args.emplace_back(argument);
    // Cleared so that a following option without an argument does not record this one again.
    argument = nullptr;
  }
  scan.index = scanner.index;
  scan.printed = output.TakeShell();
  return scan;
}

TEST(ScanOption, GroupsArgumentsAndErrors) {
  // "-fs" is a group of two letters and "e:" takes the next argument, so "name" at index 4 is the
  // first one left.
  Scan s = RunScan({"rlog", "-fs", "-e", "12", "name"}, "e:fos");
  EXPECT_EQ(s.letters, "fse");
  EXPECT_EQ(s.args, std::vector<std::string>{"12"});
  EXPECT_EQ(s.index, 4);

  // Within a group, what follows an option that takes an argument is the argument itself: "7".
  s = RunScan({"rlog", "-se7", "msg"}, "e:fos");
  EXPECT_EQ(s.letters, "se");
  EXPECT_EQ(s.args, std::vector<std::string>{"7"});
  EXPECT_EQ(s.index, 2);

  // The option e as the last argument: its argument is missing and the options end.
  s = RunScan({"rlog", "-e"}, "e:fos");
  EXPECT_EQ(s.letters, "");
  EXPECT_EQ(s.printed, "-e requires argument\n");

  // An unknown letter is reported but still returned, and the scan goes on to "-l".
  s = RunScan({"debug", "-x", "-l"}, "cl");
  EXPECT_EQ(s.letters, "xl");
  EXPECT_EQ(s.printed, "-x: unknown option\n");

  // "?" is returned without a message although it is not in the letters, which lets a command
  // answer it with its usage.
  s = RunScan({"debug", "-?"}, "cl");
  EXPECT_EQ(s.letters, "?");
  EXPECT_EQ(s.printed, "");

  // A lone "-" is an unknown option whose letter (the terminator) ends the options.
  s = RunScan({"debug", "-", "-l"}, "cl");
  EXPECT_EQ(s.letters, "");
  // The length is given because the text holds a NUL as its second character; without it the
  // expected string would end after "-".
  EXPECT_EQ(s.printed, std::string("-\0: unknown option\n", 19));
  EXPECT_EQ(s.index, 2);

  // The first argument that is not an option ends the scan, so the later "-l" is never looked at.
  s = RunScan({"debug", "name", "-l"}, "cl");
  EXPECT_EQ(s.letters, "");
  EXPECT_EQ(s.index, 1);
}

TEST(ScanOption, NoPlaceForTheArgumentIsReportedAsABug) {
  OutputCapture output;
  std::string a0 = "x", a1 = "-e5";
  char* argv[] = {a0.data(), a1.data()};
  OptionScanner scanner(2, argv, "e:");
  // The letter is still returned; the value "5" is lost and the message tells of it.
  EXPECT_EQ(ScanOption(&scanner, nullptr), 'e');
  EXPECT_EQ(output.TakeShell(), "BUG: no pointer to store -e option\n");
}

}  // namespace
}  // namespace oru
