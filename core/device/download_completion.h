// DownloadCompletion: how a device tells that a copy to the computer has ended.
//
// StartDownload and DownloadTrack start copying an item to a host path on a worker of the device and
// return at once. Every device that copies reports the end of each such copy, once, through
// KernelDevice::ReportDownloadEnded, after it has written and closed the file (or given up on it); the
// receiver installed with KernelDevice::SetDownloadCompletion learns it there. The web server's working
// copies wait for it instead of guessing from the file.
#pragma once

#include <string>

class DownloadCompletion {
 public:
  // Called on the device's worker thread with the host path the copy was started with; `completed` is
  // false when the copy stopped short or the file could not be written. Must not call into the device.
  virtual void DownloadEnded(const std::string& host_path, bool completed) = 0;

 protected:
  ~DownloadCompletion() = default;
};
