#include "explorer/transfer/transfer_engine.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/player/watched_tag_read.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/last_transfer.h"
#include "explorer/transfer/transfer_file_steps.h"
#include "explorer/transfer/transfer_manager.h"

namespace {

namespace fs = std::filesystem;

std::mutex services_mutex;

// Made on first use, so that a library's load code may install the services at any point.
TransferShellServices& InstalledServices() {
  static TransferShellServices services;
  return services;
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

std::string ManagerEndedReason() { return theEdition.ManagerTitle + " ended during the transfer"; }

// `count` files are not sent: counted; those of them never tried, `untried`, logged and named in the
// dialog's list.
void LeaveUnsent(CTransferDialog& dialog, TempFile& log, std::size_t count, const std::vector<std::string>& untried) {
  dialog.NotSentCount += static_cast<int32_t>(count);
  for (const std::string& path : untried) {
    log.WriteString(Printf("Not sent: %s.", path.c_str()));
    dialog.ShowFileResult(path, "not sent.");
  }
}

// The run broke off for `reason` (the words of the console's summary and the dialog's end), `count` files
// not sent.
void BreakOff(CTransferDialog& dialog, TempFile& log, std::size_t count, const std::vector<std::string>& untried,
              const std::string& reason) {
  dialog.RunBroken = dialog.CancelFlag = true;
  if (dialog.NotSentReason.empty()) dialog.NotSentReason = reason;
  LeaveUnsent(dialog, log, count, untried);
}

// Why the files after a failure are not sent when the user answers No to going on.
constexpr const char* kStoppedAfterFailure = "stopped after a failure";

// The files that have their outcome so far, each once: sent, skipped (the failed ones among them) or not
// sent. A file taken from the list that this did not count for is still to be told.
int32_t CountedFiles(const CTransferDialog& dialog) {
  return dialog.CompletedCount + dialog.SkippedForTagCount + dialog.AlreadyPresentCount + dialog.OtherSkippedCount +
         dialog.NotSentCount;
}

// After a loop that did not reach its end for the user (Cancel, or No to going on after a failure): the
// `count` files it did not get to, `untried`, are not sent; No makes the run one that broke off.
void LeaveRest(CTransferDialog& dialog, TempFile& log, std::size_t count, const std::vector<std::string>& untried) {
  if (dialog.UserCanceled) {
    LeaveUnsent(dialog, log, count, untried);
  } else if (dialog.CancelFlag && count > 0) {
    BreakOff(dialog, log, count, untried, kStoppedAfterFailure);
  }
}

// A failure came during the file in course, taken when `counted` files had their outcome: once the
// file has its own (the failure came after it was told), it is no longer in course.
void SettleInCourse(const CTransferDialog& dialog, int32_t counted, std::size_t& inCourse, std::string& current) {
  if (inCourse == 0 || CountedFiles(dialog) == counted) return;
  inCourse = 0;
  current.clear();
}

// The files a loop did not get to: the one in course (none when empty) and those after it.
template <typename Files, typename PathOf>
std::vector<std::string> Untried(const std::string& inCourse, const Files& rest, PathOf pathOf) {
  std::vector<std::string> untried;
  if (!inCourse.empty()) untried.push_back(inCourse);
  for (const auto& file : rest) untried.push_back(pathOf(file));
  return untried;
}
const auto kPathItself = [](const std::string& path) -> const std::string& { return path; };

// A failure that ends the run, with `count` files not sent, `untried` of them never tried: said in a
// box, unless the Manager ended or does not answer (stopped), which the run's end says.
void RunFailed(CTransferDialog& dialog, TempFile& log, std::size_t count, const std::vector<std::string>& untried,
               const std::exception& error) {
  if (dialog.Device().PeerGone()) {
    NoteManagerEnded(dialog);
    BreakOff(dialog, log, count, untried, ManagerEndedReason());
    return;
  }
  if (const auto* silent = dynamic_cast<const ManagerSilentException*>(&error)) {
    BreakOff(dialog, log, count, untried, silent->Silence().Text());
    return;
  }
  ShowKernelError(kTransferProblem, error);
  BreakOff(dialog, log, count, untried, "the transfer broke off on an error");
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

  const TransferShellServices services = InstalledTransferShellServices();
  TrackKeyMap keys;
  // Declared before the run's end, so that the conversions still running are awaited after it.
  std::optional<ConversionsAhead> ahead;
  std::size_t seen = 0;
  std::size_t inCourse = 0;  // 1 while a file taken from the list is not done
  std::string current;       // that file, while it is not told
  std::optional<std::string> storageNote;  // where the run's data files go, once asked
  int32_t counted = 0;       // the files with an outcome when it was taken
  try {
    if (!BeginRun(dialog, log, segment, files.size(), synchronising,
                  "You can drop more files onto this dialog box during the transfer."))
      return;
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
      current = path;
      counted = CountedFiles(dialog);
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
        current.clear();
        if (ahead) ahead->Forget(path);
      } else {
        line = DataFileLine(path);
        if (synchronising) {
          line += "data files skipped during sync...skipped.";
          ++dialog.FileNumber;
          ++dialog.OtherSkippedCount;
          log.WriteString(line);
          dialog.ShowFileResult(path, line);
        } else {
          line += DataFileStorageNote(dialog.Device(), segment, storageNote);
          SendDataFile(dialog, log, line, path, segment);
        }
        current.clear();
      }
      // A file that got no outcome (the Manager ended under it) is not sent.
      inCourse = CountedFiles(dialog) == counted ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, !files.empty())) break;
    }
    // What is dropped from now on would not be sent.
    dialog.StopTakingDrops();

    if (dialog.ManagerEnded) {
      BreakOff(dialog, log, files.size() + inCourse, Untried({}, files, kPathItself), ManagerEndedReason());
    } else {
      LeaveRest(dialog, log, files.size(), Untried({}, files, kPathItself));
      EndRun(dialog, log, groups, keys, synchronising, true);
    }
  } catch (const std::exception& error) {
    SettleInCourse(dialog, counted, inCourse, current);
    RunFailed(dialog, log, files.size() + inCourse, Untried(current, files, kPathItself), error);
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
  TrackKeyMap keys;
  std::optional<ConversionsAhead> ahead;
  std::size_t seen = 0;
  std::size_t inCourse = 0;
  std::string current;
  std::optional<std::string> storageNote;
  int32_t counted = 0;
  try {
    if (!BeginRun(dialog, log, segment, work.size(), synchronising, {})) return;
    StartLookAhead(ahead);
    while (!work.empty()) {
      ReviewedFile file = std::move(work.front());
      work.pop_front();
      inCourse = 1;
      counted = CountedFiles(dialog);
      if (seen > 0) --seen;
      if (ahead) {
        const auto pathOf = [](const ReviewedFile& next) -> const std::string& { return next.Path; };
        LookAhead(dialog.Device(), *ahead, seen, work, pathOf, [](const ReviewedFile& next, _AUDIODATA& record) {
          record = next.Record;
          return true;
        });
      }
      const std::string& path = file.Path;
      current = path;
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
        line += DataFileStorageNote(dialog.Device(), segment, storageNote);
        SendDataFile(dialog, log, line, path, segment);
      }
      current.clear();
      inCourse = CountedFiles(dialog) == counted ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, !work.empty())) break;
    }
    // The playlist page has settled which groups become playlists.
    const auto pathOf = [](const ReviewedFile& next) -> const std::string& { return next.Path; };
    if (dialog.ManagerEnded) {
      BreakOff(dialog, log, work.size() + inCourse, Untried({}, work, pathOf), ManagerEndedReason());
    } else {
      LeaveRest(dialog, log, work.size(), Untried({}, work, pathOf));
      EndRun(dialog, log, chosen, keys, synchronising, false);
    }
  } catch (const std::exception& error) {
    const auto pathOf = [](const ReviewedFile& next) -> const std::string& { return next.Path; };
    SettleInCourse(dialog, counted, inCourse, current);
    RunFailed(dialog, log, work.size() + inCourse, Untried(current, work, pathOf), error);
  }
  CloseRun(dialog, log, autoClose);
}

void RunDataTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& folder, const KernelId& segment,
                     const std::vector<std::string>& paths, bool autoClose) {
  std::vector<std::string> files;
  for (const std::string& path : paths) CollectDataFiles(path, 0, files);
  std::size_t taken = 0;
  std::size_t inCourse = 0;
  std::string current;
  std::optional<std::string> storageNote;
  int32_t counted = 0;
  // The files after the one in course.
  const auto rest = [&] { return std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(taken), files.end()); };
  try {
    if (!BeginRun(dialog, log, KernelId{}, files.size(), false, {})) {
      log.Close();
      dialog.FinishRun(autoClose);
      return;
    }
    for (const std::string& path : files) {
      ++taken;
      inCourse = 1;
      current = path;
      counted = CountedFiles(dialog);
      log.WriteString(Printf("File: %s.", path.c_str()));
      dialog.ShowCurrentFile(ShownName(path));
      std::string line = DataFileLine(path) + DataFileStorageNote(dialog.Device(), segment, storageNote);
      SendDataFile(dialog, log, line, path, folder);
      current.clear();
      inCourse = CountedFiles(dialog) == counted ? 1 : 0;
      if (!ContinueAfterFile(dialog, log, taken < files.size())) break;
    }
    if (dialog.ManagerEnded) {
      BreakOff(dialog, log, files.size() - taken + inCourse, rest(), ManagerEndedReason());
    } else {
      LeaveRest(dialog, log, files.size() - taken, rest());
      dialog.Device().CommitChanges();
    }
  } catch (const std::exception& error) {
    SettleInCourse(dialog, counted, inCourse, current);
    RunFailed(dialog, log, files.size() - taken + inCourse, Untried(current, rest(), kPathItself), error);
  }
  CloseRun(dialog, log, autoClose);
}
