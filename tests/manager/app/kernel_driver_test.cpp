// The driver base and the fixture driver: name, hidden progress window, device list in creation
// order, the presence test behind KernelDevice::IsPresent, and malformed fixtures.
#include "testsupport/manager/fixture_driver.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/device/kernel_device.h"

namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned. The process id keeps test processes running at once apart; within one process, a
// repeated name overwrites the earlier file.
std::filesystem::path WriteFixture(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / ("kdrv-" + std::to_string(getpid()) + "-" + name);
  std::ofstream(path) << text;
  return path;
}

TEST(KernelDriverTest, FixtureDriverCreatesDevicesInOrder) {
  const auto path = WriteFixture("good.json", R"({"model": "Zuri"})");
  FixtureDriver driver(path.string());
  EXPECT_EQ(driver.GetDriverName(), "Fixture");
  // The window exists from construction, before Initialize; the assertion stops the test here
  // because the next line dereferences it.
  ASSERT_NE(driver.ProgressWindow, nullptr);
  EXPECT_FALSE(driver.ProgressWindow->IsVisible());
  EXPECT_TRUE(driver.Devices.empty());
  ASSERT_EQ(driver.Initialize(), 1) << driver.Error();

  KernelDevice* first = driver.CreateDevice(KernelId(5), KernelId(0));
  KernelDevice* second = driver.CreateDevice(KernelId(5), KernelId(1));
  ASSERT_EQ(driver.Devices.size(), 2u);
  EXPECT_EQ(driver.Devices[0], first);
  EXPECT_EQ(driver.Devices[1], second);
  EXPECT_EQ(first->Driver, &driver);
  // The number comes from the second id passed to CreateDevice, KernelId(1); both devices share
  // the first, KernelId(5).
  EXPECT_EQ(second->DeviceId.Id[0], 1);
  EXPECT_EQ(first->GetModelName(), "Zuri");
  EXPECT_EQ(first->IsPresent(), 1);
  // Still 1 with two entries in Devices, so this count does not follow the objects created.
  EXPECT_EQ(driver.GetDeviceCount(), 1);
  std::filesystem::remove(path);
}

TEST(KernelDriverTest, MalformedFixturesAreRefusedAtInitialize) {
  // The first text is not JSON; the others parse, but hold a number for the tracks and the hook
  // key "20x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not-json", "{ model"},
      {"bad-member", R"({"tracks": 5})"},
      {"bad-hook", R"({"manager_test": {"fail": {"20x": "text"}}})"},
  };
  for (const auto& [name, text] : cases) {
    const auto path = WriteFixture(name, text);
    FixtureDriver driver(path.string());
    EXPECT_EQ(driver.Initialize(), 0) << name;
    EXPECT_FALSE(driver.Error().empty());
    // A refused fixture yields no device, so callers get null here.
    EXPECT_EQ(driver.CreateDevice(KernelId(5), KernelId(0)), nullptr);
    std::filesystem::remove(path);
  }
  FixtureDriver missing("/nonexistent/fixture.json");
  EXPECT_EQ(missing.Initialize(), 0);
}

}  // namespace
