// The built library under its edition names, loaded by a separate host process: each file serves the
// class id of its own name only, and the other exports answer as fixed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/isolation.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/process/process.h"

namespace {

std::string Bin() {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  return bin != nullptr ? bin : ".";
}

std::string ClassId(const char* last) { return std::string("{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44") + last + "}"; }

std::vector<std::string> Probe(const std::string& library, const std::vector<std::string>& ids) {
  const auto result = compat::RuntimeDir() / ("probe-" + library + ".txt");
  std::vector<std::string> args{Bin() + "/lib/" + library + ".so", result.string()};
  args.insert(args.end(), ids.begin(), ids.end());
  const compat::SpawnResult spawned = compat::SpawnProgram(Bin() + "/testbin/ferrow_probe", args);
  EXPECT_TRUE(spawned.Ok());
  int status = 0;
  ::waitpid(spawned.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << library;
  std::ifstream in(result);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LibraryExports, FilesAreNamedExactlyAfterTheirEditions) {
  for (const char* name : {"ferrow", "quorvix", "quorvixj2", "pemmetcb", "ml_quorvixj1", "vealbydj"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Bin() + "/lib/" + name + ".so")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Bin() + "/lib/libferrow.so"));
}

TEST(LibraryExports, EachFileServesOnlyTheClassIdOfItsName) {
  compat_test::ScopedPrefix prefix("lx");  // no Manager of this prefix: device libraries stay unconnected
  const std::string kOk = "00000000", kNotAvailable = "80040111";
  struct Row {
    const char* library;
    std::vector<std::string> ids;
    std::vector<std::string> answers;
  };
  const std::vector<Row> rows = {
      {"quorvixj2", {ClassId("4D"), ClassId("4B")}, {kOk, kNotAvailable}},
      {"quorvix", {ClassId("40"), ClassId("4D")}, {kOk, kNotAvailable}},
      {"pemmetcb", {ClassId("62"), ClassId("40")}, {kOk, kNotAvailable}},
      {"pellorpc", {"{bba7eb3f-97ab-4ebd-bca2-c3c8dbed44a0}"}, {kOk}},
      {"pemmet", {ClassId("60"), ClassId("40")}, {kNotAvailable, kNotAvailable}},  // accepted, no class id
      {"ml_quorvix", {ClassId("4E")}, {kNotAvailable}},  // refused at start-up: serves nothing
  };
  for (const Row& row : rows) {
    const auto lines = Probe(row.library, row.ids);
    ASSERT_EQ(lines.size(), row.ids.size() + 3) << row.library;
    EXPECT_EQ(lines[0], "load 1");
    for (std::size_t i = 0; i < row.ids.size(); ++i) EXPECT_EQ(lines[1 + i], row.answers[i]) << row.library;
    EXPECT_EQ(lines[row.ids.size() + 1], "unload 1") << row.library;  // S_FALSE: the application object lives
    EXPECT_EQ(lines[row.ids.size() + 2], "register 0 0");
  }
}

}  // namespace
