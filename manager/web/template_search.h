// The search behind the loop sources "SEARCH" and "SEARCHRESULTS" and the enqueue source "SEARCHRESULTS".
#pragma once

#include "core/device/sortable_arrays.h"

// The track ids the last search found, in the order of its result rows; one list for the process, empty at
// start and never saved. Read and written only under the device's lock, which every page holds while it
// runs.
SortableKernelIdArray& LastSearchResults();

// The texts a search leaves in "search_error".
inline constexpr const char* kSearchQuoteRefused = "Search terms cannot contain the ' character.";
inline constexpr const char* kSearchConditionRefused = "Invalid Query: only a condition on the audio table is accepted.";
