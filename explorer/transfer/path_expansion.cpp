/*
 * Walks the given paths depth first and collects the files to send. BuildTransferFileList takes
 * the first path's folder as the root and runs one Expander: ExpandDirectory hands folders to
 * ExpandFolder and the rest to ExpandPath, which chooses ExpandPlaylist, FollowLink or AddFile.
 * ExpandFolder and FollowLink call ExpandDirectory again one level deeper, so one depth count
 * limits both. A Place goes down with the walk and decides the group a file is shown in, while two
 * sets of folder ids keep links from looping. ExpandAlone runs the same walk for one path and
 * reads its answer from the kept log.
 */
#include "explorer/transfer/path_expansion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "compat/base/errors.h"
#include "compat/base/file_io.h"
#include "compat/win/window_system.h"
#include "core/util/path_parts.h"
#include "core/util/safe_sort.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/utf8.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/playlist_files.h"

namespace {

// Shared by every expansion in the process; while it is empty, Refused returns false and only the
// file system decides.
ExpansionOpenRefusal theOpenRefusal;

bool Refused(const std::string& path) { return theOpenRefusal && theOpenRefusal(path); }

// Owns one file descriptor and closes it on every way out. Copying is deleted because two owners
// would close the same number twice; a failed open (-1) may be held and is not closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opened for reading without blocking, so a FIFO never stalls the walk; -1 on failure.
int OpenForReading(const std::string& path) {
  if (Refused(path)) return -1;
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool ExistsFollowingLinks(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Keeps a lone "/", so the root folder never becomes an empty path: "/m/a//" gives "/m/a", "/"
// stays "/".
std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The folder part of a path, ending with '/' (the parent of a folder given with a trailing '/').
std::string FolderPart(std::string_view path) { return SplitPath(WithoutTrailingSlashes(path)).folder; }

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Whether `path` is `prefix` or lies below it; an empty prefix holds nothing.
bool HasPathPrefix(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || path.substr(0, prefix.size()) != prefix) return false;
  return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

// Case-blind order, byte order breaking ties, so every order is deterministic.
bool CaseBlindLess(const std::string& a, const std::string& b) {
  const int c = utf8::CompareNoCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The names in a folder but "." and "..", in case-blind order with byte order breaking ties.
std::optional<std::vector<std::string>> ListFolder(const std::string& path) {
  if (Refused(path)) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It must
  // be 0 before the loop, or an older error would make a complete listing look failed.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::nullopt;
  SafeSort(names.begin(), names.end(), CaseBlindLess);
  return names;
}

using FolderId = std::pair<dev_t, ino_t>;

// Where the files of one walk are shown: below the folder of the input they came from, and, past a
// followed link, under the link's path in place of its target's.
struct Place {
  std::string base;         // the folder part of the top-level input
  std::string realPrefix;   // the target of the last followed link; empty: none
  std::string shownPrefix;  // the path that stands for it

  // With realPrefix "/ext/b" and shownPrefix "/m/link", "/ext/b/x.mp3" is shown as
  // "/m/link/x.mp3". A path outside the target is shown as it is.
  std::string Shown(const std::string& path) const {
    if (realPrefix.empty() || !StartsWith(path, realPrefix)) return path;
    return shownPrefix + path.substr(realPrefix.size());
  }
};

class Expander {
 public:
  Expander(TempFile& log, ExpansionProgress* progress, bool audioOnly, PlaylistSourceMap& map,
           std::vector<std::string>& out, std::string root)
      : log_(log), progress_(progress), audioOnly_(audioOnly), map_(map), out_(out), root_(std::move(root)) {
    ReadRegistryDword("Gen_Tx_DisableRecursion", disableRecursion_);
    ReadRegistryDword("Gen_Tx_SkipData", skipData_);
    // Link targets are compared with the root in resolved form, so the root is resolved too; if
    // realpath fails, its plain text without the closing slash serves instead. An empty root
    // leaves resolvedRoot_ empty, which HasPathPrefix matches with nothing, and only the folder
    // ids then guard against loops.
    if (!root_.empty()) {
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root_.c_str(), nullptr), &std::free);
      resolvedRoot_ = resolved ? std::string(resolved.get()) : std::string(WithoutTrailingSlashes(root_));
    }
  }

  // Each path in order; `place` null: the top-level inputs, each its own place.
  void ExpandDirectory(int depth, const std::vector<std::string>& paths, const Place* place) {
    for (const std::string& path : paths) {
      // For the input "/m/a/" the base is "/m/", so the input folder's own name stays part of its
      // groups.
      const Place own = place != nullptr ? *place : Place{FolderPart(path), {}, {}};
      std::string line = "Processing " + path + "...";
      struct stat st {};
      // lstat does not follow links, so a link to a folder goes to ExpandPath and meets the loop
      // checks in FollowLink instead of being walked at once.
      if (::lstat(path.c_str(), &st) != 0) {
        log_.WriteString(line + "invalid path...skipped.");
      } else if (S_ISDIR(st.st_mode)) {
        ExpandFolder(depth, path, own, line);
      } else {
        log_.WriteString(line + "file...processing.");
        ExpandPath(depth, path, own);
      }
    }
  }

 private:
  // Lists the folder, then walks its children one level deeper with the same Place. The progress
  // step and the message pump come before the checks, so skipped folders count as steps too.
  // `line` grows with the outcome and is logged once, before any line of the children.
  void ExpandFolder(int depth, const std::string& path, const Place& place, std::string& line) {
    if (progress_ != nullptr) {
      progress_->SetText(path);
      progress_->Step();
    }
    compat::TheWindowSystem().PumpMessages();
    line += "directory...";
    // Depth plays no part in this test, so with recursion disabled a folder given as an input is
    // skipped as well.
    if (disableRecursion_ != 0) return log_.WriteString(line + "recursion disabled...skipped.");
    if (depth >= kMaxExpansionDepth) return log_.WriteString(line + "nested too deeply...skipped.");
    const std::optional<std::vector<std::string>> names = ListFolder(path);
    if (!names) return log_.WriteString(line + "could not read contents...skipped.");
    log_.WriteString(line + "contains " + std::to_string(names->size()) + " items...recursively processing.");
    std::vector<std::string> children;
    children.reserve(names->size());
    for (const std::string& name : *names) children.push_back(Join(path, name));
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    const FolderId id{st.st_dev, st.st_ino};
    // Both sets must hold the folder before its children are walked, since a link among them may
    // lead back here. Afterwards it leaves expanding_ but stays in expanded_, which lets
    // FollowLink tell a loop from a mere repeat. Only links consult these sets; ExpandFolder
    // itself does not.
    if (known) {
      expanded_.insert(id);
      expanding_.insert(id);
    }
    ExpandDirectory(depth + 1, children, &place);
    if (known) expanding_.erase(id);
  }

  void ExpandPath(int depth, const std::string& path, const Place& place) {
    const PlaylistFormat format = PlaylistFormatOf(path);
    // The extension is tested before the link, so a link named "x.m3u" given as an input is read
    // as a playlist and its entries are resolved against the folder of the link, not that of its
    // target.
    if (format != PlaylistFormat::kNone) return ExpandPlaylist(depth, path, format);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return FollowLink(depth, path, place);
    AddFile(path, place);
  }

  void ExpandPlaylist(int depth, const std::string& path, PlaylistFormat format) {
    std::string line = "File is a playlist...";
    if (audioOnly_) return log_.WriteString(line + "only picking audio files...skipping.");
    // Only inputs have depth 0. A playlist found inside a folder, or reached as the target of a
    // link, is therefore not read.
    if (depth > 0) return log_.WriteString(line + "depth is greater than 0...skipping.");
    const std::optional<std::string> text = ReadPlaylist(path);
    if (!text) return log_.WriteString(line + "could not open...skipping.");
    log_.WriteString(line + "opened...processing.");
    const PathParts parts = SplitPath(path);
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view raw = rest.substr(0, end);
      // The last line may lack a line feed: for "a\nb" the second round finds none, takes "b"
      // whole and empties `rest`, which ends the loop.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const std::optional<PlaylistEntry> entry = ParsePlaylistLine(format, raw);
      if (!entry) continue;
      if (entry->LogLine) log_.WriteString(*entry->LogLine);
      log_.WriteString("Path: " + entry->Path + ".");
      log_.WriteString(AddPlaylistEntry(entry->Path, parts.folder, parts.name));
    }
    log_.WriteString("Done with playlist...closing.");
  }

  static std::optional<std::string> ReadPlaylist(const std::string& path) {
    const Descriptor fd(OpenForReading(path));
    struct stat st {};
    // The type is tested on the open descriptor, so it belongs to the very file that is read; a
    // folder or FIFO with a playlist's extension is turned away.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return compat::ReadAll(fd.get());
  }

  // Resolves one playlist entry against the playlist's folder, adds it when it exists, and returns
  // the verdict line.
  std::string AddPlaylistEntry(const std::string& text, const std::string& folder, const std::string& group) {
    std::string path = text;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (path.empty()) return "Invalid path...skipping.";
    if (StartsWith(path, "//")) return "Invalid UNC path...skipping.";
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
      path.erase(0, 2);
      if (!StartsWith(path, "/")) path.insert(0, "/");
    }
    std::string verdict;
    if (StartsWith(path, "/")) {
      verdict = "Fully-qualifed path...added to filelist.";
    } else {
      path = folder + path;
      verdict = "Relative path...added to filelist using root " + folder + ".";
    }
    // Existence is the only test on the file: AddFile is not called, so its type and size rules do
    // not apply to playlist entries.
    if (!ExistsFollowingLinks(path)) return "Invalid path...skipping.";
    out_.push_back(path);
    map_.Add(group, path);
    return verdict;
  }

  // Resolves the link and walks its target as a single path one level deeper. The folder checks
  // apply to targets that are folders; a link to a file passes on to ExpandDirectory directly.
  void FollowLink(int depth, const std::string& path, const Place& place) {
    std::string line = "File is a shortcut...";
    const std::string target = ResolveShortcut(path);
    line += "resolved to " + target + ".\n";
    if (target.empty()) return log_.WriteString(line + "Invalid path...skipping.\n");
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const FolderId id{st.st_dev, st.st_ino};
      // With the root "/m", a link to "/m/b" is refused because it lies inside the root, and one
      // to "/" because it holds the root. The id test catches a folder on the current chain
      // outside the root, whatever path names it.
      if (HasPathPrefix(target, resolvedRoot_) || HasPathPrefix(resolvedRoot_, target) || expanding_.count(id) != 0)
        return log_.WriteString(line + "Following this shortcut would produce an infinite loop...skipping.\n");
      if (expanded_.count(id) != 0)
        return log_.WriteString(line + "Following this shortcut would repeat a directory already processed...skipping.\n");
      if (depth >= kMaxExpansionDepth) return log_.WriteString(line + "nested too deeply...skipping.\n");
    }
    log_.WriteString(line);
    // The link's own path goes through Shown first, so links chain: if "/m/a" leads to "/ext" and
    // "/ext/c" to "/z", files of "/z" are shown below "/m/a/c". The base stays that of the input.
    const Place through{place.base, target, place.Shown(path)};
    ExpandDirectory(depth + 1, {target}, &through);
  }

  // A file that is neither a folder, a playlist nor a link: added unless a skip rule holds.
  void AddFile(const std::string& path, const Place& place) {
    if (!ExistsFollowingLinks(path)) return log_.WriteString("Invalid path...skipping.");
    if (IsTransferableFile(path)) {
      std::string ext = SplitPath(path).extension;
      // The setting's name takes the extension without its dot and in upper case: ".mp3" asks for
      // "Gen_Tx_SkipMP3".
      ext.erase(0, ext.find_first_not_of('.'));
      ext = utf8::ToUpper(ext);
      if (SkipValue(ext) != 0) return log_.WriteString(ext + " files ignored.");
    } else {
      if (skipData_ != 0) return log_.WriteString("Data files ignored.");
      if (audioOnly_) return log_.WriteString("only picking audio files...skipping.");
    }
    // Opened only to prove that the file can be read; nothing is read, and the descriptor closes
    // on return.
    const Descriptor fd(OpenForReading(path));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return log_.WriteString("File could not be accessed...skipping.");
    if (st.st_size == 0) return log_.WriteString("File contains 0 bytes...skipping.");
    out_.push_back(path);
    map_.Add(GroupOf(path, place), path);
    log_.WriteString("File exists...added to filelist.");
  }

  // "Gen_Tx_Skip" + the extension, read once per extension and run.
  uint32_t SkipValue(const std::string& ext) {
    const auto [it, made] = skipByExtension_.try_emplace(ext, 0);
    if (made) ReadRegistryDword("Gen_Tx_Skip" + ext, it->second);
    return it->second;
  }

  // The file's folder as shown, relative to the transfer root when the root holds it, else to the
  // folder of the input it came from.
  std::string GroupOf(const std::string& path, const Place& place) const {
    // With the root "/m/", "/m/a/x.mp3" falls in the group "a/", and a file directly in "/m/" in
    // the group with the empty name. The base serves inputs that lie elsewhere than the first one.
    const std::string folder = SplitPath(place.Shown(path)).folder;
    if (!root_.empty() && StartsWith(folder, root_)) return folder.substr(root_.size());
    if (StartsWith(folder, place.base)) return folder.substr(place.base.size());
    return folder;
  }

  TempFile& log_;
  ExpansionProgress* progress_;
  bool audioOnly_;
  PlaylistSourceMap& map_;
  std::vector<std::string>& out_;
  std::string root_;
  std::string resolvedRoot_;
  uint32_t disableRecursion_ = 0;
  uint32_t skipData_ = 0;
  std::map<std::string, uint32_t> skipByExtension_;
  std::set<FolderId> expanded_;   // every folder walked so far
  std::set<FolderId> expanding_;  // the folders being walked now (the current chain)
};

// A log that keeps its lines in memory.
class KeptLog : public TempFile {
 public:
  KeptLog() : TempFile({}) {}
  void WriteString(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace

// Expands the path with a log kept in memory and, when no file was added, picks the reason out of
// its last lines.
std::string ExpandAlone(const std::string& path, std::vector<std::string>& output) {
  struct stat st {};
  // lstat lets a dangling link through, so the expansion itself words the reason for it.
  if (::lstat(path.c_str(), &st) != 0) {
    if (path.find("://") != std::string::npos)
      return "a web address; only files and folders of this computer can be sent.";
    return "no such file or folder.";
  }
  // stat replaces the link's own data in `st` with its target's, so the folder test further down
  // also holds for a link to a folder.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return "not a regular file (a pipe, a socket or a device)...skipping.";
  KeptLog log;
  TempFile noList({});
  PlaylistSourceMap groups;
  // `output` may already hold files of earlier calls, so growth is the sign of success, not a size
  // above 0.
  const std::size_t before = output.size();
  BuildTransferFileList(log, noList, {path}, output, groups, true, false);
  if (output.size() > before) return {};
  // The last verdict before the count; a folder's own line, else that nothing in it can be sent.
  std::string verdict = log.lines.size() >= 2 ? log.lines[log.lines.size() - 2] : std::string();
  const std::string own = "Processing " + path + "...";
  // A folder that cannot be listed ends with its own "Processing" line, whose tail is the reason:
  // "directory...could not read contents...skipped." One that was walked ends with "recursively
  // processing." if it is empty, or with a child's verdict; neither explains the folder, so the
  // general sentence is returned.
  const std::string_view walkedTail = "recursively processing.";
  const bool walked = std::string_view(verdict).ends_with(walkedTail);
  if (StartsWith(verdict, own) && !walked) return verdict.substr(own.size());
  if (S_ISDIR(st.st_mode)) return "the folder holds no file that can be sent.";
  return verdict.empty() ? std::string("nothing in it can be sent.") : verdict;
}

void SetExpansionOpenRefusal(ExpansionOpenRefusal refusal) { theOpenRefusal = std::move(refusal); }

void BuildTransferFileList(TempFile& log, TempFile& list, const std::vector<std::string>& paths,
                           std::vector<std::string>& output, PlaylistSourceMap& map, bool sort, bool audioOnly,
                           ExpansionProgress* progress) {
  int folders = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) ++folders;
  }
  log.WriteString(std::to_string(folders) + " directories detected at top-level.");
  log.WriteString("Recursion enabled.");
  // Must come before paths.front(), which is undefined for an empty vector.
  if (paths.empty()) throw compat::InvalidArgument("There are no paths to expand.");

  // The first path alone sets the root; later inputs from other folders are grouped by their own
  // base.
  const std::string root = FolderPart(paths.front());
  log.WriteString("Transfer rooted at: " + root + ".");
  if (progress != nullptr) progress->Start("Building file list...", 100);
  // Collected apart from `output`, so that sorting touches only this run's files and leaves
  // earlier entries in place. The groups in `map` keep the order of the walk either way.
  std::vector<std::string> found;
  Expander(log, progress, audioOnly, map, found, root).ExpandDirectory(0, paths, nullptr);
  if (progress != nullptr) progress->Finish();
  if (sort) {
    SafeSort(found.begin(), found.end(), CaseBlindLess);
  }
  for (std::string& path : found) {
    // Written before the move, which leaves `path` without its text.
    list.WriteString(path);
    output.push_back(std::move(path));
  }
  log.WriteString(std::to_string(output.size()) + " files added to filelist.");
}
