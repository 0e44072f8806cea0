// ferrow-tray: works the running Manager's tray icons from the command line, as a person would with
// the mouse. It posts the window messages the notification area sends: the icon's notify message (101)
// with the mouse message (the menu, a double click), and WM_COMMAND with a menu item's id and the icon's
// id, which picks the item without the menu being shown (see kText for the command line). Exit is sent,
// so that its answer tells whether the Manager closed; the window's state message tells where its web
// server listens and whether its sheets can reach a user now.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "compat/ui/console_front.h"
#include "core/device/kernel_id.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/manager_answer.h"
#include "core/util/tool_args.h"
#include "explorer/client/connected_model.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "manager/app/manager_window.h"

namespace {

// The models of a profile's tray, as MODEL is given: "Dovev, Zezuv, ...".
std::string ModelKeys(const ManagerProfile& profile) {
  std::string keys;
  for (const TrayModel& model : profile.Models) keys += (keys.empty() ? "" : ", ") + model.Key;
  return keys;
}

tool_args::ToolText Text() {
  return {
    "ferrow-tray",
    "usage: ferrow-tray [--edition NAME] (icons | menu MODEL | open MODEL | MODEL COMMAND | taskbar-created)\n",
    "Works the running Manager's tray icons as the mouse would.\n"
    "\n"
    "Commands:\n"
    "  icons              the models the installation shows, one line each\n"
    "  menu MODEL         right click: opens the icon's menu, printed here and by the Manager\n"
    "  open MODEL         double click: opens the model's folder (ferrow-shell)\n"
    "  MODEL COMMAND      picks the item COMMAND of the icon's menu: connect, disconnect, open, browse,\n"
    "                     options, about, exit or an item id (the menu is not shown)\n"
    "  taskbar-created    the taskbar was made again\n"
    "MODEL is a model of the tray, in any case: " + ModelKeys(BuildManagerProfile()) +
        "; with --edition pempdok\n(the classic Manager) " + ModelKeys(ClassicManagerProfile()) + ".\n"
    "\n"
    "Options:\n"
    "  --edition NAME     the Manager of a module name (default pemdok)\n"
    "  -h, --help, --version\n"
    "\n"
    "connect and disconnect print the outcome: \"Oru Dovev connected\", or why not; connect waits as\n"
    "long as the Manager connects the player (a big one takes a while). exit waits for the\n"
    "answer to the Manager's question whether to close (a Manager without a terminal or desktop takes\n"
    "Yes). browse waits for the desktop's opener the Manager starts (xdg-open), as long as it runs, and\n"
    "says why when it opened nothing. options and about open their window where the Manager asks its\n"
    "user; the tool does not wait.\n"
    "\n"
    "Exit status: 0 done (the item picked; connect: the player connected; exit: the Manager closed;\n"
    "browse: the opener opened the pages), 1 no Manager, no model installed, an item not available now\n"
    "(grayed), a connect or disconnect that failed, exit answered No or not asked (the Manager in the\n"
    "background of its terminal), browse that opened no browser, or options or about with nobody to\n"
    "answer them (the Manager in the background of its terminal, or without a terminal or desktop), 2 bad\n"
    "command line.\n"};
}

int Usage(const std::string& problem) { return tool_args::Refuse(Text(), problem); }

const TrayModel* FindModel(const std::string& key) {
  for (const TrayModel& model : EditionManagerProfile().Models) {
    if (utf8::CompareNoCase(model.Key, key) == 0) return &model;
  }
  return nullptr;
}

// A send to the Manager, given up as soon as the Manager shows that it cannot answer: stopped, or silent
// past kManagerAnswerLimit while it waits on no question of its user.
std::optional<compat::SendResult> WatchedSend(compat::Hwnd window, uint32_t message, uint32_t wparam,
                                              int32_t lparam) {
  ManagerAnswerWatch watch;
  const compat::SendResult result = compat::TheWindowSystem().SendMessage(
      window, message, wparam, lparam, compat::WindowSystem::kInfinite, watch.Test());
  if (result.status != compat::SendStatus::kGivenUp) return result;
  std::cerr << "ferrow-tray: " << watch.Silence()->Text() << ".\n";
  return std::nullopt;
}

bool Post(compat::Hwnd window, uint32_t message, uint32_t wparam, int32_t lparam) {
  if (compat::TheWindowSystem().PostMessage(window, message, wparam, lparam)) return true;
  std::cerr << "ferrow-tray: the Manager took no message.\n";
  return false;
}

// Waits until the Manager has handled what was posted before: a message sent after them is answered
// once they are done (a box the command shows is answered first).
bool WaitHandled(compat::Hwnd window) {
  constexpr uint32_t kWmNull = 0;
  const std::optional<compat::SendResult> result = WatchedSend(window, kWmNull, 0, 0);
  if (!result) return false;
  if (result->Answered()) return true;
  std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " ended before it answered.\n";
  return false;
}

// The window's state that `which` names (kTrayStateMessage); std::nullopt when it did not answer.
std::optional<int32_t> AskState(compat::Hwnd window, uint32_t which) {
  const std::optional<compat::SendResult> result = WatchedSend(window, kTrayStateMessage, which, 0);
  if (!result) return std::nullopt;
  if (result->Answered()) return result->value;
  std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " ended before it answered.\n";
  return std::nullopt;
}

// Exit, sent so that the answer tells what it came to: 0 when the Manager closes.
int Exit(compat::Hwnd window) {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  const std::optional<compat::SendResult> result = WatchedSend(window, compat::kWmCommand, kIdAppExit, 0);
  if (!result) return 1;
  if (!result->Answered()) {
    // Gone while it closed.
    if (!windows.IsWindow(window)) return 0;
    std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " did not answer.\n";
    return 1;
  }
  switch (static_cast<CloseOutcome>(result->value)) {
    case CloseOutcome::kClosed:
      return 0;
    case CloseOutcome::kKept:
      std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " goes on: its question was answered No.\n";
      return 1;
    case CloseOutcome::kNotAsked:
      std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " not closed, its question was not asked: "
                << UnreachedUserText(compat::UserReach::kAway) << ".\n";
      return 1;
  }
  return 1;
}

// Browse's outcome once the Manager has handled it: 0 when the desktop's opener opened the pages (it
// ended with 0), else 1 with why. Waits as long as the opener runs (a browser that runs in its place).
int ReportBrowse(compat::Hwnd window) {
  if (!WaitHandled(window)) return 1;
  for (;;) {
    const std::optional<int32_t> outcome = AskState(window, kTrayStateBrowse);
    if (!outcome) return 1;
    if (*outcome == 0) return 0;
    if (*outcome != kBrowseOpening) {
      std::cerr << "ferrow-tray: no browser opened the pages of " << theEdition.ServerTitle << ": "
                << (*outcome == kBrowseNotStarted ? std::string("the desktop's opener could not be started")
                                                  : "the desktop's opener (xdg-open) ended with " + std::to_string(*outcome))
                << " (the Manager's console says why).\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The served player's model name and the first of `keys` it matches, asked with the connection of the
// model's icon.
ServedPlayer Served(const TrayModel& model, const std::vector<std::string>& keys) {
  return AskServedPlayer(EditionManagerProfile().FamilyCode, KernelId(model.ModelNumber), keys);
}

std::vector<std::string> AllModelKeys() {
  std::vector<std::string> keys;
  for (const TrayModel& each : EditionManagerProfile().Models) keys.push_back(each.Key);
  return keys;
}

// The outcome of connect or disconnect on the terminal, once the Manager has handled it.
// `before` is the model served before the command: a connect on another model's icon closes that player,
// and a read after it may or may not come before the close.
int ReportConnection(compat::Hwnd window, const TrayModel& model, bool connect, const ServedPlayer& before) {
  if (!WaitHandled(window)) return 1;
  // Disconnect always closes the player; asking the Manager afterwards would count as the automatic
  // connect that follows a disconnect.
  if (!connect) {
    std::cout << model.DisplayName << " disconnected\n";
    return 0;
  }
  const ServedPlayer after = Served(model, AllModelKeys());
  std::optional<std::string> served = after.open ? after.model : std::nullopt;
  if (served && *served == model.Key) {
    std::cout << model.DisplayName << " connected\n";
    return 0;
  }
  if (!served && before.open && before.model && *before.model != model.Key) served = before.model;
  // The name a player answered with that none of the icons takes (a player this Manager's icons take
  // and that did not open now has not answered).
  const std::string name = !after.model ? after.name : std::string();
  if (served) {
    std::cerr << "ferrow-tray: " << model.DisplayName << " not connected: the player is an Oru " << *served
              << ", disconnected now (connect it from its own icon).\n";
  } else if (!name.empty()) {
    // A model none of this Manager's icons connects: named as it answered, with the icon that does.
    std::cerr << "ferrow-tray: " << model.DisplayName << " not connected: the player answered as " << name
              << ", which no icon of " << theEdition.ManagerTitle << " (" << theEdition.ManagerExe << ") connects";
    const std::optional<ModelIcon> icon = IconNamedIn(name);
    if (icon && icon->Manager != theEdition.ManagerExe) {
      std::cerr << "; " << icon->Manager << " serves it (ferrow-tray --edition " << icon->Manager << " " << icon->Model
                << " connect, with " << icon->Manager << " running)";
    } else {
      std::cerr << "; no Manager's icon does";
    }
    std::cerr << ".\n";
  } else {
    std::cerr << "ferrow-tray: " << model.DisplayName << " not connected: no player answered (the Manager's "
              << "console says why).\n";
  }
  return 1;
}

// The id of a menu item named by its command word or given as a number (1 to 0xFFFF).
std::optional<uint32_t> MenuItemId(const std::string& name) {
  static const std::map<std::string, uint32_t> commands = {
      {"connect", kTrayConnect}, {"disconnect", kTrayDisconnect}, {"open", kTrayOpen}, {"browse", kTrayBrowse},
      {"options", kTrayOptions}, {"about", kTrayAbout},           {"exit", kIdAppExit},
  };
  if (auto it = commands.find(name); it != commands.end()) return it->second;
  char* end = nullptr;
  const unsigned long id = std::strtoul(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0' || id == 0 || id > 0xFFFF) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace

static int RunTray(int argc, char** argv) {
  tool_args::Parsed parsed;
  if (auto done = tool_args::Parse(Text(), {{"edition", true}}, argc, argv, parsed)) return *done;
  const std::vector<std::string>& args = parsed.operands;
  const std::string edition = parsed.Value("edition").value_or("pemdok");
  if (args.empty()) return Usage("no command");
  theEdition.InitFromPath(edition);

  if (args[0] == "icons" && args.size() == 1) {
    uint32_t installed = 0;
    ReadRegistryDword("Zev_InstallResult", installed);
    if ((installed & kDeviceSupportBit) == 0) {
      std::cerr << "ferrow-tray: no model is installed: run ferrow-setup install first.\n";
      return 1;
    }
    for (const TrayModel& model : EditionManagerProfile().Models) {
      if ((installed & kDeviceSupportBit) != 0 && (installed & model.Bit) != 0) {
        std::cout << model.Key << "\t" << theEdition.ManagerTitle << " - " << model.DisplayName << "\n";
      }
    }
    return 0;
  }

  // The command line is checked before the Manager is looked for.
  const bool taskbar = args[0] == "taskbar-created" && args.size() == 1;
  const bool verb_first = args[0] == "menu" || args[0] == "open";
  const TrayModel* model = nullptr;
  std::optional<uint32_t> command;
  if (!taskbar) {
    if (args.size() != 2) return Usage("a model and a command, or one of the commands");
    model = FindModel(verb_first ? args[1] : args[0]);
    if (model == nullptr) return Usage("no tray model " + (verb_first ? args[1] : args[0]));
    if (!verb_first) {
      command = MenuItemId(args[1]);
      if (!command) return Usage("no command " + args[1]);
    }
  }

  const compat::Hwnd window = compat::TheWindowSystem().FindWindow(theEdition.WindowClassName);
  if (window == compat::kNoWindow) {
    // The Managers share a title: the one that runs is named by its program.
    if (const std::optional<RunningManager> other = OtherRunningManager(theEdition.ManagerExe)) {
      std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " (" << theEdition.ManagerExe
                << ") is not running, but " << other->Program << " runs: name it with --edition " << other->Program
                << " and one of its models (" << ModelChoice(other->Models) << ").\n";
      return 1;
    }
    std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " is not running.\n";
    return 1;
  }
  // A stopped Manager is told before anything is asked of it.
  if (const std::optional<ManagerSilence> silence = ManagerAnswerWatch().Check(window)) {
    std::cerr << "ferrow-tray: " << silence->Text() << ".\n";
    return 1;
  }
  if (taskbar) return Post(window, compat::RegisterWindowMessage(kTaskbarCreatedName), 0, 0) ? 0 : 1;
  const uint32_t icon = kDeviceSupportBit | model->Bit;
  if (args[0] == "open") return Post(window, kTrayNotifyMessage, icon, kWmLButtonDblClk) ? 0 : 1;
  // The menu as the Manager shows it: its items grayed as the served player says.
  const ServedPlayer served = Served(*model, AllModelKeys());
  const bool connected = served.open && served.model && *served.model == model->Key;
  const std::optional<int32_t> port = AskState(window, kTrayStateWebPort);
  if (!port) return 1;
  const compat::Menu menu = QuorvixManagerWnd::TrayMenu(*model, connected, *port != 0);
  if (args[0] == "menu") {
    if (!Post(window, kTrayNotifyMessage, icon, kWmRButtonDown)) return 1;
    std::cout << compat::DescribeMenu(menu);
    return 0;
  }

  if (!menu.Pickable(static_cast<int>(*command))) {
    // As the mouse: a grayed item (or one the menu lacks) cannot be picked.
    const compat::MenuItem* item = menu.Find(static_cast<int>(*command));
    std::cerr << "ferrow-tray: " << (item ? "\"" + item->text + "\" is not available now" : "the menu has no item " + args[1])
              << ".\n";
    return 1;
  }
  if (*command == kTrayOptions || *command == kTrayAbout) {
    // A sheet that cannot reach the Manager's user is not asked for: the tool says how to answer it.
    const std::optional<int32_t> reach = AskState(window, kTrayStateUserReach);
    if (!reach) return 1;
    if (static_cast<compat::UserReach>(*reach) != compat::UserReach::kPresent) {
      std::cerr << "ferrow-tray: \"" << menu.Find(static_cast<int>(*command))->text << "\" not shown: "
                << UnreachedUserText(static_cast<compat::UserReach>(*reach)) << ".\n";
      return 1;
    }
  }
  if (*command == kIdAppExit) return Exit(window);
  // The item of the icon's menu, picked without the menu being shown on the Manager's console.
  if (!Post(window, compat::kWmCommand, *command, static_cast<int32_t>(icon))) return 1;
  if (*command == kTrayConnect || *command == kTrayDisconnect) {
    return ReportConnection(window, *model, *command == kTrayConnect, served);
  }
  if (*command == kTrayBrowse) return ReportBrowse(window);
  return 0;
}

int main(int argc, char** argv) {
  // What cannot work at all (no window system in this runtime folder) is said, not aborted on.
  int status = 1;
  try {
    status = RunTray(argc, argv);
  } catch (const ManagerSilentException& e) {
    std::cerr << "ferrow-tray: " << e.Detail() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ferrow-tray: " << e.what() << "\n";
  }
  return status;
}
