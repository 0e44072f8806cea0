// The console's services for the host: every box and opened file printed, the programs a drop starts
// waited for.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "compat/process/process.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"

namespace shell_host {

// Prints every box and the opened files, then lets the console services answer; while quiet, boxes take
// their default answers unseen. While a listing is made, a box that tells a failure goes to the error
// stream instead, and is counted.
class HostUi : public compat::ConsoleUiServices {
 public:
  // `script`: the answers come from a file.
  HostUi(std::istream& in, bool interactive, bool script)
      : ConsoleUiServices(in, std::cout, interactive, script),
        quiet_services_(nothing_in_, nothing_out_, false),
        failure_services_(nothing_in_, std::cerr, false) {}
  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    if (quiet_) return quiet_services_.MessageBox(text, caption, flags, owner);
    return ConsoleUiServices::MessageBox(text, caption, flags, owner);
  }
  std::int32_t FailureBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    if (!listing_) return MessageBox(text, caption, flags, owner);
    if (quiet_) return quiet_services_.MessageBox(text, caption, flags, owner);
    ++failures_;
    return failure_services_.MessageBox(text, caption, flags, owner);
  }
  void SetListing(bool listing) { listing_ = listing; }
  // The failures told while listing so far.
  int Failures() const { return failures_; }
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    if (waiting_ && ::access(file.c_str(), X_OK) == 0) {
      // The transfer program of a drop: started here and waited for.
      const compat::SpawnResult started = compat::SpawnProgram(file, compat::SplitParameters(parameters), true);
      if (!started.Ok()) return false;
      std::lock_guard<std::mutex> lock(started_mutex_);
      started_.push_back(started.pid);
      return true;
    }
    std::cout << "open: " << file << (parameters.empty() ? "" : " " + parameters) << std::endl;
    return ConsoleUiServices::ShellOpen(file, parameters);
  }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // From now on the programs opened are started here, for WaitStarted.
  void WaitForStarted() { waiting_ = true; }
  // Waits for the programs started since WaitForStarted, serving this thread's windows meanwhile (the
  // Manager and the transfer tell the views of what changes): their exit statuses in order.
  std::vector<int> WaitStarted() {
    std::vector<pid_t> started;
    {
      std::lock_guard<std::mutex> lock(started_mutex_);
      started.swap(started_);
    }
    compat::WindowSystem& windows = compat::TheWindowSystem();
    std::vector<int> statuses;
    for (pid_t pid : started) {
      int status = 0;
      for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        windows.PumpMessages();
        windows.WaitForMessage(std::chrono::milliseconds(20));
      }
      statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return statuses;
  }

 private:
  std::istringstream nothing_in_;
  std::ostringstream nothing_out_;
  compat::ConsoleUiServices quiet_services_;
  compat::ConsoleUiServices failure_services_;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> listing_{false};
  std::atomic<int> failures_{0};
  std::atomic<bool> waiting_{false};
  std::mutex started_mutex_;
  std::vector<pid_t> started_;
};

}  // namespace shell_host
