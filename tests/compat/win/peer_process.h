// Child processes of the window-system tests: the test peer (peer_main.cpp, FERROW_WIN_PEER) started with
// fork and exec, its first line of output read, its standard error kept in a file when asked, and ended
// with the harness.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compat/ipc/runtime_dir.h"
#include "compat/win/window_system.h"

extern char** environ;

namespace peer_test {

using namespace std::chrono_literals;
using compat::Hwnd;

// A started child: its standard input is a pipe, its standard output is read line by line.
class Child {
 public:
  // `env`: variables set (a value) or removed (nullopt) for the child; `errors`: a file for its standard
  // error (empty: the test's).
  Child(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
        const std::filesystem::path& errors = {}) {
    // Everything the child needs is made before fork: only exec-safe calls follow it.
    std::vector<std::string> env_text;
    for (char** item = environ; *item; ++item) {
      const std::string text = *item;
      if (env.count(text.substr(0, text.find('='))) == 0) env_text.push_back(text);
    }
    for (const auto& [name, value] : env)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv;
    for (auto& text : arg_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = errors.empty() ? -1 : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) throw std::runtime_error("fork");
  }
  ~Child() {
    CloseInput();
    if (output_ >= 0) ::close(output_);
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // The next line of output, without its end; empty when none comes within `limit` (which only bounds a
  // failure: a peer's line comes within milliseconds).
  std::string ReadLine(std::chrono::milliseconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char bytes[256];
      const ssize_t got = ::read(output_, bytes, sizeof bytes);
      if (got <= 0) break;
      buffer_.append(bytes, static_cast<std::size_t>(got));
    }
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) return {};
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }
  // Ends the child's standard input (a holder ends at it).
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Waits for the child's end; its status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

struct PeerWindows {
  Hwnd top = 0, child = 0, grandchild = 0;
};

// One side of the conformance suite: the system the test uses and the peers it starts.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual compat::WindowSystem& System() = 0;
  // Starts a peer with classes based on `class_name` and objects named from `base`.
  virtual PeerWindows Start(const std::string& class_name, const std::string& base) = 0;
  // Ends the last started peer at once (SIGKILL, or the fake's process kill).
  virtual void Kill() = 0;
};

// Peers as real processes of the test program FERROW_WIN_PEER.
class ProcessHarness : public Harness {
 public:
  ProcessHarness() : system_(compat::CreateRealWindowSystem()) {}
  compat::WindowSystem& System() override { return *system_; }

  PeerWindows Start(const std::string& class_name, const std::string& base) override {
    const char* prefix = std::getenv(compat::kNamePrefixVariable);
    return StartWith(class_name, base, {{compat::kNamePrefixVariable, prefix ? std::optional<std::string>(prefix) : std::nullopt}});
  }
  PeerWindows StartWithPrefix(const std::string& class_name, const std::string& base, const char* prefix) {
    return StartWith(class_name, base, {{compat::kNamePrefixVariable, std::string(prefix)}});
  }
  // Starts a peer with `env` changed; its standard error goes to `errors` when one is given.
  PeerWindows StartWith(const std::string& class_name, const std::string& base,
                        const std::map<std::string, std::optional<std::string>>& env,
                        const std::filesystem::path& errors = {}) {
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{FERROW_WIN_PEER, class_name, base}, env, errors));
    const std::string line = children_.back()->ReadLine();
    PeerWindows windows;
    if (std::sscanf(line.c_str(), "READY %u %u %u", &windows.top, &windows.child, &windows.grandchild) != 3)
      throw std::runtime_error("peer did not start: " + line);
    return windows;
  }

  pid_t LastPid() const { return children_.back()->Pid(); }
  void Kill() override { children_.pop_back(); }

 private:
  std::unique_ptr<compat::WindowSystem> system_;
  std::vector<std::unique_ptr<Child>> children_;
};

// The number of open descriptors of a process.
inline std::size_t OpenDescriptors(pid_t pid) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)item;
    ++count;
  }
  return count;
}

}  // namespace peer_test
