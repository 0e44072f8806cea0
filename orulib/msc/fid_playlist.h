// FidPlaylistStream: the playlist body builder of the mass-storage player. The body is the little-endian
// 32-bit word 0x2FF followed by each entry as two little-endian 32-bit words, FID first (8N + 4 bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "orulib/device/playlist_builder.h"

namespace oru {

class FidPlaylistStream : public OruPlaylistBuilder {
 public:
  using Entry = OruPlaylistEntry;

  static constexpr uint32_t kHeaderWord = 0x2FF;

  explicit FidPlaylistStream(MicrosecondClock clock = {});

  OruResult AddFile(const OruInfoFile& info) override;
  uint32_t GetCount() override { return static_cast<uint32_t>(entries_.size()); }
  // A BufferStream holding the whole body, at position 0.
  OruResult CreateStream(RefPtr<SeekableStream>* out) override;
  // A new, empty builder (the entries are not copied).
  OruResult Clone(RefPtr<OruPlaylistBuilder>* out) override;
  uint32_t Length() override;
  // The time in tenths of a second since 1970 as a 32-bit number; 1 instead of 0.
  uint32_t NewPlaylistId() override;

  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  MicrosecondClock clock_;
};

// A new, empty builder into *out: S_OK or ORU_E_OUTOFMEMORY (*out unchanged).
OruResult CreateFidPlaylistStream(RefPtr<OruPlaylistBuilder>* out);

}  // namespace oru
