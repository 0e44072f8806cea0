// Orderings of id and string arrays: the track comparison by list columns, the sorts of
// SortableKernelIdArray, SortablePlaylistIdArray and CSortableStringArray (sortable_arrays.h), and
// their shuffles.
//
// Every sort fetches what it compares once, before sorting, and sorts with SafeSort, so an
// inconsistent comparison or a failed fetch never makes a sort unsafe; the settings of a sort (column,
// direction, device) are passed per call, so any number of sorts may run at once on different arrays.
// Shuffles draw from their own Random15, seeded with the tick count unless a seed is given.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/device/audio_data.h"
#include "core/device/kernel_id.h"

// Column ids of the track comparison.
enum TrackColumn : uint16_t {
  TrackColumnArtist = 0,
  TrackColumnAlbum = 1,
  TrackColumnTrackNumber = 2,
  TrackColumnTitle = 3,
  TrackColumnFileType = 4,
  TrackColumnBitrate = 5,
  TrackColumnLength = 6,
  TrackColumnYear = 7,
  TrackColumnGenre = 8,
  TrackColumnComment = 9,
  TrackColumnSize = 10,
  TrackColumnLocked = 11,
};
inline constexpr uint16_t kTrackColumnCount = 12;

// Case-blind comparison of two texts (utf8::CompareNoCase): <0, 0 or >0.
int CompareStringsNoCase(std::string_view a, std::string_view b);

// Three-way comparison of two track records: the given columns in their order, then every other
// column from 0 to 11 in increasing order; the first column that differs decides. With no columns,
// two tracks of exactly the same album compare by track number first. Ids above 11 compare equal.
int CompareTracksByColumns(const _AUDIODATA& a, const _AUDIODATA& b, const std::vector<uint16_t>& columns);

// `swaps` swaps of two elements drawn from Random15(seed) (i, then j, each value * size / 32768);
// nothing for an empty array. The shuffles of the arrays and of the Active Queue.
void ShuffleIds(std::vector<KernelId>& ids, int64_t swaps, uint32_t seed);

// The default seed of the shuffles: the system tick count in milliseconds (32 bits, wrapping).
uint32_t TickSeed();
