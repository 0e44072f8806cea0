/*
 * Keeps one small text file per window in a private folder and reads it back with checks, so that
 * processes can find each other's windows. Allocate draws a handle under a file lock, and Add then
 * writes the entry under that handle. Entries are replaced by rename, so readers need no lock and
 * see an old or a new file whole. A missing or damaged file counts as no entry. Whether an owner
 * lives is judged by its lock file, and Forget clears what a dead one left.
 */
#include "compat/win/window_registry.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "compat/base/errors.h"
#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The size is tested before appending, so the text can reach 5120 bytes: 4096 still passes and
    // one more full buffer is added.
    if (got <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Writes `text` to `path` through a temporary file and a rename.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  // The temporary file lies beside its target, as rename works only within one file system. The
  // process id keeps two processes from writing the same temporary file.
  temporary += ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SystemError("cannot write " + temporary.string(), errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw SystemError("cannot write " + temporary.string(), error);
    }
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw SystemError("cannot write " + path.string(), error);
  }
}

// Accepts decimal digits only, without sign, space or newline. Ten digits cannot overflow the
// 64-bit value, so the limit can wait until the end: "4294967296" is parsed, then refused against
// 0xFFFFFFFF. On failure value may hold a partial number.
bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= limit;
}

// Entry files are named "w" and the handle in ten digits, so that names sort by handle.
constexpr char kEntryStart = 'w';

}  // namespace

std::filesystem::path WindowRegistryFolder() { return RuntimeDir() / "ferrow-windows"; }

WindowRegistry::WindowRegistry(std::filesystem::path dir) : dir_(EnsurePrivateDir(dir)) {}

std::filesystem::path WindowRegistry::LockPath(const std::string& owner) const {
  return dir_ / (owner + ".lock");
}

std::string WindowRegistry::SocketName(const std::string& owner, std::uint32_t mailbox) {
  if (mailbox == 0) return owner + ".sock";
  return owner + "." + std::to_string(mailbox) + ".sock";
}

std::filesystem::path WindowRegistry::SocketPath(const std::string& owner, std::uint32_t mailbox) const {
  return dir_ / SocketName(owner, mailbox);
}

std::filesystem::path WindowRegistry::BellPath(const std::string& owner, std::uint32_t mailbox) const {
  return dir_ / (owner + "." + std::to_string(mailbox) + ".bell");
}

std::filesystem::path WindowRegistry::EntryPath(Hwnd window) const {
  char name[16];
  // Handle 42 gives "w0000000042": 11 characters and the ending zero fit in 16. ReadAll relies on
  // this exact length.
  std::snprintf(name, sizeof name, "%c%010u", kEntryStart, window);
  return dir_ / name;
}

Hwnd WindowRegistry::Allocate() {
  // Held until the function returns, so that reading and raising the counter are one step;
  // otherwise two processes could draw the same handle.
  auto lock = FileLock::Acquire(dir_ / "registry.lock", FileLock::kInfinite);
  const auto counter = dir_ / "next";
  unsigned long long next = 1;
  if (auto text = ReadSmallFile(counter)) {
    if (!ParseNumber(*text, 0xFFFFFFFFull, next) || next == 0) {
      // A damaged counter restarts above every handle still registered.
      next = 1;
      // The sum is made in 64 bits, so handle 0xFFFFFFFF gives 4294967296 rather than wrapping to
      // 0.
      for (const auto& entry : ReadAll()) next = std::max<unsigned long long>(next, entry.window + 1ull);
    }
  }
  if (next > 0xFFFFFFFFull) return kNoWindow;
  // Stored before the handle is given out: a crash in between wastes a number but does not hand it
  // out twice.
  WriteFileAtomically(counter, std::to_string(next + 1));
  return static_cast<Hwnd>(next);
}

// Read depends on this order of lines, so a class name must hold no newline, or the fields after
// it would shift.
void WindowRegistry::Add(const WindowEntry& entry) {
  std::ostringstream text;
  text << entry.class_name << '\n'
       << entry.parent << '\n'
       << entry.pid << '\n'
       << entry.owner << '\n';
  if (entry.mailbox != 0) text << entry.mailbox << '\n';
  WriteFileAtomically(EntryPath(entry.window), text.str());
}

void WindowRegistry::Remove(Hwnd window) { ::unlink(EntryPath(window).c_str()); }

std::optional<WindowEntry> WindowRegistry::Read(Hwnd window) const {
  if (window == kNoWindow) return std::nullopt;
  auto text = ReadSmallFile(EntryPath(window));
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string class_name, parent, pid, owner, mailbox;
  if (!std::getline(lines, class_name) || !std::getline(lines, parent) ||
      !std::getline(lines, pid) || !std::getline(lines, owner))
    return std::nullopt;
  unsigned long long parent_value = 0, pid_value = 0, mailbox_value = 0;
  // The owner becomes part of file names, so a slash in it could lead outside the registry folder.
  if (class_name.empty() || owner.empty() || owner.find('/') != std::string::npos ||
      !ParseNumber(parent, 0xFFFFFFFFull, parent_value) || !ParseNumber(pid, 0x7FFFFFFFull, pid_value))
    return std::nullopt;
  // The mailbox line is there only for a window of a thread with a socket of its own.
  if (std::getline(lines, mailbox) && !ParseNumber(mailbox, 0xFFFFFFFFull, mailbox_value)) return std::nullopt;
  return WindowEntry{window, class_name, static_cast<Hwnd>(parent_value),
                     static_cast<std::int32_t>(pid_value), owner, static_cast<std::uint32_t>(mailbox_value)};
}

std::vector<WindowEntry> WindowRegistry::ReadAll() const {
  std::vector<Hwnd> handles;
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty list instead of
  // an exception.
  for (const auto& item : std::filesystem::directory_iterator(dir_, error)) {
    const std::string name = item.path().filename().string();
    unsigned long long value = 0;
    // Eleven characters are the "w" and ten digits, which leaves out the counter, the locks and
    // temporary files such as "w0000000042.tmp123".
    if (name.size() == 11 && name[0] == kEntryStart && ParseNumber(name.substr(1), 0xFFFFFFFFull, value) &&
        value != 0)
      handles.push_back(static_cast<Hwnd>(value));
  }
  std::sort(handles.begin(), handles.end());
  std::vector<WindowEntry> entries;
  // An entry may vanish or prove damaged after the listing; it is skipped.
  for (Hwnd handle : handles)
    if (auto entry = Read(handle)) entries.push_back(std::move(*entry));
  return entries;
}

// A lock that cannot be examined counts as free, so its owner is taken for dead.
bool WindowRegistry::OwnerAlive(const std::string& owner) const {
  try {
    return FileLock::IsHeld(LockPath(owner));
  } catch (const SystemError&) {
    return false;
  }
}

void WindowRegistry::Forget(const WindowEntry& dead) {
  Remove(dead.window);
  // Asked again here, whatever the caller found: while the owner holds its lock, only the one
  // entry is removed and its sockets stay.
  if (!OwnerAlive(dead.owner)) {
    ::unlink(SocketPath(dead.owner).c_str());
    // Mailbox 0 is the owner's own socket, removed just above.
    if (dead.mailbox != 0) {
      ::unlink(SocketPath(dead.owner, dead.mailbox).c_str());
      ::unlink(BellPath(dead.owner, dead.mailbox).c_str());
    }
    ::unlink(LockPath(dead.owner).c_str());
  }
}

}  // namespace compat
