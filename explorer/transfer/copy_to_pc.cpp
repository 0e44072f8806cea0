/*
 * Downloads the entries of a copy set one after another and reports each in the dialog and the
 * log. CopySelectionToPc prepares the set, shows the dialog, runs CopyToPc and then rewrites the
 * playlists from the map of copies made. For each entry CopyToPc settles a free path, and Download
 * sends the request and pumps messages until the dialog's WaitingFlag falls. The dialog carries
 * the state shared between these steps: the cancel and waiting flags, the last result and the
 * counters. Every helper adds to the same text line, which is logged once the entry is finished.
 */
#include "explorer/transfer/copy_to_pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/device/device_exception.h"
#include "core/player/stream_playlist.h"
#include "core/player/track_names.h"
#include "core/player/watched_tag_write.h"
#include "core/query/device_query.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/selection_ids.h"
#include "explorer/transfer/playlist_files.h"

namespace {

namespace fs = std::filesystem;

// A download start that the device answers with "try again" is repeated this long.
constexpr int64_t kBusyWaitMs = 30000;
constexpr int32_t kDownloadTryAgain = 2;

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // A link does not count as a file here, even when it points to one. Both the check of a finished
  // copy and the removal of a partial one depend on this.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}


int64_t ItemSize(KernelDevice& device, const CopyEntry& entry) {
  try {
    // The size only goes to the dialog's BeginUpload, so a negative or unreadable size becomes 0
    // and does not stop the copy.
    return std::max<int64_t>(0, entry.Kind == kCopyKindTrack ? device.GetTrackSize(entry.Id) : device.GetDataFileSize(entry.Id));
  } catch (const KernelDeviceException&) {
    return 0;
  }
}

// A failed copy's result code, followed by its words when it carries a C run-time error number
// (0x80041000 | errno).
std::string DoneResultText(int32_t result) {
  const auto code = static_cast<uint32_t>(result);
  std::string text = Printf("0x%x", code);
  // The upper 20 bits mark the kind of error and the lower 12 hold the errno. 0x80041002 keeps
  // 0x80041000 under the first mask and 2 under the second, so the words for errno 2 follow the
  // code.
  if ((code & 0xFFFFF000u) == 0x80041000u && (code & 0xFFFu) != 0)
    text += ": " + std::string(std::strerror(static_cast<int>(code & 0xFFFu)));
  return text;
}

// kFailed costs one entry and the run goes on; kRunBroken means no further done message can come,
// so CopyToPc ends the run.
enum class Copied { kDone, kFailed, kRunBroken };

// Downloads one entry to `path` and waits for its done message, adding the outcome to `line`.
Copied Download(CTransferDialog& dialog, const CopyEntry& entry, const std::string& path, std::string& line) {
  KernelDevice& device = dialog.Device();
  line += "starting transfer...";
  dialog.BeginUpload(ItemSize(device, entry));
  int32_t result = 0;
  try {
    device.SetProgressWindow(dialog.Window());
    // Raised before the request is sent: if it were raised afterwards, a done message handled in
    // between would be missed and the wait below would go on for nothing.
    dialog.WaitingFlag = true;
    const int64_t began = dialog.Now();
    // Asks again only while the answer is "try again", for up to 30 seconds. Pumping between the
    // tries lets a click on Cancel reach the dialog.
    while ((result = device.DownloadTrack(entry.Id, path.c_str())) == kDownloadTryAgain && !dialog.CancelFlag &&
           dialog.Now() - began < kBusyWaitMs) {
      PumpMessages();
    }
  } catch (const KernelDeviceException& refused) {
    // A request the client refuses before sending (a path too long for the record) or a failed one.
    dialog.WaitingFlag = false;
    line += "error (" + refused.Detail() + ").";
    return Copied::kFailed;
  }
  // A request that was not accepted brings no done message to wait for, so the flag is lowered by
  // hand.
  if (result != 0) {
    dialog.WaitingFlag = false;
    line += result == kDownloadTryAgain ? "error (the player stayed busy)." : Printf("error (0x%x).", static_cast<unsigned>(result));
    return Copied::kFailed;
  }
  bool cancelled = false;
  while (dialog.WaitingFlag && !device.PeerGone()) {
    // Cancel is sent to the device once, and the loop then keeps waiting, because the download is
    // over only when its done message has arrived.
    if (dialog.CancelFlag && !cancelled) {
      cancelled = true;
      try {
        device.CancelDownload();
      } catch (const KernelDeviceException&) {
        // The copy ends with its done message all the same.
      }
    }
    PumpMessages();
  }
  // A flag still raised here means the loop ended because the peer is gone, not because the copy
  // finished.
  if (dialog.WaitingFlag) {
    dialog.WaitingFlag = false;
    line += "error (the Manager ended before the copy completed).";
    return Copied::kRunBroken;
  }
  // A result of 0 is not enough: the file must be there too. A cancel that comes too late, after
  // the copy finished well, still counts as complete.
  if (dialog.LastDoneResult != 0 || !IsRegularFile(path)) {
    line += cancelled ? "canceled." : "error (" + DoneResultText(dialog.LastDoneResult) + ").";
    return Copied::kFailed;
  }
  line += "complete.";
  return Copied::kDone;
}

// Writes the device's tags into a copied track through the watched tag write.
void WriteBackTags(KernelDevice& device, const CopyEntry& entry, const std::string& path, std::string& line) {
  _AUDIODATA record;
  try {
    // Problems with the tags only add words to the line; the copy itself stays counted as
    // completed.
    device.GetTrackInfo(entry.Id, record);
  } catch (const KernelDeviceException& error) {
    line += "..tags not read (" + error.Detail() + ").";
    return;
  }
  if (!FixedPath::Fits(path)) {
    line += "..tags not written (the path is too long).";
    return;
  }
  // Set after GetTrackInfo has filled the record, so that the tags go into the copy on the
  // computer.
  record.FileName.Assign(path);
  line += WriteTagWithTimeout(record, 1) == 1 ? "..tags written." : "..tags not written.";
}

// Lets `seconds` pass on the dialog's clock, the window alive, unless the run is cancelled.
void PauseBetweenFiles(CTransferDialog& dialog, uint32_t seconds) {
  // Widened to 64 bits before the multiplication; 3 seconds give a deadline 3000 ms from now.
  const int64_t until = dialog.Now() + int64_t{seconds} * 1000;
  while (!dialog.CancelFlag && dialog.Now() < until) PumpMessages();
}

}  // namespace

ShownCopyDialog::ShownCopyDialog(CTransferDialog& dialog) : dialog_(dialog), owner_(GetMessageOwnerWnd()) {
  // The window must be created before its handle can become the message owner. The earlier owner
  // was already saved in the initializer list.
  dialog_.Create();
  dialog_.Show();
  SetMessageOwner(dialog_.Window());
}

ShownCopyDialog::~ShownCopyDialog() {
  // The earlier owner is put back first, so that message boxes are not left with a destroyed
  // window as their owner.
  SetMessageOwner(owner_);
  dialog_.DestroyWindow();
}

std::vector<std::string> CopyToPc(CTransferDialog& dialog, TempFile& log, const std::string& root,
                                  const std::vector<CopyEntry>& entries, std::map<std::string, std::string>* copies) {
  KernelDevice& device = dialog.Device();
  std::vector<std::string> made;
  log.WriteString(kCopyTitle);
  dialog.PrepareRun(kCopyTitle, "", static_cast<int32_t>(entries.size()));
  dialog.RunStartTick = dialog.Now();
  const bool pause = RegistryDwordOr("Gen_Tx2PC_PauseEnable", 0) != 0;
  // Values outside the range are pulled in: 0 becomes 1 second and 60 becomes 7.
  const uint32_t pauseSeconds = std::clamp<uint32_t>(RegistryDwordOr("Gen_Tx2PC_PauseLength", 1), 1, 7);
  const bool writeBack = RegistryDwordOr("JB_Tx2PC_TagWriteBack", 0) != 0;
  for (const CopyEntry& entry : entries) {
    if (dialog.CancelFlag) {
      log.WriteString("Transfer canceled.");
      break;
    }
    // No pause comes before the first file, while FileNumber is still 0.
    if (pause && dialog.FileNumber > 0) PauseBetweenFiles(dialog, pauseSeconds);
    // Each try numbers entry.Name afresh, so "a.mp3" goes to "a (2).mp3" and then "a (3).mp3", not
    // to "a (2) (3).mp3".
    std::string name = entry.Name;
    // A name taken since the set was prepared is numbered now.
    for (int n = 2; CopyPathExists(entry.Folder + name); ++n) name = NumberedName(entry.Name, n);
    const std::string path = entry.Folder + name;
    ++dialog.FileNumber;
    dialog.ShowCurrentFile(fs::path(name).filename().string());
    std::string line = path + "...";
    Copied copied = Copied::kFailed;
    // Checked before the folders are created, so a refused path leaves no folders behind.
    if (!PathLiesUnder(root, path)) {
      line += "refused (the path leaves the target folder).";
    } else {
      std::error_code error;
      fs::create_directories(fs::path(path).parent_path(), error);
      copied = Download(dialog, entry, path, line);
      // Pairs with BeginUpload in Download; a refused entry reaches neither.
      dialog.EndUpload(copied == Copied::kDone);
      // A copy that did not complete leaves nothing behind (the name was free before it).
      if (copied != Copied::kDone && IsRegularFile(path)) RemoveFileQuietly(path);
    }
    if (copied == Copied::kDone) {
      ++dialog.CompletedCount;
      if (writeBack && entry.Kind == kCopyKindTrack) WriteBackTags(device, entry, path, line);
      made.push_back(path);
      // The key is the planned path, not the numbered one, because the playlists know their tracks
      // by the planned path.
      if (copies != nullptr) (*copies)[entry.Folder + entry.Name] = path;
    } else {
      ++dialog.OtherSkippedCount;
      // Each entry that was tried but not completed counts as skipped, but as failed only when the
      // user did not cancel. Entries not reached after a cancel are not counted at all.
      if (!dialog.CancelFlag) ++dialog.FailedCount;
      if (copied == Copied::kRunBroken) dialog.RunBroken = true;
    }
    dialog.OnProgress(100);
    log.WriteString(line);
    // Drops the path and the three dots after it, so "/t/a.mp3...starting transfer...complete." is
    // shown as "starting transfer...complete."
    dialog.ShowFileResult(path, line.substr(path.size() + 3));
    if (copied == Copied::kRunBroken) {
      dialog.CancelFlag = dialog.ErrorFlag = true;
      break;
    }
  }
  // Reached after a cancel and a broken run too, so the dialog is finished in the same way each
  // time.
  dialog.FinishRun(true);
  return made;
}

bool CopySelectionToPc(KernelDevice& device, const CPidlList& selection, const std::string& targetFolder,
                       std::vector<std::string>& paths) {
  // Prepared before the dialog exists, so a device failure here leaves without a window having
  // been opened.
  const CopySet set = PrepareCopySet(device, selection, targetFolder);
  CTransferDialog dialog(device);
  {
    const ShownCopyDialog shown(dialog);
    TransferLogFile log;
    log.Begin();
    std::map<std::string, std::string> copies;
    CopyToPc(dialog, log, targetFolder, set.Entries, &copies);
    log.Close();
    // Each play list names the copies that were made, under the names they got.
    for (const CopyPlaylist& playlist : set.Playlists) {
      // Opened without O_CREAT: a list that was deleted during the run is not made again. O_TRUNC
      // discards the planned names written earlier.
      const int fd = ::open(playlist.Path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      compat::WriteAll(fd, CopyPlaylistText(playlist, &copies));
      ::close(fd);
    }
  }
  // Kept apart from `paths`, which may already hold entries from the caller and so cannot tell
  // whether this call added one.
  bool any = false;
  for (const std::string& path : set.TargetPaths) {
    // Target paths were listed before any download, so those for which nothing was made are passed
    // over.
    if (!CopyPathExists(path)) continue;
    paths.push_back(path);
    any = true;
  }
  return any;
}

