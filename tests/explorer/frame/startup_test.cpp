// Start-up by library name, and the class factory's answers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "compat/com/com.h"
#include "compat/isolation.h"
#include "compat/settings/settings_store.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/settings.h"
#include "explorer/frame/class_factory.h"
#include "compat/shell/clipboard_formats.h"
#include "explorer/frame/quorvix_app.h"

namespace {

// Starts the library under a chosen edition name with settings and UI services of the test's own.
// Members are built in declaration order and destroyed in reverse, so the prefix is in force
// before the settings path is computed, and each scoped object ends before the services it was
// given are released by the fixture.
class StartUp : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"su"};
  std::shared_ptr<compat::FileSettingsStore> settings_ =
      std::make_shared<compat::FileSettingsStore>(compat::RuntimeDir() / "settings");
  compat::ScopedSettingsStore scoped_settings_{settings_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_ui_{ui_};

  // The application and the kernel client are globals that outlive a test. The three connection
  // values are set to -1 before each start, so a value left by an earlier start cannot pass for a
  // new one, and a family still at -1 shows that no connection was tried.
  bool Start(const std::string& name) {
    theEdition.InitFromPath("/usr/lib/ferrow/" + name + ".so");
    theKernelClient.FamilyCode = -1;
    theKernelClient.DriverId = KernelId(-1);
    theKernelClient.DeviceId = KernelId(-1);
    return theApp.StartForEdition();
  }
};

TEST_F(StartUp, LibraryNamesGiveTheirConnection) {
  struct Row {
    const char* name;
    int32_t family, driver, device;
  };
  // The columns are the family code and the first words of the driver and device ids. They are set
  // even though the connection itself fails, so the table can be checked without a Manager.
  const Row rows[] = {
      {"quorvixii", 1, 0, 0},  {"pemmetsb", 6, 0, 0},  {"pemmetrt", 6, 1, 0},     {"pemmetcb", 9, 1, 0},
      {"pemmetkm", 9, 5, 0},   {"vantrelps", 4, 2, 0}, {"galduneih", 10, 0, 0},   {"harnockhd", 12, 0, 0},
      {"pellorpc", 7, 0, 0},   {"vealbydj", 0, 5, 0},  {"quorvixj1", 0, 1, 1},    {"ml_quorvixj2", 0, 2, 1},
      {"quorvixjz", 0, 4, 1},  {"quorvixcr", 3, 0, 1}, {"quorvixm2", 11, 0, 1},   {"ml_quorvix", 0, 3, 1},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(Start(row.name)) << row.name;
    EXPECT_EQ(theKernelClient.FamilyCode, row.family) << row.name;
    EXPECT_EQ(theKernelClient.DriverId.Id[0], row.driver) << row.name;
    EXPECT_EQ(theKernelClient.DeviceId.Id[0], row.device) << row.name;
    EXPECT_EQ(theKernelClient.Connected, 0) << row.name;  // no Manager runs
  }
  EXPECT_NE(compat::FindClipboardFormat("Ferrow Kernel ID List"), 0);
  // A Manager that is not running is no start-up error: none of the starts above showed a box.
  EXPECT_TRUE(ui_->MessageBoxes().empty());
}

TEST_F(StartUp, UseCLDriverZeroChangesTheFirstVazevevLibrary) {
  theEdition.InitFromPath("/x/quorvixj1.so");
  // The edition comes first because RegistryRoot belongs to it, and the key is created before the
  // value is written. Start then sets the same edition again and finds the setting.
  ASSERT_EQ(settings_->CreateKey(theEdition.RegistryRoot), compat::kSettingsOk);
  WriteRegistryDword("JB_UseCLDriver", 0);
  ASSERT_TRUE(Start("quorvixj1"));
  // With the setting at 0 the same name gives 1, 1, 0 instead of the 0, 1, 1 in the table of the
  // test above.
  EXPECT_EQ(theKernelClient.FamilyCode, 1);
  EXPECT_EQ(theKernelClient.DriverId.Id[0], 1);
  EXPECT_EQ(theKernelClient.DeviceId.Id[0], 0);
}

TEST_F(StartUp, BaseNamesStartWithoutConnectingMisnamedLibrariesAreRefused) {
  for (const char* name : {"quorvix", "pemmet", "vantrel", "vealby", "galdune", "pellor", "harnock", "ferrow"}) {
    ASSERT_TRUE(Start(name)) << name;
    EXPECT_EQ(theKernelClient.FamilyCode, -1) << name;  // Connect never ran
  }
  EXPECT_FALSE(Start("quorvixx"));
  EXPECT_FALSE(theApp.Started);
  const auto boxes = ui_->MessageBoxes();
  // The list covers the whole test, so a single box also shows that the eight base names started
  // silently.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "You have a misnamed DLL file.  Please reinstall.");
  EXPECT_EQ(boxes[0].flags, compat::kMbIconInformation);
  // A refused library serves no class.
  void* out = reinterpret_cast<void*>(1);
  // The class id asked for is a known one, so the refusal comes from the failed start. The pointer
  // begins as a non-null value to show that the call clears it.
  EXPECT_EQ(GetClassObject(*ClassIdForLibrary("quorvix"), compat::kIidIClassFactory, &out),
            compat::kClassEClassNotAvailable);
  EXPECT_EQ(out, nullptr);
}

// The process's window system as it is made on its first use, under the runtime folder of now: an
// earlier test of the process may have made the process's own already.
class WindowSystemMadeNow : public compat::FakeWindowSystem {
 public:
  // A new real window system is made on each call, so it is created while the test has
  // XDG_RUNTIME_DIR pointing at the open folder.
  compat::Hwnd FindWindow(const std::string& class_name) override {
    return compat::CreateRealWindowSystem()->FindWindow(class_name);
  }
};

// The platform layer fails under the connection (here: a runtime folder open to other users): the
// library still starts and serves its class, tells why once, and requests report the Manager as not
// running.
TEST_F(StartUp, PlatformFailureLeavesTheLibraryUnconnectedButServing) {
  WindowSystemMadeNow windows;
  compat::ScopedWindowSystem scoped_windows(windows);
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto open_folder = std::filesystem::temp_directory_path() / ("ferrow-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(open_folder);
  std::filesystem::permissions(open_folder, std::filesystem::perms::all);
  const char* kept = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied because the pointer from getenv may no longer be valid once setenv replaces
  // the variable.
  const std::string kept_value = kept != nullptr ? kept : "";
  ::setenv("XDG_RUNTIME_DIR", open_folder.c_str(), 1);

  // Everything that depends on the broken folder runs here and just stores its result. The checks
  // wait until the environment is restored, so the early return of a failed ASSERT cannot leave
  // later tests with the wrong folder.
  const bool started = Start("pemmetcb");
  const bool reconnected = theKernelClient.Reconnect() != 0;
  void* out = nullptr;
  const compat::HRESULT served = GetClassObject(*ClassIdForLibrary("pemmetcb"), compat::kIidIClassFactory, &out);
  std::string request_failure;
  try {
    theKernelClient.GetHardwareVersion();
  } catch (const KernelDeviceClientException& e) {
    request_failure = e.Detail();
  }

  // A variable that was not set before has to be removed again, since an empty value is not the
  // same as none.
  if (kept != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", kept_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove_all(open_folder);

  EXPECT_TRUE(started);
  EXPECT_FALSE(reconnected);
  EXPECT_EQ(theKernelClient.Connected, 0);
  EXPECT_EQ(served, compat::kSOk);
  if (out != nullptr) static_cast<compat::IUnknown*>(out)->Release();
  EXPECT_EQ(request_failure, "Pemmet Manager is not running.");
  const auto boxes = ui_->MessageBoxes();
  // Start, Reconnect and the request all ran against the unusable folder, yet the user is told
  // once.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Pemmet Manager cannot be reached: ", 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("open to other users"), std::string::npos) << boxes[0].text;
}

TEST_F(StartUp, ClassFactoryAnswersAsFixed) {
  ASSERT_TRUE(Start("quorvixj2"));
  const compat::Guid own = *ClassIdForLibrary("quorvixj2");
  EXPECT_EQ(compat::GuidToString(own), "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED444D}");
  EXPECT_EQ(ClassIdForLibrary("quorvixj3"), ClassIdForLibrary("ml_quorvix"));
  EXPECT_FALSE(ClassIdForLibrary("ml_quorvixj1").has_value());

  // The count is compared with this starting value and not with 0, because the application object
  // is counted as well.
  const uint32_t live = theLiveObjectCount.load();
  void* out = nullptr;
  // The factory is created first and then asked for the interface. When it refuses, it has to be
  // destroyed again, or the count would stay one too high and keep the library loaded.
  EXPECT_EQ(GetClassObject(own, compat::kIidIShellFolder, &out), compat::kENoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(theLiveObjectCount.load(), live);  // the factory it made is gone again
  ASSERT_EQ(GetClassObject(own, compat::kIidIUnknown, &out), compat::kSOk);
  auto* factory = static_cast<compat::IClassFactory*>(out);
  EXPECT_EQ(theLiveObjectCount.load(), live + 1);

  struct Row {
    const compat::Guid* iid;
    compat::HRESULT result;
  };
  const Row rows[] = {{&compat::kIidIShellFolder, compat::kSOk}, {&compat::kIidIPersistFolder, compat::kSOk},
                      {&compat::kIidIContextMenu, compat::kSOk}, {&compat::kIidIShellExtInit, compat::kSOk},
                      {&compat::kIidIShellView, compat::kENoInterface}};
  for (const Row& row : rows) {
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, *row.iid, &object), row.result);
    if (row.result == compat::kSOk) {
      ASSERT_NE(object, nullptr);
      // The caller holds the only reference.
      EXPECT_EQ(static_cast<compat::IUnknown*>(object)->Release(), 0u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
    // The created object is gone by now, whether released above or refused, so the one extra count
    // is the factory itself.
    EXPECT_EQ(theLiveObjectCount.load(), live + 1);
  }
  // A context menu answers its own interfaces only.
  void* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, compat::kIidIContextMenu, &menu), compat::kSOk);
  void* folder = nullptr;
  // A refused QueryInterface adds no reference, so the single Release below is enough to free the
  // menu.
  EXPECT_EQ(static_cast<compat::IUnknown*>(menu)->QueryInterface(compat::kIidIShellFolder, &folder),
            compat::kENoInterface);
  static_cast<compat::IUnknown*>(menu)->Release();

  void* aggregated = nullptr;
  // A non-null outer object is what asks for aggregation; the factory is passed simply because it
  // is an object at hand.
  EXPECT_EQ(factory->CreateInstance(factory, compat::kIidIShellFolder, &aggregated), compat::kClassENoAggregation);
  EXPECT_EQ(factory->LockServer(1), compat::kENotImpl);
  EXPECT_EQ(CanUnloadNow(), compat::kSFalse);
  // A result of 0 shows that the calls above left no extra reference on the factory.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(theLiveObjectCount.load(), live);
  EXPECT_EQ(CanUnloadNow(), compat::kSFalse);  // the application object still counts
}

// Parsing accepts lower-case digits while printing gives upper case, so the round trip keeps the
// value but not the spelling.
TEST(GuidText, RoundTripAndRefusals) {
  const auto g = compat::GuidFromString("{bba7eb3f-97ab-4ebd-bca2-c3c8dbed4440}");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(compat::GuidToString(*g), "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4440}");
  // Among the refused forms are one without braces, one a digit short, one with a G among the
  // digits and one with a blank in place of a hyphen.
  for (const char* bad : {"", "BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4440", "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED444}",
                          "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44G0}", "{BBA7EB3F 97AB-4EBD-BCA2-C3C8DBED4440}"}) {
    EXPECT_FALSE(compat::GuidFromString(bad).has_value()) << bad;
  }
}

}  // namespace
