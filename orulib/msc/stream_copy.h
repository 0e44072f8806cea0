// Copies between the library's streams: a plain block copy, and a copy with progress whose block size
// follows the link's speed so that a progress report comes about once a second.
#pragma once

#include <cstdint>

#include "orulib/device/progress.h"
#include "orulib/device/stream.h"

namespace oru {

// The block sizes of copies with progress, kept by the channel from one transfer to the next.
struct TransferTuning {
  uint32_t largest_block = 0x200000;
  uint32_t current_block = 0x10000;  // learned: the block size the last copy with progress ended with
  uint32_t fast_ms = 850;             // a block that took less grows
  uint32_t slow_ms = 1150;            // a block that took more shrinks
};

// The smallest block a copy with progress shrinks to.
inline constexpr uint32_t kSmallestBlock = 4096;

// Copies `source` from its position to its end into `sink` in blocks of `block_size` bytes. 0; the first
// failure of a read or a write; ORU_E_SHORT when the sink takes nothing three times in a row;
// ORU_E_OUTOFMEMORY; ORU_E_BAD_INDEX for a block size of 0. What the sink took before a failure stays.
OruResult CopyStream(Stream* source, Stream* sink, uint32_t block_size);

// Copies `source` from its position to its end into `sink`, reporting (bytes done, source length) after
// every block. With progress, blocks start at tuning->current_block and grow or shrink after each block by
// its time on the library's clock (OruClock), between kSmallestBlock and the largest block; the size
// reached is stored back unless the copy failed. Without progress every block is the largest.
// Returns 1 at the source's end, a failure of the source's Length, a read, a write or the progress (which
// ends the copy after the block in hand was written), or ORU_E_OUTOFMEMORY.
OruResult CopyStreamWithProgress(TransferTuning* tuning, SeekableStream* source, Stream* sink,
                                 OruSimpleProgress* progress);

}  // namespace oru
