/*
 * Carries out the playlist commands by turning the selection into calls on the namespace's device.
 * Sorting, removing duplicates and shuffling share ForEachSelectedPlaylist, which hands the
 * selected playlists to a piece of work one after another and commits and refreshes once at the
 * end. Creating, adding and merging fill a playlist through PutTracksInto, by way of a track list
 * that the device keeps between calls. A numeric refusal is told through PlayerTook or handed back
 * to the caller, while device exceptions are shown with ShowKernelError; FindPlaylistByWord lets
 * them through.
 */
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
#include "explorer/common/player_answer.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/tool_commands.h"
#include "explorer/shell/commands/shell_notify.h"
#include "explorer/shell/namespace/folder_builder.h"

namespace {

// The player's answer for a name already in use, kept apart from other refusals because it leads
// to its own message or to a replacement.
constexpr int32_t kPlaylistTaken = 4;

// The entries of a playlist, each id with its position in the fourth word.
std::vector<KernelId> Entries(KernelDevice& device, const KernelId& playlist) {
  // Copied out in full before anything changes, so that callers can move or remove entries without
  // disturbing the device's first/next walk.
  std::vector<KernelId> entries;
  KernelId entry;
  for (int32_t more = device.FirstPlaylistTrack(playlist, entry); more != 0; more = device.NextPlaylistTrack(playlist, entry)) {
    entries.push_back(entry);
  }
  return entries;
}

// Runs `work` on every selected playlist, then commits and refreshes; a failure is reported. `work`
// answers as the player did (0: done); a refusal is told as `refused` and the playlist's name, and ends
// the run.
template <typename Work>
void ForEachSelectedPlaylist(const CPidlList& selection, const char* failure, const char* refused, Work work) {
  try {
    KernelDevice& device = NamespaceDevice();
    for (const CPidlLast& item : selection) {
      if (item.Kind() != ItemKind::PlaylistFolder) continue;
      const int32_t answer = work(device, item.Id());
      // A refusal leaves the loop but not the function: the playlists finished earlier in the run
      // are still committed and shown below, whereas an exception skips both steps.
      if (!PlayerTook(answer, std::string(refused) + " " + device.GetPlaylistName(item.Id()) + ".")) break;
    }
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError(failure, error);
  }
}

// The player's answer to adding the tracks to the end of the playlist.
int32_t PutTracksInto(KernelDevice& device, const KernelId& playlist, const std::vector<KernelId>& tracks) {
  // The list lives on the device and outlasts the call, so without this the tracks left by an
  // earlier command would be added too.
  device.ClearTrackList();
  for (const KernelId& track : tracks) device.AddToTrackList(track);
  return device.AddListedTracksToPlaylist(playlist);
}

std::string TrackCount(std::size_t count) { return std::to_string(count) + " track" + Plural(count); }

}  // namespace

// `name` is rewritten in place with the trimmed text, which is how MergeSelectedPlaylists gets the
// final name for its report.
int CreatePlaylist(bool askName, std::string& name, const std::vector<KernelId>& tracks, bool interactive) {
  if (askName) {
    const std::optional<std::string> chosen = AskName(name);
    if (!chosen) return -1;
    name = *chosen;
  }
  name = TrimBlanks(name);
  if (!name.empty() && name.back() == '\\') name.pop_back();
  // Tested after both trims, so that a name of blanks or of a lone backslash counts as blank too.
  if (name.empty()) {
    if (interactive) Inform("Playlist name cannot be blank.");
    return -1;
  }
  // A refusal is told here when interactive; the caller of a quiet one tells it.
  const auto refused = [&](int32_t answer, const std::string& sentence) {
    return interactive ? !PlayerTook(answer, sentence) : answer != 0;
  };
  try {
    KernelDevice& device = NamespaceDevice();
    KernelId playlist;
    int32_t answer = device.CreatePlaylist(name.c_str(), playlist);
    if (answer == kPlaylistTaken) {
      if (interactive) {
        Inform("Playlist '" + name + "' already exists.");
        return -1;
      }
      if (RegistryDwordOr("JB_Tx_OverwritePlaylists", 0) == 0) return -1;
      // Deletes the id that `playlist` holds after the refused creation, then creates again under
      // the same name. Only quiet calls get here, so a refused deletion is returned without a
      // message.
      if (device.DeletePlaylist(playlist) != 0) return kPlaylistRefused;
      answer = device.CreatePlaylist(name.c_str(), playlist);
      if (answer == kPlaylistTaken) return -1;
    }
    if (refused(answer, "Could not create playlist '" + name + "'.")) return kPlaylistRefused;
    const int32_t added = tracks.empty() ? 0 : PutTracksInto(device, playlist, tracks);
    // Committed whatever `added` says: when the tracks are refused the playlist still exists,
    // empty, and is saved and shown before the refusal is told.
    device.CommitChanges();
    if (interactive) {
      RefreshExplorerViews();
      NotifyFolderUpdated(RootFolderList(RootFolder::Playlists));
    }
    if (refused(added, "Could not put " + TrackCount(tracks.size()) + " into playlist '" + name +
                           "': it was made empty.")) {
      return kPlaylistRefused;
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
    if (!PlayerTook(PutTracksInto(device, playlist, tracks),
                    "Could not add " + TrackCount(tracks.size()) + " to playlist " + device.GetPlaylistName(playlist) + ".")) {
      RefreshExplorerViews();
      return 0;
    }
    if (RegistryDwordOr("Gen_DisableCompletionConfirmations", 0) == 0) {
      Inform(TrackCount(tracks.size()) + " added to playlist " + device.GetPlaylistName(playlist) + ".");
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
  // Has to come before the lines below, or the user would get a second message about the same
  // refusal.
  if (created == kPlaylistRefused) return;  // told already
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
    const std::string full = "VL: " + TrimBlanks(*name);
    const int32_t answer = NamespaceDevice().CreatePlaylist(full.c_str(), playlist);
    if (answer == kPlaylistTaken) {
      Inform("Playlist '" + full + "' already exists.");
      return;
    }
    PlayerTook(answer, "Could not create playlist '" + full + "'.");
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
  const char* failure = "Could not sort playlist.";
  ForEachSelectedPlaylist(selection, failure, "Could not sort playlist", [](KernelDevice& device, const KernelId& playlist) {
    const std::vector<KernelId> entries = Entries(device, playlist);
    std::vector<std::string> captions;
    // Captions are read once per entry, up front, so that the comparisons of the sort need no
    // device calls.
    for (const KernelId& entry : entries) captions.push_back(FormatTrackCaption(device, entry));
    std::vector<std::size_t> wanted(entries.size());
    std::iota(wanted.begin(), wanted.end(), 0);
    // Stable, so that entries whose captions differ at most in case keep their order and cause no
    // needless moves.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [&](std::size_t a, std::size_t b) { return CompareStringsNoCase(captions[a], captions[b]) < 0; });
    // Moves each entry into its place from the top: what stands above a place is already sorted.
    std::vector<std::size_t> current(entries.size());
    std::iota(current.begin(), current.end(), 0);
    // With the captions C, A, B `wanted` is 1, 2, 0. Place 0 wants entry 1, found at 1, and
    // `current` becomes 1, 0, 2; place 1 wants entry 2, found at 2, and `current` becomes 1, 2, 0;
    // place 2 is then right already. That takes two moves, and a sorted playlist takes none.
    for (std::size_t place = 0; place < wanted.size(); ++place) {
      const auto at = std::find(current.begin() + static_cast<std::ptrdiff_t>(place), current.end(), wanted[place]);
      const auto from = static_cast<std::size_t>(at - current.begin());
      if (from == place) continue;
      const int32_t answer =
          device.MovePlaylistTracks(playlist, static_cast<int32_t>(from), static_cast<int32_t>(place), 1);
      if (answer != 0) return answer;
      // Repeats the player's move in `current`: the entry goes to `place` and those in between
      // slide down by one. Without it the next `from` would name a position the device no longer
      // agrees with.
      std::rotate(current.begin() + static_cast<std::ptrdiff_t>(place), at, at + 1);
    }
    return int32_t{0};
  });
}

void RemoveDuplicateEntries(const CPidlList& selection) {
  const char* failure = "Could not remove duplicate entries.";
  const char* refused = "Could not remove the duplicate entries of playlist";
  ForEachSelectedPlaylist(selection, failure, refused, [](KernelDevice& device, const KernelId& playlist) {
    const std::vector<KernelId> entries = Entries(device, playlist);
    device.ClearTrackList();
    bool any = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto same = [&](const KernelId& earlier) {
        // The fourth id word is left out of the comparison: it holds the position, which differs
        // between two entries of the same track.
        return earlier.Id[0] == entries[k].Id[0] && earlier.Id[1] == entries[k].Id[1] && earlier.Id[2] == entries[k].Id[2] &&
               earlier.NameView() == entries[k].NameView();
      };
      // Only entries before k are searched, so the first occurrence stays: of X, Y, X, X the
      // entries at 2 and 3 are listed. Each goes in with its position word, which tells it from
      // the copy that stays.
      if (std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k), same)) {
        device.AddToTrackList(entries[k]);
        any = true;
      }
    }
    return any ? device.RemoveListedTracksFromPlaylist(playlist) : int32_t{0};
  });
}

void ShuffleSelectedPlaylists(const CPidlList& selection) {
  ForEachSelectedPlaylist(selection, "Could not shuffle playlist.", "Could not shuffle playlist",
                          [](KernelDevice& device, const KernelId& playlist) { return device.ShufflePlaylist(playlist); });
}

void MergeSelectedPlaylists(const CPidlList& selection) {
  std::vector<KernelId> tracks;
  try {
    KernelDevice& device = NamespaceDevice();
    for (const CPidlLast& item : selection) {
      if (item.Kind() != ItemKind::PlaylistFolder) continue;
      // Nothing is filtered here, so a track that stands in two of the playlists comes twice in
      // the merged one.
      for (const KernelId& entry : Entries(device, item.Id())) tracks.push_back(entry);
    }
  } catch (const std::exception& error) {
    ShowKernelError("Could not merge playlists.", error);
    return;
  }
  std::string name = "type name here";
  const int created = CreatePlaylist(true, name, tracks, true);
  // The interactive call has told its own failures, so -1 needs no further message, be it a
  // cancelled prompt or a blank or taken name.
  if (created >= 0) ReportPlaylistCreated(created, name);
}
