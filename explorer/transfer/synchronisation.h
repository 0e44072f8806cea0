// The synchronisation analysis ("Tandrel"): the audio files of the synchronisation folders (the
// "::Tandrel" option page's "JB_Tx_SyncFolderList") that the player does not hold yet are sent to it.
#pragma once

#include "explorer/transfer/transfer_dialog.h"

// Texts of the analysis.
inline constexpr const char* kNoSyncFoldersMessage =
    "No folders are set up for Tandrel.  Add them on the Tandrel page of the options.";

// Expands the folders as a Send-To does (audio files only), leaves out the files whose tags the player
// already holds, writes the analysis to "_synclog.txt" when "JB_Tx_SyncLogging" is set, and runs the
// transfer of the rest in `dialog` (its window created and destroyed here). One transfer at a time, as
// the Send-To entry.
void RunSynchronisation(CTransferDialog& dialog);
