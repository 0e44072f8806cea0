// FLAC to MP3 (CBR 128 kbit/s, joint stereo) of a generated 3-minute file: the transfer's two jobs
// (decoding through the configured libFLAC into the intermediate WAV, encoding that through our
// encoder library) against the Debian programs doing the same: `flac -d` writing the WAV file, then
// `lame -b 128 -m j`. Wall-clock times (the programs run as child processes).
//
// bench-libs: explorer_transcode core compat FLAC
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "explorer/transcode/codec_jobs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The settings and files of the run: a private settings root naming libFLAC and the build tree's
// installation folder (for the encoder library), and the source file.
class TranscodeWorld {
 public:
  TranscodeWorld() {
    std::string pattern = (fs::temp_directory_path() / "transcode-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    scoped_.emplace(store_);
    theEdition.InitFromPath("pemmetcb.so");
    store_->CreateKey(theEdition.SharedRegistryRoot);
    const fs::path tools = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools";
    store_->Write(theEdition.SharedRegistryRoot, "", compat::SettingValue::MakeText(tools.string()));
    store_->Write(theEdition.SharedRegistryRoot, "libFLAC.dll", compat::SettingValue::MakeText("libFLAC.so.12"));
    ok_ = WriteSource(Path("source.flac"));
  }
  ~TranscodeWorld() {
    scoped_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  bool Ok() const { return ok_; }
  std::string Path(const char* name) const { return (root_ / name).string(); }

 private:
  // Three minutes of two tones under a little noise (so that neither coder has it easy).
  static bool WriteSource(const std::string& path) {
    constexpr uint32_t kRate = 44100;
    constexpr uint32_t kFrames = 180 * kRate;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> block(2 * 4096);
    uint32_t noise = 1;
    for (uint32_t done = 0; ok && done < kFrames; done += 4096) {
      const uint32_t count = std::min<uint32_t>(4096, kFrames - done);
      for (uint32_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(done + i) / kRate;
        for (int c = 0; c < 2; ++c) {
          noise = noise * 214013 + 2531011;
          block[2 * i + c] = static_cast<FLAC__int32>(8000 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                                                      4000 * std::sin(2 * M_PI * 1375 * t * (1 + c)) +
                                                      static_cast<int>((noise >> 16) & 0x7FF) - 1024);
        }
      }
      ok = FLAC__stream_encoder_process_interleaved(encoder, block.data(), count);
    }
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    return ok;
  }

  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
  bool ok_ = false;
};

TranscodeWorld& World() {
  static TranscodeWorld world;
  return world;
}

// Runs a program (looked up in PATH) to its end; true when it exits with 0.
bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FlacToMp3Jobs(benchmark::State& state) {
  TranscodeWorld& world = World();
  if (!world.Ok()) return state.SkipWithError("no source file");
  for (auto _ : state) {
    if (RunDecodeJob(DecodeJob{world.Path("source.flac"), world.Path("ours.wav")}) != 0 ||
        RunEncodeJob(EncodeJob{world.Path("ours.wav"), world.Path("ours.mp3"), 2, false, 128}) != 0)
      return state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_FlacToMp3Jobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlacAndLamePrograms(benchmark::State& state) {
  TranscodeWorld& world = World();
  if (!world.Ok()) return state.SkipWithError("no source file");
  for (auto _ : state) {
    if (!RunProgram({"flac", "-d", "-f", "-s", "-o", world.Path("theirs.wav"), world.Path("source.flac")}) ||
        !RunProgram({"lame", "--quiet", "-b", "128", "-m", "j", world.Path("theirs.wav"), world.Path("theirs.mp3")}))
      return state.SkipWithError("flac or lame failed (scripts/install-deps installs them)");
  }
}
BENCHMARK(BM_FlacAndLamePrograms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
