// Byte streams of the Oru library: Stream (read and write) and SeekableStream (adds a 32-bit position and
// length), with the loops that move an exact number of bytes.
//
// Read results differ between stream kinds: a host file answers 1 for a short read at the end (fewer bytes
// than asked, possibly 0); a memory stream answers 0 for any read that delivered bytes and 1 only when it
// delivered none. EnsureRead and EnsureWrite accept both. Streams are not thread-safe.
#pragma once

#include <cstdint>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

class Stream : public RefCounted {
 public:
  // Reads up to `length` bytes; *count receives the number read. 0, 1 (end of stream reached; see above)
  // or a failure.
  virtual OruResult Read(void* buffer, uint32_t length, uint32_t* count) = 0;
  // Writes up to `length` bytes; *count receives the number taken. 0 or a failure.
  virtual OruResult Write(const void* buffer, uint32_t length, uint32_t* count) = 0;

  // Reads until `length` bytes have arrived: 0; a failure unchanged; ORU_E_SHORT (0xC004000C) when the
  // stream reports its end first or delivers nothing three times in a row.
  OruResult EnsureRead(void* buffer, uint32_t length);
  // Writes until every byte is taken: 0; a failure unchanged; ORU_E_SHORT when the stream takes nothing
  // three times in a row.
  OruResult EnsureWrite(const void* buffer, uint32_t length);
};

class SeekableStream : public Stream {
 public:
  virtual OruResult GetPosition(uint32_t* position) = 0;
  // Absolute position.
  virtual OruResult Seek(uint32_t position) = 0;
  // Signed distance from the current position.
  virtual OruResult SeekRelative(int32_t delta) = 0;
  virtual OruResult Length(uint32_t* length) = 0;
  virtual OruResult SetLength(uint32_t length) = 0;
};

}  // namespace oru
