// A fake USB stack behind the UsbBackend seam: a bus of devices, and per device a scripted handle that
// records what the connection asks of it. Results are libusb error codes, as the real stack gives them.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orulib/transport/usb_backend.h"

namespace oru_test {

// What one device's handle does and saw.
struct FakeHandleState {
  // One scripted answer. An error and data can go together: {LIBUSB_ERROR_TIMEOUT, 40 bytes} plays
  // a read that timed out after part of its data had arrived.
  struct Transfer {
    int error = 0;
    std::vector<uint8_t> bytes;  // read: delivered; write: ignored
    int moved = -1;              // write: bytes taken (-1: all asked)
  };
  // The handle only reports this limit and does not enforce it, so a test must look at in_lengths
  // or out_lengths to see that the connection cut its requests.
  uint32_t max_transfer = 65536;
  // Each call takes one entry from the front of its queue. With nothing queued, control and
  // bulk_in time out with no bytes, while bulk_out takes all it is offered without error.
  std::deque<Transfer> control, bulk_in, bulk_out;
  // Seen.
  struct Call {
    uint8_t request;
    uint16_t value, index, length;
    uint32_t timeout;
  };
  std::vector<Call> controls;
  std::vector<int> in_lengths, out_lengths;
  std::vector<uint32_t> in_timeouts, out_timeouts;
  std::vector<uint8_t> written;
  int clear_halts = 0;
  // Follows the life of the handle, and Open answers LIBUSB_ERROR_BUSY while it is true. A test
  // may also set it by hand to play a holder outside its own connections.
  bool claimed = false;
};

// Shares its state with the backend and the test, so what it recorded can still be read after the
// connection has destroyed the handle.
class FakeUsbHandle : public oru::UsbDeviceHandle {
 public:
  explicit FakeUsbHandle(std::shared_ptr<FakeHandleState> s) : s_(std::move(s)) { s_->claimed = true; }
  ~FakeUsbHandle() override { s_->claimed = false; }

  int ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                uint32_t timeout_ms, int* transferred) override {
    s_->controls.push_back({request, value, index, length, timeout_ms});
    *transferred = 0;
    if (s_->control.empty()) return LIBUSB_ERROR_TIMEOUT;
    auto t = s_->control.front();
    s_->control.pop_front();
    // The entry is already off the queue, so bytes beyond `length` are lost and not kept for the
    // next call.
    const size_t n = std::min<size_t>(length, t.bytes.size());
    if (n) std::memcpy(data, t.bytes.data(), n);
    *transferred = static_cast<int>(n);
    return t.error;
  }
  int BulkIn(uint8_t* data, int length, uint32_t timeout_ms, int* transferred) override {
    s_->in_lengths.push_back(length);
    s_->in_timeouts.push_back(timeout_ms);
    *transferred = 0;
    if (s_->bulk_in.empty()) return LIBUSB_ERROR_TIMEOUT;
    auto t = s_->bulk_in.front();
    s_->bulk_in.pop_front();
    const size_t n = std::min<size_t>(length, t.bytes.size());
    if (n) std::memcpy(data, t.bytes.data(), n);
    *transferred = static_cast<int>(n);
    return t.error;
  }
  int BulkOut(const uint8_t* data, int length, uint32_t timeout_ms, int* transferred) override {
    s_->out_lengths.push_back(length);
    s_->out_timeouts.push_back(timeout_ms);
    FakeHandleState::Transfer t;
    if (!s_->bulk_out.empty()) {
      t = s_->bulk_out.front();
      s_->bulk_out.pop_front();
    }
    *transferred = t.moved < 0 ? length : std::min(t.moved, length);
    // Appends only the bytes taken, also when the answer carries an error: with moved = 10, a
    // write of 64 adds 10.
    s_->written.insert(s_->written.end(), data, data + *transferred);
    return t.error;
  }
  int ClearHaltOut() override {
    ++s_->clear_halts;
    return 0;
  }
  uint32_t MaxTransferSize() override { return s_->max_transfer; }

 private:
  std::shared_ptr<FakeHandleState> s_;
};

class FakeUsbBackend : public oru::UsbBackend {
 public:
  // Adds a device to the bus (in bus order) and returns its handle state.
  std::shared_ptr<FakeHandleState> Plug(const std::string& path, uint16_t vendor, uint16_t product) {
    devices.push_back({path, vendor, product});
    auto& s = states[path];
    // Plugging a path again installs a fresh state. A pointer from an earlier Plug then no longer
    // describes what Open will hand out.
    s = std::make_shared<FakeHandleState>();
    return s;
  }
  void Unplug(const std::string& path) {
    // The state stays in `states`, so a handle that is already open keeps answering from its
    // script.
    std::erase_if(devices, [&](const oru::UsbDeviceEntry& d) { return d.path == path; });
  }

  int ListDevices(std::vector<oru::UsbDeviceEntry>* out) override {
    ++lists;
    *out = list_error ? std::vector<oru::UsbDeviceEntry>{} : devices;
    return list_error;
  }
  int Open(const oru::UsbDeviceEntry& wanted, std::unique_ptr<oru::UsbDeviceHandle>* handle) override {
    ++opens;
    // Checked before the bus, so a scripted error wins even for a path with no device.
    if (auto it = open_errors.find(wanted.path); it != open_errors.end()) return it->second;
    for (const auto& d : devices) {
      // The ids must match as well as the path; another product at the same path ends in
      // LIBUSB_ERROR_NO_DEVICE.
      if (d.path != wanted.path || d.vendor_id != wanted.vendor_id || d.product_id != wanted.product_id) continue;
      auto s = states[d.path];
      if (s->claimed) return LIBUSB_ERROR_BUSY;  // another program holds the interface
      *handle = std::make_unique<FakeUsbHandle>(s);
      return 0;
    }
    return LIBUSB_ERROR_NO_DEVICE;
  }

  std::vector<oru::UsbDeviceEntry> devices;
  std::map<std::string, std::shared_ptr<FakeHandleState>> states;
  std::map<std::string, int> open_errors;
  int list_error = 0;
  int lists = 0;
  int opens = 0;
};

}  // namespace oru_test
