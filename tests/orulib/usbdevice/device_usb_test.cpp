// The USB device object: channel selection by product id with its refusals, readiness, the device states,
// the firmware exception for 0x5202, names and connection information; on emulated players.
#include "orulib/usbdevice/device_usb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "orulib/channels/clear_drm_channel.h"
#include "orulib/channels/granite_channel.h"
#include "orulib/channels/ruvare_channel.h"
#include "orulib/channels/slate_channel.h"
#include "orulib/channels/stellan_channel.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/msc_channel.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/msc_player.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {
namespace {

using namespace oru;

// Whether a connection still exists.
struct Liveness {
  // Kept apart from the connection because it is read after the connection is gone.
  bool alive = true;
};

// Ownership of a connection moves into OpenChannelForId, so the test has no pointer left to ask.
// The destructor reports the deletion through the flag instead.
class WatchedHardware : public EmulatedHardware {
 public:
  WatchedHardware(std::shared_ptr<EmulatedPlayer> player, Liveness* live) : EmulatedHardware(player), live_(live) {
    live_->alive = true;
  }
  ~WatchedHardware() override { live_->alive = false; }

 private:
  // Not owned; it must outlive the connection. The tests declare their Liveness before the
  // connection and the channel for that reason.
  Liveness* live_;
};

// The class of a channel that OruDeviceUsb built.
OruChannelClass ClassOf(OruChannel* channel) {
  // The order matters: with the Stellan cast first, a Slate channel would be reported as kStellan.
  if (dynamic_cast<OruChannelSlate*>(channel)) return OruChannelClass::kSlate;  // a Stellan channel too
  if (dynamic_cast<OruChannelStellan*>(channel)) return OruChannelClass::kStellan;
  if (dynamic_cast<OruChannelRuvare*>(channel)) return OruChannelClass::kRuvare;
  if (dynamic_cast<OruChannelGranite*>(channel)) return OruChannelClass::kGranite;
  // A channel of no known class fails the test here, though kMsc is still returned.
  EXPECT_NE(dynamic_cast<OruChannelMsc*>(channel), nullptr);
  return OruChannelClass::kMsc;
}

std::shared_ptr<EmulatedPlayer> Player(uint16_t product_id, const std::string& path = "emu:1") {
  return std::make_shared<EmulatedPlayer>(path, PersonalityFor(product_id));
}

// A mass-storage player over an empty 1 MiB image in the temporary folder (removed at the end).
class MscImage {
 public:
  MscImage() {
    // mkstemp writes the chosen name over the X characters, so it needs a writable buffer, and the
    // path is taken from that buffer afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "usbdevice-msc-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    path_ = pattern;
    if (fd >= 0) {
      // Extends the new file to 1048576 bytes that read as zeros, without writing them.
      EXPECT_EQ(::ftruncate(fd, 1 << 20), 0);
      ::close(fd);
    }
  }
  ~MscImage() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(ChannelSelection, TableOfProductIds) {
  const std::pair<std::vector<uint32_t>, OruChannelClass> rows[] = {
      {{0x5001, 0x5002, 0x5003, 0x5008}, OruChannelClass::kRuvare},
      {{0x5005, 0x5006, 0x5007, 0x5009, 0x500C, 0x500D, 0x500E, 0x500F, 0x5010, 0x501C, 0x501D, 0x501E, 0x501F},
       OruChannelClass::kStellan},
      {{0x5202, 0x5801}, OruChannelClass::kGranite},
      {{0x5210}, OruChannelClass::kMsc},
      {{0x5220, 0x5221}, OruChannelClass::kSlate},
  };
  ScopedVirtualClock clock;
  int served = 0;
  for (const auto& [ids, want] : rows) {
    for (uint32_t id : ids) {
      SCOPED_TRACE(id);
      OruChannelClass got;
      ASSERT_TRUE(ChannelClassForProductId(id, &got));
      EXPECT_EQ(got, want);
      // Made for each id though just the mass-storage one uses it. Being declared before the
      // players and the channel, it is removed after they are gone.
      MscImage image;
      std::shared_ptr<EmulatedPlayer> protocol_player;
      std::shared_ptr<EmulatedMscPlayer> msc_player;
      // Exactly one of the two player pointers is set, and is_open and the choice of connection
      // below depend on that.
      if (id == kMscProductId) {
        msc_player = std::make_shared<EmulatedMscPlayer>("emu:1", image.Path());
      } else {
        protocol_player = Player(static_cast<uint16_t>(id));
      }
      auto is_open = [&] { return msc_player ? msc_player->IsOpen() : protocol_player->IsOpen(); };
      auto hw = msc_player ? std::make_unique<EmulatedHardware>(msc_player)
                           : std::make_unique<EmulatedHardware>(protocol_player);
      ASSERT_EQ(hw->Open(), ORU_S_OK);
      std::unique_ptr<OruChannel> channel;
      // The connection now belongs to the call, while the test keeps its shared pointer to the
      // player and can still see whether the player is open.
      ASSERT_EQ(OruDeviceUsb::OpenChannelForId(id, std::move(hw), &channel), ORU_S_OK);
      EXPECT_EQ(ClassOf(channel.get()), want);
      uint32_t pid = 0;
      EXPECT_EQ(channel->GetProductId(&pid), ORU_S_OK);
      EXPECT_EQ(pid, id);
      EXPECT_TRUE(is_open());
      channel.reset();
      EXPECT_FALSE(is_open());  // the channel closed its connection
      ++served;
    }
  }
  // The rows hold 4 + 13 + 2 + 1 + 2 = 22 ids, which guards against an id dropping out of the
  // table unnoticed.
  EXPECT_EQ(served, 22);
  std::vector<uint32_t> refused = {0x5004, 0x500A, 0x500B, 0x5000, 0x5011, 0x5200, 0x5222, 0};
  // The 11 ids between the served 0x5010 and 0x501C, so the Stellan ids can't be treated as one
  // unbroken range.
  for (uint32_t id = 0x5011; id <= 0x501B; ++id) refused.push_back(id);
  for (uint32_t id : refused) {
    SCOPED_TRACE(id);
    OruChannelClass got;
    EXPECT_FALSE(ChannelClassForProductId(id, &got));
    Liveness live;
    // The player is one that would be served, so the refusal must come from the id passed in and
    // not from the player.
    auto player = Player(0x500E);
    auto hw = std::make_unique<WatchedHardware>(player, &live);
    ASSERT_EQ(hw->Open(), ORU_S_OK);
    std::unique_ptr<OruChannel> channel;
    EXPECT_EQ(OruDeviceUsb::OpenChannelForId(id, std::move(hw), &channel), ORU_E_UNSUPPORTED_PRODUCT);
    EXPECT_FALSE(channel);
    EXPECT_FALSE(live.alive);  // the connection was deleted
    EXPECT_FALSE(player->IsOpen());  // and so closed
  }
}

TEST(ChannelSelection, OnlyAReadyChannelIsHandedOut) {
  ScopedVirtualClock clock;
  // The id is served, as the table test shows, so the status word alone causes the refusal. Both
  // words must give the same result, and the connection must be deleted as it is for an unknown
  // id.
  for (uint32_t status : {0x00000F00u, 0x00100F00u}) {
    auto player = Player(0x500E);
    player->SetStatusWord(status);
    Liveness live;
    auto hw = std::make_unique<WatchedHardware>(player, &live);
    ASSERT_EQ(hw->Open(), ORU_S_OK);
    std::unique_ptr<OruChannel> channel;
    EXPECT_EQ(OruDeviceUsb::OpenChannelForId(0x500E, std::move(hw), &channel), ORU_E_NOT_READY);
    EXPECT_FALSE(channel);
    EXPECT_FALSE(live.alive);
    EXPECT_FALSE(player->IsOpen());
  }
}

class DeviceUsbTest : public ::testing::Test {
 protected:
  // Hands over an unopened connection. The checks use EXPECT because ASSERT can't be used in a
  // function that returns a value; after a failed Create the caller may get an empty pointer.
  RefPtr<OruDeviceUsb> Device(std::shared_ptr<EmulatedPlayer> player) {
    RefPtr<OruDeviceUsb> device;
    EXPECT_EQ(OruDeviceUsb::Create(std::make_unique<EmulatedHardware>(player), &device), ORU_S_OK);
    return device;
  }
  ScopedVirtualClock clock_;
};

TEST_F(DeviceUsbTest, StatesOfThePlayer) {
  auto player = Player(0x500E);
  RefPtr<OruDeviceUsb> device = Device(player);
  // The device finds its state by opening a channel of its own and dropping it again, so asking
  // for the status briefly occupies the player.
  EXPECT_EQ(device->GetStatus(), DEVICE_FOUND_READY);
  EXPECT_FALSE(player->IsOpen());  // the status channel is gone again

  std::unique_ptr<OruChannel> held;
  ASSERT_EQ(device->OpenChannel(&held), ORU_S_OK);
  // Busy is told apart from absent: a held player is "unavailable", while one that is not ready or
  // is unplugged reads as "not found" below.
  EXPECT_EQ(device->GetStatus(), DEVICE_FOUND_UNAVAILABLE);  // another holds it
  std::unique_ptr<OruChannel> second;
  EXPECT_EQ(device->OpenChannelDirect(&second), ORU_E_BUSY);
  EXPECT_FALSE(second);
  // The player takes one connection at a time, so the first channel has to go before the next open
  // can succeed.
  held.reset();
  EXPECT_EQ(device->OpenChannelDirect(&second), ORU_S_OK);  // after close it opens again
  second.reset();

  player->SetStatusWord(0xF00);  // off: the new channel is not ready, so "not found"
  EXPECT_EQ(device->GetStatus(), DEVICE_NOT_FOUND);
  // Makes the player ready again before it is unplugged, so that the next "not found" is due to
  // the unplugging alone.
  player->SetStatusWord(0x100);
  player->Unplug();
  EXPECT_EQ(device->GetStatus(), DEVICE_NOT_FOUND);
  EXPECT_EQ(device->OpenChannel(&second), ORU_E_DEVICE_GONE);
  // The same device object works again once the player is back; a failed open leaves nothing
  // behind that would block it.
  player->Replug();
  EXPECT_EQ(device->GetStatus(), DEVICE_FOUND_READY);
}

TEST_F(DeviceUsbTest, FirmwareChannelOfAGranitePlayer) {
  RefPtr<OruDeviceUsb> device = Device(Player(0x5202));
  std::unique_ptr<OruChannel> channel;
  // The firmware route gives the 0x5202 player a Ruvare channel that reports 0x5001. The direct
  // open further down gives the same device its usual Granite channel.
  ASSERT_EQ(device->OpenChannelForFirmware(&channel), ORU_S_OK);
  EXPECT_EQ(ClassOf(channel.get()), OruChannelClass::kRuvare);
  uint32_t pid = 0;
  channel->GetProductId(&pid);
  EXPECT_EQ(pid, 0x5001u);
  // Closes the connection first, or the next open of this player would be refused as busy.
  channel.reset();
  ASSERT_EQ(device->OpenChannelDirect(&channel), ORU_S_OK);
  EXPECT_EQ(ClassOf(channel.get()), OruChannelClass::kGranite);
  channel.reset();
  // The counter-example: for 0x500E the firmware route gives the same class as an ordinary open.
  RefPtr<OruDeviceUsb> stellan = Device(Player(0x500E));
  ASSERT_EQ(stellan->OpenChannelForFirmware(&channel), ORU_S_OK);
  EXPECT_EQ(ClassOf(channel.get()), OruChannelClass::kStellan);
}

TEST_F(DeviceUsbTest, NamePathAndConnectionInfo) {
  RefPtr<OruDeviceUsb> device = Device(Player(0x500E, "usb:1-2.3"));
  // The device puts its own prefix before the connection's name, while GetPath returns the bare
  // path.
  EXPECT_EQ(device->GetName(), "OruDeviceUsb:Win32@usb:1-2.3");
  std::string path;
  EXPECT_EQ(device->GetPath(&path), ORU_S_OK);
  EXPECT_EQ(path, "usb:1-2.3");
  RefPtr<OruRecord> info;
  ASSERT_EQ(device->GetConnectionInfo(&info), ORU_S_OK);
  EXPECT_EQ(info->GetString("connection_type"), "usb");
  // The caller holds the sole reference, so the device keeps none and changes to this record can't
  // reach it.
  EXPECT_EQ(info->RefCountForTesting(), 1);
  // The template is never opened; the device keeps it alive through other references.
  EXPECT_EQ(device->RefCountForTesting(), 1);
  // A second reference to the same object: the count goes from 1 to 2, and Reset brings it back to
  // 1 without destroying the device.
  RefPtr<OruDeviceUsb> copy = device;
  device.Reset();
  EXPECT_EQ(copy->GetStatus(), DEVICE_FOUND_READY);
}

TEST_F(DeviceUsbTest, SendersByProtectionScheme) {
  auto player = Player(0x500E);
  RefPtr<OruDeviceUsb> device = Device(player);
  std::unique_ptr<OruChannel> channel;
  ASSERT_EQ(device->OpenChannel(&channel), ORU_S_OK);
  // Declared after the channel so that it is destroyed first, because it was created with a plain
  // pointer to that channel.
  std::unique_ptr<OruDRMChannel> sender;
  EXPECT_EQ(CreateDrmChannel("Janus", channel.get(), &sender), ORU_E_UNKNOWN_DRM);
  EXPECT_EQ(sender, nullptr);
  ASSERT_EQ(CreateDrmChannel("", channel.get(), &sender), ORU_S_OK);
  ASSERT_NE(dynamic_cast<OruClearDRMChannel*>(sender.get()), nullptr);
  // The clear sender hands the file to the channel: a record whose length differs from the source's is
  // refused there before anything reaches the player.
  RefPtr<BufferStream> source(new BufferStream());
  uint32_t count = 0;
  ASSERT_EQ(source->Write("abc", 3, &count), ORU_S_OK);
  OruInfoFile info;
  info.GetRecord()->SetString("type", "binary");
  // The source holds 3 bytes and the record says 5, which is the mismatch the send must refuse.
  info.SetInt("length", 5);
  EXPECT_EQ(sender->SendFile(0, info, source.get(), nullptr), ORU_E_LENGTH_MISMATCH);
  // Together with the next two checks this shows that the refusal came early: no file was made, no
  // exchange was left half done and the player saw no protocol error.
  EXPECT_TRUE(player->Files(0).empty());
  EXPECT_TRUE(player->IsIdle());
  EXPECT_TRUE(player->ProtocolErrors().empty());
}

}  // namespace
}  // namespace oru_test
