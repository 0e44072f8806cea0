// Every program a user runs answers --help and --version and refuses an unknown option with the usage
// (exit 2), each run as its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/util/build_version.h"
#include "tests/tool_run.h"

namespace {

struct Program {
  const char* path;  // below the build folder
  const char* name;  // as its texts name it
};

const Program kPrograms[] = {
    {"manager/pemdok", "pemdok"},
    {"tools/setup/ferrow-setup", "ferrow-setup"},
    {"tools/tray/ferrow-tray", "ferrow-tray"},
    {"tools/ferrow-shell/ferrow-shell", "ferrow-shell"},
    {"tools/tagtool/tagtool", "tagtool"},
    {"tools/orulist/orulist", "orulist"},
    {"tools/orudevice/orudevice", "orudevice"},
    {"tools/bin/ferrowcbim", "ferrowcbim"},
};

std::string Bin(const char* path) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/" + path;
}

// Runs with standard error joined to the output.
test_tools::ToolRun RunJoined(const std::string& program, const std::string& arg) {
  return test_tools::RunTool({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", program, arg});
}

TEST(ProgramHelp, EveryProgramAnswersHelpAndVersionAndRefusesAnUnknownOption) {
  for (const Program& program : kPrograms) {
    const std::string name = program.name;
    const test_tools::ToolRun help = test_tools::RunTool({Bin(program.path), "--help"});
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.out.rfind("usage: " + name + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\nOptions:\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--help, --version"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nExit status: 0 "), std::string::npos) << help.out;

    const test_tools::ToolRun version = test_tools::RunTool({Bin(program.path), "--version"});
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out, name + " " + FERROW_VERSION_TEXT + "\n");

    const test_tools::ToolRun refused = RunJoined(Bin(program.path), "--no-such-option");
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_EQ(refused.out.rfind(name + ": unknown option --no-such-option\nusage: " + name + " ", 0), 0u)
        << refused.out;
    EXPECT_NE(refused.out.find("Try '" + name + " --help' for more information.\n"), std::string::npos);
  }
}

}  // namespace
