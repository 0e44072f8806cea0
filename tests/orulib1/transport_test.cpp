// Discovery of the first-generation players over the hardware sources, and the product-id query with its
// fall-back, on the fake USB stack.
#include <gtest/gtest.h>

#include <libusb.h>

#include "orulib/transport/hardware_source.h"
#include "orulib/transport/hardware_usb.h"
#include "orulib1/channel.h"
#include "orulib1/enumerator.h"
#include "orulib/transport/fake_usb_backend.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"

namespace orucom {
namespace {

using oru_test::EmulatedPlayer;

struct Found {
  std::vector<std::pair<std::string, uint16_t>> seen;
  HardwareFound Callback(OruResult answer = 0) {
    return [this, answer](std::unique_ptr<oru::OruHardware> hw, uint16_t id) {
      seen.emplace_back(hw->GetPath(), id);
      return answer;
    };
  }
};

class EnumeratorTest : public ::testing::Test {
 protected:
  void TearDown() override { oru::ResetHardwareSources(); }
};

TEST_F(EnumeratorTest, WalksTheTableInOrderAndFilters) {
  auto zidu = std::make_shared<EmulatedPlayer>("emu:z", oru_test::GranitePersonality(0x5202));
  auto s5007 = std::make_shared<EmulatedPlayer>("emu:7", oru_test::DivozovaPersonality(0x5007));
  auto s5005 = std::make_shared<EmulatedPlayer>("emu:5", oru_test::DivozovaPersonality(0x5005));
  auto later = std::make_shared<EmulatedPlayer>("emu:e", oru_test::FlashPersonality(0x500E));
  oru_test::InstallEmulatedPlayers({s5007, later, s5005, zidu});

  Found all;
  OruDeviceEnumerator walk(all.Callback());
  ASSERT_EQ(walk.Enumerate(), 0);
  // 0x5202 before 0x5005 before 0x5007; the second generation's 0x500E is not a classic player.
  ASSERT_EQ(all.seen.size(), 3u);
  EXPECT_EQ(all.seen[0], std::make_pair(std::string("emu:z"), uint16_t{0x5202}));
  EXPECT_EQ(all.seen[1], std::make_pair(std::string("emu:5"), uint16_t{0x5005}));
  EXPECT_EQ(all.seen[2], std::make_pair(std::string("emu:7"), uint16_t{0x5007}));

  Found only;
  OruDeviceEnumerator filtered(only.Callback());
  ASSERT_EQ(filtered.Enumerate(0x5007), 0);
  ASSERT_EQ(only.seen.size(), 1u);
  EXPECT_EQ(only.seen[0].first, "emu:7");

  Found stopped;
  OruDeviceEnumerator stopping(stopped.Callback(oru::ORU_E_FAIL));
  EXPECT_EQ(stopping.Enumerate(), oru::ORU_E_FAIL);
  EXPECT_EQ(stopped.seen.size(), 1u);
}

TEST(ProductId, DescriptorOrTableFallBack) {
  oru_test::FakeUsbBackend backend;
  backend.Plug("usb:1-2", 0x1234, 0x5005);
  oru::OruHardwareUsb described(&backend, {"usb:1-2", 0x1234, 0x5005});
  uint32_t id = 0;
  EXPECT_EQ(QueryProductId(&described, 0x5009, &id), 0);
  EXPECT_EQ(id, 0x5005u);

  // A connection whose descriptor gives no id keeps the table's.
  oru::OruHardwareUsb blank(&backend, {"usb:1-3", 0x1234, 0});
  EXPECT_EQ(QueryProductId(&blank, 0x5007, &id), 0);
  EXPECT_EQ(id, 0x5007u);
  EXPECT_EQ(QueryProductId(&blank, 0, &id), ORU_E_NO_PRODUCT_ID);
}

TEST(ShortTransfers, EndWithTheShortCode) {
  oru_test::FakeUsbBackend backend;
  auto state = backend.Plug("usb:1-2", 0x1234, 0x5005);
  oru::OruHardwareUsb hw(&backend, {"usb:1-2", 0x1234, 0x5005});
  ASSERT_EQ(hw.Open(), 0);
  // 20 of 64 bytes, then success with no data.
  state->bulk_in.push_back({0, std::vector<uint8_t>(20, 7)});
  for (int i = 0; i < 3; ++i) state->bulk_in.push_back({0, {}});
  uint8_t frame[64];
  EXPECT_EQ(oru::ReadExact(&hw, frame, 64, 10000), oru::ORU_E_SHORT);
  // A write the stack takes nothing of.
  for (int i = 0; i < 3; ++i) state->bulk_out.push_back({0, {}, 0});
  EXPECT_EQ(oru::WriteExact(&hw, frame, 64, 10000), oru::ORU_E_SHORT);
  hw.Close();
}

// A channel's connection closed and opened again on the USB stack: the interface is given up and taken
// back; a player taken by another connection or unplugged meanwhile answers the stack's code.
TEST(ChannelConnection, ClosesAndOpensOnTheUsbStack) {
  oru_test::FakeUsbBackend backend;
  auto state = backend.Plug("usb:1-2", 0x1234, 0x5005);
  const oru::UsbDeviceEntry entry{"usb:1-2", 0x1234, 0x5005};
  auto hw = std::make_unique<oru::OruHardwareUsb>(&backend, entry);
  ASSERT_EQ(hw->Open(), 0);
  OruChannelDivozova channel(std::move(hw), 0x5005);
  EXPECT_EQ(channel.SetHardwareState(true), 0);
  EXPECT_FALSE(state->claimed);
  uint32_t word = 0;
  EXPECT_EQ(channel.GetBatteryState(&word), oru::ORU_E_HANDLE);
  EXPECT_TRUE(state->controls.empty());

  EXPECT_EQ(channel.SetHardwareState(false), 0);
  EXPECT_TRUE(state->claimed);
  std::vector<uint8_t> reply(12, 0);
  reply[0] = 3;
  state->control.push_back({0, reply});
  EXPECT_EQ(channel.GetBatteryState(&word), 0);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(state->controls.size(), 1u);
  EXPECT_EQ(channel.SetHardwareState(false), 0);  // already open: left as it is
  EXPECT_EQ(backend.opens, 2);

  EXPECT_EQ(channel.SetHardwareState(true), 0);
  oru::OruHardwareUsb other(&backend, entry);
  ASSERT_EQ(other.Open(), 0);
  EXPECT_EQ(channel.SetHardwareState(false), oru::ORU_E_BUSY);
  other.Close();
  backend.Unplug("usb:1-2");
  EXPECT_EQ(channel.SetHardwareState(false), oru::ORU_E_DEVICE_GONE);
  EXPECT_FALSE(state->claimed);
}

}  // namespace
}  // namespace orucom
