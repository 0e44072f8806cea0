/*
 * Writes, recognises and consumes the text lists that pass file paths to a launcher process. Both
 * kinds of writer refuse the whole list before touching the disk when a path would break the line
 * format. Each hand-off list gets a fresh folder, while the staging queue is one shared file that
 * grows by appending. Reading goes the other way: the path is classified, the file is claimed by a
 * rename, read, deleted and split into lines. No state is kept in memory, so the file system alone
 * settles which process gets a list.
 */
#include "explorer/common/list_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "compat/base/file_io.h"
#include "core/util/paths.h"

namespace {

bool HasLineBreak(std::string_view path) {
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end at
  // the NUL.
  return path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The resolved absolute path, or "" when it cannot be resolved.
std::string Canonical(const std::string& path) {
  // With a null buffer realpath allocates the result, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ListText(std::string text, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    text += path;
    text += "\r\n";
  }
  return text;
}

// Stops at the first path that cannot be carried and reports that one in badPath.
ListWriteResult CheckPaths(const std::vector<std::string>& paths) {
  ListWriteResult result;
  for (const std::string& path : paths) {
    if (HasLineBreak(path)) {
      result.error = ListWriteResult::Error::kLineBreakInPath;
      result.badPath = path;
      break;
    }
  }
  return result;
}

// A new list named `name` in a new private sub-folder of tx2device.
ListWriteResult WriteHandOffList(const char* name, const std::string& header, const std::vector<std::string>& paths) {
  ListWriteResult result = CheckPaths(paths);
  if (!result.Ok()) return result;
  // Set in advance so that each early return below reports the failure; it is cleared once the
  // file is closed.
  result.error = ListWriteResult::Error::kCannotCreate;
  std::string folder = GetTempFolder(kHandOffFolderName) + "h-XXXXXX";
  // mkdtemp replaces the X characters inside the string itself, so `folder` holds the real name
  // afterwards.
  if (::mkdtemp(folder.data()) == nullptr) return result;
  const std::string file = folder + "/" + name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && compat::WriteAll(fd, ListText(header, paths));
  // close can report a write error that came late, so a failing close counts as a failed list.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    // Takes a half-written list away together with its folder.
    DeleteDirectoryTree(folder);
    return result;
  }
  result.error = ListWriteResult::Error::kNone;
  result.path = file;
  return result;
}

bool IsRegularNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ListWriteResult WriteAudioList(const std::vector<std::string>& paths) {
  return WriteHandOffList(kAudioListName, {}, paths);
}

ListWriteResult WriteDataList(uint32_t targetFolderWord, const std::vector<std::string>& paths) {
  return WriteHandOffList(kDataListName, std::to_string(targetFolderWord) + "\r\n", paths);
}

std::string StagingQueuePath() { return GetTempFolder(kStagingFolderName) + kStagingListName; }

ListWriteResult AppendStagingQueue(const std::vector<std::string>& paths) {
  ListWriteResult result = CheckPaths(paths);
  if (!result.Ok()) return result;
  const std::string file = StagingQueuePath();
  // O_APPEND puts the data at the file's current end, so entries already queued are kept.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && compat::WriteAll(fd, ListText({}, paths));
  if (fd >= 0 && ::close(fd) != 0) written = false;
  // Unlike a hand-off, a failure removes nothing here, because the file may hold earlier entries.
  if (!written) {
    result.error = ListWriteResult::Error::kCannotCreate;
    return result;
  }
  result.path = file;
  return result;
}

ListKind ListFileKind(const std::string& path) {
  const std::string name = NameOf(path);
  ListKind kind = ListKind::kNone;
  if (name == kAudioListName) kind = ListKind::kAudio;
  if (name == kDataListName) kind = ListKind::kData;
  if (name == kStagingListName) kind = ListKind::kStaging;
  if (kind == ListKind::kNone) return ListKind::kNone;
  const std::string folder = FolderOf(path);
  if (kind == ListKind::kStaging) {
    const std::string resolved = Canonical(folder);
    // An unresolvable folder gives "", so the empty check keeps two failed look-ups from counting
    // as the same folder.
    return !resolved.empty() && resolved == Canonical(GetTempFolder(kStagingFolderName)) ? kind : ListKind::kNone;
  }
  // A hand-off list lies in a sub-folder directly below tx2device (which is gone once it was read).
  const std::string sub = NameOf(folder);
  // With "." or ".." the parent cut from the text would not be the folder's real parent.
  if (sub.empty() || sub == "." || sub == "..") return ListKind::kNone;
  struct stat st {};
  // A link or a plain file in the sub-folder's place is refused; a missing one passes and is
  // judged by its parent alone.
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return ListKind::kNone;
  const std::string parent = Canonical(FolderOf(folder));
  return !parent.empty() && parent == Canonical(GetTempFolder(kHandOffFolderName)) ? kind : ListKind::kNone;
}

std::vector<std::string> SplitListLines(std::string_view text) {
  std::vector<std::string> lines;
  // "a\r\n\nb" gives "a", "" and "b"; "a\n" gives just "a", since the text is empty after the last
  // LF.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The CR goes only when an LF follows: a text ending in "b\r" keeps it.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

uint32_t ParseFolderWord(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  uint64_t value = 0;
  const size_t first = pos;
  for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(line[pos] - '0');
    // Checked after each digit, so the next multiplication cannot overflow 64 bits: 4294967295 is
    // accepted, 4294967296 gives 0.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return pos == first ? 0 : static_cast<uint32_t>(value);
}

std::optional<std::vector<std::string>> TakeListFile(const std::string& path) {
  const ListKind kind = ListFileKind(path);
  if (kind == ListKind::kNone || !IsRegularNoFollow(path)) return std::nullopt;
  const std::string folder = FolderOf(path);
  // The claim folder lies beside the list, so the rename stays within one file system and is
  // atomic.
  std::string claim = folder + "/.taken-XXXXXX";
  if (::mkdtemp(claim.data()) == nullptr) return std::nullopt;
  const std::string claimed = claim + "/" + NameOf(path);
  // The rename is the claim: of two launchers given the same list, one rename fails.
  if (::rename(path.c_str(), claimed.c_str()) != 0) {
    ::rmdir(claim.c_str());
    if (kind != ListKind::kStaging) ::rmdir(folder.c_str());  // only when another reader emptied it
    return std::nullopt;
  }
  std::optional<std::string> text;
  // O_NONBLOCK keeps the open from hanging on a pipe, and fstat then checks the very file that was
  // opened.
  const int fd = ::open(claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text = compat::ReadAll(fd);
  if (fd >= 0) ::close(fd);
  if (!text) {
    // Not read: the list goes back where it was, unless a new one took its place meanwhile.
    if (::renameat2(AT_FDCWD, claimed.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      ::rmdir(claim.c_str());
    }
    return std::nullopt;
  }
  // The staging folder is shared, so just the claim folder goes; a hand-off's own sub-folder goes
  // whole, with the claim folder inside it.
  DeleteDirectoryTree(kind == ListKind::kStaging ? claim : folder);
  return SplitListLines(*text);
}

std::string ListSetUpFailure(const ListWriteResult& result) {
  std::string text = "Could not set up transfer.";
  if (result.error == ListWriteResult::Error::kLineBreakInPath) {
    std::string shown;
    // Line breaks are shown as the two characters of their escape, so the message stays on one
    // line and the person sees where they are.
    for (const char c : result.badPath) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    text += "\n\nThe name " + shown + " holds a line break, which the transfer's list cannot carry: rename it.";
  } else if (result.error == ListWriteResult::Error::kCannotCreate) {
    text += "\n\nThe transfer's list could not be written in " + GetTempFolder("tx2device") + ".";
  }
  return text;
}
