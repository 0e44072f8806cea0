/*
 * Lets several readers share one file that the device is downloading. Join counts a reader in and
 * tells the first one to start the copy; that reader reports Started or StartFailed, and the
 * device reports the end through DownloadEnded, which wakes the waiting readers. One mutex guards
 * the states and counts. The files go once no reader is left and the copy is not running.
 */
#include "manager/web/working_copies.h"

#include <unistd.h>

#include "core/device/kernel_device.h"

WorkingCopies::WorkingCopies(KernelDevice* device) : device_(device) {
  if (device_ != nullptr) device_->SetDownloadCompletion(this);
}

WorkingCopies::~WorkingCopies() {
  // Unregistered first, so that later completions are not sent to an object being destroyed.
  if (device_ != nullptr) device_->SetDownloadCompletion(nullptr);
  std::lock_guard hold(mutex_);
  for (const auto& [path, copy] : copies_) {
    if (copy.readers == 0) RemoveFiles(path);
  }
}

void WorkingCopies::RemoveFiles(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + ".tmp").c_str());
}

WorkingCopies::Reader WorkingCopies::Join(const std::string& path) {
  std::lock_guard hold(mutex_);
  auto [it, created] = copies_.try_emplace(path);
  ++it->second.readers;
  // Clears leftovers of an earlier copy, still under the lock and before the first reader starts
  // the new one.
  if (created) RemoveFiles(path);
  return Reader(this, path, created);
}

void WorkingCopies::Leave(const std::string& path) {
  std::lock_guard hold(mutex_);
  auto it = copies_.find(path);
  if (it == copies_.end()) return;
  // A copy the device still writes stays known until it ends, so that a new request (a seek) joins it.
  if (--it->second.readers == 0 && it->second.state != State::kRunning) {
    // The entry is gone after this, so the removal below uses the parameter, not the map's key.
    copies_.erase(it);
    RemoveFiles(path);
  }
}

void WorkingCopies::DownloadEnded(const std::string& host_path, bool) {
  std::lock_guard hold(mutex_);
  auto it = copies_.find(host_path);
  if (it == copies_.end()) return;  // not one of ours
  // The success flag is ignored: a failed download counts as ended too.
  it->second.state = State::kEnded;
  if (it->second.readers == 0) {
    copies_.erase(it);
    RemoveFiles(host_path);
  }
  changed_.notify_all();
}

size_t WorkingCopies::Count() const {
  std::lock_guard hold(mutex_);
  return copies_.size();
}

WorkingCopies::Reader::Reader(Reader&& other) noexcept
    : owner_(other.owner_), path_(std::move(other.path_)), must_start_(other.must_start_) {
  // The moved-from reader no longer has an owner, so its destructor does not count the same reader
  // out twice.
  other.owner_ = nullptr;
}

WorkingCopies::Reader::~Reader() {
  if (owner_ != nullptr) owner_->Leave(path_);
}

void WorkingCopies::Reader::Started() {
  std::lock_guard hold(owner_->mutex_);
  auto it = owner_->copies_.find(path_);
  // The device may have ended the copy before its start call returned.
  if (it != owner_->copies_.end() && it->second.state == State::kStarting) it->second.state = State::kRunning;
}

void WorkingCopies::Reader::StartFailed() {
  std::lock_guard hold(owner_->mutex_);
  auto it = owner_->copies_.find(path_);
  // The entry stays until its last reader leaves, so others that joined see the end instead of
  // waiting for it.
  if (it != owner_->copies_.end()) it->second.state = State::kEnded;
  owner_->changed_.notify_all();
}

bool WorkingCopies::Reader::Ended() const {
  std::lock_guard hold(owner_->mutex_);
  auto it = owner_->copies_.find(path_);
  return it == owner_->copies_.end() || it->second.state == State::kEnded;
}

bool WorkingCopies::Reader::WaitEnded(Clock::time_point deadline) const {
  std::unique_lock hold(owner_->mutex_);
  auto ended = [&] {
    auto it = owner_->copies_.find(path_);
    return it == owner_->copies_.end() || it->second.state == State::kEnded;
  };
  owner_->changed_.wait_until(hold, deadline, ended);
  // False means that the deadline passed with the copy still unfinished.
  return ended();
}
