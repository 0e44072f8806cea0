/*
 * Gives each clipboard format name a 16-bit id that all processes sharing the registry file agree
 * on. The id is the line's position in that file, so lines are only added at the end and good ones
 * never move. Each process keeps a parsed copy per registry path, guarded by one mutex, and goes
 * back to the file when the copy has no answer. Registering also takes a lock file, reads again,
 * cuts off a damaged tail and appends the new line.
 */
#include "compat/shell/clipboard_formats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

constexpr std::uint32_t kFirstId = 0xC000;
constexpr std::size_t kMaxName = 255;
// Far above what a full registry needs: 16384 ids with lines of at most 5 + 255 + 1 bytes make
// 4276224 bytes.
constexpr std::size_t kMaxClipFileBytes = 1u << 24;

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (const char c : name) {
    // A line feed in a name would split its registry line in two. The cast matters where char is
    // signed: bytes from 0x80 up would otherwise be negative and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The names of one registry file in id order (index 0 is 0xC000).
struct Registry {
  std::vector<std::string> names;
  std::map<std::string, std::uint16_t> ids;  // folded name -> id
  void Add(std::string name) {
    // The id must be taken before the name is appended: with two names present the third gets
    // 0xC002, and its index becomes 2. Callers check for duplicates first, since emplace would
    // keep the older id while names still grew.
    ids.emplace(Folded(name), static_cast<std::uint16_t>(kFirstId + names.size()));
    names.push_back(std::move(name));
  }
};

// Registration runs from static initialisers of other files, so these are made on first use.
std::mutex& Mutex() {
  // Never deleted, so formats can still be looked up while static objects are being destroyed.
  static auto* const mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, Registry>& Cache() {  // by registry path
  static auto* const cache = new std::map<std::string, Registry>;
  return *cache;
}

std::filesystem::path RegistryPath() { return RuntimeDir() / "clipboard-formats"; }

// Reads the lines in order; a line that is not the next id with a valid name, or one without its line
// end (a write in progress), ends the reading.
void ReadRegistry(const std::filesystem::path& path, Registry& registry) {
  // Starting from nothing makes a missing or unreadable file give an empty registry and not stale
  // names.
  registry = Registry();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxClipFileBytes) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04X ", static_cast<unsigned>(kFirstId + registry.names.size()));
    // The prefix must match the line's position, so "C002 Name" is accepted only as the third
    // line. Fewer than six characters means that the name is empty.
    if (line.size() < 6 || line.substr(0, 5) != expected) break;
    const std::string_view name = line.substr(5);
    if (!ValidName(name) || registry.ids.count(Folded(name)) != 0) break;
    registry.Add(std::string(name));
  }
}

bool AppendLine(const std::filesystem::path& path, std::uint32_t id, std::string_view name) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char number[8];
  std::snprintf(number, sizeof number, "%04X ", static_cast<unsigned>(id));
  const std::string line = number + std::string(name) + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first in the expression so that the descriptor is closed even after a failed
  // write.
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::uint16_t RegisterClipboardFormat(std::string_view name) {
  if (!ValidName(name)) return 0;
  try {
    const std::filesystem::path path = RegistryPath();
    std::lock_guard<std::mutex> hold(Mutex());
    Registry& registry = Cache()[path.string()];
    // Ids never change once given, so a name in the copy needs neither the lock file nor a read.
    if (const auto it = registry.ids.find(Folded(name)); it != registry.ids.end()) return it->second;
    const std::optional<FileLock> lock = FileLock::Acquire(path.string() + ".lock", std::chrono::seconds(5));
    if (!lock) return 0;
    ReadRegistry(path, registry);
    // Another process may have registered the name since the copy was made; only this second look,
    // under the lock file, shows that the name is really new.
    if (const auto it = registry.ids.find(Folded(name)); it != registry.ids.end()) return it->second;
    const std::uint32_t id = kFirstId + static_cast<std::uint32_t>(registry.names.size());
    // After 16384 names the next id would be 0x10000, which no longer fits 16 bits.
    if (id > 0xFFFF) return 0;
    // A damaged tail is cut off first, so the new line follows the last good one.
    std::string good;
    for (std::size_t i = 0; i < registry.names.size(); ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%04X ", static_cast<unsigned>(kFirstId + i));
      good += number + registry.names[i] + "\n";
    }
    // With "C000 A", a line feed and an unfinished "C001 B" in the file, good has 7 bytes and the
    // file 13, so it is cut to 7 and C001 is given out anew. A failed cut is let pass when there
    // is no good line, as when the file does not exist yet and AppendLine creates it.
    if (std::error_code size; std::filesystem::file_size(path, size) != good.size() || size) {
      if (::truncate(path.c_str(), static_cast<off_t>(good.size())) != 0 && !good.empty()) return 0;
    }
    if (!AppendLine(path, id, name)) return 0;
    // Added only after the line was written, so a failed append leaves no id in the copy that the
    // file lacks.
    registry.Add(std::string(name));
    return static_cast<std::uint16_t>(id);
  } catch (const std::exception&) {
    return 0;
  }
}

std::uint16_t FindClipboardFormat(std::string_view name) {
  if (!ValidName(name)) return 0;
  try {
    const std::filesystem::path path = RegistryPath();
    std::lock_guard<std::mutex> hold(Mutex());
    Registry& registry = Cache()[path.string()];
    // Reads without the lock file, since a last line still being written has no line end and is
    // ignored. An unknown name costs a read at every call.
    if (const auto it = registry.ids.find(Folded(name)); it == registry.ids.end()) ReadRegistry(path, registry);
    const auto it = registry.ids.find(Folded(name));
    return it != registry.ids.end() ? it->second : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string ClipboardFormatName(std::uint16_t format) {
  if (format < kFirstId) return {};
  try {
    const std::filesystem::path path = RegistryPath();
    std::lock_guard<std::mutex> hold(Mutex());
    Registry& registry = Cache()[path.string()];
    const std::size_t index = format - kFirstId;
    // Known positions keep their names, so the file is read only for an index beyond the copy. The
    // name comes back as first registered, not folded.
    if (index >= registry.names.size()) ReadRegistry(path, registry);
    return index < registry.names.size() ? registry.names[index] : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace compat
