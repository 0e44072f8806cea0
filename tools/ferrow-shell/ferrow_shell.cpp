// ferrow-shell: a shell host. It loads an edition's extension library as Explorer would, binds the
// player's folder tree and works it from the command line: one command per run (see kText for the
// commands). Message boxes are printed ("box: ..."); their answers and the dialogs' controls come from
// the script file (see compat/ui/console_front.h for the dialog commands, a button's name for a box),
// else from the terminal; without either every box takes its default button and every dialog is
// cancelled.
//
// The program exports its platform (compat/shell/host_platform.h): the library's windows, boxes and
// drops are this program's.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compat/com/com.h"
#include "compat/process/process.h"
#include "compat/shell/change_notify.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/host_browser.h"
#include "compat/shell/host_platform.h"
#include "compat/shell/item_id_list.h"
#include "compat/shell/memory_data_object.h"
#include "compat/shell/shell_malloc.h"
#include "compat/shell/strret.h"
#include "compat/ui/console_front.h"
#include "compat/ui/gtk/desktop_front.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/menu.h"
#include "compat/ui/message_codes.h"
#include "compat/ui/notify.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/paths.h"
#include "core/util/messages.h"
#include "core/util/tool_args.h"
#include "core/util/utf8.h"
#include "core/util/version.h"
#include "explorer/client/connected_model.h"
#include "explorer/client/library_connection.h"
#include "tools/ferrow-shell/shell_window.h"

extern "C" __attribute__((visibility("default"))) const compat::HostPlatform* ferrow_host_platform() {
  static const compat::HostPlatform platform = compat::CurrentHostPlatform();
  return &platform;
}

namespace {

using GetClassObjectFn = compat::HRESULT (*)(const compat::Guid*, const compat::Guid*, void**);
constexpr uint32_t kBoth = compat::kShcontfFolders | compat::kShcontfNonFolders;
constexpr uint32_t kFirstMenuCommand = 1;
// The view's command of its Options button: the extension's option sheet.
constexpr uint32_t kOptionsCommand = 2605;
// The window class of the computer's folder a drag out of a view is released over.
constexpr const char* kComputerFolderClass = "FerrowShellComputerFolder";

// The Search row's menu commands, as the host numbers them (the menu's first command is 1).
constexpr const char* kAdvancedSearchCommand = "3027";
constexpr const char* kSimpleSearchCommand = "3028";
constexpr const char* kSearchFolder = "Search";
// The search dialogs (templates) and their edit fields.
constexpr int kAdvancedSearchDialog = 547;
constexpr int kAdvancedSearchEdit = 1036;
constexpr int kSimpleSearchDialog = 590;
constexpr int kSimpleSearchEdit = 1100;
// The name prompt of a rename and its edit field; the menu's rename command.
constexpr int kNameDialog = 526;
constexpr int kNameEdit = 1008;
constexpr const char* kRenameCommand = "Rename...";

const tool_args::ToolText kText = {
    "ferrow-shell",
    "usage: ferrow-shell [--model NAME | --library NAME|PATH | --class CLSID] [--script FILE] [COMMAND ARGS...]\n",
    "Loads the extension library as the desktop's file manager would and works the player's folder tree\n"
    "from the command line, one command per run. The Manager (pemdok) must be running.\n"
    "\n"
    "Commands (without one: ls /):\n"
    "  ls PATH                  the folder's view: the column headings, then one line per row, the columns\n"
    "                           as the view shows them, separated by tabs\n"
    "  status PATH              the status bar texts of the folder's view, one per part\n"
    "  menu PATH ITEM           the context menu of a row: \"<command>\\t<text>\" per entry\n"
    "  invoke PATH ITEM... COMMAND\n"
    "                           runs a context menu command (its number or its text) on the rows named,\n"
    "                           selected together in that order\n"
    "  drop PATH FILE...        sends files of the computer to the folder (PATH / is the root)\n"
    "  drag PATH ITEM TARGET    drags a row of PATH onto the folder TARGET\n"
    "  open PATH ITEM           double-clicks a row in the folder's view\n"
    "  button PATH NAME         presses a toolbar button of the folder's view: its command number, its\n"
    "                           tooltip, or the tooltip's last word (Options)\n"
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
    "  --help, --version\n"
    "\n"
    "A drop waits for its transfer, whose program prints its outcome (\"1 sent, 0 skipped, 0 failed, 0\n"
    "playlists made\"). At a question on the terminal, Ctrl-C answers No (or Cancel).\n"
    "\n"
    "Exit status: 0 done, 1 the command failed (no Manager running, no player connected, no such folder,\n"
    "row or file, a drop that was refused, whose transfer could not start or sent nothing because every\n"
    "file failed, a Copy to Computer that copied nothing ...), 2 bad command line.\n"};

int Usage(const std::string& problem = "") { return tool_args::Refuse(kText, problem); }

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

// The library of an edition name: in an installation's library folder (<prefix>/lib/ferrow beside
// <prefix>/bin), else in the build tree's lib folder (beside this program's tools folder).
std::string LibraryPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string installed = FolderOfProgram() + "/../" + kProgramLibraryFolder + name + ".so";
  if (::access(installed.c_str(), R_OK) == 0) return installed;
  return FolderOfProgram() + "/../../lib/" + name + ".so";
}

// The names of a path: split at "/", where "\/" stands for a "/" inside a name and "\\" for a
// backslash; any other backslash is itself.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '\\')) {
      part += path[++i];
    } else if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A name written as a path component.
std::string EscapeName(const std::string& name) { return shell_window::Component(name); }

// The window's key of a row: its item id's bytes (terminator included) in hexadecimal.
std::string ItemKey(const compat::ItemIdList* item) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  if (item == nullptr || compat::FirstItemSize(item) == 0) return key;
  for (const std::uint8_t byte : compat::ItemIdListBytes(item)) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 15];
  }
  return key;
}

// The item of a key (owned); null for a key that is none.
compat::OwnedItemIdList ItemOfKey(const std::string& key) {
  const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
  if (key.size() < 6 || key.size() % 2 != 0 || key.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < key.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digit(key[i]) * 16 + digit(key[i + 1])));
  if (bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0) return {};
  // The first item must reach exactly to the terminator.
  if (static_cast<std::size_t>(bytes[0] | bytes[1] << 8) != bytes.size() - 2) return {};
  return compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), bytes));
}

// Prints every box and the opened files, then lets the console services answer; while quiet, boxes take
// their default answers unseen.
class HostUi : public compat::ConsoleUiServices {
 public:
  HostUi(std::istream& in, bool interactive)
      : ConsoleUiServices(in, std::cout, interactive), quiet_services_(nothing_in_, nothing_out_, false) {}
  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    if (quiet_) return quiet_services_.MessageBox(text, caption, flags, owner);
    return ConsoleUiServices::MessageBox(text, caption, flags, owner);
  }
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    if (waiting_ && ::access(file.c_str(), X_OK) == 0) {
      // The transfer program of a drop: started here and waited for.
      const compat::SpawnResult started = compat::SpawnProgram(file, compat::SplitParameters(parameters), true);
      if (!started.Ok()) return false;
      std::lock_guard<std::mutex> lock(started_mutex_);
      started_.push_back(started.pid);
      return true;
    }
    std::cout << "open: " << file << (parameters.empty() ? "" : " " + parameters) << std::endl;
    return ConsoleUiServices::ShellOpen(file, parameters);
  }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // From now on the programs opened are started here, for WaitStarted.
  void WaitForStarted() { waiting_ = true; }
  // Waits for the programs started since WaitForStarted, serving this thread's windows meanwhile (the
  // Manager and the transfer tell the views of what changes): their exit statuses in order.
  std::vector<int> WaitStarted() {
    std::vector<pid_t> started;
    {
      std::lock_guard<std::mutex> lock(started_mutex_);
      started.swap(started_);
    }
    compat::WindowSystem& windows = compat::TheWindowSystem();
    std::vector<int> statuses;
    for (pid_t pid : started) {
      int status = 0;
      for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        windows.PumpMessages();
        windows.WaitForMessage(std::chrono::milliseconds(20));
      }
      statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return statuses;
  }

 private:
  std::istringstream nothing_in_;
  std::ostringstream nothing_out_;
  compat::ConsoleUiServices quiet_services_;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> waiting_{false};
  std::mutex started_mutex_;
  std::vector<pid_t> started_;
};

// The console's front (when there is a user to ask) that also notes whether a dialog that ended came to
// nothing or failed (a copy to the computer), for the exit status.
class OutcomeFront : public compat::ModalFront {
 public:
  explicit OutcomeFront(std::shared_ptr<compat::ModalFront> inner) : inner_(std::move(inner)) {}
  void RunDialog(compat::Dialog& dialog) override {
    if (inner_) inner_->RunDialog(dialog);
  }
  void RunSheet(compat::PropertySheet& sheet) override {
    if (inner_) inner_->RunSheet(sheet);
  }
  void DialogOpened(compat::Dialog& dialog) override {
    if (inner_) inner_->DialogOpened(dialog);
  }
  void DialogClosed(compat::Dialog& dialog) override {
    if (inner_) inner_->DialogClosed(dialog);
  }
  void ShowModeless(compat::Dialog& dialog) override {
    if (inner_) inner_->ShowModeless(dialog);
  }
  void ModelessChanged(compat::Dialog& dialog, int id) override {
    if (inner_) inner_->ModelessChanged(dialog, id);
  }
  void HideModeless(compat::Dialog& dialog) override {
    if (dialog.EndedInFailure()) failed_ = true;
    if (inner_) inner_->HideModeless(dialog);
  }
  bool WaitModeless(compat::Dialog& dialog, const std::function<bool()>& done) override {
    return inner_ && inner_->WaitModeless(dialog, done);
  }
  bool Failed() const { return failed_; }

 private:
  std::shared_ptr<compat::ModalFront> inner_;
  std::atomic<bool> failed_{false};
};

// The folder of the computer a drag out of a view ends on: it takes the files the data object offers
// (the copies made for the drop) and keeps their paths.
class ComputerFolder : public compat::ComObject<compat::IDropTarget> {
 public:
  compat::HRESULT DragEnter(compat::IDataObject*, std::uint32_t, compat::Point, std::uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragOver(std::uint32_t, compat::Point, std::uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragLeave() override { return compat::kSOk; }
  compat::HRESULT Drop(compat::IDataObject* data, std::uint32_t, compat::Point, std::uint32_t* effect) override {
    compat::FormatEtc asked;
    asked.Format = compat::kCfHDrop;
    compat::StgMedium medium;
    if (data == nullptr || data->GetData(&asked, &medium) != compat::kSOk) {
      *effect = compat::kDropEffectNone;
      return compat::kSOk;
    }
    offered = compat::ReadDropFiles(compat::GlobalBytes(medium.Global)).value_or(std::vector<std::string>{});
    compat::ReleaseStgMedium(&medium);
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  std::vector<std::string> offered;

 protected:
  void* Find(const compat::Guid& iid) override {
    if (iid == compat::kIidIUnknown || iid == compat::kIidIDropTarget) return static_cast<compat::IDropTarget*>(this);
    return nullptr;
  }
};

// The frame of the window: what the view sets on it (status texts, buttons, menus) is told to the
// window as it happens.
class WatchedBrowser : public compat::HostBrowser {
 public:
  WatchedBrowser() : HostBrowser(kExplorerFrameClass) {}
  compat::HRESULT SetMenuSB(compat::Menu* shared, void* oleMenu, compat::Hwnd activeObject) override {
    return Told(HostBrowser::SetMenuSB(shared, oleMenu, activeObject));
  }
  compat::HRESULT SetStatusTextSB(const char16_t* text) override { return Told(HostBrowser::SetStatusTextSB(text)); }
  compat::HRESULT SendControlMsg(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam, std::intptr_t* result) override {
    return Told(HostBrowser::SendControlMsg(control, message, wparam, lparam, result));
  }
  compat::HRESULT SetToolbarItems(const compat::TbButton* buttons, std::uint32_t count, std::uint32_t flags) override {
    return Told(HostBrowser::SetToolbarItems(buttons, count, flags));
  }
  std::function<void()> changed;

 private:
  compat::HRESULT Told(compat::HRESULT result) {
    if (changed) changed();
    return result;
  }
};

// The extension's change notices (folders made, removed, updated) as the window's.
class FolderNotices : public compat::ChangeNotifySink {
 public:
  explicit FolderNotices(std::function<void(bool)> changed) : changed_(std::move(changed)) {}
  void Notify(const compat::ChangeNotice&) override { changed_(true); }

 private:
  std::function<void(bool)> changed_;
};

class Host : public shell_window::FolderHost {
 public:
  explicit Host(std::shared_ptr<HostUi> ui) : ui_(std::move(ui)) {}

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
    theEdition.InitFromPath(path);
    if (root_->QueryInterface(compat::kIidIPersistFolder, &object) == compat::kSOk) {
      Held<compat::IPersistFolder> persist(static_cast<compat::IPersistFolder*>(object));
      const std::vector<uint8_t> absolute = {6, 0, 'D', 'E', 'V', 0, 0, 0};
      absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), absolute));
      persist->Initialize(absolute_.Get());
    }
    browser_ = Held<WatchedBrowser>(new WatchedBrowser);
    return true;
  }

  ~Host() override {
    if (browser_) Watch(nullptr);
    if (browser_) browser_->CloseView();
    // The library stays loaded: its objects may still be referenced by what the process tears down.
  }

  // Calls `each` with the shown name and the list of every child of `folder` of the kinds in `flags`
  // until it answers false.
  static void EachChild(compat::IShellFolder* folder, std::uint32_t flags,
                        const std::function<bool(const std::string& name, compat::OwnedItemIdList& item)>& each) {
    compat::IEnumIDList* children = nullptr;
    if (folder == nullptr || folder->EnumObjects(compat::kNoWindow, flags, &children) != compat::kSOk || children == nullptr)
      return;
    Held<compat::IEnumIDList> held(children);
    compat::ItemIdList* item = nullptr;
    while (children->Next(1, &item, nullptr) == compat::kSOk) {
      compat::OwnedItemIdList owned(item);
      compat::StrRet shown;
      if (folder->GetDisplayNameOf(item, compat::kShgdnInFolder, &shown) != compat::kSOk) continue;
      if (!each(utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown)), owned)) return;
    }
  }

  // The row of `folder` whose shown name is `name`, as a child list (owned), or null.
  compat::OwnedItemIdList Child(compat::IShellFolder* folder, const std::string& name) {
    compat::OwnedItemIdList found;
    EachChild(folder, kBoth, [&](const std::string& shown, compat::OwnedItemIdList& item) {
      if (shown != name) return true;
      found = std::move(item);
      return false;
    });
    return found;
  }

  // The small picture of a child of `folder` as its icon extractor gives it ("" for none).
  static std::string PictureOf(compat::IShellFolder* folder, const compat::ItemIdList* item) {
    void* object = nullptr;
    if (folder->GetUIObjectOf(compat::kNoWindow, 1, &item, compat::kIidIExtractIconA, nullptr, &object) != compat::kSOk ||
        object == nullptr)
      return "";
    Held<compat::IExtractIconA> icon(static_cast<compat::IExtractIconA*>(object));
    char location[260] = {};
    std::int32_t index = -1;
    std::uint32_t flags = 0;
    if (icon->GetIconLocation(compat::kGilForShell, location, sizeof location, &index, &flags) < 0) return "";
    compat::Icon small;
    if (icon->Extract(location, static_cast<std::uint32_t>(index), nullptr, &small, 16) < 0) return "";
    return small.Picture;
  }

  // The folder's children that have the folder attribute; a parent is one that says it has subfolders.
  std::vector<shell_window::Subfolder> Subfolders(const std::string& path) override {
    std::vector<shell_window::Subfolder> found;
    Held<compat::IShellFolder> folder = Folder(path);
    EachChild(folder.Get(), compat::kShcontfFolders, [&](const std::string& name, compat::OwnedItemIdList& item) {
      const compat::ItemIdList* items[] = {item.Get()};
      std::uint32_t attributes = compat::kSfgaoFolder | compat::kSfgaoHasSubfolder;
      if (folder->GetAttributesOf(1, items, &attributes) != compat::kSOk || (attributes & compat::kSfgaoFolder) == 0)
        return true;
      found.push_back({name, PictureOf(folder.Get(), item.Get()), (attributes & compat::kSfgaoHasSubfolder) != 0});
      return true;
    });
    return found;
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

  // The window's view of the folder: shown again when another folder is asked or after Reload, else
  // the shown list read again (the view keeps it up to date).
  bool Show(const std::string& path, shell_window::FolderView& view) override {
    const bool reload = path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_);
    if (reload) {
      shown_list_ = Show(path);
      shown_path_ = shown_list_ == compat::kNoWindow ? "" : path;
      // A new view of the folder sorts as the one before it did.
      if (shown_list_ != compat::kNoWindow && sort_path_ == path && sort_column_ >= 0) {
        for (int click = sort_direction_ < 0 ? 1 : 2; click > 0; --click) ClickHeader(sort_column_);
      }
    } else {
      Pump();
    }
    if (shown_list_ == compat::kNoWindow) return false;
    compat::ListColumnOrder order;
    compat::SendWithRecord(shown_list_, compat::kLvmGetColumnOrderArray, 0, order);
    for (const int column : order.order) {
      compat::ListItemText heading;
      compat::SendWithRecord(shown_list_, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), heading);
      view.columns.push_back({heading.text, heading.width, column, heading.format == compat::kColumnRight});
      if (sort_path_ == path && sort_seen_ && column == sort_column_) {
        view.sorted = static_cast<int>(view.columns.size()) - 1;
        view.descending = sort_direction_ < 0;
      }
    }
    view.details = Send(shown_list_, compat::kLvmGetView, 0, 0) == static_cast<std::int32_t>(compat::kLvsReport);
    auto table = Table(shown_list_);
    view.rows.assign(table.begin() + 1, table.end());
    // Each row's item as the view keeps it; its name and picture asked of the folder once per showing.
    if (reload || pictures_path_ != path) {
      shown_pictures_.clear();
      shown_folder_ = Folder(path);
      pictures_path_ = path;
    }
    view.selected.assign(view.rows.size(), false);
    for (std::size_t row = 0; row < view.rows.size(); ++row) {
      const compat::ItemIdList* item = RowItem(shown_list_, static_cast<int>(row));
      const std::string key = ItemKey(item);
      auto known = shown_pictures_.find(key);
      if (known == shown_pictures_.end()) {
        std::pair<std::string, std::string> about;
        compat::StrRet shown;
        if (!key.empty() && shown_folder_ &&
            shown_folder_->GetDisplayNameOf(item, compat::kShgdnInFolder, &shown) == compat::kSOk) {
          about = {utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown)), PictureOf(shown_folder_.Get(), item)};
        }
        known = shown_pictures_.emplace(key, about).first;
      }
      view.items.push_back(key);
      view.names.push_back(known->second.first);
      view.pictures.push_back(known->second.second);
      view.selected[row] = (Send(shown_list_, compat::kLvmGetItemState, static_cast<std::uint32_t>(row),
                                 static_cast<std::int32_t>(compat::kItemSelected)) &
                            static_cast<std::int32_t>(compat::kItemSelected)) != 0;
    }
    const compat::StatusBarModel& status = browser_->Status();
    for (std::size_t part = 0; part < status.Parts().size(); ++part) view.status.push_back(status.Text(static_cast<int>(part)));
    for (compat::ToolbarButton button : browser_->Buttons().Buttons()) {
      if (button.style != compat::kButtonStyleSeparator && button.tooltip.empty()) button.tooltip = browser_->ToolTip(button.command);
      view.buttons.push_back(button);
    }
    if (const compat::Menu* menu = browser_->SharedMenu()) view.menus = menu->Items();
    return true;
  }

  bool PressButton(int command) override {
    const bool pressed = browser_->PressButton(command) >= 0;
    Pump();
    return pressed;
  }

  // The frame's Folder Options are the extension's options, as its view's Options button shows them.
  bool ChooseMenu(int command) override {
    const bool chosen =
        command == compat::kFrameFolderOptions
            ? compat::TheWindowSystem()
                      .SendMessage(browser_->ViewWindow(), compat::kWmCommand, kOptionsCommand, 0, compat::WindowSystem::kInfinite)
                      .Answered()
            : browser_->ChooseMenuCommand(command) >= 0;
    Pump();
    return chosen;
  }

  void About() override {
    const std::string text = theEdition.ExplorerTitle + " " + GetOwnVersionString();
    compat::CurrentUiServices()->MessageBox(text, "About " + theEdition.ExplorerTitle, compat::kMbOk | compat::kMbIconInformation,
                                           browser_->Frame());
  }

  // The rows' menu; for none the folder's own, as its parent shows it (the root's its own).
  std::vector<compat::MenuItem> MenuOf(const std::string& path, const std::vector<std::string>& rows) override {
    std::string folder = path;
    std::vector<std::string> items = rows;
    const bool by_item = !rows.empty();
    FolderAsRow(path, folder, items);
    Held<compat::IContextMenu> menu = MenuObject(folder, items, by_item);
    if (!menu) return {};
    compat::Menu entries;
    menu->QueryContextMenu(&entries, 0, kFirstMenuCommand, 0x7FFF, compat::kCmfNormal);
    return entries.Items();
  }

  bool Invoke(const std::string& path, const std::vector<std::string>& rows, int command) override {
    std::string folder = path;
    std::vector<std::string> items = rows;
    const bool by_item = !rows.empty();
    FolderAsRow(path, folder, items);
    const std::string wanted = std::to_string(command);
    shown_path_.clear();
    return Menu(folder, items, &wanted, by_item) == 0;
  }

  // A double-click on the row of the item in the shown list.
  bool OpenRow(const std::string& path, const std::string& row) override {
    shell_window::FolderView shown;
    if ((path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) && !Show(path, shown)) return false;
    const int index = RowOfItem(shown_list_, row);
    if (index < 0) {
      std::cerr << "ferrow-shell: no such row in " << path << "\n";
      return false;
    }
    compat::ListItemRect rect;
    compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(index), rect);
    const std::size_t before = browser_->Browsed().size();
    // The window goes into the folder itself: the view's browse is not followed meanwhile.
    shown_path_.clear();
    Send(shown_list_, compat::kWmLButtonDblClk, compat::kMkLeftButton, compat::PointParam(rect.left + 1, rect.top + 1));
    Pump();
    return browser_->Browsed().size() > before;
  }

  // The view's selection made the rows of those items, as a hand makes it: a click on the first (on
  // empty space for none), Control-clicks on the others.
  void Select(const std::string& path, const std::vector<std::string>& rows) override {
    if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return;
    const int count = Send(shown_list_, compat::kLvmGetItemCount, 0, 0);
    std::vector<bool> wanted(static_cast<std::size_t>(std::max(count, 0)), false);
    for (const std::string& row : rows) {
      const int index = RowOfItem(shown_list_, row);
      if (index >= 0) wanted[static_cast<std::size_t>(index)] = true;
    }
    bool same = true;
    for (int index = 0; index < count && same; ++index)
      same = wanted[static_cast<std::size_t>(index)] == RowSelected(shown_list_, index);
    if (same) return;
    bool first = true;
    for (int index = 0; index < count; ++index) {
      if (!wanted[static_cast<std::size_t>(index)]) continue;
      compat::ListItemRect rect;
      compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(index), rect);
      const std::int32_t point = compat::PointParam(rect.left + 1, rect.top + 1);
      Send(shown_list_, compat::kWmLButtonDown, compat::kMkLeftButton | (first ? 0 : compat::kMkControlKey), point);
      Send(shown_list_, compat::kWmLButtonUp, 0, point);
      first = false;
    }
    if (first) {  // none: a click below the rows
      Send(shown_list_, compat::kWmLButtonDown, compat::kMkLeftButton, compat::PointParam(1, 0x7FFF));
      Send(shown_list_, compat::kWmLButtonUp, 0, compat::PointParam(1, 0x7FFF));
    }
    Pump();
  }

  void DeleteRows(const std::string& path, const std::vector<std::string>& rows) override {
    Select(path, rows);
    if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return;
    Send(shown_list_, compat::kWmKeyDown, static_cast<std::uint32_t>(compat::kVkDelete), 0);
    Pump();
  }

  // The item the view keeps for a row of its list (the view owns it), null for none.
  static const compat::ItemIdList* RowItem(compat::Hwnd list, int row) {
    compat::ListItemData data;
    if (compat::SendWithRecord(list, compat::kLvmGetItemA, static_cast<std::uint32_t>(row), data) == 0) return nullptr;
    return reinterpret_cast<const compat::ItemIdList*>(data.data);
  }

  // The row of the list that holds the item of `key`, -1 for none.
  static int RowOfItem(compat::Hwnd list, const std::string& key) {
    const int count = Send(list, compat::kLvmGetItemCount, 0, 0);
    for (int row = 0; row < count && !key.empty(); ++row) {
      if (ItemKey(RowItem(list, row)) == key) return row;
    }
    return -1;
  }

  static bool RowSelected(compat::Hwnd list, int row) {
    return (Send(list, compat::kLvmGetItemState, static_cast<std::uint32_t>(row), static_cast<std::int32_t>(compat::kItemSelected)) &
            static_cast<std::int32_t>(compat::kItemSelected)) != 0;
  }

  void Reload() override { shown_path_.clear(); }

  // The view's requests to browse (a toolbar button's folder, back) go to `browse`: the folder's
  // path, or "" for back.
  void FollowBrowsing(std::function<void(const std::string&)> browse) override {
    if (!browse) {
      browser_->SetBrowseHandler(nullptr);
      return;
    }
    browser_->SetBrowseHandler([this, browse](const compat::ItemIdList* list, std::uint32_t flags) {
      if ((flags & compat::kSbspNavigateBack) != 0) {
        browse("");
      } else if (const std::optional<std::string> path = PathOfList(list, (flags & compat::kSbspRelative) != 0)) {
        browse(*path);
      }
      return compat::kSOk;
    });
  }

  // The path of a folder's item list, absolute (from the player's own item) or relative to the shown
  // folder; none for a list of another namespace or of no folder.
  std::optional<std::string> PathOfList(const compat::ItemIdList* list, bool relative) {
    std::string path = relative ? shown_path_ : "/";
    if (relative && path.empty()) return std::nullopt;
    if (!relative) {
      const std::uint16_t own = compat::FirstItemSize(absolute_.Get());
      if (own == 0 || compat::FirstItemSize(list) != own ||
          std::memcmp(compat::ItemBytes(list), compat::ItemBytes(absolute_.Get()), own) != 0)
        return std::nullopt;
      list = compat::NextItem(list);
    }
    Held<compat::IShellFolder> folder = Folder(path);
    for (const compat::ItemIdList* at = list; folder && compat::FirstItemSize(at) != 0; at = compat::NextItem(at)) {
      std::vector<std::uint8_t> bytes(compat::ItemBytes(at), compat::ItemBytes(at) + compat::FirstItemSize(at));
      bytes.insert(bytes.end(), {0, 0});
      const compat::OwnedItemIdList item(compat::ItemIdListFromBytes(compat::ShellMalloc(), bytes));
      compat::StrRet shown;
      void* bound = nullptr;
      if (!item.Get() || folder->GetDisplayNameOf(item.Get(), compat::kShgdnInFolder, &shown) != compat::kSOk)
        return std::nullopt;
      const std::string name = utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown));
      path += (path == "/" ? "" : "/") + EscapeName(name);
      if (folder->BindToObject(item.Get(), nullptr, compat::kIidIShellFolder, &bound) != compat::kSOk) return std::nullopt;
      folder = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(bound));
    }
    if (!folder) return std::nullopt;
    return path;
  }

  // The folder's rename of a row: its menu's rename, the name prompt answered with `name`.
  bool RenameRow(const std::string& path, const std::string& row, const std::string& name) override {
    const std::vector<compat::MenuItem> items = MenuOf(path, {row});
    const compat::MenuItem* entry = FindEntry(items, kRenameCommand);
    if (entry == nullptr || (entry->flags & compat::kMenuGrayed) != 0) return false;
    compat::PushModalScript(kNameDialog, [name](compat::Dialog& dialog) {
      dialog.EditText(kNameEdit, name);
      dialog.Click(compat::kIdOk);
    });
    const bool renamed = Invoke(path, {row}, entry->command);
    compat::ClearModalScripts();  // the prompt's answer, when the rename asked none
    return renamed;
  }

  // What tells the window of changes: the frame's texts and buttons set, the extension's change
  // notices, and the refresh the views of every Explorer get (from any program: a transfer's end, a
  // player connected), which reaches the folder tree pane of the frame as F5.
  void Watch(std::function<void(bool folders)> changed) override {
    compat::WindowSystem& windows = compat::TheWindowSystem();
    if (tree_pane_ != compat::kNoWindow) windows.DestroyWindow(tree_pane_);
    tree_pane_ = compat::kNoWindow;
    browser_->changed = nullptr;
    compat::ChangeNotifications().Set(nullptr);
    if (!changed) return;
    browser_->changed = [changed] { changed(false); };
    compat::ChangeNotifications().Set(std::make_shared<FolderNotices>(changed));
    windows.RegisterClass(kFolderTreeClass, {});
    tree_pane_ = windows.CreateWindow(kFolderTreeClass, browser_->Frame(),
                                      [changed](compat::Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t) {
                                        if (message == compat::kWmKeyDown && wparam == compat::kVkF5) changed(true);
                                        return 0;
                                      });
  }

  // The view sorts by the list's column as a click on its header has it: each click turns the order.
  bool SortBy(const std::string& path, int column) override {
    if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return false;
    if (sort_path_ != path) {
      sort_direction_ = 1;
      sort_seen_ = false;
    }
    sort_path_ = path;
    sort_column_ = column;
    sort_direction_ = -sort_direction_;
    std::vector<std::string> before;
    for (int row = 0, count = Send(shown_list_, compat::kLvmGetItemCount, 0, 0); row < count; ++row)
      before.push_back(ItemKey(RowItem(shown_list_, row)));
    ClickHeader(column);
    // The order follows the column once a click changed it (a folder that keeps its order never does).
    for (int row = 0; row < static_cast<int>(before.size()) && !sort_seen_; ++row)
      sort_seen_ = ItemKey(RowItem(shown_list_, row)) != before[static_cast<std::size_t>(row)];
    return true;
  }

  void ClickHeader(int column) {
    compat::ListNotify click;
    click.window = shown_list_;
    click.code = compat::kHdnItemClickA;
    click.item = column;
    compat::SendNotify(compat::TheWindowSystem().GetParent(shown_list_), click);
    Pump();
  }

  bool DragRows(const std::string& path, const std::vector<std::string>& rows, const std::string& target) override {
    bool all = true;
    for (const std::string& row : rows) all = Drag(path, row, target, true) == 0 && all;
    std::cout.flush();
    shown_path_.clear();
    return all;
  }

  bool DropFiles(const std::string& path, const std::vector<std::string>& files) override {
    shown_path_.clear();
    const bool dropped = Drop(path, files) == 0;
    std::cout.flush();
    return dropped;
  }

  // The view's own drag of the rows, released over a folder of the computer: the data object copies
  // the files off the player; their paths, empty when it made none.
  std::vector<std::string> CopyOut(const std::string& path, const std::vector<std::string>& rows) override {
    if (rows.empty()) return {};
    if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) {
      shown_list_ = Show(path);
      shown_path_ = shown_list_ == compat::kNoWindow ? "" : path;
    }
    if (shown_list_ == compat::kNoWindow) return {};
    std::vector<std::int32_t> points;
    for (const std::string& key : rows) {
      const int row = RowOfItem(shown_list_, key);
      if (row < 0) continue;
      compat::ListItemRect rect;
      compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(row), rect);
      points.push_back(compat::PointParam(rect.left + 1, rect.top + 1));
    }
    if (points.size() != rows.size()) {
      std::cerr << "ferrow-shell: no such rows in " << path << "\n";
      return {};
    }
    // The rows selected as a hand does it: a click on the first, Control-clicks on the others; the
    // press on the last one stays down for the drag.
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) Send(shown_list_, compat::kWmLButtonUp, 0, points[i - 1]);
      Send(shown_list_, compat::kWmLButtonDown, compat::kMkLeftButton | (i > 0 ? compat::kMkControlKey : 0), points[i]);
    }
    compat::WindowSystem& windows = compat::TheWindowSystem();
    windows.RegisterClass(kComputerFolderClass, {});
    const compat::Hwnd desk = windows.CreateWindow(kComputerFolderClass, compat::kNoWindow);
    auto* folder = new ComputerFolder;
    compat::RegisterDragDrop(desk, folder);
    using Step = compat::DragStep;
    compat::QueueDragScript({Step{Step::Action::kMove, desk}, Step{Step::Action::kRelease}});
    Send(shown_list_, compat::kWmMouseMove, compat::kMkLeftButton, points.back());
    Send(shown_list_, compat::kWmLButtonUp, 0, points.back());
    Pump();
    // A view whose rows move in place (a playlist) starts no drag: its script goes unused.
    compat::ResetDragState();
    compat::RevokeDragDrop(desk);
    windows.DestroyWindow(desk);
    std::vector<std::string> copies = folder->offered;
    folder->Release();
    return copies;
  }

  // For no rows of a folder other than the root: its parent and its name in it.
  static void FolderAsRow(const std::string& path, std::string& parent, std::vector<std::string>& name) {
    std::vector<std::string> parts = SplitPath(path);
    if (!name.empty() || parts.empty()) return;
    name = {parts.back()};
    parts.pop_back();
    parent = "/";
    for (const std::string& part : parts) parent += EscapeName(part) + "/";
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
  // The rows are named by their shown names, or `by_item` by their items' keys.
  template <typename T>
  Held<T> RowObject(const std::string& path, const std::vector<std::string>& names, const compat::Guid& iid,
                    bool by_item = false) {
    Held<compat::IShellFolder> folder = Folder(path);
    if (!folder) return {};
    std::vector<compat::OwnedItemIdList> children;
    std::vector<const compat::ItemIdList*> items;
    for (const std::string& name : names) {
      children.push_back(by_item ? ItemOfKey(name) : Child(folder.Get(), name));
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
    for (const std::string& part : parts) parent += EscapeName(part) + "/";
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
    std::cout << (effect == compat::kDropEffectNone ? "not dropped\n" : "dropped\n");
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

  int Drag(const std::string& path, const std::string& item, const std::string& to, bool by_item = false) {
    Held<compat::IDataObject> data = RowObject<compat::IDataObject>(path, {item}, compat::kIidIDataObject, by_item);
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

  // The context menu of rows of the folder at PATH; of no rows, the folder's own (the root's).
  Held<compat::IContextMenu> MenuObject(const std::string& path, const std::vector<std::string>& items, bool by_item = false) {
    if (!items.empty()) return RowObject<compat::IContextMenu>(path, items, compat::kIidIContextMenu, by_item);
    Held<compat::IShellFolder> folder = Folder(path);
    void* object = nullptr;
    if (!folder || folder->GetUIObjectOf(browser_->Frame(), 0, nullptr, compat::kIidIContextMenu, nullptr, &object) !=
                       compat::kSOk)
      return {};
    return Held<compat::IContextMenu>(static_cast<compat::IContextMenu*>(object));
  }

  int Menu(const std::string& path, const std::vector<std::string>& items, const std::string* command,
           bool by_item = false) {
    Held<compat::IContextMenu> menu = MenuObject(path, items, by_item);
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

  // Why the library's last menu command copied nothing before its work began; empty when it began.
  std::string CommandRefusal() const {
    const auto refusal = reinterpret_cast<const char* (*)()>(::dlsym(library_, "FerrowCommandRefusal"));
    const char* text = refusal != nullptr ? refusal() : nullptr;
    return text != nullptr ? text : "";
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
      if (browser_->Browsed().size() > before)
        std::cout << "browsed: " << path << (path == "/" ? "" : "/") << EscapeName(item) << "\n";
      return 0;
    }
    std::cerr << "ferrow-shell: no row " << item << " in " << path << "\n";
    return 1;
  }

  // Runs a search of the Search row's menu, its dialog worked by `script`.
  int RunSearchCommand(const char* command, int dialog, compat::Dialog::Script script) {
    compat::PushModalScript(dialog, std::move(script));
    const std::string wanted = command;
    return Menu("/", {kSearchFolder}, &wanted);
  }

  // The simple search of `text` or the advanced search of `condition`, then the Search folder's rows.
  int Search(const std::string& text, bool advanced) {
    if (text.find('\n') != std::string::npos) {
      std::cerr << "ferrow-shell: a search text is one line\n";
      return 1;
    }
    const int edit = advanced ? kAdvancedSearchEdit : kSimpleSearchEdit;
    const auto typed = [edit, text](compat::Dialog& dialog) {
      dialog.EditText(edit, text);
      dialog.Click(compat::kIdOk);
    };
    if (RunSearchCommand(advanced ? kAdvancedSearchCommand : kSimpleSearchCommand,
                         advanced ? kAdvancedSearchDialog : kSimpleSearchDialog, typed) != 0)
      return 1;
    return List("/" + std::string(kSearchFolder));
  }

  // The Search folder of this run holds the last search's tracks again: its condition, kept by the
  // library, is run once more (the Explorer that kept the tracks has ended). Nothing is said when there
  // is none or it finds nothing.
  void RestoreSearch(const std::string& path) {
    const std::vector<std::string> parts = SplitPath(path);
    if (parts.empty() || parts.front() != kSearchFolder || !Child(root_.Get(), kSearchFolder).Get()) return;
    // The dialog shows the last condition; without one it is cancelled.
    const auto again = [](compat::Dialog& dialog) {
      dialog.Click(dialog.GetItemText(kAdvancedSearchEdit).empty() ? compat::kIdCancel : compat::kIdOk);
    };
    ui_->SetQuiet(true);
    RunSearchCommand(kAdvancedSearchCommand, kAdvancedSearchDialog, again);
    ui_->SetQuiet(false);
  }

  // Presses the toolbar button of the view of `path` named by its command number, its tooltip or the
  // tooltip's last word.
  int Button(const std::string& path, const std::string& name) {
    if (Show(path) == compat::kNoWindow) return 1;
    for (const compat::ToolbarButton& button : browser_->Buttons().Buttons()) {
      if (button.style == compat::kButtonStyleSeparator) continue;
      const std::string tip = browser_->ToolTip(button.command);
      const bool named = std::to_string(button.command) == name || tip == name ||
                         (tip.size() > name.size() && tip.compare(tip.size() - name.size(), name.size(), name) == 0 &&
                          tip[tip.size() - name.size() - 1] == ' ');
      if (!named) continue;
      const std::int32_t answer = browser_->PressButton(button.command);
      Pump();
      return answer < 0 ? 1 : 0;
    }
    std::cerr << "ferrow-shell: no button " << name << " in the view of " << path << "\n";
    return 1;
  }

 private:
  std::shared_ptr<HostUi> ui_;
  void* library_ = nullptr;
  Held<compat::IShellFolder> root_;
  compat::OwnedItemIdList absolute_;
  Held<WatchedBrowser> browser_;
  compat::Hwnd tree_pane_ = compat::kNoWindow;
  // The window's shown folder and its list.
  std::string shown_path_;
  std::string pictures_path_;
  // The names and pictures of the items of pictures_path_ by their keys, and that folder.
  std::map<std::string, std::pair<std::string, std::string>> shown_pictures_;
  Held<compat::IShellFolder> shown_folder_;
  compat::Hwnd shown_list_ = compat::kNoWindow;
  // The view's sort of a folder of the window (its path), made again on each new view of it: the
  // list's column and the order as the view keeps it (1, then turned by each click).
  std::string sort_path_;
  int sort_column_ = -1;
  int sort_direction_ = 1;
  bool sort_seen_ = false;  // a click on a header changed the order
};

// The drop command: the files must exist; the drop's transfer is waited for and its launcher's exit
// status (0 ran, 3 could not start, 4 every file failed or it broke off) gives the result.
int DropAndWait(Host& host, HostUi& ui, const std::string& path, const std::vector<std::string>& files) {
  ui.WaitForStarted();
  if (host.Drop(path, files) != 0) return 1;
  int result = 0;
  for (int status : ui.WaitStarted()) {
    if (status == 0) continue;
    result = 1;
    if (status == 3) {
      std::cerr << "ferrow-shell: not sent: the transfer could not start.\n";
    } else if (status == 4) {
      std::cerr << "ferrow-shell: not sent: every file failed, or the transfer broke off.\n";
    } else {
      std::cerr << "ferrow-shell: the transfer program ended with " << status << ".\n";
    }
  }
  return result;
}

// Why no command can run: the library's Manager is not running, or no player is connected (`no_player`:
// the connected player was to pick the library and no Manager serves one). Empty when there is none.
std::string Unserved(const std::string& library, bool no_player) {
  EditionIdentity edition;
  edition.InitFromPath(LibraryPath(library));
  if (compat::TheWindowSystem().FindWindow(edition.WindowClassName) == compat::kNoWindow)
    return edition.ManagerTitle + " is not running (start it: pemdok).";
  if (no_player)
    return "no player is connected: connect one from the tray (ferrow-tray Dovev connect), or name a model "
           "with --model.";
  return {};
}

// The library of the model whose player a Manager serves, each Manager asked in turn as the library of
// its tray's last model would ask (the host takes that library's edition); else the Varaz library.
// `name` gets the model's name; `found` whether a Manager serves a player.
std::string ConnectedModelLibrary(std::string& name, bool& found) {
  found = true;
  for (const std::string& manager : TrayManagers()) {
    const std::vector<std::string> models = TrayModelNames(manager);
    const std::string asking = *LibraryForModel(models.back());
    const std::optional<LibraryConnection> connection = DeviceLibraryConnection(asking, 1);
    if (!connection) continue;
    theEdition.InitFromPath(asking);
    if (const std::optional<std::string> model =
            AskConnectedModel(connection->Family, KernelId(connection->DriverWord), models)) {
      name = *model;
      return *LibraryForModel(*model);
    }
  }
  found = false;
  const std::string fallback = *LibraryForModel("Varaz");
  theEdition.InitFromPath(fallback);
  name = "Varaz";
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  tool_args::Parsed options;
  if (auto done = tool_args::Parse(
          kText, {{"library", true}, {"class", true}, {"model", true}, {"script", true}, {"console", false}}, argc, argv, options, true))
    return *done;
  if (options.Has("library") + options.Has("class") + options.Has("model") > 1)
    return Usage("one of --model, --library and --class");
  std::string library;
  // The window's title: the player's folder as the file manager names it.
  std::string title;
  bool player_found = true;  // false when the connected player was to pick the library and none is served
  if (auto name = options.Value("library")) {
    library = *name;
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
    library = ConnectedModelLibrary(title, player_found);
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
      {"ls", {1, true}},   {"status", {1, true}}, {"menu", {2, true}}, {"invoke", {3, true}},  {"drop", {2, true}},
      {"drag", {3, true}}, {"open", {2, true}},   {"search", {1, true}}, {"button", {2, false}}};
  const auto needs = kCommands.find(command);
  if (needs == kCommands.end()) return Usage("unknown command " + command);
  const bool advanced = command == "search" && !args.empty() && args[0] == "--advanced";
  if (!need(needs->second.least + (advanced ? 1 : 0))) return Usage(command + " needs more arguments");
  if (command == "drop") {
    for (auto file = args.begin() + 1; file != args.end(); ++file) {
      std::error_code error;
      if (std::filesystem::exists(*file, error)) continue;
      std::cerr << "ferrow-shell: no such file: " << *file << "\n";
      return 1;
    }
  }
  if (const std::string problem = needs->second.player ? Unserved(library, !player_found) : ""; !problem.empty()) {
    std::cerr << "ferrow-shell: " << problem << "\n";
    return 1;
  }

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
  const auto ui = std::make_shared<HostUi>(answers, interactive);
  // On a desktop the boxes and dialogs are windows; a script's answers are for the console.
  std::unique_ptr<compat::DesktopSession> desktop;
  if (script.empty() && !compat::ConsoleRequested(argc, argv)) {
    desktop = compat::StartDesktopFront({.application = "ferrow-shell", .tray = false, .title = {}});
  }
  std::shared_ptr<OutcomeFront> outcomes;
  if (!desktop) {
    compat::SetCurrentUiServices(ui);
    outcomes = std::make_shared<OutcomeFront>(
        interactive ? std::make_shared<compat::ConsoleFront>(answers, std::cout) : nullptr);
    compat::SetModalFront(outcomes);
  }

  auto host = std::make_unique<Host>(ui);
  if (!host->Load(LibraryPath(library))) return 1;
  if (command != "search" && command != "drop") host->RestoreSearch(args[0]);
  if (command == "drag") host->RestoreSearch(args[2]);
  int result = 2;
  if (operands.empty() && desktop && shell_window::Run(*host, title, "/")) {
    result = 0;
  } else if (command == "ls") {
    result = host->List(args[0]);
  } else if (command == "status") {
    result = host->Status(args[0]);
  } else if (command == "menu") {
    result = host->Menu(args[0], {args[1]}, nullptr);
  } else if (command == "invoke") {
    result = host->Menu(args[0], std::vector<std::string>(args.begin() + 1, args.end() - 1), &args.back());
    if (const std::string refusal = result == 0 ? host->CommandRefusal() : ""; !refusal.empty()) {
      std::cerr << "ferrow-shell: " << args.back() << " " << refusal << ".\n";
      result = 1;
    } else if (result == 0 && outcomes && outcomes->Failed()) {
      std::cerr << "ferrow-shell: " << args.back() << " came to nothing or failed.\n";
      result = 1;
    }
  } else if (command == "drop") {
    result = DropAndWait(*host, *ui, args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  } else if (command == "drag") {
    result = host->Drag(args[0], args[1], args[2]);
  } else if (command == "open") {
    result = host->Open(args[0], args[1]);
  } else if (command == "button") {
    result = host->Button(args[0], args[1]);
  } else {
    std::string text;
    for (std::size_t i = advanced ? 1 : 0; i < args.size(); ++i) text += (text.empty() ? "" : " ") + args[i];
    result = host->Search(text, advanced);
  }
  std::cout.flush();
  host.reset();
  desktop.reset();
  return result;
}
