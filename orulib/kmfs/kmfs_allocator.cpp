/*
 * Records which blocks of a volume are in use, as a bit array with two running counts beside it:
 * used blocks, and units holding a used block. Changes go bit by bit through SetBlock, which keeps
 * the counts and the dirty flags in step; Allocate is a FindFree whose run is then passed to
 * SetRange. Filling the array directly, as Load does, bypasses all this and needs a Recount
 * afterwards. Write sends chunks to the place set by Bind or Load.
 */
#include "orulib/kmfs/kmfs_allocator.h"

#include <algorithm>
#include <bit>
#include <new>

#include "rplatform/fs/scheduler.h"

namespace oru {

std::unique_ptr<KmfsAllocator> KmfsAllocator::Create(uint64_t total_blocks, uint32_t unit) {
  if (unit == 0 || total_blocks == 0) return nullptr;
  std::unique_ptr<KmfsAllocator> allocator(new (std::nothrow) KmfsAllocator);
  if (!allocator) return nullptr;
  try {
    // Rounds down to whole chunks and adds one, so Write can send full chunks and FindFree can
    // read four bytes at a time: 5000 blocks need 625 bytes and get 512 + 512 = 1024; 4096 blocks
    // get 1024 as well.
    allocator->bits_.assign(total_blocks / 8 / kChunk * kChunk + kChunk, 0);
    allocator->dirty_.assign(allocator->bits_.size() / kChunk, false);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  allocator->total_ = total_blocks;
  allocator->unit_ = unit;
  return allocator;
}

bool KmfsAllocator::UnitUsed(uint64_t unit) const {
  const uint64_t first = unit * unit_;
  for (uint64_t b = first; b < first + unit_ && b < total_; ++b) {
    if (IsUsed(b)) return true;
  }
  return false;
}

void KmfsAllocator::SetBlock(uint64_t block, bool used) {
  if (IsUsed(block) == used) return;
  const uint64_t unit = block / unit_;
  // Blocks in a short last unit stay out of the unit count: with 10 blocks and units of 4, units 0
  // and 1 count, blocks 8 and 9 do not. The unit's old state has to be read before the bit
  // changes.
  const bool counted = unit < total_ / unit_;
  const bool unit_was_used = counted && UnitUsed(unit);
  const auto mask = static_cast<uint8_t>(1u << (block % 8));
  if (used) {
    bits_[block / 8] |= mask;
    ++used_;
  } else {
    bits_[block / 8] &= static_cast<uint8_t>(~mask);
    --used_;
  }
  dirty_[block / 8 / kChunk] = true;
  if (counted) {
    const bool unit_is_used = used || UnitUsed(unit);
    if (unit_is_used && !unit_was_used) ++non_empty_units_;
    if (!unit_is_used && unit_was_used) --non_empty_units_;
  }
}

bool KmfsAllocator::SetRange(uint64_t first, uint64_t count, bool used) {
  // Written as a subtraction because first + count could wrap round.
  if (first >= total_ || count > total_ - first) return false;
  for (uint64_t b = first; b < first + count; ++b) SetBlock(b, used);
  return true;
}

int32_t KmfsAllocator::FindFree(uint64_t wanted, uint64_t hint, uint32_t flags, uint64_t* first,
                                uint64_t* length) const {
  if (hint >= total_) hint = 0;
  const bool in_unit = (flags & kFindInUnit) != 0;
  const bool unit_start = (flags & kFindUnit) != 0;
  const uint64_t unit_end = in_unit ? (hint / unit_ + 1) * unit_ : 0;
  uint64_t best_first = 0, best_length = 0;
  uint64_t run_first = 0, run_length = 0;
  bool open = false;
  bool wrapped = false;
  uint64_t pos = hint;
  for (;;) {
    if (wrapped && pos >= hint) break;
    if (in_unit && pos >= unit_end) break;
    if (pos >= total_) {
      // A run cannot go on from the last block to block 0, so it is closed before the scan wraps.
      open = false;
      if (in_unit || hint == 0) break;
      wrapped = true;
      pos = 0;
      continue;
    }
    if (!open && pos % 32 == 0) {
      const uint8_t* word = bits_.data() + pos / 8;
      if ((word[0] & word[1] & word[2] & word[3]) == 0xFF) {
        pos += 32;
        if (wrapped && hint > pos - 32 && hint < pos) pos = hint;
        continue;
      }
    }
    if (IsUsed(pos)) {
      open = false;
    } else {
      if (open) {
        ++run_length;
      } else if (!unit_start || pos % unit_ == 0) {
        open = true;
        run_first = pos;
        run_length = 1;
      }
      if (open && run_length > best_length) {
        best_first = run_first;
        best_length = run_length;
        if (best_length >= wanted) break;
      }
    }
    ++pos;
  }
  if (best_length == 0 || (!(flags & kFindShorter) && best_length < wanted)) return kKmfsNoSpace;
  if (best_length > wanted) best_length = wanted;
  // Whole units are cut out after the cut to `wanted`: with units of 4 and 6 wanted, a run of 10
  // becomes 6 and then 4, so callers must use *length.
  if (unit_start) {
    best_length -= best_length % unit_;
    if (best_length == 0) return kKmfsNoSpace;
  }
  *first = best_first;
  *length = best_length;
  return 0;
}

int32_t KmfsAllocator::Allocate(uint64_t wanted, uint64_t hint, uint32_t flags, uint64_t* first,
                                uint64_t* length) {
  const int32_t result = FindFree(wanted, hint, flags, first, length);
  if (result == 0) SetRange(*first, *length, true);
  return result;
}

void KmfsAllocator::Recount() {
  const uint64_t bytes = bits_.size();
  // Clears the bits beyond the volume, which popcount below would otherwise count. With 13 blocks,
  // bits 5 to 7 of byte 1 are cleared singly, and from block 16 on the bytes are filled with
  // zeros.
  for (uint64_t b = total_; b < bytes * 8; ++b) {
    if (b % 8 == 0) {
      std::fill(bits_.begin() + static_cast<std::ptrdiff_t>(b / 8), bits_.end(), 0);
      break;
    }
    bits_[b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));
  }
  used_ = 0;
  for (uint64_t i = 0; i < bytes; ++i) used_ += static_cast<uint64_t>(std::popcount(bits_[i]));
  non_empty_units_ = 0;
  for (uint64_t u = 0; u < total_ / unit_; ++u) non_empty_units_ += UnitUsed(u) ? 1 : 0;
}

void KmfsAllocator::MarkAllDirty() { dirty_.assign(dirty_.size(), true); }

int32_t KmfsAllocator::Load(RFSRequest* request, RegisteredBlockDevice* device, uint64_t offset) {
  // Stays unbound until the whole bitmap has been read, so that after a failed read Write does
  // nothing instead of putting a half-read bitmap on the disk.
  device_ = nullptr;
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  for (uint64_t at = 0; at < bits_.size(); at += kPiece) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, bits_.size() - at));
    const int32_t result = ReadDevice(request, device, offset + at, bits_.data() + at, n, 0);
    if (result != 0) return result;
  }
  Bind(device, offset);
  Recount();
  dirty_.assign(dirty_.size(), false);
  return 0;
}

int32_t KmfsAllocator::Write(RFSRequest* request, bool all) {
  if (!device_) return 0;
  for (uint64_t chunk = 0; chunk < dirty_.size(); ++chunk) {
    if (!all && !dirty_[chunk]) continue;
    const int32_t result =
        WriteDevice(request, device_, offset_ + chunk * kChunk, bits_.data() + chunk * kChunk, kChunk, 0);
    if (result != 0) return result;
    dirty_[chunk] = false;
  }
  return 0;
}

}  // namespace oru
