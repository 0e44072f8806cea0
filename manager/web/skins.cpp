/*
 * Finds the file behind a skin page's relative path and opens skin files for reading. ReadSkinFile
 * checks the path, picks the skins folder and selected skin from the settings, then either
 * resolves the path inside a skin folder or takes the entry out of a zipped skin into the cache.
 * It returns a path, not contents; OpenRegularSkinFile and ReadRegularSkinFile do the opening,
 * with their own checks on the opened file. Extraction is serialized by one mutex, while files
 * already cached are found without it.
 */
#include "manager/web/skins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/util/edition.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBadName = "Invalid skin file name.";
constexpr const char* kTooLarge = "File in zipped skin is too large.";

// What one file of a zipped skin may unpack to: at most this many bytes, and no more than this many
// times its compressed size once past a small file's size.
constexpr uint64_t kMaxExtractedBytes = 64ull << 20;
constexpr uint64_t kMaxRatio = 100;
constexpr uint64_t kSmallFileBytes = 1ull << 20;

// Used twice per entry, on the size the archive declares and on the bytes counted while unpacking.
// Up to 1 MiB any ratio passes; 10 MiB needs at least 104858 compressed bytes.
bool ExtractedSizeAllowed(uint64_t extracted, uint64_t compressed) {
  if (extracted > kMaxExtractedBytes) return false;
  return extracted <= kSmallFileBytes || extracted <= compressed * kMaxRatio;
}

// Looks at the entry itself, not at what it points to. A missing entry is not a link.
bool IsLink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// One extractor at a time, so that no cached file is read while it is being written.
std::mutex extract_mutex;

// Gives an empty string when no reader is configured; callers treat empty as not set.
std::string ReadSetting(const SkinConfig& config, const char* name) {
  std::string value;
  if (config.read_string) config.read_string(name, value);
  return value;
}

// True for a name that is a single path component, so that appending it to the skins folder cannot
// climb out of it or go deeper.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The relative path as its segments: separators of either kind, empty and "." segments dropped. False
// for a ".." segment or a NUL.
bool SplitRelative(std::string_view relative, std::vector<std::string>& segments) {
  if (relative.find('\0') != std::string_view::npos) return false;
  std::string segment;
  // Judges one finished segment. It runs at each separator and once more after the loop, since the
  // last segment has no separator behind it. "a//./b\c" gives a, b, c, while "a/../b" is refused
  // although it would stay inside.
  auto flush = [&]() {
    if (segment == "..") return false;
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    segment.clear();
    return true;
  };
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      segment += c;
    }
  }
  return flush();
}

std::string JoinSegments(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The entry of `folder` named `name`: the exact name when it exists, else the first entry whose name
// matches without regard to case, else the name as given.
std::string FindEntryNoCase(const fs::path& folder, const std::string& name) {
  std::error_code error;
  // The link itself is looked at, so a link whose target is missing still counts as an existing
  // name.
  if (fs::symlink_status(folder / name, error).type() != fs::file_type::not_found) return name;
  std::string best;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    // Folder order is unspecified, so the smallest name by bytes wins: with "Index.html" and
    // "INDEX.html" present, "index.html" always finds "INDEX.html".
    if (utf8::CompareNoCase(entry, name) == 0 && (best.empty() || entry < best)) best = entry;
  }
  return best.empty() ? name : best;
}

// Whether an existing `path` lies inside `root` once links are resolved; a missing path passes.
bool InsideFolder(const fs::path& root, const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return true;
  fs::path real_root = fs::canonical(root, error);
  if (error) return false;
  fs::path real = fs::canonical(path, error);
  if (error) return false;
  std::string r = real_root.string(), p = real.string();
  // The character after the root must be a slash; otherwise "/skins/Default2/a" would pass as
  // lying inside "/skins/Default".
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Takes the entry out of the archive into `out`; 1, or 0 with the message in `message`.
int ExtractEntry(const std::string& archive, const std::string& entry, const std::string& out, std::string& message) {
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) {
    message = "Could not open zipped skin.";
    return 0;
  }
  // Closes the archive on every return below, including the early ones.
  struct Closer {
    unzFile zip;
    ~Closer() { unzClose(zip); }
  } closer{zip};
  // The 2 asks for a comparison without regard to case, in line with how FindEntryNoCase looks up
  // names in a skin folder.
  if (unzLocateFile(zip, entry.c_str(), 2) != UNZ_OK) {
    message = "Could not find file in zipped skin.";
    return 0;
  }
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      unzOpenCurrentFile(zip) != UNZ_OK) {
    message = "Could not open file in zipped skin.";
    return 0;
  }
  // Turns away an entry by its declared sizes before a folder or file is created for it.
  if (!ExtractedSizeAllowed(info.uncompressed_size, info.compressed_size)) {
    unzCloseCurrentFile(zip);
    message = kTooLarge;
    return 0;
  }
  std::error_code error;
  fs::create_directories(fs::path(out).parent_path(), error);
  // ReadSkinFile first looks for the cached file without the mutex, so the final name must not
  // appear before the file is complete. The bytes go to a neighbouring ".part" file, and the
  // rename within one folder puts it in place in one step.
  const std::string part = out + ".part";
  bool ok = false;
  bool too_large = false;
  // If the folder or the file could not be created, ok stays false and the common failure path
  // below reports it.
  if (FILE* file = std::fopen(part.c_str(), "wb")) {
    ok = true;
    char block[4096];
    uint64_t written = 0;
    for (;;) {
      // A negative count is a read or unpacking error, zero is the end of the entry.
      int n = unzReadCurrentFile(zip, block, sizeof block);
      if (n < 0) ok = false;
      if (n <= 0) break;
      // The sizes in the archive may lie: the bytes themselves are counted.
      written += static_cast<uint64_t>(n);
      // Checked before the write, so the block that crosses the limit never reaches the disk.
      if (!ExtractedSizeAllowed(written, info.compressed_size)) {
        ok = false;
        too_large = true;
        break;
      }
      if (std::fwrite(block, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
        ok = false;
        break;
      }
    }
    // Buffered bytes may be written only now, so a full disk can first show up here.
    if (std::fclose(file) != 0) ok = false;
  }
  // Closing an entry that was read to its end also reports a checksum mismatch, so this has to
  // come before the rename.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  if (ok) {
    fs::rename(part, out, error);
    ok = !error;
  }
  if (!ok) {
    fs::remove(part, error);
    message = too_large ? kTooLarge : "Could not cache file from zipped skin.";
    return 0;
  }
  // On success the same string carries the path of the cached file, which ReadSkinFile hands on as
  // its result.
  message = out;
  return 1;
}

}  // namespace

SkinConfig EditionSkinConfig() {
  SkinConfig config;
  config.read_string = [](const std::string& name, std::string& value) { return ReadRegistryString(name, value); };
  config.write_string = [](const std::string& name, const std::string& value) { WriteRegistryString(name, value); };
  config.cache_folder = [] { return GetTempFolder("skin"); };
  // Kept in lower case because IsSelectableSkin lowers the file's extension before comparing the
  // two.
  config.skin_extension = utf8::ToLower(theEdition.SkinExtension);
  return config;
}

std::string GetSkinsFolder(const SkinConfig& config) {
  std::string test = ReadSetting(config, "Skr_TestSkinsDir");
  // The test folder wins only while it exists; otherwise the folder under the application data is
  // used. Both results end with a slash.
  if (!test.empty() && IsDirectory(test)) return test + "/";
  return ReadSetting(config, "Gen_AppDataDir") + "/skins/";
}

std::string SelectedSkinName(const SkinConfig& config) {
  std::string name = ReadSetting(config, "Skr_Skin");
  // An empty setting, or one that holds a path such as "../other", selects "Default".
  return IsPlainName(name) ? name : "Default";
}

// A skin is a real folder, or a regular file with the skin extension. Links are refused first
// because the later checks follow them. The configured extension includes its dot, as extension()
// returns it that way; when it is empty, only folders can be chosen.
bool IsSelectableSkin(const SkinConfig& config, std::string_view name) {
  if (!IsPlainName(name)) return false;
  const fs::path path = fs::path(GetSkinsFolder(config)) / std::string(name);
  if (IsLink(path)) return false;
  std::error_code error;
  if (fs::is_directory(path, error)) return true;
  if (!fs::is_regular_file(path, error)) return false;
  return !config.skin_extension.empty() && utf8::ToLower(path.extension().string()) == config.skin_extension;
}

// Returns 1 with the path in out, or 0 with a message for the user there. For a skin folder, 1
// does not mean the file exists: the caller checks that and reports a missing page itself.
int ReadSkinFile(const SkinConfig& config, std::string_view relative_path, std::string& out) {
  std::vector<std::string> segments;
  if (!SplitRelative(relative_path, segments)) {
    out = kBadName;
    return 0;
  }
  const std::string skins = GetSkinsFolder(config);
  if (!IsDirectory(skins)) {
    out = "Could not read installation directory from the registry.";
    return 0;
  }
  const std::string name = SelectedSkinName(config);
  const fs::path skin = fs::path(skins) / name;
  // A skin entry that is a link would make wherever it points the skin's root.
  if (IsLink(skin)) {
    out = kBadName;
    return 0;
  }
  std::error_code error;
  const fs::file_status status = fs::status(skin, error);
  // A zipped skin is read only from a regular file (a pipe would hold the reader).
  if (!fs::is_directory(status) && !fs::is_regular_file(status) && status.type() != fs::file_type::not_found) {
    out = kBadName;
    return 0;
  }

  // A missing skin is handled like a folder, so the caller gets a path that does not exist and not
  // an error about its name.
  if (fs::is_directory(status) || status.type() == fs::file_type::not_found) {
    fs::path path = skin;
    // Resolved one level at a time, since each folder on the way may differ in case:
    // "Images/Logo.png" finds "images/logo.PNG".
    for (const std::string& segment : segments) path /= FindEntryNoCase(path, segment);
    // The segments hold no "..", but a link within the skin could still lead outside it.
    if (!InsideFolder(skin, path)) {
      out = kBadName;
      return 0;
    }
    out = path.string();
    return 1;
  }

  const std::string entry = JoinSegments(segments);
  const std::string cache = config.cache_folder ? config.cache_folder() : std::string();
  // The skin's name is part of the cache path, so equal entries of two skins do not collide.
  const fs::path cached = fs::path(cache) / name / entry;
  out = cached.string();
  if (fs::is_regular_file(cached, error)) return 1;
  std::lock_guard lock(extract_mutex);
  // Another thread may have extracted this file while this one waited for the mutex, so it looks
  // again before unpacking.
  if (fs::is_regular_file(cached, error)) return 1;
  return ExtractEntry(skin.string(), entry, cached.string(), out);
}

// On success the caller owns the descriptor and must close it; on failure it gets -1 and size is
// left untouched. O_NONBLOCK keeps the open from waiting for a writer if the path is a pipe.
int OpenRegularSkinFile(const std::string& path, uint64_t max_bytes, uint64_t& size, std::string& message) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    message = "Cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  // The type and size are taken from the open descriptor, so they describe the file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    message = "Not a regular file: " + path;
    return -1;
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    message = "File too large: " + path;
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

// Reads to the end of the file; the size found at opening only reserves memory. When a read fails
// or the file outgrows the limit, it returns false and text keeps what was read so far.
bool ReadRegularSkinFile(const std::string& path, uint64_t max_bytes, std::string& text, std::string& message) {
  uint64_t size = 0;
  const int fd = OpenRegularSkinFile(path, max_bytes, size, message);
  if (fd < 0) return false;
  text.clear();
  text.reserve(static_cast<size_t>(size));
  char block[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A signal interrupted the read before any data came, so it is tried again and not counted as
    // a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
    if (text.size() > max_bytes) {
      ok = false;  // grew while read
      break;
    }
  }
  ::close(fd);
  if (!ok) message = "Cannot read " + path;
  return ok;
}
