/*
 * Makes the driver and its device objects: owned_ keeps each created object alive, while the
 * Devices list only points to it.
 */
#include "manager/oru1/oru_driver.h"

#include "core/util/edition.h"
#include "manager/oru1/oru_device.h"
#include "orulib/transport/hardware_source.h"

KernelDriverOruSDK1::KernelDriverOruSDK1() : KernelDriver(std::string("Oru") + " Audio Driver") {
  oru::SetOruSettingsKey(theEdition.RegistryRoot);
}

KernelDriverOruSDK1::~KernelDriverOruSDK1() = default;

KernelDevice* KernelDriverOruSDK1::CreateDevice(const KernelId& driver_id, const KernelId& device_id) {
  owned_.push_back(std::make_unique<KernelDeviceOruSDK1>(this, driver_id, device_id));
  Devices.push_back(owned_.back().get());
  return Devices.back();
}

int32_t KernelDriverOruSDK1::GetDeviceCount() {
  // Dropped first, so that after a failed enumeration DeviceList() gives null and not the list of
  // an earlier call.
  device_list_ = nullptr;
  oru::RefPtr<orucom::OruObjectCollection> list;
  if (orucom::CreateOruObjectCollection(0, &list) != oru::ORU_S_OK || !list) return 0;
  device_list_ = list;
  return static_cast<int32_t>(list->GetCount());
}

std::unique_ptr<KernelDriver> CreateClassicManagerDriver() { return std::make_unique<KernelDriverOruSDK1>(); }
