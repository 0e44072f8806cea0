// demo-player OUTDIR: writes the emulated player of the demo Manager, OUTDIR/player.json (an Oru Dovev
// holding one track, which keeps what it is sent in the user's data folder, "demo-player") and that
// track, OUTDIR/one.mp3: a few seconds of tune encoded by libmp3lame with its ID3 tag, so that the track
// plays in a browser and copies back as a real MP3.
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kNoteMs = 500;
// A rising and falling arpeggio (Hz): C, E, G, C', G, E, C, then the chord's root again.
constexpr double kNotes[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 261.63, 261.63};

std::vector<int16_t> Tune() {
  const int note_samples = kSampleRate * kNoteMs / 1000;
  std::vector<int16_t> samples;
  samples.reserve(std::size(kNotes) * note_samples);
  for (double frequency : kNotes) {
    for (int i = 0; i < note_samples; ++i) {
      // A soft start and a falling end, so the notes do not click.
      const double t = static_cast<double>(i) / kSampleRate;
      const double envelope = std::min(1.0, i / 441.0) * std::exp(-3.0 * t);
      const double wave = std::sin(2 * M_PI * frequency * t) + 0.3 * std::sin(4 * M_PI * frequency * t);
      samples.push_back(static_cast<int16_t>(9000 * envelope * wave));
    }
  }
  return samples;
}

bool EncodeMp3(const std::vector<int16_t>& samples, const std::filesystem::path& out_path) {
  lame_global_flags* lame = lame_init();
  if (lame == nullptr) return false;
  lame_set_in_samplerate(lame, kSampleRate);
  lame_set_num_channels(lame, 1);
  lame_set_mode(lame, MONO);
  lame_set_brate(lame, 128);
  id3tag_init(lame);
  id3tag_add_v2(lame);
  id3tag_set_title(lame, "One");
  id3tag_set_artist(lame, "Ann");
  id3tag_set_album(lame, "First");
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return false;
  }
  std::vector<unsigned char> mp3(samples.size() * 5 / 4 + 7200 + 16384);
  int written = lame_encode_buffer(lame, samples.data(), samples.data(), static_cast<int>(samples.size()), mp3.data(),
                                   static_cast<int>(mp3.size()));
  if (written >= 0) {
    const int flushed = lame_encode_flush(lame, mp3.data() + written, static_cast<int>(mp3.size()) - written);
    written = flushed < 0 ? flushed : written + flushed;
  }
  lame_close(lame);
  if (written < 0) return false;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(mp3.data()), written);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: demo-player OUTDIR" << std::endl;
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::vector<int16_t> samples = Tune();
  const std::filesystem::path track = folder / "one.mp3";
  if (!EncodeMp3(samples, track)) {
    std::cerr << "demo-player: cannot write " << track.string() << std::endl;
    return 1;
  }
  const nlohmann::json file = {{"storage", 0},        {"fid", 1},           {"generation", 1},
                               {"codec", "mp3"},      {"name", "one.mp3"},  {"title", "One"},
                               {"artist", "Ann"},     {"source", "First"},
                               {"duration_ms", samples.size() * 1000 / kSampleRate},
                               {"content_file", track.string()}};
  // A player keeps what it was sent: the demo Manager keeps it in the user's data folder. It counts its
  // files in the clusters of the Dovev's file system, with the margin the device library counts for each.
  const nlohmann::json player = {
      {"keep_state", "demo-player"},
      {"players", {{{"path", "emu:1"}, {"name", "Oru Dovev"}, {"cluster_size", 16384}, {"files", {file}}}}}};
  std::ofstream out(folder / "player.json", std::ios::trunc);
  out << player.dump(2) << "\n";
  if (!out) {
    std::cerr << "demo-player: cannot write " << (folder / "player.json").string() << std::endl;
    return 1;
  }
  return 0;
}
