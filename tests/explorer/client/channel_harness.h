// Two-process test set-up for the request channel: a private name prefix, a real window system, scripted
// message boxes, and the channel test server started as a separate process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/isolation.h"
#include "compat/process/process.h"
#include "compat/settings/settings_store.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"

namespace channel_test {

inline std::string TestBin(const std::string& name) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/testbin/" + name;
}

// Waits for a child at most `limit`; kills it when it does not end. Returns its exit status or -1.
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The channel test server as a child process, serving the edition `edition`.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(); }

  // Starts it and waits until its window exists.
  void Start(const std::string& edition, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{edition};
    args.insert(args.end(), options.begin(), options.end());
    const compat::SpawnResult spawned = compat::SpawnProgram(TestBin("channel_test_server"), args);
    ASSERT_TRUE(spawned.Ok()) << spawned.error;
    pid_ = spawned.pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // bounds a failure only
    while (std::chrono::steady_clock::now() < deadline) {
      window_ = compat::TheWindowSystem().FindWindow(theEdition.WindowClassName);
      if (window_ != compat::kNoWindow) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the server did not start";
  }
  // Ends it with the exit message (a kill when that does not work).
  void Stop() {
    if (pid_ <= 0) return;
    compat::TheWindowSystem().PostMessage(window_, 0x0400 + 200, 0, 0);
    WaitChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
    window_ = compat::kNoWindow;
  }
  // Ends it at once, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    WaitChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
    window_ = compat::kNoWindow;
  }
  compat::Hwnd Window() const { return window_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  compat::Hwnd window_ = compat::kNoWindow;
};

// Per test: its own objects, windows, settings and message boxes; theEdition set to `edition`.
class ChannelFixture : public ::testing::Test {
 protected:
  explicit ChannelFixture(const char* edition = "pemmetcb") : edition_(edition) {
    theEdition.InitFromPath(edition_);
  }
  const std::string edition_;
  compat_test::ScopedPrefix prefix_{"cl"};
  std::filesystem::path dir_ = compat::RuntimeDir();
  std::shared_ptr<compat::FileSettingsStore> settings_ = std::make_shared<compat::FileSettingsStore>(dir_ / "settings");
  compat::ScopedSettingsStore scoped_settings_{settings_};
  std::unique_ptr<compat::WindowSystem> windows_ = compat::CreateRealWindowSystem();
  compat::ScopedWindowSystem scoped_windows_{*windows_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_ui_{ui_};
  ServerProcess server_;
};

}  // namespace channel_test
