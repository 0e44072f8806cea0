// OruPlaylistBuilder: builds the body of a playlist file in the format of one player family. The device
// API adds the playlist's files to it, asks it for the body as a stream and sends that stream as the
// playlist file. An entry is the file's FID and generation. One thread at a time uses a builder.
#pragma once

#include <cstdint>
#include <functional>

#include "orulib/device/info.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"

namespace oru {

// Microseconds since 1970 (UTC); builders take one so that tests can set the time (NowMicroseconds when
// none is given).
using MicrosecondClock = std::function<int64_t()>;

// One entry of a playlist body.
struct OruPlaylistEntry {
  uint32_t fid;
  uint32_t generation;
};

class OruPlaylistBuilder : public RefCounted {
 public:
  // Appends the "fid" and "fid_generation" integers of the file's record as one entry.
  virtual OruResult AddFile(const OruInfoFile& info) = 0;
  virtual uint32_t GetCount() = 0;
  // A stream over the body into *out (the caller's reference).
  virtual OruResult CreateStream(RefPtr<SeekableStream>* out) = 0;
  // A new builder of the same kind into *out.
  virtual OruResult Clone(RefPtr<OruPlaylistBuilder>* out) = 0;
  // The body's length in bytes.
  virtual uint32_t Length() = 0;
  // A fresh, non-zero id for a new playlist, derived from the clock.
  virtual uint32_t NewPlaylistId() = 0;
};

}  // namespace oru
