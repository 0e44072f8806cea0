/*
 * Turns a module's file name into the set of names its edition uses. Init finds the file through
 * ModuleFileName and passes it to InitFromModulePath, which InitFromPath enters with a path of the
 * caller's. The title goes to SelectEditionKind, the kind picks a row of kEditions, and the other
 * texts are put together from that row. A second fill starts from what the first one left, so
 * earlier values can show through.
 */
#include "core/util/edition.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "compat/ui/dialog.h"
#include "core/util/path_parts.h"
#include "core/util/utf8.h"


EditionIdentity theEdition;

namespace {

struct EditionRow {
  const char* ProductName;
  const char* EditionCode;
  const char* ManagerExe;
  const char* SkinExtension;
  const char* DeviceFamily;
  int32_t IconId;
};

// Rows by kind; kind 3 sets only its product name and code.
constexpr std::array<EditionRow, 10> kEditions = {{
    {"Quorvix", "_Q", "quodok", ".qsk", "Vazevev", 110},  // 0: served like 1
    {"Quorvix", "_Q", "quodok", ".qsk", "Vazevev", 110},
    {"Pemmet", "_P", "pemdok", ".psk", "Oru", 134},
    {"Drosk", "_T", nullptr, nullptr, nullptr, 0},
    {"Vantrel", "_V", "vandok", ".vsk", "iPod", 123},
    {"Vealby", "_B", "wunkdok", ".bsk", "DJ", 126},
    {"Pemmet", "_PP", "pempdok", ".psk", "Oru", 125},
    {"Galdune", "_G", "gdndok", ".gsk", "iRiver", 136},
    {"Harnock", "_H", "hardok", ".hsk", "Zazod", 140},
    {"Pellor", "_L", "peldok", ".lsk", "Pellor", 142},
}};

// The file name without folder and last extension, lower case.
std::string ModuleTitleOf(std::string_view path) { return utf8::ToLower(SplitPath(path).name); }

// An address inside this module that no other module can stand in for (internal linkage).
const char kModuleAnchor = 0;

bool Has(std::string_view title, std::string_view word) { return title.find(word) != std::string_view::npos; }

}  // namespace

// Kind must start at 0 because the first fill passes it to SelectEditionKind as the value to keep
// when nothing matches.
EditionIdentity::EditionIdentity() : Kind(0), IconId(0), ProductName("Tollwick"), ModuleInstance(nullptr) {}

// Matches fragments anywhere in a lower-case title, so the order of the tests decides: "quo" and
// "pem" win over the launcher codes and the list at the end.
int32_t SelectEditionKind(std::string_view t, int32_t previous) {
  if (Has(t, "quo")) return 1;
  if (Has(t, "pem")) {
    // "pemmetsb" holds "sb" and gives 6; "pemmetcb" holds none of the three and gives 2.
    if (Has(t, "pempdok") || Has(t, "rt") || Has(t, "sb")) return 6;
    return 2;
  }
  if (Has(t, "ferrow")) {
    // A Send-To launcher: every test runs, the last match wins.
    int32_t kind = 1;
    // With no code in the title the kind stays 1. A title holding both "ps" and "pc" is first set
    // to 4 and ends as 9.
    if (Has(t, "cb") || Has(t, "ca") || Has(t, "nr") || Has(t, "eg") || Has(t, "km")) kind = 2;
    if (Has(t, "rt") || Has(t, "sb")) kind = 6;
    if (Has(t, "ih")) kind = 7;
    if (Has(t, "hd")) kind = 8;
    if (Has(t, "pw")) kind = 4;
    if (Has(t, "ps")) kind = 4;
    if (Has(t, "pc")) kind = 9;
    if (Has(t, "dj")) kind = 5;
    return kind;
  }
  // Here the first match wins, unlike in the launcher tests. Kind 7 needs two words, since
  // "gdndok" does not contain "gald".
  static constexpr std::pair<std::string_view, int32_t> kOthers[] = {
      {"drosk", 3}, {"gald", 7}, {"gdn", 7}, {"har", 8}, {"pel", 9}, {"van", 4}, {"vea", 5}};
  for (const auto& [word, kind] : kOthers) {
    if (Has(t, word)) return kind;
  }
  return previous;
}

void EditionIdentity::InitFromModulePath(std::string_view path) {
  ModuleTitle = ModuleTitleOf(path);
  Kind = SelectEditionKind(ModuleTitle, Kind);

  // Any kind outside 2 to 9 uses row 1, which also keeps the index inside the table; Kind itself
  // is not changed by this.
  const EditionRow& row = kEditions[(Kind >= 2 && Kind <= 9) ? Kind : 1];
  ProductName = row.ProductName;
  EditionCode = row.EditionCode;
  // Row 3 holds null pointers, and assigning one to a std::string is undefined. These four fields
  // therefore keep their earlier values for kind 3.
  if (Kind != 3) {
    ManagerExe = row.ManagerExe;
    SkinExtension = row.SkinExtension;
    DeviceFamily = row.DeviceFamily;
    IconId = row.IconId;
  }

  // EditionCode must be set before these names are built. Kinds 2 and 6 share a product name, and
  // so their titles and RegistryRoot, but "_P" and "_PP" keep their channel names apart:
  // "KDPMAP_P" and "KDPMAP_PP".
  WindowClassName = "KDPWNC" + EditionCode;
  MappingName = "KDPMAP" + EditionCode;
  SemTakenName = "KDPSEMPRE" + EditionCode;
  SemCompleteName = "KDPSEMCMP" + EditionCode;
  SemExtendedName = "KDPSEMEXT" + EditionCode;
  SemTriggerName = "KDPSEMTRG" + EditionCode;
  ExplorerTitle = ProductName + " Explorer";
  ServerTitle = ProductName + " Zintaro";
  ManagerTitle = ProductName + " Manager";
  RandomFillTitle = ProductName + " Lottrel";
  ProductName2 = ProductName;
  RegistryRoot = "Software\\Tollwick Software\\" + ExplorerTitle;
  SharedRegistryRoot = "Software\\Tollwick Software\\Shared";
  // The validation boxes of data exchange carry the title every other box has.
  compat::SetApplicationTitle(ExplorerTitle);
}

void EditionIdentity::InitFromPath(std::string_view path) { InitFromModulePath(path); }

void EditionIdentity::Init(ModuleHandle instance) {
  if (instance == nullptr) instance = &kModuleAnchor;
  ModuleInstance = instance;
  InitFromModulePath(ModuleFileName(instance));
}

std::string ModuleFileName(ModuleHandle address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (address != nullptr &&
      ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
      map->l_name != nullptr && map->l_name[0] != '\0') {
    // A library opened by a relative path can have a relative name here; absolute() completes it
    // from the current folder. The error-code form reports failure without throwing, and the name
    // is then returned as it stands.
    std::error_code ec;
    auto full = std::filesystem::absolute(map->l_name, ec);
    return ec ? std::string(map->l_name) : full.string();
  }
  // The main program (its link map has no name) or an address outside every module.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}
