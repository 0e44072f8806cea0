// One file's steps in a transfer run (transfer_engine.h): the upload request of a track (skipped when
// the player holds it, converted first when a rule says so) or of a data file, the end of the file (its
// result acted on, counted, logged and shown), and the conversions started ahead of the loop's files.
// Everything runs on the thread that owns the dialog's window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/device/audio_data.h"
#include "core/device/audio_type.h"
#include "core/device/kernel_device.h"
#include "core/device/kernel_id.h"
#include "explorer/common/report_files.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/auto_playlists.h"
#include "explorer/transfer/conversions_ahead.h"
#include "explorer/transfer/transfer_conversion.h"
#include "explorer/transfer/transfer_dialog.h"

// One upload request as the loop sees it: the device's result, and for a failure the error code and
// text the client captured with the reply (or the refusal the client raised itself).
struct UploadReply {
  int32_t Result = 0;
  int32_t ErrorCode = 0;
  std::string ErrorText;
};

// The file name with its extension lower-cased, as the current file shows it.
std::string ShownName(const std::string& path);

// The start of a data file's line; an audio file the player does not play is sent as data unless
// conversion converts it, which the line says.
std::string DataFileLine(const std::string& path);

// The Manager ended during the run. Nothing more is asked of it, and nothing is asked of the user: the
// run's end says it.
void NoteManagerEnded(CTransferDialog& dialog);

// The end of a file: acts on the upload's result, counts and logs it, deletes a converted
// file, commits every 50 completed uploads and stores the results.
void FinishFile(CTransferDialog& dialog, TempFile& log, std::string& line, const std::string& path,
                const UploadReply& reply, const KernelId& out, const std::string& converted);

// The words of a data file's line when the player keeps it on another storage than `segment`, the one it
// was dropped on (its first storage keeps the data files); empty when it goes there. Asked of the device
// once a run: `known` holds the answer for the run's next data files.
const std::string& DataFileStorageNote(KernelDevice& device, const KernelId& segment,
                                       std::optional<std::string>& known);
// Sends one data file into `folder`, with its log line begun.
void SendDataFile(CTransferDialog& dialog, TempFile& log, std::string& line, const std::string& path,
                  const KernelId& folder);

// With conversion on, the look-ahead of a loop: one worker per processor, in the conversion folder.
void StartLookAhead(std::optional<ConversionsAhead>& ahead);

// The record as an upload of `path` gives it to the device: named by the converted file when `converts`,
// whose size is not known before it is made (0).
_AUDIODATA AsUploaded(const _AUDIODATA& record, const std::string& path, bool converts);

// Sends an audio file whose record is settled: the file whose tags the player already
// holds is skipped, a conversion rule converts it first, then the upload request. The track key is
// stored under `path`; `converted` receives the converted file, which the caller deletes.
UploadReply SendTrack(CTransferDialog& dialog, std::string& line, const std::string& path, _AUDIODATA& record,
                      TrackKeyMap& keys, KernelId& out, std::string& converted,
                      std::optional<ConversionsAhead>& ahead);

// Starts the conversions of the files after the `seen` first of `files` (the files after the loop's
// own) while the look-ahead has room; `seen` counts the files looked at (the loop takes one off as it
// takes a file). Only files to be sent are converted: `recordOf` (file, record) gives the record a file
// will be sent with, or false when that is not known yet, and a track the player holds is left out.
template <typename Files, typename PathOf, typename RecordOf>
void LookAhead(KernelDevice& device, ConversionsAhead& ahead, std::size_t& seen, const Files& files, PathOf pathOf,
               RecordOf recordOf) {
  for (; seen < files.size() && ahead.Room(); ++seen) {
    const std::string& path = pathOf(files[seen]);
    if (IsTransferableFile(path) == 0 || NeedsTranscode(path) == 0) continue;
    _AUDIODATA record;
    if (!recordOf(files[seen], record) || device.IsTrackOnDevice(AsUploaded(record, path, true)) != 0) continue;
    const int type = TranscodeRuleTarget(GetTranscodeRule(AudioTypeFromPath(path)));
    const EncoderSettings settings = ReadEncoderSettings(type);
    ahead.Start(path, {type, settings.Vbr, settings.Value});
  }
}
