// The USB stack on libusb-1.0: one library context for the process, made at first use.
#pragma once

#include "orulib/transport/usb_backend.h"

namespace oru {

class LibusbBackend : public UsbBackend {
 public:
  int ListDevices(std::vector<UsbDeviceEntry>* devices) override;
  int Open(const UsbDeviceEntry& device, std::unique_ptr<UsbDeviceHandle>* handle) override;
};

// The process's libusb backend (never null).
UsbBackend* SystemUsbBackend();

// "usb:<bus>-<p1>.<p2>..." from the bus number and the port chain.
std::string UsbDevicePath(uint8_t bus, const uint8_t* ports, int port_count);

}  // namespace oru
