// Discovery: the player table's order and filters over the USB bus (a fake stack) and over emulated players
// registered from configuration.
#include "orulib/usbdevice/device_enumerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "compat/settings/settings_store.h"
#include "orulib/transport/hardware_source.h"
#include "tests/orulib/transport/fake_usb_backend.h"
#include "testsupport/oru/emulated_hardware.h"

namespace oru_test {
namespace {

using namespace oru;

// The fixture creates this key and points the library at it, and SetVendor writes below it, so the
// three uses have to name the same key.
constexpr const char* kKey = "Software\\Tollwick Software\\Pemmet Manager";

// Keeps a reference to each device handed over, so the devices can still be examined once the walk
// is over. The stop code is returned when the number found equals stop_after; with the default of
// -1 the comparison cannot hold and the walk runs on.
class Collector : public OruDeviceFoundCallback {
 public:
  OruResult OnDeviceFound(const RefPtr<OruDeviceUsb>& device) override {
    found.push_back(device);
    return static_cast<int>(found.size()) == stop_after ? ORU_E_CALLBACK_STOP : ORU_S_OK;
  }
  // Turns each device into "path=PID" with the product id as at least four upper-case hex digits,
  // for example "usb:2-1=5202", so one comparison checks both order and identity. The getters'
  // results are not checked here: if one left its output alone, the entry would show an empty path
  // or 0000.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& d : found) {
      std::string path;
      uint32_t product_id = 0;
      d->GetPath(&path);
      d->GetHardware()->GetProductId(&product_id);
      char pid[8];
      std::snprintf(pid, sizeof pid, "%04X", product_id);
      names.push_back(path + "=" + pid);
    }
    return names;
  }
  std::vector<RefPtr<OruDeviceUsb>> found;
  int stop_after = -1;
};

// Gives each test its own settings store and a fake bus in place of the real hardware. The
// settings key and the hardware sources are global, so the destructor puts them back. root_,
// store_ and scoped_ are built from one another and have to stay declared in this order.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest()
      : root_(std::filesystem::path(::testing::TempDir()) / ("oru-discovery-" + std::to_string(::getpid()))),
        store_(std::make_shared<compat::FileSettingsStore>(root_)),
        scoped_(store_) {
    store_->CreateKey(kKey);
    SetOruSettingsKey(kKey);
    // The source is given the address of bus_, a member of this fixture, so it must not be used
    // after the fixture has gone.
    SetHardwareSources({std::make_shared<UsbBusSource>(&bus_)});
  }
  ~DiscoveryTest() override {
    // The destructor body runs before the members are destroyed, so the source pointing at bus_ is
    // dropped while bus_ still exists.
    ResetHardwareSources();
    SetOruSettingsKey("");
    std::filesystem::remove_all(root_);
  }
  void SetVendor(uint32_t id) { store_->Write(kKey, kUsbVendorIdValue, compat::SettingValue::MakeNumber(id)); }

  std::filesystem::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  compat::ScopedSettingsStore scoped_;
  FakeUsbBackend bus_;
};

TEST_F(DiscoveryTest, WithoutAVendorIdNothingIsLookedFor) {
  bus_.Plug("usb:1-1", 0x1234, 0x500E);
  Collector collector;
  OruDeviceEnumeratorUsb enumerator(&collector);
  EXPECT_EQ(enumerator.Enumerate(), ORU_S_OK);
  EXPECT_TRUE(collector.found.empty());
  // A count of zero shows that the bus was not even listed, which an empty result alone would not
  // prove.
  EXPECT_EQ(bus_.lists, 0);
  // USB vendor ids have 16 bits, so 0x10000 is one past the largest, 0xFFFF.
  SetVendor(0x10000);  // out of range counts as none
  EXPECT_EQ(enumerator.Enumerate(), ORU_S_OK);
  EXPECT_TRUE(collector.found.empty());
}

TEST_F(DiscoveryTest, TableOrderThenBusOrderAndFilters) {
  SetVendor(0x1234);
  // The plug order differs on purpose from both the table order and the alphabetical order of the
  // paths, so the expected list can come from just one rule.
  bus_.Plug("usb:1-4", 0x1234, 0x500E);
  bus_.Plug("usb:1-2", 0x9999, 0x5003);  // another vendor
  bus_.Plug("usb:2-1", 0x1234, 0x5202);
  bus_.Plug("usb:1-3", 0x1234, 0x5801);  // served by a channel, never discovered
  bus_.Plug("usb:1-1", 0x1234, 0x500E);
  bus_.Plug("usb:3-1.2", 0x1234, 0x5003);
  bus_.Plug("usb:3-1.1", 0x1234, 0x5004);  // no row
  Collector all;
  OruDeviceEnumeratorUsb enumerator(&all);
  ASSERT_EQ(enumerator.Enumerate(), ORU_S_OK);
  // 5003 comes first although it was plugged in fifth, because its row precedes those of 5202 and
  // 500E. The two 500E players share a row and keep the bus order, 1-4 before 1-1, which also
  // shows that paths are not sorted.
  EXPECT_EQ(all.Names(), (std::vector<std::string>{"usb:3-1.2=5003", "usb:2-1=5202", "usb:1-4=500E", "usb:1-1=500E"}));
  EXPECT_EQ(all.found[0]->GetName(), "OruDeviceUsb:Win32@usb:3-1.2");

  Collector one;
  OruDeviceEnumeratorUsb filtered(&one);
  ASSERT_EQ(filtered.Enumerate(0x5202), ORU_S_OK);
  EXPECT_EQ(one.Names(), (std::vector<std::string>{"usb:2-1=5202"}));
  Collector none;
  OruDeviceEnumeratorUsb no_row(&none);
  // Asking for a product that discovery does not serve is a success with nothing found, although
  // both players are plugged in.
  EXPECT_EQ(no_row.Enumerate(0x5004), ORU_S_OK);
  EXPECT_EQ(no_row.Enumerate(0x5801), ORU_S_OK);
  EXPECT_TRUE(none.found.empty());
}

TEST_F(DiscoveryTest, FailuresStopTheWalk) {
  SetVendor(0x1234);
  bus_.Plug("usb:1-1", 0x1234, 0x5003);
  bus_.Plug("usb:1-2", 0x1234, 0x5001);
  Collector stopping;
  // The callback refuses to go on at the first device, and its code has to come back unchanged
  // from Enumerate.
  stopping.stop_after = 1;
  OruDeviceEnumeratorUsb enumerator(&stopping);
  EXPECT_EQ(enumerator.Enumerate(), ORU_E_CALLBACK_STOP);
  EXPECT_EQ(stopping.found.size(), 1u);
  bus_.list_error = LIBUSB_ERROR_NO_MEM;
  Collector collector;
  OruDeviceEnumeratorUsb failing(&collector);
  EXPECT_EQ(failing.Enumerate(), ORU_E_OUTOFMEMORY);
  // One listing belongs to the stopped walk and one to the failing walk. A walk that went on to
  // later rows after the error would push the count higher.
  EXPECT_EQ(bus_.lists, 2);  // the first row's failure ends the whole walk
}

TEST_F(DiscoveryTest, EmulatedPlayersFromConfiguration) {
  const std::filesystem::path config = root_ / "players.json";
  // An ofstream does not create missing directories, so the folder has to exist before the file is
  // opened.
  std::filesystem::create_directories(root_);
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before the loader reads it. The last player gives its id as a decimal number: 20494
  // is 0x500E.
  std::ofstream(config) << R"({"players": [
      {"path": "emu:b", "product_id": "0x500E", "files": [{"fid": 1, "name": "a.mp3", "content": "abc"}]},
      {"path": "emu:a", "product_id": "0x5202"},
      {"path": "emu:c", "product_id": 20494}]})";
  ::setenv(kEmulatorVariable, config.c_str(), 1);
  // The players come back in the order of the configuration, so players[0] is emu:b and players[1]
  // is emu:a.
  auto players = InstallEmulatedPlayersFromEnvironment();
  ::unsetenv(kEmulatorVariable);
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[0]->FindFile(1)->content, (std::vector<uint8_t>{'a', 'b', 'c'}));
  Collector collector;
  OruDeviceEnumeratorUsb enumerator(&collector);
  ASSERT_EQ(enumerator.Enumerate(), ORU_S_OK);
  // No vendor id is set in this test, yet the emulated players are found. 5202 precedes 500E as on
  // the bus, and the two 500E players keep their order from the file.
  EXPECT_EQ(collector.Names(), (std::vector<std::string>{"emu:a=5202", "emu:b=500E", "emu:c=500E"}));
  players[1]->Unplug();
  Collector after;
  OruDeviceEnumeratorUsb again(&after);
  ASSERT_EQ(again.Enumerate(), ORU_S_OK);
  EXPECT_EQ(after.Names(), (std::vector<std::string>{"emu:b=500E", "emu:c=500E"}));

  // Malformed configurations have to throw instead of being skipped: cut-off JSON, a player
  // without a path, a fid of 0, a storage number of 5, and a fid used twice.
  EXPECT_THROW(LoadEmulatorConfig("{"), std::runtime_error);
  EXPECT_THROW(LoadEmulatorConfig(R"({"players": [{"product_id": 1}]})"), std::runtime_error);
  EXPECT_THROW(LoadEmulatorConfig(R"({"players": [{"path": "x", "files": [{"fid": 0}]}]})"), std::runtime_error);
  EXPECT_THROW(LoadEmulatorConfig(R"({"players": [{"path": "x", "files": [{"fid": 1, "storage": 5}]}]})"),
               std::runtime_error);
  EXPECT_THROW(LoadEmulatorConfig(R"({"players": [{"path": "x", "files": [{"fid": 2}, {"fid": 2}]}]})"),
               std::runtime_error);
  // Two file entries that leave every value to the defaults cannot stand side by side on this
  // product.
  EXPECT_THROW(LoadEmulatorConfig(R"({"players": [{"path": "x", "product_id": "0x5202", "files": [{}, {}]}]})"),
               std::runtime_error);
  EXPECT_TRUE(InstallEmulatedPlayersFromEnvironment().empty());  // unset: nothing installed
}

}  // namespace
}  // namespace oru_test
