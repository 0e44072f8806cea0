// The Manager's test build (pemdok-fixture) for benchmarks that talk to it: started once under a private name
// prefix, settings root and cache, with the player of a fixture, and ended with the run.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "compat/ipc/runtime_dir.h"
#include "compat/settings/settings_store.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client.h"

extern char** environ;

namespace bench_manager {

inline std::filesystem::path BuildFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The fixture of a player with `tracks` tracks: artist, album, title, genre, numbers and a codec each.
inline std::string PlayerJson(int tracks) {
  const char* genres[] = {"Rock", "Pop", "Jazz", "Blues", "Classical", "Folk"};
  std::string json = R"({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 2048000,
  "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1, "HasPlaylists": 1, "CanSearch": 1},
  "tracks": [)";
  for (int i = 0; i < tracks; ++i) {
    if (i > 0) json += ",\n";
    json += "{\"id\": " + std::to_string(i + 1) + ", \"artist\": \"Artist " + std::to_string(i % 500) +
            "\", \"album\": \"Album " + std::to_string(i % 1005) + "\", \"title\": \"Title " +
            std::to_string(i * 7919 % tracks) + " of the day\", \"genre\": \"" + genres[i % 6] +
            "\", \"tracknum\": " + std::to_string(1 + i % 14) + ", \"year\": " + std::to_string(1960 + i % 61) +
            ", \"length\": " + std::to_string(60 + i * 37 % 400) + ", \"bitrate\": " + std::to_string(128 + 32 * (i % 3)) +
            ", \"samplerate\": 44100, \"size\": " + std::to_string(1000000 + i * 13) + ", \"codec\": \"" +
            (i % 4 == 0 ? "wma" : "mp3") + "\"}";
  }
  return json + "]}";
}

// A port of 127.0.0.1 that no one listens on now; 0 when none was found.
inline int FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe >= 0) ::close(probe);
  return port;
}

// The Manager program with its settings (installed with device support; the web server off, or on
// `web_port` with the Default skin placed as the set-up tool places it) and the player of `fixture`, in a
// folder of its own; ended by SIGTERM.
class ManagerUnderTest {
 public:
  ManagerUnderTest(const std::filesystem::path& root, const std::string& fixture, int web_port = 0)
      : root_(root), web_port_(web_port) {
    std::filesystem::create_directories(root_ / "data");
    ::setenv("FERROW_SETTINGS_ROOT", (root_ / "settings").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    std::ofstream(root_ / "fixture.json") << fixture;
    ::setenv("FERROW_MANAGER_FIXTURE", (root_ / "fixture.json").c_str(), 1);
    compat::FileSettingsStore store(root_ / "settings");
    store.CreateKey(theEdition.RegistryRoot);
    store.CreateKey(theEdition.SharedRegistryRoot);
    store.Write(theEdition.RegistryRoot, "Zev_InstallResult", compat::SettingValue::MakeNumber(0x20000000 | 0x20000));
    store.Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText((root_ / "data").string()));
    store.Write(theEdition.RegistryRoot, "Skr_Disable", compat::SettingValue::MakeNumber(web_port == 0 ? 1 : 0));
    if (web_port != 0) {
      store.Write(theEdition.RegistryRoot, "Skr_PortF", compat::SettingValue::MakeNumber(static_cast<uint32_t>(web_port)));
      std::filesystem::create_directories(root_ / "data" / "skins");
      std::filesystem::copy(FERROW_SOURCE_SKINS "/Default", root_ / "data" / "skins" / "Default",
                            std::filesystem::copy_options::recursive);
    }

    const std::string path = (BuildFolder() / "manager" / "pemdok-fixture").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ManagerUnderTest() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Waits until a client gets the player's tracks from the Manager (without `tracks`: until the Manager's
  // window is there); false when it never does.
  bool WaitServing(bool tracks = true) {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 2000; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (compat::TheWindowSystem().FindWindow(theEdition.WindowClassName) != compat::kNoWindow) {
        if (!tracks) return true;
        try {
          KernelDeviceClient client;
          KernelId id;
          _AUDIODATA record;
          if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) == 1 &&
              client.FirstTrackWithInfo(id, &record) != 0) {
            return true;
          }
        } catch (const std::exception&) {  // not serving yet
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  const std::filesystem::path& Root() const { return root_; }
  pid_t Pid() const { return pid_; }
  // The web server's port; 0 when it is off.
  int WebPort() const { return web_port_; }

 private:
  std::filesystem::path root_;
  int web_port_ = 0;
  pid_t pid_ = -1;
};

// The benchmarks of the program with a Manager serving `fixture` (set as `*manager` while they run), its web
// server on a free port when `web`.
inline int RunWithManager(int argc, char** argv, const std::string& fixture, ManagerUnderTest** manager,
                          bool web = false) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string prefix = "bench" + std::to_string(::getpid());
  ::setenv(compat::kNamePrefixVariable, prefix.c_str(), 1);
  theEdition.InitFromModulePath("pemdok");
  const auto root = std::filesystem::temp_directory_path() / ("ferrow-" + prefix);
  {
    ManagerUnderTest running(root, fixture, web ? FreePort() : 0);
    *manager = &running;
    benchmark::RunSpecifiedBenchmarks();
    *manager = nullptr;
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(compat::RuntimeDir(), ignored);
  return 0;
}

}  // namespace bench_manager
