/*
 * Turns a list of paths into a running transfer program. Both public functions write their kind of
 * list file and pass its result to one routine, which goes from the target to a launcher suffix,
 * to a program path, to the start of that program. The first step that fails shows its message and
 * ends the call with false.
 */
#include "explorer/common/hand_off.h"

#include "compat/process/process.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/shell_open.h"
#include "explorer/common/launchers.h"
#include "explorer/common/list_files.h"
#include "explorer/session/namespace_device.h"

namespace {

bool StartLauncher(const KernelId& target, const ListWriteResult& list) {
  if (!list.Ok()) {
    ShowMessage(ListSetUpFailure(list), compat::kMbIconInformation);
    return false;
  }
  const std::string suffix = NamespaceDevice().GetLauncherSuffix(target);
  const std::optional<std::string> program = LauncherProgramPath(suffix);
  if (!program) {
    ShowMessage("Could not read path to ferrowxx from registry.  " + theEdition.ProductName2 +
                    " was not installed properly.",
                compat::kMbIconInformation);
    return false;
  }
  // Quoting keeps a list path with blanks in it one argument.
  if (!ShellOpen(*program, compat::QuoteParameter(list.path))) {
    ShowMessage("Could not start the transfer program (" + *program + ").", compat::kMbIconInformation);
    return false;
  }
  return true;
}

}  // namespace

bool HandOffToLauncher(const KernelId& target, const std::vector<std::string>& paths) {
  return StartLauncher(target, WriteAudioList(paths));
}

bool HandOffDataToLauncher(const KernelId& folder, const std::vector<std::string>& paths) {
  return StartLauncher(folder, WriteDataList(static_cast<uint32_t>(folder.Id[0]), paths));
}
