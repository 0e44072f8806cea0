// The growable arrays of the device model: track ids and playlist ids bound to the device whose
// data their sorts read, and texts. The arrays are vectors; the binding is a plain pointer that
// the owner sets and keeps valid while a sort runs.
#pragma once

#include <string>
#include <vector>

#include "core/device/kernel_id.h"

class KernelDevice;

// Track ids; Device is the device from which track records are fetched for column sorts.
class SortableKernelIdArray : public std::vector<KernelId> {
 public:
  SortableKernelIdArray() = default;
  explicit SortableKernelIdArray(KernelDevice* device) : Device(device) {}

  KernelDevice* Device = nullptr;  // not owned
};

// Playlist ids; Device is the device from which playlist names are fetched for sorting.
class SortablePlaylistIdArray : public std::vector<KernelId> {
 public:
  SortablePlaylistIdArray() = default;
  explicit SortablePlaylistIdArray(KernelDevice* device) : Device(device) {}

  KernelDevice* Device = nullptr;  // not owned
};

// UTF-8 texts.
class CSortableStringArray : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
};
