/*
 * Keeps the clipboard as one file that is written whole and read whole. A writer packs its entries
 * into bytes, puts them in a temporary file and renames that over the clipboard; a reader loads
 * the file and rejects all of it if one part does not fit. Both hold the same lock file while they
 * work. On top of this, OleSetClipboard renders the data object at once, and OleGetClipboard
 * builds a new object from the desktop's files or, without a desktop clipboard, from the file.
 */
#include "compat/shell/clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/shell/global_memory.h"
#include "compat/ui/ui_services.h"

namespace compat {
namespace {

constexpr char kMagic[4] = {'F', 'C', 'B', '1'};
constexpr std::size_t kMaxBytes = 256u << 20;  // larger files are not read

std::filesystem::path ClipboardPath() { return RuntimeDir() / "clipboard"; }

// The lock has a file of its own because each write replaces the clipboard file: a lock on that
// would stay with the old file and not hold off users of the new one. An empty result means no
// lock, and the callers then leave the clipboard alone.
std::optional<FileLock> LockClipboard() { return FileLock::Acquire(RuntimeDir() / "clipboard.lock", std::chrono::seconds(5)); }

// Writes the low byte first whatever the machine's byte order: 0xC001 becomes 01 C0 00 00.
void PutWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

bool ReadWord(const std::string& in, std::size_t& at, std::uint32_t& value) {
  // The subtraction is unsigned, so at must not exceed in.size(); at advances only past bytes that
  // exist, which keeps this true.
  if (in.size() - at < 4) return false;
  value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
  at += 4;
  return true;
}

// Magic, count, then per entry: format (32 bits), size (32 bits), bytes.
std::vector<ClipboardEntry> Parse(const std::string& in) {
  std::vector<ClipboardEntry> entries;
  if (in.size() < 8 || std::memcmp(in.data(), kMagic, 4) != 0) return entries;
  std::size_t at = 4;
  std::uint32_t count = 0;
  // The size check above leaves at least four bytes here, so this read cannot fail.
  ReadWord(in, at, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t format = 0, size = 0;
    // The size is compared with the bytes left before the range is copied, and a format above 16
    // bits is refused because the cast below would cut it to another format's number.
    if (!ReadWord(in, at, format) || !ReadWord(in, at, size) || format > 0xFFFF || in.size() - at < size) return {};
    entries.push_back(ClipboardEntry{static_cast<std::uint16_t>(format),
                                     std::vector<std::uint8_t>(in.begin() + at, in.begin() + at + size)});
    at += size;
  }
  // Bytes after the last entry count as damage: a single entry of 3 bytes needs a file of exactly
  // 8 + 8 + 3 = 19 bytes.
  return at == in.size() ? entries : std::vector<ClipboardEntry>();
}

bool Write(const std::vector<ClipboardEntry>& entries) {
  std::string out(kMagic, 4);
  PutWord(out, static_cast<std::uint32_t>(entries.size()));
  for (const ClipboardEntry& entry : entries) {
    PutWord(out, entry.format);
    PutWord(out, static_cast<std::uint32_t>(entry.bytes.size()));
    out.append(entry.bytes.begin(), entry.bytes.end());
  }
  const std::filesystem::path path = ClipboardPath();
  // One fixed temporary name is enough because the caller holds the clipboard lock; O_TRUNC clears
  // what an interrupted write left there.
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == out.size() && ::close(fd) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Both names lie in one folder, so the rename swaps the content in one step, and a failure
  // leaves the old clipboard in place.
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

bool SetClipboardContents(const std::vector<ClipboardEntry>& entries) {
  try {
    const std::optional<FileLock> lock = LockClipboard();
    return lock && Write(entries);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<ClipboardEntry> ClipboardContents() {
  try {
    const std::optional<FileLock> lock = LockClipboard();
    if (!lock) return {};
    const int fd = ::open(ClipboardPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string in;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && in.size() <= kMaxBytes) in.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return in.size() > kMaxBytes ? std::vector<ClipboardEntry>() : Parse(in);
  } catch (const std::exception&) {
    return {};
  }
}

bool EmptyClipboard() { return SetClipboardContents({}); }

HRESULT OleSetClipboard(IDataObject* data) {
  try {
    // Only rendering can end in kEOutOfMemory; SetClipboardContents catches its own exceptions and
    // returns false.
    return SetClipboardContents(RenderDataObject(data)) ? kSOk : kClipboardECantOpen;
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
}

namespace {

// The entries OleGetClipboard gives for the files of a desktop's clipboard.
std::vector<ClipboardEntry> DesktopClipboardEntries(const DesktopClipboardFiles& files) {
  if (!files.offered) return {};
  // What could not be read is a file drop that reads as none.
  return {ClipboardEntry{kCfHDrop, files.read ? MakeDropFiles(files.paths) : std::vector<std::uint8_t>{}}};
}

}  // namespace

HRESULT OleGetClipboard(IDataObject** out) {
  if (out == nullptr) return kEInvalidArg;
  const std::shared_ptr<UiServices> ui = CurrentUiServices();
  // A desktop clipboard that offers no files gives an empty object; only the absence of one falls
  // back to the file.
  const std::optional<DesktopClipboardFiles> desktop = ui ? ui->DesktopClipboard() : std::nullopt;
  *out = CreateMemoryDataObject(desktop ? DesktopClipboardEntries(*desktop) : ClipboardContents());
  return *out == nullptr ? kEOutOfMemory : kSOk;
}

std::vector<std::string> DescribeClipboard() {
  std::vector<std::string> lines;
  for (const ClipboardEntry& entry : ClipboardContents()) {
    char number[32];
    std::snprintf(number, sizeof number, entry.format >= 0xC000 ? "format 0x%X" : "format %u", entry.format);
    std::string line = number;
    // A file drop that cannot be parsed is listed by its size, like the other formats.
    const auto paths = entry.format == kCfHDrop ? ReadDropFiles(entry.bytes) : std::nullopt;
    if (paths) {
      line += " file-drop";
      for (const std::string& path : *paths) line += " " + path;
    } else {
      line += " " + std::to_string(entry.bytes.size()) + " bytes";
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) lines.emplace_back("empty");
  return lines;
}

}  // namespace compat
