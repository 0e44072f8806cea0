// The built library under its edition names, loaded by a separate host process: each file serves the
// class id of its own name only, also beside another edition in the same process, and exports its entry
// points only.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

// Runs the probe host over `libraries` (name, then class ids) in one process; its result lines.
std::vector<std::string> ProbeAll(const std::vector<std::pair<std::string, std::vector<std::string>>>& libraries,
                                  bool global = false) {
  const auto result = compat::RuntimeDir() / ("probe-" + libraries.front().first + ".txt");
  std::vector<std::string> args;
  if (global) args.push_back("--global");
  args.push_back(result.string());
  for (const auto& [library, ids] : libraries) {
    args.push_back(Bin() + "/lib/" + library + ".so");
    args.insert(args.end(), ids.begin(), ids.end());
  }
  const compat::SpawnResult spawned = compat::SpawnProgram(Bin() + "/testbin/ferrow_probe", args);
  EXPECT_TRUE(spawned.Ok());
  int status = 0;
  ::waitpid(spawned.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << libraries.front().first << " status " << status;
  std::ifstream in(result);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(result);
  return lines;
}

std::vector<std::string> Probe(const std::string& library, const std::vector<std::string>& ids) {
  return ProbeAll({{library, ids}});
}

// The names a shared library exports: the defined, non-local symbols of its dynamic symbol table.
std::set<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return names;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  const auto section = [&](std::size_t index) {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (index < header.e_shnum && at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
                                             at + sizeof(Elf64_Sym) <= file.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name == 0) continue;
      const std::size_t name = strings.sh_offset + symbol.st_name;
      if (name < file.size()) names.insert(std::string(file.c_str() + name));
    }
  }
  return names;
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
      {"ml_quorvix", {ClassId("4E"), ClassId("4D")}, {kOk, kNotAvailable}},  // the class id of quorvixj3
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

TEST(LibraryExports, OnlyTheEntryPointsAreExported) {
  // DoFerrow under its C++ name and its plain one, the outcome of its last call, why the last menu
  // command copied nothing and why the last folder could not be listed.
  const std::set<std::string> entry_points = {"DllCanUnloadNow",     "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer", "DoFerrow",          "_Z8DoFerrowPKcS0_",
                                              "DoFerrowResult",      "FerrowCommandRefusal",
                                              "FerrowListingFailure", "winampGetMediaLibraryPlugin"};
  for (const char* name : {"ferrow", "pemmetcb", "quorvixj2"}) {
    EXPECT_EQ(ExportedNames(Bin() + "/lib/" + name + ".so"), entry_points) << name;
  }
}

// Each edition name is a library of its own: loaded beside another, it still starts under its own
// name and serves its own class; with global symbol visibility neither binds to the other's objects,
// and the host ends cleanly.
TEST(LibraryExports, TwoEditionsLoadIntoOneProcess) {
  compat_test::ScopedPrefix prefix("lx");
  const std::string kOk = "00000000", kNotAvailable = "80040111";
  for (const bool global : {false, true}) {
    const auto lines =
        ProbeAll({{"pemmetcb", {ClassId("62"), ClassId("4D")}}, {"quorvixj2", {ClassId("4D"), ClassId("62")}}}, global);
    const std::vector<std::string> expected = {"load 1", kOk, kNotAvailable, "unload 1", "register 0 0",
                                               "load 1", kOk, kNotAvailable, "unload 1", "register 0 0"};
    EXPECT_EQ(lines, expected) << (global ? "global" : "local");
  }
  EXPECT_FALSE(std::filesystem::equivalent(Bin() + "/lib/pemmetcb.so", Bin() + "/lib/quorvixj2.so"));
}

}  // namespace
