// The id sets and maps of the device model. The BucketHashMap ones start with 17 buckets; ids hash on
// Id[0], texts with TextKeyHash; iteration order is that of BucketHashMap (bucket by bucket, newest
// first). The track-key map is only looked up, never walked, so it is a TextIdTable. Text keys
// compare exactly (case-sensitive).
#pragma once

#include <string>
#include <vector>

#include "core/device/bucket_hash_map.h"
#include "core/device/kernel_id.h"
#include "core/device/sortable_arrays.h"
#include "core/device/text_id_table.h"

// A set of ids (a key is present or not).
using KernelIdSet = BucketHashSet<KernelId, KernelIdHash>;
// A set of texts.
using TextSet = BucketHashSet<std::string, TextKeyHash>;

// Id to the ids bound to it (a track's playlists).
using KernelIdArrayMap = BucketHashMap<KernelId, SortableKernelIdArray, KernelIdHash>;
// Text to id (track key to track), without iteration.
using TextToIdMap = TextIdTable;
// Text to id set.
using TextToIdSetMap = BucketHashMap<std::string, KernelIdSet, TextKeyHash>;
// Text to places in a list of ids, ascending (artist, album or genre name to its tracks).
using TextToPlacesMap = BucketHashMap<std::string, std::vector<uint32_t>, TextKeyHash>;
// Text to text set (artist name to its album names).
using TextToTextSetMap = BucketHashMap<std::string, TextSet, TextKeyHash>;
