/*
 * Serves the copy and play commands by checking the selection and the target here and passing the
 * work to function pointers in theTransferCommands. The copy command clears theCopyRefusal first
 * and fills it at each point where it gives up, so the text concerns the latest copy command. A
 * null function pointer means that nothing is copied or played, without a message.
 */
#include "explorer/shell/commands/copy_commands.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "compat/ui/ui_services.h"
#include "core/device/sortable_arrays.h"
#include "core/player/stream_playlist.h"
#include "core/query/device_query.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/selection_ids.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/transfer_commands.h"

namespace {

namespace fs = std::filesystem;

std::string theCopyRefusal;

std::string HomeFolder() {
  // A relative or unset HOME is not usable as a start folder, so the root is taken instead.
  const char* home = std::getenv("HOME");
  return home != nullptr && *home == '/' ? std::string(home) : std::string("/");
}

}  // namespace

const std::string& LastCopyRefusal() { return theCopyRefusal; }

void ChooseFolderAndCopyToPc(const compat::ItemIdList* folder, const CPidlList& selection) {
  theCopyRefusal.clear();
  if (selection.empty()) {
    theCopyRefusal = "copied nothing: nothing was selected";
    ShowMessage(kNothingToCopyMessage, compat::kMbIconInformation);
    return;
  }
  std::string last;
  ReadRegistryString("Zev_Tx2PC_LastFolder", last);
  if (last.empty()) last = HomeFolder();
  const std::optional<std::string> chosen =
      compat::CurrentUiServices()->PickFolder(kChooseCopyFolderTitle, last, GetMessageOwnerWnd());
  if (!chosen) {
    theCopyRefusal = "copied nothing: no folder was chosen";
    return;
  }
  std::error_code error;
  // Makes the answer absolute and resolves dots in the text alone: "/home/a/../b" becomes
  // "/home/b".
  std::string path = chosen->empty() ? std::string() : fs::absolute(*chosen, error).lexically_normal().string();
  // The root "/" is one character long and must keep its slash.
  if (path.size() > 1) path = RemoveTrailingBackslash(path);
  if (path.empty() || !fs::is_directory(path, error)) {
    theCopyRefusal = path.empty()             ? "copied nothing: no folder was given"
                     : fs::exists(path, error) ? "copied nothing: " + path + " is not a folder"
                                               : "copied nothing: there is no folder " + path;
    ShowMessage(kInvalidCopyFolderMessage, compat::kMbIconInformation);
    return;
  }
  try {
    std::vector<std::string> paths;
    // The target is passed with exactly one slash added, or none for the root, which already ends
    // in one.
    CopyToPc(folder, selection, path.back() == '/' ? path : path + '/', paths);
    // Reached unless the copy throws. The result of CopyToPc is not looked at, so the folder is
    // remembered even if no file was copied.
    WriteRegistryString("Zev_Tx2PC_LastFolder", path);
  } catch (const std::exception& failure) {
    theCopyRefusal = std::string("copied nothing: the copy could not be set up (") + failure.what() + ")";
    ShowKernelError(kCopySetUpFailedSentence, failure);
  }
}

bool CopyToPc(const compat::ItemIdList*, const CPidlList& selection, const std::string& targetFolder,
              std::vector<std::string>& paths) {
  if (theTransferCommands.CopySelection == nullptr) return false;
  return theTransferCommands.CopySelection(NamespaceDevice(), selection, targetFolder, paths);
}

void PlaySelection(const compat::ItemIdList*, const CPidlList& selection) {
  KernelDevice& device = NamespaceDevice();
  SortableKernelIdArray ids(&device);
  try {
    CollectSelectedIds(selection, ids);
  } catch (const std::exception& error) {
    ShowKernelError(kCollectIdsFailedSentence, error);
    return;
  }
  const std::vector<KernelId> tracks(ids.begin(), ids.end());
  // The play command set for this device decides: streaming is done from here, other settings go
  // to the transfer code.
  if (GetDefaultPlayCommand(device) == kPlayCommandStream) {
    StreamSelectionToPlayer(device, tracks);
    return;
  }
  if (theTransferCommands.PlayOnComputer != nullptr) theTransferCommands.PlayOnComputer(device, tracks);
}
