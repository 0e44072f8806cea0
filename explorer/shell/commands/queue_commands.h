// The item commands that play tracks on the device, put them into its Active Queue or jump within the
// queue, and the one that opens the contact synchronisation log.
//
// Device calls go to the namespace's device (NamespaceDevice); every command reports to the user.
#pragma once

#include "compat/shell/item_id_list.h"
#include "explorer/common/item_record.h"

// "Play on <player>": the queue becomes the selection's tracks and the first one plays.
void PlaySelectionOnDevice(const compat::ItemIdList* folder, const CPidlList& selection);
// "Queue on <player>": the selection's tracks are appended to the queue.
void QueueSelection(const compat::ItemIdList* folder, const CPidlList& selection);
// "Skip to this Track": the first selected queue entry becomes the current one and plays.
void SkipToTrack(const compat::ItemIdList* folder, const CPidlList& selection);
// "View Synchronization Log": the contact synchronisation log opens in the desktop's viewer.
void ViewSyncLog();
