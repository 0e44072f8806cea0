// The block of the "Ferrow Kernel ID List" clipboard format: device ids as the extension's drop targets
// read them. 276 × (n + 1) bytes, little-endian and zero-filled: the first 276-byte record holds only the
// count n (uint32 at offset 0); record k (1 to n) is the k-th KernelId as it lies in memory (four int32
// words, the name terminated inside its 257 bytes, three bytes of padding).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/device/kernel_id.h"

inline constexpr std::size_t kKernelIdRecordSize = 276;
static_assert(sizeof(KernelId) == kKernelIdRecordSize);

std::vector<uint8_t> MakeKernelIdBlock(const std::vector<KernelId>& ids);

// The ids of a block. A count of 0 or of all ones gives no ids; std::nullopt when the block is shorter
// than its first record or than the n records its count promises. Every name read is terminated inside
// its field, whatever the block holds.
std::optional<std::vector<KernelId>> ReadKernelIdBlock(const uint8_t* bytes, std::size_t size);
