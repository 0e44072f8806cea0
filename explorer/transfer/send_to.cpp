#include "explorer/transfer/send_to.h"

#include "core/util/settings.h"
#include "explorer/transfer/list_files.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> SplitSendToArguments(std::string_view text) {
  std::vector<std::string> paths;
  while (true) {
    const size_t quote = text.find('"');
    const std::string_view piece = text.substr(0, quote);
    for (char c : piece) {
      if (!IsWhiteSpace(c)) {
        paths.emplace_back(piece);
        break;
      }
    }
    if (quote == std::string_view::npos) break;
    text.remove_prefix(quote + 1);
  }
  return paths;
}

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
  std::string_view name = launcherPath.substr(launcherPath.rfind('/') + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  if (name.substr(0, 6) != "ferrow") return std::nullopt;
  name.remove_prefix(6);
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
  if (!IsLauncherSuffix(suffix)) return std::nullopt;
  std::string folder;
  if (ReadRegistryString("", folder) == 0) return std::nullopt;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return std::nullopt;
  if (folder == "/") folder.clear();
  return folder + "/bin/ferrow" + std::string(suffix);
}

SendToPaths TakeSendToLists(std::vector<std::string> paths) {
  SendToPaths result;
  auto takeSingle = [&](bool dataList) {
    if (paths.size() != 1) return;
    const ListKind kind = ListFileKind(paths.front());
    const bool wanted = dataList ? kind == ListKind::kData : (kind == ListKind::kAudio || kind == ListKind::kStaging);
    if (!wanted) return;
    std::optional<std::vector<std::string>> lines = TakeListFile(paths.front());
    paths.clear();
    if (!lines) {
      result.ListUnreadable = true;
      return;
    }
    size_t first = 0;
    if (dataList) {
      result.DataMode = true;
      if (!lines->empty()) {
        result.TargetFolderWord = ParseFolderWord(lines->front());
        first = 1;
      }
    }
    paths.insert(paths.end(), lines->begin() + static_cast<std::ptrdiff_t>(first), lines->end());
  };
  takeSingle(false);
  if (!result.ListUnreadable) takeSingle(true);
  result.Paths = std::move(paths);
  return result;
}
