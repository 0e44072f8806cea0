// In-process harness for the Manager window: a private settings root, name prefix and cache folder,
// the fake window system, scripted message boxes and menus, and a driver that serves the in-memory
// device, so the window's tray, commands and option sheets run on the test's thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "compat/settings/settings_store.h"
#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/taskbar.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"
#include "manager/app/kernel_driver.h"
#include "manager/app/manager_window.h"
#include "testsupport/memory_device.h"

namespace window_test {

// Binary mode keeps "\r\n" and other bytes as given. An existing file is replaced, the folder must
// already exist, and the temporary stream closes at the end of the statement, so the text is in
// the file on return.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Serves one in-memory device of the given model.
class TestDriver : public KernelDriver {
 public:
  explicit TestDriver(std::string model) : KernelDriver("Test"), model_(std::move(model)) {}
  std::string GetDriverText() override { return "Test driver"; }
  int32_t Initialize() override { return 1; }
  // The JSON is joined from pieces around the model name, so "Dovev" gives {"model": "Dovev",
  // "open": false, "verify_model": 1}. The name is not escaped and must hold no quotes. The
  // returned pointer belongs to the driver and is valid only while the driver lives.
  KernelDevice* CreateDevice(const KernelId& driver_id, const KernelId& device_id) override {
    device.LoadJson(R"({"model": ")" + model_ + R"(", "open": false, "verify_model": 1})");
    device.Driver = this;
    device.DriverId = driver_id;
    device.DeviceId = device_id;
    Devices.push_back(&device);
    return &device;
  }
  int32_t GetDeviceCount() override { return 1; }
  int32_t IsDevicePresent() override { return 1; }

  MemoryDevice device;

 private:
  std::string model_;
};

// Runs the sheets and dialogs that the code under test opens, with the test's scripts.
class ScriptedFront : public compat::ModalFront {
 public:
  compat::UserReach reach = compat::UserReach::kPresent;
  compat::UserReach Reach() override { return reach; }
  std::function<void(compat::PropertySheet&)> sheet;
  std::function<void(compat::Dialog&)> dialog;
  int sheets = 0;
  std::string last_caption;
  std::vector<std::string> last_pages;
  // Without a script the dialog ends at once, as if nobody had touched it.
  void RunDialog(compat::Dialog& d) override {
    if (dialog) dialog(d);
  }
  // The caption and page titles are recorded before the script runs, so they show the sheet as it
  // was opened. They describe the last sheet only, while the counter covers all of them.
  void RunSheet(compat::PropertySheet& s) override {
    ++sheets;
    last_caption = s.Caption();
    last_pages.clear();
    for (int i = 0; i < s.PageCount(); ++i) last_pages.push_back(s.Page(i)->Title());
    if (sheet) sheet(s);
  }
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and serial together, such as "kw4321x0" and then "kw4321x1", keep tests apart
    // both within one process and between processes running at once.
    static std::atomic<int> serial{0};
    const std::string unique = "kw" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    root_ = std::filesystem::temp_directory_path() / ("ferrow-" + unique);
    // A process that ended early may have left a folder of the same name, since process ids are
    // reused.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    setenv("FERROW_NAME_PREFIX", unique.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    // This must come before the first use of theEdition.RegistryRoot, under which the settings
    // below are stored.
    theEdition.InitFromPath("pemdok");
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    store_->CreateKey(theEdition.RegistryRoot);
    settings_ = std::make_unique<compat::ScopedSettingsStore>(store_);
    SetText("Gen_AppDataDir", (root_ / "data").string());
    // With the web server disabled, a window made by Start opens no port unless the test turns it
    // on.
    SetDword("Skr_Disable", 1);
    windows_ = std::make_unique<compat::FakeWindowSystem>();
    scoped_windows_ = std::make_unique<compat::ScopedWindowSystem>(*windows_);
    windows_->RegisterClass(theEdition.WindowClassName, {});
    ui_ = std::make_shared<compat::ScriptedUiServices>();
    scoped_ui_ = std::make_unique<compat::ScopedUiServices>(ui_);
    picker_.Install();
    front_ = std::make_shared<ScriptedFront>();
    compat::SetModalFront(front_);
    compat::RestartNotifyArea();
    profile_ = BuildManagerProfile();
    // model_ is read when the window asks for its driver, so a test can change it before Start.
    // Ownership passes to the caller; driver_ keeps a plain pointer for the test and is valid only
    // while the owner keeps the driver.
    profile_.CreateDriver = [this]() -> std::unique_ptr<KernelDriver> {
      auto driver = std::make_unique<TestDriver>(model_);
      driver_ = driver.get();
      return driver;
    };
  }
  void TearDown() override {
    // The window closes first, while the fake window system, message boxes and settings it works
    // with are still installed. Tests that never call Start have no window here.
    if (window_) window_->OnClose(false);
    window_.reset();
    compat::SetModalFront(nullptr);
    compat::SetMenuPicker(nullptr);
    scoped_ui_.reset();
    // This object was built on a reference to *windows_, so it must go before windows_ does.
    scoped_windows_.reset();
    windows_.reset();
    settings_.reset();
    std::filesystem::remove_all(root_);
  }

  void SetDword(const std::string& name, uint32_t value) {
    store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeNumber(value));
  }
  void SetText(const std::string& name, const std::string& value) {
    store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(value));
  }
  // An empty result tells a missing setting from one stored as 0.
  std::optional<uint32_t> Dword(const std::string& name) {
    compat::ReadResult r = store_->Read(theEdition.RegistryRoot, name);
    if (r.status != compat::ReadStatus::Found) return std::nullopt;
    return r.value.number;
  }
  std::string Text(const std::string& name) { return store_->Read(theEdition.RegistryRoot, name).value.text; }

  // Makes the window with this installation result and creates it.
  QuorvixManagerWnd& Start(uint32_t install) {
    // The result is stored before the window is built and created, so that it is there when the
    // window looks for it.
    SetDword("Zev_InstallResult", install);
    window_ = std::make_unique<QuorvixManagerWnd>(profile_);
    EXPECT_TRUE(window_->Create());
    return *window_;
  }
  // Everything posted to the window so far runs.
  void Pump() {
    // Handling a message may post another, so pumping repeats until a pass returns 0.
    while (windows_->PumpMessages() != 0) {
    }
  }
  // A right click on a model's icon, then the item picked from its menu (0: dismissed).
  void PickFromMenu(uint32_t model_bit, int command) {
    // The choice is queued first because the menu takes it as soon as it opens, with no chance for
    // the test to step in.
    picker_.Queue(command);
    window_->OnTrayNotify(kDeviceSupportBit | model_bit, static_cast<int32_t>(kWmRButtonDown));
    Pump();
  }
  // Gives copies of the shell-open calls only, in the order they were made, leaving out message
  // boxes and other calls.
  std::vector<compat::ScriptedUiServices::Call> Opened() {
    std::vector<compat::ScriptedUiServices::Call> out;
    for (const auto& call : ui_->Calls()) {
      if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) out.push_back(call);
    }
    return out;
  }

  std::filesystem::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::unique_ptr<compat::ScopedSettingsStore> settings_;
  std::unique_ptr<compat::FakeWindowSystem> windows_;
  std::unique_ptr<compat::ScopedWindowSystem> scoped_windows_;
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  std::unique_ptr<compat::ScopedUiServices> scoped_ui_;
  compat::ScriptedMenuPicker picker_;
  // The same object is installed as the modal front, so a test can change its scripts at any time
  // after SetUp.
  std::shared_ptr<ScriptedFront> front_;
  ManagerProfile profile_;
  std::string model_ = "Dovev";
  TestDriver* driver_ = nullptr;
  std::unique_ptr<QuorvixManagerWnd> window_;
};

}  // namespace window_test
