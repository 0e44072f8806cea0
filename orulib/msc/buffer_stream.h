// BufferStream: a seekable stream over a growable block of memory. Its length is the block's length; the
// position may stand past the end (a read there finds the end, a write there grows the block with zeros).
// Lengths and positions are 32-bit: a position that would pass 0xFFFFFFFF is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "orulib/device/stream.h"

namespace oru {

class BufferStream : public SeekableStream {
 public:
  // An empty stream at position 0.
  BufferStream() = default;

  // Copies min(length, bytes left) bytes from the position: 0 with the count when any byte was left
  // (even fewer than asked), 1 with count 0 at or past the end.
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override;
  // Writes at the position, growing the block first when needed (the gap is zero-filled). 0, or
  // ORU_E_BAD_INDEX (0xC004000A) when the end would pass the 32-bit limit, or ORU_E_OUTOFMEMORY.
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override;
  OruResult GetPosition(uint32_t* position) override;
  // Any position is accepted, also past the end.
  OruResult Seek(uint32_t position) override;
  // A sum below 0 gives position 0; one above 0xFFFFFFFF is refused with ORU_E_BAD_INDEX.
  OruResult SeekRelative(int32_t delta) override;
  OruResult Length(uint32_t* length) override;
  // New bytes are zero; bytes past `length` are dropped; the position is kept. ORU_E_OUTOFMEMORY when
  // the block cannot grow.
  OruResult SetLength(uint32_t length) override;

  // The bytes themselves; valid until the next write or SetLength.
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
};

}  // namespace oru
