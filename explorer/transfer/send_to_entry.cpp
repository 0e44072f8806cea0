#include "explorer/transfer/send_to_entry.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "compat/ipc/file_lock.h"
#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/process_affinity.h"
#include "core/util/shell_open.h"
#include "explorer/common/report_files.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/path_expansion.h"
#include "explorer/transfer/send_to.h"
#include "explorer/transfer/transfer_engine.h"

namespace {

// The process's command line, its arguments joined by blanks.
std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

KernelId FirstWordId(int32_t word) {
  KernelId id{};
  id.Id[0] = word;
  return id;
}

// Connects as the row says; when the row's Manager is not running, the other Oru Manager (the
// second-generation one serves family 9, the classic one family 6) with its own family code.
void Connect(KernelDeviceClient& client, const LauncherRow& row, std::string_view launcher) {
  if (client.Connect(row.Family, FirstWordId(row.DriverWord), FirstWordId(row.DeviceWord), compat::kNoWindow) == 0 &&
      (row.Family == 9 || row.Family == 6)) {
    const bool classic = row.Family == 9;
    theEdition.InitFromPath(classic ? "pempdok" : "pemdok");
    if (client.Connect(classic ? 6 : 9, FirstWordId(row.DriverWord), FirstWordId(row.DeviceWord), compat::kNoWindow) ==
        0) {
      // Neither runs: the row's Manager is the one the first request reports missing.
      theEdition.InitFromPath(launcher);
      client.Connect(row.Family, FirstWordId(row.DriverWord), FirstWordId(row.DeviceWord), compat::kNoWindow);
    }
  }
  if (row.OpensDevice) client.OpenDevice(0);
}

// The dialog's window for one call: created shown as the message boxes' owner, destroyed on every way
// out.
class ShownDialog {
 public:
  explicit ShownDialog(CTransferDialog& dialog) : dialog_(dialog) {
    dialog_.Create();
    dialog_.Show();
    SetMessageOwner(dialog_.Window());
  }
  ~ShownDialog() {
    SetMessageOwner(compat::kNoWindow);
    dialog_.DestroyWindow();
  }
  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;

 private:
  CTransferDialog& dialog_;
};

// True once the transfer ran (whatever became of its files).
bool Transfer(std::string_view pathsText, std::string_view launcher, KernelDeviceClient& client,
              CTransferDialog& dialog) {
  std::vector<std::string> paths = SplitSendToArguments(pathsText);
  if (paths.empty()) {
    ShowMessage(kNoFilenamesMessage, compat::kMbIconInformation);
    return false;
  }
  theEdition.InitFromPath(launcher);
  const std::optional<LauncherRow> row = FindLauncher(launcher);
  if (!row) {
    ShowMessage(std::string(kInvalidLauncherMessage) + CommandLine(), compat::kMbIconInformation);
    return false;
  }
  Connect(client, *row, launcher);

  SendToPaths taken = TakeSendToLists(std::move(paths));
  if (taken.ListUnreadable) {
    ShowMessage(kListUnreadableMessage, compat::kMbIconInformation);
    return false;
  }
  bool dataMode = taken.DataMode;
  std::vector<std::string> files;
  PlaylistSourceMap groups;
  if (!dataMode) {
    ExpansionLogFile expansionLog;
    ExpansionListFile expansionList;
    expansionLog.Begin();
    expansionList.Begin();
    BuildTransferFileList(expansionLog, expansionList, taken.Paths, files, groups, true, false);
    expansionLog.Close();
    expansionList.Close();
    if (files.empty()) {
      // Why each path gave nothing, before the log.
      std::string why;
      for (const std::string& path : taken.Paths) {
        std::vector<std::string> none;
        why += "\n" + path + ": " + ExpandAlone(path, none);
      }
      // With nobody to answer, the log is named rather than opened for no one.
      if (compat::CurrentUserReach() != compat::UserReach::kPresent) {
        ShowMessage(std::string(kNothingExpandedMessage) + "  The expansion log is " + expansionLog.Path() + ".\n" + why,
                    compat::kMbIconInformation);
      } else if (ShowMessage(std::string(kNothingExpandedQuestion) + "\n" + why,
                             compat::kMbYesNo | compat::kMbIconQuestion) == compat::kIdYes) {
        ShellOpenDocument(expansionLog.Path());
      }
      return false;
    }
    dataMode = std::none_of(files.begin(), files.end(), [](const std::string& file) { return IsTransferableFile(file) != 0; });
  }

  ShownDialog shown(dialog);
  TransferLogFile log;
  log.Begin();
  if (dataMode) {
    // Data mode from a data list: its folder; from a list without audio: the device's root (all zero).
    RunDataTransfer(dialog, log, FirstWordId(static_cast<int32_t>(taken.TargetFolderWord)), FirstWordId(row->Segment),
                    taken.Paths, false);
  } else {
    std::deque<std::string> queue(files.begin(), files.end());
    StartTransfer(dialog, log, FirstWordId(row->Segment), queue, groups, false, false);
  }
  log.Close();
  return true;
}

}  // namespace

bool RunSendTo(std::string_view paths, std::string_view launcher, KernelDeviceClient& client, CTransferDialog& dialog) {
  // The refusal already speaks for the launcher's edition, and the process runs where its settings say.
  theEdition.InitFromPath(launcher);
  ApplyAffinitySetting();
  const std::optional<compat::FileLock> lock = compat::FileLock::TryAcquire(compat::FileLock::NamedPath(kTransferLockName));
  if (!lock) {
    ShowMessage(kTransferRunningMessage, compat::kMbIconInformation);
    return false;
  }
  try {
    return Transfer(paths, launcher, client, dialog);
  } catch (const std::exception& error) {
    // The reason in words where there is one (no Manager, no player ...).
    const std::string reason = error.what();
    ShowMessage(reason.empty() ? std::string(kSendToFailedMessage) : kSendToFailedPrefix + reason,
                compat::kMbIconInformation);
    return false;
  }
}
