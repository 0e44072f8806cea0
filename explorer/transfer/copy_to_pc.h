// Copying device items to a folder of the computer: the entries of a copy set (copy_names.h) are
// downloaded one at a time through the device's download operations while the transfer dialog shows the
// progress and the transfer log takes one line per file. A name that is taken in the target folder
// meanwhile is never overwritten: the copy is numbered.
//
// Everything runs on the user-interface thread that owns the dialog's window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/copy_names.h"
#include "explorer/transfer/transfer_dialog.h"

// Copies the entries one at a time and returns the full paths of the copies made, in order. Before each
// download the dialog's window is registered with SetProgressWindow; the done message is awaited while
// the thread's messages are pumped (until the Manager's window is gone). A failed or refused copy is
// logged, its partial file removed, and the next entry goes on; Cancel ends the run. Between files it
// pauses "Gen_Tx2PC_PauseLength" seconds (1 to 7) when "Gen_Tx2PC_PauseEnable" is set; with
// "JB_Tx2PC_TagWriteBack" set the device's tags are written into each copied track. A copy whose path
// does not lie under `root` once links are resolved is refused. The dialog's window must exist.
// `copies` (optional) receives, for each copy made, the entry's planned path (Folder + Name) and the
// path it was made at (numbered when the name was taken meanwhile).
std::vector<std::string> CopyToPc(CTransferDialog& dialog, TempFile& log, const std::string& root,
                                  const std::vector<CopyEntry>& entries,
                                  std::map<std::string, std::string>* copies = nullptr);

// ---- What the namespace's commands run (through theTransferCommands)
// Copies the selection into `targetFolder` (an existing folder, ending with '/') with the transfer
// dialog shown and appends the path of every copy that exists (a track file, a playlist's folder, a data
// folder) to `paths`, each once; true when there is one. Device failures while preparing reach the
// caller.
bool CopySelectionToPc(KernelDevice& device, const CPidlList& selection, const std::string& targetFolder,
                       std::vector<std::string>& paths);

// The dialog's window for one command: created as the message boxes' owner, destroyed on every way out.
class ShownCopyDialog {
 public:
  explicit ShownCopyDialog(CTransferDialog& dialog);
  ~ShownCopyDialog();
  ShownCopyDialog(const ShownCopyDialog&) = delete;
  ShownCopyDialog& operator=(const ShownCopyDialog&) = delete;

 private:
  CTransferDialog& dialog_;
  compat::Hwnd owner_;
};
