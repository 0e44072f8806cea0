/*
 * Checks how a module's file name selects an edition and how that edition fills an
 * EditionIdentity. The name loses its folder and last extension and is lower-cased to become the
 * title; words found in it then choose the kind, and the kind supplies the product fields from
 * which window, mapping, semaphore and registry names are built. A record can be initialised
 * again, and what the new name does not set carries over, so the tables use a fresh record for
 * each row while the later test reuses one on purpose.
 */
#include "core/util/edition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// A path, the kind it must select and the title left after cutting: "/opt/x/Quorvix.DLL" gives
// kind 1 and "quorvix". Kind 0 is the starting value, which stays when no word matches.
struct Case {
  const char* path;
  int32_t kind;
  const char* title;
};

// Module, Manager and launcher names and the kind each selects from a fresh record.
const Case kCases[] = {
    {"/opt/x/Quorvix.DLL", 1, "quorvix"},
    {"quorvixj1.so", 1, "quorvixj1"},
    {"/usr/lib/ferrow/pemmetcb.so", 2, "pemmetcb"},
    {"pemmetsb.so", 6, "pemmetsb"},
    {"pemmetrt.so", 6, "pemmetrt"},
    {"galduneih.so", 7, "galduneih"},
    {"/usr/bin/pempdok", 6, "pempdok"},
    {"pemdok", 2, "pemdok"},
    {"pemdok", 2, "pemdok"},
    {"quodok", 1, "quodok"},
    {"vandok", 4, "vandok"},
    {"peldok", 9, "peldok"},
    {"hardok", 8, "hardok"},
    {"gdndok", 7, "gdndok"},
    {"wunkdok", 0, "wunkdok"},   // no selecting word
    {"setup.exe", 0, "setup"},
    {"ml_quorvixj2.so", 1, "ml_quorvixj2"},
    {"drosk.so", 3, "drosk"},
    {"vealby.so", 5, "vealby"},
    {"harnock.so", 8, "harnock"},
    {"pellor.so", 9, "pellor"},
    {"vantrel.so", 4, "vantrel"},
    // Send-To launchers: the last matching test wins.
    {"ferrowcbsd.exe", 2, "ferrowcbsd"},
    {"/usr/bin/ferrowcbsd", 2, "ferrowcbsd"},
    {"ferrowrt.exe", 6, "ferrowrt"},
    {"ferrow.exe", 1, "ferrow"},
    {"ferrowpwps", 4, "ferrowpwps"},
    {"ferrowsbdj", 5, "ferrowsbdj"},
    {"ferrowihhd", 8, "ferrowihhd"},
    {"ferrowpcdj", 5, "ferrowpcdj"},
    {"ferrowkmpc", 9, "ferrowkmpc"},
    // Only the last extension is cut; a dotted folder is not an extension.
    {"/a.b/pemmetcb.so.1", 2, "pemmetcb.so"},
    {"/opt/Pemmet.d/quodok", 1, "quodok"},
    {"/opt/ÄQUODOK.EXE", 1, "äquodok"},
};

TEST(Edition, NamesSelectTheirKinds) {
  for (const auto& c : kCases) {
    EditionIdentity e;
    e.InitFromModulePath(c.path);
    EXPECT_EQ(e.Kind, c.kind) << c.path;
    EXPECT_EQ(e.ModuleTitle, c.title) << c.path;
  }
}

// The fields a kind supplies itself. The names built from product and code are worked out in the
// loop.
struct Row {
  int32_t kind;
  const char* module;
  const char* product;
  const char* code;
  const char* manager;
  const char* skin;
  const char* family;
  int32_t icon;
};

// Kind 0 fills the same row as kind 1. The row for kind 3 is mostly empty because that kind leaves
// those fields untouched, and here the record is new.
TEST(Edition, EachKindFillsItsRowAndTheDerivedNames) {
  const Row rows[] = {
      {0, "setup", "Quorvix", "_Q", "quodok", ".qsk", "Vazevev", 110},
      {1, "quodok", "Quorvix", "_Q", "quodok", ".qsk", "Vazevev", 110},
      {2, "pemdok", "Pemmet", "_P", "pemdok", ".psk", "Oru", 134},
      {3, "drosk", "Drosk", "_T", "", "", "", 0},
      {4, "vandok", "Vantrel", "_V", "vandok", ".vsk", "iPod", 123},
      {5, "vealby", "Vealby", "_B", "wunkdok", ".bsk", "DJ", 126},
      {6, "pempdok", "Pemmet", "_PP", "pempdok", ".psk", "Oru", 125},
      {7, "gdndok", "Galdune", "_G", "gdndok", ".gsk", "iRiver", 136},
      {8, "hardok", "Harnock", "_H", "hardok", ".hsk", "Zazod", 140},
      {9, "peldok", "Pellor", "_L", "peldok", ".lsk", "Pellor", 142},
  };
  for (const auto& r : rows) {
    EditionIdentity e;
    e.InitFromModulePath(r.module);
    const std::string p = r.product, c = r.code;
    // Stops at a wrong kind, since every comparison below would then fail for the same reason.
    ASSERT_EQ(e.Kind, r.kind);
    EXPECT_EQ(e.ProductName, p);
    EXPECT_EQ(e.EditionCode, c);
    EXPECT_EQ(e.ManagerExe, r.manager);
    EXPECT_EQ(e.SkinExtension, r.skin);
    EXPECT_EQ(e.DeviceFamily, r.family);
    EXPECT_EQ(e.IconId, r.icon);
    EXPECT_EQ(e.ExplorerTitle, p + " Explorer");
    EXPECT_EQ(e.ManagerTitle, p + " Manager");
    EXPECT_EQ(e.ServerTitle, p + " Zintaro");
    EXPECT_EQ(e.RandomFillTitle, p + " Lottrel");
    EXPECT_EQ(e.ProductName2, p);
    // Titles and the registry root take the product, system object names the code: kind 6 gives
    // "Pemmet Explorer" but "KDPWNC_PP", which keeps it apart from kind 2, also Pemmet, with
    // "KDPWNC_P". The shared root is the same for every kind.
    EXPECT_EQ(e.RegistryRoot, "Software\\Tollwick Software\\" + p + " Explorer");
    EXPECT_EQ(e.SharedRegistryRoot, "Software\\Tollwick Software\\Shared");
    EXPECT_EQ(e.WindowClassName, "KDPWNC" + c);
    EXPECT_EQ(e.MappingName, "KDPMAP" + c);
    EXPECT_EQ(e.SemCompleteName, "KDPSEMCMP" + c);
    EXPECT_EQ(e.SemTakenName, "KDPSEMPRE" + c);
    EXPECT_EQ(e.SemExtendedName, "KDPSEMEXT" + c);
    EXPECT_EQ(e.SemTriggerName, "KDPSEMTRG" + c);
  }
}

TEST(Edition, ConstructionAndRepeatedInitialisation) {
  EditionIdentity e;
  EXPECT_EQ(e.Kind, 0);
  EXPECT_EQ(e.ProductName, "Tollwick");
  EXPECT_EQ(e.ExplorerTitle, "");
  EXPECT_EQ(e.RegistryRoot, "");
  EXPECT_EQ(e.ModuleInstance, nullptr);

  // The Send-To export's second initialisation: a name that matches nothing keeps the first kind.
  e.InitFromModulePath("/usr/lib/pemmetsb.so");
  ASSERT_EQ(e.Kind, 6);
  e.InitFromPath("/usr/bin/launcher");
  EXPECT_EQ(e.Kind, 6);
  EXPECT_EQ(e.ModuleTitle, "launcher");
  EXPECT_EQ(e.EditionCode, "_PP");
  // A name that does match replaces the kind, here 6 by 2. Initialising from a path leaves
  // ModuleInstance null.
  e.InitFromPath("/usr/bin/ferrowcbsd");
  EXPECT_EQ(e.Kind, 2);
  EXPECT_EQ(e.ModuleInstance, nullptr);

  // Kind 3 keeps the fields of the edition before it.
  e.InitFromPath("drosk");
  EXPECT_EQ(e.Kind, 3);
  EXPECT_EQ(e.ProductName, "Drosk");
  EXPECT_EQ(e.ManagerExe, "pemdok");
  EXPECT_EQ(e.SkinExtension, ".psk");
  EXPECT_EQ(e.DeviceFamily, "Oru");
  EXPECT_EQ(e.IconId, 134);
  // Names built from product and code are still renewed, although manager, skin, family and icon
  // stay those of kind 2.
  EXPECT_EQ(e.ExplorerTitle, "Drosk Explorer");
  EXPECT_EQ(e.WindowClassName, "KDPWNC_T");
}

TEST(Edition, InitReadsTheModulesOwnFileName) {
  // The program: its own executable.
  EditionIdentity program;
  // A null handle stands for the running program; the record still ends up with a non-null
  // instance.
  program.Init(nullptr);
  char exe[4096] = {};
  // readlink writes no terminating null; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(ModuleFileName(nullptr), exe);
  // Holds while the test program's name has no extension and no capitals, as the title keeps
  // neither.
  EXPECT_EQ(program.ModuleTitle, std::filesystem::path(exe).filename().string());
  EXPECT_NE(program.ModuleInstance, nullptr);

  // A shared library: the file it was loaded from (here the C library; ".6" is its last extension).
  EditionIdentity library;
  // The address of a function inside the library serves as its handle; the file name is found from
  // it.
  ModuleHandle inLibc = reinterpret_cast<ModuleHandle>(&::getpid);
  library.Init(inLibc);
  EXPECT_EQ(library.ModuleInstance, inLibc);
  EXPECT_EQ(library.ModuleTitle, "libc.so");
  EXPECT_EQ(ModuleFileName(inLibc).front(), '/');
}

}  // namespace
