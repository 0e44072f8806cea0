// What the tests of the shell view share: the Manager's test build (pemdok-fixture) serving an in-memory
// device, the extension's real client connected to it, a host browser with a real window system of the
// test's own, scripted message boxes, and helpers that reach folders, show their views and read them.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/host_browser.h"
#include "compat/ui/ui_services.h"
#include "compat/win/focus.h"
#include "core/util/explorer_refresh.h"
#include "core/util/locale_format.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/manager_harness.h"

namespace shell_test {

using Lines = std::vector<std::string>;
inline constexpr uint32_t kBoth = compat::kShcontfFolders | compat::kShcontfNonFolders;

class ViewFixture : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The view's transfer and tool commands, connected as the library's load connects them.
    ConnectTransferCommands();
    ConnectToolCommands();
    theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
    Install();
    scoped_windows_.emplace(*windows_);
    scoped_settings_.emplace(store_);
    scoped_ui_.emplace(ui_);
    SetLocaleFormatter(std::make_shared<FallbackLocaleFormatter>());
    const std::vector<uint8_t> absolute = {6, 0, 'D', 'E', 'V', 0, 0, 0};
    absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), absolute));
    browser_ = new compat::HostBrowser(kExplorerFrameClass);
  }
  void TearDown() override {
    browser_->CloseView();
    browser_->Release();
    // The thread's focus and capture name windows of this test's window system: the next test's
    // windows may take the same handles.
    compat::SetFocus(compat::kNoWindow);
    compat::ReleaseCapture();
    SetLocaleFormatter(nullptr);
    scoped_ui_.reset();
    scoped_settings_.reset();
    scoped_windows_.reset();
    ManagerFixture::TearDown();
  }

  void Serve(const std::string& fixture) {
    UseFixture(fixture);
    StartServing();
    client_test::LimitOnlyHangs(theKernelClient);
    theKernelClient.CapabilitiesPending = 1;  // this fixture's capabilities, not an earlier test's
    ASSERT_EQ(theKernelClient.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow), 1);
  }

  // The folder reached from the root through the children of these names (with a reference).
  CShellFolder* Folder(const Lines& path) {
    auto* folder = new CShellFolder(nullptr, nullptr);
    folder->Initialize(absolute_.Get());
    for (const std::string& name : path) {
      compat::IEnumIDList* children = nullptr;
      EXPECT_EQ(folder->EnumObjects(compat::kNoWindow, kBoth, &children), compat::kSOk);
      compat::ItemIdList* item = nullptr;
      compat::OwnedItemIdList found;
      while (children->Next(1, &item, nullptr) == compat::kSOk) {
        compat::OwnedItemIdList owned(item);
        if (!found.Get() && CPidlLast(item).GetName() == name) found = std::move(owned);
      }
      children->Release();
      EXPECT_NE(found.Get(), nullptr) << "no folder " << name;
      void* bound = nullptr;
      EXPECT_EQ(folder->BindToObject(found.Get(), nullptr, compat::kIidIShellFolder, &bound), compat::kSOk);
      folder->Release();
      folder = static_cast<CShellFolder*>(static_cast<compat::IShellFolder*>(bound));
    }
    return folder;
  }

  // Shows the folder's view in the browser and activates it without focus.
  CShellView* Show(const Lines& path, compat::FolderSettings settings = {}) {
    CShellFolder* folder = Folder(path);
    void* object = nullptr;
    EXPECT_EQ(folder->CreateViewObject(compat::kNoWindow, compat::kIidIShellView, &object), compat::kSOk);
    folder->Release();
    auto* view = static_cast<compat::IShellView*>(object);
    EXPECT_EQ(browser_->ShowView(view, settings), compat::kSOk);
    view->Release();
    EXPECT_EQ(view->UIActivate(compat::kSvuiaActivateNoFocus), compat::kSOk);
    return static_cast<CShellView*>(view);
  }

  static Lines Column(CShellView* view, int column) {
    Lines texts;
    for (int row = 0; row < view->List()->Model().ItemCount(); ++row) texts.push_back(view->List()->DisplayText(row, column));
    return texts;
  }
  static Lines Headers(CShellView* view) {
    Lines headers;
    for (int index : view->List()->Model().ColumnOrder()) headers.push_back(view->List()->Model().Column(index)->title);
    return headers;
  }
  static int RowNamed(CShellView* view, const std::string& name) {
    const Lines names = Column(view, 0);
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  // The list column (not its display place) of a header.
  static int ColumnNamed(CShellView* view, const std::string& header) {
    for (int index = 0; index < view->List()->Model().ColumnCount(); ++index) {
      if (view->List()->Model().Column(index)->title == header) return index;
    }
    return -1;
  }
  static std::string Row(CShellView* view, int row) {
    std::string line;
    for (int column = 0; column < view->List()->Model().ColumnCount(); ++column) {
      line += (column == 0 ? "" : " | ") + view->List()->DisplayText(row, column);
    }
    return line;
  }
  std::vector<uint16_t> Value(const std::string& name) {
    const compat::ReadResult read = store_->Read(edition_.RegistryRoot, name);
    if (read.status != compat::ReadStatus::Found) return {};
    const std::vector<uint8_t>& bytes = read.value.bytes;
    std::vector<uint16_t> numbers;
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
      numbers.push_back(static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8)));
    }
    return numbers;
  }
  void SetValue(const std::string& name, std::vector<uint16_t> numbers) {
    std::vector<uint8_t> bytes;
    for (uint16_t n : numbers) {
      bytes.push_back(static_cast<uint8_t>(n & 0xFF));
      bytes.push_back(static_cast<uint8_t>(n >> 8));
    }
    store_->Write(edition_.RegistryRoot, name, compat::SettingValue::MakeBinary(bytes));
  }
  std::string Status(int part) const { return browser_->Status().Text(part); }
  int32_t Command(CShellView* view, int command) {
    return windows_->SendMessage(view->ViewWindow(), compat::kWmCommand, static_cast<uint32_t>(command), 0,
                                 compat::WindowSystem::kInfinite)
        .value;
  }

  compat::OwnedItemIdList absolute_;
  compat::HostBrowser* browser_ = nullptr;
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  std::optional<compat::ScopedWindowSystem> scoped_windows_;
  std::optional<compat::ScopedSettingsStore> scoped_settings_;
  std::optional<compat::ScopedUiServices> scoped_ui_;
};

}  // namespace shell_test
