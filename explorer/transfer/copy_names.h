// The naming of copy sets: a selection of namespace items becomes one entry per device item with the
// name and the folder of its copy. Track files are named by "JB_Tx2PC_FilenameFormat"; every name that
// comes from the device goes through SafePathPart, so a copy never lands outside the chosen folder. A
// selected playlist becomes a folder holding its tracks and an .m3u file of them. A name that is taken
// in the target folder is never given: the copy is numbered " (2)", " (3)" and so on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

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

// Whether anything (a link too) is at the path.
bool CopyPathExists(const std::string& path);
// The name with " (n)" before the extension of its last part.
std::string NumberedName(const std::string& name, int n);
// Whether `path` lies below `root` (both absolute): lexically, and once the links of its existing
// folders are resolved.
bool PathLiesUnder(const std::string& root, const std::string& path);
// A play list's .m3u text: its copies relative to its folder; with `copies` (planned path -> path made)
// only those made, under the names they got.
std::string CopyPlaylistText(const CopyPlaylist& playlist, const std::map<std::string, std::string>* copies);

// The names claimed in a run: a path given to one item is numbered for any other, and a path that
// exists on the computer is never given.
class CopyNameClaims {
 public:
  // The free name for `name` in `folder`; `duplicate` is set when the same item (by its number: a
  // playlist entry's position does not count) already holds it.
  // `id` null: the name belongs to no device item (an .m3u file).
  std::string Claim(const std::string& folder, const std::string& name, const KernelId* id, bool& duplicate);


 private:
  std::map<std::string, std::optional<KernelId>> claimed_;
};
