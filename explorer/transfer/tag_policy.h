// The transfer's tag policy: what the direct loop does with an audio file's tag before its upload
// (read it watched, check the fields a player with a tag database needs, and skip the file or
// complete its fields as the settings and the user decide).
#pragma once

#include <functional>
#include <string>

#include "core/device/audio_data.h"
#include "core/player/watched_tag_read.h"
#include "explorer/transfer/transfer_dialog.h"

// The settings of the policy, read once per run.
struct TagPolicy {
  bool AutoSkip = false;     // "JB_Tx_ITagSkip": skip files with incomplete tags
  bool AutoFill = true;      // "JB_Tx_ITagFill": complete incomplete tags without asking
  bool SkipCorrupt = false;  // "JB_EnableTimedTagReads": skip files whose tag the reader cannot read
  std::string FillWith = "<Unknown>";  // "JB_Tx_ITagFillWith" ("<Unknown>" when empty or absent)
  static TagPolicy FromSettings();
};

// The tag-fill dialog over the file name and the record (TransferShellServices::fillTags).
using FillTagsFn = std::function<bool(const std::string& fileName, _AUDIODATA& record)>;

// Reads the tag of the audio file `path` into the empty `record` (through `readAhead`, which may have
// begun it) and applies the policy, adding the steps to `line` and counting skipped and filled files on
// the dialog. True when the file is to be sent with `record`; false when it is skipped.
bool CheckTrackTag(CTransferDialog& dialog, const TagPolicy& policy, std::string& line, const std::string& path,
                   _AUDIODATA& record, const FillTagsFn& fillTags, TagReadAhead& readAhead);

// The record the direct loop will send the audio file `path` with, for a player with a tag database when
// `database`: read and completed as CheckTrackTag reads and completes it without asking. False when the
// policy skips the file or would ask the user about it.
bool PredictTrackRecord(const TagPolicy& policy, bool database, const std::string& path, _AUDIODATA& record);

// Trims artist, album and genre; each that is then empty gets "JB_Tx_ITagFillWith" ("<Unknown>" when
// that is empty or absent).
void ApplyTagFillDefaults(_AUDIODATA& record);
// The same with the fill text given.
void ApplyTagFillDefaults(_AUDIODATA& record, const std::string& fill);
