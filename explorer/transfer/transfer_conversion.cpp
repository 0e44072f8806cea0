/*
 * Converts a track in two steps, decoding to a temporary WAV and encoding that to the rule's
 * target type, then writes the source's tag into the result. The jobs run elsewhere while this
 * thread pumps messages and waits on the dialog's TranscodeBusy flag. With a ConversionsAhead both
 * steps were done there, and the same sequence only collects their errors and moves the output
 * into place. Every failure adds its reason to the log line and returns an empty path.
 */
#include "explorer/transfer/transfer_conversion.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/device/audio_type.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/message_pump.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "explorer/transcode/transcode_jobs.h"
#include "explorer/transcode/transcode_rules.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

int NeedsTranscode(const std::string& path) {
  if (RegistryDwordOr("Xc2_On", 0) == 0) return 0;
  const uint32_t action = TranscodeRuleAction(GetTranscodeRule(AudioTypeFromPath(path)));
  if (action == 1) return 1;
  if (action != 2) return 0;
  _AUDIODATA record;
  ReadTagForTransfer(path, record, 0, 0);
  // Strictly above the limit: at the default 128 a 128 kbit/s file is sent as it is and a 192 one
  // is converted. The max keeps a negative bitrate from becoming a huge unsigned number.
  return RegistryDwordOr("Xc2_RThr", 128) < static_cast<uint32_t>(std::max(record.Bitrate, 0)) ? 1 : 0;
}

// Only the stem is kept, so sources of the same name in different folders share one target; each
// conversion replaces the file of the one before.
std::string ConvertedPath(const std::string& source) {
  const int targetType = TranscodeRuleTarget(GetTranscodeRule(AudioTypeFromPath(source)));
  return GetTempFolder("xcode") + "/" + fs::path(source).stem().string() + "." + AudioTypeToExtension(targetType);
}

std::string TranscodeForTransfer(CTransferDialog& dialog, std::string& line, const std::string& source,
                                 const _AUDIODATA& record, ConversionsAhead* ahead) {
  const uint32_t rule = GetTranscodeRule(AudioTypeFromPath(source));
  const std::string folder = GetTempFolder("xcode");
  // One fixed name, so two conversions must not run through this path at once.
  const std::string wav = folder + "/tmp.wav";
  const std::string name = fs::path(source).stem().string();

  // A conversion run ahead tells its steps here, in its file's turn; its output is deleted unless sent.
  std::optional<AheadResult> early;
  if (ahead != nullptr) {
    if (!ahead->Holds(source)) {
      // A source not yet held is started now with the rule's settings, so that Take below has a
      // result to wait for.
      const EncoderSettings settings = ReadEncoderSettings(TranscodeRuleTarget(rule));
      ahead->StartNow(source, {TranscodeRuleTarget(rule), settings.Vbr, settings.Value}, [] { PumpMessages(); });
    }
    early.emplace();
  }
  struct EarlyOutput {
    std::optional<AheadResult>& early;
    ~EarlyOutput() {
      if (early && !early->Output.empty()) RemoveFileQuietly(early->Output);
    }
  } earlyOutput{early};
  bool taken = false;

  // Must be called for decoding first and encoding second: with an early result the first call
  // takes it and returns its decode error, the second returns the encode error, and start is not
  // called.
  const auto runJob = [&](const std::string& text, const auto& start) {
    dialog.ShowCurrentFile(text + name);
    if (early) {
      const bool decoding = !taken;
      if (decoding) *early = ahead->Take(source, [] { PumpMessages(); });
      taken = true;
      dialog.SetPos(kFileBar, 100);
      return decoding ? early->DecodeError : early->EncodeError;
    }
    dialog.TranscodeError.store(0);
    // Raised before start(), since a job that ended at once would otherwise have its end
    // overwritten and the loop below would wait forever.
    dialog.TranscodeBusy.store(true);
    start();
    while (dialog.TranscodeBusy.load()) PumpMessages();
    return dialog.TranscodeError.load();
  };

  // Clears what an earlier run may have left under the shared name.
  RemoveFileQuietly(wav);
  if (const int32_t error = runJob("Vornish Decoding...", [&] {
        StartDecodeJob(source, wav, &CTransferDialog::OnTranscodeEvent, &dialog);
      })) {
    line += Printf("Vornish decoding error %d...", error);
    RemoveFileQuietly(wav);
    return {};
  }

  const int targetType = TranscodeRuleTarget(rule);
  std::string extension = AudioTypeToExtension(targetType);
  const std::string target = ConvertedPath(source);
  // A tag writer that ran past its limit on an earlier conversion still holds the file.
  if (TagWriteHolds(target)) {
    line += "tag write still running...";
    return {};
  }
  RemoveFileQuietly(target);
  const EncoderSettings settings = ReadEncoderSettings(targetType);
  // Upper case is for the log line only; the target path was built before.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (targetType == AudioTypeWav)
    line += "Vornishing to WAV...";
  else
    line += Printf("Vornishing to %s %s %d...", extension.c_str(), settings.Vbr ? "VBR" : "CBR", settings.Value);

  if (const int32_t error = runJob("Vornish Encoding...", [&] {
        StartEncodeJob(wav, target, targetType, settings.Vbr, settings.Value, &CTransferDialog::OnTranscodeEvent,
                       &dialog);
      })) {
    line += Printf("Vornish encoding error %d...", error);
    RemoveFileQuietly(wav);
    RemoveFileQuietly(target);
    return {};
  }
  // The early output has its own name until now; it takes the target's name in its file's turn,
  // after the old target was removed.
  if (early) {
    std::error_code error;
    fs::rename(early->Output, target, error);
    early->Output.clear();
    if (error) {
      line += Printf("Vornish encoding error %d...", kTranscodeNoJobs);
      return {};
    }
  }

  _AUDIODATA converted = record;
  // Points the copied record at the converted file, so the tag is not written to the source.
  converted.FileName.Assign(target);
  RemoveFileQuietly(wav);
  // A zero result alone does not stop the file; it is held back only when the writer still holds
  // it.
  if (WriteTagWithTimeout(converted, 1) == 0 && TagWriteHolds(target)) {
    // The late writer deletes the file when it ends; until then it is neither sent nor deleted.
    line += "tag write timed out...";
    DeleteWhenTagWriteEnds(target);
    return {};
  }
  dialog.ShowCurrentFile(fs::path(target).filename().string());
  return target;
}
