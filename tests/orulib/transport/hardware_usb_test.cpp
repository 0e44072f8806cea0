// The USB connection on a fake USB stack: error mapping, control requests, chunking, the time-out floor,
// short reads, the per-device lock within one process and across two, and the exact-length loops.
#include "orulib/transport/hardware_usb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/compat/isolation.h"
#include "tests/orulib/transport/fake_usb_backend.h"

namespace oru_test {
namespace {

using namespace oru;

TEST(LibusbErrorMapping, Table) {
  // NO_DEVICE, PIPE and IO share one code, so a caller can't tell a stall from an unplugged
  // device. The last five rows share 0x80004005.
  const std::pair<int, uint32_t> table[] = {
      {LIBUSB_SUCCESS, 0},
      {LIBUSB_ERROR_TIMEOUT, 0xC004000B},
      {LIBUSB_ERROR_NO_DEVICE, 0xC0049026},
      {LIBUSB_ERROR_BUSY, 0xC0004007},
      {LIBUSB_ERROR_PIPE, 0xC0049026},
      {LIBUSB_ERROR_IO, 0xC0049026},
      {LIBUSB_ERROR_NO_MEM, 0x8007000E},
      {LIBUSB_ERROR_ACCESS, 0x80070005},
      {LIBUSB_ERROR_NOT_SUPPORTED, 0x80004001},
      {LIBUSB_ERROR_OVERFLOW, 0x80004005},
      {LIBUSB_ERROR_NOT_FOUND, 0x80004005},
      {LIBUSB_ERROR_INVALID_PARAM, 0x80004005},
      {LIBUSB_ERROR_INTERRUPTED, 0x80004005},
      {LIBUSB_ERROR_OTHER, 0x80004005},
  };
  for (const auto& [error, want] : table) EXPECT_EQ(OruFromLibusb(error), OruCode(want)) << error;
}

class UsbConnectionTest : public ::testing::Test {
 protected:
  UsbConnectionTest() : prefix_("orutr") {
    state_ = backend_.Plug(kPath, 0x1234, 0x500E);
  }
  // Each call builds a separate, unopened connection to the same device over the same backend, so
  // two of them compete for it.
  OruHardwareUsb Connection() { return OruHardwareUsb(&backend_, {kPath, 0x1234, 0x500E}); }

  static constexpr const char* kPath = "usb:3-1.4";
  compat_test::ScopedPrefix prefix_;
  FakeUsbBackend backend_;
  std::shared_ptr<FakeHandleState> state_;
};

TEST_F(UsbConnectionTest, ControlRequestFieldsReplyAndErrors) {
  OruHardwareUsb hw = Connection();
  uint8_t reply[12] = {};
  // The count of 4 further down leaves this call out: without a handle there is nothing to send it
  // through.
  EXPECT_EQ(hw.ControlRequest(0x61, 0, 0, reply), ORU_E_HANDLE);  // not open
  ASSERT_EQ(hw.Open(), ORU_S_OK);
  std::vector<uint8_t> twelve = {1, 0, 0, 0, 0x01, 0x01, 0, 0x80, 9, 9, 9, 9};
  state_->control.push_back({0, twelve});
  // The transfer itself succeeds, but 4 of 12 bytes is still an error for the caller, because a
  // reply counts only when it is complete.
  state_->control.push_back({0, {1, 0, 0, 0}});  // short reply
  state_->control.push_back({LIBUSB_ERROR_NO_DEVICE, {}});
  state_->control.push_back({LIBUSB_ERROR_TIMEOUT, {}});
  EXPECT_EQ(hw.ControlRequest(0x6B, 1, 0x1234, reply), ORU_S_OK);
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 12), twelve);
  EXPECT_EQ(hw.ControlRequest(0x61, 0, 0, reply), ORU_E_SHORT_REPLY);
  EXPECT_EQ(hw.ControlRequest(0x61, 0, 0, reply), ORU_E_DEVICE_GONE);
  EXPECT_EQ(hw.ControlRequest(0x61, 0, 0, reply), ORU_E_TIMEOUT);
  ASSERT_EQ(state_->controls.size(), 4u);
  EXPECT_EQ(state_->controls[0].request, 0x6B);
  EXPECT_EQ(state_->controls[0].value, 1);
  EXPECT_EQ(state_->controls[0].index, 0x1234);
  EXPECT_EQ(state_->controls[0].length, 12);
}

TEST_F(UsbConnectionTest, ReadsAreCutAndKeepEveryByte) {
  state_->max_transfer = 4096;
  OruHardwareUsb hw = Connection();
  ASSERT_EQ(hw.Open(), ORU_S_OK);
  std::vector<uint8_t> buffer(100000);
  // Starts at a value no answer gives, so a count that was left unset would show.
  uint32_t count = 99;
  state_->bulk_in.push_back({0, std::vector<uint8_t>(4096, 7)});
  // One call makes one transfer: 100000 bytes are asked for, the limit of 4096 cuts the request,
  // and the caller gets success with a short count. Reading on is the caller's work.
  EXPECT_EQ(hw.FillBuffer(buffer.data(), 100000, &count, 5000), ORU_S_OK);
  EXPECT_EQ(count, 4096u);
  EXPECT_EQ(state_->in_lengths.back(), 4096);
  EXPECT_EQ(state_->in_timeouts.back(), 5000u);
  // A time-out after 40 bytes delivers the 40 bytes; one with none is a time-out. The floor is 100 ms.
  state_->bulk_in.push_back({LIBUSB_ERROR_TIMEOUT, std::vector<uint8_t>(40, 1)});
  state_->bulk_in.push_back({LIBUSB_ERROR_TIMEOUT, {}});
  state_->bulk_in.push_back({LIBUSB_ERROR_PIPE, {}});
  EXPECT_EQ(hw.FillBuffer(buffer.data(), 64, &count, 10), ORU_S_OK);
  EXPECT_EQ(count, 40u);
  EXPECT_EQ(state_->in_timeouts.back(), 100u);
  // libusb takes a time-out of 0 as no limit, so without the floor this read could block for good
  // on a real device.
  EXPECT_EQ(hw.FillBuffer(buffer.data(), 64, &count, 0), ORU_E_TIMEOUT);
  // The 40 of the read before must not survive a read that delivered nothing.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(state_->in_timeouts.back(), 100u);
  EXPECT_EQ(hw.FillBuffer(buffer.data(), 64, &count, 5000), ORU_E_DEVICE_GONE);
}

TEST_F(UsbConnectionTest, WritesAreCutAndATimeOutClearsTheHalt) {
  state_->max_transfer = 65536;
  OruHardwareUsb hw = Connection();
  ASSERT_EQ(hw.Open(), ORU_S_OK);
  std::vector<uint8_t> data(70000, 3);
  uint32_t count = 0;
  // No answer is queued, so the fake takes everything offered. The request is cut to 65536, which
  // leaves 4464 of the 70000 bytes for the caller to send in another call.
  EXPECT_EQ(hw.Send(data.data(), 70000, &count, 99), ORU_S_OK);
  EXPECT_EQ(count, 65536u);
  EXPECT_EQ(state_->out_lengths.back(), 65536);
  EXPECT_EQ(state_->out_timeouts.back(), 100u);
  state_->bulk_out.push_back({LIBUSB_ERROR_TIMEOUT, {}, 10});
  // Unlike a read, a write that times out after moving some bytes still fails. The count of 10
  // tells the caller how far it got.
  EXPECT_EQ(hw.Send(data.data(), 64, &count, 5000), ORU_E_TIMEOUT);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(state_->clear_halts, 1);
  state_->bulk_out.push_back({LIBUSB_ERROR_IO, {}, 0});
  EXPECT_EQ(hw.Send(data.data(), 64, &count, 5000), ORU_E_DEVICE_GONE);
  // Still 1 from the time-out before: a failure of another kind does not clear the halt.
  EXPECT_EQ(state_->clear_halts, 1);
}

TEST_F(UsbConnectionTest, TwoOpensOfOneDeviceInOneProcess) {
  OruHardwareUsb first = Connection();
  std::unique_ptr<OruHardware> second = first.Clone();
  ASSERT_EQ(first.Open(), ORU_S_OK);
  EXPECT_EQ(second->Open(), ORU_E_BUSY);
  // Had the second open reached the backend, `claimed` would have refused it with the same
  // ORU_E_BUSY. Only this count tells the two refusals apart.
  EXPECT_EQ(backend_.opens, 1);  // the lock refused it before the stack was asked
  first.Close();
  EXPECT_FALSE(state_->claimed);
  EXPECT_EQ(second->Open(), ORU_S_OK);
  // The lock works both ways: the connection that held the device first is refused while its clone
  // has it.
  EXPECT_EQ(first.Open(), ORU_E_BUSY);
  second.reset();  // destruction closes
  EXPECT_EQ(first.Open(), ORU_S_OK);
}

TEST_F(UsbConnectionTest, TwoOpensOfOneDeviceInTwoProcesses) {
  // One pipe for each direction: the child reports on to_parent that it has tried to open, then
  // waits on to_child until the parent has made its own attempt.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's claim lives in its own memory, where the parent's backend can't see it. The
    // parent's ORU_E_BUSY can therefore come only from the lock that the processes share.
    FakeUsbBackend backend;
    backend.Plug(kPath, 0x1234, 0x500E);
    OruHardwareUsb hw(&backend, {kPath, 0x1234, 0x500E});
    const char opened = hw.Open() == ORU_S_OK ? 'y' : 'n';
    (void)!write(to_parent[1], &opened, 1);
    char go;
    (void)!read(to_child[0], &go, 1);
    // Leaves without running destructors, so `hw` is never closed and the end of the process
    // itself has to free the lock. It also keeps the child from going on into the rest of the test
    // run.
    _exit(0);
  }
  char opened = 0;
  // Blocks until the child has made its attempt; without this wait the parent could open the
  // device first.
  ASSERT_EQ(read(to_parent[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  OruHardwareUsb hw = Connection();
  EXPECT_EQ(hw.Open(), ORU_E_BUSY);
  (void)!write(to_child[1], "x", 1);
  int status = 0;
  // Must come before the second open, since the child may still hold the lock until it has ended.
  waitpid(child, &status, 0);
  EXPECT_EQ(hw.Open(), ORU_S_OK);  // the holder's end released the lock
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(UsbConnectionTest, FailedOpensLeaveNothingHeld) {
  OruHardwareUsb hw = Connection();
  // The lock is looked at from outside after the failures below. A lock left behind by a failed
  // open would make later opens report busy with nobody using the device.
  const auto lock = compat::FileLock::NamedPath(DeviceLockName(kPath));
  backend_.open_errors[kPath] = LIBUSB_ERROR_ACCESS;
  EXPECT_EQ(hw.Open(), ORU_E_ACCESSDENIED);
  EXPECT_FALSE(compat::FileLock::IsHeld(lock));
  backend_.open_errors.clear();
  // The fake stack refuses here, after the connection has got its lock, so this checks that the
  // lock is given back on that path too.
  state_->claimed = true;  // another program claimed the interface
  EXPECT_EQ(hw.Open(), ORU_E_BUSY);
  EXPECT_FALSE(compat::FileLock::IsHeld(lock));
  state_->claimed = false;
  backend_.Unplug(kPath);
  EXPECT_EQ(hw.Open(), ORU_E_DEVICE_GONE);
  // A different device now at the same place is not the player.
  backend_.Plug(kPath, 0x1234, 0x5001);
  EXPECT_EQ(hw.Open(), ORU_E_DEVICE_GONE);
  EXPECT_FALSE(compat::FileLock::IsHeld(lock));
}

TEST_F(UsbConnectionTest, NamesAndClones) {
  // Only the two kinds of slash are replaced; the colon and the dots of the path stay as they are.
  EXPECT_EQ(DeviceLockName("usb:1-2.3"), "Kelbrin: orucom device open:usb:1-2.3");
  EXPECT_EQ(DeviceLockName("a/b\\c"), "Kelbrin: orucom device open:a_b_c");
  backend_.Plug("odd/path\\x", 0x1234, 0x500E);
  OruHardwareUsb odd(&backend_, {"odd/path\\x", 0x1234, 0x500E});
  // Opens for real, to show that a path with slashes in it also gives a usable lock and not just a
  // well-formed name.
  EXPECT_EQ(odd.Open(), ORU_S_OK);
  OruHardwareUsb hw = Connection();
  EXPECT_EQ(hw.GetName(), "Win32@usb:3-1.4");
  ASSERT_EQ(hw.Open(), ORU_S_OK);
  std::unique_ptr<OruHardware> clone = hw.Clone();
  uint32_t product_id = 0;
  // Answered from the device entry the clone was given, so it works without opening while a
  // control request does not.
  EXPECT_EQ(clone->GetProductId(&product_id), ORU_S_OK);
  EXPECT_EQ(product_id, 0x500Eu);
  EXPECT_EQ(clone->GetPath(), kPath);
  uint8_t reply[12];
  EXPECT_EQ(clone->ControlRequest(0x61, 0, 0, reply), ORU_E_HANDLE);  // a clone starts unopened
}

// A connection whose reads and writes follow a list of (result, count) answers.
class CountingHardware : public OruHardware {
 public:
  std::deque<std::pair<OruResult, uint32_t>> answers;
  int calls = 0;
  OruResult Open() override { return ORU_S_OK; }
  OruResult Close() override { return ORU_S_OK; }
  OruResult ControlRequest(uint8_t, uint16_t, uint16_t, uint8_t*) override { return ORU_E_FAIL; }
  OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t) override {
    const OruResult r = Next(size, count);
    // Marks just the bytes reported as delivered, so a test can tell them from the untouched rest
    // of its buffer.
    std::memset(buffer, 0xAB, *count);
    return r;
  }
  OruResult Send(const void*, uint32_t size, uint32_t* count, uint32_t) override { return Next(size, count); }
  std::unique_ptr<OruHardware> Clone() override { return nullptr; }
  OruResult GetProductId(uint32_t*) override { return ORU_S_OK; }
  std::string GetName() override { return ""; }
  std::string GetPath() override { return ""; }

 private:
  OruResult Next(uint32_t size, uint32_t* count) {
    ++calls;
    // Past the end of the list every transfer succeeds in full, so a loop that makes one call too
    // many does not fail here but shows up in `calls`.
    if (answers.empty()) {
      *count = size;
      return ORU_S_OK;
    }
    auto [r, n] = answers.front();
    answers.pop_front();
    *count = std::min(n, size);
    return r;
  }
};

TEST(ExactTransfers, LoopsShortTransfersAndGivesUpWithoutProgress) {
  struct Case {
    const char* name;
    std::vector<std::pair<OruResult, uint32_t>> answers;
    OruResult want;
    int calls;
  };
  // Each case moves 64 bytes. In the third, 40 + 10 leaves 14 missing, and ORU_S_FALSE ends the
  // loop as ORU_E_SHORT. In the fifth, 10 bytes and three empty rounds make it give up on call 4.
  // The last has four empty rounds but never three in a row, and 30 + 34 completes it on call 6.
  const Case cases[] = {
      {"whole at once", {{ORU_S_OK, 64}}, ORU_S_OK, 1},
      {"short pieces", {{ORU_S_OK, 40}, {ORU_S_OK, 20}, {ORU_S_OK, 4}}, ORU_S_OK, 3},
      {"40, then a success code with bytes left", {{ORU_S_OK, 40}, {ORU_S_FALSE, 10}}, ORU_E_SHORT, 2},
      {"failure after 40", {{ORU_S_OK, 40}, {ORU_E_TIMEOUT, 0}}, ORU_E_TIMEOUT, 2},
      {"three rounds without progress", {{ORU_S_OK, 10}, {ORU_S_OK, 0}, {ORU_S_OK, 0}, {ORU_S_OK, 0}}, ORU_E_SHORT, 4},
      {"progress resets the count",
       {{ORU_S_OK, 0}, {ORU_S_OK, 0}, {ORU_S_OK, 30}, {ORU_S_OK, 0}, {ORU_S_OK, 0}, {ORU_S_OK, 34}}, ORU_S_OK, 6},
  };
  for (const Case& c : cases) {
    for (bool reading : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reading ? " (read)" : " (write)"));
      CountingHardware hw;
      hw.answers.assign(c.answers.begin(), c.answers.end());
      uint8_t buffer[64] = {};
      EXPECT_EQ(reading ? ReadExact(&hw, buffer, 64, 5000) : WriteExact(&hw, buffer, 64, 5000), c.want);
      // Tells a loop that stopped from one that tried again: after the time-out in "failure after
      // 40", a further call would have delivered the missing 24 bytes.
      EXPECT_EQ(hw.calls, c.calls);
    }
  }
  CountingHardware hw;
  hw.answers = {{ORU_S_OK, 40}, {ORU_E_TIMEOUT, 0}};
  uint8_t buffer[64] = {};
  ReadExact(&hw, buffer, 64, 5000);
  EXPECT_EQ(buffer[39], 0xAB);  // what arrived before the failure stays
  EXPECT_EQ(buffer[40], 0);
}

}  // namespace
}  // namespace oru_test
