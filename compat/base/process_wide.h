// One process-wide, replaceable instance of a service: the default made on first use, or the one a
// program or test installed. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace compat {

template <typename Service>
class ProcessWide {
 public:
  explicit ProcessWide(std::function<std::shared_ptr<Service>()> makeDefault) : makeDefault_(std::move(makeDefault)) {}

  // The installed instance, else the default (made now when needed; may be null if the default is).
  std::shared_ptr<Service> Get() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!current_) current_ = makeDefault_();
    return current_;
  }
  // Installs `service`; null goes back to the default. Returns the instance that was installed.
  std::shared_ptr<Service> Set(std::shared_ptr<Service> service) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::swap(current_, service);
    return service;
  }

 private:
  std::mutex mutex_;
  std::function<std::shared_ptr<Service>()> makeDefault_;
  std::shared_ptr<Service> current_;
};

// Installs a service for the life of the object and puts the previous one back afterwards.
template <typename Service>
class ScopedProcessWide {
 public:
  ScopedProcessWide(ProcessWide<Service>& slot, std::shared_ptr<Service> service)
      : slot_(slot), previous_(slot.Set(std::move(service))) {}
  ~ScopedProcessWide() { slot_.Set(std::move(previous_)); }
  ScopedProcessWide(const ScopedProcessWide&) = delete;
  ScopedProcessWide& operator=(const ScopedProcessWide&) = delete;

 private:
  ProcessWide<Service>& slot_;
  std::shared_ptr<Service> previous_;
};

}  // namespace compat
