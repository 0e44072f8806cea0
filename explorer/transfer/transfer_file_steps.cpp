#include "explorer/transfer/transfer_file_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "compat/ui/ui_services.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/path_parts.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/transfer/transfer_engine.h"

namespace {

namespace fs = std::filesystem;

int64_t FileLength(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
}


// How often an upload's wait looks whether the Manager is still there.
constexpr std::chrono::milliseconds kPeerCheckInterval{25};

// Dispatches what waits for this thread; while the upload still runs, sleeps until the next message,
// task or timer (the completion's messages end the wait at once), or until `until` at the latest.
void PumpOrWait(const CTransferDialog& dialog, std::chrono::steady_clock::time_point until) {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.PumpMessages();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (dialog.WaitingFlag && left.count() > 0) windows.WaitForMessage(left);
}

template <typename Request>
UploadReply Upload(KernelDevice& device, Request request) {
  UploadReply reply;
  try {
    reply.Result = request();
  } catch (const KernelDeviceClientException& refused) {
    // A request the client refuses before sending (a host path too long for the record).
    reply.Result = -1;
    reply.ErrorCode = refused.RecordCode();
    reply.ErrorText = refused.Detail();
    return reply;
  }
  reply.ErrorCode = device.GetTransferErrorCode();
  reply.ErrorText = device.GetTransferErrorText();
  return reply;
}

// How the person at the front turns conversion on: the switch of the Vornish page, or the set-up
// tool's command (naming this edition when it is not the tool's own, Pemmet's).
compat::SettingChange TurnConversionOn(const std::string& desktopTail, const std::string& consoleTail) {
  std::string command = "ferrow-setup ";
  if (theEdition.ProductName != "Pemmet") command += "--edition " + theEdition.ModuleTitle + " ";
  command += "set Xc2_On --dword 1";
  return {"turn on \"Enable Vornish during Transfers\" on the Vornish page of the Options" + desktopTail,
          "run " + command + consoleTail};
}

// A refused type: which it is, and how conversion sends it on the way.
std::string RefusedTypeDescription(const std::string& path) {
  const int type = AudioTypeFromPath(path);
  std::string name = AudioTypeToExtension(type);
  if (name.empty()) {
    name = SplitPath(path).extension;
    name.erase(0, name.find_first_not_of('.'));
  }
  name = utf8::ToUpper(name);
  std::string text = Printf("The player does not accept %s files.", name.c_str());
  if (type >= AudioTypeWav && type <= AudioTypeFlac) {
    const compat::SettingChange change =
        TurnConversionOn(Printf(" and pick a rule there that converts %s files", name.c_str()),
                         Printf(" (the setting Xc2_S%02d holds the rule for %s files)", type, name.c_str()));
    text += " To convert them on the way, " + compat::CurrentUiServices()->HowTo(change) + ".";
  }
  return text;
}

// Shows the failure box of a file and sets the error and cancel flags.
void ReportSendFailure(CTransferDialog& dialog, const std::string& path, const UploadReply& reply) {
  std::string description = reply.Result == kUploadRefusedType ? RefusedTypeDescription(path) : reply.ErrorText;
  if (description.empty()) description = kSendFailedText;
  // A failure that has no code of its own (the Manager could not be asked) shows none.
  const std::string code = reply.ErrorCode != 0 ? Printf("\n\nError code: %d", reply.ErrorCode) : std::string();
  ShowMessage(Printf("Could not send file:\n%s%s\n\nDescription:%s", FileNameOf(path).c_str(), code.c_str(),
                     description.c_str()),
              compat::kMbIconInformation);
  dialog.ErrorFlag = true;
  dialog.CancelFlag = true;
}

}  // namespace

std::string ShownName(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.stem().string() + extension;
}

std::string DataFileLine(const std::string& path) {
  const int type = AudioTypeFromPath(path);
  if (type < AudioTypeWav || type > AudioTypeFlac) return "File is data...";
  const std::string name = utf8::ToUpper(AudioTypeToExtension(type));
  if (RegistryDwordOr("Xc2_On", 0) != 0)
    return Printf("File is data (the player does not play %s files, and their Vornish rule does not convert them)...",
                  name.c_str());
  const std::string how = compat::CurrentUiServices()->HowTo(TurnConversionOn("", ""));
  return Printf("File is data (the player does not play %s files; to convert them, %s)...", name.c_str(), how.c_str());
}

void NoteManagerEnded(CTransferDialog& dialog) { dialog.ManagerEnded = dialog.RunBroken = dialog.CancelFlag = true; }

void FinishFile(CTransferDialog& dialog, TempFile& log, std::string& line, const std::string& path,
                const UploadReply& reply, const KernelId& out, const std::string& converted) {
  KernelDevice& device = dialog.Device();
  ++dialog.FileNumber;
  // A request the client could not make because the Manager ended.
  const bool requestLost = reply.Result == -1 && device.PeerGone();
  switch (requestLost ? kUploadStarted : reply.Result) {
    case kUploadStarted:
    case kUploadDone: {
      if (requestLost) {
        dialog.WaitingFlag = true;
      } else if (reply.Result == kUploadStarted) {
        // The completion message clears the flag; only the end of the Manager ends the wait early,
        // looked for once per kPeerCheckInterval rather than on every turn. A stopped Manager is named
        // while it is stopped, and the wait goes on.
        auto nextPeerCheck = std::chrono::steady_clock::now();
        std::string silence;
        while (dialog.WaitingFlag) {
          if (std::chrono::steady_clock::now() >= nextPeerCheck) {
            if (device.PeerGone()) break;
            if (std::string now = device.PeerSilence(); now != silence) {
              silence = std::move(now);
              dialog.ShowManagerSilence(silence);
            }
            nextPeerCheck = std::chrono::steady_clock::now() + kPeerCheckInterval;
          }
          PumpOrWait(dialog, nextPeerCheck);
        }
        if (!silence.empty()) dialog.ShowManagerSilence({});
      } else {
        line += "synchronous...";
        dialog.SetPos(kFileBar, 100);
      }
      const bool completed = reply.Result == kUploadDone || (!dialog.WaitingFlag && dialog.LastDoneResult == 0);
      dialog.EndUpload(completed);
      if (completed) {
        if (reply.Result == kUploadDone) {
          dialog.Results.push_back(out);
        } else {
          dialog.ResultsUnresolved = true;  // completed at the run's end
        }
        ++dialog.CompletedCount;
        line += "complete.";
      } else if (dialog.WaitingFlag) {
        dialog.WaitingFlag = false;
        line += requestLost ? "not sent (the Manager ended)."
                            : "error (the Manager ended before the upload completed).";
        // The loop counts this file among those not sent.
        NoteManagerEnded(dialog);
      } else if (dialog.CancelFlag) {
        ++dialog.OtherSkippedCount;
        line += "canceled.";
      } else {
        ++dialog.OtherSkippedCount;
        ++dialog.FailedCount;
        line += Printf("error (0x%x)(0x%x).", static_cast<unsigned>(dialog.LastDoneResult),
                       static_cast<unsigned>(reply.ErrorCode));
        ReportSendFailure(dialog, path, {dialog.LastDoneResult, dialog.LastDoneResult, reply.ErrorText});
      }
      break;
    }
    case kUploadSkipped:
      line += "skipped.";
      break;
    case kUploadAlreadyThere:
      ++dialog.AlreadyPresentCount;
      line += "already exists...skipped.";
      break;
    case kUploadMemoryFull:
      ++dialog.OtherSkippedCount;
      ++dialog.FailedCount;
      line += "memory is full.";
      ShowMessage("Memory is full.", compat::kMbIconInformation);
      dialog.ErrorFlag = dialog.CancelFlag = true;
      break;
    case kUploadNotActivated:
      ++dialog.OtherSkippedCount;
      line += "not activated for transfer...skipped.";
      dialog.SetPos(kFileBar, 100);
      ShowMessage(
          "This protected file has not yet been activated for use on this computer.\nIt will not be "
          "transferred.\n\nTry activating this file and transferring again.",
          compat::kMbIconInformation);
      break;
    case kUploadUnreadable:
      ++dialog.OtherSkippedCount;
      ++dialog.FailedCount;
      line += "could not read source file...skipped.";
      break;
    default:
      ++dialog.OtherSkippedCount;
      ++dialog.FailedCount;
      line += Printf("error (0x%x)(0x%x).", static_cast<unsigned>(reply.Result), static_cast<unsigned>(reply.ErrorCode));
      ReportSendFailure(dialog, path, reply);
      break;
  }
  // An upload that did not start adds nothing to the throughput.
  dialog.EndUpload(false);
  if (!converted.empty()) RemoveFileQuietly(converted);
  // An ended Manager is asked nothing more.
  if (dialog.CompletedCount % 50 == 0 && !dialog.ManagerEnded) device.CommitChanges();
  dialog.OnProgress(100);
  log.WriteString(line);
  dialog.ShowFileResult(path, line);
  if (!dialog.ManagerEnded || !dialog.LastTransferValue.empty()) SaveLastTransfer(dialog);
}

const std::string& DataFileStorageNote(KernelDevice& device, const KernelId& segment,
                                       std::optional<std::string>& known) {
  if (known) return *known;
  KernelId first;
  if (device.HasMemorySegments() == 0 || device.FirstMemorySegment(first) == 0 || segment == first) {
    known.emplace();
  } else {
    known = "goes to " + device.GetMemorySegmentName(first) + " (the player keeps data files there)...";
  }
  return *known;
}

void SendDataFile(CTransferDialog& dialog, TempFile& log, std::string& line, const std::string& path,
                  const KernelId& folder) {
  KernelDevice& device = dialog.Device();
  if (dialog.UserCanceled) {
    line += "canceled before its upload...";
    ++dialog.NotSentCount;
    FinishFile(dialog, log, line, path, {kUploadSkipped, 0, {}}, {}, {});
    return;
  }
  line += "starting transfer...";
  device.SetProgressWindow(dialog.Window());
  dialog.BeginUpload(FileLength(path));
  dialog.WaitingFlag = true;
  KernelId out;
  const UploadReply reply = Upload(device, [&] { return device.UploadDataFile(path.c_str(), folder, out); });
  if (reply.Result != kUploadStarted) dialog.WaitingFlag = false;
  if (reply.Result == kUploadSkipped) ++dialog.OtherSkippedCount;
  FinishFile(dialog, log, line, path, reply, out, {});
}

void StartLookAhead(std::optional<ConversionsAhead>& ahead) {
  if (RegistryDwordOr("Xc2_On", 0) != 0)
    ahead.emplace(GetTempFolder("xcode"), ConversionsAhead::WorkersForThisMachine());
}

_AUDIODATA AsUploaded(const _AUDIODATA& record, const std::string& path, bool converts) {
  _AUDIODATA uploaded = record;
  uploaded.FileName.Assign(converts ? ConvertedPath(path) : path);
  if (converts) uploaded.Size = 0;
  return uploaded;
}

UploadReply SendTrack(CTransferDialog& dialog, std::string& line, const std::string& path, _AUDIODATA& record,
                      TrackKeyMap& keys, KernelId& out, std::string& converted,
                      std::optional<ConversionsAhead>& ahead) {
  KernelDevice& device = dialog.Device();
  keys[path] = KernelDevice::MakeTrackKey(record.Artist.c_str(), record.Album.c_str(), record.Title.c_str());
  // Conversion off ("Xc2_On", read once per run): no look-ahead and nothing to convert.
  const bool converts = ahead && NeedsTranscode(path) != 0;
  // Asked before anything is converted, as the upload will ask.
  if (device.IsTrackOnDevice(AsUploaded(record, path, converts)) != 0) return {kUploadAlreadyThere, 0, {}};
  std::string uploadPath = path;
  if (converts) {
    converted = TranscodeForTransfer(dialog, line, path, record, &*ahead);
    if (converted.empty()) {
      ++dialog.OtherSkippedCount;
      return {kUploadSkipped, 0, {}};
    }
    uploadPath = converted;
    _AUDIODATA again;
    if (ReadTagWithTimeout(converted, again, 1, 0) != 0) {
      record.Bitrate = again.Bitrate;
      record.FileType = again.FileType;
      record.Size = again.Size;
    }
    dialog.ShowCurrentFile(fs::path(converted).stem().string());
  }
  // Cancelled while the file was prepared: its upload does not begin.
  if (dialog.UserCanceled) {
    line += "canceled before its upload...";
    ++dialog.NotSentCount;
    return {kUploadSkipped, 0, {}};
  }
  if (TagWriteHolds(uploadPath)) {
    line += "tag write still running...";
    ++dialog.OtherSkippedCount;
    return {kUploadSkipped, 0, {}};
  }
  line += "starting transfer...";
  device.SetProgressWindow(dialog.Window());
  dialog.BeginUpload(record.Size);
  dialog.WaitingFlag = true;
  UploadReply reply = Upload(device, [&] { return device.UploadTrack(uploadPath.c_str(), record, out); });
  if (reply.Result != kUploadStarted) dialog.WaitingFlag = false;
  if (reply.Result == kUploadSkipped) ++dialog.OtherSkippedCount;
  return reply;
}
