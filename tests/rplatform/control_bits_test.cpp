/*
 * Tests the table of named 64-bit masks behind IControlBits, first through its methods and then
 * through the debug command that edits the same table. The methods take a mask as two 32-bit
 * halves, low half first, and create a name on first use when setting or clearing. The command
 * cases run in order against one table, so a row's expected output depends on the rows before it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rplatform/control_bits.h"
#include "rplatform/status.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

class ControlBitsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    bits_ = Builtin<IControlBits>("IControlBits");
    ASSERT_NE(bits_, nullptr);
  }

  // Takes the strings by value because the command wants writable char pointers, which stay valid
  // while the copies are unchanged. The first TakeShell throws away earlier output, so the
  // returned text belongs to this command alone. No null pointer ends the array; the count alone
  // bounds it.
  std::pair<int32_t, std::string> Debug(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    output_.TakeShell();
    const int32_t result = bits_->DebugCommand(static_cast<int>(pointers.size()), pointers.data());
    return {result, output_.TakeShell()};
  }

  IControlBits* bits_ = nullptr;
};

TEST_F(ControlBitsTest, MasksAreDefinedExtendedClearedAndRemoved) {
  // Starts nonzero to show that a failed lookup clears it.
  uint64_t mask = 1;
  EXPECT_EQ(bits_->GetBits("x", &mask), kRControlBitsNoSuchName);
  EXPECT_EQ(mask, 0u);
  // Clearing an unknown name defines it with 0.
  EXPECT_EQ(bits_->ClearBits("x", 0xF, 0), 0);
  EXPECT_EQ(bits_->GetBits("x", &mask), 0);
  EXPECT_EQ(mask, 0u);
  // The second half supplies bits 32 to 63, so 0x80000000 sets bit 63. Adding 0x4 to the low 0x3
  // then gives 7.
  EXPECT_EQ(bits_->SetBits("x", 0x3, 0x80000000u), 0);
  EXPECT_EQ(bits_->SetBits("x", 0x4, 0), 0);
  EXPECT_EQ(bits_->GetBitsValue("x"), 0x8000000000000007ull);
  EXPECT_EQ(bits_->ClearBits("x", 0x1, 0x80000000u), 0);
  EXPECT_EQ(bits_->GetBitsValue("x"), 0x6u);
  // Defining replaces the old mask, where setting would have added to it and given 0x16.
  EXPECT_EQ(bits_->DefineBits("x", 0x10, 0), 0);
  EXPECT_EQ(bits_->GetBitsValue("x"), 0x10u);
  // Names match exactly and case-sensitively.
  EXPECT_EQ(bits_->GetBits("X", &mask), kRControlBitsNoSuchName);
  EXPECT_EQ(bits_->SetBits("new", 0x1, 0), 0);
  EXPECT_EQ(bits_->GetBitsValue("new"), 0x1u);
  EXPECT_EQ(bits_->RemoveBits("x"), 0);
  EXPECT_EQ(bits_->GetBits("x", &mask), kRControlBitsNoSuchName);
  // An unknown name reads as 0 here, the same as a name with no bits set; GetBits tells the two
  // apart.
  EXPECT_EQ(bits_->GetBitsValue("x"), 0u);
}

TEST_F(ControlBitsTest, AnEnumerationIsASnapshotThatOutlivesRemovals) {
  for (int i = 0; i < 40; ++i) bits_->DefineBits(("name" + std::to_string(i)).c_str(), 1, 0);
  ControlBitsEnumerator* names = nullptr;
  ASSERT_EQ(bits_->EnumerateBits(&names), 0);
  for (int i = 0; i < 40; ++i) bits_->RemoveBits(("name" + std::to_string(i)).c_str());
  // Copies the names, so the set does not depend on the enumerator, which the caller has to free.
  std::set<std::string> seen;
  while (const char* name = names->Next()) seen.insert(name);
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen.count("name39"), 1u);
  EXPECT_EQ(bits_->FreeEnumerator(names), 0);
}

TEST_F(ControlBitsTest, DebugCommandTable) {
  const std::string usage = "usage: debug name [bitmask]\n       debug -c name\n       debug -l\n";
  struct Case {
    std::vector<std::string> argv;
    int32_t result;
    std::string printed;
  };
  // The mask of fs builds up as 0x10, then 0x11, then 0xff11, because a second argument adds bits.
  // The suffix in 1k multiplies by 1024, which prints as 0x400.
  const Case cases[] = {
      {{"debug"}, 0, usage},
      {{"debug", "-?"}, 0, usage},
      {{"debug", "-z"}, 1, "-z: unknown option\n" + usage},
      {{"debug", "fs"}, 0, "debug fs not set\n"},
      {{"debug", "fs", "10"}, 0, ""},  // base 16: bits 0x10
      {{"debug", "fs"}, 0, "0x10\n"},
      {{"debug", "fs", "1"}, 0, ""},
      {{"debug", "fs"}, 0, "0x11\n"},
      {{"debug", "-c", "fs", "0xff00"}, 0, ""},  // options ignored with two arguments
      {{"debug", "fs"}, 0, "0xff11\n"},
      {{"debug", "big", "1k"}, 0, ""},
      {{"debug", "big"}, 0, "0x400\n"},
      {{"debug", "-lc"}, 0, "fs             ff11            \nbig            400             \n"},
      {{"debug", "-c", "fs"}, 0, ""},
      {{"debug", "fs"}, 0, "debug fs not set\n"},
      {{"debug", "a", "b", "c"}, 1, usage},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv) line += a + " ";
    const auto [result, printed] = Debug(c.argv);
    EXPECT_EQ(result, c.result) << line;
    // The joined text ends in a space because one follows every argument.
    if (line == "debug -lc ") {
      // Listing order is the table's; compare the lines as a set.
      std::multiset<std::string> got, want;
      for (const std::string* text : {&printed, &c.printed}) {
        auto& into = text == &printed ? got : want;
        size_t start = 0;
        // Cuts the text at each newline. The multiset keeps repeated lines, so a line printed
        // twice would not go unnoticed.
        for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
          into.insert(text->substr(start, end - start));
        }
      }
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(printed, c.printed) << line;
    }
  }
  // A null first argument has its own result, apart from the 1 for wrong usage.
  EXPECT_EQ(RunDebugCommand(nullptr, 1, nullptr), 2);
}

}  // namespace
}  // namespace oru
