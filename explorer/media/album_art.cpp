/*
 * Pulls cover art out of audio files and writes new art into MP3s. Extraction picks a reader by
 * the audio file's extension: the MP4 path walks the atoms itself through FileReader, the MP3 path
 * relies on TagLib, and when neither yields a file, an artwork file lying beside the audio is
 * copied instead. Embedding runs the other way: TagLib only renders the changed tag in memory, and
 * the file is then rebuilt from that tag plus the old audio bytes. The size of the old tag must
 * therefore be measured before the file is replaced.
 */
#include "explorer/media/album_art.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "core/util/paths.h"
#include "core/util/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBlock = 5000;
constexpr int64_t kBlockStep = kBlock - 4;  // a text split across two blocks is still seen
constexpr size_t kCopyPiece = 4096;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be as plain char. ".MP3" gives ".mp3"; a path without an extension gives
// an empty string.
std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Each byte is widened before the shift, since a first byte of 0x80 or more would overflow a
// signed int. The bytes 00 00 01 02 give 258.
uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Bounds-checked random access to one regular file, which it owns and closes. The length is taken
// once at opening, and later checks are made against that value.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    // length_ stays -1 unless this succeeds, so directories, pipes and files that fail to open are
    // not Ok().
    struct stat st {};
    if (file_ != nullptr && ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) length_ = st.st_size;
  }
  ~FileReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Ok() const { return file_ != nullptr && length_ >= 0; }
  int64_t Length() const { return length_; }
  // Exactly `n` bytes at `pos`, all inside the file.
  bool ReadAt(int64_t pos, void* out, size_t n) {
    // Comparing `n` with the bytes left avoids an overflow in pos + n. With length_ at -1 no
    // position passes, so a null file_ is never reached below.
    if (pos < 0 || pos > length_ || static_cast<int64_t>(n) > length_ - pos) return false;
    if (::fseeko(file_, pos, SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, file_) == n;
  }
  // The first place of `text` in up to `blocks` scanning blocks from `start` where `accept` agrees.
  int64_t Find(int64_t start, int blocks, std::string_view text, const std::function<bool(int64_t)>& accept) {
    if (start < 0 || start >= length_) return -1;
    // Blocks overlap by 4 bytes, so one block covers 5000 bytes and two cover 9996. The region is
    // read into memory in one piece, and `blocks` therefore also bounds the allocation.
    const int64_t end = std::min(length_, start + blocks * kBlockStep + 4);
    std::vector<uint8_t> region(static_cast<size_t>(end - start));
    if (!ReadAt(start, region.data(), region.size())) return -1;
    auto from = region.begin();
    for (;;) {
      auto hit = std::search(from, region.end(), text.begin(), text.end());
      if (hit == region.end()) return -1;
      // This is the offset of the text itself. For an atom's type that is 4 bytes past the start
      // of the atom, because the size field comes first.
      const int64_t pos = start + (hit - region.begin());
      if (accept(pos)) return pos;
      // A rejected hit moves the search on by a single byte, so a match that overlaps it is still
      // found.
      from = hit + 1;
    }
  }

 private:
  std::FILE* file_;
  int64_t length_ = -1;
};

// `size` counts the 8 header bytes as well, so adding it to an atom's position gives the next
// sibling.
struct AtomHeader {
  int64_t size = 0;
  std::string type;
};

// The 8-byte header at `pos`; false when it cannot be read or the atom does not fit in [pos, end).
bool ReadAtom(FileReader& in, int64_t pos, int64_t end, int64_t minimum, AtomHeader& atom) {
  uint8_t header[8];
  if (!in.ReadAt(pos, header, sizeof header)) return false;
  atom.size = Big32(header);
  atom.type.assign(reinterpret_cast<const char*>(header) + 4, 4);
  // Callers pass a minimum of 8, which keeps their walks moving forward: a size of 0 would
  // otherwise loop on the same atom. Size 1, the MP4 mark for a 64-bit size, is refused by the
  // same test.
  return atom.size >= minimum && atom.size <= end - pos;
}

// Copies [from, from + count) of the file to `target`, created afresh; the target is removed on failure.
bool CopyRange(FileReader& in, int64_t from, int64_t count, const std::string& target) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> piece(kCopyPiece);
  while (out && count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, kCopyPiece));
    // A failed read leaves `count` above zero, and that is how the check after the loop recognises
    // a partial copy.
    if (!in.ReadAt(from, piece.data(), n)) break;
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    from += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
  // Closing flushes the buffered bytes, so `out` has to be tested afterwards for a late write
  // error to count.
  out.close();
  if (count == 0 && out) return true;
  std::error_code ignored;
  fs::remove(target, ignored);
  return false;
}

// Same contract as CopyRange, for bytes already in memory: the stream is judged after close(), and
// a failed target is removed.
bool WriteBytes(const std::string& target, const char* data, size_t size) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  if (out) return true;
  std::error_code ignored;
  fs::remove(target, ignored);
  return false;
}

// The size of the ID3v2 tag at the start of the file (header, frames, footer), 0 without one.
int64_t LeadingId3v2Size(const std::string& path) {
  FileReader in(path);
  uint8_t header[10];
  if (!in.Ok() || !in.ReadAt(0, header, sizeof header)) return 0;
  if (std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF) return 0;
  // The size bytes carry 7 bits each, so a set top bit means this is no valid tag header.
  for (int i = 6; i < 10; ++i) {
    if ((header[i] & 0x80) != 0) return 0;
  }
  // The stored size leaves out the 10-byte header. Size bytes 00 00 02 01 give 2 * 128 + 1 = 257,
  // so the tag takes 267 bytes.
  int64_t size = 10 + ((int64_t{header[6]} << 21) | (int64_t{header[7]} << 14) | (int64_t{header[8]} << 7) | header[9]);
  if ((header[5] & 0x10) != 0) size += 10;
  // A tag claiming more than the file holds is cut to the file's length, so the audio offset never
  // lies past the end.
  return std::min(size, in.Length());
}

// Whether the rendered tag's header gives its real size: the field holds 28 bits, and the size of a
// larger tag is written wrapped.
bool SizeFieldHolds(const TagLib::ByteVector& tag) {
  if (tag.size() < 10) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(tag.data());
  // Decodes the size as LeadingId3v2Size does and compares it with the real length. The largest
  // body the field can express is 268435455 bytes; beyond that the decoded value no longer
  // matches, and the caller gives up before touching the MP3.
  const uint64_t body = (uint64_t{p[6]} << 21) | (uint64_t{p[7]} << 14) | (uint64_t{p[8]} << 7) | p[9];
  const uint64_t footer = (p[5] & 0x10) != 0 ? 10 : 0;
  return 10 + body + footer == tag.size();
}

// write() may accept fewer bytes than asked, so it is repeated from where it stopped; an
// interrupted call is simply retried.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `tag` followed by the bytes of `source` from `audioStart` into a new file beside `target`
// and renames it over `target`. On any failure the new file is removed and `target` is untouched.
bool ReplaceWithNewTag(const std::string& target, const TagLib::ByteVector& tag, int64_t audioStart) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int src = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return false;
  // The temporary file sits in the target's own folder because rename() cannot cross file systems.
  // mkstemp replaces the X's in place, so `temp` then holds the real name.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    ::close(src);
    return false;
  }
  // mkstemp creates the file with owner-only access, so the target's permission bits are copied
  // over. The seek skips the old tag, leaving `src` at the first byte to keep.
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, tag.data(), tag.size()) &&
            ::lseek(src, audioStart, SEEK_SET) == audioStart;
  std::vector<char> piece(64 * 1024);
  while (ok) {
    const ssize_t n = ::read(src, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(fd, piece.data(), static_cast<size_t>(n));
  }
  // The system call stands before `&& ok` here and in the next line so that it runs even after a
  // failure; in the other order a failed copy would leak the descriptor. Syncing before the rename
  // makes sure the new name does not appear ahead of its data.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ::close(src);
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Callers append the file name directly, without adding a separator.
std::string ArtFolder() { return GetTempFolder("art"); }

// The copy keeps the artwork's own extension: "folder.jpeg" copied under the name "x" becomes
// "x.jpeg". `artPath` is written only after the copy succeeded.
int32_t CopyArtworkFile(const std::string& audioPath, const std::string& name, std::string& artPath) {
  std::string artworkName = "cover.jpg";
  ReadRegistryString("JB_AlbumArtFilename", artworkName);
  if (artworkName.empty()) return 0;
  const fs::path source = fs::path(audioPath).parent_path() / artworkName;
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return 0;
  const std::string target = ArtFolder() + name + fs::path(artworkName).extension().string();
  if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return 0;
  artPath = target;
  return 1;
}

}  // namespace

// Does not descend from the top-level atoms: it searches for the type texts and walks properly
// only inside the user data box. Each step is bounded by that box's end.
int32_t ExtractMp4CoverArt(const std::string& audioPath, const std::string& target) {
  FileReader in(audioPath);
  if (!in.Ok()) return 0;
  const int64_t length = in.Length();
  const auto any = [](int64_t) { return true; };
  // Finding "mvhd" serves only as a test that this is an MP4 movie; its position is not used. It
  // is looked for in the first 5000 bytes, then, in files of at least 500000 bytes, in a stretch
  // near the end.
  if (in.Find(0, 1, "mvhd", any) < 0) {
    if (length < 500000 || in.Find(length - 500000, 100, "mvhd", any) < 0) return 0;
  }
  // The user data box: one holding "meta" or "hnti" near the end, else the first anywhere.
  const auto sizeFieldFits = [](int64_t pos) { return pos >= 4; };
  // `pos` is where "udta" was found. With it at 104, the box starts at 100, its first child's size
  // is at 108 and that child's type at 112, which is pos + 8. The check weeds out chance
  // occurrences of the text in media data.
  const auto holdsMeta = [&](int64_t pos) {
    char next[4];
    return pos >= 4 && in.ReadAt(pos + 8, next, 4) &&
           (std::memcmp(next, "meta", 4) == 0 || std::memcmp(next, "hnti", 4) == 0);
  };
  // 201 blocks span 1004200 bytes, enough to reach the end from 1000000 bytes before it.
  int64_t udta = in.Find(length >= 1000000 ? length - 1000000 : 0, 201, "udta", holdsMeta);
  if (udta < 0) udta = in.Find(0, 200, "udta", sizeFieldFits);
  if (udta < 0) return 0;
  // Back from the type to the size field, where the atom begins.
  udta -= 4;
  AtomHeader atom;
  if (!ReadAtom(in, udta, length, 8, atom)) return 0;
  const int64_t end = udta + atom.size;
  // The "meta" child, then past its first child (the handler) to the item list's content.
  int64_t pos = udta + 8;
  for (;;) {
    // Without a "meta" child this ends the walk: at `end` no bytes are left, so no atom fits.
    if (!ReadAtom(in, pos, end, 8, atom)) return 0;
    if (atom.type == "meta") break;
    pos += atom.size;
  }
  if (atom.size < 12) return 0;
  // "meta" has 4 bytes of version and flags after its 8-byte header, and its children start behind
  // them.
  pos += 12;
  if (!ReadAtom(in, pos, end, 8, atom)) return 0;
  pos += atom.size;
  if (!ReadAtom(in, pos, end, 8, atom)) return 0;
  // Steps over the header alone, to enter the item list instead of passing it.
  pos += 8;
  int32_t result = 0;
  while (pos < end) {
    // Stopping here keeps the result of a "covr" item already copied.
    if (!ReadAtom(in, pos, end, 8, atom) || atom.type == "free") break;
    if (atom.type == "covr") {
      if (atom.size < 24) break;
      // The image follows 24 bytes: the item's header (8), the header of its "data" atom (8), and
      // that atom's type and locale fields (4 each).
      if (CopyRange(in, pos + 24, atom.size - 24, target)) result = 1;
    }
    pos += atom.size;
  }
  return result;
}

// Only the first APIC frame is considered. The extension comes from its MIME type, or from the
// image's leading bytes when that type is empty; if neither gives a known one, nothing is written.
int32_t ExtractId3CoverArt(const std::string& audioPath, const std::string& targetStem, std::string& artPath) {
  // `false` skips reading the audio properties, which are not needed here.
  TagLib::MPEG::File file(audioPath.c_str(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return 0;
  const TagLib::ID3v2::FrameList& frames = file.ID3v2Tag()->frameListMap()["APIC"];
  if (frames.isEmpty()) return 0;
  const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
  if (picture == nullptr || picture->picture().isEmpty()) return 0;
  const TagLib::ByteVector data = picture->picture();
  std::string mime = picture->mimeType().to8Bit(true).substr(0, 1023);
  if (mime.empty() && data.size() >= 4) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    // The bare names set here go through the same table below as real MIME types.
    if (p[0] == 0x89 && std::memcmp(p + 1, "PNG", 3) == 0) mime = "png";
    if (std::memcmp(p, "GIF8", 4) == 0) mime = "gif";
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] == 0xE0) mime = "jpg";
  }
  std::string ext;
  for (const auto& [needle, extension] : {std::pair{"jpeg", "jpg"}, std::pair{"jpg", "jpg"}, std::pair{"png", "png"},
                                          std::pair{"gif", "gif"}, std::pair{"bmp", "bmp"}}) {
    // Matches part of the MIME type, so "image/jpeg" and "image/jpg" both give "jpg". The loop
    // does not stop at a hit; a later row would win.
    if (mime.find(needle) != std::string::npos) ext = extension;
  }
  if (ext.empty()) return 0;
  const std::string target = targetStem + "." + ext;
  if (!WriteBytes(target, data.data(), data.size())) return 0;
  artPath = target;
  return 1;
}

// The artwork file is the fallback for a failed extraction and the sole source for other audio
// types, such as ".flac".
int32_t ExtractCoverArt(const std::string& audioPath, const std::string& name, std::string& artPath) {
  const std::string ext = LowerExtension(audioPath);
  int32_t result = 0;
  if (ext == ".m4p" || ext == ".m4a" || ext == ".m4b") {
    const std::string target = ArtFolder() + name + ".png";
    result = ExtractMp4CoverArt(audioPath, target);
    if (result != 0) artPath = target;
  } else if (ext == ".mp3") {
    result = ExtractId3CoverArt(audioPath, ArtFolder() + name, artPath);
  }
  if (result == 0) result = CopyArtworkFile(audioPath, name, artPath);
  return result;
}

// The image type is judged by the file's extension, not its content. Nothing is written until the
// complete new tag is in memory and its size field has been checked.
int32_t EmbedCoverArtInMp3(const std::string& mp3Path, const std::string& imagePath) {
  const std::string ext = LowerExtension(imagePath);
  const char* mime = nullptr;
  if (ext == ".png") mime = "image/png";
  if (ext == ".jpg" || ext == ".jpeg") mime = "image/jpeg";
  if (ext == ".gif") mime = "image/gif";
  if (mime == nullptr) return 0;
  std::error_code error;
  const uintmax_t imageSize = fs::file_size(imagePath, error);
  // The limit also keeps the size within the unsigned int that TagLib's ByteVector takes below.
  if (error || imageSize == 0 || imageSize > kMaxArtImageBytes) return 0;
  // Through a link the file it names is rewritten, the link kept.
  const std::string target = fs::canonical(mp3Path, error).string();
  if (error) return 0;
  std::vector<char> bytes(static_cast<size_t>(imageSize));
  std::ifstream image(imagePath, std::ios::binary);
  if (!image.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return 0;

  // Measured on the resolved path while the old tag is still in place; this is where the audio to
  // be kept begins.
  const int64_t oldTagSize = LeadingId3v2Size(target);
  TagLib::ByteVector rendered;
  {
    // The file object is used for reading and rendering only and is never saved. The block closes
    // it before the file is replaced.
    TagLib::MPEG::File file(target.c_str(), false);
    if (!file.isValid()) return 0;
    const bool hadTag = file.hasID3v2Tag();
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    TagLib::ID3v2::AttachedPictureFrame* picture = nullptr;
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
    if (!frames.isEmpty()) picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    const bool created = picture == nullptr;
    if (created) picture = new TagLib::ID3v2::AttachedPictureFrame;
    // An existing picture frame is changed in place, so the tag's other frames stay and no second
    // picture is added.
    picture->setMimeType(mime);
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::Other);
    picture->setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
    // addFrame passes ownership of the new frame to the tag. A frame that was found already
    // belongs to it and must not be added again.
    if (created) tag->addFrame(picture);
    // An ID3v2.4 tag keeps its version; older tags and newly made ones are written as ID3v2.3.
    rendered = tag->render(hadTag && tag->header()->majorVersion() == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3);
  }
  if (!SizeFieldHolds(rendered)) return 0;
  return ReplaceWithNewTag(target, rendered, oldTagSize) ? 1 : 0;
}

AlbumArtCache::AlbumArtCache() {
  std::string dataFolder;
  ReadRegistryString("Gen_AppDataDir", dataFolder);
  if (dataFolder.empty()) return;
  const std::string folder = dataFolder + "/art";
  CreateDirectoryTree(folder);
  std::error_code error;
  // Set only once the folder is known to exist, so Ready() also covers a failed creation.
  if (fs::is_directory(folder, error)) Folder = folder;
}
