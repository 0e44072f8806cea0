// The "FIDLST" playlist body of the Stellan-family players, built for sending and parsed when it comes back
// from the player. Both directions work on pieces of any size.
//
// Body (numbers 24-bit little-endian; FIDs and generations keep their low 24 bits):
//   0  "FIDLST"     6  version, 1     9  entry count N     12 + 6i  FID of entry i     15 + 6i  generation
// Length 6N + 12.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "orulib/device/playlist_builder.h"

namespace oru {

// The FIDLST players' id for a new playlist or file at `microseconds` since 1970: the time in tenths of a
// second, low 24 bits; 1 instead of 0.
uint32_t FidlstIdAt(int64_t microseconds);

class DivozovaPlaylistBuffer : public OruPlaylistBuilder {
 public:
  using Entry = OruPlaylistEntry;

  static constexpr uint32_t kHeaderSize = 12;
  static constexpr uint32_t kEntrySize = 6;

  explicit DivozovaPlaylistBuffer(MicrosecondClock clock = {});

  OruResult AddFile(const OruInfoFile& info) override;
  uint32_t GetCount() override { return static_cast<uint32_t>(entries_.size()); }
  // Rewinds the buffer and hands out a DivozovaPlaylistStream over it.
  OruResult CreateStream(RefPtr<SeekableStream>* out) override;
  // A new buffer with the same entries, positions and pending bytes.
  OruResult Clone(RefPtr<OruPlaylistBuilder>* out) override;
  uint32_t Length() override;
  // FidlstIdAt the clock's time.
  uint32_t NewPlaylistId() override;

  void AddItem(uint32_t fid, uint32_t generation);
  // The entry at `index`; its storage number is fid >> 14. ORU_E_BAD_INDEX past the entries.
  OruResult GetItem(uint32_t index, uint16_t* storage, uint32_t* fid, uint32_t* generation) const;
  const std::vector<Entry>& Entries() const { return entries_; }

  // Copies the next bytes of the body into `buffer`; returns how many (0 once the body is out).
  uint32_t FillPlaylist(uint8_t* buffer, uint32_t size);
  // Takes the next piece of a body: the header is checked once its 12 bytes are in ("FIDLST" and a version
  // with the lowest bit set, else E_FAIL, and every later piece fails too); each whole entry is added; an
  // incomplete header or entry is kept for the next piece. *consumed receives the bytes taken: all of them
  // on success, so the caller never gives a byte twice.
  OruResult ParsePlaylist(const uint8_t* buffer, uint32_t size, uint32_t* consumed);
  // Ends a parse when the body's stream has ended: E_FAIL when the header is missing or incomplete, an
  // entry is incomplete, or the body was refused; S_OK otherwise.
  OruResult FinishPlaylist() const;
  // Starts the body over for reading and for parsing (entries already parsed stay).
  void Rewind();

 private:
  std::vector<Entry> entries_;
  uint32_t read_offset_ = 0;  // body bytes that FillPlaylist has handed out
  bool header_parsed_ = false;
  bool refused_ = false;
  uint8_t pending_[kHeaderSize] = {};  // an incomplete header or entry of the parse
  uint32_t pending_count_ = 0;
  MicrosecondClock clock_;
};

// A stream over one buffer: Read fills from it, Write parses into it, Seek(0) rewinds it, Length is the
// body's length. GetPosition, SeekRelative, SetLength and Seek to any other position answer ORU_E_NOTIMPL.
// The stream holds a reference to its buffer.
class DivozovaPlaylistStream : public SeekableStream {
 public:
  explicit DivozovaPlaylistStream(RefPtr<DivozovaPlaylistBuffer> buffer) : buffer_(std::move(buffer)) {}

  // 0 with the count, or 1 with count 0 once the body is out.
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override;
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override;
  OruResult GetPosition(uint32_t* position) override;
  OruResult Seek(uint32_t position) override;
  OruResult SeekRelative(int32_t delta) override;
  OruResult Length(uint32_t* length) override;
  OruResult SetLength(uint32_t length) override;

 private:
  RefPtr<DivozovaPlaylistBuffer> buffer_;
};

// A new, empty FIDLST builder into *out: S_OK or ORU_E_OUTOFMEMORY (*out unchanged).
OruResult CreateDivozovaPlaylistBuffer(RefPtr<OruPlaylistBuilder>* out);

}  // namespace oru
