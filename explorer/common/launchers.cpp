/*
 * Maps between launcher suffixes and program paths by way of one fixed table. LauncherProgramPath
 * goes from a known suffix to a path under the folder read from the settings, and FindLauncher
 * goes back from a path to the table row, with one row adjusted by a setting.
 */
#include "explorer/common/launchers.h"

#include "core/util/settings.h"

const std::vector<LauncherRow>& LauncherTable() {
  static const std::vector<LauncherRow> table = {
      {"im", 1, 0, 0, false, 0},  {"sm", 1, 0, 0, false, 1},  {"j1", 0, 1, 1, false, 0},  {"j2", 0, 2, 1, false, 0},
      {"j3", 0, 3, 1, false, 0},  {"jz", 0, 4, 1, false, 0},  {"cr", 3, 0, 1, false, 0},  {"mv", 5, 0, 1, false, 0},
      {"mn", 8, 0, 1, false, 0},  {"m2", 11, 0, 1, false, 0}, {"sbim", 6, 0, 0, true, 0}, {"sbsd", 6, 0, 0, true, 1},
      {"rt", 6, 1, 0, true, 0},   {"cbim", 9, 1, 0, true, 0}, {"cbsd", 9, 1, 0, true, 1}, {"caim", 9, 2, 0, true, 0},
      {"casd", 9, 2, 0, true, 1}, {"nr", 9, 3, 0, true, 0},   {"eg", 9, 4, 0, true, 0},   {"km", 9, 5, 0, true, 0},
      {"pw", 4, 0, 0, true, 1},   {"ps", 4, 2, 0, true, 0},   {"ih", 10, 0, 0, true, 1},  {"hd", 12, 0, 0, true, 1},
      {"pc", 7, 0, 0, true, 1},   {"dj", 0, 5, 0, true, 1},
      // Suffixes the Oru Managers hand out that the table above lacks.
      {"cb", 9, 1, 0, true, 0},   {"ca", 9, 2, 0, true, 0},   {"misc", 6, 0, 0, true, 0},
  };
  return table;
}

bool IsLauncherSuffix(std::string_view suffix) {
  for (const LauncherRow& row : LauncherTable()) {
    if (suffix == row.Suffix) return true;
  }
  return false;
}

std::optional<LauncherRow> FindLauncher(std::string_view launcherPath, uint32_t useCLDriver) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  // "/opt/bin/ferrowj2.exe" becomes "ferrowj2.exe", then "ferrowj2", then "j2".
  std::string_view name = launcherPath.substr(launcherPath.rfind('/') + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  if (name.substr(0, 6) != "ferrow") return std::nullopt;
  name.remove_prefix(6);
  // Copied by value, so the j1 change below stays out of the shared table.
  for (LauncherRow row : LauncherTable()) {
    if (name != row.Suffix) continue;
    if (name == "j1" && useCLDriver == 0) {
      row.Family = 1;
      row.DeviceWord = 0;
    }
    return row;
  }
  return std::nullopt;
}

std::optional<LauncherRow> FindLauncher(std::string_view launcherPath) {
  uint32_t useCLDriver = 0;
  ReadRegistryDword("JB_UseCLDriver", useCLDriver);
  return FindLauncher(launcherPath, useCLDriver);
}

std::optional<std::string> LauncherProgramPath(std::string_view suffix) {
  // An unknown suffix ends here, so no other text becomes part of a program path.
  if (!IsLauncherSuffix(suffix)) return std::nullopt;
  std::string folder;
  if (ReadRegistryString("", folder) == 0) return std::nullopt;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return std::nullopt;
  // The trimming above leaves a lone slash in place; clearing it gives "/bin/ferrowim" and not
  // "//bin/ferrowim".
  if (folder == "/") folder.clear();
  return folder + "/bin/ferrow" + std::string(suffix);
}
