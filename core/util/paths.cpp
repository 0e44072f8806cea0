/*
 * Cleans and splits path texts, picks the program's working, data and install folders, and creates
 * or empties folder trees. The working root comes from the "Gen_TempPath" setting if that passes
 * the checks, else from a private default that is written back to the setting. Subfolders are
 * appended to that root and cleaned by SanitizePath before anything is created or deleted, so the
 * returned path is the one worked on. Most file system errors are swallowed, so a returned folder
 * is no proof that it exists.
 */
#include "core/util/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/util/edition.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"

namespace {

// Bounds EmptyFolder's recursion, where each level keeps a folder descriptor open. A folder nested
// deeper is left in place, and so its parents remain too.
constexpr int kMaxTreeDepth = 512;

// An address inside this module (internal linkage, so never another module's copy).
const char kPathsModuleAnchor = 0;

void CollapseDoubledSlashes(std::string& s) {
  size_t pos;
  while ((pos = s.find("//")) != std::string::npos) s.erase(pos, 1);
}

// The first `from` bytes are copied unchecked; `c` is dropped only after them.
void RemoveChar(std::string& s, char c, size_t from = 0) {
  std::string kept = s.substr(0, from);
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] != c) kept += s[i];
  }
  s = std::move(kept);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// weakly_canonical resolves the part of the path that exists, so folders not yet made can be
// compared as well.
std::string CanonicalOrSelf(const std::string& path) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

// A folder the user named in "Gen_TempPath" is used only when it exists, is a folder (possibly
// through a link), is the user's own, and is neither "/" nor the home folder.
bool UsableChosenRoot(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  std::string canonical = CanonicalOrSelf(path);
  while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  if (canonical == "/") return false;
  // With HOME unset or empty there is nothing to compare, and the folder passes.
  std::string home = HomeFolder();
  return home.empty() || canonical != CanonicalOrSelf(home);
}

// Makes the default working folder private: a link or a file in its place is removed, the folder is
// created with mode 0700 and, when it is the user's own, set to 0700.
void EnsurePrivateFolder(const std::string& folder) {
  // The trailing slash has to go: with it, lstat would follow a link in the folder's place instead
  // of reporting the link.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  // Parents get ordinary permissions; only the last folder is made private.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  ::mkdir(path.c_str(), 0700);
  // mkdir leaves the mode of an existing folder alone, so the folder is looked at again and
  // tightened if needed.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 07777) != 0700) {
    ::chmod(path.c_str(), 0700);
  }
}

// Refuses empty and absolute texts and any "." or ".." part: "a/../b" fails, "a..b" passes.
// Backslashes separate parts too, because SanitizePath later turns them into slashes.
bool IsSafeRelative(std::string_view sub) {
  if (sub.empty() || sub.front() == '/' || sub.front() == '\\') return false;
  size_t start = 0;
  while (start <= sub.size()) {
    size_t end = sub.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = sub.size();
    std::string_view part = sub.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Gives an owned folder the owner's full access so that it can be listed and emptied.
void OpenUpOwnedFolder(int parentFd, const char* name, const struct stat& st) {
  if (st.st_uid == ::getuid() && (st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
  }
}

// Empties the folder open as `dirFd` (which this function closes).
void EmptyFolder(int dirFd, int depth) {
  // On success the stream owns `dirFd` and closedir closes it; only on failure is it closed
  // directly.
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  // Names are collected before anything is deleted, since removing entries during a readdir scan
  // may change what it returns.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Still owned by `dir`, so it must not be closed separately. Working relative to it keeps to the
  // opened folder even if its path is renamed.
  int fd = ::dirfd(dir);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxTreeDepth) continue;
      OpenUpOwnedFolder(fd, name.c_str(), st);
      // O_NOFOLLOW makes the open fail if the name has become a link since fstatat looked at it.
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) EmptyFolder(child, depth + 1);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);  // files and links alike: a link is never followed
    }
  }
  ::closedir(dir);
}

}  // namespace

// Backslashes are converted first so that the slash steps see them: "C:\a:b\\c?" becomes
// "C:/a:b//c", then "C:/a:b/c", and finally "C:/ab/c".
std::string SanitizePath(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string cleaned;
  for (char c : s) {
    if (c != '?' && c != '<' && c != '>' && c != '*' && c != '|' && c != '"') cleaned += c;
  }
  // Two leading slashes are set aside so that collapsing does not merge them. No drive is expected
  // in this form, so every colon goes.
  if (cleaned.size() >= 2 && cleaned[0] == '/' && cleaned[1] == '/') {
    std::string rest = cleaned.substr(2);
    CollapseDoubledSlashes(rest);
    RemoveChar(rest, ':');
    return "//" + rest;
  }
  CollapseDoubledSlashes(cleaned);
  // The first two characters (a drive such as "C:") are kept.
  size_t keep = utf8::CharLength(cleaned, 0);
  // Counted in bytes by character, since either of the two may be a multibyte one.
  keep += utf8::CharLength(cleaned, keep);
  RemoveChar(cleaned, ':', keep);
  return cleaned;
}

std::string StripPathSeparators(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '/' && c != '\\') out += c;
  }
  return out;
}

// The last remaining character is kept even if it is a dot: "..." becomes ".".
std::string StripTrailingDots(std::string_view text) {
  while (text.size() > 1 && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

// Takes off one forward slash only: "a//" becomes "a/", and "/" becomes empty.
std::string RemoveTrailingBackslash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

int IsAllDigits(const char* text) { return text == nullptr ? 0 : IsAllDigits(std::string_view(text)); }

// Plain ASCII comparison, independent of the locale; empty text, signs and blanks give 0.
int IsAllDigits(std::string_view text) {
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return 1;
}

// Compares whole UTF-8 characters, so part of a multibyte character cannot match a delimiter.
// Empty pieces are skipped: ",a,,b" split at "," gives "a" and "b", result 2. `text` must not
// point into `out`, which is cleared first.
int SplitTokens(std::string_view text, std::string_view delimiters, std::vector<std::string>& out) {
  out.clear();
  std::string piece;
  for (size_t pos = 0; pos < text.size();) {
    size_t len = utf8::CharLength(text, pos);
    std::string_view ch = text.substr(pos, len);
    bool isDelimiter = false;
    for (size_t d = 0; d < delimiters.size() && !isDelimiter;) {
      size_t dl = utf8::CharLength(delimiters, d);
      isDelimiter = delimiters.substr(d, dl) == ch;
      d += dl;
    }
    if (isDelimiter) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is reset before reuse.
      piece.clear();
    } else {
      piece += ch;
    }
    pos += len;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return static_cast<int>(out.size());
}

std::string SafePathPart(std::string_view name) {
  // Separators go before the test, so that "./." is caught as "..".
  std::string part = StripPathSeparators(name);
  if (part == "." || part == "..") return "_";
  return part;
}

void RemoveFileQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A path that ends in a slash gives an empty name.
std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void DeleteDirectoryTree(std::string_view folder) {
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    ::unlink(path.c_str());  // the link goes, its target stays
    return;
  }
  // Anything but a folder, such as a plain file, is left alone.
  if (!S_ISDIR(st.st_mode)) return;
  if (st.st_uid == ::getuid() && (st.st_mode & S_IRWXU) != S_IRWXU) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // EmptyFolder closes `fd`. The rmdir that follows succeeds only if everything inside could be
  // removed.
  if (fd >= 0) EmptyFolder(fd, 0);
  ::rmdir(path.c_str());
}

// Results of mkdir are ignored, as existing parents fail with EEXIST; the umask narrows the mode
// 0777.
void CreateDirectoryTree(std::string_view path) {
  std::string clean = SanitizePath(path);
  if (clean.empty()) return;
  // Parents first: every '/' after the first character ends a parent folder.
  for (size_t pos = clean.find('/', 1); pos != std::string::npos; pos = clean.find('/', pos + 1)) {
    ::mkdir(clean.substr(0, pos).c_str(), 0777);
  }
  ::mkdir(clean.c_str(), 0777);
}

std::string DefaultTempFolder() {
  std::string cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value is ignored, as it would depend on the current directory.
  if (xdg && *xdg == '/') {
    cache = xdg;
  } else {
    std::string home = HomeFolder();
    cache = (home.empty() ? std::string("/tmp") : home) + "/.cache";
  }
  return SanitizePath(cache + "/$" + theEdition.ExplorerTitle + "$/");
}

std::string DefaultAppDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string data;
  if (xdg && *xdg == '/') {
    data = xdg;
  } else {
    const std::string home = HomeFolder();
    data = (home.empty() ? std::string("/tmp") : home) + "/.local/share";
  }
  return data + "/Tollwick Software/" + theEdition.ExplorerTitle;
}

std::string AppDataFolder() {
  std::string folder;
  ReadRegistryString("Gen_AppDataDir", folder);
  return folder.empty() ? DefaultAppDataFolder() : folder;
}

namespace {

// The working root and whether it is the default (our own) folder.
std::string WorkingRoot(bool& isDefault) {
  std::string chosen;
  ReadRegistryString("Gen_TempPath", chosen);
  // The folders below are made through SanitizePath: the root is judged in the form they will have.
  const std::string clean = chosen.empty() ? chosen : SanitizePath(chosen);
  // A setting that names the default folder itself counts as default, so that it still gets the
  // private mode.
  if (UsableChosenRoot(clean) && CanonicalOrSelf(clean) != CanonicalOrSelf(DefaultTempFolder())) {
    isDefault = false;
    return clean + "/";
  }
  isDefault = true;
  std::string root = DefaultTempFolder();
  // Replaces an empty or rejected setting by the folder really used, writing only on a difference.
  if (chosen != root) WriteRegistryString("Gen_TempPath", root);
  EnsurePrivateFolder(root);
  return root;
}

// The folder as CreateDirectoryTree makes it (cleaned by SanitizePath), so that callers get the folder
// that exists.
std::string TempFolderPath(std::string_view subfolder, bool& isDefault) {
  // A chosen root may bring its own slash: "/data/tmp/" with "a" gives "/data/tmp//a/", which
  // SanitizePath reduces to "/data/tmp/a/".
  std::string path = WorkingRoot(isDefault);
  if (!subfolder.empty()) {
    path += subfolder;
    path += '/';
  }
  return SanitizePath(path);
}

}  // namespace

bool IsUsableTempRoot(std::string_view path) {
  const std::string clean = SanitizePath(path);
  // The default is accepted even before it exists, unlike other folders.
  return UsableChosenRoot(clean) || CanonicalOrSelf(clean) == CanonicalOrSelf(DefaultTempFolder());
}

std::string GetTempFolder(std::string_view subfolder) {
  bool isDefault = true;
  std::string folder = TempFolderPath(subfolder, isDefault);
  CreateDirectoryTree(folder);
  return folder;
}

std::string MakeCleanTempFolder(std::string_view subfolder) {
  bool isDefault = true;
  std::string folder = TempFolderPath(subfolder, isDefault);
  // A root the user chose is never emptied itself, as it may hold other files; only the default
  // root or a relative subfolder is. Otherwise the folder is returned with its contents.
  bool mayEmpty = subfolder.empty() ? isDefault : IsSafeRelative(subfolder);
  if (mayEmpty) DeleteDirectoryTree(folder);
  // CreateDirectoryTree would make the root with the wider mode 0777 less the umask.
  if (subfolder.empty() && isDefault) {
    EnsurePrivateFolder(folder);
  } else {
    CreateDirectoryTree(folder);
  }
  return folder;
}

std::string GetSharedProgramFolder() {
  std::string prefix;
  ReadSharedRegistryString("", prefix);
  if (prefix.empty()) {
    // This module lies in <prefix>/bin or <prefix>/lib (or a folder below lib).
    std::filesystem::path module = ModuleFileName(&kPathsModuleAnchor);
    std::filesystem::path dir = module.parent_path();
    // Climbs to the nearest "bin" or "lib": "/opt/x/lib/y/m.so" stops at "/opt/x/lib" and gives
    // "/opt/x/". If neither is found, the folder two levels above the module file serves.
    while (!dir.empty() && dir != dir.root_path() && dir.filename() != "bin" && dir.filename() != "lib") {
      dir = dir.parent_path();
    }
    prefix = (dir.empty() || dir == dir.root_path()) ? module.parent_path().parent_path().string()
                                                     : dir.parent_path().string();
  }
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}
