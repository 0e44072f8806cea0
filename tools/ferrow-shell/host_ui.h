// The console's services for the host: every box and opened file printed, the programs a drop starts
// waited for.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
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
        answers_(in),
        terminal_(interactive && !script),
        script_(script),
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
    if (const std::optional<bool> started = StartWaited(file, parameters)) return *started;
    std::cout << "open: " << file << (parameters.empty() ? "" : " " + parameters) << std::endl;
    return ConsoleUiServices::ShellOpen(file, parameters);
  }
  // The transfer program of a drop (a program opened since WaitForStarted): started here, with
  // "--console" when the host keeps everything on the terminal, and waited for by WaitStarted. On the
  // console its questions and dialogs are answered as the host's are: at the terminal, which it shares,
  // or from the script's lines not read yet (handed to it with "--script"). Whether it started; nothing
  // when `file` is no such program.
  std::optional<bool> StartWaited(const std::string& file, const std::string& parameters) {
    if (!waiting_ || ::access(file.c_str(), X_OK) != 0) return std::nullopt;
    std::vector<std::string> arguments = compat::SplitParameters(parameters);
    bool shares_terminal = false;
    if (console_) {
      std::vector<std::string> own = {"--console"};
      if (script_) {
        const std::optional<std::string> rest = HandScriptOn();
        if (!rest) return false;
        own.insert(own.end(), {"--script", *rest});
      }
      shares_terminal = terminal_;
      arguments.insert(arguments.begin(), own.begin(), own.end());
    }
    const compat::SpawnResult started = compat::SpawnProgram(file, arguments, !shares_terminal);
    if (!started.Ok()) return false;
    if (shares_terminal) shared_terminal_ = true;
    std::lock_guard<std::mutex> lock(started_mutex_);
    started_.push_back(started.pid);
    return true;
  }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // From now on the programs opened are started here, for WaitStarted; `console`: on the terminal.
  void WaitForStarted(bool console) {
    console_ = console;
    waiting_ = true;
  }
  // Waits for the programs started since WaitForStarted, serving this thread's windows meanwhile (the
  // Manager and the transfer tell the views of what changes): their exit statuses in order.
  std::vector<int> WaitStarted() {
    std::vector<pid_t> started;
    {
      std::lock_guard<std::mutex> lock(started_mutex_);
      started.swap(started_);
    }
    // Ctrl-C at a question of a program that shares the terminal is its answer: this host waits on.
    struct sigaction previous {};
    const bool ignoring = shared_terminal_.exchange(false) && [&] {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      return ::sigaction(SIGINT, &ignore, &previous) == 0;
    }();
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
    if (ignoring) ::sigaction(SIGINT, &previous, nullptr);
    std::vector<std::string> handed;
    {
      std::lock_guard<std::mutex> lock(started_mutex_);
      handed.swap(handed_);
    }
    for (const std::string& path : handed) ::unlink(path.c_str());
    return statuses;
  }

 private:
  // The script's lines not read yet, in a file of their own for a transfer program (removed once the
  // programs are waited for): its path, or nothing (said) when it cannot be written.
  std::optional<std::string> HandScriptOn() {
    const std::string rest((std::istreambuf_iterator<char>(answers_)), std::istreambuf_iterator<char>());
    answers_.clear();
    std::error_code error;
    std::string path = (std::filesystem::temp_directory_path(error) / "ferrow-answers-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at < rest.size();) {
      const ssize_t n = ::write(fd, rest.data() + at, rest.size() - at);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) at += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (!written) {
      if (fd >= 0) ::unlink(path.c_str());
      std::cerr << "ferrow-shell: cannot hand the script's answers to the transfer: " << path << "\n";
      return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(started_mutex_);
    handed_.push_back(path);
    return path;
  }

  std::istream& answers_;
  bool terminal_;  // a person answers at the terminal (no script)
  bool script_;
  std::vector<std::string> handed_;  // the script files handed to transfer programs (started_mutex_)
  std::atomic<bool> shared_terminal_{false};  // a program started since the last wait shares the terminal
  std::istringstream nothing_in_;
  std::ostringstream nothing_out_;
  compat::ConsoleUiServices quiet_services_;
  compat::ConsoleUiServices failure_services_;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> listing_{false};
  std::atomic<int> failures_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> console_{false};
  std::mutex started_mutex_;
  std::vector<pid_t> started_;
};

// The desktop's services, but for the transfer programs of a drop or paste, which the host starts and
// waits for.
class DesktopDropUi : public compat::UiServices {
 public:
  // `host` must outlive this. `desktop_clipboard`: a paste reads the desktop's clipboard (else the
  // platform's clipboard file).
  DesktopDropUi(std::shared_ptr<compat::UiServices> desktop, HostUi& host, bool desktop_clipboard = true)
      : desktop_(std::move(desktop)), host_(host), desktop_clipboard_(desktop_clipboard) {}
  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    return desktop_->MessageBox(text, caption, flags, owner);
  }
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial,
                                        compat::Hwnd owner) override {
    return desktop_->PickFolder(title, initial, owner);
  }
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, compat::Hwnd owner) override {
    return desktop_->PickFile(save, title, filter, initial, owner);
  }
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, compat::Hwnd owner) override {
    return desktop_->ChooseColour(initial, owner);
  }
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    if (const std::optional<bool> started = host_.StartWaited(file, parameters)) return *started;
    return desktop_->ShellOpen(file, parameters);
  }
  bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) override {
    return desktop_->ShellOpenWatched(file, std::move(ended));
  }
  std::int32_t FailureBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    return desktop_->FailureBox(text, caption, flags, owner);
  }
  void Notice(const std::string& title, const std::string& text) override { desktop_->Notice(title, text); }
  std::string HowTo(const compat::SettingChange& change) const override { return desktop_->HowTo(change); }
  std::optional<compat::DesktopClipboardFiles> DesktopClipboard() override {
    return desktop_clipboard_ ? desktop_->DesktopClipboard() : std::nullopt;
  }

 private:
  std::shared_ptr<compat::UiServices> desktop_;
  HostUi& host_;
  bool desktop_clipboard_;
};

}  // namespace shell_host
