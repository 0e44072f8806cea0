// What the tests of the folder window's controller share: the Manager's test build serving an emulated
// Oru player of one of three kinds, the extension's own code in this process bound by the shell host
// as it binds a loaded library, the host the window talks to (WindowHost), and the controller on a loop
// and a face of the test's own: no display.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"
#include "compat/win/focus.h"
#include "core/util/locale_format.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/frame/class_factory.h"
#include "explorer/frame/quorvix_app.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "tools/ferrow-shell/shell_library.h"
#include "tools/ferrow-shell/window/folder_controller.h"
#include "tools/ferrow-shell/window_host.h"

namespace window_test {

using Lines = std::vector<std::string>;
using shell_window::WindowKey;

// The three kinds of Oru player, each with the library of its tray model.
enum class Player { kFlash, kCatalogue, kMassStorage };

inline std::string PlayerName(Player player) {
  switch (player) {
    case Player::kFlash: return "flash";
    case Player::kCatalogue: return "catalogue";
    case Player::kMassStorage: return "mass storage";
  }
  return "?";
}

// The loop of the test: tasks run when the test settles it, with the thread's window messages.
class TestLoop : public shell_window::WindowLoop {
 public:
  void Later(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
  }
  void Guarded(const std::function<void()>& work) override {
    try {
      work();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a host action threw: " << e.what();
    }
  }
  // Runs the queued tasks, those they queue and the thread's window messages until none is left.
  void Settle() {
    for (;;) {
      const int messages = compat::TheWindowSystem().PumpMessages();
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      if (task) {
        task();
      } else if (messages == 0) {
        return;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// The face of the test: what the controller told the window last.
class TestFace : public shell_window::WindowFace {
 public:
  void ShowView(const shell_window::FolderView& view, const std::vector<compat::MenuItem>& shown) override {
    rows = view.names;
    menus = shown;
    Lines selected;
    for (std::size_t row = 0; row < view.selected.size() && row < view.names.size(); ++row) {
      if (view.selected[row]) selected.push_back(view.names[row]);
    }
    selections.push_back(selected);
  }
  void ShowTitle(const std::string& shown) override { title = shown; }
  void ClearList() override { ++cleared; }
  void FollowInTree(const std::string& path) override { tree = path; }
  void ReloadTree() override { ++tree_reloads; }
  void ShowStatusBar(bool shown) override { status_bar = shown; }
  bool StartRename() override {
    ++renames;
    return true;
  }

  Lines rows;  // the names of the rows shown last
  std::vector<Lines> selections;  // the names of the rows shown selected, each time
  std::vector<compat::MenuItem> menus;
  std::string title;
  std::string tree;
  int cleared = 0;
  int tree_reloads = 0;
  int renames = 0;
  bool status_bar = true;
};

// The extension's export of its class objects, as the library serves them.
inline compat::HRESULT ExtensionClassObject(const compat::Guid* clsid, const compat::Guid* iid, void** out) {
  if (clsid == nullptr || iid == nullptr) return compat::kEPointer;
  return GetClassObject(*clsid, *iid, out);
}

class WindowTest : public manager_test::EmulatedPlayersFixture {
 protected:
  void SetUp() override {
    EmulatedPlayersFixture::SetUp();
    ConnectTransferCommands();
    ConnectToolCommands();
    SetLocaleFormatter(std::make_shared<FallbackLocaleFormatter>());
  }
  void TearDown() override {
    controller_.reset();
    host_.reset();
    shell_.reset();
    compat::SetFocus(compat::kNoWindow);
    compat::ReleaseCapture();
    compat::ClearModalScripts();
    SetLocaleFormatter(nullptr);
    scoped_trace_.reset();
    scoped_ui_.reset();
    scoped_settings_.reset();
    EmulatedPlayersFixture::TearDown();
  }

  // Serves a player of that kind and opens the window on its root.
  void Open(Player player) {
    switch (player) {
      case Player::kFlash:
        ServePlayers(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev", "files": [)" + Tunes(1) +
                     R"(, { "fid": 5, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix",
                          "playlist": [[1, 1]] } ] } ] })");
        model_ = "Dovev";
        break;
      case Player::kCatalogue:
        ServePlayers(R"({ "players": [ { "path": "emu:1", "product_id": "0x5220", "name": "Oru Zezuv", "files": [)" +
                     Tunes(16) + "] } ] }");
        model_ = "Zezuv";
        break;
      case Player::kMassStorage:
        ServeMscPlayer(R"(, "device_info": "name=Oru Dazazi\nserial=EMU0001\ncapabilities=;music;\n")");
        model_ = "Dazazi";
        break;
    }
    manager_ = &StartServing();
    scoped_settings_.emplace(store_);
    scoped_ui_.emplace(ui_);
    scoped_trace_.emplace(compat::DialogTraces(), trace_);
    const std::string library = "/usr/lib/ferrow/" + *LibraryForModel(model_) + ".so";
    theEdition.InitFromPath(library);
    client_test::LimitOnlyHangs(theKernelClient);
    theKernelClient.CapabilitiesPending = 1;  // this player's capabilities, not an earlier test's
    ASSERT_TRUE(theApp.StartForEdition());
    ASSERT_EQ(theKernelClient.Connected, 1);
    shell_.emplace();
    ASSERT_TRUE(shell_->Bind(&ExtensionClassObject, library));
    host_.emplace(*shell_);
    controller_.emplace(*host_, loop_, face_, model_);
    controller_->Start("/");
    loop_.Settle();
    if (player == Player::kMassStorage) {
      // The window's first read opened the player.
      SendTunes();
      controller_->Key(WindowKey::kReload, {});
      loop_.Settle();
    }
  }

  shell_window::FolderController& Window() { return *controller_; }
  void Settle() { loop_.Settle(); }
  // Settles the loop until `done` holds (a change the Manager tells later); false when it never does.
  bool SettleUntil(const std::function<bool()>& done) {
    return manager_test::WaitUntil([&] {
      loop_.Settle();
      return done();
    });
  }

  // The shown rows' names, and the item of a name.
  Lines Names() const { return controller_->Shown().names; }
  std::string Item(const std::string& name) const {
    const shell_window::FolderView& shown = controller_->Shown();
    const auto at = std::find(shown.names.begin(), shown.names.end(), name);
    EXPECT_NE(at, shown.names.end()) << "no row " << name << " in " << controller_->Path();
    return at == shown.names.end() ? "" : shown.items[static_cast<std::size_t>(at - shown.names.begin())];
  }
  std::vector<std::string> Items(const Lines& names) const {
    std::vector<std::string> items;
    for (const std::string& name : names) items.push_back(Item(name));
    return items;
  }
  Lines Selected() const {
    Lines names;
    const shell_window::FolderView& shown = controller_->Shown();
    for (std::size_t row = 0; row < shown.selected.size(); ++row) {
      if (shown.selected[row]) names.push_back(shown.names[row]);
    }
    return names;
  }
  // Browses to a folder of the tree and reads it.
  void Browse(const std::string& path) {
    controller_->Browse(path);
    Settle();
  }
  void Select(const Lines& names) {
    controller_->SelectionChanged(Items(names));
    Settle();
  }

  // The menu bar's item of that text (without "&" and "..."), under its popup `top`; none when absent.
  std::optional<compat::MenuItem> MenuItem(const std::string& top, const std::string& text) const {
    for (const compat::MenuItem& popup : controller_->MenuBar()) {
      if (Plain(popup.text) != top) continue;
      for (const compat::MenuItem& item : popup.submenu) {
        if (Plain(item.text) == text) return item;
      }
    }
    return std::nullopt;
  }
  // The menu bar's popup texts (the items of each, "-" for a separator, a grey one followed by " (grey)",
  // a checked one by " (checked)").
  Lines MenuLines(const std::string& top) const {
    Lines lines;
    for (const compat::MenuItem& popup : controller_->MenuBar()) {
      if (Plain(popup.text) != top) continue;
      for (const compat::MenuItem& item : popup.submenu) lines.push_back(Described(item));
    }
    return lines;
  }
  static Lines Described(const std::vector<compat::MenuItem>& items) {
    Lines lines;
    for (const compat::MenuItem& item : items) lines.push_back(Described(item));
    return lines;
  }
  static std::string Described(const compat::MenuItem& item) {
    if ((item.flags & compat::kMenuSeparator) != 0) return "-";
    return Plain(item.text) + ((item.flags & compat::kMenuGrayed) != 0 ? " (grey)" : "") +
           ((item.flags & compat::kMenuChecked) != 0 ? " (checked)" : "");
  }
  static std::string Plain(std::string text) {
    std::erase(text, '&');
    if (text.ends_with("...")) text.resize(text.size() - 3);
    return text;
  }
  // The command of an entry of a menu (in a submenu too), 0 for none.
  static int CommandOf(const std::vector<compat::MenuItem>& items, const std::string& text) {
    for (const compat::MenuItem& item : items) {
      if (item.submenu.empty() && Plain(item.text) == text) return item.command;
      if (const int inner = CommandOf(item.submenu, text)) return inner;
    }
    return 0;
  }
  // The toolbar's buttons: their tooltips, a disabled one followed by " (grey)".
  Lines Buttons() const {
    Lines lines;
    for (const compat::ToolbarButton& button : controller_->Shown().buttons) {
      if (button.style == compat::kButtonStyleSeparator || (button.state & compat::kButtonHidden) != 0) continue;
      lines.push_back(button.tooltip + ((button.state & compat::kButtonEnabled) == 0 ? " (grey)" : ""));
    }
    return lines;
  }
  int ButtonCommand(const std::string& tooltip) const {
    for (const compat::ToolbarButton& button : controller_->Shown().buttons) {
      if (button.tooltip == tooltip) return button.command;
    }
    ADD_FAILURE() << "no button " << tooltip;
    return 0;
  }
  // The dialogs opened since the last call, as "<template> <title>".
  Lines Dialogs() {
    Lines opened;
    for (const std::string& line : trace_->Lines()) {
      if (line.rfind("open ", 0) == 0) opened.push_back(line.substr(5));
    }
    trace_->Clear();
    return opened;
  }
  // The message boxes' texts since the last call.
  Lines Boxes() {
    Lines texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    ui_->Clear();
    return texts;
  }

  TestLoop loop_;
  TestFace face_;
  manager_test::ManagerProcess* manager_ = nullptr;  // the Manager serving the player
  std::string model_;
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  std::shared_ptr<compat::RecordingDialogTrace> trace_ = std::make_shared<compat::RecordingDialogTrace>();

 private:
  // Four tunes on the internal memory, their file ids `step` apart: two of Ann's album First, two of
  // Bob's Second.
  static std::string Tunes(int step) {
    struct Tune {
      const char* name;
      const char* title;
      const char* artist;
      const char* album;
      int seconds;
      int size;
    };
    const Tune tunes[] = {{"one.mp3", "One", "Ann", "First", 200, 40000}, {"two.mp3", "Two", "Ann", "First", 100, 30000},
                          {"three.mp3", "Three", "Bob", "Second", 50, 20000},
                          {"four.mp3", "Four", "Bob", "Second", 40, 10000}};
    std::string json;
    int fid = 0;
    for (const Tune& tune : tunes) {
      fid += step;
      json += std::string(json.empty() ? "" : ", ") + R"({ "storage": 0, "fid": )" + std::to_string(fid) +
              R"(, "generation": 1, "codec": "mp3", "name": ")" + tune.name + R"(", "title": ")" + tune.title +
              R"(", "artist": ")" + tune.artist + R"(", "source": ")" + tune.album + R"(", "duration_ms": )" +
              std::to_string(tune.seconds * 1000) + R"(, "size": )" + std::to_string(tune.size) + " }";
    }
    return json;
  }
  // The mass-storage player starts empty: the same tunes sent through a client of this process.
  void SendTunes() {
    struct Tune {
      const char* title;
      const char* artist;
      const char* album;
      int seconds;
      int size;
    };
    const Tune tunes[] = {{"One", "Ann", "First", 200, 40000}, {"Two", "Ann", "First", 100, 30000},
                          {"Three", "Bob", "Second", 50, 20000}, {"Four", "Bob", "Second", 40, 10000}};
    KernelDeviceClient client;
    client_test::LimitOnlyHangs(client);
    ASSERT_EQ(client.Connect(9, theKernelClient.DriverId, theKernelClient.DeviceId, compat::kNoWindow), 1);
    windows_->RegisterClass("WindowTestProgress", {});
    bool done = false;
    const compat::Hwnd progress = windows_->CreateWindow(
        "WindowTestProgress", compat::kNoWindow, [&done](compat::Hwnd, uint32_t message, uint32_t, int32_t) {
          if (message == kKernelDoneMessage) done = true;
          return 0;
        });
    for (const Tune& tune : tunes) {
      const std::filesystem::path file = root_ / (std::string(tune.title) + ".mp3");
      manager_test::WriteText(file, std::string(static_cast<std::size_t>(tune.size), 'x'));
      _AUDIODATA track;
      track.Artist.Assign(tune.artist);
      track.Album.Assign(tune.album);
      track.Title.Assign(tune.title);
      track.Size = tune.size;
      track.Length = tune.seconds;
      KernelId made;
      done = false;
      client.SetProgressWindow(progress);
      ASSERT_EQ(client.UploadTrack(file.c_str(), track, made), 0) << tune.title;
      ASSERT_TRUE(manager_test::WaitUntil([&] {
        windows_->PumpMessages();
        return done;
      })) << tune.title;
    }
    windows_->DestroyWindow(progress);
  }

  std::optional<shell_host::ShellLibrary> shell_;
  std::optional<shell_host::WindowHost> host_;
  std::optional<shell_window::FolderController> controller_;
  std::optional<compat::ScopedSettingsStore> scoped_settings_;
  std::optional<compat::ScopedUiServices> scoped_ui_;
  std::optional<compat::ScopedDialogTrace> scoped_trace_;
};

}  // namespace window_test
