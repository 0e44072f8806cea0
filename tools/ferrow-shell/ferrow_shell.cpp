// ferrow-shell: a shell host. It loads an edition's extension library as Explorer would, binds the
// player's folder tree and works it from the command line: one command per run.
//
//   ferrow-shell [--library NAME|PATH | --class CLSID] [--script FILE] [COMMAND ARGS...]
//
//   ls PATH                    the folder's view: the column headings, then one line per row, the
//                              columns as the view shows them, separated by tabs
//   status PATH                the status bar texts of the folder's view, one per part
//   menu PATH ITEM             the context menu of a row: "<command>\t<text>" per entry ("-" for a
//                              separator; a sub-menu's name, then its entries indented by two blanks;
//                              " (grayed)" after a disabled one)
//   invoke PATH ITEM... COMMAND
//                              runs a context menu command (its number or its text) on the rows
//                              named, selected together in that order
//   drop PATH FILE...          drops files of the computer on a folder (PATH "/" is the root)
//   drag PATH ITEM TARGET      drags a row of PATH onto the folder TARGET
//   open PATH ITEM             double-clicks a row in the folder's view
//   button PATH NAME           presses the toolbar button of the folder's view with that tooltip (or
//                              command number)
//
// Without a command: ls /. PATH is "/" or "/" followed by row names separated by "/" (the names the view shows in its first
// column). The library is NAME.so in the build's lib folder (beside this program's tools folder) or the
// given path; --class picks the library that serves that class id. Message boxes are printed
// ("box: ..."); their answers and the dialogs' controls come from the script file (see
// compat/ui/console_front.h for the dialog commands, a button's name for a box), else from the terminal;
// without either every box takes its default button and every dialog is cancelled.
//
// The program exports its platform (compat/shell/host_platform.h): the library's windows, boxes and
// drops are this program's.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/com/com.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/host_browser.h"
#include "compat/shell/host_platform.h"
#include "compat/shell/item_id_list.h"
#include "compat/shell/memory_data_object.h"
#include "compat/shell/shell_malloc.h"
#include "compat/shell/strret.h"
#include "compat/ui/console_front.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/menu.h"
#include "compat/ui/notify.h"
#include "compat/ui/ui_services.h"
#include "core/util/library_class_ids.h"
#include "core/util/messages.h"
#include "core/util/utf8.h"

extern "C" __attribute__((visibility("default"))) const compat::HostPlatform* ferrow_host_platform() {
  static const compat::HostPlatform platform = compat::CurrentHostPlatform();
  return &platform;
}

namespace {

using GetClassObjectFn = compat::HRESULT (*)(const compat::Guid*, const compat::Guid*, void**);
constexpr uint32_t kBoth = compat::kShcontfFolders | compat::kShcontfNonFolders;
constexpr uint32_t kFirstMenuCommand = 1;

int Usage() {
  std::cerr << "usage: ferrow-shell [--library NAME|PATH | --class CLSID] [--script FILE] COMMAND ARGS...\n"
               "commands: ls PATH, status PATH, menu PATH ITEM, invoke PATH ITEM... COMMAND, drop PATH FILE...,\n"
               "          drag PATH ITEM TARGET, open PATH ITEM, button PATH NAME\n";
  return 2;
}

// Releases a COM pointer at the end of its scope.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* object) : object_(object) {}
  Held(Held&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Held& operator=(Held&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Held() {
    if (object_ != nullptr) object_->Release();
  }
  T* operator->() const { return object_; }
  T* Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

std::string FolderOfProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::string LibraryPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return FolderOfProgram() + "/../../lib/" + name + ".so";
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

class Host {
 public:
  // Loads the library and binds its root folder; false (told) when that fails.
  bool Load(const std::string& path) {
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      std::cerr << "ferrow-shell: cannot load " << path << ": " << ::dlerror() << "\n";
      return false;
    }
    auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(library_, "DllGetClassObject"));
    const std::string title = std::filesystem::path(path).stem().string();
    const std::optional<compat::Guid> clsid = ClassIdForLibrary(title);
    void* object = nullptr;
    if (get == nullptr || !clsid || get(&*clsid, &compat::kIidIClassFactory, &object) != compat::kSOk) {
      std::cerr << "ferrow-shell: " << path << " serves no namespace class\n";
      return false;
    }
    Held<compat::IClassFactory> factory(static_cast<compat::IClassFactory*>(object));
    if (factory->CreateInstance(nullptr, compat::kIidIShellFolder, &object) != compat::kSOk) {
      std::cerr << "ferrow-shell: the library made no folder\n";
      return false;
    }
    root_ = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(object));
    if (root_->QueryInterface(compat::kIidIPersistFolder, &object) == compat::kSOk) {
      Held<compat::IPersistFolder> persist(static_cast<compat::IPersistFolder*>(object));
      const std::vector<uint8_t> absolute = {6, 0, 'D', 'E', 'V', 0, 0, 0};
      absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), absolute));
      persist->Initialize(absolute_.Get());
    }
    browser_ = Held<compat::HostBrowser>(new compat::HostBrowser(kExplorerFrameClass));
    return true;
  }

  ~Host() {
    if (browser_) browser_->CloseView();
    // The library stays loaded: its objects may still be referenced by what the process tears down.
  }

  // The row of `folder` whose shown name is `name`, as a child list (owned), or null.
  compat::OwnedItemIdList Child(compat::IShellFolder* folder, const std::string& name) {
    compat::IEnumIDList* children = nullptr;
    if (folder->EnumObjects(compat::kNoWindow, kBoth, &children) != compat::kSOk || children == nullptr) return {};
    Held<compat::IEnumIDList> held(children);
    compat::ItemIdList* item = nullptr;
    while (children->Next(1, &item, nullptr) == compat::kSOk) {
      compat::OwnedItemIdList owned(item);
      compat::StrRet shown;
      if (folder->GetDisplayNameOf(item, compat::kShgdnInFolder, &shown) != compat::kSOk) continue;
      if (utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown)) == name) return owned;
    }
    return {};
  }

  // The folder at PATH (with a reference), or empty (told).
  Held<compat::IShellFolder> Folder(const std::string& path) {
    root_->AddRef();
    Held<compat::IShellFolder> folder(root_.Get());
    for (const std::string& name : SplitPath(path)) {
      const compat::OwnedItemIdList child = Child(folder.Get(), name);
      void* bound = nullptr;
      if (!child.Get() || folder->BindToObject(child.Get(), nullptr, compat::kIidIShellFolder, &bound) != compat::kSOk) {
        std::cerr << "ferrow-shell: no folder " << name << " in " << path << "\n";
        return {};
      }
      folder = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(bound));
    }
    return folder;
  }

  // Shows the folder's view; its list window, or kNoWindow (told).
  compat::Hwnd Show(const std::string& path) {
    Held<compat::IShellFolder> folder = Folder(path);
    if (!folder) return compat::kNoWindow;
    void* object = nullptr;
    if (folder->CreateViewObject(browser_->Frame(), compat::kIidIShellView, &object) != compat::kSOk) {
      std::cerr << "ferrow-shell: " << path << " has no view\n";
      return compat::kNoWindow;
    }
    Held<compat::IShellView> view(static_cast<compat::IShellView*>(object));
    browser_->CloseView();
    compat::FolderSettings settings;
    if (browser_->ShowView(view.Get(), settings) != compat::kSOk) return compat::kNoWindow;
    view->UIActivate(compat::kSvuiaActivateNoFocus);
    Pump();
    const std::vector<compat::Hwnd> lists =
        compat::TheWindowSystem().EnumChildWindows(browser_->ViewWindow(), compat::kListViewClass);
    if (lists.empty()) std::cerr << "ferrow-shell: the view of " << path << " shows no list\n";
    return lists.empty() ? compat::kNoWindow : lists.front();
  }

  static std::int32_t Send(compat::Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
    const compat::SendResult result =
        compat::TheWindowSystem().SendMessage(window, message, wparam, lparam, compat::WindowSystem::kInfinite);
    return result.Answered() ? result.value : 0;
  }

  // The rows' texts in display order of the columns; the headings first.
  static std::vector<std::vector<std::string>> Table(compat::Hwnd list) {
    compat::ListColumnOrder order;
    compat::SendWithRecord(list, compat::kLvmGetColumnOrderArray, 0, order);
    std::vector<std::vector<std::string>> table(1);
    for (const int column : order.order) {
      compat::ListItemText heading;
      compat::SendWithRecord(list, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), heading);
      table[0].push_back(heading.text);
    }
    const int rows = Send(list, compat::kLvmGetItemCount, 0, 0);
    for (int row = 0; row < rows; ++row) {
      std::vector<std::string> line;
      for (const int column : order.order) {
        compat::ListItemText text;
        text.subItem = column;
        compat::SendWithRecord(list, compat::kLvmGetItemTextA, static_cast<std::uint32_t>(row), text);
        line.push_back(text.text);
      }
      if (order.order.empty()) {
        compat::ListItemText text;
        compat::SendWithRecord(list, compat::kLvmGetItemTextA, static_cast<std::uint32_t>(row), text);
        line.push_back(text.text);
      }
      table.push_back(line);
    }
    return table;
  }

  static void Pump() {
    while (compat::TheWindowSystem().PumpMessages() > 0) {
    }
  }

  int List(const std::string& path) {
    const compat::Hwnd list = Show(path);
    if (list == compat::kNoWindow) return 1;
    for (const auto& line : Table(list)) {
      for (std::size_t i = 0; i < line.size(); ++i) std::cout << (i > 0 ? "\t" : "") << line[i];
      std::cout << "\n";
    }
    return 0;
  }

  int Status(const std::string& path) {
    if (Show(path) == compat::kNoWindow) return 1;
    const compat::StatusBarModel& status = browser_->Status();
    for (std::size_t part = 0; part < status.Parts().size(); ++part) std::cout << status.Text(static_cast<int>(part)) << "\n";
    return 0;
  }

  // An object of rows of the folder at PATH, selected together.
  template <typename T>
  Held<T> RowObject(const std::string& path, const std::vector<std::string>& names, const compat::Guid& iid) {
    Held<compat::IShellFolder> folder = Folder(path);
    if (!folder) return {};
    std::vector<compat::OwnedItemIdList> children;
    std::vector<const compat::ItemIdList*> items;
    for (const std::string& name : names) {
      children.push_back(Child(folder.Get(), name));
      if (!children.back().Get()) {
        std::cerr << "ferrow-shell: no row " << name << " in " << path << "\n";
        return {};
      }
      items.push_back(children.back().Get());
    }
    void* object = nullptr;
    if (folder->GetUIObjectOf(browser_->Frame(), static_cast<std::uint32_t>(items.size()), items.data(), iid, nullptr,
                              &object) != compat::kSOk) {
      std::cerr << "ferrow-shell: the row " << names.front() << " gives no such object\n";
      return {};
    }
    return Held<T>(static_cast<T*>(object));
  }

  // The drop target of the folder at PATH: its parent's for the row, the root's own for "/".
  Held<compat::IDropTarget> DropTargetOf(const std::string& path) {
    std::vector<std::string> parts = SplitPath(path);
    if (parts.empty()) {
      void* object = nullptr;
      if (root_->CreateViewObject(browser_->Frame(), compat::kIidIDropTarget, &object) != compat::kSOk) return {};
      return Held<compat::IDropTarget>(static_cast<compat::IDropTarget*>(object));
    }
    const std::string item = parts.back();
    parts.pop_back();
    std::string parent = "/";
    for (const std::string& part : parts) parent += part + "/";
    return RowObject<compat::IDropTarget>(parent, {item}, compat::kIidIDropTarget);
  }

  static int Deliver(compat::IDropTarget* target, compat::IDataObject* data) {
    std::uint32_t effect = compat::kDropEffectCopy | compat::kDropEffectMove;
    target->DragEnter(data, compat::kMkLButton, {}, &effect);
    target->DragOver(compat::kMkLButton, {}, &effect);
    if (effect == compat::kDropEffectNone) {
      target->DragLeave();
      std::cout << "refused\n";
      return 1;
    }
    target->Drop(data, 0, {}, &effect);
    Pump();
    std::cout << (effect == compat::kDropEffectNone ? "dropped: nothing done\n" : "dropped\n");
    return effect == compat::kDropEffectNone ? 1 : 0;
  }

  int Drop(const std::string& path, const std::vector<std::string>& files) {
    Held<compat::IDropTarget> target = DropTargetOf(path);
    if (!target) return 1;
    std::vector<std::string> full;
    for (const std::string& file : files) full.push_back(std::filesystem::absolute(file).lexically_normal().string());
    Held<compat::IDataObject> data(compat::CreateMemoryDataObject({{compat::kCfHDrop, compat::MakeDropFiles(full)}}));
    return Deliver(target.Get(), data.Get());
  }

  int Drag(const std::string& path, const std::string& item, const std::string& to) {
    Held<compat::IDataObject> data = RowObject<compat::IDataObject>(path, {item}, compat::kIidIDataObject);
    Held<compat::IDropTarget> target = DropTargetOf(to);
    if (!data || !target) return 1;
    return Deliver(target.Get(), data.Get());
  }

  static void PrintMenu(const std::vector<compat::MenuItem>& items, const std::string& indent) {
    for (const compat::MenuItem& entry : items) {
      if ((entry.flags & compat::kMenuSeparator) != 0) {
        std::cout << indent << "-\n";
        continue;
      }
      if (!entry.submenu.empty()) {
        std::cout << indent << entry.text << "\n";
        PrintMenu(entry.submenu, indent + "  ");
        continue;
      }
      std::cout << indent << entry.command << "\t" << entry.text
                << ((entry.flags & compat::kMenuGrayed) != 0 ? " (grayed)" : "") << "\n";
    }
  }

  static const compat::MenuItem* FindEntry(const std::vector<compat::MenuItem>& items, const std::string& wanted) {
    for (const compat::MenuItem& entry : items) {
      if (entry.submenu.empty() && (entry.text == wanted || std::to_string(entry.command) == wanted)) return &entry;
      if (const compat::MenuItem* inner = FindEntry(entry.submenu, wanted)) return inner;
    }
    return nullptr;
  }

  int Menu(const std::string& path, const std::vector<std::string>& items, const std::string* command) {
    Held<compat::IContextMenu> menu = RowObject<compat::IContextMenu>(path, items, compat::kIidIContextMenu);
    if (!menu) return 1;
    compat::Menu entries;
    menu->QueryContextMenu(&entries, 0, kFirstMenuCommand, 0x7FFF, compat::kCmfNormal);
    if (command == nullptr) {
      PrintMenu(entries.Items(), "");
      return 0;
    }
    const compat::MenuItem* entry = FindEntry(entries.Items(), *command);
    if (entry == nullptr || (entry->flags & compat::kMenuGrayed) != 0) {
      std::cerr << "ferrow-shell: no command " << *command << " in the menu\n";
      return 1;
    }
    compat::CmInvokeCommandInfo info;
    info.Window = browser_->Frame();
    info.Verb = static_cast<std::uintptr_t>(entry->command - kFirstMenuCommand);
    const compat::HRESULT result = menu->InvokeCommand(&info);
    Pump();
    return result == compat::kSOk ? 0 : 1;
  }

  int Open(const std::string& path, const std::string& item) {
    const compat::Hwnd list = Show(path);
    if (list == compat::kNoWindow) return 1;
    const auto table = Table(list);
    for (std::size_t row = 1; row < table.size(); ++row) {
      if (table[row].empty() || table[row][0] != item) continue;
      compat::ListItemRect rect;
      compat::SendWithRecord(list, compat::kLvmGetItemRect, static_cast<std::uint32_t>(row - 1), rect);
      const std::size_t before = browser_->Browsed().size();
      Send(list, compat::kWmLButtonDblClk, compat::kMkLeftButton, compat::PointParam(rect.left + 1, rect.top + 1));
      Pump();
      if (browser_->Browsed().size() > before) std::cout << "browsed: " << path << (path == "/" ? "" : "/") << item << "\n";
      return 0;
    }
    std::cerr << "ferrow-shell: no row " << item << " in " << path << "\n";
    return 1;
  }

  // Presses the toolbar button of the folder's view whose tooltip (or command number) is `name`.
  int Button(const std::string& path, const std::string& name) {
    if (Show(path) == compat::kNoWindow) return 1;
    for (const compat::ToolbarButton& button : browser_->Buttons().Buttons()) {
      if (button.command == 0) continue;
      if (browser_->ToolTip(button.command) != name && std::to_string(button.command) != name) continue;
      const std::int32_t answer = browser_->PressButton(button.command);
      Pump();
      return answer < 0 ? 1 : 0;
    }
    std::cerr << "ferrow-shell: no button " << name << " in " << path << "\n";
    return 1;
  }

 private:
  void* library_ = nullptr;
  Held<compat::IShellFolder> root_;
  compat::OwnedItemIdList absolute_;
  Held<compat::HostBrowser> browser_;
};

// Prints every box and the opened files, then lets the console services answer.
class HostUi : public compat::ConsoleUiServices {
 public:
  HostUi(std::istream& in, bool interactive) : ConsoleUiServices(in, std::cout, interactive) {}
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    std::cout << "open: " << file << (parameters.empty() ? "" : " " + parameters) << std::endl;
    return ConsoleUiServices::ShellOpen(file, parameters);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string library = "pemmetcb";
  std::string script;
  int at = 1;
  for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
    const std::string option = argv[at];
    if (option == "--library") {
      library = argv[at + 1];
    } else if (option == "--class") {
      const std::optional<compat::Guid> id = compat::GuidFromString(argv[at + 1]);
      const std::optional<std::string> name = id ? LibraryForClassId(*id) : std::nullopt;
      if (!name) {
        std::cerr << "ferrow-shell: no library serves " << argv[at + 1] << "\n";
        return 2;
      }
      library = *name;
    } else if (option == "--script") {
      script = argv[at + 1];
    } else {
      return Usage();
    }
  }
  // Without a command the host opens the player's folder: the root's listing (the tray's Open).
  const std::string command = at < argc ? argv[at] : "ls";
  const std::vector<std::string> args =
      at < argc ? std::vector<std::string>(argv + at + 1, argv + argc) : std::vector<std::string>{"/"};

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
  compat::SetCurrentUiServices(std::make_shared<HostUi>(answers, interactive));
  if (interactive) compat::SetModalFront(std::make_shared<compat::ConsoleFront>(answers, std::cout));

  auto host = std::make_unique<Host>();
  if (!host->Load(LibraryPath(library))) return 1;
  const auto need = [&](std::size_t count) { return args.size() >= count; };
  int result = 2;
  if (command == "ls" && need(1)) {
    result = host->List(args[0]);
  } else if (command == "status" && need(1)) {
    result = host->Status(args[0]);
  } else if (command == "menu" && need(2)) {
    result = host->Menu(args[0], {args[1]}, nullptr);
  } else if (command == "invoke" && need(3)) {
    result = host->Menu(args[0], std::vector<std::string>(args.begin() + 1, args.end() - 1), &args.back());
  } else if (command == "drop" && need(2)) {
    result = host->Drop(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  } else if (command == "drag" && need(3)) {
    result = host->Drag(args[0], args[1], args[2]);
  } else if (command == "open" && need(2)) {
    result = host->Open(args[0], args[1]);
  } else if (command == "button" && need(2)) {
    result = host->Button(args[0], args[1]);
  } else {
    return Usage();
  }
  std::cout.flush();
  host.reset();
  return result;
}
