// Global memory blocks (HGLOBAL) as data objects hand them over, and the file-drop block (CF_HDROP).
//
// A block is a zero-filled byte buffer named by an opaque handle; whoever receives one in a medium
// frees it (ReleaseStgMedium or GlobalFree). Lock gives the bytes, Unlock ends the use; the bytes stay
// where they are until the block is freed. Thread-safe as long as one block is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/shell_types.h"

namespace compat {

// A zero-filled block of `size` bytes, or null when it cannot be had.
HGlobal GlobalAlloc(std::size_t size);
// A block holding a copy of the bytes, or null.
HGlobal GlobalFromBytes(const std::vector<std::uint8_t>& bytes);
// The block's bytes (never null for a live block), or null for a null handle.
std::uint8_t* GlobalLock(HGlobal block);
// Ends one Lock; false when the block has no lock left.
bool GlobalUnlock(HGlobal block);
std::size_t GlobalSize(HGlobal block);
// Frees the block; returns null.
HGlobal GlobalFree(HGlobal block);
// A copy of the block's bytes; empty for null.
std::vector<std::uint8_t> GlobalBytes(HGlobal block);

// Releases what a medium holds (its release object, else its block) and empties it.
void ReleaseStgMedium(StgMedium* medium);

// The file-drop block: a 20-byte header (list offset 20, point 0/0, non-client 0, wide 0), then the
// paths, each ended by a zero byte, then one more zero byte.
std::vector<std::uint8_t> MakeDropFiles(const std::vector<std::string>& paths);
// The paths of a file-drop block, read within its size; std::nullopt for a block that is too short, whose
// list offset lies outside it, that is wide, or whose list is not ended inside it.
std::optional<std::vector<std::string>> ReadDropFiles(const std::vector<std::uint8_t>& block);

}  // namespace compat
