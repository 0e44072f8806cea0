/*
 * Turns a "send to" command line into paths, then replaces a path that names a list file with the
 * paths in that list.
 */
#include "explorer/transfer/send_to.h"

#include "core/util/settings.h"
#include "explorer/common/list_files.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Cuts at every quote and drops blank pieces: `"/a b" "/c"` gives "/a b" and "/c", while unquoted
// text stays one piece, spaces included.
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
      // The first line of a data list is the target folder's word, not a path.
      if (!lines->empty()) {
        result.TargetFolderWord = ParseFolderWord(lines->front());
        first = 1;
      }
    }
    paths.insert(paths.end(), lines->begin() + static_cast<std::ptrdiff_t>(first), lines->end());
  };
  // The second call sees the first one's result, so a list whose only line names a data list is
  // opened too.
  takeSingle(false);
  if (!result.ListUnreadable) takeSingle(true);
  result.Paths = std::move(paths);
  return result;
}
