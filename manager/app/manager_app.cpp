#include "manager/app/manager_app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "compat/ipc/file_lock.h"
#include "compat/settings/settings_store.h"
#include "compat/ui/console_answer.h"
#include "compat/ui/console_front.h"
#include "compat/ui/gtk/desktop_front.h"
#include "compat/ui/taskbar.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/query/device_query.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/tool_args.h"
#include "manager/app/asking_front.h"
#include "manager/app/manager_window.h"

namespace {

// The command line's texts, under the program file's own name; `environment` the lines of the
// variables the program's build reads besides the Manager's.
tool_args::ToolText CommandLineText(const std::string& environment) {
  std::string program = std::filesystem::path(ModuleFileName(nullptr)).filename().string();
  if (program.empty()) program = theEdition.ManagerExe;
  return {program, "usage: " + program + " [--console] [-s SKINFILE]\n",
          "The " + theEdition.ManagerTitle + ": owns the connected player, serves the extension's requests and "
          "offers the\nlibrary as web pages and audio streams. It shows its tray icons and menus on its console; "
          "ferrow-tray\nworks them. Set up first with ferrow-setup install, as the user who runs it.\n"
          "\n"
          "Options:\n"
          "  --console            icons, menus, sheets and boxes on the terminal, also on a desktop\n"
          "  -s, --skin SKINFILE  registers a skin file (" + theEdition.SkinExtension +
              " or a folder's zip) in the skins folder and ends\n"
          "  -h, --help, --version\n"
          "\n"
          "Environment:\n"
          "  FERROW_DEVICE_LOG=1          the device libraries' diagnostic lines on standard error\n" +
              environment +
          "\n"
          "Exit status: 0 ended from its menu or by a signal, or another one runs already; 1 not installed, a\n"
          "skin not registered or a start that failed; 2 bad command line.\n"};
}

std::string NotInstalledText() {
  return theEdition.ManagerTitle + " could not start.  No device support options were detected.\n\n" +
         theEdition.ProductName2 +
         " may not have been properly installed.  Please run ferrow-setup install as the user\n"
         "who runs " + theEdition.ManagerTitle + " (" + theEdition.ManagerExe + ").\n\n" +
         "If you keep getting this message, please contact our technical support\n"
         "and refer to error code 629 so we can help you get the problem resolved.";
}

// SIGTERM and SIGINT reach the Manager only through this thread, which asks the window's thread for
// an orderly close without the question. Ctrl-C while a question waits on the terminal answers it (No or
// Cancel) instead, and the Manager serves on.
void WatchSignals(const sigset_t signals, compat::LoopId loop, QuorvixManagerWnd* window) {
  std::thread([signals, loop, window] {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) == 0) {
      if (signal_number == SIGINT && compat::InterruptConsoleAnswer()) continue;
      compat::TheWindowSystem().PostTask(loop, [window] { window->OnClose(false); });
    }
  }).detach();
}

// Boxes, dialogs and sheets for the person at the terminal. The console answers one question at a
// time: what a message served while it waits for input asks (a box, a sheet) takes its default answer
// or is cancelled, so that two questions never read the same line. The terminal is read only while it
// has the Manager in its foreground: a read from the background would stop the Manager (and with it
// every request it serves), so there a sheet is cancelled and a box takes its default answer.
class ConsoleQuestions : public compat::UiServices, public compat::ModalFront {
 public:
  ConsoleQuestions(std::istream& in, const bool& waiting)
      : waiting_(waiting), asking_(in, std::cerr, true), answering_(in, std::cerr, false), front_(in, std::cout) {}

  compat::UserReach Reach() override {
    switch (compat::StandardInputReach()) {
      case compat::ConsoleReach::kForeground: return compat::UserReach::kPresent;
      case compat::ConsoleReach::kBackground: return compat::UserReach::kAway;
      case compat::ConsoleReach::kNoTerminal: break;
    }
    return compat::UserReach::kAbsent;
  }

  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    return Console().MessageBox(text, caption, flags, owner);
  }
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial,
                                        compat::Hwnd owner) override {
    return Console().PickFolder(title, initial, owner);
  }
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, compat::Hwnd owner) override {
    return Console().PickFile(save, title, filter, initial, owner);
  }
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, compat::Hwnd owner) override {
    return Console().ChooseColour(initial, owner);
  }
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    return asking_.ShellOpen(file, parameters);
  }
  bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) override {
    return asking_.ShellOpenWatched(file, std::move(ended));
  }
  void RunDialog(compat::Dialog& dialog) override {
    if (Asking()) front_.RunDialog(dialog);
  }
  void RunSheet(compat::PropertySheet& sheet) override {
    if (Asking()) front_.RunSheet(sheet);
  }

 private:
  bool Asking() { return !waiting_ && Reach() == compat::UserReach::kPresent; }
  compat::ConsoleUiServices& Console() { return Asking() ? asking_ : answering_; }

  const bool& waiting_;
  compat::ConsoleUiServices asking_;
  compat::ConsoleUiServices answering_;
  compat::ConsoleFront front_;
};

// The tray icons as console lines, printed when they change (the timer sets every icon once a second),
// with the model's state in words; the icons are worked with the tray tool.
class TrayLines {
 public:
  explicit TrayLines(const std::vector<TrayModel>& models) {
    auto shown = std::make_shared<std::map<uint32_t, compat::NotifyIconData>>();
    compat::SetNotifyAreaObserver([shown, models](int action, const compat::NotifyIconData& icon) {
      if (action == compat::kNimDelete) {
        if (shown->erase(icon.id) != 0) std::cout << "Tray: removed " << icon.tip << std::endl;
        return;
      }
      auto it = shown->find(icon.id);
      if (it != shown->end() && it->second == icon) return;
      std::string state;
      for (const TrayModel& model : models) {
        if ((kDeviceSupportBit | model.Bit) != icon.id) continue;
        state = icon.icon == model.Icons().first ? ", connected" : ", disconnected";
      }
      std::cout << "Tray: " << icon.tip << " [icon " << icon.icon << state << "]" << std::endl;
      (*shown)[icon.id] = icon;
    });
  }
  ~TrayLines() { compat::SetNotifyAreaObserver(nullptr); }
  TrayLines(const TrayLines&) = delete;
  TrayLines& operator=(const TrayLines&) = delete;
};

// The person at the console. Tray icons are printed when they change and tray menus when they open
// (their items are picked with the tray tool). When standard input is a terminal, option sheets and
// message boxes wait there for their answers while the window goes on serving, as long as the terminal
// has the Manager in its foreground; otherwise sheets are cancelled and boxes take their default answers
// (the tray's Options, About and Exit are refused first: the window asks the front's reach).
class ConsoleUser {
 public:
  ConsoleUser(const QuorvixManagerWnd*& window, const std::vector<TrayModel>& models)
      : tray_(models),
        input_(
            0,
            [this, &window] {
              waiting_ = true;
              compat::TheWindowSystem().PumpMessages();
              waiting_ = false;
              return window == nullptr || !window->Closed();
            },
            100, true),
        in_(&input_) {
    // Menus are shown and dismissed: their items are picked with the tray tool.
    compat::SetMenuPicker([](const compat::Menu& menu, compat::Hwnd) {
      std::cout << "Tray menu:\n" << compat::DescribeMenu(menu) << std::flush;
      return 0;
    });
    if (isatty(0) == 1) {
      auto questions = std::make_shared<ConsoleQuestions>(in_, waiting_);
      compat::SetCurrentUiServices(questions);
      compat::SetModalFront(questions);
    }
  }
  ~ConsoleUser() {
    compat::SetMenuPicker(nullptr);
    compat::SetModalFront(nullptr);
    compat::SetCurrentUiServices(nullptr);
  }
  ConsoleUser(const ConsoleUser&) = delete;
  ConsoleUser& operator=(const ConsoleUser&) = delete;

 private:
  TrayLines tray_;
  bool waiting_ = false;
  compat::WaitingInputBuffer input_;
  std::istream in_;
};

}  // namespace

std::string ManagerLockName() { return "KDPMGR" + theEdition.EditionCode; }

int RegisterManagerWindowClass(const std::string& class_name) {
  // The class procedure does nothing: the window brings its own.
  return compat::TheWindowSystem().RegisterClass(class_name, {}) ? 1 : 0;
}

int ActivatePreviousInstance(const std::string& class_name) {
  // There is no foreground to bring a window to: a running Manager stays as it is.
  if (compat::TheWindowSystem().FindWindow(class_name) != compat::kNoWindow) return 0;
  return RegisterManagerWindowClass(class_name);
}

namespace {

int RunManager(int argc, char** argv, const ManagerDriverFactory& create_driver, const ManagerProfile& profile,
               const std::string& environment_help) {
  // Every thread started from here on leaves SIGTERM and SIGINT to the watcher.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A read of the terminal from the background fails rather than stopping the Manager (and every request
  // it serves); the console reads it only in the foreground anyway.
  sigset_t terminal_input;
  sigemptyset(&terminal_input);
  sigaddset(&terminal_input, SIGTTIN);
  pthread_sigmask(SIG_BLOCK, &terminal_input, nullptr);

  theEdition.Init(nullptr);
  if (!profile.Edition.empty()) theEdition.InitFromPath(profile.Edition);
  const tool_args::ToolText text = CommandLineText(environment_help);
  tool_args::Parsed args;
  if (auto done = tool_args::Parse(text, {{"skin", true, 's'}, {"console", false}}, argc, argv, args)) return *done;
  if (!args.operands.empty()) return tool_args::Refuse(text, "no arguments expected");
  // On a desktop the icons are in its tray and the sheets and boxes are windows; "--console" (or no
  // display) keeps them on the terminal.
  std::unique_ptr<compat::DesktopSession> desktop;
  if (!compat::ConsoleRequested(argc, argv)) {
    desktop = compat::StartDesktopFront({.application = "pemdok", .tray = true, .title = theEdition.ManagerTitle});
  }
  // A desktop without a tray: the icons are console lines, as without a desktop; said once.
  std::optional<TrayLines> tray_lines;
  if (desktop && !desktop->TrayShown()) {
    const std::string text = "This desktop has no tray (no StatusNotifierWatcher): the tray icons are shown on "
                             "the console and worked with ferrow-tray.";
    std::cout << theEdition.ManagerTitle << ": " << text << std::endl;
    desktop->Notice(theEdition.ManagerTitle, text);
    tray_lines.emplace(profile.Models);
  }
  // The Explorer's searches (RunQuery, NextQueryResult) run on the device here.
  InstallDeviceQueryEngine();

  if (auto problem = compat::FileSettingsStore(compat::DefaultSettingsRoot()).KeyPathProblem(theEdition.RegistryRoot)) {
    std::cerr << theEdition.ManagerTitle << ": " << *problem << std::endl;
    return 1;
  }
  uint32_t install_result = 0;
  ReadRegistryDword("Zev_InstallResult", install_result);
  if (install_result == 0) {
    ShowMessageTopmost(NotInstalledText(), compat::kMbIconInformation);
    return 1;
  }

  if (auto skin = args.Value("skin")) return RegisterSkinFile(*skin) ? 0 : 1;

  std::optional<compat::FileLock> instance_lock;
  try {
    instance_lock = compat::FileLock::TryAcquire(compat::FileLock::NamedPath(ManagerLockName()));
  } catch (const std::exception& e) {
    std::cerr << theEdition.ManagerTitle << ": the instance lock cannot be taken: " << e.what() << std::endl;
    return 1;
  }
  if (!instance_lock) {
    // Another Manager of this edition holds the lock (it may still be starting).
    ActivatePreviousInstance(theEdition.WindowClassName);
    std::cerr << theEdition.ManagerTitle << " is already running." << std::endl;
    return 0;
  }
  if (ActivatePreviousInstance(theEdition.WindowClassName) == 0) return 0;

  const QuorvixManagerWnd* created = nullptr;
  std::optional<ConsoleUser> user;
  if (!desktop) user.emplace(created, profile.Models);
  // While a question waits on the user, the tools that wait on the Manager wait on.
  const ScopedAskingFront asking;
  try {
    ManagerProfile own = profile;
    own.CreateDriver = create_driver;
    QuorvixManagerWnd window(own);
    created = &window;
    if (!window.Create()) {
      std::cerr << theEdition.ManagerTitle << ": the window cannot be created." << std::endl;
      return 1;
    }
    SetMessageOwner(window.Window());

    // The working folders are emptied only below a real base.
    const std::string base = GetTempFolder();
    if (!base.empty() && base != "/") {
      for (const char* folder : {"tx2pc", "flumera", "rushcast", "skin"}) MakeCleanTempFolder(folder);
    }

    compat::WindowSystem& windows = compat::TheWindowSystem();
    WatchSignals(signals, windows.CurrentLoop(), &window);
    std::cout << theEdition.ManagerTitle << " is running." << std::endl;
    const int code = windows.RunMessageLoop();
    created = nullptr;
    return code;
  } catch (const std::exception& e) {
    created = nullptr;
    std::cerr << theEdition.ManagerTitle << ": " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

int ManagerMain(int argc, char** argv, const ManagerDriverFactory& create_driver, const ManagerProfile& profile,
                const std::string& environment_help) {
  // What cannot work at all (no window system in this runtime folder) is said, not aborted on.
  try {
    return RunManager(argc, argv, create_driver, profile, environment_help);
  } catch (const std::exception& e) {
    std::cerr << theEdition.ManagerTitle << ": " << e.what() << std::endl;
    return 1;
  }
}
