/*
 * Decides whether a track is sent and with which tag fields. CheckTrackTag does it in the file's
 * turn, with log text, counters and possibly a question to the user; PredictTrackRecord reaches
 * the same record silently, ahead of that turn. Both go through TagReadPasses, TagsComplete and
 * CompleteTags, so a change to the rules belongs in those helpers, or the prediction drifts from
 * what is sent.
 */
#include "explorer/transfer/tag_policy.h"

#include <filesystem>

#include "core/player/watched_tag_read.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/trim.h"

TagPolicy TagPolicy::FromSettings() {
  TagPolicy policy;
  policy.AutoSkip = RegistryDwordOr("JB_Tx_ITagSkip", 0) != 0;
  policy.AutoFill = RegistryDwordOr("JB_Tx_ITagFill", 1) != 0;
  policy.SkipCorrupt = RegistryDwordOr("JB_EnableTimedTagReads", 0) != 0;
  std::string fill;
  ReadRegistryString("JB_Tx_ITagFillWith", fill);
  // An empty setting leaves the default text of the struct in place.
  if (!fill.empty()) policy.FillWith = fill;
  return policy;
}

namespace {

// The read of a file's tag that `read` ended: false when the policy skips the file for it. Without "Skip
// files with corrupt tags" a file the reader finds no tag in is named by its path.
bool TagReadPasses(const TagPolicy& policy, WatchedReadResult read, const std::string& path, _AUDIODATA& record) {
  if (read == WatchedReadResult::kReaderFailed && !policy.SkipCorrupt) ReadTagForTransfer(path, record, 1, 1);
  return read == WatchedReadResult::kRead || (read == WatchedReadResult::kReaderFailed && !policy.SkipCorrupt);
}

// Genre is not required here, though CompleteTags fills it once another field is missing.
bool TagsComplete(const _AUDIODATA& record) {
  return !record.Artist.View().empty() && !record.Album.View().empty() && !record.Title.View().empty();
}

// The fields a player with a tag database needs, completed: the title from the file name, the others
// with the fill text.
void CompleteTags(const TagPolicy& policy, const std::string& path, _AUDIODATA& record) {
  // The title is the file name without folder and last extension: "/music/01 Intro.mp3" gives "01
  // Intro".
  if (record.Title.View().empty()) record.Title.Assign(std::filesystem::path(path).stem().string());
  ApplyTagFillDefaults(record, policy.FillWith);
}

}  // namespace

bool CheckTrackTag(CTransferDialog& dialog, const TagPolicy& policy, std::string& line, const std::string& path,
                   _AUDIODATA& record, const FillTagsFn& fillTags, TagReadAhead& readAhead) {
  if (!TagReadPasses(policy, readAhead.Read(path, record), path, record)) {
    ++dialog.SkippedForTagCount;
    line += "tag could not be read, file may be corrupted...";
    return false;
  }
  // Without a track database on the player the fields do not matter, so the record goes out as
  // read, gaps included.
  if (dialog.Device().HasTrackDatabase() == 0) return true;
  if (TagsComplete(record)) {
    line += "tag is good..." +
            Printf("a(%s)b(%s)t(%s)", record.Artist.c_str(), record.Album.c_str(), record.Title.c_str()) + "...";
    return true;
  }
  line += "some required tag fields are missing...";
  // Set before the user is asked, so the fill dialog receives a record that already has a title.
  if (record.Title.View().empty()) record.Title.Assign(std::filesystem::path(path).stem().string());
  // Tested before AutoFill, so skipping wins when both settings are on.
  if (policy.AutoSkip) {
    ++dialog.SkippedForTagCount;
    line += "autoskipping...";
    return false;
  }
  if (policy.AutoFill) {
    line += "autofilling...";
    ++dialog.TagsFilledCount;
  } else if (fillTags && fillTags(FileNameOf(path), record)) {
    line += "manual fill...";
  } else {
    ++dialog.SkippedForTagCount;
    line += "user wanted to skip...";
    return false;
  }
  // Also runs after a manual fill, so fields the user left empty still get the fill text.
  CompleteTags(policy, path, record);
  return true;
}

bool PredictTrackRecord(const TagPolicy& policy, bool database, const std::string& path, _AUDIODATA& record) {
  if (!TagReadPasses(policy, ReadTagWatched(path, record), path, record)) return false;
  if (!database || TagsComplete(record)) return true;
  // With both settings off the user would be asked, which cannot be predicted, so the answer is
  // false.
  if (policy.AutoSkip || !policy.AutoFill) return false;
  CompleteTags(policy, path, record);
  return true;
}

void ApplyTagFillDefaults(_AUDIODATA& record) {
  std::string fill;
  ReadRegistryString("JB_Tx_ITagFillWith", fill);
  ApplyTagFillDefaults(record, fill.empty() ? "<Unknown>" : fill);
}

// Title is left alone; a field that has text is written back trimmed.
void ApplyTagFillDefaults(_AUDIODATA& record, const std::string& fill) {
  for (FixedText* field : {&record.Artist, &record.Album, &record.Genre}) {
    const std::string trimmed(TrimText(field->View()));
    field->Assign(trimmed.empty() ? fill : trimmed);
  }
}
