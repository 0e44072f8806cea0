// Path expansion: what a transfer was given (files, folders, playlists, symbolic links) becomes the
// flat list of files to send, with every decision written to the expansion log.
//
// Folders are walked (entries in case-blind name order, byte order breaking ties), playlists given
// directly are read, symbolic links are followed to their final target, and every other file passes
// the skip rules: no transferable audio type skipped by "Gen_Tx_Skip<EXT>", no data file while
// "Gen_Tx_SkipData" is set or only audio is wanted, no empty or unreadable file. Files from playlists
// skip none of these rules. Every added file also joins its group in the PlaylistSourceMap: its
// folder relative to the transfer root (or to the folder of the input it came from, when the root
// is not part of its path), or the playlist's name.
//
// Runs on the user-interface thread, letting waiting messages run once per folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "explorer/common/report_files.h"
#include "explorer/transfer/playlist_source_map.h"

// The progress window of an expansion: started as "Building file list..." with 100 steps, its text
// set to each folder as it is read, one step per folder (back to 0 after the last).
class ExpansionProgress {
 public:
  virtual ~ExpansionProgress() = default;
  virtual void Start(const std::string& caption, int steps) = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual void Step() = 0;
  virtual void Finish() = 0;
};

// How deep folders and followed links may nest below the inputs.
inline constexpr int kMaxExpansionDepth = 48;

// Expands `paths` (not empty) and appends the files found to `output`, sorted case-blind when
// `sort` is set, writing each to `list` and every decision to `log`; groups go to `map`. With
// `audioOnly`, files that are not transferable audio are left out. `progress` may be null.
// Throws compat::InvalidArgument, after the first two log lines, when `paths` is empty.
void BuildTransferFileList(TempFile& log, TempFile& list, const std::vector<std::string>& paths,
                           std::vector<std::string>& output, PlaylistSourceMap& map, bool sort, bool audioOnly,
                           ExpansionProgress* progress = nullptr);

// Expands one path alone, sorted and logged nowhere, appending the files found to `output`. Returns why
// it gave none (empty when it gave some): the expansion's last verdict ("File contains 0 bytes...
// skipping."), said plainly for a path that does not exist, a web address and a file that is no regular
// file (a pipe, a socket, a device).
std::string ExpandAlone(const std::string& path, std::vector<std::string>& output);

// Tests: a path for which this returns true cannot be opened (a folder listed, a playlist or a file
// read) while expanding. Null restores the file system's own answer. Not thread-safe.
using ExpansionOpenRefusal = std::function<bool(const std::string& path)>;
void SetExpansionOpenRefusal(ExpansionOpenRefusal refusal);
