/*
 * Parses the ID3v2 header of a file and builds a new, plain tag in memory from the frames worth
 * keeping. ReadId3v2Header comes first, since its result tells the other two functions the
 * version, flags and size. RebuildTagForId3lib wraps the body in a TagBody, lets CopyFrames2 or
 * CopyFrames3 append the accepted frames behind a blank header, and fills in the size last. Damage
 * inside the body ends the frame walk or drops one frame, so the frames copied before it are still
 * returned.
 */
#include "explorer/tags/id3v2_tag.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

// The frames the MP3 reader uses, by version.
constexpr std::string_view kKeptFrames3[] = {"TPE1", "TPE2", "TALB", "TIT2", "TRCK", "TCOM",
                                             "COMM", "TYER", "TCON", "POPM", "PCNT", "RVA2"};
constexpr std::string_view kKeptFrames2[] = {"TP1", "TP2", "TAL", "TT2", "TRK", "TCM",
                                             "COM", "TYE", "TCO", "POP", "CNT"};

// Masks for the two flag bytes of a version 2.3 frame read as one big-endian number, so all three
// lie in the second byte.
constexpr uint16_t kFrameCompressed = 0x0080;
constexpr uint16_t kFrameEncrypted = 0x0040;
constexpr uint16_t kFrameGrouped = 0x0020;
constexpr uint8_t kTagUnsynchronised = 0x80;
constexpr uint8_t kTagExtendedHeader = 0x40;  // version 2.3; compression in version 2.2

// The tag's body (what follows the 10-byte header), read from the file or, once unsynchronisation is
// undone, from memory. File reads go through a window of the body, so that the frame headers and the
// small frames following each other take one read.
class TagBody {
 public:
  // Keeps only a pointer, so the file must outlive this object.
  TagBody(const AudioFile& file, int64_t size) : file_(&file), size_(size) {}
  // The size is taken from the member, not from the moved-from parameter; this relies on bytes_
  // being declared before size_.
  explicit TagBody(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), size_(static_cast<int64_t>(bytes_.size())) {}

  int64_t Size() const { return size_; }
  // Returns up to `count` bytes from a body offset (0 is the first byte after the header). The
  // result is shorter at the end of the body or file and empty outside the body, so callers check
  // its size before using it.
  std::vector<uint8_t> Read(int64_t offset, size_t count) {
    if (offset < 0 || offset >= size_) return {};
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    if (file_ == nullptr) {
      return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + static_cast<int64_t>(count));
    }
    const int64_t end = offset + static_cast<int64_t>(count);
    if (offset < windowAt_ || end > windowAt_ + static_cast<int64_t>(bytes_.size())) {
      // A read larger than the window goes straight to the file and leaves the window as it was,
      // ready for the next frame header.
      if (count > kWindowBytes) return file_->Read(kId3v2HeaderSize + offset, count);
      windowAt_ = offset;
      // The new window starts at the requested offset, because the frame walks only move forward.
      bytes_ = file_->Read(kId3v2HeaderSize + offset, static_cast<size_t>(std::min<int64_t>(kWindowBytes, size_ - offset)));
      if (end > windowAt_ + static_cast<int64_t>(bytes_.size())) count = bytes_.size();  // the file is shorter
    }
    const auto from = bytes_.begin() + (offset - windowAt_);
    return std::vector<uint8_t>(from, from + static_cast<int64_t>(count));
  }

 private:
  static constexpr size_t kWindowBytes = 16 << 10;
  const AudioFile* file_ = nullptr;
  std::vector<uint8_t> bytes_;  // the whole body in memory, or the window of a body in the file
  int64_t windowAt_ = 0;
  int64_t size_;
};

bool IsFrameIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Any version other than 2 is looked up among the four-letter ids.
bool IsKept(std::string_view id, int major) {
  if (major == 2) return std::find(std::begin(kKeptFrames2), std::end(kKeptFrames2), id) != std::end(kKeptFrames2);
  return std::find(std::begin(kKeptFrames3), std::end(kKeptFrames3), id) != std::end(kKeptFrames3);
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Inflates into a buffer of the size the frame declares. That size is checked first because it
// comes from the file and decides the allocation; content that does not fit the buffer makes zlib
// fail, and shorter content shrinks the result.
std::optional<std::vector<uint8_t>> Inflate(const uint8_t* data, size_t size, uint32_t inflatedSize) {
  if (inflatedSize == 0 || inflatedSize > kMaxFrameBytes) return std::nullopt;
  std::vector<uint8_t> out(inflatedSize);
  uLongf length = inflatedSize;
  if (::uncompress(out.data(), &length, data, static_cast<uLong>(size)) != Z_OK) return std::nullopt;
  out.resize(length);
  return out;
}

// A play counter of any length as the 4 bytes id3lib reads (saturated).
void PutCounter(std::vector<uint8_t>& out, const uint8_t* bytes, size_t size) {
  uint64_t count = 0;
  // Saturating at every step keeps the shift within 64 bits, and a count at the limit stays there:
  // the bytes 01 00 00 00 00 give 0xFFFFFFFF. No bytes give 0.
  for (size_t i = 0; i < size; ++i) count = std::min<uint64_t>((count << 8) | bytes[i], UINT32_MAX);
  PutBigEndian(out, static_cast<uint32_t>(count), 4);
}

// The content of a kept frame as id3lib reads it to its last byte. id3lib reads exactly four counter
// bytes of a play counter or popularimeter and then takes the frame's remaining bytes for the next
// frame's header: those frames are rewritten with a 4-byte counter. std::nullopt drops the frame.
std::optional<std::vector<uint8_t>> CanonicalContent(std::string_view id, std::vector<uint8_t> data) {
  if (id == "PCNT" || id == "CNT") {
    std::vector<uint8_t> out;
    PutCounter(out, data.data(), data.size());
    return out;
  }
  if (id == "POPM" || id == "POP") {
    const auto terminator = std::find(data.begin(), data.end(), uint8_t{0});
    if (terminator == data.end() || terminator + 1 == data.end()) return std::nullopt;  // no rating
    std::vector<uint8_t> out(data.begin(), terminator + 2);  // e-mail, terminator, rating
    const size_t counter = static_cast<size_t>(data.end() - (terminator + 2));
    // A popularimeter without a counter gets four zero bytes here, so id3lib still finds the
    // counter it expects.
    PutCounter(out, data.data() + (data.size() - counter), counter);
    return out;
  }
  return data;
}

// Appends the kept frames of a version 2.3 body; the frame headers are rewritten without flags.
void CopyFrames3(TagBody& body, uint8_t tagFlags, std::vector<uint8_t>& out) {
  int64_t pos = 0;
  if ((tagFlags & kTagExtendedHeader) != 0) {
    const std::vector<uint8_t> size = body.Read(0, 4);
    if (size.size() < 4) return;
    // The stored size does not count its own 4 bytes: a size of 6 puts the first frame at offset
    // 10. The 64-bit sum cannot wrap, and a size beyond the body just leaves the loop nothing to
    // read.
    pos = 4 + int64_t{BigEndian32(size.data())};
  }
  while (pos + 10 <= body.Size()) {
    const std::vector<uint8_t> header = body.Read(pos, 10);
    // Padding ends the walk here, since a zero byte is not an id character.
    if (header.size() < 10 || !std::all_of(header.begin(), header.begin() + 4, IsFrameIdChar)) break;
    const uint32_t size = BigEndian32(header.data() + 4);
    const uint16_t flags = BigEndian16(header.data() + 8);
    // The loop condition keeps the right side from going negative. Without this test the next
    // position could lie outside the tag.
    if (size > body.Size() - pos - 10) break;  // runs past the tag
    const int64_t dataPos = pos + 10;
    // Moves on before any of the checks below, so each `continue` skips exactly this frame.
    pos = dataPos + size;
    const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
    if (!IsKept(id, 3) || (flags & kFrameEncrypted) != 0 || size > kMaxFrameBytes) continue;
    std::vector<uint8_t> data = body.Read(dataPos, size);
    size_t skip = 0;
    uint32_t inflatedSize = 0;
    // A compressed frame begins with its 4-byte inflated size, followed by the group byte if there
    // is one; with both flags set, 5 bytes precede the zlib data.
    if ((flags & kFrameCompressed) != 0) {
      if (data.size() < 4) continue;
      inflatedSize = BigEndian32(data.data());
      skip = 4;
    }
    // The group byte has to go because the rewritten header no longer carries the flag that
    // announces it.
    if ((flags & kFrameGrouped) != 0) ++skip;
    if (skip > data.size()) continue;
    if ((flags & kFrameCompressed) != 0) {
      std::optional<std::vector<uint8_t>> inflated = Inflate(data.data() + skip, data.size() - skip, inflatedSize);
      if (!inflated) continue;
      data = std::move(*inflated);
    } else {
      data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    std::optional<std::vector<uint8_t>> content = CanonicalContent(id, std::move(data));
    if (!content) continue;
    data = std::move(*content);
    // The total includes the 10-byte tag header. Reaching the limit ends the copying, and the
    // frames already appended are kept.
    if (out.size() + 10 + data.size() > static_cast<size_t>(kMaxWholeTagBytes)) break;
    out.insert(out.end(), header.begin(), header.begin() + 4);
    // The size is that of the content after inflating and rewriting, not the one read from the
    // file.
    PutBigEndian(out, static_cast<uint32_t>(data.size()), 4);
    PutBigEndian(out, 0, 2);
    out.insert(out.end(), data.begin(), data.end());
  }
}

// Appends the kept frames of a version 2.2 body (3-byte ids and sizes, no flags).
void CopyFrames2(TagBody& body, std::vector<uint8_t>& out) {
  int64_t pos = 0;
  while (pos + 6 <= body.Size()) {
    const std::vector<uint8_t> header = body.Read(pos, 6);
    if (header.size() < 6 || !std::all_of(header.begin(), header.begin() + 3, IsFrameIdChar)) break;
    const uint32_t size = (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5];
    if (size > body.Size() - pos - 6) break;
    const int64_t dataPos = pos + 6;
    pos = dataPos + size;
    const std::string_view id(reinterpret_cast<const char*>(header.data()), 3);
    if (!IsKept(id, 2) || size > kMaxFrameBytes) continue;
    std::optional<std::vector<uint8_t>> data = CanonicalContent(id, body.Read(dataPos, size));
    if (!data) continue;
    if (out.size() + 6 + data->size() > static_cast<size_t>(kMaxWholeTagBytes)) break;
    out.insert(out.end(), header.begin(), header.begin() + 3);
    // Three bytes are enough: content is at most kMaxFrameBytes (1048576) plus the few bytes a
    // rewritten counter can add.
    PutBigEndian(out, static_cast<uint32_t>(data->size()), 3);
    out.insert(out.end(), data->begin(), data->end());
  }
}

// Drops the zero byte that unsynchronisation put after each 0xFF: FF 00 E0 becomes FF E0, and FF
// 00 00 becomes FF 00. A 0xFF at the very end stays.
std::vector<uint8_t> Resynchronise(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

}  // namespace

std::optional<Id3v2Header> ReadId3v2Header(const AudioFile& file) {
  uint8_t bytes[10];
  if (file.ReadAt(0, bytes, sizeof bytes) != sizeof bytes) return std::nullopt;
  if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3' || bytes[3] == 0xFF || bytes[4] == 0xFF) {
    return std::nullopt;
  }
  // Each size byte carries 7 bits, so a set top bit means this is not a valid header.
  if ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return std::nullopt;
  Id3v2Header header;
  header.Major = bytes[3];
  header.Revision = bytes[4];
  header.Flags = bytes[5];
  // The bytes 00 00 02 01 give 2 * 128 + 1 = 257, which makes a whole tag of 267 bytes, or 277
  // with a footer.
  const int64_t body = (int64_t{bytes[6]} << 21) | (int64_t{bytes[7]} << 14) | (int64_t{bytes[8]} << 7) | bytes[9];
  const bool footer = header.Major >= 4 && (header.Flags & 0x10) != 0;
  header.TagSize = kId3v2HeaderSize + body + (footer ? kId3v2HeaderSize : 0);
  return header;
}

std::optional<std::vector<uint8_t>> ReadId3v2Bytes(const AudioFile& file, const Id3v2Header& header, int64_t maxBytes) {
  if (header.TagSize > maxBytes) return std::nullopt;
  return file.Read(0, static_cast<size_t>(header.TagSize));
}

std::optional<std::vector<uint8_t>> RebuildTagForId3lib(const AudioFile& file, const Id3v2Header& header) {
  if (header.Major != 2 && header.Major != 3) return std::nullopt;
  if (header.Major == 2 && (header.Flags & kTagExtendedHeader) != 0) return std::nullopt;  // no scheme defined
  // A tag may claim more than the file holds; the body is cut at the file's end and is never
  // negative.
  const int64_t bodySize = std::max<int64_t>(0, std::min(header.TagSize, file.Size()) - kId3v2HeaderSize);
  std::optional<TagBody> body;
  if ((header.Flags & kTagUnsynchronised) != 0) {
    // Only this branch loads the whole body, so only it needs the limit; the other one reads
    // through the window.
    if (bodySize > kMaxWholeTagBytes) return std::nullopt;
    body.emplace(Resynchronise(file.Read(kId3v2HeaderSize, static_cast<size_t>(bodySize))));
  } else {
    body.emplace(file, bodySize);
  }
  std::vector<uint8_t> tag = {'I', 'D', '3', header.Major, 0, 0, 0, 0, 0, 0};
  if (header.Major == 2) {
    CopyFrames2(*body, tag);
  } else {
    CopyFrames3(*body, header.Flags, tag);
  }
  const size_t frames = tag.size() - kId3v2HeaderSize;
  // Writes 7 bits per byte from the last byte backwards: 300 bytes of frames give 44 in tag[9] and
  // 2 in tag[8]. The limit on the tag's size keeps the value well below the 28 bits available.
  for (int i = 0; i < 4; ++i) tag[9 - i] = static_cast<uint8_t>((frames >> (7 * i)) & 0x7F);
  return tag;
}
