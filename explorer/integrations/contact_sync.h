// Replaces every contact on the player with the contacts of a contacts source (contact_source.h).
// The source is reached and read whole before anything on the device is deleted: a source that cannot
// be reached, a cancelled picker or an abort leaves the device's contacts as they were. Every step goes
// to the report OutlookSyncLogFile; the progress shows in a CDeleteDialog.
#pragma once

#include <string>

#include "explorer/integrations/vcard.h"

// `chooseFolder` 1 lets the user pick the folder; 0 takes the source's default contacts folder.
void SyncOutlookContacts(int chooseFolder);
void SyncOutlookContactsFromDefaultFolder();
void SyncOutlookContactsFromChosenFolder();

// The check code of the item-count line ("%d%X%d"): the random digit, the count mixed with it in
// hexadecimal, and the last digit of their sum.
std::string ContactCountCode(int digit, int count);
