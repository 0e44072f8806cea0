// Working copies: files in the working folder that the device copies an item into while web requests
// send them on. One copy per host path: the first request for a path starts the device's copy, later
// requests read the same growing file. The copy is removed when its last reader has gone and the device
// has finished writing it. The device reports the end of each copy (DownloadCompletion); the readers wait
// for that instead of guessing from the file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "core/device/download_completion.h"

class KernelDevice;

class WorkingCopies : public DownloadCompletion {
 public:
  using Clock = std::chrono::steady_clock;

  // Receives the device's download ends until destroyed. `device` may be null; it must outlive this.
  explicit WorkingCopies(KernelDevice* device);
  // Stops receiving; removes the files of copies that no request reads any more.
  ~WorkingCopies();
  WorkingCopies(const WorkingCopies&) = delete;
  WorkingCopies& operator=(const WorkingCopies&) = delete;

  // One request's hold on a copy; leaving (destruction) may remove the copy.
  class Reader {
   public:
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    ~Reader();

    const std::string& Path() const { return path_; }
    // True for the one request that must start the device's copy; any file that was left at the path
    // (by a crash) has been removed.
    bool MustStart() const { return must_start_; }
    // The device's copy is running (StartDownload answered 0), or could not be started.
    void Started();
    void StartFailed();
    // Whether the copy has ended (reported by the device, or never started).
    bool Ended() const;
    // Waits until the copy has ended or `deadline` passes; returns Ended().
    bool WaitEnded(Clock::time_point deadline) const;

   private:
    friend class WorkingCopies;
    Reader(WorkingCopies* owner, std::string path, bool must_start)
        : owner_(owner), path_(std::move(path)), must_start_(must_start) {}
    WorkingCopies* owner_;
    std::string path_;
    bool must_start_;
  };

  // Joins the copy at `path`, making a new one (MustStart) when none is known.
  Reader Join(const std::string& path);

  void DownloadEnded(const std::string& host_path, bool completed) override;

  // Copies known now (read or still being written).
  size_t Count() const;

 private:
  enum class State { kStarting, kRunning, kEnded };
  struct Copy {
    int readers = 0;
    State state = State::kStarting;
  };

  void Leave(const std::string& path);
  static void RemoveFiles(const std::string& path);

  KernelDevice* device_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Copy> copies_;
};
