/*
 * Copies streams block by block, either with a fixed block size or with one that adapts to how
 * long each block takes. The adaptive copy starts from the size in TransferTuning and stores the
 * last size back after success, so the next copy with the same tuning continues from it.
 */
#include "orulib/msc/stream_copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "orulib/device/timeval.h"

namespace oru {
namespace {

std::unique_ptr<uint8_t[]> NewBuffer(uint32_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// The next block size, at most `largest`, after a block of `block` bytes took `elapsed_ms`.
uint32_t AdaptBlock(const TransferTuning& tuning, uint32_t largest, uint32_t block, int64_t elapsed_ms) {
  const int64_t fast = tuning.fast_ms;
  const int64_t slow = tuning.slow_ms;
  if (elapsed_ms < fast) {
    // With fast_ms at 80, a block under 10 ms grows eightfold and one of 10 to 79 ms doubles. The
    // 64-bit product cannot wrap before it is capped.
    const uint64_t grown = uint64_t{block} * (elapsed_ms < fast / 8 ? 8 : 2);
    return static_cast<uint32_t>(std::min<uint64_t>(grown, largest));
  }
  if (elapsed_ms > slow) {
    const uint32_t shrunk = block / (elapsed_ms > 8 * slow ? 8 : 2);
    // The cap is applied last, so `largest` wins even when it is below kSmallestBlock.
    return std::min(std::max(shrunk, kSmallestBlock), largest);
  }
  return block;
}

int64_t ClockMilliseconds() {
  TimeVal now = CurrentOruClock().Now();
  now.Normalize();
  return now.ToMilliseconds();
}

}  // namespace

OruResult CopyStream(Stream* source, Stream* sink, uint32_t block_size) {
  if (block_size == 0) return ORU_E_BAD_INDEX;
  const std::unique_ptr<uint8_t[]> buffer = NewBuffer(block_size);
  if (!buffer) return ORU_E_OUTOFMEMORY;
  OruResult result = ORU_S_OK;
  while (result == ORU_S_OK) {
    uint32_t count = 0;
    result = source->Read(buffer.get(), block_size, &count);
    if (OruSucceeded(result) && count > 0) {
      const OruResult written = sink->EnsureWrite(buffer.get(), std::min(count, block_size));
      if (OruFailed(written)) result = written;
    }
  }
  return result == ORU_S_FALSE ? ORU_S_OK : result;
}

OruResult CopyStreamWithProgress(TransferTuning* tuning, SeekableStream* source, Stream* sink,
                                 OruSimpleProgress* progress) {
  uint32_t total = 0;
  OruResult result = source->Length(&total);
  if (OruFailed(result)) return result;
  const uint32_t largest = std::max(tuning->largest_block, 1u);
  const std::unique_ptr<uint8_t[]> buffer = NewBuffer(largest);
  if (!buffer) return ORU_E_OUTOFMEMORY;

  // Without progress every block has the full size and the tuning is left alone.
  uint32_t block = progress ? std::min(tuning->current_block, largest) : largest;
  block = std::max(block, 1u);
  uint64_t done = 0;
  for (;;) {
    const int64_t start = ClockMilliseconds();
    uint32_t count = 0;
    result = source->Read(buffer.get(), block, &count);
    if (OruFailed(result)) break;
    count = std::min(count, block);
    if (count > 0) {
      const OruResult written = sink->EnsureWrite(buffer.get(), count);
      if (OruFailed(written)) {
        result = written;
        break;
      }
    }
    done += count;
    if (progress) {
      const OruResult answer = progress->Progress(done, total);
      if (OruFailed(answer)) {
        result = answer;
        break;
      }
    }
    // The time covers the read, the write and the observer's answer, so a slow observer shrinks
    // the blocks too.
    const int64_t elapsed = ClockMilliseconds() - start;
    // Leaving before the adjustment keeps the final, possibly short block from distorting the
    // learned size.
    if (result != ORU_S_OK) break;
    if (progress) block = AdaptBlock(*tuning, largest, block, elapsed);
  }
  if (progress && OruSucceeded(result)) tuning->current_block = block;
  return result;
}

}  // namespace oru
