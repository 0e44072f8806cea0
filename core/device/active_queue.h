// The Active Queue of the device object and the playback notices to listener windows. The
// KernelDevice operations are defined in active_queue.cpp.
//
// Queue entries are told apart by their first two id words (a player's file id; on the Oru driver the
// second word is the generation): the queue keeps whole ids but compares and reports only Id[0] and Id[1]. QueuePosition is the 0-based index of the current entry; a step may leave it
// one before the first entry (-1) or one after the last (the count), never further.
#pragma once

#include <cstdint>
#include <vector>

#include "core/device/kernel_id.h"

// Shuffles the entries with queue.size() swaps drawn from Random15(seed).
void ShuffleQueueEntries(std::vector<KernelId>& queue, uint32_t seed);

// The position `delta` steps from `position` in a queue of `count` entries, kept within -1 .. count.
int32_t StepQueuePosition(int32_t position, int32_t delta, std::size_t count);
