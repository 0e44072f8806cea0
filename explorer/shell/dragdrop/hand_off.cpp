/*
 * Writes dropped paths to a list file and starts a separate transfer program with that file as its
 * argument. The two entry points differ in the list they write; StartLauncher does the rest for
 * both.
 */
#include "explorer/shell/dragdrop/hand_off.h"

#include "compat/process/process.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/messages.h"
#include "explorer/shell/namespace/namespace_device.h"
#include "explorer/transfer/list_files.h"
#include "explorer/transfer/send_to.h"

namespace {

// Each step needs the one before it, so the first failure shows its message and ends the work. The
// target does not reach the program as an argument: it only determines the suffix by which the
// program's path is looked up.
void StartLauncher(const KernelId& target, const ListWriteResult& list) {
  if (!list.Ok()) {
    ShowMessage("Could not set up transfer.", compat::kMbIconInformation);
    return;
  }
  const std::string suffix = NamespaceDevice().GetLauncherSuffix(target);
  const std::optional<std::string> program = LauncherProgramPath(suffix);
  if (!program) {
    ShowMessage("Could not read path to ferrowxx.exe from registry.  " + theEdition.ProductName2 +
                    " was not installed properly.",
                compat::kMbIconInformation);
    return;
  }
  if (!ShellOpen(*program, compat::QuoteParameter(list.path)))
    ShowMessage("Could not start the transfer program (" + *program + ").", compat::kMbIconInformation);
}

}  // namespace

void HandOffToLauncher(const KernelId& target, const std::vector<std::string>& paths) {
  StartLauncher(target, WriteAudioList(paths));
}

void HandOffDataToLauncher(const KernelId& folder, const std::vector<std::string>& paths) {
  StartLauncher(folder, WriteDataList(static_cast<uint32_t>(folder.Id[0]), paths));
}
