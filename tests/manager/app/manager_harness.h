// Test harness for the Manager program: a private settings root, cache and object-name prefix per
// test, the Manager's test build (pemdok-fixture, which serves the fixture of FERROW_MANAGER_FIXTURE)
// started as a separate process with its output in files, and a small client of the request channel
// written against core/device/request_channel.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/shared_memory.h"
#include "compat/settings/settings_store.h"
#include "compat/win/window_system.h"
#include "core/device/kernel_request.h"
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "tests/compat/isolation.h"

extern char** environ;

namespace manager_test {

using namespace std::chrono_literals;

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What the harness waits for (a program's start or end, a request's answer) takes at most seconds alone:
// past this it hangs, however busy the machine.
inline constexpr std::chrono::seconds kHarnessFarTooLate{120};

// Waits until `done` holds or `limit` passes; returns whether it held. The default limit only bounds a
// failure.
template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit = kHarnessFarTooLate) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How a started program holds the terminal given as its standard input.
enum class TerminalRole {
  kNone,        // the file is opened as it is (a terminal that is no controlling terminal)
  kForeground,  // a session of its own, whose controlling terminal has the program in its foreground
  kBackground,  // a job in the background of that terminal, as "program &" in an interactive shell: the
                // session's leader, a process of the harness, keeps the foreground
};

// One started Manager process.
class ManagerProcess {
 public:
  // `input` becomes the standard input (a terminal's name gives the Manager a console user), held as
  // `role` says.
  ManagerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& out, const std::filesystem::path& err,
                 const std::string& input = "/dev/null", TerminalRole role = TerminalRole::kNone)
      : out_(out), err_(err) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (role == TerminalRole::kBackground) {
      StartInBackground(program, argv, input);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session leader that opens a terminal makes it its controlling terminal, with itself in front.
    if (role == TerminalRole::kForeground) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    program_pid_ = pid_;
  }
  ~ManagerProcess() {
    if (pid_ > 0 && !status_) {
      kill(program_pid_ > 0 ? program_pid_ : pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  // The program's process (in the background role not the harness's child: the session leader is).
  pid_t Pid() const { return program_pid_; }
  // The exit code once the process ended within `limit` (a signal gives 128 + its number).
  std::optional<int> Wait(std::chrono::milliseconds limit = kHarnessFarTooLate) {
    if (status_) return status_;
    WaitUntil(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          }
          return status_.has_value();
        },
        limit);
    return status_;
  }
  bool Running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // A Manager that never started gets no signal (kill of -1 would reach every process of the user).
  void Signal(int number) {
    if (program_pid_ > 0) kill(program_pid_, number);
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

 private:
  // The session's leader (the harness's child) takes the terminal and waits for the program, which runs
  // in a process group of its own, and ends with its exit code. Between fork and exec only calls that
  // are safe in a child of a threaded process.
  void StartInBackground(const std::filesystem::path& program, const std::vector<char*>& argv,
                         const std::string& input) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return;
    const std::string out = out_.string(), err = err_.string();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int terminal = open(input.c_str(), O_RDWR);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        dup2(terminal, 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
      }
      // The group exists before the harness signals it.
      if (job > 0) setpgid(job, job);
      (void)!write(told[1], &job, sizeof job);
      int status = 0;
      while (job > 0 && waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(job < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(told[1]);
    if (pid_ < 0 || read(told[0], &program_pid_, sizeof program_pid_) != sizeof program_pid_) program_pid_ = -1;
    close(told[0]);
  }

  pid_t pid_ = -1;
  pid_t program_pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

struct Reply {
  int32_t ErrorCode = 0;
  std::string ErrorSource;
  std::string ErrorDetail;
  int32_t IntResult = 0;
  std::string TextResult;
  int32_t InfoFlag = 0;
  std::string InfoText;
  bool Extended = false;  // complete came early and the extended wait followed
  uint32_t ExtendedWaitMs = 0;
  KernelId IdArg;         // the id answered
  KernelId IdArg2;        // the second id answered (a playlist's entry)
  std::string Title;      // the title of the track record answered
};

// Everything one test needs: folders, settings, names, the Manager and a channel client.
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unique = compat_test::UniquePrefix("km");
    root_ = std::filesystem::temp_directory_path() / ("ferrow-" + unique);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    setenv("FERROW_NAME_PREFIX", unique.c_str(), 1);
    setenv("FERROW_SETTINGS_ROOT", (root_ / "settings").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    unsetenv("FERROW_MANAGER_FIXTURE");
    edition_.InitFromModulePath("pemdok");
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    const char* bin = std::getenv("FERROW_TEST_BIN");
    product_program_ = std::filesystem::path(bin != nullptr ? bin : ".") / "manager" / "pemdok";
    program_ = product_program_.parent_path() / "pemdok-fixture";
    tool_program_ = std::filesystem::path(bin != nullptr ? bin : ".") / "tools" / "reqtool" / "reqtool";
    // The test's own window system, on this test's prefix, is the process's for the test: what runs
    // in-process (the extension's client) finds this test's Manager, whatever an earlier test left.
    RenewWindows();
  }
  // A new window system on the runtime folder and prefix of now, the process's from here on.
  void RenewWindows() {
    as_process_windows_.reset();
    windows_ = compat::CreateRealWindowSystem();
    as_process_windows_.emplace(*windows_);
  }
  void TearDown() override {
    managers_.clear();
    as_process_windows_.reset();
    windows_.reset();
    RemoveLeftovers();
    std::filesystem::remove_all(root_);
  }

  // Removes what a killed Manager of this test leaves: its channel objects and the prefix's runtime
  // folder.
  void RemoveLeftovers() {
    const auto quietly = [](auto open) {
      try {
        open().Unlink();
      } catch (const std::exception&) {
      }
    };
    quietly([&] { return compat::NamedSharedMemory::Open(edition_.MappingName); });
    for (const std::string& name : {edition_.SemTakenName, edition_.SemCompleteName, edition_.SemExtendedName}) {
      quietly([&] { return compat::NamedSemaphore::Open(name); });
    }
    std::error_code ignored;
    std::filesystem::remove_all(compat::RuntimeDir(), ignored);
  }

  // Writes the installation values as the set-up tool does (device support unless `result` says).
  void Install(uint32_t result = 0x20000000 | 0x20000) {
    store_->CreateKey(edition_.RegistryRoot);
    store_->CreateKey(edition_.SharedRegistryRoot);
    SetDword("Zev_InstallResult", result);
    store_->Write(edition_.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText((root_ / "data").string()));
    // Tests never listen on the default port unless they ask for it.
    SetDword("Skr_Disable", 1);
  }
  // An installation of the build's launcher, under every name a library starts it by, and of its libraries
  // (the launcher finds them beside its folder), named as the edition's install folder; its path.
  std::filesystem::path InstallLauncher() {
    namespace fs = std::filesystem;
    const fs::path build = product_program_.parent_path().parent_path(), install = root_ / "installed";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "lib" / "ferrow");
    for (const auto& entry : fs::directory_iterator(build / "tools" / "bin")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ferrow") && name != "ferrow-launcher") {
        fs::create_symlink(fs::canonical(build / "tools" / "bin" / "ferrow-launcher"), install / "bin" / name);
      }
    }
    for (const char* library : {"ferrow.so", "be_encoder.so"}) {
      fs::create_symlink(fs::canonical(build / "lib" / library), install / "lib" / "ferrow" / library);
    }
    store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText(install.string()));
    return install;
  }
  void SetDword(const std::string& name, uint32_t value) {
    store_->Write(edition_.RegistryRoot, name, compat::SettingValue::MakeNumber(value));
  }
  void DeleteValue(const std::string& name) { store_->Delete(edition_.RegistryRoot, name); }
  void UseFixture(const std::string& json) {
    WriteText(root_ / "fixture.json", json);
    setenv("FERROW_MANAGER_FIXTURE", (root_ / "fixture.json").c_str(), 1);
  }

  ManagerProcess& Start(const std::vector<std::string>& args = {}) { return StartProgram(program_, args); }
  ManagerProcess& StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const int n = static_cast<int>(managers_.size());
    managers_.push_back(std::make_unique<ManagerProcess>(program, args, root_ / ("out" + std::to_string(n)),
                                                         root_ / ("err" + std::to_string(n)), input_, terminal_));
    EXPECT_GT(managers_.back()->Pid(), 0);
    return *managers_.back();
  }
  // Starts a Manager and waits until it has started (its window is there and its start-up is done).
  ManagerProcess& StartServing(const std::vector<std::string>& args = {}) {
    return StartServingProgram(program_, args);
  }
  ManagerProcess& StartServingProgram(const std::filesystem::path& program,
                                      const std::vector<std::string>& args = {}) {
    ManagerProcess& manager = StartProgram(program, args);
    EXPECT_TRUE(WaitUntil([&] {
      return (WindowUp() && manager.Out().find("Pemmet Manager is running.") != std::string::npos) ||
             !manager.Running();
    })) << manager.Err();
    EXPECT_TRUE(manager.Running()) << manager.Err();
    return manager;
  }
  // Runs the request tool (tools/reqtool) with `args` to its end; its exit code and what it printed.
  std::pair<std::optional<int>, std::string> RunRequestTool(const std::vector<std::string>& args) {
    ManagerProcess& tool = StartProgram(tool_program_, args);
    const std::optional<int> code = tool.Wait();
    return {code, tool.Out()};
  }
  // Runs the shell host (tools/ferrow-shell) of the library pemmetcb with `args` to its end, the script's
  // answers `answers` (kept in root_/answers); its exit code and what it printed, output and errors.
  std::pair<std::optional<int>, std::string> RunShellHost(std::vector<std::string> args, const std::string& answers) {
    WriteText(root_ / "answers", answers);
    args.insert(args.begin(), {"--library", "pemmetcb", "--script", (root_ / "answers").string()});
    ManagerProcess& run = StartProgram(tool_program_.parent_path().parent_path() / "ferrow-shell" / "ferrow-shell", args);
    const std::optional<int> code = run.Wait();
    return {code, run.Out() + run.Err()};
  }
  bool WindowUp() { return windows_->FindWindow(edition_.WindowClassName) != compat::kNoWindow; }
  bool ChannelObjectsExist() {
    try {
      compat::NamedSharedMemory::Open(edition_.MappingName);
      return true;
    } catch (const std::exception&) {
    }
    for (const std::string& name : {edition_.SemTakenName, edition_.SemCompleteName, edition_.SemExtendedName}) {
      try {
        compat::NamedSemaphore::Open(name);
        return true;
      } catch (const std::exception&) {
      }
    }
    return false;
  }
  bool PostToManager(uint32_t message, uint32_t wparam, int32_t lparam) {
    const compat::Hwnd window = windows_->FindWindow(edition_.WindowClassName);
    return window != compat::kNoWindow && windows_->PostMessage(window, message, wparam, lparam);
  }
  std::filesystem::path WorkingFolder() const { return root_ / "cache" / ("$" + edition_.ExplorerTitle + "$"); }

  // One request through the channel, as the extension's client makes it. `fill` writes the arguments.
  template <typename Fill>
  Reply Request(int32_t code, Fill fill, int32_t family = 9) {
    Reply reply;
    auto mapping = compat::NamedSharedMemory::Open(edition_.MappingName);
    auto taken = compat::NamedSemaphore::Open(edition_.SemTakenName);
    auto complete = compat::NamedSemaphore::Open(edition_.SemCompleteName);
    auto extended = compat::NamedSemaphore::Open(edition_.SemExtendedName);
    auto clients_lock = compat::NamedRobustMutex::Open(request_channel::LockName(edition_));
    if (clients_lock.Lock(kHarnessFarTooLate) == compat::NamedRobustMutex::LockResult::kTimedOut) {
      throw std::runtime_error("the clients' lock is held");
    }
    struct Unlock {
      compat::NamedRobustMutex& mutex;
      ~Unlock() { mutex.Unlock(); }
    } unlock{clients_lock};
    auto& record = *static_cast<KernelRequest*>(mapping.Data());
    const uint32_t sequence = request_channel::ClaimSequence(record, kHarnessFarTooLate);
    if (sequence == 0) throw std::runtime_error("no sequence");
    record.FamilyCode = family;
    record.CommandCode = code;
    record.ErrorCode = 0;
    record.InfoFlag = 0;
    record.IntResult = 0;
    record.TextResult.Assign("");
    record.ExtendedWaitMs = 0;
    fill(record);
    for (auto* semaphore : {&taken, &complete, &extended}) {
      while (semaphore->TryWait() == compat::WaitResult::kSignalled) {
      }
    }
    request_channel::PublishSequence(record, sequence);
    if (!PostToManager(request_channel::kRequestMessage, 0, 0)) throw std::runtime_error("no Manager window");
    if (taken.Wait(kHarnessFarTooLate) != compat::WaitResult::kSignalled) throw std::runtime_error("not taken");
    if (complete.Wait(kHarnessFarTooLate) != compat::WaitResult::kSignalled) throw std::runtime_error("not completed");
    if (request_channel::ReadReplyState(record, sequence) == request_channel::ReplyState::kExtended) {
      reply.Extended = true;
      reply.ExtendedWaitMs = record.ExtendedWaitMs;
      if (extended.Wait(std::chrono::milliseconds(record.ExtendedWaitMs)) != compat::WaitResult::kSignalled) {
        throw std::runtime_error("extended wait ran out");
      }
    }
    if (request_channel::ReadReplyState(record, sequence) != request_channel::ReplyState::kServed) {
      throw std::runtime_error("the reply is not marked served");
    }
    reply.ErrorCode = record.ErrorCode;
    reply.ErrorSource = record.ErrorSource.str();
    reply.ErrorDetail = record.ErrorDetail.str();
    reply.IntResult = record.IntResult;
    reply.TextResult = record.TextResult.str();
    reply.InfoFlag = record.InfoFlag;
    reply.InfoText = record.InfoText.str();
    reply.IdArg = record.IdArg;
    reply.IdArg2 = record.IdArg2;
    reply.Title = record.TrackRecord.Title.str();
    return reply;
  }
  Reply Request(int32_t code, int32_t family = 9) {
    return Request(code, [](KernelRequest&) {}, family);
  }

  std::filesystem::path root_;
  std::string input_ = "/dev/null";  // the next Manager's standard input
  TerminalRole terminal_ = TerminalRole::kNone;  // how it holds that input when it is a terminal
  EditionIdentity edition_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::filesystem::path program_;          // the test build, pemdok-fixture
  std::filesystem::path product_program_;  // the product, pemdok
  std::filesystem::path tool_program_;     // the request tool
  std::unique_ptr<compat::WindowSystem> windows_;
  std::optional<compat::ScopedWindowSystem> as_process_windows_;
  std::vector<std::unique_ptr<ManagerProcess>> managers_;
};

}  // namespace manager_test
