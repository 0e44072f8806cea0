// Every program a user runs answers --help (and -h) and --version and refuses an unknown option with the
// usage (exit 2), each run as its own process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
    {"tools/reqtool/reqtool", "reqtool"},
    {"tools/mscvol/mscvol", "mscvol"},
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
    EXPECT_NE(help.out.find("  -h, --help, --version\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nExit status: 0 "), std::string::npos) << help.out;
    // -h as the scripts take it.
    const test_tools::ToolRun short_help = test_tools::RunTool({Bin(program.path), "-h"});
    EXPECT_EQ(short_help.status, 0) << name;
    EXPECT_EQ(short_help.out, help.out) << name;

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

// The tray tool's help names every model it takes, with the edition that takes it; each is taken (the
// tool goes on to look for the Manager, which does not run) and another edition's is refused.
TEST(ProgramHelp, TheTrayToolNamesEveryModelItTakes) {
  struct Case {
    const char* edition;
    const char* model;
  };
  const Case cases[] = {{"pemdok", "Dovev"}, {"pemdok", "Zezuv"}, {"pemdok", "Dazazi"}, {"pemdok", "Zuri"},
                        {"pemdok", "Varaz"}, {"pempdok", "SB"},    {"pempdok", "Zidu"}};
  const std::string tray = Bin("tools/tray/ferrow-tray");
  const std::string help = test_tools::RunTool({tray, "--help"}).out;
  const std::size_t start = help.find("MODEL is a model");
  ASSERT_NE(start, std::string::npos) << help;
  const std::string models = help.substr(start, help.find("\n\n", start) - start);
  std::string runtime = (std::filesystem::path(::testing::TempDir()) / "tray-help-XXXXXX").string();
  ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
  const std::vector<std::pair<std::string, std::string>> nobody = {{"XDG_RUNTIME_DIR", runtime}};
  for (const Case& c : cases) {
    bool named = false;
    for (const char* after : {",", ";", "."}) named = named || models.find(std::string(" ") + c.model + after) != std::string::npos;
    EXPECT_TRUE(named) << c.model << " in " << models;
    const test_tools::ToolRun taken = test_tools::RunTool({tray, "--edition", c.edition, "menu", c.model}, nobody);
    EXPECT_EQ(taken.status, 1) << c.edition << " " << c.model << ": " << taken.err;
    EXPECT_NE(taken.err.find("is not running"), std::string::npos) << taken.err;
    const char* other = std::string(c.edition) == "pemdok" ? "pempdok" : "pemdok";
    const test_tools::ToolRun refused = test_tools::RunTool({tray, "--edition", other, "menu", c.model}, nobody);
    EXPECT_EQ(refused.status, 2) << other << " " << c.model << ": " << refused.err;
    EXPECT_NE(refused.err.find(std::string("no tray model ") + c.model), std::string::npos) << refused.err;
  }
  EXPECT_NE(models.find("--edition pempdok"), std::string::npos) << models;
  std::filesystem::remove_all(runtime);

  // Its exit status tells what exit, options and about came to (the tray process tests run each case).
  std::string status = help.substr(help.find("\nExit status: "));
  std::replace(status.begin(), status.end(), '\n', ' ');
  for (const char* told : {"0 done (the item picked; connect: the player connected; exit: the Manager closed;",
                           "browse that opened no browser",
                           "exit answered No or not asked (the Manager in the background of its terminal)",
                           "options or about with nobody to answer them (the Manager in the background of its "
                           "terminal, or without a terminal or desktop)"}) {
    EXPECT_NE(status.find(told), std::string::npos) << told << " in " << status;
  }
}

}  // namespace
