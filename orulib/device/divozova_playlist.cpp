/*
 * Builds the FIDLST playlist body from a list of entries and parses one back into such a list, in
 * pieces of whatever size the caller brings. DivozovaPlaylistBuffer holds the entries and the
 * state of both directions; DivozovaPlaylistStream is a thin view whose Read and Write move that
 * state forward, so streams over one buffer share one position. For sending, add the entries, then
 * create a stream and read it out. For receiving, write the pieces, then ask FinishPlaylist
 * whether the body was whole, since a cut-off body shows up there.
 */
#include "orulib/device/divozova_playlist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "orulib/device/timeval.h"

namespace oru {
namespace {

constexpr char kMagic[] = "FIDLST";
constexpr uint32_t kMagicSize = 6;
constexpr uint32_t kVersion = 1;

void Put24(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
}

uint32_t Get24(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16); }

}  // namespace

DivozovaPlaylistBuffer::DivozovaPlaylistBuffer(MicrosecondClock clock)
    : clock_(clock ? std::move(clock) : MicrosecondClock(NowMicroseconds)) {}

OruResult DivozovaPlaylistBuffer::AddFile(const OruInfoFile& info) {
  AddItem(info.GetUInt32("fid"), info.GetUInt32("fid_generation"));
  return ORU_S_OK;
}

// The full 32-bit values are kept here and cut to 24 bits when FillPlaylist writes them, so a list
// read back can differ from the one built.
void DivozovaPlaylistBuffer::AddItem(uint32_t fid, uint32_t generation) { entries_.push_back({fid, generation}); }

OruResult DivozovaPlaylistBuffer::GetItem(uint32_t index, uint16_t* storage, uint32_t* fid,
                                          uint32_t* generation) const {
  if (index >= entries_.size()) return ORU_E_BAD_INDEX;
  const Entry& e = entries_[index];
  *storage = static_cast<uint16_t>(e.fid >> 14);
  *fid = e.fid;
  *generation = e.generation;
  return ORU_S_OK;
}

uint32_t DivozovaPlaylistBuffer::Length() {
  // Computed in 64 bits and capped, so a huge list cannot wrap to a small length.
  const uint64_t length = kHeaderSize + uint64_t{kEntrySize} * entries_.size();
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

uint32_t FidlstIdAt(int64_t microseconds) {
  // The low 24 bits wrap after 16777216 tenths of a second, about 19 days, and two calls within
  // the same tenth give the same id. 99999 microseconds divide to 0 and become 1.
  const uint32_t id = static_cast<uint32_t>(microseconds / 100000) & 0xFFFFFF;
  return id == 0 ? 1 : id;
}

uint32_t DivozovaPlaylistBuffer::NewPlaylistId() { return FidlstIdAt(clock_()); }

void DivozovaPlaylistBuffer::Rewind() {
  read_offset_ = 0;
  header_parsed_ = false;
  refused_ = false;
  pending_count_ = 0;
}

OruResult DivozovaPlaylistBuffer::CreateStream(RefPtr<SeekableStream>* out) {
  Rewind();
  RefPtr<SeekableStream> stream(new (std::nothrow) DivozovaPlaylistStream(RefPtr<DivozovaPlaylistBuffer>(this)));
  if (!stream) return ORU_E_OUTOFMEMORY;
  *out = std::move(stream);
  return ORU_S_OK;
}

OruResult DivozovaPlaylistBuffer::Clone(RefPtr<OruPlaylistBuilder>* out) {
  RefPtr<DivozovaPlaylistBuffer> copy(new (std::nothrow) DivozovaPlaylistBuffer(clock_));
  if (!copy) return ORU_E_OUTOFMEMORY;
  try {
    copy->entries_ = entries_;
  } catch (const std::bad_alloc&) {
    return ORU_E_OUTOFMEMORY;
  }
  copy->read_offset_ = read_offset_;
  copy->header_parsed_ = header_parsed_;
  copy->refused_ = refused_;
  std::memcpy(copy->pending_, pending_, sizeof pending_);
  copy->pending_count_ = pending_count_;
  *out = std::move(copy);
  return ORU_S_OK;
}

uint32_t DivozovaPlaylistBuffer::FillPlaylist(uint8_t* buffer, uint32_t size) {
  const uint32_t length = Length();
  uint32_t used = 0;
  while (used < size && read_offset_ < length) {
    // The header or entry that holds the read offset, then as much of it as fits.
    uint8_t item[kHeaderSize];
    uint32_t start = 0;
    uint32_t item_size = 0;
    if (read_offset_ < kHeaderSize) {
      std::memcpy(item, kMagic, kMagicSize);
      Put24(item + 6, kVersion);
      // The count is the one at the moment this piece is made; entries added after the header has
      // gone out would make it disagree with the body.
      Put24(item + 9, GetCount());
      item_size = kHeaderSize;
    } else {
      // Offset 20, for example, gives index (20 - 12) / 6 = 1 and start 18, so copying resumes at
      // byte 2 of the second entry.
      const uint32_t index = (read_offset_ - kHeaderSize) / kEntrySize;
      start = kHeaderSize + index * kEntrySize;
      Put24(item, entries_[index].fid);
      Put24(item + 3, entries_[index].generation);
      item_size = kEntrySize;
    }
    const uint32_t from = read_offset_ - start;
    const uint32_t n = std::min(item_size - from, size - used);
    std::memcpy(buffer + used, item + from, n);
    used += n;
    read_offset_ += n;
  }
  return used;
}

OruResult DivozovaPlaylistBuffer::ParsePlaylist(const uint8_t* buffer, uint32_t size, uint32_t* consumed) {
  *consumed = 0;
  if (refused_) return ORU_E_FAIL;
  uint32_t at = 0;
  // Completes the pending header or entry of `want` bytes from the piece; true when it is whole.
  auto complete = [&](uint32_t want) {
    // Takes no more than the item still lacks or the piece still has. pending_count_ stays at
    // `want` when the item is whole; the code after the call resets it.
    const uint32_t n = std::min(want - pending_count_, size - at);
    std::memcpy(pending_ + pending_count_, buffer + at, n);
    pending_count_ += n;
    at += n;
    return pending_count_ == want;
  };
  if (!header_parsed_) {
    if (!complete(kHeaderSize)) {
      *consumed = size;
      return ORU_S_OK;
    }
    // Tests one bit of the version's low byte: 1 and 3 pass, 2 is refused. *consumed is still 0 on
    // this path.
    if (std::memcmp(pending_, kMagic, kMagicSize) != 0 || !(pending_[6] & 1)) {
      refused_ = true;
      return ORU_E_FAIL;
    }
    // The header's entry count is not used: the entries are those that arrive.
    header_parsed_ = true;
    // Without this reset the 12 header bytes would be taken for a pending entry below.
    pending_count_ = 0;
  }
  if (pending_count_ > 0) {
    if (!complete(kEntrySize)) {
      *consumed = size;
      return ORU_S_OK;
    }
    AddItem(Get24(pending_), Get24(pending_ + 3));
    pending_count_ = 0;
  }
  // Whole entries are read straight from the piece. A first piece of 20 bytes holds the header,
  // one entry and 2 bytes of the next.
  for (; size - at >= kEntrySize; at += kEntrySize) AddItem(Get24(buffer + at), Get24(buffer + at + 3));
  // Fewer than 6 bytes are left, so this stores them for the next piece and cannot complete an
  // entry.
  complete(kEntrySize);
  *consumed = size;
  return ORU_S_OK;
}

OruResult DivozovaPlaylistBuffer::FinishPlaylist() const {
  // A header with no entries after it counts as a whole body; a body of no bytes at all does not.
  return refused_ || !header_parsed_ || pending_count_ > 0 ? ORU_E_FAIL : ORU_S_OK;
}

OruResult DivozovaPlaylistStream::Read(void* buffer, uint32_t length, uint32_t* count) {
  *count = buffer_->FillPlaylist(static_cast<uint8_t*>(buffer), length);
  return *count == 0 ? ORU_S_FALSE : ORU_S_OK;
}

OruResult DivozovaPlaylistStream::Write(const void* buffer, uint32_t length, uint32_t* count) {
  return buffer_->ParsePlaylist(static_cast<const uint8_t*>(buffer), length, count);
}

OruResult DivozovaPlaylistStream::GetPosition(uint32_t*) { return ORU_E_NOTIMPL; }

OruResult DivozovaPlaylistStream::Seek(uint32_t position) {
  if (position != 0) return ORU_E_NOTIMPL;
  // Also forgets a half-parsed item, so a Write after this must begin with a header again.
  buffer_->Rewind();
  return ORU_S_OK;
}

OruResult DivozovaPlaylistStream::SeekRelative(int32_t) { return ORU_E_NOTIMPL; }

OruResult DivozovaPlaylistStream::Length(uint32_t* length) {
  *length = buffer_->Length();
  return ORU_S_OK;
}

OruResult DivozovaPlaylistStream::SetLength(uint32_t) { return ORU_E_NOTIMPL; }

OruResult CreateDivozovaPlaylistBuffer(RefPtr<OruPlaylistBuilder>* out) {
  RefPtr<OruPlaylistBuilder> buffer(new (std::nothrow) DivozovaPlaylistBuffer());
  if (!buffer) return ORU_E_OUTOFMEMORY;
  *out = std::move(buffer);
  return ORU_S_OK;
}

}  // namespace oru
