// KernelDriverOruSDK1: the classic Manager's driver for the first-generation Oru players (S-series flash
// players and the Zidu). It creates the device object that serves the Explorer (KernelDeviceOruSDK1) and
// counts the attached players with a fresh enumeration of the first-generation device API on every call.
//
// Called on the Manager's user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "manager/app/kernel_driver.h"
#include "orulib1/device.h"

class KernelDeviceOruSDK1;

class KernelDriverOruSDK1 : public KernelDriver {
 public:
  // Named "Oru Audio Driver"; the players' USB vendor id is read under the edition's settings key.
  KernelDriverOruSDK1();
  ~KernelDriverOruSDK1() override;

  std::string GetDriverText() override { return {}; }
  int32_t Initialize() override { return 1; }
  KernelDevice* CreateDevice(const KernelId& driver_id, const KernelId& device_id) override;
  // The players a new enumeration finds (no product-id filter); 0 when the list cannot be made.
  int32_t GetDeviceCount() override;
  int32_t IsDevicePresent() override { return GetDeviceCount(); }

  orucom::OruObjectCollection* DeviceList() const { return device_list_.get(); }

 private:
  oru::RefPtr<orucom::OruObjectCollection> device_list_;
  std::vector<std::unique_ptr<KernelDeviceOruSDK1>> owned_;
};

// The classic build's driver.
std::unique_ptr<KernelDriver> CreateClassicManagerDriver();
