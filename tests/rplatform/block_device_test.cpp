/*
 * Checks the block device table through the runtime's IRBlockDevice interface and the free
 * functions that count and index it. A fake device joins the table when constructed and leaves it
 * when destroyed, so the lifetime of a local or owned object decides what a lookup sees. The
 * fixture insists on an empty table before a test starts, because the expected lists and counts
 * cover just the test's own devices. The last test does without the fixture, as it ends the
 * runtime itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "rplatform/block_device.h"
#include "rplatform/status.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

// Read, write and query all return `answer`, which a test sets to choose the result, and leave the
// data buffer untouched. The costs are computed from the arguments, so a test can see that these
// arrived.
class FakeDevice : public RegisteredBlockDevice {
 public:
  // `deleted` is optional and borrowed. It must outlive the device, since the destructor writes
  // through it.
  FakeDevice(const char* kind, uint32_t number, std::atomic<bool>* deleted = nullptr)
      : RegisteredBlockDevice(kind, number), deleted_(deleted) {}
  ~FakeDevice() override {
    if (deleted_) *deleted_ = true;
  }
  uint64_t GetSize() override { return 1 << 20; }
  uint32_t GetSectorSize() override { return 512; }
  int32_t ReadAt(uint64_t, void*, uint32_t, uint32_t) override { return answer; }
  int32_t WriteAt(uint64_t, const void*, uint32_t, uint32_t) override { return answer; }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return answer; }
  int64_t GetReadCost(uint64_t position, uint32_t length, uint32_t) override {
    return static_cast<int64_t>(position + length);
  }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return -static_cast<int64_t>(length); }
  uint8_t IsIdle() override { return 0; }
  void OpenCountChanged() override { ++count_changes; }

  int32_t answer = kBlockOk;
  int count_changes = 0;

 private:
  std::atomic<bool>* deleted_;
};

class BlockDeviceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    devices_ = Builtin<IRBlockDevice>("IRBlockDevice");
    ASSERT_NE(devices_, nullptr);
    ASSERT_EQ(BlockDeviceCount(), 0u);
  }

  // The empty name asks for the first device, and each result is the argument of the next step.
  // One buffer serves as input and output, so the call must be done with the old name before it
  // writes the new one. Any nonzero status ends the loop, an error as much as the end of the list.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    char buffer[32] = "";
    while (devices_->GetNextDeviceName(buffer, buffer, sizeof buffer) == 0) names.emplace_back(buffer);
    return names;
  }

  IRBlockDevice* devices_ = nullptr;
};

TEST_F(BlockDeviceTest, NamesAndTheirBuffers) {
  FakeDevice vdisk("VDISK", 12);
  char buffer[16];
  // The text takes 8 characters and its NUL a ninth, so 9 is the smallest size that fits.
  EXPECT_EQ(devices_->GetDeviceName(&vdisk, buffer, 9), 0);
  EXPECT_STREQ(buffer, "VDISK:12");
  EXPECT_EQ(devices_->GetDeviceName(&vdisk, buffer, 8), kRBlockBufferTooSmall);
  EXPECT_EQ(devices_->GetDeviceName(nullptr, buffer, 16), kRBlockNoDevice);
  FakeDevice nameless(nullptr, 3);
  EXPECT_EQ(devices_->GetDeviceName(&nameless, buffer, 16), kRBlockNoDevice);
}

TEST_F(BlockDeviceTest, OpenFindsANameWithoutRegardToCaseAndCountsOpens) {
  FakeDevice vdisk("VDISK", 0);
  RegisteredBlockDevice* opened = nullptr;
  ASSERT_EQ(devices_->OpenDevice(&opened, "vdisk:0"), 0);
  EXPECT_EQ(opened, &vdisk);
  EXPECT_EQ(vdisk.OpenCount(), 1);
  // The callback runs on closing as well as opening, so one pair leaves this at 2 while the open
  // count is back at 0.
  EXPECT_EQ(vdisk.count_changes, 1);
  EXPECT_EQ(devices_->CloseDevice(opened), 0);
  EXPECT_EQ(vdisk.OpenCount(), 0);
  EXPECT_EQ(vdisk.count_changes, 2);
  // `opened` still points at the closed device here, so the null check below shows that a failed
  // open overwrites it.
  EXPECT_EQ(devices_->OpenDevice(&opened, "VDISK:1"), kRBlockNoSuchName);
  EXPECT_EQ(opened, nullptr);
  // A leading zero is not dropped: 00 does not find device 0.
  EXPECT_EQ(devices_->OpenDevice(&opened, "VDISK:00"), kRBlockNoSuchName);
}

TEST_F(BlockDeviceTest, EnumerationGoesByNumberThenKindAndKindsDoNotCollide) {
  EXPECT_EQ(Names(), std::vector<std::string>{});
  char buffer[32];
  EXPECT_EQ(devices_->GetNextDeviceName("", buffer, sizeof buffer), kRBlockEndOfList);
  // Registered out of order, so the expected list can't come from the order of registration.
  auto ide1 = std::make_unique<FakeDevice>("IDE", 1);
  auto vdisk0 = std::make_unique<FakeDevice>("VDISK", 0);
  auto ide0 = std::make_unique<FakeDevice>("IDE", 0);
  auto vdisk2 = std::make_unique<FakeDevice>("VDISK", 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"IDE:0", "VDISK:0", "IDE:1", "VDISK:2"}));
  EXPECT_EQ(BlockDeviceAt(1), vdisk0.get());
  EXPECT_EQ(BlockDeviceAt(4), nullptr);
  EXPECT_EQ(devices_->GetNextDeviceName("ide:1", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "VDISK:2");
  EXPECT_EQ(devices_->GetNextDeviceName("VDISK:2", buffer, sizeof buffer), kRBlockEndOfList);
  // The previous name must itself be in the table; an unknown one is an error, not a position to
  // continue from.
  EXPECT_EQ(devices_->GetNextDeviceName("VDISK:9", buffer, sizeof buffer), kRBlockNoSuchName);
  EXPECT_EQ(devices_->GetNextDeviceName(nullptr, buffer, sizeof buffer), kRBlockMissingArgument);
  EXPECT_EQ(devices_->GetNextDeviceName("", nullptr, 0), kRBlockMissingArgument);
  // "IDE:0" needs 6 bytes with its NUL.
  EXPECT_EQ(devices_->GetNextDeviceName("", buffer, 5), kRBlockBufferTooSmall);
  // IDE:0 and VDISK:0 are two devices: destroying one leaves the other.
  ide0.reset();
  RegisteredBlockDevice* opened = nullptr;
  EXPECT_EQ(devices_->OpenDevice(&opened, "VDISK:0"), 0);
  devices_->CloseDevice(opened);
  EXPECT_EQ(Names(), (std::vector<std::string>{"VDISK:0", "IDE:1", "VDISK:2"}));
}

TEST_F(BlockDeviceTest, ASecondDeviceOfTheSameNameReplacesTheFirstUntilItGoes) {
  auto first = std::make_unique<FakeDevice>("VDISK", 5);
  auto second = std::make_unique<FakeDevice>("VDISK", 5);
  RegisteredBlockDevice* opened = nullptr;
  ASSERT_EQ(devices_->OpenDevice(&opened, "VDISK:5"), 0);
  EXPECT_EQ(opened, second.get());
  devices_->CloseDevice(opened);
  first.reset();  // removes nothing: the entry holds the second
  ASSERT_EQ(devices_->OpenDevice(&opened, "VDISK:5"), 0);
  EXPECT_EQ(opened, second.get());
  devices_->CloseDevice(opened);
  second.reset();
  EXPECT_EQ(BlockDeviceCount(), 0u);
}

TEST_F(BlockDeviceTest, DeviceAnswersBecomeStatusCodes) {
  FakeDevice device("IDE", 0);
  // Pairs of device answer and resulting status. Answers outside 1 to 6, negative ones included,
  // all become the general failure.
  const std::pair<int32_t, int32_t> table[] = {
      {1, 0},
      {2, kRBlockDeviceFailed},
      {3, kRStatusInvalidArgument},
      {4, kRBlockBufferTooSmall},
      {5, kRBlockUnsupported},
      {6, kRBlockDeviceError},
      {0, kRBlockFailure},
      {7, kRBlockFailure},
      {-1, kRBlockFailure},
  };
  char buffer[4];
  for (const auto& [answer, status] : table) {
    device.answer = answer;
    EXPECT_EQ(devices_->DeviceRead(&device, 0, buffer, 4, 0), status) << answer;
    EXPECT_EQ(devices_->DeviceWrite(&device, 0, buffer, 4, 0), status) << answer;
    EXPECT_EQ(devices_->DeviceQuery(&device, 1, buffer, 4), status) << answer;
  }
  EXPECT_EQ(devices_->DeviceReadCost(&device, 1000, 24, 0), 1024);
  EXPECT_EQ(devices_->DeviceWriteCost(&device, 0, 24, 0), -24);  // passed on unchanged
  EXPECT_EQ(devices_->DeviceSectorSize(&device), 512u);
  EXPECT_EQ(devices_->DeviceSize(&device), 1u << 20);
  EXPECT_EQ(devices_->DeviceIdle(&device), 0);
  EXPECT_EQ(devices_->DeviceIdle(nullptr), 1);
  EXPECT_EQ(devices_->DeviceRead(nullptr, 0, buffer, 4, 0), kRBlockNoDevice);
  EXPECT_EQ(devices_->DeviceWrite(nullptr, 0, buffer, 4, 0), kRBlockNoDevice);
  EXPECT_EQ(devices_->DeviceQuery(nullptr, 1, buffer, 4), kRBlockNoDevice);
  EXPECT_EQ(devices_->DeviceReadCost(nullptr, 0, 1, 0), kRBlockNoDevice);
  // The return type is unsigned, so the error code arrives as its unsigned equivalent and must be
  // cast before comparing.
  EXPECT_EQ(devices_->DeviceSectorSize(nullptr), static_cast<uint32_t>(kRBlockNoDevice));
  EXPECT_EQ(devices_->CloseDevice(nullptr), kRBlockNoDevice);
}

TEST(BlockDeviceShutDown, DevicesStillRegisteredAreDeletedWithTheRuntime) {
  OutputCapture output;
  ASSERT_NE(CreateRPlatform(ManualTickOptions()), nullptr);
  std::atomic<bool> deleted{false};
  // Nothing here deletes the device, because ending the runtime does. A device still registered at
  // that point must therefore come from `new`; the stack devices of the other tests are gone
  // before their fixture is torn down.
  new FakeDevice("VDISK", 0, &deleted);
  DestroyRPlatform();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(BlockDeviceCount(), 0u);
}

}  // namespace
}  // namespace oru
