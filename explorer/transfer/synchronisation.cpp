/*
 * Compares the files found in the configured folders with the player's tracks and hands the
 * difference to the transfer engine. The lock comes first and is held until the return, so neither
 * a Send-To nor a second analysis can start meanwhile. The folders are then expanded into files,
 * and each file's tag decides whether it joins the queue. The dialog supplies the device for that
 * check before its window is created for the transfer.
 */
#include "explorer/transfer/synchronisation.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "compat/ipc/file_lock.h"
#include "compat/ui/ui_services.h"
#include "core/player/watched_tag_read.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/path_expansion.h"
#include "explorer/transfer/send_to_entry.h"
#include "explorer/transfer/transfer_engine.h"

namespace {

// Splits the setting at '|' and drops empty pieces: "/a||/b|" gives "/a" and "/b". Blanks around a
// folder are kept.
std::vector<std::string> SyncFolders() {
  std::string text;
  ReadRegistryString("JB_Tx_SyncFolderList", text);
  std::vector<std::string> folders;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('|', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) folders.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return folders;
}

}  // namespace

void RunSynchronisation(CTransferDialog& dialog) {
  const std::optional<compat::FileLock> lock =
      compat::FileLock::TryAcquire(compat::FileLock::NamedPath(kTransferLockName));
  if (!lock) {
    ShowMessage(kTransferRunningMessage, compat::kMbIconInformation);
    return;
  }
  const std::vector<std::string> folders = SyncFolders();
  if (folders.empty()) {
    ShowMessage(kNoSyncFoldersMessage, compat::kMbIconInformation);
    return;
  }
  uint32_t logging = 0;
  ReadRegistryDword("JB_Tx_SyncLogging", logging);
  // Without logging the analysis writes into a report that never starts (its lines are dropped).
  TempFile syncLog(logging != 0 ? GetSyncLogPath() : std::string());
  if (logging != 0) syncLog.Begin();

  try {
    std::vector<std::string> files;
    PlaylistSourceMap groups;
    ExpansionLogFile expansionLog;
    ExpansionListFile expansionList;
    expansionLog.Begin();
    expansionList.Begin();
    // The last flag is the one that differs from the Send-To entry's call.
    BuildTransferFileList(expansionLog, expansionList, folders, files, groups, true, true);
    expansionLog.Close();
    expansionList.Close();

    KernelDevice& device = dialog.Device();
    for (const std::string& folder : folders) syncLog.WriteString("Folder: " + folder + ".");
    std::deque<std::string> missing;
    int present = 0;
    for (const std::string& file : files) {
      _AUDIODATA record;
      // The device is asked only about a record that was really read; a file whose tag could not
      // be read counts as missing and is queued.
      if (ReadTagWatched(file, record) == WatchedReadResult::kRead && device.IsTrackOnDevice(record) != 0) {
        ++present;
        syncLog.WriteString("On the device: " + file + ".");
      } else {
        missing.push_back(file);
        syncLog.WriteString("To be sent: " + file + ".");
      }
    }
    syncLog.WriteString(std::to_string(missing.size()) + " files to send, " + std::to_string(present) +
                        " already on the device.");
    // Closed before the transfer starts, so the analysis is complete on disk whatever becomes of
    // the run.
    syncLog.Close();

    dialog.Create();
    SetMessageOwner(dialog.Window());
    TransferLogFile log;
    log.Begin();
    // Runs even when nothing is missing, with an all-zero id where the Send-To entry passes its
    // launcher's segment word.
    StartTransfer(dialog, log, KernelId{}, missing, groups, true, false);
    log.Close();
  } catch (const std::exception& error) {
    ShowKernelError(kTransferProblem, error);
  }
  // Reset after the catch, so an error from the transfer is still shown with the dialog as owner,
  // and before the window that owns the boxes is destroyed.
  SetMessageOwner(compat::kNoWindow);
  dialog.DestroyWindow();
}
