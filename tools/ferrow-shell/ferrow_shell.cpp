// ferrow-shell: a shell host. It loads an edition's extension library as Explorer would, binds the
// player's folder tree and works it from the command line: one command per run (see kText for the
// commands). Message boxes are printed ("box: ..."); their answers and the dialogs' controls come from
// the script file (see compat/ui/console_front.h for the dialog commands, a button's name for a box),
// else from the terminal; without either every box takes its default button and every dialog is
// cancelled.
//
// The program exports its platform (compat/shell/host_platform.h): the library's windows, boxes and
// drops are this program's.
//
// The program's parts: the library as loaded (shell_library.h), the commands (console_commands.h), and
// the folder window (window/) with its host (window_host.h).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/ipc/runtime_dir.h"
#include "compat/shell/clipboard.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/host_platform.h"
#include "compat/ui/console_front.h"
#include "compat/ui/gtk/desktop_front.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/manager_answer.h"
#include "core/util/paths.h"
#include "core/util/tool_args.h"
#include "explorer/client/connected_model.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "tools/ferrow-shell/console_commands.h"
#include "tools/ferrow-shell/host_ui.h"
#include "tools/ferrow-shell/outcome_front.h"
#include "tools/ferrow-shell/shell_library.h"
#include "tools/ferrow-shell/window/folder_window.h"
#include "tools/ferrow-shell/window_host.h"

extern "C" __attribute__((visibility("default"))) const compat::HostPlatform* ferrow_host_platform() {
  static const compat::HostPlatform platform = compat::CurrentHostPlatform();
  return &platform;
}

namespace {

using shell_host::ConsoleCommands;
using shell_host::HostUi;
using shell_host::OutcomeFront;
using shell_host::ShellLibrary;
using shell_host::WindowHost;

const tool_args::ToolText kText = {
    "ferrow-shell",
    "usage: ferrow-shell [--model NAME | --library NAME|PATH | --class CLSID] [--script FILE] [COMMAND ARGS...]\n",
    "Loads the extension library as the desktop's file manager would and works the player's folder tree\n"
    "from the command line, one command per run. The Manager (pemdok) must be running.\n"
    "\n"
    "Commands (without one: ls /):\n"
    "  ls PATH                  the folder's view: the column headings, then one line per row, the columns\n"
    "                           as the view shows them, separated by tabs\n"
    "  sort PATH HEADING        a click on the column heading of that text in the folder's view, then the\n"
    "                           rows as ls prints them, in the order it sorted them (the view keeps no sort\n"
    "                           between runs: each run is one click on a new view, the first click's order);\n"
    "                           a folder that keeps its own order (a memory segment, a playlist) says so\n"
    "                           and ends with 1, and so does a heading the view does not show\n"
    "  status PATH              the status bar texts of the folder's view, one per part\n"
    "  menu PATH ITEM           the context menu of a row: \"<command>\\t<text>\" per entry\n"
    "  invoke PATH ITEM... COMMAND\n"
    "                           runs a context menu command (its number or its text) on the rows named,\n"
    "                           selected together in that order\n"
    "  drop PATH FILE...        sends files of the computer to the folder (PATH / is the root)\n"
    "  paste PATH [FILE...]     the view's Paste in the folder: the files named are put on the clipboard\n"
    "                           first (as a file manager's copy does); without, what the clipboard holds\n"
    "                           (on a desktop its clipboard, else the clipboard file of the runtime folder)\n"
    "  drag PATH ITEM TARGET    drags a row of PATH onto the folder TARGET; a TARGET that is a row of PATH\n"
    "                           itself (PATH/ROW) moves ITEM before that row, in a playlist, the Active\n"
    "                           Queue or a memory segment (another folder keeps its order: the drag fails)\n"
    "  open PATH ITEM           double-clicks a row in the folder's view\n"
    "  button PATH NAME         presses a toolbar button of the folder's view: its command number, its\n"
    "                           tooltip, or the tooltip's last word (Options); or a button of the toolbar\n"
    "                           above the list of Playlists, Contacts, Notes and Search (New Playlist ...)\n"
    "  columns PATH [ITEM]      the menu of the column headings of the folder's view, as a right click on\n"
    "                           a heading shows it: \"<command>\\t<text>\" per item, the shown columns\n"
    "                           (checked); with ITEM (its text or number) that item chosen: a column shown or\n"
    "                           hidden, Restore Column Defaults, Compact Column Widths; then the view's\n"
    "                           columns, \"<heading>\\t<width>\" each. The choice holds for every folder of\n"
    "                           that kind, in later runs and in the window too. Without ITEM, after the\n"
    "                           menu and an empty line, the view's columns as they show\n"
    "  columns PATH move HEADING POSITION\n"
    "                           drags the heading of that text to place POSITION (from 0) in the view of a\n"
    "                           track list (other views keep their columns' order); then the view's columns\n"
    "  columns PATH width HEADING PIXELS\n"
    "                           drags the heading's edge: its column PIXELS wide; then the view's columns.\n"
    "                           Order and widths hold for every folder of that kind, as above\n"
    "  search TEXT              the simple search (artist, album, genre and title contain TEXT), then the\n"
    "                           Search folder's rows\n"
    "  search --advanced CONDITION\n"
    "                           the advanced search (a condition on the columns of the table audio, as\n"
    "                           genre = 'Pop'), then the Search folder's rows\n"
    "PATH is / or / followed by the names the views show in their first column, separated by /; a / inside\n"
    "a name is written \\/ (a playlist \"AC/DC\": /Playlists/AC\\/DC), a backslash \\\\. The Search folder\n"
    "shows the last search's tracks: a later run runs it again.\n"
    "\n"
    "Options:\n"
    "  --model NAME       the library of a model of a Manager's tray (Dovev, Zezuv, Dazazi, Zuri, Varaz; the\n"
    "                     classic Manager's SB, Zidu); without --model, --library or --class: the model of\n"
    "                     the player that a running Manager holds open\n"
    "  --library NAME|PATH\n"
    "                     an edition's library (pemmetcb ...) or a library file\n"
    "  --class CLSID      the library that serves a class id\n"
    "  --script FILE      answers for message boxes and dialogs, one per line\n"
    "  --console          boxes and dialogs on the terminal on a desktop too\n"
    "  -h, --help, --version\n"
    "\n"
    "A drop or paste sends the files that exist (one that does not is named as not sent, and the command\n"
    "ends with 1) and waits for its transfer, whose program prints its outcome last (\"1 sent, 0 skipped, 0\n"
    "failed, 0 playlists made\"). On the console the transfer's questions and dialogs are answered at the\n"
    "terminal or by the script's lines after those this program read. At a question on the terminal, Ctrl-C\n"
    "answers No (or Cancel).\n"
    "\n"
    "Without a command on a desktop the window opens; when it cannot, the reason goes to standard error and,\n"
    "with no terminal (the desktop's menu), into a message box as well.\n"
    "\n"
    "Exit status: 0 done, 1 the command failed (no Manager running, no player connected, no such folder,\n"
    "row or file, a drop that was refused, whose transfer could not start or sent nothing because every\n"
    "file failed, a Copy to Computer that copied nothing ...), 2 bad command line.\n"};

int Usage(const std::string& problem = "") { return tool_args::Refuse(kText, problem); }

std::string FolderOfProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

// The library of an edition name: in an installation's library folder (<prefix>/lib/ferrow beside
// <prefix>/bin), else in the build tree's lib folder (beside this program's tools folder).
std::string LibraryPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string installed = FolderOfProgram() + "/../" + kProgramLibraryFolder + name + ".so";
  if (::access(installed.c_str(), R_OK) == 0) return installed;
  return FolderOfProgram() + "/../../lib/" + name + ".so";
}

// Where the library of `name` was looked for when it is not there (an installation's library folder, when
// this program is installed, else the build tree's); std::nullopt when it is there.
std::optional<std::string> MissingLibrary(const std::string& name) {
  const std::string path = LibraryPath(name);
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::filesystem::path installed = FolderOfProgram() + "/../" + kProgramLibraryFolder;
  const bool install = name.find('/') == std::string::npos && std::filesystem::is_directory(installed, error);
  return (install ? installed / (name + ".so") : std::filesystem::path(path)).lexically_normal().string();
}

// Why no command can run: the library's Manager is not running, or no player is connected (`no_player`:
// the connected player was to pick the library and no Manager serves one). Empty when there is none.
std::string Unserved(const std::string& library, bool no_player) {
  EditionIdentity edition;
  edition.InitFromPath(LibraryPath(library));
  const compat::Hwnd manager = compat::TheWindowSystem().FindWindow(edition.WindowClassName);
  if (manager == compat::kNoWindow) {
    const std::string& program = edition.ManagerExe;
    // The Managers share a title: the one that runs is named by its program.
    if (const std::optional<RunningManager> other = OtherRunningManager(program)) {
      return edition.ManagerTitle + " (" + program + ") is not running, but " + other->Program +
             " runs: name one of its models with --model (" + ModelChoice(other->Models) + "), or start " + program +
             ".";
    }
    return edition.ManagerTitle + " is not running (start it: " + program + ").";
  }
  // A stopped Manager would keep every command waiting.
  if (const std::optional<ManagerSilence> silence = ManagerAnswerWatch().Check(manager))
    return silence->Text(edition.ManagerTitle) + ".";
  if (no_player)
    return "no player is connected: connect one from the tray (ferrow-tray Dovev connect), or name a model "
           "with --model.";
  return {};
}

// The library of the model whose player a Manager serves (ServedModelLibrary); else the Varaz library.
// `name` gets the model's name; `found` whether a Manager serves a player.
std::string ConnectedModelLibrary(std::string& name, bool& found) {
  if (const std::optional<std::string> served = ServedModelLibrary(TrayManagers(), name)) {
    found = true;
    return *served;
  }
  found = false;
  const std::string fallback = *LibraryForModel("Varaz");
  theEdition.InitFromPath(fallback);
  name = "Varaz";
  return fallback;
}

// Whether a person reads this program's standard streams: one of them is a terminal.
bool OnTerminal() { return ::isatty(0) == 1 || ::isatty(1) == 1 || ::isatty(2) == 1; }

// Why the window cannot open, on standard error; started from the desktop's menu (a display, no
// terminal), where nobody reads that, in a message box as well. Returns the exit status.
int CannotOpen(const std::string& problem, bool window) {
  std::cerr << "ferrow-shell: " << problem << "\n";
  if (!window || OnTerminal()) return 1;
  if (const auto desktop = compat::StartDesktopFront({.application = "ferrow-shell", .tray = false, .title = {}})) {
    std::string text = problem;
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    compat::CurrentUiServices()->MessageBox(text, "Pemmet Explorer", compat::kMbOk | compat::kMbIconError,
                                            compat::kNoWindow);
  }
  return 1;
}

}  // namespace

static int RunShell(int argc, char** argv) {
  tool_args::Parsed options;
  if (auto done = tool_args::Parse(
          kText, {{"library", true}, {"class", true}, {"model", true}, {"script", true}, {"console", false}}, argc, argv, options, true))
    return *done;
  if (options.Has("library") + options.Has("class") + options.Has("model") > 1)
    return Usage("one of --model, --library and --class");
  // Without a command the host opens the player's folder in its window on a desktop.
  const bool window = options.operands.empty() && !options.Has("script") && !compat::ConsoleRequested(argc, argv);
  std::string library;
  // The window's title: the player's folder as the file manager names it.
  std::string title;
  bool player_found = true;  // false when the connected player was to pick the library and none is served
  if (auto name = options.Value("library")) {
    library = *name;
    // A library that is not there is named, not taken for an edition whose Manager is not running.
    if (const std::optional<std::string> looked = MissingLibrary(library)) {
      std::cerr << "ferrow-shell: no library " << library << ": there is no " << *looked << "\n";
      return 2;
    }
  } else if (auto text = options.Value("class")) {
    const std::optional<compat::Guid> id = compat::GuidFromString(*text);
    const std::optional<std::string> name = id ? LibraryForClassId(*id) : std::nullopt;
    if (!name) {
      std::cerr << "ferrow-shell: no library serves " << *text << "\n";
      return 2;
    }
    library = *name;
  } else if (auto model = options.Value("model")) {
    const std::optional<std::string> name = LibraryForModel(*model);
    if (!name) return Usage("no tray model " + *model);
    library = *name;
    title = *model;
  } else {
    try {
      library = ConnectedModelLibrary(title, player_found);
    } catch (const ManagerSilentException& e) {
      return CannotOpen(e.Detail(), window);
    }
  }
  if (title.empty()) title = std::filesystem::path(library).stem().string();
  const std::string script = options.Value("script").value_or("");
  // Without a command the host opens the player's folder: its window on a desktop, else the root's
  // listing (the tray's Open).
  const std::vector<std::string>& operands = options.operands;
  const std::string command = operands.empty() ? "ls" : operands[0];
  const std::vector<std::string> args =
      operands.empty() ? std::vector<std::string>{"/"} : std::vector<std::string>(operands.begin() + 1, operands.end());
  const auto need = [&](std::size_t count) { return args.size() >= count; };
  // Each command's least number of arguments and whether it needs the player (a running Manager that
  // holds one): the toolbar's buttons (the option sheet) work without, as the folder's own do.
  struct Needs {
    std::size_t least;
    bool player;
  };
  static const std::map<std::string, Needs> kCommands = {
      {"ls", {1, true}},   {"sort", {2, true}},   {"status", {1, true}}, {"menu", {2, true}}, {"invoke", {3, true}},  {"drop", {2, true}}, {"paste", {1, true}},
      {"drag", {3, true}}, {"open", {2, true}},   {"search", {1, true}}, {"button", {2, false}},
      {"columns", {1, true}}};
  const auto needs = kCommands.find(command);
  if (needs == kCommands.end()) return Usage("unknown command " + command);
  const bool advanced = command == "search" && !args.empty() && args[0] == "--advanced";
  if (!need(needs->second.least + (advanced ? 1 : 0))) return Usage(command + " needs more arguments");
  // columns PATH move HEADING POSITION, columns PATH width HEADING PIXELS.
  const bool arrange = command == "columns" && args.size() > 1 && (args[1] == "move" || args[1] == "width");
  int arranged = 0;
  if (arrange) {
    const std::string what = args[1] == "move" ? "POSITION" : "PIXELS";
    if (args.size() != 4) return Usage("columns PATH " + args[1] + " needs HEADING and " + what);
    const std::string& number = args[3];
    const bool digits = !number.empty() && number.size() <= 5 &&
                        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(number) > 0xFFFF) return Usage(what + " " + number + " is no number from 0 to 65535");
    arranged = std::stoi(number);
  }
  // A drop sends the files that exist, as cp copies them; the others are named, and the drop fails.
  std::vector<std::string> dropped;
  bool missing = false;
  if (command == "drop" || command == "paste") {
    for (auto file = args.begin() + 1; file != args.end(); ++file) {
      std::error_code error;
      if (std::filesystem::exists(*file, error)) {
        dropped.push_back(*file);
        continue;
      }
      std::cerr << "ferrow-shell: no such file: " << *file << " (not sent)\n";
      missing = true;
    }
    if (dropped.empty() && (command == "drop" || missing)) return 1;
  }
  if (const std::string problem = needs->second.player ? Unserved(library, !player_found) : ""; !problem.empty())
    return CannotOpen(problem, window);

  std::ifstream script_in;
  if (!script.empty()) {
    script_in.open(script);
    if (!script_in) {
      std::cerr << "ferrow-shell: cannot read " << script << "\n";
      return 2;
    }
  }
  std::istream& answers = script.empty() ? std::cin : script_in;
  const bool interactive = !script.empty() || ::isatty(0) != 0;
  const auto ui = std::make_shared<HostUi>(answers, interactive, !script.empty());
  // On a desktop the boxes and dialogs are windows; a script's answers are for the console.
  std::unique_ptr<compat::DesktopSession> desktop;
  if (script.empty() && !compat::ConsoleRequested(argc, argv)) {
    desktop = compat::StartDesktopFront({.application = "ferrow-shell", .tray = false, .title = {}});
  }
  // A drop's or paste's transfer program is started here and waited for, on a desktop too. A paste of
  // files named reads them from the clipboard file it writes, not from the desktop's clipboard.
  const bool named_paste = command == "paste" && !dropped.empty();
  if (desktop && (command == "drop" || command == "paste"))
    compat::SetCurrentUiServices(
        std::make_shared<shell_host::DesktopDropUi>(compat::CurrentUiServices(), *ui, !named_paste));
  if (named_paste) {
    std::vector<std::string> full;
    for (const std::string& file : dropped) full.push_back(std::filesystem::absolute(file).lexically_normal().string());
    if (!compat::SetClipboardContents({{compat::kCfHDrop, compat::MakeDropFiles(full)}})) {
      std::cerr << "ferrow-shell: the files cannot be put on the clipboard (" << compat::RuntimeDir().string()
                << "/clipboard)\n";
      return 1;
    }
  }
  std::shared_ptr<OutcomeFront> outcomes;
  std::shared_ptr<compat::ConsoleFront> console;
  // The popup menus that a button or a dialog opens are picked on the console.
  std::optional<compat::ConsoleFront::MenusPicked> menus;
  if (!desktop) {
    compat::SetCurrentUiServices(ui);
    if (interactive) {
      console = std::make_shared<compat::ConsoleFront>(answers, std::cout);
      menus.emplace(*console);
    }
    outcomes = std::make_shared<OutcomeFront>(console);
    compat::SetModalFront(outcomes);
  }

  auto shell = std::make_unique<ShellLibrary>();
  if (!shell->Load(LibraryPath(library))) return 1;
  auto host = std::make_unique<WindowHost>(*shell);
  auto commands = std::make_unique<ConsoleCommands>(*shell, *ui);
  if (command != "search" && command != "drop" && command != "paste") commands->RestoreSearch(args[0]);
  if (command == "drag") commands->RestoreSearch(args[2]);
  int result = 2;
  if (operands.empty() && desktop && shell_window::Run(*host, title, "/")) {
    result = 0;
  } else if (command == "ls") {
    result = commands->List(args[0]);
  } else if (command == "sort") {
    result = commands->Sort(args[0], args[1]);
  } else if (command == "status") {
    result = commands->Status(args[0]);
  } else if (command == "menu") {
    result = commands->Menu(args[0], {args[1]}, nullptr);
  } else if (command == "invoke") {
    result = commands->Menu(args[0], std::vector<std::string>(args.begin() + 1, args.end() - 1), &args.back());
    if (const std::string refusal = result == 0 ? shell->CommandRefusal() : ""; !refusal.empty()) {
      std::cerr << "ferrow-shell: " << args.back() << " " << refusal << ".\n";
      result = 1;
    } else if (result == 0 && outcomes && outcomes->Failed()) {
      std::cerr << "ferrow-shell: " << args.back() << " came to nothing or failed.\n";
      result = 1;
    }
  } else if (command == "drop") {
    result = commands->DropAndWait(args[0], dropped, !desktop);
    if (missing) result = 1;
  } else if (command == "paste") {
    result = commands->PasteAndWait(args[0], !desktop);
    if (missing) result = 1;
  } else if (command == "drag") {
    result = commands->Drag(args[0], args[1], args[2]);
  } else if (command == "open") {
    result = commands->Open(args[0], args[1]);
  } else if (command == "button") {
    result = commands->Button(args[0], args[1]);
    // A dialog or sheet that waits for answers was cancelled at once: nobody was there to give them.
    if (const std::optional<std::string> unanswered = outcomes ? outcomes->Unanswered() : std::nullopt) {
      std::cerr << "ferrow-shell: \"" << *unanswered << "\" was cancelled: it needs a terminal for its answers, "
                << "or --script FILE.\n";
      result = 1;
    }
  } else if (arrange) {
    result = commands->ArrangeColumn(args[0], args[2], args[1] == "move", arranged);
  } else if (command == "columns") {
    result = commands->Columns(args[0], args.size() > 1 ? &args[1] : nullptr);
  } else {
    std::string text;
    for (std::size_t i = advanced ? 1 : 0; i < args.size(); ++i) text += (text.empty() ? "" : " ") + args[i];
    result = commands->Search(text, advanced);
  }
  std::cout.flush();
  menus.reset();
  commands.reset();
  host.reset();
  shell.reset();
  desktop.reset();
  return result;
}

int main(int argc, char** argv) {
  // What cannot work at all (no window system in this runtime folder) is said, not aborted on.
  try {
    return RunShell(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ferrow-shell: " << e.what() << "\n";
    return 1;
  }
}
