/*
 * Keeps a byte vector and one position shared by reads and writes. Seeking only moves the
 * position; the block grows in SetLength, which Write calls when its end lies past the block.
 * Failures come back as result codes, with allocation exceptions caught in SetLength.
 */
#include "orulib/msc/buffer_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace oru {

OruResult BufferStream::Read(void* buffer, uint32_t length, uint32_t* count) {
  const auto size = static_cast<uint32_t>(bytes_.size());
  if (position_ >= size) {
    *count = 0;
    return ORU_S_FALSE;
  }
  const uint32_t n = std::min(length, size - position_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  *count = n;
  position_ += n;
  return ORU_S_OK;
}

OruResult BufferStream::Write(const void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  // Tested by subtraction because position_ + length could wrap: at position 0xFFFFFFF0 a length
  // of 15 fits and 16 is refused.
  if (length > UINT32_MAX - position_) return ORU_E_BAD_INDEX;
  const uint32_t end = position_ + length;
  if (end > bytes_.size()) {
    const OruResult r = SetLength(end);
    // Leaves the position unmoved and the count at 0.
    if (OruFailed(r)) return r;
  }
  if (length > 0) std::memcpy(bytes_.data() + position_, buffer, length);
  *count = length;
  position_ = end;
  return ORU_S_OK;
}

OruResult BufferStream::GetPosition(uint32_t* position) {
  *position = position_;
  return ORU_S_OK;
}

OruResult BufferStream::Seek(uint32_t position) {
  position_ = position;
  return ORU_S_OK;
}

OruResult BufferStream::SeekRelative(int32_t delta) {
  // Summed in 64 bits so that both ends can be tested: position 10 with delta -20 gives -10, which
  // becomes 0.
  const int64_t target = static_cast<int64_t>(position_) + delta;
  if (target > static_cast<int64_t>(UINT32_MAX)) return ORU_E_BAD_INDEX;
  position_ = target < 0 ? 0 : static_cast<uint32_t>(target);
  return ORU_S_OK;
}

OruResult BufferStream::Length(uint32_t* length) {
  *length = static_cast<uint32_t>(bytes_.size());
  return ORU_S_OK;
}

OruResult BufferStream::SetLength(uint32_t length) {
  try {
    bytes_.resize(length);
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return ORU_E_OUTOFMEMORY;
  }
  return ORU_S_OK;
}

}  // namespace oru
