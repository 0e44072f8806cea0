// ferrow-tray: works the running Manager's tray icons from the command line, as a person would with
// the mouse. It posts the window messages the notification area sends: the icon's notify message (101)
// with the mouse message, then WM_COMMAND with the menu item's id.
//
//   ferrow-tray [--edition NAME] icons                   the models the installation shows
//   ferrow-tray [--edition NAME] menu MODEL              right click: the Manager shows the menu
//   ferrow-tray [--edition NAME] open MODEL              double click: the model's folder opens
//   ferrow-tray [--edition NAME] MODEL COMMAND           right click, then the menu item COMMAND:
//                                                        connect, disconnect, open, browse, options,
//                                                        about, exit or an item id
//   ferrow-tray [--edition NAME] taskbar-created         the taskbar was made again
//
// MODEL is a model key of the tray (Dovev, Varaz ..., any case). --edition takes a module name
// (pemdok); without it the Manager of this build. Exit status: 0 posted, 1 no Manager or refused,
// 2 bad command line.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "manager/app/manager_window.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "ferrow-tray: " << problem << "\n"
            << "usage: ferrow-tray [--edition NAME] (icons | menu MODEL | open MODEL | MODEL COMMAND | "
               "taskbar-created)\n"
               "  COMMAND: connect, disconnect, open, browse, options, about, exit or an item id\n";
  return 2;
}

const TrayModel* FindModel(const std::string& key) {
  for (const TrayModel& model : EditionManagerProfile().Models) {
    if (utf8::CompareNoCase(model.Key, key) == 0) return &model;
  }
  return nullptr;
}

bool Post(compat::Hwnd window, uint32_t message, uint32_t wparam, int32_t lparam) {
  if (compat::TheWindowSystem().PostMessage(window, message, wparam, lparam)) return true;
  std::cerr << "ferrow-tray: the Manager took no message.\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string edition = "pemdok";
  if (args.size() >= 2 && args[0] == "--edition") {
    edition = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage("no command");
  theEdition.InitFromPath(edition);

  if (args[0] == "icons" && args.size() == 1) {
    uint32_t installed = 0;
    ReadRegistryDword("Zev_InstallResult", installed);
    for (const TrayModel& model : EditionManagerProfile().Models) {
      if ((installed & kDeviceSupportBit) != 0 && (installed & model.Bit) != 0) {
        std::cout << model.Key << "\t" << theEdition.ManagerTitle << " - " << model.DisplayName << "\n";
      }
    }
    return 0;
  }

  const compat::Hwnd window = compat::TheWindowSystem().FindWindow(theEdition.WindowClassName);
  if (window == compat::kNoWindow) {
    std::cerr << "ferrow-tray: " << theEdition.ManagerTitle << " is not running.\n";
    return 1;
  }
  if (args[0] == "taskbar-created" && args.size() == 1) {
    return Post(window, compat::RegisterWindowMessage(kTaskbarCreatedName), 0, 0) ? 0 : 1;
  }
  if (args.size() != 2) return Usage("a model and a command, or one of the commands");
  const bool verb_first = args[0] == "menu" || args[0] == "open";
  const TrayModel* model = FindModel(verb_first ? args[1] : args[0]);
  if (model == nullptr) return Usage("no tray model " + (verb_first ? args[1] : args[0]));
  const uint32_t icon = kDeviceSupportBit | model->Bit;
  if (args[0] == "open") return Post(window, kTrayNotifyMessage, icon, kWmLButtonDblClk) ? 0 : 1;
  if (!Post(window, kTrayNotifyMessage, icon, kWmRButtonDown)) return 1;
  if (args[0] == "menu") return 0;

  static const std::map<std::string, uint32_t> commands = {
      {"connect", kTrayConnect}, {"disconnect", kTrayDisconnect}, {"open", kTrayOpen}, {"browse", kTrayBrowse},
      {"options", kTrayOptions}, {"about", kTrayAbout},           {"exit", kIdAppExit},
  };
  uint32_t command = 0;
  if (auto it = commands.find(args[1]); it != commands.end()) {
    command = it->second;
  } else {
    char* end = nullptr;
    const unsigned long id = std::strtoul(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || id == 0 || id > 0xFFFF) return Usage("no command " + args[1]);
    command = static_cast<uint32_t>(id);
  }
  return Post(window, compat::kWmCommand, command, 0) ? 0 : 1;
}
