/*
 * Answers which device the namespace code talks to: theKernelClient, unless a
 * ScopedNamespaceDevice has swapped in another for all threads, until its destructor restores the
 * former one.
 */
#include "explorer/shell/namespace/namespace_device.h"

#include <atomic>

#include "explorer/frame/quorvix_app.h"

namespace {
std::atomic<KernelDevice*> theReplacement{nullptr};
}  // namespace

KernelDevice& NamespaceDevice() {
  KernelDevice* device = theReplacement.load();
  return device != nullptr ? *device : theKernelClient;
}

ScopedNamespaceDevice::ScopedNamespaceDevice(KernelDevice& device) : previous_(theReplacement.exchange(&device)) {}
ScopedNamespaceDevice::~ScopedNamespaceDevice() { theReplacement.store(previous_); }
