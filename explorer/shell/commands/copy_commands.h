// The namespace's Copy to Computer and Play on Computer commands on a selection of items. The copies
// themselves are the transfer code's (explorer/transfer/copy_to_pc.h), reached through
// theTransferCommands with the namespace's device.
#pragma once

#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "explorer/common/item_record.h"

// Texts of the commands.
inline constexpr const char* kNothingToCopyMessage = "Did not find any files to transfer to PC.";
inline constexpr const char* kChooseCopyFolderTitle = "Select a folder to copy files to:";
inline constexpr const char* kInvalidCopyFolderMessage = "Invalid target folder.";
inline constexpr const char* kCopySetUpFailedSentence = "Could not set up transfer to PC.";
inline constexpr const char* kCollectIdsFailedSentence = "Could not enumerate Audio ids.";

// The copy command: asks for a folder (starting at "Zev_Tx2PC_LastFolder", default $HOME), copies the
// selection there and remembers the folder. Reports its own failures.
void ChooseFolderAndCopyToPc(const compat::ItemIdList* folder, const CPidlList& selection);
// Why the last copy command copied nothing before its copy began (nothing selected, no folder chosen, the
// folder refused, the set-up failed), in words; empty once a copy began, whose dialog tells its outcome.
const std::string& LastCopyRefusal();
// Copies the selection into `targetFolder` and appends the path of every copy that exists (a track file,
// a playlist's folder, a data folder) to `paths`, each once; true when there is one. Device failures
// while preparing reach the caller.
bool CopyToPc(const compat::ItemIdList* folder, const CPidlList& selection, const std::string& targetFolder,
              std::vector<std::string>& paths);
// The play-on-computer command: the selection's tracks streamed (the stream play command) or played
// through the transfer code's PlayOnComputer.
void PlaySelection(const compat::ItemIdList* folder, const CPidlList& selection);
