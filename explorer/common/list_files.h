// The transfer list files that hand paths from the shell to a launcher process.
//
// Three lists, UTF-8 text with CR LF line ends, one path per line (a reader accepts LF alone too):
//   "_txman.dat"  audio paths; no header.
//   "_txdat.dat"  line 1 the target data folder's first id word as an unsigned decimal, then paths.
//   "_stq.dat"    the staging queue in the working folder's "stageq"; appended, never truncated.
// A hand-off writes its list into a new private sub-folder of the working folder's "tx2device", so
// no hand-off ever replaces or deletes a list that has not been read; the list keeps its name there.
// A reader claims a list by renaming it away first, so two launchers never transfer the same list.
// Only these exact names in these folders are ever read as lists or deleted. Any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kAudioListName = "_txman.dat";
inline constexpr const char* kDataListName = "_txdat.dat";
inline constexpr const char* kStagingListName = "_stq.dat";
inline constexpr const char* kHandOffFolderName = "tx2device";
inline constexpr const char* kStagingFolderName = "stageq";

struct ListWriteResult {
  enum class Error {
    kNone,
    kCannotCreate,     // the folder or the file could not be made or written
    kLineBreakInPath,  // a path holds CR, LF or NUL, which the format cannot carry; nothing written
  };
  Error error = Error::kNone;
  std::string path;     // the list's full path on success
  std::string badPath;  // the refused path for kLineBreakInPath
  bool Ok() const { return error == Error::kNone; }
};

// "Could not set up transfer." and why, for a list that could not be written.
std::string ListSetUpFailure(const ListWriteResult& result);

// Writes a new audio list ("_txman.dat") with the paths in order, in a new sub-folder of tx2device.
ListWriteResult WriteAudioList(const std::vector<std::string>& paths);
// Writes a new data list ("_txdat.dat"): the folder word as "%u", then the paths.
ListWriteResult WriteDataList(uint32_t targetFolderWord, const std::vector<std::string>& paths);
// Appends the paths to the staging queue (created when missing); one write for all of them.
ListWriteResult AppendStagingQueue(const std::vector<std::string>& paths);
// The staging queue's full path.
std::string StagingQueuePath();

enum class ListKind { kNone, kAudio, kData, kStaging };
// What the path names: an audio or data list inside a sub-folder of tx2device, the staging queue
// in stageq, or (kNone) no list at all. Names are compared exactly, folders after resolving links;
// the file itself need not exist.
ListKind ListFileKind(const std::string& path);

// The lines of a list text: split at LF, one CR before it dropped, empty lines kept, a last line
// without a line end kept when it is not empty; a line is cut at a NUL byte.
std::vector<std::string> SplitListLines(std::string_view text);

// The folder word of a data list's first line: leading blanks skipped, then decimal digits up to
// the first other character, as an unsigned 32-bit number; 0 when there is no digit or the number
// does not fit.
uint32_t ParseFolderWord(std::string_view line);

// Claims the list (renamed into a private folder beside it), reads every line and deletes it; a
// hand-off list's sub-folder goes with it. std::nullopt when the list cannot be claimed or read
// (gone, taken by another launcher, not a regular file): a list that was not read stays in place.
std::optional<std::vector<std::string>> TakeListFile(const std::string& path);
