// Copies a directory tree from one volume to another (a firmware package's "system/" onto the player's
// system partition), recreating each directory and copying each file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/msc/file_system.h"

namespace oru {

// Joins a volume directory and a path relative to it: one "/" between them, a leading "/" of `relative`
// dropped, and no trailing "/" ("system/" and "/" give "system"; "/" and "/" give "", the root).
std::string JoinVolumePath(const std::string& directory, const std::string& relative);

// Copies everything below `source_dir` of `source` into `destination_dir` of `destination`, creating the
// destination directory and every directory below it; existing files are replaced. `progress` (may be
// null) gets (position, 10,000,000) before each entry, each entry closing a twentieth of the distance
// left; its answer is ignored.
// 0, or the first failure, which ends the copy and keeps what was already copied: an open, a stat, a
// stream copy or a directory creation; ORU_E_NOTIMPL for an entry that is neither a file nor a
// directory; ORU_E_BAD_FORMAT for an entry name that is empty, ".", "..", "..." or holds "/", "\" or a
// NUL (nothing is written for it). Both volumes are used from the calling thread only.
OruResult CopyTree(FileSystem* source, const std::string& source_dir, FileSystem* destination,
                   const std::string& destination_dir, OruSimpleProgress* progress);

// What CopyTree would write below a directory: its directories and the sizes of its files.
struct TreeSurvey {
  uint32_t directories = 0;
  std::vector<uint32_t> file_sizes;
};

// Walks `source_dir` of `source` as CopyTree reads it, writing nothing, into *survey (the directory
// itself not counted). 0, or what CopyTree would fail with for the same tree (an open, a stat,
// ORU_E_NOTIMPL for an entry that is neither a file nor a directory, ORU_E_BAD_FORMAT for a name it
// refuses); ORU_E_BAD_FORMAT as soon as more than `max_entries` entries were found.
OruResult SurveyTree(FileSystem* source, const std::string& source_dir, uint32_t max_entries, TreeSurvey* survey);

}  // namespace oru
