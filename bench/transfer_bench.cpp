// Whole transfers as a user waits for them, against the bare device path. Wall-clock times of child
// processes; each run starts on an empty emulated Oru player (the Manager is started again between
// runs, outside the measured time).
//   - 50 MP3 files (24 MB): the launcher (ferrowcbim) sending them through the Manager's test build
//     (pemdok-fixture, the Oru driver on the emulated player) against orudevice-fixture sending the
//     same files in one run through the device API.
//   - An album of 12 FLAC files (30 seconds each): the launcher converting them to MP3 (CBR 128) on
//     the way against `flac -d` piped into `lame` for one file after the other, then
//     orudevice-fixture sending the MP3s.
//
// bench-libs: explorer_transfer core compat FLAC
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compat/ipc/runtime_dir.h"
#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "explorer/common/list_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMp3Files = 50;
constexpr int kAlbumFiles = 12;
constexpr uint32_t kRate = 44100;

// An emulated player with room for everything the runs send.
constexpr const char* kPlayers = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E",
  "cluster_size": 16384, "storage_sizes": [134217728, 1048576], "files": [] } ] })";

fs::path BuildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Runs `args` with standard input from /dev/null and its output into `out` (appended); the exit status,
// or -1 when it did not start.
int Run(const std::vector<std::string>& args, const fs::path& out, pid_t* started = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  if (started != nullptr) {
    *started = pid;
    return 0;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Seconds of two tones under a little noise, as 16-bit stereo samples; `seed` makes each file differ.
std::vector<int16_t> Samples(uint32_t seconds, uint32_t seed) {
  std::vector<int16_t> samples(2 * static_cast<std::size_t>(seconds) * kRate);
  uint32_t noise = seed;
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < 2; ++c) {
      noise = noise * 214013 + 2531011;
      samples[2 * i + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (220 + 20 * seed + 110 * c) * t) +
                                                4000 * std::sin(2 * M_PI * 1375 * t * (1 + c)) +
                                                static_cast<int>((noise >> 16) & 0x7FF) - 1024);
    }
  }
  return samples;
}

bool WriteWav(const fs::path& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
  out << "data";
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
  return static_cast<bool>(out);
}

// A FLAC file of the samples whose comments name the track.
bool WriteFlac(const fs::path& path, const std::vector<int16_t>& samples, const std::string& title) {
  FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (const auto& [field, value] : {std::pair<const char*, std::string>{"ARTIST", "Band"}, {"ALBUM", "Album"},
                                     {"TITLE", title}}) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, field, value.c_str());
    FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
  }
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_metadata(encoder, &comments, 1);
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  std::vector<FLAC__int32> block(samples.begin(), samples.end());
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, block.data(), static_cast<uint32_t>(block.size() / 2));
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  FLAC__metadata_object_delete(comments);
  return ok;
}

// An ID3v1 tag naming the track.
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album) {
  const auto field = [](std::string text, std::size_t size) {
    text.resize(size, '\0');
    return text;
  };
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + "2001" + field("", 30) + '\x11';
}

// The settings, folders and files of the runs, and the Manager serving the emulated player.
class TransferWorld {
 public:
  TransferWorld() {
    std::string pattern = (fs::temp_directory_path() / "transfer-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("FERROW_NAME_PREFIX", ("tb" + std::to_string(::getpid()) + "-").c_str(), 1);
    ::setenv("FERROW_SETTINGS_ROOT", (root_ / "settings").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::unsetenv("FERROW_MANAGER_FIXTURE");
    std::ofstream(root_ / "players.json") << kPlayers;
    ::setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "mp3");
    fs::create_directories(root_ / "album");

    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    EditionIdentity manager;
    manager.InitFromModulePath("pemdok");
    key_ = manager.RegistryRoot;
    store_->CreateKey(manager.RegistryRoot);
    store_->CreateKey(manager.SharedRegistryRoot);
    Set("Zev_InstallResult", 0x20000000 | 0x20000);
    store_->Write(key_, "Gen_AppDataDir", compat::SettingValue::MakeText((root_ / "data").string()));
    Set("Skr_Disable", 1);
    Set("Gen_Tx_AutoCloseDialog", 1);
    Set("Xc2_S11", 0x10002);  // FLAC: convert to MP3
    Set("Xc_MP3_CBRBitrate", 128);
    store_->Write(manager.SharedRegistryRoot, "libFLAC.dll", compat::SettingValue::MakeText("libFLAC.so.12"));

    launcher_ = (BuildDir() / "tools" / "bin" / "ferrowcbim").string();
    // The hand-off list is written under the launcher's edition.
    theEdition.InitFromPath(launcher_);
    ok_ = MakeFiles();
  }
  ~TransferWorld() {
    StopManager();
    std::error_code ignored;
    fs::remove_all(compat::RuntimeDir(), ignored);
    fs::remove_all(root_, ignored);
  }
  bool Ok() const { return ok_; }
  void Set(const std::string& name, uint32_t value) {
    store_->Write(key_, name, compat::SettingValue::MakeNumber(value));
  }
  const std::vector<std::string>& Mp3s() const { return mp3s_; }
  const std::vector<std::string>& Album() const { return album_; }
  fs::path Root() const { return root_; }

  // A new Manager: a new, empty player. False when it does not come up.
  bool StartManager() {
    StopManager();
    const fs::path out = root_ / "manager.txt";
    fs::remove(out);
    if (Run({(BuildDir() / "manager" / "pemdok-fixture").string()}, out, &manager_) != 0) return false;
    for (int i = 0; i < 1000; ++i) {
      if (ReadText(out).find("Pemmet Manager is running.") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void StopManager() {
    if (manager_ <= 0) return;
    ::kill(manager_, SIGTERM);
    ::waitpid(manager_, nullptr, 0);
    manager_ = 0;
  }
  // The launcher sending `files`: its exit status, or -2 when the log does not show every file complete.
  int Launch(const std::vector<std::string>& files) {
    const ListWriteResult list = WriteAudioList(files);
    if (!list.Ok()) return -1;
    const int status = Run({launcher_, list.path}, root_ / "launcher.txt");
    if (status != 0) return status;
    const std::string log = TransferLog();
    std::size_t complete = 0;
    for (std::size_t at = log.find("complete."); at != std::string::npos; at = log.find("complete.", at + 1))
      ++complete;
    return complete == files.size() ? 0 : -2;
  }
  // orudevice-fixture sending `files` into storage 0 in one run: its exit status.
  int SendThroughDeviceApi(const std::vector<std::string>& files) {
    std::vector<std::string> args{(BuildDir() / "tools" / "orudevice" / "orudevice-fixture").string()};
    for (const std::string& file : files) {
      if (args.size() > 1) args.push_back("+");
      args.insert(args.end(), {"send", "0", file});
    }
    args.insert(args.end(), {"+", "close"});
    return Run(args, root_ / "orudevice.txt");
  }
  std::string TransferLog() const {
    return ReadText(root_ / "cache" / ("$" + theEdition.ExplorerTitle + "$") / "reports" / "_txlog.txt");
  }

 private:
  bool MakeFiles() {
    // One encoded MP3 of 30 seconds (480 KB), copied with a tag of its own per file.
    const fs::path wav = root_ / "source.wav";
    const fs::path mp3 = root_ / "source.mp3";
    if (!WriteWav(wav, Samples(30, 1))) return false;
    if (Run({"/usr/bin/lame", "--quiet", "-b", "128", wav.string(), mp3.string()}, root_ / "lame.txt") != 0)
      return false;
    fs::remove(wav);
    const std::string audio = ReadText(mp3);
    for (int i = 0; i < kMp3Files; ++i) {
      const std::string title = "Song " + std::to_string(i + 1);
      const fs::path path = root_ / "mp3" / (title + ".mp3");
      std::ofstream(path, std::ios::binary) << audio << Id3v1(title, "Band", "Bench");
      mp3s_.push_back(path.string());
    }
    for (int i = 0; i < kAlbumFiles; ++i) {
      const std::string title = "Track " + std::to_string(i + 1);
      const fs::path path = root_ / "album" / (title + ".flac");
      if (!WriteFlac(path, Samples(30, static_cast<uint32_t>(i + 2)), title)) return false;
      album_.push_back(path.string());
    }
    return true;
  }

  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::string key_;
  std::string launcher_;
  pid_t manager_ = 0;
  std::vector<std::string> mp3s_;
  std::vector<std::string> album_;
  bool ok_ = false;
};

TransferWorld& World() {
  static TransferWorld world;
  return world;
}

// Runs `work` once per iteration after `prepare` (not timed); fails the benchmark on a non-zero status.
template <typename Prepare, typename Work>
void Timed(benchmark::State& state, Prepare prepare, Work work) {
  TransferWorld& world = World();
  if (!world.Ok()) {
    state.SkipWithError("could not make the files");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool prepared = prepare();
    state.ResumeTiming();
    if (!prepared) {
      state.SkipWithError("the Manager did not start");
      break;
    }
    const int status = work();
    if (status != 0) {
      state.SkipWithError(("exit status " + std::to_string(status) + "\n" + world.TransferLog()).c_str());
      break;
    }
  }
  world.StopManager();
}

void BM_LauncherSendsMp3s(benchmark::State& state) {
  TransferWorld& world = World();
  world.Set("Xc2_On", 0);
  Timed(state, [&] { return world.StartManager(); }, [&] { return world.Launch(world.Mp3s()); });
}

void BM_OruDeviceSendsMp3s(benchmark::State& state) {
  TransferWorld& world = World();
  Timed(state, [] { return true; }, [&] { return world.SendThroughDeviceApi(world.Mp3s()); });
}

void BM_LauncherConvertsFlacAlbum(benchmark::State& state) {
  TransferWorld& world = World();
  world.Set("Xc2_On", 1);
  Timed(state, [&] { return world.StartManager(); }, [&] { return world.Launch(world.Album()); });
  world.Set("Xc2_On", 0);
}

// flac -d | lame for one file after the other, then the MP3s sent through the device API.
void BM_FlacLameThenSend(benchmark::State& state) {
  TransferWorld& world = World();
  const fs::path folder = world.Root() / "lame";
  Timed(
      state, [&] { return fs::remove_all(folder), fs::create_directories(folder); },
      [&] {
        std::vector<std::string> mp3s;
        for (const std::string& flac : world.Album()) {
          const std::string mp3 = (folder / (fs::path(flac).stem().string() + ".mp3")).string();
          const std::string pipe = "flac -d -c -s '" + flac + "' | lame --quiet -b 128 -m j - '" + mp3 + "'";
          if (const int status = Run({"/bin/sh", "-c", pipe}, world.Root() / "pipe.txt"); status != 0) return status;
          mp3s.push_back(mp3);
        }
        return world.SendThroughDeviceApi(mp3s);
      });
}

}  // namespace

BENCHMARK(BM_LauncherSendsMp3s)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OruDeviceSendsMp3s)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherConvertsFlacAlbum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacLameThenSend)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
