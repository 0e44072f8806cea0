/*
 * Turns one key's values into text lines and back, and reads or replaces the file holding them.
 * Loading opens the file, checks its kind and size, reads it whole and hands the text to the
 * parser; storing formats the list and renames a finished temporary file into place. The parser
 * accepts no partial result: one bad line makes the whole file corrupt. Neither loading nor
 * storing takes the folder lock, so callers hold a FolderLock around them, and around both
 * together when they change values.
 */
#include "compat/settings/key_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "compat/base/file_io.h"
#include "compat/base/hex_digit.h"

namespace compat {
namespace {

constexpr std::string_view kHeader = "FERROW SETTINGS 1";
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

// Tab separates fields and newline ends a line, so neither may appear raw in a name or text.
// Backslash is doubled to keep the escapes unambiguous: a tab becomes backslash and t, while a
// literal backslash followed by t becomes two backslashes and t.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text is rejected.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

namespace key_file {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Shared locks let readers overlap, an exclusive one keeps out every other holder. The constructor
// waits for the lock; when the folder cannot be opened or locked, fd_ is -1 and Held() is false,
// which callers must check.
FolderLock::FolderLock(const std::filesystem::path& folder, bool exclusive) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return;
  int rc;
  do {
    rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

// `values` is assigned only on Ok. A link fails to open because of O_NOFOLLOW and so counts as
// Corrupt; only ENOENT means Missing.
LoadStatus LoadKeyFile(const std::filesystem::path& file, ValueList& values, struct stat* opened, int* kept) {
  // A FIFO or device in place of the file must not block the reader.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? LoadStatus::Missing : LoadStatus::Corrupt;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // Filled in before the checks below, so the caller gets the status even of a file that is then
  // refused.
  if (known && opened != nullptr) *opened = st;
  if (!known || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    ::close(fd);
    return LoadStatus::Corrupt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return LoadStatus::Corrupt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The size is checked again while reading, since the file can grow after fstat.
    if (content.size() > static_cast<size_t>(kMaxFileBytes)) {
      ::close(fd);
      return LoadStatus::Corrupt;
    }
  }
  // The descriptor is handed over before parsing, so a file read whole but found corrupt is passed
  // on too. The caller then owns it and must close it.
  if (kept != nullptr) {
    *kept = fd;
  } else {
    ::close(fd);
  }
  auto parsed = ParseSettingsFile(content);
  if (!parsed) return LoadStatus::Corrupt;
  values = std::move(*parsed);
  return LoadStatus::Ok;
}

int32_t StoreKeyFile(const std::filesystem::path& file, const ValueList& values, bool sync) {
  // The temporary file is in the same folder because rename cannot cross file systems. Readers
  // find either the old file or the complete new one, never a half-written one.
  std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? kSettingsAccessDenied : kSettingsIoFailed;
  // Syncing before the rename keeps a crash from leaving the new name on contents that never
  // reached the disk.
  bool ok = ::fchmod(fd, 0600) == 0 && compat::WriteAll(fd, FormatSettingsFile(values)) && (!sync || ::fsync(fd) == 0);
  // close can report a late write error, so its result counts, and it runs even when an earlier
  // step failed.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmpl.c_str(), file.c_str()) == 0) return kSettingsOk;
  ::unlink(tmpl.c_str());
  return kSettingsIoFailed;
}

ReadResult FindValue(const ValueList& values, std::string_view name) {
  ReadResult result;
  result.status = ReadStatus::ValueMissing;
  for (const auto& [n, v] : values) {
    if (SameName(n, name)) {
      result.status = ReadStatus::Found;
      result.value = v;
      break;
    }
  }
  return result;
}

}  // namespace key_file

using key_file::SameName;
using key_file::ValueList;

// Needs the exact header line, then lines of type, tab, name, tab, data, each ended by a newline.
// A header alone gives an empty list, which is a key without values.
std::optional<ValueList> ParseSettingsFile(std::string_view content) {
  size_t eol = content.find('\n');
  if (eol == std::string_view::npos || content.substr(0, eol) != kHeader) return std::nullopt;
  content.remove_prefix(eol + 1);
  ValueList values;
  while (!content.empty()) {
    eol = content.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;  // a torn last line
    std::string_view line = content.substr(0, eol);
    content.remove_prefix(eol + 1);
    size_t t1 = line.find('\t');
    // Without a first tab, t2 becomes npos as well, so one test covers both missing separators.
    size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return std::nullopt;
    std::string_view type = line.substr(0, t1);
    auto name = Unescape(line.substr(t1 + 1, t2 - t1 - 1));
    std::string_view data = line.substr(t2 + 1);
    if (!name) return std::nullopt;
    SettingValue v;
    if (type == "dword") {
      // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; the range check
      // after the loop then refuses values such as 4294967296.
      if (data.empty() || data.size() > 10) return std::nullopt;
      uint64_t n = 0;
      for (char c : data) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (n > 0xFFFFFFFFull) return std::nullopt;
      v = SettingValue::MakeNumber(static_cast<uint32_t>(n));
    } else if (type == "sz" || type == "expand_sz") {
      auto text = Unescape(data);
      if (!text) return std::nullopt;
      v = type == "sz" ? SettingValue::MakeText(*text) : SettingValue::MakeExpandText(*text);
    } else if (type == "binary") {
      if (data.size() % 2 != 0) return std::nullopt;
      std::vector<uint8_t> bytes;
      bytes.reserve(data.size() / 2);
      // Two digits make a byte, the high one first: "3f" gives 3 * 16 + 15 = 63. Empty data gives
      // an empty value.
      for (size_t i = 0; i < data.size(); i += 2) {
        int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      v = SettingValue::MakeBinary(std::move(bytes));
    } else {
      return std::nullopt;
    }
    // Names differing only in ASCII case are duplicates and make the file corrupt, so a lookup has
    // at most one match in a parsed list.
    for (const auto& [existing, unused] : values) {
      if (SameName(existing, *name)) return std::nullopt;
    }
    values.emplace_back(std::move(*name), std::move(v));
  }
  return values;
}

// Must stay the inverse of ParseSettingsFile: a type word or escape changed here has to change
// there too.
std::string FormatSettingsFile(const ValueList& values) {
  static const char* hex = "0123456789abcdef";
  std::string out(kHeader);
  out += '\n';
  for (const auto& [name, v] : values) {
    switch (v.type) {
      case SettingType::Number: out += "dword\t" + Escape(name) + "\t" + std::to_string(v.number); break;
      case SettingType::Text: out += "sz\t" + Escape(name) + "\t" + Escape(v.text); break;
      case SettingType::ExpandText: out += "expand_sz\t" + Escape(name) + "\t" + Escape(v.text); break;
      case SettingType::Binary:
        out += "binary\t" + Escape(name) + "\t";
        for (uint8_t b : v.bytes) {
          out += hex[b >> 4];
          out += hex[b & 15];
        }
        break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace compat
