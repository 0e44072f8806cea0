// The item commands that change what a device object holds: the tag editor for one or many tracks, the
// note and contact editors, the frequency of an FM preset, the numbering of tracks and the albums of an
// artist (the field operations the tag editors share are in explorer/common/tag_fields.h).
//
// The commands take the selection in view order and report to the user themselves. Device calls go to
// the namespace's device (NamespaceDevice).
#pragma once

#include "compat/shell/item_id_list.h"
#include "core/device/audio_data.h"
#include "explorer/common/item_record.h"

// "Properties (Edit Tag)...", "Edit Note...", "Edit Contact...", "Change Frequency...": the editor of the
// first item's kind (several items only for tracks), then KernelDevice::CommitChanges.
void EditSelectedItem(const compat::ItemIdList* folder, const CPidlList& selection);
// The tag editor for the selected tracks (tracks, playlist entries or index entries).
void EditTrackTags(const CPidlList& selection);
void EditNoteItem(const CPidlList& selection);
void EditContactItem(const CPidlList& selection);
// The frequency prompt for one FM preset.
void EditPresetFrequency(const CPidlList& selection);
// Numbers the selected tracks from the dialog's start number by its increment, in selection order.
void AutoFillTrackNumbers(const CPidlList& selection);
// "Albums by this Artist...": the albums of the first selected track's artist.
void ShowArtistAlbums(const compat::ItemIdList* folder, const CPidlList& selection);
