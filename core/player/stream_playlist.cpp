/*
 * Writes the chosen tracks to a temporary M3U playlist and has the shell open it.
 * StreamSelectionToPlayer first checks that the device and the settings allow streaming, then
 * picks the web server port from the device's code. Each unlocked track gives a caption line
 * followed by its location, either the device's local path or a URL on this computer's server.
 * Every line passes through the control-character filter, so a tag cannot break the line
 * structure.
 */
#include "core/player/stream_playlist.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "compat/ui/ui_services.h"
#include "core/player/track_names.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"

namespace {

// Codes are compared whole, so "cb" does not catch "cbim". Rows may share a value name and still
// differ in default, as "ih" (8049) and "nr" (8048) do.
struct PortRow {
  const char* code;
  const char* valueName;
  int defaultPort;
};

// The codes the second-generation Manager hands out: its server listens on "Skr_PortF".
constexpr PortRow kPortRows[] = {
    {"pw", "Skr_PortV", 8046},   {"dj", "Skr_PortB", 8047},   {"nr", "Skr_PortF", 8048},
    {"eg", "Skr_PortF", 8048},   {"km", "Skr_PortF", 8048},   {"ih", "Skr_PortF", 8049},
    {"m2", "Skr_PortW", 8042},   {"hd", "Skr_PortH", 8043},   {"pc", "Skr_PortL", 8050},
    {"cbim", "Skr_PortF", 8048}, {"cbsd", "Skr_PortF", 8048}, {"cb", "Skr_PortF", 8048},
    {"caim", "Skr_PortF", 8048}, {"casd", "Skr_PortF", 8048}, {"ca", "Skr_PortF", 8048},
    {"rt", "Skr_PortF", 8048},   {"sbim", "Skr_PortF", 8048}, {"sbsd", "Skr_PortF", 8048},
    {"misc", "Skr_PortF", 8048},
};

uint32_t TickCount() {
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps after about 49.7 days; it only serves to name the playlist
  // file.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WriteLine(std::ofstream& file, std::string_view text) {
  file << PlaylistLineText(text) << "\r\n";
}

}  // namespace

std::string TrackStreamUrl(KernelDevice& device, const KernelId& id, int port) {
  // Each word goes through uint32_t first, or a negative one would be sign-extended over the upper
  // half. Words -1 and 2 give 0x2FFFFFFFF, that is 12884901887.
  const uint64_t number = static_cast<uint64_t>(static_cast<uint32_t>(id.Id[0])) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(id.Id[1])) << 32);
  char head[96];
  std::snprintf(head, sizeof head, "http://127.0.0.1:%d/stream/%" PRIu64 "/", port, number);
  return head + FormatStreamUrlName(device, id);
}

int StreamPortForDevice(std::string_view deviceCode) {
  if (deviceCode == "j1") {
    int32_t useClDriver = 1;
    ReadRegistryDword("JB_UseCLDriver", useClDriver);
    return useClDriver != 0 ? EffectiveWebPort("Skr_PortX", 8045) : EffectiveWebPort("Skr_Port1", 8044);
  }
  for (const PortRow& row : kPortRows) {
    if (deviceCode == row.code) return EffectiveWebPort(row.valueName, row.defaultPort);
  }
  return EffectiveWebPort("Skr_PortX", 8045);
}

std::string PlaylistLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the test below,
    // turning accented letters into spaces.
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u != 0x7F ? c : ' ';
  }
  return out;
}

void StreamSelectionToPlayer(KernelDevice& device, const std::vector<KernelId>& tracks) {
  const bool playsOnComputer = device.CanPlayOnComputer() != 0;
  // Either ability is enough: the track database, or files the computer can play itself.
  if (device.HasTrackDatabase() == 0 && !playsOnComputer) {
    ShowMessage("Rushcast mode is only supported by Vazevev-type devices.  Please choose another stream option.",
                compat::kMbIconInformation);
    return;
  }
  int32_t disabled = 0;
  ReadRegistryDword("Skr_Disable", disabled);
  if (disabled != 0) {
    ShowMessage(theEdition.ServerTitle +
                    " must be enabled for Rushcast Mode.\nPlease re-enable it and then try again.",
                compat::kMbIconInformation);
    return;
  }

  const std::string folder = MakeCleanTempFolder("flumera");
  // Joined without a separator, so the folder text has to end in one.
  const std::string path = folder + std::to_string(TickCount()) + ".m3u";
  const int port = StreamPortForDevice(device.GetLauncherSuffix(KernelId()));

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return;
  WriteLine(file, "#EXTM3U");
  bool lockedShown = false;
  for (const KernelId& id : tracks) {
    _AUDIODATA record;
    device.GetTrackInfo(id, record);
    if (record.Locked != 0) {
      // The notice appears once per call, however many locked tracks are skipped.
      if (!lockedShown) {
        lockedShown = true;
        ShowMessage("Locked tracks cannot be streamed off of the player.", compat::kMbIconInformation);
      }
      continue;
    }
    WriteLine(file, "#EXTINF:" + std::to_string(record.Length) + "," + FormatTrackCaption(device, id));
    if (playsOnComputer) {
      WriteLine(file, device.GetArtworkPath(id));
    } else {
      WriteLine(file, TrackStreamUrl(device, id, port));
    }
  }
  // Closed before the shell call, so that buffered lines are in the file when the player reads it.
  file.close();
  ShellOpenDocument(path);
}
