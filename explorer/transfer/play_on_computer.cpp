/*
 * Sends device tracks to the computer's player by one of two routes. PlayOnComputer lets
 * ServesStreams choose: either the selection goes to StreamSelectionToPlayer and nothing is
 * copied, or names are planned, the tracks copied, and a playlist of the copies that succeeded is
 * written and opened. PlayTracksOnComputer supplies the dialog and log that this needs.
 */
#include "explorer/transfer/play_on_computer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/player/stream_playlist.h"
#include "core/player/track_names.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/transfer/copy_names.h"
#include "explorer/transfer/copy_to_pc.h"
#include "explorer/transfer/playlist_files.h"

namespace {

// Whether the Manager's web server streams this device's tracks (the stream command's conditions).
bool ServesStreams(KernelDevice& device) {
  uint32_t disabled = 0;
  ReadRegistryDword("Skr_Disable", disabled);
  return disabled == 0 && (device.HasTrackDatabase() != 0 || device.CanPlayOnComputer() != 0);
}

uint32_t TickCount() {
  using namespace std::chrono;
  // Wraps after 2^32 milliseconds, about 49.7 days; it only helps to name the playlist.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void PlayOnComputer(CTransferDialog& dialog, TempFile& log, const std::vector<KernelId>& tracks) {
  KernelDevice& device = dialog.Device();
  if (ServesStreams(device)) {
    StreamSelectionToPlayer(device, tracks);
    return;
  }
  const std::string folder = MakeCleanTempFolder("flumera");
  CopyNameClaims claims;
  std::vector<CopyEntry> entries;
  std::vector<std::pair<KernelId, std::string>> order;  // every playable track with its copy's path
  bool lockedShown = false;
  for (const KernelId& id : tracks) {
    _AUDIODATA record;
    device.GetTrackInfo(id, record);
    if (record.Locked != 0) {
      // Shown once, however many locked tracks the selection holds; the others are passed over
      // silently.
      if (!lockedShown) ShowMessage(kLockedContentMessage, compat::kMbIconInformation);
      lockedShown = true;
      continue;
    }
    bool duplicate = false;
    const std::string name = claims.Claim(folder, CopyFileNameOfTrack(device, id), &id, duplicate);
    // A track reported as a duplicate gets no second copy but still joins `order`, so the playlist
    // repeats it.
    if (!duplicate) entries.push_back({id, kCopyKindTrack, name, folder});
    order.emplace_back(id, folder + name);
  }
  // Maps each planned path to the path of the copy made; the playlist lists the latter.
  std::map<std::string, std::string> copies;
  const std::vector<std::string> made = CopyToPc(dialog, log, folder, entries, &copies);
  if (made.empty()) return;
  std::string text = "#EXTM3U\r\n";
  for (const auto& [id, planned] : order) {
    const auto copy = copies.find(planned);
    if (copy == copies.end()) continue;  // not made: not listed
    _AUDIODATA record;
    device.GetTrackInfo(id, record);
    text += PlaylistLineText("#EXTINF:" + std::to_string(record.Length) + "," + FormatTrackCaption(device, id)) + "\r\n";
    text += PlaylistLineText(copy->second) + "\r\n";
  }
  bool unused = false;
  const std::string playlist = folder + claims.Claim(folder, std::to_string(TickCount()) + ".m3u", nullptr, unused);
  // O_EXCL makes the open fail if the name already exists, so no file is overwritten.
  const int fd = ::open(playlist.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = compat::WriteAll(fd, text);
  // close comes first in the test, so it runs even after a failed write; its own result counts
  // because a write error may surface only there.
  if (::close(fd) == 0 && written) ShellOpenDocument(playlist);
}

void PlayTracksOnComputer(KernelDevice& device, const std::vector<KernelId>& tracks) {
  CTransferDialog dialog(device);
  // Named, so that it lives until the function returns.
  const ShownCopyDialog shown(dialog);
  TransferLogFile log;
  log.Begin();
  PlayOnComputer(dialog, log, tracks);
  log.Close();
}
