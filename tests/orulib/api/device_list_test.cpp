// The enumeration entry and the device list: no players, several players in discovery order, a product-id
// filter, a failed enumeration handing out nothing, index checks, independent device objects, and devices
// that outlive their list.
#include "orulib/api/device_list.h"

#include <gtest/gtest.h>

#include "orulib/api/device_guard.h"

#include "tests/orulib/api/api_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

// Fails outright and never calls the callback, so a test can tell a failed enumeration from one
// that finds no players.
class FailingSource : public UsbHardwareSource {
 public:
  OruResult EnumDevices(uint16_t, UsbHardwareCallback&) override { return ORU_E_NOTIMPL; }
};

class DeviceListTest : public ::testing::Test {
 protected:
  // The installed sources outlive the fixture, so without this reset a later test could still
  // enumerate this test's players.
  ~DeviceListTest() override { ResetHardwareSources(); }
  ScopedVirtualClock clock_;
};

// Uses EXPECT_EQ because the ASSERT macros return without a value and do not compile in a function
// that returns one.
int32_t ProductIdOf(OruSimpleDevice& device) {
  OruSimpleDeviceInfo info;
  EXPECT_EQ(device.GetDeviceInfo(&info), ORU_S_OK);
  return info.product_id;
}

TEST_F(DeviceListTest, NoPlayers) {
  InstallEmulatedPlayers({});
  std::unique_ptr<OruObjectCollection> list;
  ASSERT_EQ(EnumerateDevices(&list), ORU_S_OK);
  ASSERT_NE(list, nullptr);
  // Starts non-zero so that the 0 checked below must have been written by GetCount.
  uint32_t count = 7;
  EXPECT_EQ(list->GetCount(&count), ORU_S_OK);
  EXPECT_EQ(count, 0u);
  // Starts non-null so that the check below proves a refused index clears the caller's pointer.
  auto device = std::unique_ptr<OruSimpleDevice>(new OruSimpleDeviceGuard(nullptr));
  EXPECT_EQ(list->GetDevice(0, &device), ORU_E_BAD_INDEX);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DeviceListTest, AFailedEnumerationHandsOutNoList) {
  SetHardwareSources({std::make_shared<FailingSource>()});
  // Holds a list beforehand, so a null afterwards shows that the failure dropped it.
  std::unique_ptr<OruObjectCollection> list(new OruDeviceList());
  EXPECT_EQ(EnumerateDevices(&list), ORU_E_NOTIMPL);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(CreateOruObjectCollection(0x500E, &list), ORU_E_NOTIMPL);
  EXPECT_EQ(list, nullptr);
}

TEST_F(DeviceListTest, PlayersInDiscoveryOrderAndTheFilter) {
  // Discovery walks the player table: 0x5006 comes before 0x500E.
  auto mirel = std::make_shared<EmulatedPlayer>("emu:1", FlashPersonality(0x500E));
  auto other = std::make_shared<EmulatedPlayer>("emu:2", FlashPersonality(0x5006));
  // Installed with 0x500E first, the reverse of the expected order, so installation order cannot
  // make the checks pass.
  InstallEmulatedPlayers({mirel, other});
  std::unique_ptr<OruObjectCollection> list;
  ASSERT_EQ(EnumerateDevices(&list), ORU_S_OK);
  uint32_t count = 0;
  ASSERT_EQ(list->GetCount(&count), ORU_S_OK);
  ASSERT_EQ(count, 2u);
  std::unique_ptr<OruSimpleDevice> first, second;
  ASSERT_EQ(list->GetDevice(0, &first), ORU_S_OK);
  ASSERT_EQ(list->GetDevice(1, &second), ORU_S_OK);
  EXPECT_EQ(ProductIdOf(*first), 0x5006);
  EXPECT_EQ(ProductIdOf(*second), 0x500E);
  // With two devices, 2 is the first index out of range; `first` still holds a device here and
  // must be cleared.
  EXPECT_EQ(list->GetDevice(2, &first), ORU_E_BAD_INDEX);
  EXPECT_EQ(first, nullptr);

  ASSERT_EQ(CreateOruObjectCollection(0x500E, &list), ORU_S_OK);
  ASSERT_EQ(list->GetCount(&count), ORU_S_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(list->GetDevice(0, &first), ORU_S_OK);
  EXPECT_EQ(ProductIdOf(*first), 0x500E);
  // A product id that no installed player has gives a successful, empty list, not an error.
  ASSERT_EQ(CreateOruObjectCollection(0x5007, &list), ORU_S_OK);
  ASSERT_EQ(list->GetCount(&count), ORU_S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(DeviceListTest, DevicesAreIndependentAndOutliveTheirList) {
  auto player = std::make_shared<EmulatedPlayer>("emu:1", ApiPersonality());
  AddApiFiles(*player);
  InstallEmulatedPlayers({player});
  std::unique_ptr<OruSimpleDevice> a, b;
  {
    // The inner scope destroys the list before either device is used.
    std::unique_ptr<OruObjectCollection> list;
    ASSERT_EQ(EnumerateDevices(&list), ORU_S_OK);
    ASSERT_EQ(list->GetDevice(0, &a), ORU_S_OK);
    ASSERT_EQ(list->GetDevice(0, &b), ORU_S_OK);
  }
  ASSERT_NE(a.get(), b.get());
  // Only `a` is configured, so equal counts below would mean that the two objects share their
  // listed types.
  ASSERT_EQ(a->Configure(kManagerTypes), ORU_S_OK);
  uint32_t count_a = 0, count_b = 0;
  ASSERT_EQ(a->GetFileCount(0, &count_a), ORU_S_OK);
  ASSERT_EQ(b->GetFileCount(0, &count_b), ORU_S_OK);
  EXPECT_EQ(count_a, 6u);  // the Manager's types
  EXPECT_EQ(count_b, 4u);  // tunes only: its own configuration
  EXPECT_EQ(a->IsReady(), ORU_S_OK);
  // Both objects use the same player, so destroying one must leave the other working.
  a.reset();
  EXPECT_EQ(b->IsReady(), ORU_S_OK);
  // `b` is still alive here, so the player is closed between calls and not merely when the last
  // device object goes.
  EXPECT_FALSE(player->IsOpen());
}

}  // namespace
}  // namespace oru_test
