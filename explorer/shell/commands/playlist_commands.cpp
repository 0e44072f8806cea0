#include "explorer/shell/commands/playlist_commands.h"

#include <algorithm>
#include <exception>
#include <numeric>

#include "core/device/id_ordering.h"
#include "core/player/track_names.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/tool_commands.h"
#include "explorer/shell/commands/shell_notify.h"
#include "explorer/shell/namespace/folder_builder.h"

namespace {

constexpr int32_t kPlaylistTaken = 4;



// The entries of a playlist, each id with its position in the fourth word.
std::vector<KernelId> Entries(KernelDevice& device, const KernelId& playlist) {
  std::vector<KernelId> entries;
  KernelId entry;
  for (int32_t more = device.FirstPlaylistTrack(playlist, entry); more != 0; more = device.NextPlaylistTrack(playlist, entry)) {
    entries.push_back(entry);
  }
  return entries;
}

// Runs `work` on every selected playlist, then commits and refreshes; a failure is reported.
template <typename Work>
void ForEachSelectedPlaylist(const CPidlList& selection, const char* failure, Work work) {
  try {
    KernelDevice& device = NamespaceDevice();
    for (const CPidlLast& item : selection) {
      if (item.Kind() == ItemKind::PlaylistFolder) work(device, item.Id());
    }
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError(failure, error);
  }
}

void PutTracksInto(KernelDevice& device, const KernelId& playlist, const std::vector<KernelId>& tracks) {
  device.ClearTrackList();
  for (const KernelId& track : tracks) device.AddToTrackList(track);
  device.AddListedTracksToPlaylist(playlist);
}

}  // namespace

int CreatePlaylist(bool askName, std::string& name, const std::vector<KernelId>& tracks, bool interactive) {
  if (askName) {
    const std::optional<std::string> chosen = AskName(name);
    if (!chosen) return -1;
    name = *chosen;
  }
  name = TrimBlanks(name);
  if (!name.empty() && name.back() == '\\') name.pop_back();
  if (name.empty()) {
    if (interactive) Inform("Playlist name cannot be blank.");
    return -1;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    KernelId playlist;
    if (device.CreatePlaylist(name.c_str(), playlist) == kPlaylistTaken) {
      if (interactive) {
        Inform("Playlist '" + name + "' already exists.");
        return -1;
      }
      if (RegistryDwordOr("JB_Tx_OverwritePlaylists", 0) == 0) return -1;
      device.DeletePlaylist(playlist);
      if (device.CreatePlaylist(name.c_str(), playlist) == kPlaylistTaken) return -1;
    }
    if (!tracks.empty()) PutTracksInto(device, playlist, tracks);
    device.CommitChanges();
    if (interactive) {
      RefreshExplorerViews();
      NotifyFolderUpdated(RootFolderList(RootFolder::Playlists));
    }
    return static_cast<int>(tracks.size());
  } catch (const std::exception& error) {
    ShowKernelError("Could not create playlist.", error);
    return -1;
  }
}

int AddTracksToPlaylist(const KernelId& playlist, const std::vector<KernelId>& tracks) {
  try {
    KernelDevice& device = NamespaceDevice();
    PutTracksInto(device, playlist, tracks);
    if (RegistryDwordOr("Gen_DisableCompletionConfirmations", 0) == 0) {
      Inform(std::to_string(tracks.size()) + " track" + Plural(tracks.size()) + " added to playlist " +
             device.GetPlaylistName(playlist) + ".");
    }
    device.CommitChanges();
    RefreshExplorerViews();
    return 1;
  } catch (const std::exception& error) {
    ShowKernelError("Could not add track(s) to playlist.", error);
    return 0;
  }
}

std::optional<KernelId> FindPlaylistByWord(int32_t word) {
  KernelDevice& device = NamespaceDevice();
  KernelId playlist;
  for (int32_t more = device.FirstPlaylist(playlist); more != 0; more = device.NextPlaylist(playlist)) {
    if (playlist.Id[0] == word) return playlist;
  }
  return std::nullopt;
}

void ReportPlaylistCreated(int created, const std::string& name) {
  if (created < 0) {
    Inform("Could not create playlist using selected items.");
    return;
  }
  Inform("Playlist '" + name + "' created with " + std::to_string(created) + " track" +
         Plural(static_cast<std::size_t>(created)) + ".");
}

void CreateVornList() {
  const std::optional<std::string> name = AskName("type name here");
  if (!name) return;
  try {
    KernelId playlist;
    NamespaceDevice().CreatePlaylist(("VL: " + TrimBlanks(*name)).c_str(), playlist);
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not create playlist.", error);
  }
}

void EditVornList(const compat::ItemIdList*, const CPidlList& selection) {
  if (selection.size() != 1) {
    Inform("Please edit one VornList at a time.");
    return;
  }
  if (theToolCommands.EditVornList != nullptr) theToolCommands.EditVornList(selection.front().Id());
}

void SortSelectedPlaylists(const CPidlList& selection) {
  ForEachSelectedPlaylist(selection, "Could not sort playlist.", [](KernelDevice& device, const KernelId& playlist) {
    const std::vector<KernelId> entries = Entries(device, playlist);
    std::vector<std::string> captions;
    for (const KernelId& entry : entries) captions.push_back(FormatTrackCaption(device, entry));
    std::vector<std::size_t> wanted(entries.size());
    std::iota(wanted.begin(), wanted.end(), 0);
    std::stable_sort(wanted.begin(), wanted.end(),
                     [&](std::size_t a, std::size_t b) { return CompareStringsNoCase(captions[a], captions[b]) < 0; });
    // Moves each entry into its place from the top: what stands above a place is already sorted.
    std::vector<std::size_t> current(entries.size());
    std::iota(current.begin(), current.end(), 0);
    for (std::size_t place = 0; place < wanted.size(); ++place) {
      const auto at = std::find(current.begin() + static_cast<std::ptrdiff_t>(place), current.end(), wanted[place]);
      const auto from = static_cast<std::size_t>(at - current.begin());
      if (from == place) continue;
      device.MovePlaylistTracks(playlist, static_cast<int32_t>(from), static_cast<int32_t>(place), 1);
      std::rotate(current.begin() + static_cast<std::ptrdiff_t>(place), at, at + 1);
    }
  });
}

void RemoveDuplicateEntries(const CPidlList& selection) {
  ForEachSelectedPlaylist(selection, "Could not remove duplicate entries.", [](KernelDevice& device, const KernelId& playlist) {
    const std::vector<KernelId> entries = Entries(device, playlist);
    device.ClearTrackList();
    bool any = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto same = [&](const KernelId& earlier) {
        return earlier.Id[0] == entries[k].Id[0] && earlier.Id[1] == entries[k].Id[1] && earlier.Id[2] == entries[k].Id[2] &&
               earlier.NameView() == entries[k].NameView();
      };
      if (std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k), same)) {
        device.AddToTrackList(entries[k]);
        any = true;
      }
    }
    if (any) device.RemoveListedTracksFromPlaylist(playlist);
  });
}

void ShuffleSelectedPlaylists(const CPidlList& selection) {
  ForEachSelectedPlaylist(selection, "Could not shuffle playlist.",
                          [](KernelDevice& device, const KernelId& playlist) { device.ShufflePlaylist(playlist); });
}

void MergeSelectedPlaylists(const CPidlList& selection) {
  std::vector<KernelId> tracks;
  try {
    KernelDevice& device = NamespaceDevice();
    for (const CPidlLast& item : selection) {
      if (item.Kind() != ItemKind::PlaylistFolder) continue;
      for (const KernelId& entry : Entries(device, item.Id())) tracks.push_back(entry);
    }
  } catch (const std::exception& error) {
    ShowKernelError("Could not merge playlists.", error);
    return;
  }
  std::string name = "type name here";
  const int created = CreatePlaylist(true, name, tracks, true);
  if (created >= 0) ReportPlaylistCreated(created, name);
}
