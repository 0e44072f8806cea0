// The queue control node: playback commands and the Active Queue, reported through "qresult".
#include <algorithm>
#include <cstddef>

#include "core/device/kernel_device.h"
#include "core/player/track_names.h"
#include "core/util/trim.h"
#include "core/util/utf8.h"
#include "manager/web/template.h"
#include "manager/web/template_search.h"
#include "manager/web/template_sources.h"
#include "manager/web/text_escaping.h"

namespace {

constexpr const char* kNoPlaybackHere = "This player does not play tracks itself: there is no playback to control.";
constexpr const char* kNoVolumeHere = "This player does not play tracks itself: it has no volume to set.";
constexpr const char* kNothingPlayed = "Nothing was played: the Active Queue has no track there.";

}  // namespace

// Returns how many ids went to the queue, or -1 for a source it does not know. That exit comes
// before the first append, so an unknown source leaves the queue untouched. Arg1 is compared as
// written: "AUDIOALL" matches, "audioall" gives -1.
int ExpQueueControl::Enqueue(KernelDevice& device) {
  std::vector<KernelId> ids;
  if (Arg1 == "AUDIOSINGLE") {
    ids.push_back(IdFromArgument(Arg2));
  } else if (Arg1 == "AUDIOALL") {
    ids = CollectAllTracks(device);
    // Dropping before sorting spares the sort the tracks that would go anyway.
    DropLockedTracks(device, ids);
    SortTracks(device, ids);
  } else if (Arg1 == "SEARCHRESULTS") {
    // The shared search list is copied, so the sort leaves its stored row order alone. Before any
    // search it is empty and 0 tracks are enqueued.
    ids.assign(LastSearchResults().begin(), LastSearchResults().end());
    SortTracks(device, ids);
  } else if (Arg1 == "AUDIOBYARTIST") {
    ids = CollectMatchingTracks(device, Arg2, "", "");
    SortTracks(device, ids);
  } else if (Arg1 == "AUDIOBYALBUM") {
    // The album source carries the album in Arg2 and the artist in Arg3, while the collector takes
    // the artist first. An empty Arg3 matches any artist.
    ids = CollectMatchingTracks(device, Arg3, Arg2, "");
    SortTracks(device, ids);
  } else if (Arg1 == "AUDIOBYGENRE") {
    ids = CollectMatchingTracks(device, "", "", Arg2);
    SortTracks(device, ids);
  } else if (Arg1 == "PLAYLIST") {
    // Not sorted, so the playlist's own order reaches the queue.
    ids = CollectPlaylistTracks(device, IdFromArgument(Arg2));
  } else {
    return -1;
  }
  for (const KernelId& id : ids) device.AppendToQueue(id);
  return static_cast<int>(ids.size());
}

void ExpQueueControl::Execute(TemplateOutput&, TemplateVariables& variables, KernelDevice* device) {
  // The placeholder is matched before trimming and lower-casing, which then also cover the
  // looked-up value: " Play " in "qcmd" becomes "play".
  if (Command == "from_url") Command = LookupVariable(variables, "qcmd");
  std::string* args[] = {&Arg1, &Arg2, &Arg3};
  for (int i = 0; i < 3; ++i) TakeArgumentFromUrl(*args[i], variables, "qarg" + std::to_string(i + 1));
  Command = std::string(TrimText(utf8::ToLower(Command)));

  // This reference is still used after "volume" is inserted further down, so the container must
  // keep references valid across insertions, as std::map does.
  std::string& result = variables["qresult"];
  if (Command.empty()) {
    result.clear();
    return;
  }
  static const char* const kCommands[] = {"enqueue", "play", "pause", "prev", "next",
                                          "stop",    "skipto", "shuffle", "clear", "volume"};
  if (std::find(std::begin(kCommands), std::end(kCommands), Command) == std::end(kCommands)) {
    // Unescaping first avoids double escaping: a command that arrives as "&lt;" is shown as
    // "&lt;", not as "&amp;lt;".
    result = "Unknown queue control command: '" + EscapeHtmlText(UnescapeHtml(Command)) + "'.";
    return;
  }
  // Without a device a known command leaves "qresult" as it was; only the empty and unknown
  // commands above have changed it.
  if (device == nullptr) return;
  KernelDevice& d = *device;
  // Enqueue, shuffle and clear only edit the queue, so they stand before the CanPlayOnDevice check
  // and work on a player that does not play tracks itself.
  if (Command == "enqueue") {
    const int count = Enqueue(d);
    result = count < 0 ? "Unknown enqueue loop type: '" + EscapeHtmlText(Arg1) + "'."
                       : std::to_string(count) + " track(s) enqueued.";
    return;
  }
  if (Command == "shuffle") {
    d.ShuffleQueue();
    result = "Active Queue shuffled.";
    return;
  }
  if (Command == "clear") {
    d.ClearQueue();
    result = "Active Queue cleared.";
    return;
  }
  // The rest play on the player: a player that does not play tracks itself is told, not asked.
  if (d.CanPlayOnDevice() == 0) {
    result = Command == "volume" ? kNoVolumeHere : kNoPlaybackHere;
    return;
  }
  // What the player answered: a track played (non-zero) or not.
  const auto played = [&](int32_t answer, const std::string& done) {
    result = answer != 0 ? done : std::string(kNothingPlayed);
  };
  if (Command == "play") {
    played(d.PlayQueueCurrent(), "Playback started.");
  } else if (Command == "pause") {
    // The state the player then has is the answer, read back.
    static_cast<void>(d.SetPause(d.GetPause() == 0 ? 1 : 0));
    result = d.GetPause() != 0 ? "Playback paused." : "Playback unpaused.";
  } else if (Command == "prev") {
    played(d.PlayQueuePrevious(), "Skipped to previous track.");
  } else if (Command == "next") {
    played(d.PlayQueueNext(), "Skipped to next track.");
  } else if (Command == "stop") {
    d.StopPlayback();
    result = "Playback stopped.";
  } else if (Command == "skipto") {
    const KernelId id = IdFromArgument(Arg1);
    d.SetQueuePositionToTrack(id);
    // A track the queue does not hold leaves the place where it was: what is there is not played for it.
    const int32_t at = d.GetQueuePosition();
    // The sign is tested before the cast, because -1 as size_t would be a huge index. The size
    // test then keeps the access in range, also for an empty queue.
    const bool queued = at >= 0 && static_cast<std::size_t>(at) < d.Queue.size() &&
                        d.Queue[static_cast<std::size_t>(at)].Number() == id.Number();
    if (!queued) {
      result = kNothingPlayed;
      return;
    }
    played(d.PlayQueueCurrent(), "Skipped to: " + EscapeHtmlText(FormatTrackCaption(d, id)) + ".");
  } else if (Command == "volume") {
    // "250" becomes 100, "-5" becomes 0, and a text without digits gives 0.
    const int32_t volume = std::clamp(IdFromArgument32(Arg1).Id[0], 0, 100);
    static_cast<void>(d.SetVolume(volume));  // the volume the player then has is the answer, read back
    const int32_t kept = d.GetVolume();
    variables["volume"] = std::to_string(kept);  // the page shows the volume the player has
    // The comparison uses the clamped value: a request for 150 on a player that then reports 100
    // counts as set, while a player that stays at 80 is reported as having kept 80%.
    result = kept == volume ? "Volume set to " + std::to_string(volume) + "%."
                            : "The player kept its volume at " + std::to_string(kept) + "%.";
  }
}
