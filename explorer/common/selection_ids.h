// The device ids that a selection of namespace items stands for: a track itself, every track of an
// artist, album, genre, playlist or the Active Queue. The item commands and the data object act on them.
#pragma once

#include "core/device/sortable_arrays.h"
#include "explorer/common/item_record.h"

// Appends the ids of one item: a track, queue or index entry and a playlist entry its own id; an artist,
// album or genre track list (or the one-artist category) its matching tracks; the Active Queue its
// entries; a playlist its entries in order. Other kinds add nothing. Device failures reach the caller.
void AddIdsOfItem(const CPidlLast& item, SortableKernelIdArray& ids);

// AddIdsOfItem for every item in selection order; then, unless an item is a playlist, the Active Queue, a
// playlist entry or a queue entry (whose order counts), sorted by the tracks' columns in their default
// order. `ids` is bound to the namespace's device when it is not bound yet.
void CollectSelectedIds(const CPidlList& selection, SortableKernelIdArray& ids);
