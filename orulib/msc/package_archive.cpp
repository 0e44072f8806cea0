/*
 * Presents a tar image held in memory as a read-only file system. IsTarPackage looks for the GNU
 * magic, and CreatePackageArchive walks the headers once, building a table of entries and a map
 * from path to entry index; one bad header refuses the whole image. Opening a path looks it up in
 * that map and yields a file or directory object pointing into the table. File reads copy straight
 * from the caller's image. The table is shared as const once built, which keeps those entry
 * pointers valid.
 */
#include "orulib/msc/package_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oru {
namespace {

constexpr uint32_t kBlock = 512;
// Magic and version of a GNU header taken as one string. The POSIX form, "ustar" with a NUL and
// "00", does not match it.
constexpr char kGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

// Header fields: offset and width.
constexpr size_t kNameAt = 0, kNameWidth = 100;
constexpr size_t kSizeAt = 124, kSizeWidth = 12;
constexpr size_t kTimeAt = 136, kTimeWidth = 12;
constexpr size_t kChecksumAt = 148, kChecksumWidth = 8;
constexpr size_t kTypeAt = 156;

// One member of the archive. The default type '5' (directory) lets entry 1 serve as the root even
// when the archive has no member for it.
struct Entry {
  uint32_t data = 0;  // offset of the data in the image
  std::string name;   // base name
  std::string path;
  std::string parent;
  uint32_t size = 0;
  uint32_t time = 0;
  char type = '5';
  // Indices into Archive::entries, in archive order. Pointers would dangle, since the vector
  // reallocates while the archive is being built.
  std::vector<uint32_t> children;
};

struct Archive {
  const uint8_t* image = nullptr;
  std::vector<Entry> entries;  // [0] unused, [1] the root
  std::unordered_map<std::string, uint32_t> paths;

  // Looks a path up with or without one leading slash, and with either kind of slash:
  // "/firmware/firmware.lok" and "firmware\firmware.lok" both become "firmware/firmware.lok". "/"
  // becomes the empty key, which is the root.
  const Entry* Find(const char* path) const {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    if (!key.empty() && key.front() == '/') key.erase(0, 1);
    const auto it = paths.find(key);
    return it == paths.end() || it->second >= entries.size() ? nullptr : &entries[it->second];
  }
};

// An octal field as a signed 32-bit number: leading white space, an optional sign, digits up to the
// first non-octal character; clamped to the 32-bit range.
int32_t ReadOctal(const uint8_t* field, size_t width) {
  // The test for zero is needed because strchr also matches the string's terminator, so a NUL byte
  // would otherwise pass as white space.
  size_t i = 0;
  while (i < width && field[i] != 0 && std::strchr(" \t\n\v\f\r", field[i]) != nullptr) ++i;
  bool negative = false;
  if (i < width && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + (field[i] - '0');
    // Stopping here keeps the next multiplication far from the 64-bit limit. Twelve sevens would
    // be 2^36 - 1; the loop leaves early and the clamp gives 2147483647.
    if (value > int64_t{1} << 32) break;  // clamped below either way
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The stored checksum matches the header's byte sum with the checksum field taken as spaces (unsigned, or
// signed as some old writers summed).
bool ChecksumMatches(const uint8_t* header) {
  // Needs a full 512-byte block at `header`; BuildArchive tests the remaining length first.
  const int32_t stored = ReadOctal(header + kChecksumAt, kChecksumWidth);
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= kChecksumAt && i < kChecksumAt + kChecksumWidth;
    unsigned_sum += in_field ? ' ' : header[i];
    signed_sum += in_field ? ' ' : static_cast<int8_t>(header[i]);
  }
  return stored == unsigned_sum || stored == signed_sum;
}

// The entry path of a name field, "./" and a trailing "/" dropped; false for a name that could leave the
// tree (a leading "/", an empty inner component or a ".." component).
bool NormalisePath(std::string* path) {
  // The order matters: "./system/" loses its slash, then its "./", and becomes "system", while
  // "./" shrinks to "." and then to the empty path, the root.
  if (!path->empty() && path->back() == '/') path->pop_back();
  if (path->size() >= 2 && path->compare(0, 2, "./") == 0) path->erase(0, 2);
  if (*path == ".") path->clear();
  if (path->empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(path->find('/', start), path->size());
    const std::string_view part(path->data() + start, end - start);
    // An empty part is a leading or doubled slash, as in "a//b". Only whole components count, so a
    // name such as "a..b" passes.
    if (part.empty() || part == "..") return false;
    if (end == path->size()) return true;
    start = end + 1;
  }
}

// Maps a tar type flag to the kind in FsStat. Links, devices and FIFOs keep kinds of their own so
// that a caller can refuse them; an unlisted flag counts as a plain file, 0.
uint32_t StatKind(char type) {
  switch (type) {
    case '5': return 1;
    case '1': return 2;
    case '2': return 3;
    case '3': return 4;
    case '4': return 5;
    case '6': return 6;
    default: return 0;
  }
}

void FillStat(const Entry& e, FsStat* stat) {
  stat->kind = StatKind(e.type);
  stat->size = e.size;
  stat->allocated = e.size;
  stat->time = e.time;
}

// Fills the table from the headers. `at` is 64-bit so that stepping over the last member's padding
// cannot wrap when the image is close to 4 GiB.
OruResult BuildArchive(Archive* archive, const uint8_t* image, uint32_t length) {
  archive->image = image;
  archive->entries.resize(2);
  archive->paths.emplace("", 1);
  uint64_t at = 0;
  while (at < length) {
    const uint8_t* header = image + at;
    // A block starting with zero has no name: it is closing or filler, and is skipped without a
    // checksum test. The walk goes on after it, so members behind such blocks are still found.
    if (header[0] == 0) {
      at += kBlock;
      continue;
    }
    if (length - at < kBlock || !ChecksumMatches(header)) return ORU_E_BAD_FORMAT;
    Entry e;
    e.data = static_cast<uint32_t>(at + kBlock);
    const auto* name = reinterpret_cast<const char*>(header + kNameAt);
    // A name that fills all 100 bytes has no terminator, hence the bounded length.
    e.path.assign(name, strnlen(name, kNameWidth));
    if (!NormalisePath(&e.path)) return ORU_E_BAD_FORMAT;
    const int32_t size = ReadOctal(header + kSizeAt, kSizeWidth);
    // The sum is made in 64 bits, so a large size cannot wrap past the test. Every entry's data
    // therefore lies inside the image, and Read relies on that.
    if (size < 0 || e.data + uint64_t{static_cast<uint32_t>(size)} > length) return ORU_E_BAD_FORMAT;
    e.size = static_cast<uint32_t>(size);
    e.time = static_cast<uint32_t>(ReadOctal(header + kTimeAt, kTimeWidth));
    e.type = header[kTypeAt] == 0 ? '0' : static_cast<char>(header[kTypeAt]);
    // One header block plus the data rounded up to whole blocks: 1000 bytes take 2 data blocks, so
    // `at` moves by 1536; an empty member moves it by 512.
    at += kBlock * (1 + (uint64_t{e.size} + kBlock - 1) / kBlock);
    const size_t slash = e.path.rfind('/');
    if (slash == std::string::npos) {
      e.name = e.path;
    } else {
      e.name = e.path.substr(slash + 1);
      e.parent = e.path.substr(0, slash);
    }
    if (e.path.empty()) {
      // A member naming the root, such as "./", fills entry 1 instead of adding one; the empty
      // path already maps there.
      archive->entries[1] = std::move(e);
      continue;
    }
    const auto index = static_cast<uint32_t>(archive->entries.size());
    // Copied now because `e` is moved into the table before the parent is looked up.
    std::string parent = e.parent;
    std::replace(parent.begin(), parent.end(), '\\', '/');
    // A later member with the same path takes over the lookup.
    archive->paths[e.path] = index;
    archive->entries.push_back(std::move(e));
    const auto it = archive->paths.find(parent);
    // A member is listed only under a parent that came before it in the archive. Without one it
    // can still be opened by its full path, but no directory shows it.
    if (it != archive->paths.end() && it->second != index) archive->entries[it->second].children.push_back(index);
  }
  return ORU_S_OK;
}

class PackageArchiveFile : public VolumeFile {
 public:
  PackageArchiveFile(std::shared_ptr<const Archive> archive, const Entry* entry)
      : archive_(std::move(archive)), entry_(entry) {}

  OruResult Stat(FsStat* stat) override {
    FillStat(*entry_, stat);
    return ORU_S_OK;
  }
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    // Seek and Read keep position_ at or below the size, so the subtraction cannot wrap. At the
    // end the count is 0 and the result is still ORU_S_OK.
    const uint32_t n = std::min(length, entry_->size - position_);
    if (n) std::memcpy(buffer, archive_->image + entry_->data + position_, n);
    position_ += n;
    *count = n;
    return ORU_S_OK;
  }
  OruResult Write(const void*, uint32_t, uint32_t*) override { return ORU_E_NOTIMPL; }
  OruResult Seek(int32_t offset, uint32_t origin) override {
    const int64_t size = entry_->size;
    switch (origin) {
      // The offset is taken as unsigned and cut to the size: in a file of 1000 bytes, -1 becomes
      // 4294967295 and lands at 1000.
      case 0: position_ = static_cast<uint32_t>(std::min<int64_t>(static_cast<uint32_t>(offset), size)); break;
      // Added in 64 bits, then held within the file: from position 100, an offset of -200 gives 0.
      case 1: position_ = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{position_} + offset, 0, size)); break;
      case 2: position_ = entry_->size; break;
      default: return ORU_E_BAD_INDEX;
    }
    return ORU_S_OK;
  }
  OruResult Tell(uint32_t* position) override {
    *position = position_;
    return ORU_S_OK;
  }
  OruResult Flush() override { return ORU_E_NOTIMPL; }
  OruResult SetLength(uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult Close() override { return ORU_S_OK; }

 private:
  std::shared_ptr<const Archive> archive_;
  const Entry* entry_;
  uint32_t position_ = 0;
};

class PackageArchiveDirectory : public VolumeDirectory {
 public:
  PackageArchiveDirectory(std::shared_ptr<const Archive> archive, const Entry* entry)
      : archive_(std::move(archive)), entry_(entry) {}

  OruResult Stat(FsStat* stat) override {
    FillStat(*entry_, stat);
    return ORU_S_OK;
  }
  OruResult ReadEntry(std::string* name) override {
    // ORU_E_SHORT marks the end of the listing, not a damaged archive.
    if (cursor_ >= entry_->children.size()) return ORU_E_SHORT;
    const uint32_t child = entry_->children[cursor_++];
    if (child >= archive_->entries.size()) return ORU_E_NOT_FOUND;
    *name = archive_->entries[child].name;
    return ORU_S_OK;
  }
  OruResult Rewind() override {
    cursor_ = 0;
    return ORU_S_OK;
  }
  OruResult Close() override { return ORU_S_OK; }

 private:
  std::shared_ptr<const Archive> archive_;
  const Entry* entry_;
  size_t cursor_ = 0;
};

// Objects opened on the volume share the archive, so they stay valid after the volume is gone; the
// image must still outlive them.
class PackageArchiveVolume : public FileSystem {
 public:
  explicit PackageArchiveVolume(std::shared_ptr<const Archive> archive) : archive_(std::move(archive)) {}

  OruResult UnmountVolume() override { return ORU_S_OK; }
  OruResult GetSpace(FsSpace*) override { return ORU_E_NOTIMPL; }
  OruResult RenameOver(const char*, const char*) override { return ORU_E_NOTIMPL; }
  OruResult OpenExisting(const char* path, RefPtr<VolumeObject>* out) override {
    const Entry* e = archive_->Find(path);
    if (e == nullptr) return ORU_E_NOT_FOUND;
    if (e->type == '5') return Make<PackageArchiveDirectory>(e, out);
    // Whatever is not a directory opens as a file, links included: they are not followed, and Stat
    // shows their kind.
    return Make<PackageArchiveFile>(e, out);
  }
  OruResult OpenOrCreateFile(const char* path, uint32_t flags, RefPtr<VolumeFile>* out) override {
    // Tested before the lookup, so a request to write gets ORU_E_NOTIMPL even for a path that does
    // not exist.
    if (flags & (kOpenWrite | kOpenReplace)) return ORU_E_NOTIMPL;
    const Entry* e = archive_->Find(path);
    if (e == nullptr) return ORU_E_NOT_FOUND;
    if (e->type == '5') return ORU_E_WRONG_KIND;
    return Make<PackageArchiveFile>(e, out);
  }
  OruResult OpenOrCreateDirectory(const char* path, uint32_t flags, RefPtr<VolumeDirectory>* out) override {
    if (flags & (kOpenWrite | kOpenReplace)) return ORU_E_NOTIMPL;
    const Entry* e = archive_->Find(path);
    if (e == nullptr) return ORU_E_NOT_FOUND;
    if (e->type != '5') return ORU_E_WRONG_KIND;
    return Make<PackageArchiveDirectory>(e, out);
  }
  OruResult DeletePath(const char*) override { return ORU_E_NOTIMPL; }
  OruResult Check(OruSimpleProgress*) override { return ORU_S_OK; }
  HostDiskAdapter* GetAdapter() override { return nullptr; }

 private:
  template <class T, class Out>
  OruResult Make(const Entry* e, Out* out) {
    // The object takes its own share of the archive, which keeps the table behind `e` alive.
    T* object = new (std::nothrow) T(archive_, e);
    if (object == nullptr) return ORU_E_OUTOFMEMORY;
    *out = Out(object);
    return ORU_S_OK;
  }

  std::shared_ptr<const Archive> archive_;
};

}  // namespace

// ORU_S_OK for a GNU tar, ORU_S_FALSE for other content, or a failure code. SendFirmware treats
// ORU_S_FALSE as a raw image, so the two successes must stay distinct.
OruResult IsTarPackage(SeekableStream* stream) {
  OruResult result = stream->Seek(257);
  if (result >= 0) {
    uint32_t position = 0;
    result = stream->GetPosition(&position);
    // A stream too short to reach the magic is a failure, while one that ends within its eight
    // bytes is merely not a tar.
    if (result >= 0 && position != 257) result = ORU_E_SHORT;
    if (result >= 0) {
      char magic[8];
      result = stream->EnsureRead(magic, sizeof magic);
      if (result == ORU_E_SHORT) {
        result = ORU_S_FALSE;
      } else if (result >= 0) {
        result = std::memcmp(magic, kGnuMagic, sizeof magic) == 0 ? ORU_S_OK : ORU_S_FALSE;
      }
    }
  }
  // Rewound on every path, failures included; the result of this seek does not replace the answer.
  stream->Seek(0);
  return result;
}

// `image` is not copied. On failure `out` is left untouched. An empty image succeeds and gives a
// volume with just the root.
OruResult CreatePackageArchive(const uint8_t* image, uint32_t length, std::unique_ptr<FileSystem>* out) {
  // The strings, vectors and map report lack of memory by throwing; it is turned into a result
  // code here, as callers expect.
  try {
    auto archive = std::make_shared<Archive>();
    const OruResult result = BuildArchive(archive.get(), image, length);
    if (result != ORU_S_OK) return result;
    *out = std::make_unique<PackageArchiveVolume>(std::move(archive));
    return ORU_S_OK;
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
}

}  // namespace oru
