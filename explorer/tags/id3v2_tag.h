// The ID3v2 tag at the start of a file: its header, and the tag made safe for id3lib.
//
// id3lib (versions 2.2 and 2.3) is handed a tag rebuilt here: unsynchronisation undone, the extended
// header dropped, compressed frames inflated with zlib, encrypted frames dropped, only the frames the
// MP3 reader uses kept, each checked against the tag's size, and play counters cut to the 4 bytes
// id3lib reads. id3lib's own inflating of compressed frames overwrites its stack on 64-bit systems;
// its frame walk trusts the sizes it reads; and after a counter it reads the frame's remaining bytes
// as the next frame's header (which, flagged as compressed, reaches that inflating).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "explorer/tags/audio_file.h"

struct Id3v2Header {
  uint8_t Major = 0;  // 2, 3, 4 ...
  uint8_t Revision = 0;
  uint8_t Flags = 0;
  int64_t TagSize = 0;  // the whole tag: header, body and footer
};

inline constexpr int64_t kId3v2HeaderSize = 10;

// The header at the file's start: "ID3", a version below 0xFF, and a synchsafe size. std::nullopt
// when the file does not begin with one.
std::optional<Id3v2Header> ReadId3v2Header(const AudioFile& file);

// The tag's bytes (header included), at most the part that lies inside the file; std::nullopt when
// the tag is larger than `maxBytes`.
std::optional<std::vector<uint8_t>> ReadId3v2Bytes(const AudioFile& file, const Id3v2Header& header, int64_t maxBytes);

// The version 2.2 or 2.3 tag rebuilt for id3lib: the header (no flags) and the kept frames with exact
// sizes. std::nullopt for any other version, a tag id3lib must not see (version 2.2 compression) or a
// tag larger than the reader accepts.
std::optional<std::vector<uint8_t>> RebuildTagForId3lib(const AudioFile& file, const Id3v2Header& header);

// Largest tag read whole (unsynchronised or version 2.4 tags) and largest inflated frame.
inline constexpr int64_t kMaxWholeTagBytes = 64 * 1024 * 1024;
inline constexpr uint32_t kMaxFrameBytes = 1024 * 1024;
