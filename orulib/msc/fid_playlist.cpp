/*
 * Collects file identifiers and serialises them into a memory stream as the player's playlist
 * body. AddFile only appends to the entry list; CreateStream writes the whole list afresh at each
 * call, sized by Length, so entries may be added between calls. The clock serves only to make
 * playlist numbers.
 */
#include "orulib/msc/fid_playlist.h"

#include <algorithm>
#include <new>
#include <utility>

#include "orulib/device/timeval.h"
#include "orulib/msc/buffer_stream.h"

namespace oru {
namespace {

// Shifting makes the byte order independent of the host: 0x2FF is stored as FF 02 00 00.
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

FidPlaylistStream::FidPlaylistStream(MicrosecondClock clock)
    : clock_(clock ? std::move(clock) : MicrosecondClock(NowMicroseconds)) {}

OruResult FidPlaylistStream::AddFile(const OruInfoFile& info) {
  entries_.push_back({info.GetUInt32("fid"), info.GetUInt32("fid_generation")});
  return ORU_S_OK;
}

uint32_t FidPlaylistStream::Length() {
  // Two entries give 4 + 8 * 2 = 20 bytes. The sum is made in 64 bits and capped, so it cannot
  // wrap to a small length.
  return static_cast<uint32_t>(std::min<uint64_t>(4 + uint64_t{8} * entries_.size(), UINT32_MAX));
}

OruResult FidPlaylistStream::CreateStream(RefPtr<SeekableStream>* out) {
  RefPtr<BufferStream> stream(new (std::nothrow) BufferStream());
  if (!stream) return ORU_E_OUTOFMEMORY;
  OruResult r = stream->SetLength(Length());
  uint8_t word[8];
  Put32(word, kHeaderWord);
  if (OruSucceeded(r)) r = stream->EnsureWrite(word, 4);
  for (const Entry& e : entries_) {
    if (OruFailed(r)) break;
    Put32(word, e.fid);
    Put32(word + 4, e.generation);
    r = stream->EnsureWrite(word, 8);
  }
  if (OruSucceeded(r)) r = stream->Seek(0);
  if (OruFailed(r)) return r;
  *out = std::move(stream);
  return ORU_S_OK;
}

OruResult FidPlaylistStream::Clone(RefPtr<OruPlaylistBuilder>* out) {
  RefPtr<OruPlaylistBuilder> copy(new (std::nothrow) FidPlaylistStream(clock_));
  if (!copy) return ORU_E_OUTOFMEMORY;
  *out = std::move(copy);
  return ORU_S_OK;
}

uint32_t FidPlaylistStream::NewPlaylistId() {
  // Microseconds over 100000 are tenths of a second; the cast keeps the low 32 bits, so
  // 17,000,000,000 tenths give 4,115,098,112. Calls within the same tenth return the same number.
  const uint32_t id = static_cast<uint32_t>(clock_() / 100000);
  return id == 0 ? 1 : id;
}

OruResult CreateFidPlaylistStream(RefPtr<OruPlaylistBuilder>* out) {
  RefPtr<OruPlaylistBuilder> builder(new (std::nothrow) FidPlaylistStream());
  if (!builder) return ORU_E_OUTOFMEMORY;
  *out = std::move(builder);
  return ORU_S_OK;
}

}  // namespace oru
