#include "manager/app/caller_storages.h"

#include <algorithm>
#include <optional>

void CallerStorages::Restore(const KernelRequest& request, KernelDevice& device) {
  if (request.CallerThreadId == 0) return;
  const auto found = callers_.find(request.CallerThreadId);
  if (found == callers_.end()) return;
  found->second.used = ++uses_;
  const std::optional<KernelId> chosen = device.SelectedMemorySegment();
  if (chosen && !(*chosen == found->second.id)) device.SelectMemorySegment(found->second.id);
}

void CallerStorages::Remember(const KernelRequest& request, KernelDevice& device) {
  if (request.CallerThreadId == 0) return;
  const std::optional<KernelId> chosen = device.SelectedMemorySegment();
  if (!chosen) {
    callers_.erase(request.CallerThreadId);
    return;
  }
  if (callers_.size() >= kMaxCallers && !callers_.contains(request.CallerThreadId)) {
    // The caller served longest ago gives way.
    callers_.erase(std::min_element(callers_.begin(), callers_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    }));
  }
  callers_[request.CallerThreadId] = Storage{*chosen, ++uses_};
}
