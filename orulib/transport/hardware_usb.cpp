/*
 * Carries the library's transfers over one claimed USB interface, behind a lock that keeps a
 * second opener of the same path out. Open must succeed first: it fills `lock_` and then
 * `handle_`, and the three transfer methods refuse with ORU_E_HANDLE while `handle_` is null. Bulk
 * calls move at most one backend-sized piece, so callers loop on `*count`. Backend codes pass
 * through OruFromLibusb on the way out.
 */
#include "orulib/transport/hardware_usb.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "orulib/base/log.h"

namespace oru {

OruResult OruFromLibusb(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return ORU_S_OK;
    case LIBUSB_ERROR_TIMEOUT: return ORU_E_TIMEOUT;
    // An unplugged player, a stalled pipe and an I/O error become one result, so callers cannot
    // tell a stall from a removal.
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_IO: return ORU_E_DEVICE_GONE;
    case LIBUSB_ERROR_BUSY: return ORU_E_BUSY;
    case LIBUSB_ERROR_NO_MEM: return ORU_E_OUTOFMEMORY;
    case LIBUSB_ERROR_ACCESS: return ORU_E_ACCESSDENIED;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ORU_E_NOTIMPL;
    default: return ORU_E_FAIL;
  }
}

std::string DeviceLockName(const std::string& path) {
  // "usb:1-2.4" gives "Kelbrin: orucom device open:usb:1-2.4". The name becomes part of a file
  // name, so separators in a path must go.
  std::string name = "Kelbrin: orucom device open:" + path;
  std::replace(name.begin(), name.end(), '\\', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

OruHardwareUsb::OruHardwareUsb(UsbBackend* backend, UsbDeviceEntry device)
    : backend_(backend), device_(std::move(device)) {}

OruHardwareUsb::~OruHardwareUsb() { Close(); }

OruResult OruHardwareUsb::Open() {
  // A second Open keeps the handle and lock it has; trying the lock again could collide with our
  // own.
  if (handle_) return ORU_S_OK;
  try {
    lock_ = compat::FileLock::TryAcquire(compat::FileLock::NamedPath(DeviceLockName(device_.path)));
    if (!lock_) return ORU_E_BUSY;
  } catch (const std::exception& e) {
    // Without the lock file the interface claim below still keeps other programs off the player.
    LogSite{"orulib/transport/hardware_usb", __LINE__}.Printf("Device lock failed outright: %s.\n", e.what());
  }
  const OruResult result = OruFromLibusb(backend_->Open(device_, &handle_));
  // The lock goes back on failure, or this unopened object would keep others out.
  if (OruFailed(result)) {
    handle_.reset();
    lock_.reset();
  }
  return result;
}

OruResult OruHardwareUsb::Close() {
  // The interface is released before the lock, so whoever gets the lock next does not find it
  // still claimed by us.
  handle_.reset();
  lock_.reset();
  return ORU_S_OK;
}

OruResult OruHardwareUsb::ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  if (!handle_) return ORU_E_HANDLE;
  int transferred = 0;
  const int r = handle_->ControlIn(request, value, index, reply, kControlReplySize, kControlTimeoutMs, &transferred);
  if (r != 0) return OruFromLibusb(r);
  // A reply of 8 bytes instead of 12 is a failure, though those 8 may already stand in `reply`.
  return transferred == static_cast<int>(kControlReplySize) ? ORU_S_OK : ORU_E_SHORT_REPLY;
}

// Needs an open handle. A maximum of 0 means no limit; with 65536, a request for 100000 becomes
// 65536 and one for 512 stays.
uint32_t OruHardwareUsb::Cut(uint32_t size) {
  const uint32_t max = handle_->MaxTransferSize();
  return max != 0 && size > max ? max : size;
}

OruResult OruHardwareUsb::FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!handle_) return ORU_E_HANDLE;
  // The second bound matters when the backend sets no limit: the size must fit the int that BulkIn
  // takes.
  size = std::min<uint32_t>(Cut(size), 0x7FFFFFFF);
  int transferred = 0;
  const int r = handle_->BulkIn(static_cast<uint8_t*>(buffer), static_cast<int>(size),
                                std::max(timeout_ms, kMinimumTimeoutMs), &transferred);
  transferred = std::clamp(transferred, 0, static_cast<int>(size));
  // Bytes that arrived before a time-out are delivered, never lost.
  if (r == 0 || (r == LIBUSB_ERROR_TIMEOUT && transferred > 0)) {
    *count = static_cast<uint32_t>(transferred);
    return ORU_S_OK;
  }
  return OruFromLibusb(r);
}

OruResult OruHardwareUsb::Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!handle_) return ORU_E_HANDLE;
  size = std::min<uint32_t>(Cut(size), 0x7FFFFFFF);
  int transferred = 0;
  const int r = handle_->BulkOut(static_cast<const uint8_t*>(buffer), static_cast<int>(size),
                                 std::max(timeout_ms, kMinimumTimeoutMs), &transferred);
  *count = static_cast<uint32_t>(std::clamp(transferred, 0, static_cast<int>(size)));
  // After a write time-out the pipe may be stalled; its result does not change ours.
  if (r == LIBUSB_ERROR_TIMEOUT) handle_->ClearHaltOut();
  // Unlike FillBuffer, a time-out stays ORU_E_TIMEOUT even when bytes moved; `*count` tells how
  // many, so a caller can resume after them.
  return OruFromLibusb(r);
}

// The copy shares only the backend and device entry. It starts closed, without lock or handle, and
// needs its own Open.
std::unique_ptr<OruHardware> OruHardwareUsb::Clone() { return std::make_unique<OruHardwareUsb>(backend_, device_); }

OruResult OruHardwareUsb::GetProductId(uint32_t* product_id) {
  *product_id = device_.product_id;
  return ORU_S_OK;
}

std::string OruHardwareUsb::GetName() { return "Win32@" + device_.path; }

std::string OruHardwareUsb::GetPath() { return device_.path; }

}  // namespace oru
