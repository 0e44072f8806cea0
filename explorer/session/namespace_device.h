// The device that the namespace objects ask: the extension's client of the Manager (theKernelClient),
// unless a test has put another device in its place.
#pragma once

#include "core/device/kernel_device.h"

KernelDevice& NamespaceDevice();

// A question of the device with no arguments (a capability); 0 when the device cannot say.
int32_t AskDevice(KernelDevice& device, int32_t (KernelDevice::*question)());

// Puts `device` in the client's place for the life of the object (tests). Not for use while shell
// objects run on other threads.
class ScopedNamespaceDevice {
 public:
  explicit ScopedNamespaceDevice(KernelDevice& device);
  ~ScopedNamespaceDevice();
  ScopedNamespaceDevice(const ScopedNamespaceDevice&) = delete;
  ScopedNamespaceDevice& operator=(const ScopedNamespaceDevice&) = delete;

 private:
  KernelDevice* previous_;
};
