#include "orulib/transport/libusb_backend.h"

#include <libusb.h>

#include <mutex>

namespace oru {
namespace {

// Bulk transfers are handed to libusb in pieces of at most this size.
constexpr uint32_t kMaxTransfer = 65536;
// Request type 0xC0: device to host, vendor, device.
constexpr uint8_t kVendorIn = 0xC0;

// The process's libusb context, or null with the error of libusb_init.
libusb_context* Context(int* error) {
  static std::once_flag once;
  static libusb_context* context = nullptr;
  static int init_error = 0;
  std::call_once(once, [] {
    // A stack that cannot start counts as not supported here.
    if (libusb_init(&context) != 0) init_error = LIBUSB_ERROR_NOT_SUPPORTED;
  });
  *error = init_error;
  return init_error == 0 ? context : nullptr;
}

std::string PathOf(libusb_device* device) {
  uint8_t ports[8];
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  if (count <= 0) return {};
  return UsbDevicePath(libusb_get_bus_number(device), ports, count);
}

class LibusbHandle : public UsbDeviceHandle {
 public:
  LibusbHandle(libusb_device_handle* handle, int interface_number, uint8_t in, uint8_t out)
      : handle_(handle), interface_(interface_number), in_(in), out_(out) {}
  ~LibusbHandle() override {
    libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
  }

  int ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                uint32_t timeout_ms, int* transferred) override {
    const int r = libusb_control_transfer(handle_, kVendorIn, request, value, index, data, length, timeout_ms);
    *transferred = r < 0 ? 0 : r;
    return r < 0 ? r : 0;
  }
  int BulkIn(uint8_t* data, int length, uint32_t timeout_ms, int* transferred) override {
    return libusb_bulk_transfer(handle_, in_, data, length, transferred, timeout_ms);
  }
  int BulkOut(const uint8_t* data, int length, uint32_t timeout_ms, int* transferred) override {
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    return libusb_bulk_transfer(handle_, out_, const_cast<uint8_t*>(data), length, transferred, timeout_ms);
  }
  int ClearHaltOut() override { return libusb_clear_halt(handle_, out_); }
  uint32_t MaxTransferSize() override { return kMaxTransfer; }

 private:
  libusb_device_handle* handle_;
  int interface_;
  uint8_t in_;
  uint8_t out_;
};

// The first interface (alternate setting 0) with a bulk IN and a bulk OUT endpoint.
bool FindBulkInterface(libusb_device* device, int* interface_number, uint8_t* in, uint8_t* out) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    if (config->interface[i].num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
    int bulk_in = -1, bulk_out = -1;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
        if (bulk_in < 0) bulk_in = ep.bEndpointAddress;
      } else if (bulk_out < 0) {
        bulk_out = ep.bEndpointAddress;
      }
    }
    if (bulk_in >= 0 && bulk_out >= 0) {
      *interface_number = alt.bInterfaceNumber;
      *in = static_cast<uint8_t>(bulk_in);
      *out = static_cast<uint8_t>(bulk_out);
      found = true;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

}  // namespace

std::string UsbDevicePath(uint8_t bus, const uint8_t* ports, int port_count) {
  std::string path = "usb:" + std::to_string(bus) + "-";
  for (int i = 0; i < port_count; ++i) {
    if (i) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

// Calls `visit` (device, descriptor) for every device of the bus until it answers false: 0 or the
// stack's error.
template <class Visit>
int ForEachDevice(Visit visit) {
  int error = 0;
  libusb_context* context = Context(&error);
  if (!context) return error;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return static_cast<int>(count);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    if (!visit(list[i], descriptor)) break;
  }
  libusb_free_device_list(list, 1);
  return 0;
}

int LibusbBackend::ListDevices(std::vector<UsbDeviceEntry>* devices) {
  devices->clear();
  return ForEachDevice([&](libusb_device* device, const libusb_device_descriptor& descriptor) {
    UsbDeviceEntry entry{PathOf(device), descriptor.idVendor, descriptor.idProduct};
    if (!entry.path.empty()) devices->push_back(std::move(entry));
    return true;
  });
}

int LibusbBackend::Open(const UsbDeviceEntry& wanted, std::unique_ptr<UsbDeviceHandle>* handle) {
  int result = LIBUSB_ERROR_NO_DEVICE;
  const int walked = ForEachDevice([&](libusb_device* device, const libusb_device_descriptor& descriptor) {
    if (descriptor.idVendor != wanted.vendor_id || descriptor.idProduct != wanted.product_id) return true;
    if (PathOf(device) != wanted.path) return true;
    int interface_number = 0;
    uint8_t in = 0, out = 0;
    if (!FindBulkInterface(device, &interface_number, &in, &out)) {
      result = LIBUSB_ERROR_NOT_FOUND;
      return false;
    }
    libusb_device_handle* raw = nullptr;
    result = libusb_open(device, &raw);
    if (result != 0) return false;
    // A mass-storage player's interface may be held by the kernel's storage driver: detach it while the
    // player is ours (where the platform cannot, claiming tells).
    libusb_set_auto_detach_kernel_driver(raw, 1);
    result = libusb_claim_interface(raw, interface_number);
    if (result != 0) {
      libusb_close(raw);
      return false;
    }
    *handle = std::make_unique<LibusbHandle>(raw, interface_number, in, out);
    return false;
  });
  return walked != 0 ? walked : result;
}

UsbBackend* SystemUsbBackend() {
  static LibusbBackend backend;
  return &backend;
}

}  // namespace oru
