/*
 * Turns the groups of a finished transfer into playlists on the player. Each group's value is a
 * list of source paths split at '|'; every path is mapped to its track key, the key to a track on
 * the device, and the tracks found are handed to the installed playlist service. A path that
 * cannot be matched is logged and left out, so one missing track does not stop its playlist.
 */
#include "explorer/transfer/auto_playlists.h"

#include <algorithm>
#include <vector>

#include "core/util/message_box.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/trim.h"
#include "explorer/common/player_answer.h"
#include "explorer/transfer/transfer_engine.h"

// "Rock/Best/" becomes "Rock - Best": the last slash is dropped first, or the name would end in a
// separator.
std::string AutoPlaylistName(std::string_view group) {
  std::string name(TrimText(group));
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::string result;
  for (const char c : name) result += c == '/' ? std::string(" - ") : std::string(1, c);
  return result;
}

int BuildAutoPlaylists(CTransferDialog& dialog, TempFile& log, const PlaylistSourceMap& groups, const TrackKeyMap& keys,
                       bool ask) {
  const auto& entries = groups.Entries();
  // Tracks outside a named group do not count, so with no named group the user is not asked.
  if (std::none_of(entries.begin(), entries.end(), [](const auto& entry) { return !entry.first.empty(); })) return 0;
  if (ask) {
    // Read only when asking is wanted; a caller passing `ask` as false gets playlists whatever
    // this setting says.
    if (RegistryDwordOr("JB_Tx_DisableAskAutoPlaylistCreation", 0) != 0) return 0;
    if (ShowMessage("Directories and/or playlists were transferred.  Would you like to generate playlists out of them?",
                    compat::kMbYesNo | compat::kMbIconQuestion) != compat::kIdYes)
      return 0;
  }
  KernelDevice& device = dialog.Device();
  device.InvalidateTrackIndex();
  const TransferShellServices services = InstalledTransferShellServices();
  int created = 0;
  for (const auto& [group, value] : entries) {
    const std::string key(TrimText(group));
    if (key.empty()) continue;
    log.WriteString(Printf("\nAttempting to automatically build playlist '%s'.", key.c_str()));
    std::vector<KernelId> tracks;
    // For "a|b" begin takes 0, 2 and then 4, which ends the loop. After a trailing '|' begin
    // equals the size, and the empty item found there ends it.
    for (std::size_t begin = 0; begin <= value.size();) {
      std::size_t end = value.find('|', begin);
      if (end == std::string::npos) end = value.size();
      const std::string path(TrimText(std::string_view(value).substr(begin, end - begin)));
      begin = end + 1;
      if (path.empty()) break;
      const auto found = keys.find(path);
      // A path without a record and one with an empty key are treated alike.
      if (found == keys.end() || found->second.empty()) {
        log.WriteString(Printf("Could not find matching track for %s...skipping.", path.c_str()));
        continue;
      }
      KernelId id;
      // A result other than 0 means found, with `id` filled in.
      if (device.FindTrackByKey(found->second.c_str(), id) != 0) {
        _AUDIODATA record;
        device.GetTrackInfo(id, record);
        log.WriteString(Printf("Added: %s - %s - %s", record.Artist.c_str(), record.Album.c_str(), record.Title.c_str()));
        tracks.push_back(id);
      } else {
        log.WriteString("Lookup failed, item not added.");
      }
    }
    const std::string name = AutoPlaylistName(group);
    // Called even when no track was found. Without an installed service the -1 is logged like any
    // other failure.
    const int items = services.createPlaylist ? services.createPlaylist(name, tracks) : -1;
    // Tested before the general negative check so that a refusal gets its own message.
    if (items == kPlaylistRefused) {
      log.WriteString(Printf("Playlist '%s' was not created with its tracks: the player refused it.", name.c_str()));
    } else if (items < 0) {
      log.WriteString(Printf("Playlist '%s' was not created, either because of an error, or because it already exists.",
                             name.c_str()));
    } else {
      log.WriteString(Printf("Playlist '%s' created with %d items.", name.c_str(), items));
      ++created;
    }
  }
  // Sent once after all groups, even if none was created.
  if (services.notifyPlaylistsChanged) services.notifyPlaylistsChanged();
  return created;
}
