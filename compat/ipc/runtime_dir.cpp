/*
 * Works out where the user's named objects live and what the kernel calls them. NamePrefix is read
 * afresh on each call by both KernelObjectName and RuntimeDir, so a changed variable moves names
 * and folder together. RuntimeDir picks a base folder, adds the prefix's sub-folder when there is
 * a prefix, and passes each folder it may return through EnsurePrivateDir.
 */
#include "compat/ipc/runtime_dir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// $XDG_CACHE_HOME when absolute, else ~/.cache; made when missing.
std::filesystem::path UserCacheDir() {
  std::string cache = Env("XDG_CACHE_HOME");
  std::filesystem::path dir;
  if (!cache.empty() && cache[0] == '/') {
    dir = cache;
  } else {
    std::string home = Env("HOME");
    if (home.empty() || home[0] != '/') throw InvalidArgument("no home folder for the runtime folder");
    dir = std::filesystem::path(home) / ".cache";
  }
  std::error_code error;
  // Makes missing parents too, whereas EnsurePrivateDir makes one level only and needs the parent
  // to be there.
  std::filesystem::create_directories(dir, error);
  if (error) throw SystemError("cannot create " + dir.string(), error.value());
  return dir;
}

}  // namespace

std::string NamePrefix() {
  std::string prefix = Env(kNamePrefixVariable);
  if (prefix.size() > 64 || (!prefix.empty() && prefix[0] == '.'))
    throw InvalidArgument("bad name prefix in " + std::string(kNamePrefixVariable));
  // With '/' ruled out, the prefix stays a single path component when RuntimeDir appends it to
  // "ns-".
  for (char c : prefix)
    if (!IsNameChar(c)) throw InvalidArgument("bad name prefix in " + std::string(kNamePrefixVariable));
  return prefix;
}

// For uid 1000 and the prefix "t1-", the logical name "clip" gives "/t1-clip.1000".
std::string KernelObjectName(std::string_view logical) {
  if (logical.empty()) throw InvalidArgument("empty object name");
  for (char c : logical)
    if (c == '/' || c == '\0') throw InvalidArgument("object name holds '/' or NUL");
  std::string name = "/" + NamePrefix();
  name.append(logical);
  name += "." + std::to_string(::geteuid());
  // sem_open adds "sem." to the name of its file; keep room for it.
  if (name.size() - 1 + 4 > NAME_MAX) throw InvalidArgument("object name too long");
  return name;
}

std::filesystem::path EnsurePrivateDir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw SystemError("cannot create " + dir.string(), errno);
  struct stat st {};
  // Runs for a folder just made and for one already there alike; lstat looks at a link itself
  // instead of the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0) throw SystemError("cannot examine " + dir.string(), errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw InvalidArgument(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) throw InvalidArgument(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) throw InvalidArgument(dir.string() + " is open to other users");
  return dir;
}

std::filesystem::path RuntimeDir() {
  std::filesystem::path base;
  std::string xdg = Env("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg[0] == '/') {
    // A failed check here throws to the caller: the fallback below serves only the folder under
    // $TMPDIR or /tmp. A relative value counts as unset.
    base = EnsurePrivateDir(xdg);
  } else {
    std::string tmp = Env("TMPDIR");
    if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
    // Only a failed check leads to the cache folder.
    try {
      base = EnsurePrivateDir(std::filesystem::path(tmp) / ("ferrow-" + std::to_string(::geteuid())));
    } catch (const InvalidArgument&) {
      // Someone else's folder (or a link) holds the name in the shared folder: the user's cache folder
      // is the user's alone.
      base = EnsurePrivateDir(UserCacheDir() / "ferrow-runtime");
    }
  }
  std::string prefix = NamePrefix();
  if (prefix.empty()) return base;
  return EnsurePrivateDir(base / ("ns-" + prefix));
}

}  // namespace compat
