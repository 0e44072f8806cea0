// The growable arrays of the device model: track ids and playlist ids bound to the device whose
// data their sorts read, and texts. The arrays are vectors; the binding is a plain pointer that
// the owner sets and keeps valid while a sort runs. The sorts and shuffles live in
// core/device/id_ordering.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"

class KernelDevice;

// Track ids; Device is the device from which track records are fetched for column sorts.
class SortableKernelIdArray : public std::vector<KernelId> {
 public:
  SortableKernelIdArray() = default;
  explicit SortableKernelIdArray(KernelDevice* device) : Device(device) {}

  // By the first id word as an unsigned number: direction +1 ascending, -1 (any negative) descending.
  void SortById(int direction);
  // By one list column (TrackColumn), then the others; a negative column sorts by the default order
  // of CompareTracksByColumns. Each record is fetched once with Device->GetTrackInfo; ids whose fetch
  // fails with a KernelDeviceException go last in their order. Stable. Throws std::logic_error when
  // Device is null.
  void SortByColumn(int column);
  // Random order: 5 x size swaps drawn from Random15(seed).
  void Shuffle(uint32_t seed);
  void Shuffle();  // seeded with TickSeed()

  KernelDevice* Device = nullptr;  // not owned
};

// Playlist ids; Device is the device from which playlist names are fetched for sorting.
class SortablePlaylistIdArray : public std::vector<KernelId> {
 public:
  SortablePlaylistIdArray() = default;
  explicit SortablePlaylistIdArray(KernelDevice* device) : Device(device) {}

  // By name (Device->GetPlaylistName, fetched once each), case-sensitively by code point; ids whose
  // fetch fails with a KernelDeviceException go last in their order. Stable. Throws std::logic_error
  // when Device is null.
  void SortByName();

  KernelDevice* Device = nullptr;  // not owned
};

// UTF-8 texts.
class CSortableStringArray : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;

  // Three-way text comparison: <0, 0 or >0.
  using Comparator = int (*)(std::string_view, std::string_view);

  // Stable sort with the comparator (callers pass CompareStringsNoCase).
  void Sort(Comparator compare);
  // Random order: size swaps drawn from Random15(seed).
  void Shuffle(uint32_t seed);
  void Shuffle();  // seeded with TickSeed()
};
