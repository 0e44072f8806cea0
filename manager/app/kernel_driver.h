// KernelDriver: the abstract base of the Manager's device drivers (one per device library). A driver
// names itself, creates the devices that serve the Explorer, counts the attached players and keeps the
// progress window that connect and disconnect show beside the tray.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"
#include "manager/app/systray_progress.h"

class KernelDevice;

class KernelDriver {
 public:
  // Keeps the name; the device list starts empty and the progress window hidden.
  explicit KernelDriver(std::string name);
  virtual ~KernelDriver();
  KernelDriver(const KernelDriver&) = delete;
  KernelDriver& operator=(const KernelDriver&) = delete;

  virtual std::string GetDriverText() = 0;
  // Prepares the driver; called once, before CreateDevice.
  virtual int32_t Initialize() = 0;
  virtual std::string GetDriverName() { return Name; }
  // Creates a device for the two ids, appends it to Devices and returns it (null on failure).
  virtual KernelDevice* CreateDevice(const KernelId& driver_id, const KernelId& device_id) = 0;
  // The number of attached players.
  virtual int32_t GetDeviceCount() = 0;
  // Non-zero while a player is attached (KernelDevice::IsPresent asks it).
  virtual int32_t IsDevicePresent() = 0;

  std::unique_ptr<DlgSystrayProgress> ProgressWindow;
  std::string Name;
  // The devices this driver created, in creation order; the derived driver owns them.
  std::vector<KernelDevice*> Devices;
};
