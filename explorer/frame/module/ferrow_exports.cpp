// The extension library's exported functions.
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "compat/com/com.h"
#include "compat/ui/console_front.h"
#include "compat/ui/gtk/desktop_front.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "explorer/frame/class_factory.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/integrations/winamp_plugin.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/namespace/folder_builder.h"
#include "explorer/transfer/send_to_entry.h"

namespace {

// The console of a launcher: a person answers when standard input is a terminal or a script. Lines typed
// during the run are taken from a terminal only: a script holds the answers of the questions and dialogs.
class LauncherFront : public compat::ConsoleFront {
 public:
  LauncherFront(std::istream& in, bool answered, bool typing, bool terminal)
      : compat::ConsoleFront(in, std::cerr, typing, terminal), answered_(answered) {}
  compat::UserReach Reach() override { return answered_ ? compat::UserReach::kPresent : compat::UserReach::kAbsent; }

 private:
  bool answered_;
};

// The person at a launcher: on a desktop (unless "--console" was given) the transfer dialog, the
// questions and the sheets of a transfer are windows. Otherwise the transfer dialog is shown on standard
// error, and the dialogs and sheets that a transfer opens (the Transfer Manager) are worked with commands
// from standard input; the end of the input cancels them. Standard input that is no terminal has no
// person behind it: the finished transfer dialog then closes by itself. With "--script" (the launcher put
// the script on standard input) the questions and dialogs read their answers there too, on the console.
// The thread's windows stay alive while the console waits. Installed only when the host has no front of
// its own.
class LauncherConsole {
 public:
  LauncherConsole()
      : input_(0,
               [] {
                 compat::TheWindowSystem().PumpMessages();
                 return true;
               }),
        in_(&input_) {
    if (compat::CurrentModalFront() != nullptr) return;
    const bool script = compat::ScriptRequestedByProcess();
    if (!script && !compat::ConsoleRequestedByProcess()) {
      desktop_ = compat::StartDesktopFront({.application = "ferrow", .tray = false, .title = {}});
      if (desktop_) return;
    }
    const bool terminal = ::isatty(0) != 0;
    const auto front = std::make_shared<LauncherFront>(in_, script || terminal, !script && terminal, ::isatty(2) != 0);
    compat::SetModalFront(front);
    installed_ = true;
    if (!script && !terminal) return;
    // The questions are answered where the dialogs are: a script is read from the dialogs' own stream,
    // each answer in its turn. A drop given while a question waits goes to the transfer's dialog.
    auto boxes = script ? std::make_shared<compat::ConsoleUiServices>(in_, std::cerr, true, true)
                        : std::make_shared<compat::ConsoleUiServices>(std::cin, std::cerr, true);
    boxes->SetOtherLines([front](const std::string& line) { front->DropOnShown(line); });
    boxes_.emplace(std::move(boxes));
  }
  ~LauncherConsole() {
    boxes_.reset();
    if (installed_) compat::SetModalFront(nullptr);
  }
  // The transfer's windows are on a desktop.
  bool OnDesktop() const { return desktop_ != nullptr; }
  LauncherConsole(const LauncherConsole&) = delete;
  LauncherConsole& operator=(const LauncherConsole&) = delete;

 private:
  compat::WaitingInputBuffer input_;
  std::istream in_;
  bool installed_ = false;
  std::optional<compat::ScopedUiServices> boxes_;
  std::unique_ptr<compat::DesktopSession> desktop_;
};

// The last DoFerrow's outcome: 0 not started, 1 ran, 2 ran but sent nothing while files failed, 3 no
// window system can start in the runtime folder, 4 the run broke off (the Manager ended, a request
// failed, No to going on after a failure).
std::atomic<int> theLastSendToResult{0};

}  // namespace

// The Send-To entry the launcher programs call: `paths` one path or several each in double quotes,
// `launcher` the launcher's own path. Returns when the transfer dialog has been closed. Exported under
// this C++ name and, for callers that look it up by a plain name, as "DoFerrow".
__attribute__((visibility("default"))) void DoFerrow(const char* paths, const char* launcher) {
  // A runtime folder where no window system can start is said as it is, not as a Manager that does not
  // run.
  try {
    compat::TheWindowSystem();
  } catch (const std::exception& e) {
    const std::string_view path = launcher != nullptr ? launcher : "ferrow";
    std::cerr << path.substr(path.rfind('/') + 1) << ": " << e.what() << std::endl;
    theLastSendToResult.store(3);
    return;
  }
  const LauncherConsole console;
  const bool ran =
      RunSendTo(paths != nullptr ? paths : "", launcher != nullptr ? launcher : "", theKernelClient, theTransferDialog);
  const CTransferDialog& dialog = theTransferDialog;
  // The console's last line, which a desktop's dialog does not print: the outcome for whoever started it.
  if (ran && console.OnDesktop()) std::cerr << dialog.ConsoleSummary() << std::endl;
  const bool failed = dialog.FailedCount > 0 && dialog.CompletedCount == 0;
  theLastSendToResult.store(!ran ? 0 : dialog.RunBroken ? 4 : failed ? 2 : 1);
}

extern "C" {

// The outcome of the last DoFerrow call, for the launcher's exit status: 1 its transfer ran, 0 it could
// not start, 2 it ran but every file failed (nothing sent), 3 no window system can start (said on
// standard error), 4 the run broke off (the Manager ended, a request failed, No to going on after a
// failure).
__attribute__((visibility("default"))) int DoFerrowResult() { return theLastSendToResult.load(); }

// Why the last menu command of the process copied nothing before its work began (the copy to the
// computer's refusals), in words; empty when it began or told nothing. For hosts that give a command's
// outcome as an exit status.
__attribute__((visibility("default"))) const char* FerrowCommandRefusal() { return LastCopyRefusal().c_str(); }

// Why the folder listed last could not be listed (the lines its listing showed instead of its rows, one
// per line); empty when it listed its rows. For hosts that give a listing's outcome as an exit status.
// The text stays valid until the next call on the same thread.
__attribute__((visibility("default"))) const char* FerrowListingFailure() {
  thread_local std::string failure;
  failure = LastListingFailure();
  return failure.c_str();
}

__attribute__((visibility("default"))) void DoFerrowByName(const char* paths, const char* launcher) __asm__("DoFerrow");
void DoFerrowByName(const char* paths, const char* launcher) { DoFerrow(paths, launcher); }

// The media-library host's entry: the plug-in record, with this library's instance in it.
__attribute__((visibility("default"))) winampMediaLibraryPlugin* winampGetMediaLibraryPlugin() {
  return MediaLibraryPlugin(const_cast<void*>(theEdition.ModuleInstance));
}

__attribute__((visibility("default"))) compat::HRESULT DllGetClassObject(const compat::Guid* clsid,
                                                                         const compat::Guid* iid, void** out) {
  if (clsid == nullptr || iid == nullptr) {
    if (out != nullptr) *out = nullptr;
    return compat::kEPointer;
  }
  return GetClassObject(*clsid, *iid, out);
}

__attribute__((visibility("default"))) compat::HRESULT DllCanUnloadNow() { return CanUnloadNow(); }

__attribute__((visibility("default"))) compat::HRESULT DllRegisterServer() { return compat::kSOk; }

__attribute__((visibility("default"))) compat::HRESULT DllUnregisterServer() { return compat::kSOk; }

}  // extern "C"
