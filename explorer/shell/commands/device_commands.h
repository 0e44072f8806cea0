// The item commands on the device itself: formatting a memory segment, setting the device's clock and
// its owner name. Device calls go to the namespace's device (NamespaceDevice); each reports to the user.
#pragma once

#include "explorer/common/item_record.h"

// "Format Memory Segment": the selected segment, after the user agrees, when the device can format.
void FormatMemorySegment(const CPidlList& selection);
// "Synchronize Time to PC": the device's clock takes the computer's current time.
void SetDeviceClockFromComputer();
// "Change Owner Name...": the name prompt with the current owner name.
void ChangeOwnerName();
