// Copying device items to a folder of the computer, and playing device tracks on the computer.
//
// A selection of namespace items becomes a copy set: one entry per device item with the name and the
// folder of its copy. Track files are named by "JB_Tx2PC_FilenameFormat"; every name that comes from
// the device goes through SafePathPart, so a copy never lands outside the chosen folder. A selected
// playlist becomes a folder holding its tracks and an .m3u file of them. The copies are then made one
// at a time through the device's download operations while the transfer dialog shows the progress and
// the transfer log takes one line per file. A name that is taken in the target folder is never
// overwritten: the copy is numbered " (2)", " (3)" and so on.
//
// Everything runs on the user-interface thread that owns the dialog's window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/transfer_dialog.h"

// Texts of the copy.
inline constexpr const char* kLockedContentMessage =
    "Some of the selected files are locked content and cannot be transferred.\nThey will be skipped, but your other "
    "non-locked files will still be transferred.";

// Kinds of copy entries besides a selected item's own class.
inline constexpr int32_t kCopyKindTrack = 2;
inline constexpr int32_t kCopyKindDataFile = 3;

// One device item to copy: its copy is Folder + Name. Name may hold sub-folders ('/'); Folder ends
// with '/'.
struct CopyEntry {
  KernelId Id;
  int32_t Kind = 0;  // kCopyKindTrack, kCopyKindDataFile, or the selected item's class
  std::string Name;
  std::string Folder;
};

// A prepared copy set: the entries, and the paths a caller offers the desktop (the target folder +
// the first part of each entry's name, each path once).
// A selected playlist's .m3u file (Path, in Folder, which ends with '/') and the planned full paths of its
// entries' copies in playlist order (a track listed twice is copied once and named twice).
struct CopyPlaylist {
  std::string Path;
  std::string Folder;
  std::vector<std::string> Copies;
};

struct CopySet {
  std::vector<CopyEntry> Entries;
  std::vector<CopyPlaylist> Playlists;
  std::vector<std::string> TargetPaths;
  bool LockedSkipped = false;  // a selected item was locked content
};

// A device-supplied name as one part of a path on the computer: SafePathPart, without the characters
// SanitizePath drops; "_" when nothing (or only "." or "..") is left.
std::string CopyNamePart(std::string_view name);

// The file name of a track's copy: FormatTransferToPcFileName, each of its parts (the template's own
// '/' and '\' make folders) made a CopyNamePart; without a track database the device's name is one
// part. The empty text when the device fails.
std::string CopyFileNameOfTrack(KernelDevice& device, const KernelId& track);

// The name of a selected item's copy: a track's formatted file name on a device with a track
// database, else the item's display name made a CopyNamePart; the empty text when the device fails.
std::string GetCopyTargetName(KernelDevice& device, const CPidlLast& item);

// Appends an entry (kind 3, the file's name) for every data file under the device folder, and the
// sub-folders' files with target + the sub-folder's name as their folder. `target` ends with '/'.
void CollectDataFolderForCopy(KernelDevice& device, const KernelId& folder, const std::string& target,
                              std::vector<CopyEntry>& entries);

// Prepares the copy set of the selection into `target` (an existing folder, ending with '/'): tracks of
// artist, album and genre lists and of a one-artist category, playlists (a folder of its own with the
// .m3u file written now; CopyToPc of a selection writes it again with the copies made), data folders and single items. Names taken in the target folder, or twice in
// the set by different items, are numbered. Shows the locked-content message once. Device failures
// reach the caller.
CopySet PrepareCopySet(KernelDevice& device, const CPidlList& selection, const std::string& target);

// Copies the entries one at a time and returns the full paths of the copies made, in order. Before each
// download the dialog's window is registered with SetProgressWindow; the done message is awaited while
// the thread's messages are pumped (until the Manager's window is gone). A failed or refused copy is
// logged, its partial file removed, and the next entry goes on; Cancel ends the run. Between files it
// pauses "Gen_Tx2PC_PauseLength" seconds (1 to 7) when "Gen_Tx2PC_PauseEnable" is set; with
// "JB_Tx2PC_TagWriteBack" set the device's tags are written into each copied track. A copy whose path
// does not lie under `root` once links are resolved is refused. The dialog's window must exist.
// `copies` (optional) receives, for each copy made, the entry's planned path (Folder + Name) and the
// path it was made at (numbered when the name was taken meanwhile).
std::vector<std::string> CopyToPc(CTransferDialog& dialog, TempFile& log, const std::string& root,
                                  const std::vector<CopyEntry>& entries,
                                  std::map<std::string, std::string>* copies = nullptr);

// Plays the tracks with the computer's player: streamed as the stream command does (StreamSelectionToPlayer)
// when the Manager's web server serves the device, else copied into the emptied "flumera" working folder
// and handed to the document opener as an .m3u playlist of the copies.
void PlayOnComputer(CTransferDialog& dialog, TempFile& log, const std::vector<KernelId>& tracks);

// ---- What the namespace's commands run (through theTransferCommands)
// Copies the selection into `targetFolder` (an existing folder, ending with '/') with the transfer
// dialog shown and appends the path of every copy that exists (a track file, a playlist's folder, a data
// folder) to `paths`, each once; true when there is one. Device failures while preparing reach the
// caller.
bool CopySelectionToPc(KernelDevice& device, const CPidlList& selection, const std::string& targetFolder,
                       std::vector<std::string>& paths);
// PlayOnComputer with the transfer dialog shown and the transfer log written.
void PlayTracksOnComputer(KernelDevice& device, const std::vector<KernelId>& tracks);
