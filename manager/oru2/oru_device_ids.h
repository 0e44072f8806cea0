// What the device object's files of tracks, data files and playlists share: a request's id as the
// player's file (fid and generation in its first two words), the removal of an id from a list, and a
// request's text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "orulib/api/simple_device.h"

namespace oru2_ids {

inline oru::OruFileRef RefOf(const KernelId& id) {
  return {static_cast<uint32_t>(id.Id[0]), static_cast<uint32_t>(id.Id[1])};
}

inline bool SameFile(const KernelId& a, const KernelId& b) { return a.Id[0] == b.Id[0] && a.Id[1] == b.Id[1]; }

// Removes the first id with the same fid and generation.
inline bool RemoveFirst(std::vector<KernelId>& ids, const KernelId& id) {
  const auto found = std::find_if(ids.begin(), ids.end(), [&](const KernelId& k) { return SameFile(k, id); });
  if (found == ids.end()) return false;
  ids.erase(found);
  return true;
}

inline std::string Text(const char* text) { return text ? text : ""; }

}  // namespace oru2_ids
