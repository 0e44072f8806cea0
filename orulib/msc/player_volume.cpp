/*
 * Copies a stream to its end through one fixed-size buffer, reporting the running byte count after
 * each written block.
 */
#include "orulib/msc/player_volume.h"

#include <memory>
#include <new>

namespace oru {

OruResult CopyToEnd(Stream* source, Stream* sink, uint32_t block_size, OruTransferObserver* progress,
                    uint32_t total, bool* sink_failed) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[block_size]);
  if (!buffer) return ORU_E_OUTOFMEMORY;
  uint32_t done = 0;
  for (;;) {
    uint32_t count = 0;
    const OruResult read = source->Read(buffer.get(), block_size, &count);
    if (OruFailed(read)) return read;
    if (count > 0) {
      const OruResult written = sink->EnsureWrite(buffer.get(), count);
      if (OruFailed(written)) {
        // The flag is only ever set, so the caller must clear it beforehand to tell sink failures
        // from others.
        if (sink_failed) *sink_failed = true;
        return written;
      }
      done += count;
      if (progress) {
        const OruResult answer = progress->Progress(done, total);
        if (OruFailed(answer)) return answer;
      }
    }
    // A success code other than ORU_S_OK ends the copy after its bytes were written.
    if (read != ORU_S_OK || count == 0) return ORU_S_OK;
  }
}

}  // namespace oru
