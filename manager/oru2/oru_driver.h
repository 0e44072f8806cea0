// KernelDriverOruSDK2: the Manager's driver for the second-generation Oru players. It creates the device
// objects that serve the Explorer (KernelDeviceOruSDK2) and counts the attached players with a fresh
// enumeration of the device API on every call.
//
// Called on the Manager's user-interface thread (start-up, tray and request service).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manager/app/kernel_driver.h"
#include "orulib/api/device_list.h"

class KernelDeviceOruSDK2;

class KernelDriverOruSDK2 : public KernelDriver {
 public:
  // Named "Oru Audio Driver". Tells the device library under which settings key the players' USB vendor
  // id is kept (the edition's).
  KernelDriverOruSDK2();
  ~KernelDriverOruSDK2() override;

  std::string GetDriverText() override { return {}; }
  int32_t Initialize() override { return 1; }
  // A new device object (it touches the USB only when it connects), kept in Devices.
  KernelDevice* CreateDevice(const KernelId& driver_id, const KernelId& device_id) override;
  // The number of players a new enumeration finds; 0 when it fails or answers anything but 0.
  int32_t GetDeviceCount() override;
  int32_t IsDevicePresent() override { return GetDeviceCount(); }

  // The list of the last count (null before the first).
  oru::OruObjectCollection* DeviceList() const { return device_list_.get(); }

 private:
  std::unique_ptr<oru::OruObjectCollection> device_list_;
  std::vector<std::unique_ptr<KernelDeviceOruSDK2>> owned_;
};

// The product's driver.
std::unique_ptr<KernelDriver> CreateOruManagerDriver();
