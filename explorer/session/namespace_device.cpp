/*
 * Chooses which device the namespace asks: a null pointer means the process-wide client, anything
 * else replaces it. Each scoped object swaps its device in and puts the previous pointer back, so
 * nested scopes must end in reverse order.
 */
#include "explorer/session/namespace_device.h"

#include <atomic>
#include <exception>

#include "explorer/session/process_state.h"

namespace {
std::atomic<KernelDevice*> theReplacement{nullptr};
}  // namespace

KernelDevice& NamespaceDevice() {
  KernelDevice* device = theReplacement.load();
  return device != nullptr ? *device : theKernelClient;
}

// Turns a standard exception from the device into 0, so a caller cannot tell a failed question
// from a real answer of 0.
int32_t AskDevice(KernelDevice& device, int32_t (KernelDevice::*question)()) {
  try {
    return (device.*question)();
  } catch (const std::exception&) {
    return 0;
  }
}

ScopedNamespaceDevice::ScopedNamespaceDevice(KernelDevice& device) : previous_(theReplacement.exchange(&device)) {}
ScopedNamespaceDevice::~ScopedNamespaceDevice() { theReplacement.store(previous_); }
