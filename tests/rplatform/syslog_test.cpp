/*
 * Checks the system log end to end: what WriteLogF stores in the ring, what it prints, how control
 * bits route a message, and the syslog and rlog commands. A record is a 12-byte header (event,
 * seconds, milliseconds with low flag bits, payload length, all with the high byte first), then
 * the payload, then zeros up to a multiple of four. The payload is either the full text or the
 * converted arguments, each with its NUL. Tests write, then empty the ring with Take and the
 * captured output with TakeShell, so that each step sees its own results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rplatform/status.h"
#include "rplatform/syslog.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

constexpr int64_t kMs = 1000000;

// Adds the log, the control bits and the clock of the running platform to the runtime fixture,
// with helpers to set the time, empty the ring and run a command.
class SysLogTest : public RuntimeTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the platform that Builtin asks for the interfaces.
    RuntimeTest::SetUp();
    log_ = Builtin<SysLogImpl>("ISysLog");
    bits_ = Builtin<IControlBits>("IControlBits");
    time_ = Builtin<IRTime>("IRTime");
    ASSERT_TRUE(log_ && bits_ && time_);
  }

  // The ring's records as one byte string; the ring is then empty.
  std::string Take(uint32_t* dropped = nullptr) { return TakeRingBytes(log_, dropped); }

  void SetWall(int64_t wall) {
    time_->SetWallTime(&wall);
    // Empties the ring, so that a test starts without records from before or during the change of
    // time.
    Take();
  }

  // Runs a shell command of the log; the result and what it printed.
  std::pair<int32_t, std::string> Run(std::vector<std::string> argv, bool rlog = false) {
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    // Drops earlier output, so that the returned text belongs to this command alone.
    output_.TakeShell();
    const int32_t result = rlog ? log_->RlogCommand(static_cast<int>(pointers.size()), pointers.data())
                                : log_->SyslogCommand(static_cast<int>(pointers.size()), pointers.data());
    return {result, output_.TakeShell()};
  }

  SysLogImpl* log_ = nullptr;
  IControlBits* bits_ = nullptr;
  IRTime* time_ = nullptr;
};

// Takes ints so that values above 0x7F, such as 0xE8, can be listed without a cast.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST_F(SysLogTest, CompactRecordStoresEachConvertedArgumentWithItsNul) {
  SetWall(1000 * int64_t{1000000000} + 250 * kMs);
  ASSERT_EQ(log_->WriteLogF(nullptr, 0, 0, kLogToFile, 0x640001, "%ld.%ld.%ld.%ld", 5, 7, 1, 250), 0);
  // 250 << 6 is 0x3E80, and the low bits make it 0x3E82. The payload has 2 + 2 + 2 + 4 = 10 bytes
  // and two zeros fill it to 12. The literals are split because "\0" directly followed by "7"
  // would be read as one octal escape.
  const std::string expected = Bytes({0x00, 0x64, 0x00, 0x01,  // event
                                      0x00, 0x00, 0x03, 0xE8,  // 1000 s
                                      0x3E, 0x82,              // 250 ms << 6 | 2
                                      0x00, 0x0A}) +           // 10 bytes
                               std::string("5\0" "7\0" "1\0" "250\0" "\0\0", 12);
  EXPECT_EQ(Take(), expected);

  // Flag bit 2 keeps the whole text.
  log_->WriteLogF(nullptr, 0, 0, kLogToFile | kLogFullText, 0x640001, "%ld.%ld.%ld.%ld", 5, 7, 1, 250);
  std::string record = Take();
  ASSERT_EQ(record.size(), 24u);
  EXPECT_EQ(record.substr(10, 2), Bytes({0x00, 0x0A}));
  EXPECT_EQ(record.substr(12, 10), std::string("5.7.1.250\0", 10));
}

TEST_F(SysLogTest, PayloadForms) {
  // `payload` is what the length field covers, without the zeros that fill up the record.
  struct Case {
    uint32_t flags;
    uint32_t event;
    const char* format;
    std::string payload;
  };
  const Case cases[] = {
      {kLogToFile, 0, "a %d b", std::string("a 3 b\0", 6)},            // no event: full text
      {kLogToFile | kLogArgumentsOnly, 0, "a %d b", std::string("3\0", 2)},
      {kLogToFile, 9, "x%%y %s|%-3d|", std::string("hi\0" "3  \0", 7)},  // %% and literals dropped
      {kLogToFile, 9, "%I64x %p", std::string("3\0", 2) + std::string(2 * sizeof(void*), '0') + std::string(1, '\0')},
      {kLogToFile, 9, nullptr, ""},
  };
  for (const Case& c : cases) {
    // The branches pass different argument types, because variable arguments must agree with the
    // conversions in the format.
    if (c.format && std::string(c.format).find("%p") != std::string::npos) {
      log_->WriteLogF(nullptr, 0, 0, c.flags, c.event, c.format, uint64_t{3}, static_cast<void*>(nullptr));
    } else if (c.format && std::string(c.format).find("%s") != std::string::npos) {
      log_->WriteLogF(nullptr, 0, 0, c.flags, c.event, c.format, "hi", 3);
    } else {
      log_->WriteLogF(nullptr, 0, 0, c.flags, c.event, c.format, 3);
    }
    const std::string record = Take();
    ASSERT_GE(record.size(), 12u) << (c.format ? c.format : "(null)");
    // The length is stored high byte first. The casts keep bytes above 0x7F from being
    // sign-extended.
    const uint32_t length = static_cast<uint8_t>(record[10]) << 8 | static_cast<uint8_t>(record[11]);
    EXPECT_EQ(record.substr(12, length), c.payload) << (c.format ? c.format : "(null)");
    // Rounds up to a multiple of four: "a 3 b" with its NUL gives 12 + 6 = 18, stored as 20.
    EXPECT_EQ(record.size(), (12 + length + 3) / 4 * 4);
  }
  // "%n" writes nothing and stores an empty piece.
  int untouched = 77;
  log_->WriteLogF(nullptr, 0, 0, kLogToFile, 9, "%d%n%d", 1, &untouched, 2);
  // The pieces are "1\0", "\0" and "2\0", 5 bytes, then three zeros. The empty piece keeps the
  // later arguments at their place in the sequence.
  EXPECT_EQ(Take().substr(10), Bytes({0x00, 0x05}) + std::string("1\0\0" "2\0" "\0\0\0", 8));
  EXPECT_EQ(untouched, 77);
}

TEST_F(SysLogTest, LongPayloadsAreCutToTheTextArea) {
  const std::string huge(5000, 'x');
  log_->WriteLogF(nullptr, 0, 0, kLogToFile, 0, "%s", huge.c_str());
  std::string record = Take();
  // The largest record: a header of 12 bytes and 1012 bytes of payload, whose last byte stays a
  // NUL after the cut.
  ASSERT_EQ(record.size(), 1024u);
  EXPECT_EQ(record.substr(10, 2), Bytes({0x03, 0xF4}));  // 1012
  EXPECT_EQ(record[12 + 1011], '\0');
  log_->WriteLogF(nullptr, 0, 0, kLogToFile, 5, "%s %s", huge.c_str(), "second");
  record = Take();
  ASSERT_EQ(record.size(), 1024u);
  // The first argument fills the whole area, so nothing of "second" is stored and the payload
  // still ends with a NUL.
  EXPECT_EQ(record.substr(12 + 1005, 7), std::string(6, 'x') + '\0');
}

TEST_F(SysLogTest, TheRingDropsTheOldestRecordsToKeepOneByteFree) {
  EXPECT_EQ(log_->GetFillPercent(), 0);
  // Each record: 12 + "abc\0" = 16 bytes.
  for (int i = 0; i < 200; ++i) log_->WriteLogF(nullptr, 0, 0, kLogToFile, static_cast<uint32_t>(i), "%s", "abc");
  EXPECT_EQ(log_->GetFillPercent(), 100);  // the data wraps
  uint32_t dropped = 0;
  const std::string records = Take(&dropped);
  // One byte of the 2048 stays free, and 2047 / 16 gives 127 whole records; the other 200 - 127 =
  // 73 were dropped.
  ASSERT_EQ(records.size(), 127u * 16);
  EXPECT_EQ(dropped, 73u);
  // Oldest first: events 73 to 199.
  for (int i = 0; i < 127; ++i) {
    // Byte 3 is the low byte of the event number. The highest event, 199, fits in it, but needs
    // the cast because it is above 127.
    EXPECT_EQ(static_cast<uint8_t>(records[i * 16 + 3]), 73 + i);
  }
  // The other buffer is current now, empty.
  EXPECT_EQ(Take(&dropped), "");
  // The dropped count starts again with each take.
  EXPECT_EQ(dropped, 0u);
  log_->WriteLogF(nullptr, 0, 0, kLogToFile, 1, "%s", "abc");
  // Integer division: 1600 / 2048 is 0, so a single small record does not show yet.
  EXPECT_EQ(log_->GetFillPercent(), 16 * 100 / 2048);
}

TEST_F(SysLogTest, ControlBitsOfTheLogNameRouteMessages) {
  bits_->DefineBits("fs:c", 0x1, 0);
  bits_->DefineBits("fs:f", 0x0, 0);
  bits_->DefineBits("fs:s", 0x1, 0);
  // Without the event and name prefixes the shell line is the bare message.
  log_->print_events = false;
  log_->print_name = false;
  // Bits 0x1: routing applies; ":f" shares no bit, ":s" does: shell only.
  log_->WriteLogF("fs", 0x1, 0, kLogToFile, 0x7, "hello %d", 1);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(output_.TakeShell(), "hello 1\n");
  // Bits 0x2: the ":c" mask shares none, the caller's flags hold.
  log_->WriteLogF("fs", 0x2, 0, kLogToFile, 0x7, "hello %d", 2);
  // The caller asked for the file alone: 12 bytes and "2\0" make 14, stored as 16.
  EXPECT_EQ(Take().size(), 16u);
  EXPECT_EQ(output_.TakeShell(), "");
  // Routing without ":f" and ":s": file and shell, and the caller's bits 2 and 3 are dropped.
  bits_->DefineBits("net:c", 0, 0x80000000u);
  // The first words share nothing, but the second words do, and that is enough for routing to
  // apply. The file gets the argument "3", the shell the whole text.
  log_->WriteLogF("net", 0, 0x80000000u, kLogArgumentsOnly, 0x7, "n=%d", 3);
  EXPECT_EQ(Take().substr(12, 4), std::string("3\0\0\0", 4));
  EXPECT_EQ(output_.TakeShell(), "n=3\n");
  // A name is cut to 61 characters for its control bits.
  const std::string long_name = std::string(61, 'n') + "tail";
  // ":s" is left undefined on purpose: a destination without a mask receives the message, so the
  // text is printed while ":f" with 0 keeps it out of the file.
  bits_->DefineBits((std::string(61, 'n') + ":c").c_str(), 0x1, 0);
  bits_->DefineBits((std::string(61, 'n') + ":f").c_str(), 0x0, 0);
  log_->WriteLogF(long_name.c_str(), 0x1, 0, kLogToFile, 0, "cut");
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(output_.TakeShell(), "cut\n");
}

TEST_F(SysLogTest, ShellLines) {
  // One day, one hour, one minute and one second after the start of 1970, plus 7 ms.
  SetWall(int64_t{86400 + 3600 + 61} * 1000000000 + 7 * kMs);  // 2 January 01:01:01.007
  log_->WriteLogF(nullptr, 0, 0, kLogToShell, 0, "plain");
  // Event 0 prints as ten blanks, the width of eight hex digits and two spaces, so that the texts
  // line up. A missing newline is added.
  EXPECT_EQ(output_.TakeShell(), "          plain\n");
  log_->WriteLogF("grp", 0, 0, kLogToShell, 0xA00001, "two\nlines\n");
  // The text already ends with a newline, so no second one follows.
  EXPECT_EQ(output_.TakeShell(), "00a00001  [grp] two\nlines\n");
  log_->print_time = true;
  log_->print_events = false;
  // A null format still prints the prefix and an empty text.
  log_->WriteLogF("grp", 0, 0, kLogToShell, 1, nullptr);
  EXPECT_EQ(output_.TakeShell(), " 1/02  1:01:01.007 [grp] \n");
  EXPECT_EQ(Take(), "");
}

// --- The syslog and rlog commands ---

TEST_F(SysLogTest, SyslogCommandTable) {
  struct Case {
    std::vector<std::string> argv;
    int32_t result;
    std::string printed;
  };
  const std::string usage =
      "usage: syslog [-f] [-s] [-d] [-o] name [bits]\n"
      "          -f     = to file\n"
      "          -s     = to shell\n"
      "          -d     = to default (as specified in source)\n"
      "          -o     = off (disable log)\n"
      "   or: syslog [-eE] [-gG] [-kK] [-v] [-l] [-D]\n"
      "          -e/-E  = print / don't print event\n"
      "          -g/-G  = print / don't print group (control name)\n"
      "          -k/-K  = print / don't print timestamp\n"
      "          -v     = verbose (same as -egk)\n"
      "          -l     = list all names\n"
      "          -D     = all names to default\n";
  // The rows run in order on the same control bits, so a row depends on those before it. For "fs",
  // all 64 bits start in the file; "0x30" moves two to the shell (...cf), "1" moves one to both
  // (...ce), and "-o 3" takes bits 0 and 1 out of everything (...cc). Inserting or moving a row
  // changes the expected texts of later ones.
  const Case cases[] = {
      {{"syslog"}, 0, "Events     ON\nTime stamp off\nCtrl name  ON\n\"syslog -?\" for help\n"},
      {{"syslog", "-f", "fs"}, 0, "to file:          ffffffffffffffff\n"},
      {{"syslog", "fs"}, 0, "to file:          ffffffffffffffff\n"},
      {{"syslog", "-s", "fs", "0x30"}, 0, "to file:          ffffffffffffffcf\nto shell:                       30\n"},
      {{"syslog", "-fs", "fs", "1"}, 0,
       "to file:          ffffffffffffffce\nto shell:                       30\nto file & shell:                 1\n"},
      {{"syslog", "-o", "fs", "3"}, 0,
       "to file:          ffffffffffffffcc\nto shell:                       30\nto none:                         3\n"},
      {{"syslog", "net", "4"}, 0, "to shell:                        4\n"},  // no destination: the shell
      {{"syslog", "-l"}, 0,
       "-- fs\nto file:          ffffffffffffffcc\nto shell:                       30\nto none:                         3\n"
       "-- net\nto shell:                        4\n"},
      {{"syslog", "-d", "fs"}, 0, ""},
      {{"syslog", "-e", "fs"}, 1, "Inconsistent flags\n" + usage},
      {{"syslog", "-fd", "fs"}, 1, "Inconsistent flags\n" + usage},
      {{"syslog", "-do", "fs"}, 1, "Inconsistent flags\n" + usage},
      {{"syslog", "-D", "fs"}, 1, "Inconsistent flags\n" + usage},
      {{"syslog", "a", "b", "c"}, 1, usage},
      {{"syslog", "-?"}, 0, usage},
      {{"syslog", "-x"}, 1, "-x: unknown option\n" + usage},
      {{"syslog", "-EKg"}, 0, "Events     off\nTime stamp off\nCtrl name  ON\n\"syslog -?\" for help\n"},
      {{"syslog", "-v"}, 0, "Events     ON\nTime stamp ON\nCtrl name  ON\n\"syslog -?\" for help\n"},
      {{"syslog", "-D"}, 0, ""},
      {{"syslog", "-l"}, 0, ""},
  };
  // A name without a routing suffix: "-l" must not list it and "-D" must not remove it.
  bits_->DefineBits("other", 1, 0);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv) line += a + " ";
    const auto [result, printed] = Run(c.argv);
    EXPECT_EQ(result, c.result) << line;
    EXPECT_EQ(printed, c.printed) << line;
  }
  // "-D" removed the routing names only.
  uint64_t mask = 0;
  EXPECT_EQ(bits_->GetBits("fs:c", &mask), kRControlBitsNoSuchName);
  EXPECT_EQ(bits_->GetBits("other", &mask), 0);
}

TEST_F(SysLogTest, SyslogSwitchOptionsTakeEffectEvenWhenTheCommandIsRefused) {
  log_->print_events = false;
  // "-e" together with a name is refused with 1, but the switch was applied while the options were
  // read.
  EXPECT_EQ(Run({"syslog", "-e", "fs"}).first, 1);
  EXPECT_TRUE(log_->print_events);
}

TEST_F(SysLogTest, RlogCommand) {
  log_->print_events = true;
  log_->print_name = true;
  auto [result, printed] = Run({"rlog", "-s", "hello"}, true);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "          hello\n");
  EXPECT_EQ(Take(), "");

  std::tie(result, printed) = Run({"rlog", "-fs", "-e", "1f", "hello"}, true);
  // The event given with "-e" is read as hexadecimal without a prefix.
  EXPECT_EQ(printed, "0000001f  hello\n");
  // The time is 0 here. The message is stored as one converted argument, "hello" with its NUL, 6
  // bytes, and two zeros.
  EXPECT_EQ(Take(), Bytes({0, 0, 0, 0x1F, 0, 0, 0, 0, 0, 2, 0, 6}) + std::string("hello\0\0\0", 8));

  // No destination option: file and shell; -o: neither.
  std::tie(result, printed) = Run({"rlog", "x"}, true);
  EXPECT_EQ(printed, "          x\n");
  // 12 bytes of header and "x\0" make 14, stored as 16.
  EXPECT_EQ(Take().size(), 16u);
  std::tie(result, printed) = Run({"rlog", "-o", "x"}, true);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Take(), "");

  // Three arguments: the name's routing applies.
  bits_->DefineBits("app:c", 0x10, 0);
  bits_->DefineBits("app:s", 0x10, 0);
  bits_->DefineBits("app:f", 0, 0);
  // "10" is hexadecimal, 0x10, and meets the ":c" mask; decimal 10 would share no bit with it.
  // Routing then overrides "-f": the message goes to the shell and not to the file.
  std::tie(result, printed) = Run({"rlog", "-f", "app", "10", "routed"}, true);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "          [app] routed\n");
  EXPECT_EQ(Take(), "");

  const std::string usage = "usage: rlog [-fso] [-e event] [ctrl-name ctrl-bits] msg\n";
  // One argument (the message) or three (name, bits, message) are valid. None or two print the
  // usage and return 1, as bad options do, while "-?" prints it and returns 0.
  EXPECT_EQ(Run({"rlog", "a", "b"}, true), std::make_pair(1, usage));
  EXPECT_EQ(Run({"rlog"}, true), std::make_pair(1, usage));
  EXPECT_EQ(Run({"rlog", "-?"}, true), std::make_pair(0, usage));
  EXPECT_EQ(Run({"rlog", "-q", "x"}, true), std::make_pair(1, "-q: unknown option\n" + usage));
  EXPECT_EQ(Run({"rlog", "-e"}, true), std::make_pair(1, "-e requires argument\n" + usage));
}

}  // namespace
}  // namespace oru
