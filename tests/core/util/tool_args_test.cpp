// The tools' command-line parser: options and operands mixed or options first, values, flags, short
// forms, and the refusals.
#include "core/util/tool_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const tool_args::ToolText kText = {"tool", "usage: tool [--root DIR] [-s FILE] [--all] ARGS\n", "Help.\n"};
const std::vector<tool_args::Option> kOptions = {{"root", true}, {"skin", true, 's'}, {"all", false}};

struct Parse {
  // Empty when the program should go on; otherwise the exit status to end with, 0 for help or
  // version and 2 for a refusal.
  std::optional<int> done;
  tool_args::Parsed parsed;
};

// Runs the parser on a built argv and returns its answer with what it collected. The vector is
// taken by value because argv needs writable strings.
Parse ParseArgs(std::vector<std::string> args, bool stopAtOperand = false) {
  // Must come before the pointers are taken, since inserting moves the strings.
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The closing null is not counted in argc, as in a real main.
  argv.push_back(nullptr);
  Parse result;
  // Keeps help, usage and error text out of the test's own output.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  result.done = tool_args::Parse(kText, kOptions, static_cast<int>(args.size()), argv.data(), result.parsed,
                                 stopAtOperand);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return result;
}

TEST(ToolArgs, OptionsValuesAndOperands) {
  Parse p = ParseArgs({"get", "--root", "/r", "NAME", "--all", "-s", "x.psk", "--root=/second"});
  ASSERT_FALSE(p.done);
  EXPECT_EQ(p.parsed.operands, (std::vector<std::string>{"get", "NAME"}));
  EXPECT_EQ(p.parsed.Value("root"), "/second");  // the last one given
  // Both values are kept in the list, "/r" and "/second", though Value gives the last.
  EXPECT_EQ(p.parsed.options["root"].size(), 2u);
  EXPECT_EQ(p.parsed.Value("skin"), "x.psk");
  EXPECT_TRUE(p.parsed.Has("all"));
  // A flag that was given has an empty value, so Has is what tells it from an absent one.
  EXPECT_EQ(p.parsed.Value("all"), "");
  // A value may look like an option; "--" ends the options.
  p = ParseArgs({"--root", "-1", "--", "--all"});
  ASSERT_FALSE(p.done);
  EXPECT_EQ(p.parsed.Value("root"), "-1");
  EXPECT_EQ(p.parsed.operands, (std::vector<std::string>{"--all"}));
  // Options first: the first operand ends them.
  p = ParseArgs({"--all", "ls", "--root", "/r"}, true);
  ASSERT_FALSE(p.done);
  EXPECT_EQ(p.parsed.operands, (std::vector<std::string>{"ls", "--root", "/r"}));
  // Here --root came after the operand "ls", so it stayed an operand itself.
  EXPECT_FALSE(p.parsed.Has("root"));
}

TEST(ToolArgs, HelpVersionAndRefusals) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--help"}, 0}, {{"x", "--version"}, 0}, {{"--bogus"}, 2}, {{"-x"}, 2}, {{"--root"}, 2}, {{"-s"}, 2},
      {{"--all=1"}, 2}};
  for (const auto& [args, status] : cases) {
    const Parse p = ParseArgs(args);
    // Has to stop the test when empty, because the next line dereferences it.
    ASSERT_TRUE(p.done) << args[0];
    EXPECT_EQ(*p.done, status) << args[0];
  }
  // Parsing again starts afresh.
  EXPECT_FALSE(ParseArgs({"--all"}).done);
}

}  // namespace
