#include "manager/oru2/oru_driver.h"

#include <sys/stat.h>

#include "core/util/edition.h"
#include "core/util/paths.h"
#include "manager/oru2/oru_device.h"
#include "orulib/msc/host_state.h"
#include "orulib/transport/hardware_source.h"

KernelDriverOruSDK2::KernelDriverOruSDK2() : KernelDriver(std::string("Oru") + " Audio Driver") {
  oru::SetOruSettingsKey(theEdition.RegistryRoot);
  // Mass-storage players: the database copies of a stopped Manager are dropped at the next start; the
  // volume markers stay, so that a volume a stop left held is checked at its next open.
  std::string copies = MakeCleanTempFolder("mscdb");
  std::string markers = GetTempFolder("mscvol");
  for (std::string* folder : {&copies, &markers}) {
    if (folder->empty()) continue;
    folder->pop_back();
    ::chmod(folder->c_str(), 0700);
  }
  oru::SetMscHostFolders(copies, markers);
}

KernelDriverOruSDK2::~KernelDriverOruSDK2() = default;

KernelDevice* KernelDriverOruSDK2::CreateDevice(const KernelId& driver_id, const KernelId& device_id) {
  owned_.push_back(std::make_unique<KernelDeviceOruSDK2>(this, driver_id, device_id));
  Devices.push_back(owned_.back().get());
  return Devices.back();
}

int32_t KernelDriverOruSDK2::GetDeviceCount() {
  device_list_.reset();
  std::unique_ptr<oru::OruObjectCollection> list;
  const oru::OruResult r = oru::EnumerateDevices(&list);
  device_list_ = std::move(list);
  uint32_t count = 0;
  if (r != oru::ORU_S_OK || !device_list_ || oru::OruFailed(device_list_->GetCount(&count))) return 0;
  return static_cast<int32_t>(count);
}

std::unique_ptr<KernelDriver> CreateOruManagerDriver() { return std::make_unique<KernelDriverOruSDK2>(); }
