// A file as the tag readers see it: a regular file read at explicit offsets, never past its end.
//
// Opening never blocks (a FIFO or a device is refused, not waited on). Reads are positioned (pread),
// so one object may serve several readers of the same thread in turn. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class AudioFile {
 public:
  AudioFile() = default;
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Opens a regular file for reading; false when it cannot be opened or is no regular file.
  bool Open(const std::string& path);
  // Reads an open descriptor of a regular file, which stays the caller's; false for anything else.
  bool Attach(int fd);

  bool IsOpen() const { return fd_ >= 0; }
  // The size when opened, in bytes.
  int64_t Size() const { return size_; }

  // Reads up to `count` bytes at `offset`; returns how many were read (fewer at the end of the file,
  // 0 past it, for a negative offset or on an error).
  size_t ReadAt(int64_t offset, void* buffer, size_t count) const;
  // The same into a new buffer sized to what was read.
  std::vector<uint8_t> Read(int64_t offset, size_t count) const;

 private:
  int fd_ = -1;
  bool owned_ = false;
  int64_t size_ = 0;
};

// Big-endian and little-endian numbers from bytes the caller has checked to be there.
inline uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t BigEndian64(const uint8_t* p) { return (uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4); }
inline uint32_t LittleEndian32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[1] << 8) | p[0]); }

// Whether `bytes` holds `pattern` at `pos` (false when it would run past the end).
inline bool HasPatternAt(const std::vector<uint8_t>& bytes, size_t pos, std::string_view pattern) {
  if (pos > bytes.size() || bytes.size() - pos < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (bytes[pos + i] != static_cast<uint8_t>(pattern[i])) return false;
  }
  return true;
}
