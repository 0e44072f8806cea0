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
  if (!fill.empty()) policy.FillWith = fill;
  return policy;
}

bool CheckTrackTag(CTransferDialog& dialog, const TagPolicy& policy, std::string& line, const std::string& path,
                   _AUDIODATA& record, const FillTagsFn& fillTags, TagReadAhead& readAhead) {
  const WatchedReadResult read = readAhead.Read(path, record);
  // Without "Skip files with corrupt tags" a file the reader finds no tag in is named by its path.
  if (read == WatchedReadResult::kReaderFailed && !policy.SkipCorrupt) ReadTagForTransfer(path, record, 1, 1);
  if (read == WatchedReadResult::kTimedOut || (read == WatchedReadResult::kReaderFailed && policy.SkipCorrupt)) {
    ++dialog.SkippedForTagCount;
    line += "tag could not be read, file may be corrupted...";
    return false;
  }
  if (dialog.Device().HasTrackDatabase() == 0) return true;
  if (!record.Artist.View().empty() && !record.Album.View().empty() && !record.Title.View().empty()) {
    line += "tag is good..." +
            Printf("a(%s)b(%s)t(%s)", record.Artist.c_str(), record.Album.c_str(), record.Title.c_str()) + "...";
    return true;
  }
  line += "some required tag fields are missing...";
  const std::string stem = std::filesystem::path(path).stem().string();
  if (record.Title.View().empty()) record.Title.Assign(stem);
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
  if (record.Title.View().empty()) record.Title.Assign(stem);
  ApplyTagFillDefaults(record, policy.FillWith);
  return true;
}

void ApplyTagFillDefaults(_AUDIODATA& record) {
  std::string fill;
  ReadRegistryString("JB_Tx_ITagFillWith", fill);
  ApplyTagFillDefaults(record, fill.empty() ? "<Unknown>" : fill);
}

void ApplyTagFillDefaults(_AUDIODATA& record, const std::string& fill) {
  for (FixedText* field : {&record.Artist, &record.Album, &record.Genre}) {
    const std::string trimmed(TrimText(field->View()));
    field->Assign(trimmed.empty() ? fill : trimmed);
  }
}
