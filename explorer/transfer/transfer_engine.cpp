#include "explorer/transfer/transfer_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "compat/ui/ui_services.h"
#include "core/device/audio_type.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/path_parts.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/last_transfer.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/transfer_conversion.h"
#include "explorer/transfer/transfer_manager.h"

namespace {

namespace fs = std::filesystem;

std::mutex services_mutex;

// Made on first use, so that a library's load code may install the services at any point.
TransferShellServices& InstalledServices() {
  static TransferShellServices services;
  return services;
}


// The file name with its extension lower-cased, as the current file shows it.
std::string ShownName(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.stem().string() + extension;
}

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

// One upload request as the loop sees it: the device's result, and for a failure the error code and
// text the client captured with the reply (or the refusal the client raised itself).
struct UploadReply {
  int32_t Result = 0;
  int32_t ErrorCode = 0;
  std::string ErrorText;
};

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

// The start of a data file's line; an audio file the player does not play is sent as data unless
// conversion converts it, which the line says.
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

// Completes the ids of the results that hold a first word alone (an upload whose completion came
// later: its message carries that word alone, and some players find a track only with its further
// words) from one walk of the selected segment's tracks: the last track of each word. Ids not found, or
// a walk that fails, keep the word alone (a reader of the value then looks them up itself).
void ResolveResults(CTransferDialog& dialog) {
  if (!dialog.ResultsUnresolved) return;
  dialog.ResultsUnresolved = false;
  std::unordered_map<int32_t, KernelId> tracks;
  try {
    KernelDevice& device = dialog.Device();
    KernelId id;
    for (int32_t more = device.FirstTrack(id); more != 0; more = device.NextTrack(id)) tracks[id.Id[0]] = id;
  } catch (const std::exception&) {
    return;
  }
  for (KernelId& result : dialog.Results) {
    if (result.Id[1] != 0 || result.Id[2] != 0 || result.Id[3] != 0) continue;
    const auto found = tracks.find(result.Id[0]);
    if (found != tracks.end()) result = found->second;
  }
}

// The Manager ended during the run: `left` files more are not sent. Nothing more is asked of it, and
// nothing is asked of the user: the counts say it.
void NoteManagerEnded(CTransferDialog& dialog, std::size_t left) {
  dialog.ManagerEnded = dialog.RunBroken = dialog.CancelFlag = true;
  dialog.NotSentCount += static_cast<int32_t>(left);
}

// A failure that ends the run, with `left` files not sent: said in a box, unless the Manager ended.
void RunFailed(CTransferDialog& dialog, std::size_t left, const std::exception& error) {
  if (dialog.Device().PeerGone()) {
    NoteManagerEnded(dialog, left);
    return;
  }
  dialog.RunBroken = true;
  ShowKernelError(kTransferProblem, error);
}

// The end of a file: acts on the upload's result, counts and logs it, deletes a converted
// file, commits every 50 completed uploads and stores the results.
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
        NoteManagerEnded(dialog, 0);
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

// Before the run waits on the user: the files sent so far are the Last Transfer on disk, so that a run
// ended there keeps them.
void SettleLastTransfer(CTransferDialog& dialog) {
  if (dialog.LastTransferSaving) dialog.LastTransferSaving->Flush();
}

// After a file: asks whether to go on after a failure while `filesRemain`. False when the loop ends.
bool ContinueAfterFile(CTransferDialog& dialog, TempFile& log, bool filesRemain) {
  if (dialog.ManagerEnded) {
    log.WriteString("Transfer broken off: the Manager ended.");
    return false;
  }
  if (dialog.ErrorFlag && !filesRemain) {
    // Nothing is left to try: the run ends with what it sent.
    dialog.ErrorFlag = dialog.CancelFlag = false;
    return false;
  }
  if (dialog.ErrorFlag) {
    SettleLastTransfer(dialog);
    if (ShowMessage("Would you like to try to transfer the remaining files anyway?",
                    compat::kMbYesNo | compat::kMbIconQuestion) != compat::kIdYes) {
      dialog.CancelFlag = true;
      log.WriteString("User opted to abandon transfer.");
      return false;
    }
    log.WriteString("User opted to try to transfer the remaining files.");
    dialog.ErrorFlag = dialog.CancelFlag = false;
    return true;
  }
  if (dialog.CancelFlag) {
    log.WriteString("Transfer canceled.");
    return false;
  }
  return true;
}

// The start of a loop: title, preparation, the empty list, the header lines and the segment.
// False when there is nothing to send.
bool BeginRun(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::size_t count, bool synchronising,
              const std::string& information) {
  std::string title = synchronising ? "Synchronizing Device to PC" : "Transferring to Device";
  if (theEdition.Kind == 9) title = "Adding to Database";
  log.WriteString(title);
  dialog.PrepareRun(title, information, static_cast<int32_t>(count));
  if (count == 0) {
    dialog.CancelFlag = true;
    log.WriteString("File queue was empty.  No files transferred.");
    dialog.ShowCurrentFile("File queue was empty.  No files transferred.");
    return false;
  }
  KernelDevice& device = dialog.Device();
  dialog.Results.clear();
  dialog.LastTransferValue.clear();
  log.WriteString(Printf("Transfer target is %s and memory segment %d.", device.GetModelName().c_str(), segment.Id[0]));
  device.SelectMemorySegment(segment);
  dialog.RunStartTick = dialog.Now();
  return true;
}

// Sends one data file into `folder`, with its log line begun.
void SendDataFile(CTransferDialog& dialog, TempFile& log, std::string& line, const std::string& path,
                  const KernelId& folder) {
  KernelDevice& device = dialog.Device();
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

// With conversion on, the look-ahead of a loop: one worker per processor, in the conversion folder.
void StartLookAhead(std::optional<ConversionsAhead>& ahead) {
  if (RegistryDwordOr("Xc2_On", 0) != 0)
    ahead.emplace(GetTempFolder("xcode"), ConversionsAhead::WorkersForThisMachine());
}

// The record as an upload of `path` gives it to the device: named by the converted file when `converts`,
// whose size is not known before it is made (0).
_AUDIODATA AsUploaded(const _AUDIODATA& record, const std::string& path, bool converts) {
  _AUDIODATA uploaded = record;
  uploaded.FileName.Assign(converts ? ConvertedPath(path) : path);
  if (converts) uploaded.Size = 0;
  return uploaded;
}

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

// Sends an audio file whose record is settled: the file whose tags the player already
// holds is skipped, a conversion rule converts it first, then the upload request. The track key is
// stored under `path`; `converted` receives the converted file, which the caller deletes.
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

// The end of a loop: the last commit and, for a run that went to its end, the automatic playlists
// (asking first when `ask` is set).
void EndRun(CTransferDialog& dialog, TempFile& log, const PlaylistSourceMap& groups, const TrackKeyMap& keys,
            bool synchronising, bool ask) {
  KernelDevice& device = dialog.Device();
  device.CommitChanges();
  if (device.HasPlaylists() != 0 && !dialog.CancelFlag && !groups.Empty() && !synchronising)
    dialog.PlaylistsCreatedCount = BuildAutoPlaylists(dialog, log, groups, keys, ask);
}

// The end of every run: the log closed, the views refreshed, the dialog finished.
void CloseRun(CTransferDialog& dialog, TempFile& log, bool autoClose) {
  if (dialog.ResultsUnresolved) {
    ResolveResults(dialog);
    SaveLastTransfer(dialog);
  }
  dialog.LastTransferSaving.reset();  // written to its end
  SyncRegistryWrites();
  log.Close();
  RefreshExplorerViews();
  dialog.FinishRun(autoClose);
}

// The files of the data transfer's paths: files as they are, folders walked in name order.
void CollectDataFiles(const std::string& path, int depth, std::vector<std::string>& files) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::is_directory(status)) {
    files.push_back(path);
    return;
  }
  if (depth >= 48) return;
  std::vector<std::string> children;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    children.push_back(it->path().string());
  std::sort(children.begin(), children.end(), [](const std::string& a, const std::string& b) {
    const int order = utf8::CompareNoCase(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  for (const std::string& child : children) CollectDataFiles(child, depth + 1, files);
}

}  // namespace

void SetTransferShellServices(TransferShellServices services) {
  std::lock_guard lock(services_mutex);
  InstalledServices() = std::move(services);
}

TransferShellServices InstalledTransferShellServices() {
  std::lock_guard lock(services_mutex);
  return InstalledServices();
}

void SaveLastTransfer(CTransferDialog& dialog) {
  // The player's id is asked once per run.
  if (dialog.LastTransferValue.empty()) dialog.LastTransferValue = LastTransferValueName(dialog.Device().GetDeviceId());
  // After every file, so without waiting for the disk or this thread: a killed run keeps it all the same
  // (but for a write in course), and the run's end (CloseRun) writes the last and syncs it.
  // Ids still to be completed are stored as first words alone.
  if (!dialog.LastTransferSaving) dialog.LastTransferSaving = std::make_unique<LastTransferSaver>();
  dialog.LastTransferSaving->Save(dialog.LastTransferValue, dialog.Results, !dialog.ResultsUnresolved);
}

void StartTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                   const PlaylistSourceMap& groups, bool synchronising, bool autoClose) {
  dialog.SetCaption("Transfer Manager");
  bool managed = false;
  try {
    managed = !synchronising && RegistryDwordOr("JB_Tx_UseATM", 0) != 0 && dialog.Device().HasTrackDatabase() != 0;
  } catch (const std::exception& error) {
    dialog.RunBroken = true;
    ShowKernelError(kTransferProblem, error);
    return;
  }
  if (managed) {
    RunManagedTransfer(dialog, log, segment, files, groups, synchronising, autoClose);
  } else {
    RunDirectTransfer(dialog, log, segment, files, groups, synchronising, autoClose);
  }
  const TransferShellServices services = InstalledTransferShellServices();
  if (services.refreshRootFolders) services.refreshRootFolders();
  PostViewCommandToExplorers(kViewCommandRefreshAfterTransfer);
}

void RunDirectTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                       const PlaylistSourceMap& groups, bool synchronising, bool autoClose) {
  dialog.ActiveList = &files;
  struct ListRelease {
    CTransferDialog& dialog;
    ~ListRelease() { dialog.ActiveList = nullptr; }
  } release{dialog};
  if (!BeginRun(dialog, log, segment, files.size(), synchronising,
                "You can drop more files onto this dialog box during the transfer."))
    return;

  const TransferShellServices services = InstalledTransferShellServices();
  TrackKeyMap keys;
  // Declared before the run's end, so that the conversions still running are awaited after it.
  std::optional<ConversionsAhead> ahead;
  std::size_t seen = 0;
  std::size_t inCourse = 0;  // 1 while a file taken from the list is not done
  try {
    const TagPolicy policy = TagPolicy::FromSettings();
    if (policy.AutoSkip || policy.AutoFill)
      log.WriteString(std::string(policy.AutoSkip ? "Auto-skipping files with incomplete tags.\n" : "") +
                      (policy.AutoFill ? "Auto-completing incomplete tags." : ""));
    StartLookAhead(ahead);
    TagReadAhead readAhead;
    FillTagsFn fillTags;
    if (services.fillTags) fillTags = [&](const std::string& name, _AUDIODATA& record) {
      SettleLastTransfer(dialog);
      return services.fillTags(name, record);
    };

    while (!files.empty()) {
      const std::string path = std::move(files.front());
      files.pop_front();
      inCourse = 1;
      if (seen > 0) --seen;
      if (ahead) {
        const auto pathOf = [](const std::string& file) -> const std::string& { return file; };
        LookAhead(dialog.Device(), *ahead, seen, files, pathOf, [&](const std::string& file, _AUDIODATA& record) {
          return PredictTrackRecord(policy, dialog.Device().HasTrackDatabase() != 0, file, record);
        });
      }
      log.WriteString(Printf("File: %s.", path.c_str()));
      dialog.ShowCurrentFile(ShownName(path));
      std::string line;
      UploadReply reply;
      KernelId out;
      std::string converted;

      if (IsTransferableFile(path) != 0) {
        line = "File is audio...reading tag...";
        _AUDIODATA record;
        const bool tagPassed = CheckTrackTag(dialog, policy, line, path, record, fillTags, readAhead);
        if (!tagPassed) reply.Result = kUploadSkipped;

        if (tagPassed) reply = SendTrack(dialog, line, path, record, keys, out, converted, ahead);
        // The next file's tag is read while the player takes this one.
        if (reply.Result == kUploadStarted && !files.empty() && IsTransferableFile(files.front()) != 0)
          readAhead.Begin(files.front());
        FinishFile(dialog, log, line, path, reply, out, converted);
        if (ahead) ahead->Forget(path);
      } else {
        line = DataFileLine(path);
        if (synchronising) {
          line += "data files skipped during sync...skipped.";
          ++dialog.FileNumber;
          log.WriteString(line);
          dialog.ShowFileResult(path, line);
        } else {
          SendDataFile(dialog, log, line, path, segment);
        }
      }
      // A file the Manager ended under is not sent.
      inCourse = dialog.ManagerEnded ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, !files.empty())) break;
    }

    if (dialog.ManagerEnded) {
      NoteManagerEnded(dialog, files.size() + inCourse);
    } else {
      EndRun(dialog, log, groups, keys, synchronising, true);
    }
  } catch (const std::exception& error) {
    RunFailed(dialog, files.size() + inCourse, error);
  }
  CloseRun(dialog, log, autoClose);
}

void RunManagedTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                        const PlaylistSourceMap& groups, bool synchronising, bool autoClose) {
  PlaylistSourceMap chosen = groups;
  std::deque<ReviewedFile> work;
  {
    CTransferManagerSheet sheet(std::vector<std::string>(files.begin(), files.end()), chosen, dialog.Window());
    if (sheet.Run() != compat::kIdOk) return;
    std::vector<ReviewedFile> reviewed = sheet.TakeWorkList();
    work.assign(std::make_move_iterator(reviewed.begin()), std::make_move_iterator(reviewed.end()));
  }
  if (!BeginRun(dialog, log, segment, work.size(), synchronising, {})) return;

  TrackKeyMap keys;
  std::optional<ConversionsAhead> ahead;
  std::size_t seen = 0;
  std::size_t inCourse = 0;
  try {
    StartLookAhead(ahead);
    while (!work.empty()) {
      ReviewedFile file = std::move(work.front());
      work.pop_front();
      inCourse = 1;
      if (seen > 0) --seen;
      if (ahead) {
        const auto pathOf = [](const ReviewedFile& next) -> const std::string& { return next.Path; };
        LookAhead(dialog.Device(), *ahead, seen, work, pathOf, [](const ReviewedFile& next, _AUDIODATA& record) {
          record = next.Record;
          return true;
        });
      }
      const std::string& path = file.Path;
      log.WriteString(Printf("File: %s.", path.c_str()));
      dialog.ShowCurrentFile(ShownName(path));
      if (IsTransferableFile(path) != 0) {
        // The record goes as the user left it: its tag is not read again.
        std::string line = "File is audio...";
        KernelId out;
        std::string converted;
        const UploadReply reply = SendTrack(dialog, line, path, file.Record, keys, out, converted, ahead);
        FinishFile(dialog, log, line, path, reply, out, converted);
        if (ahead) ahead->Forget(path);
      } else {
        std::string line = DataFileLine(path);
        SendDataFile(dialog, log, line, path, segment);
      }
      inCourse = dialog.ManagerEnded ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, !work.empty())) break;
    }
    // The playlist page has settled which groups become playlists.
    if (dialog.ManagerEnded) {
      NoteManagerEnded(dialog, work.size() + inCourse);
    } else {
      EndRun(dialog, log, chosen, keys, synchronising, false);
    }
  } catch (const std::exception& error) {
    RunFailed(dialog, work.size() + inCourse, error);
  }
  CloseRun(dialog, log, autoClose);
}

void RunDataTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& folder,
                     const std::vector<std::string>& paths, bool autoClose) {
  std::vector<std::string> files;
  for (const std::string& path : paths) CollectDataFiles(path, 0, files);
  if (!BeginRun(dialog, log, KernelId{}, files.size(), false, {})) {
    log.Close();
    dialog.FinishRun(autoClose);
    return;
  }
  std::size_t taken = 0;
  std::size_t inCourse = 0;
  try {
    for (const std::string& path : files) {
      ++taken;
      inCourse = 1;
      log.WriteString(Printf("File: %s.", path.c_str()));
      dialog.ShowCurrentFile(ShownName(path));
      std::string line = DataFileLine(path);
      SendDataFile(dialog, log, line, path, folder);
      inCourse = dialog.ManagerEnded ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, taken < files.size())) break;
    }
    if (dialog.ManagerEnded) {
      NoteManagerEnded(dialog, files.size() - taken + inCourse);
    } else {
      dialog.Device().CommitChanges();
    }
  } catch (const std::exception& error) {
    RunFailed(dialog, files.size() - taken + inCourse, error);
  }
  CloseRun(dialog, log, autoClose);
}
