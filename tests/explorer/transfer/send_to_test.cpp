/*
 * Pins down how a Send-To call is read: its argument text is split into file paths, and the
 * launcher's own file name is turned into a table row that says which device to address. The tests
 * work on literal strings and expected rows. Those that depend on stored settings build their own
 * World and change its values between calls, so there the order of the statements matters.
 */
#include "explorer/transfer/send_to.h"

#include <gtest/gtest.h>

#include "tests/explorer/explorer_world.h"

namespace {

using explorer_test::World;
using Lines = std::vector<std::string>;

TEST(SendToArguments, SplitAtQuotesKeepingBlanks) {
  // A quote mark is purely a separator, so pairs need not match: /a"/b gives two paths. Pieces
  // made only of blanks are dropped, which removes the gap between two quoted paths, but a piece
  // with other content keeps its blanks at both ends.
  const std::pair<const char*, Lines> cases[] = {
      {"/music/a b/c.mp3", {"/music/a b/c.mp3"}},
      {"\"/music/a b/c.mp3\" \"/music/d.mp3\"", {"/music/a b/c.mp3", "/music/d.mp3"}},
      {"\"/a.mp3\"\"/b.mp3\"", {"/a.mp3", "/b.mp3"}},
      {"\"\"\"\"", {}},
      {"   ", {}},
      {"", {}},
      {"\" \t \"", {}},
      {"\"  /x.mp3 \"", {"  /x.mp3 "}},
      {" \"/x.mp3\" ", {"/x.mp3"}},
      {"/a\"/b", {"/a", "/b"}},
      {"C:\\Music\\a.mp3", {"C:\\Music\\a.mp3"}},  // backslashes have no meaning here
  };
  for (const auto& [text, paths] : cases) EXPECT_EQ(SplitSendToArguments(text), paths) << text;
}

TEST(SendToLauncher, EveryRowOfTheTable) {
  struct Row {
    const char* name;
    int family, driver, device;
    bool opens;
    int segment;
  };
  const Row rows[] = {
      {"ferrowim", 1, 0, 0, false, 0},  {"ferrowsm", 1, 0, 0, false, 1},  {"ferrowj1", 0, 1, 1, false, 0},
      {"ferrowj2", 0, 2, 1, false, 0},  {"ferrowj3", 0, 3, 1, false, 0},  {"ferrowjz", 0, 4, 1, false, 0},
      {"ferrowcr", 3, 0, 1, false, 0},  {"ferrowmv", 5, 0, 1, false, 0},  {"ferrowmn", 8, 0, 1, false, 0},
      {"ferrowm2", 11, 0, 1, false, 0}, {"ferrowsbim", 6, 0, 0, true, 0}, {"ferrowsbsd", 6, 0, 0, true, 1},
      {"ferrowrt", 6, 1, 0, true, 0},   {"ferrowcbim", 9, 1, 0, true, 0}, {"ferrowcbsd", 9, 1, 0, true, 1},
      {"ferrowcaim", 9, 2, 0, true, 0}, {"ferrowcasd", 9, 2, 0, true, 1}, {"ferrownr", 9, 3, 0, true, 0},
      {"ferroweg", 9, 4, 0, true, 0},   {"ferrowkm", 9, 5, 0, true, 0},   {"ferrowpw", 4, 0, 0, true, 1},
      {"ferrowps", 4, 2, 0, true, 0},   {"ferrowih", 10, 0, 0, true, 1},  {"ferrowhd", 12, 0, 0, true, 1},
      {"ferrowpc", 7, 0, 0, true, 1},   {"ferrowdj", 0, 5, 0, true, 1},
      // Suffixes the Oru Managers hand out beside the table's.
      {"ferrowcb", 9, 1, 0, true, 0},   {"ferrowca", 9, 2, 0, true, 0},   {"ferrowmisc", 6, 0, 0, true, 0},
  };
  // Compared with the whole table, so a row added there must also be added here.
  EXPECT_EQ(LauncherTable().size(), std::size(rows));
  for (const Row& row : rows) {
    for (const std::string& path :
         {std::string("/opt/ferrow/") + row.name, std::string("/opt/x/") + row.name + ".exe", std::string(row.name)}) {
      // Each name is tried with a folder, with a folder and ".exe", and bare. The second argument
      // 1 gives ferrowj1 the family 0 and device word 1 that it also gets when JB_UseCLDriver is
      // 1.
      const std::optional<LauncherRow> found = FindLauncher(path, 1);
      ASSERT_TRUE(found.has_value()) << path;
      EXPECT_EQ(std::string("ferrow") + found->Suffix, row.name);
      EXPECT_EQ(found->Family, row.family) << path;
      EXPECT_EQ(found->DriverWord, row.driver) << path;
      EXPECT_EQ(found->DeviceWord, row.device) << path;
      EXPECT_EQ(found->OpensDevice, row.opens) << path;
      EXPECT_EQ(found->Segment, row.segment) << path;
    }
  }
}

TEST(SendToLauncher, OnlyTheLaunchersFileNameCounts) {
  // The match is exact and case-sensitive on the last path component, and one ".exe" is taken off
  // at most: "ferrowcbim.exe.exe" leaves "ferrowcbim.exe", which is no row.
  for (const char* path :
       {"", "ferrow", "ferrowc", "ferrowCBIM", "Ferrowcbim", "ferrowcbim.so", "ferrowcbimx", "xferrowcbim",
        "/opt/ferrowcbim/launcher", "/opt/ferrowcbim/", "ferrowcbim.exe.exe", "/usr/bin/python3 ferrowcbim"}) {
    EXPECT_FALSE(FindLauncher(path, 1).has_value()) << path;
  }
}

TEST(SendToLauncher, TheClDriverSettingChangesTheFirstJukeboxRow) {
  World world;
  std::optional<LauncherRow> row = FindLauncher("/opt/ferrowj1");  // value absent
  EXPECT_EQ(row->Family, 1);
  EXPECT_EQ(row->DeviceWord, 0);
  world.SetNumber("JB_UseCLDriver", 1);
  // Looked up again after each change, because the returned row is a copy that reflects the
  // setting at the time of the call.
  row = FindLauncher("/opt/ferrowj1");
  EXPECT_EQ(row->Family, 0);
  EXPECT_EQ(row->DeviceWord, 1);
  world.SetNumber("JB_UseCLDriver", 0);
  EXPECT_EQ(FindLauncher("/opt/ferrowj1")->Family, 1);
  EXPECT_EQ(FindLauncher("/opt/ferrowj2")->Family, 0);  // other rows do not change
}

TEST(SendToLauncher, ProgramPathIsTheInstallationFolderAndATableSuffix) {
  World world;
  EXPECT_EQ(LauncherProgramPath("cbim"), std::nullopt);  // no installation folder
  world.SetText("", "/opt/ferrow");
  EXPECT_EQ(LauncherProgramPath("cbim"), "/opt/ferrow/bin/ferrowcbim");
  EXPECT_EQ(LauncherProgramPath("rt"), "/opt/ferrow/bin/ferrowrt");
  // The suffix must equal a table entry as a whole. Beginnings of entries such as "c" or "mis" are
  // refused, and so is text with path parts, so what the caller passes cannot lead out of the bin
  // folder.
  for (const char* refused : {"", "c", "mis", "CBIM", "../bin/sh", "cbim/../x", "cbim "}) {
    EXPECT_EQ(LauncherProgramPath(refused), std::nullopt) << refused;
  }
  // Trailing slashes of the folder are dropped before "/bin/" is added, and an empty folder counts
  // as none.
  world.SetText("", "/opt/ferrow//");
  EXPECT_EQ(LauncherProgramPath("sbsd"), "/opt/ferrow/bin/ferrowsbsd");
  world.SetText("", "");
  EXPECT_EQ(LauncherProgramPath("sbsd"), std::nullopt);
}

}  // namespace
