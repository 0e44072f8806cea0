// The loop node's sources: the rows each source lists and the variables of a row.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "core/device/audio_type.h"
#include "core/device/fixed_text.h"
#include "core/device/kernel_device.h"
#include "core/player/track_names.h"
#include "core/query/device_query.h"
#include "core/util/trim.h"
#include "manager/web/ascii_text.h"
#include "manager/web/template.h"
#include "manager/web/template_sources.h"
#include "manager/web/text_escaping.h"

namespace {

// `format` must take exactly one int; the buffer has ample room for "%d" and "%02d".
std::string Formatted(const char* format, int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Bytes as megabytes of 1,024,000 bytes, as the pages have always shown them (single precision).
std::string Megabytes(int32_t bytes) {
  // The factor is 1 / 1,024,000, so 5,120,000 bytes become "5.00 MB".
  const float megabytes = static_cast<float>(bytes) * 9.765625e-07f;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(megabytes));
  return text;
}

// The dot is part of the result: "a.tar.gz" gives ".gz", and a name without a dot gives an empty
// string.
std::string ExtensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}


// Collects the ids of a First/Next pair.
template <typename First, typename Next>
std::vector<KernelId> CollectIds(First first, Next next) {
  // The whole list is gathered before the caller runs its first row. ExecuteBody lets other
  // requests at the device between rows, so a First/Next walk left open across rows could be
  // disturbed by theirs.
  std::vector<KernelId> ids;
  KernelId id;
  if (first(id) == 0) return ids;
  do {
    ids.push_back(id);
    // Next receives a cleared id, so the position in the walk has to be kept by the device, not by
    // the id.
    id = KernelId();
  } while (next(id) != 0);
  return ids;
}

// Collects the names of a First/Next pair.
template <typename First, typename Next>
std::vector<std::string> CollectNames(First first, Next next) {
  // Gathered in full before any row runs, as in CollectIds, but here Next is handed the previous
  // name, not a cleared one.
  std::vector<std::string> names;
  FixedText name;
  if (first(name) == 0) return names;
  do {
    names.push_back(name.str());
  } while (next(name) != 0);
  return names;
}

// Execute checks names against this set, so a new source needs an entry here as well as a branch
// in RunSource. With only the branch it is reported as unknown; with only the entry it silently
// lists nothing. SKINS is the exception and is handled in Execute itself.
const std::set<std::string, std::less<>> kSources = {
    "AUDIOSINGLE", "DATASINGLE",    "DATAFOLDERS", "DATAFILES", "SEARCHRESULTS", "AUDIOALL",
    "AUDIOBYARTIST", "AUDIOBYALBUM", "AUDIOBYGENRE", "PLAYLISTS", "ARTISTS",     "ALBUMS",
    "GENRES",      "QUEUE",         "PLAYLIST",    "SKINS",     "SEARCH",
};

}  // namespace

KernelId IdFromArgument(std::string_view text) { return QueryIdFromText(text); }

// Parses like IdFromArgument, then clears Id[1], so whatever the text gave for that part is
// ignored.
KernelId IdFromArgument32(std::string_view text) {
  KernelId id = QueryIdFromText(text);
  id.Id[1] = 0;
  return id;
}

std::vector<KernelId> CollectAllTracks(KernelDevice& device) {
  return CollectIds([&](KernelId& id) { return device.FirstTrack(id); },
                    [&](KernelId& id) { return device.NextTrack(id); });
}

// Callers pass an empty string for each field they do not want to restrict.
std::vector<KernelId> CollectMatchingTracks(KernelDevice& device, const std::string& artist, const std::string& album,
                                            const std::string& genre) {
  return CollectIds(
      [&](KernelId& id) { return device.FirstTrackMatching(id, artist.c_str(), album.c_str(), genre.c_str()); },
      [&](KernelId& id) { return device.NextTrackMatching(id); });
}

std::vector<KernelId> CollectPlaylistTracks(KernelDevice& device, const KernelId& playlist) {
  return CollectIds([&](KernelId& id) { return device.FirstPlaylistTrack(playlist, id); },
                    [&](KernelId& id) { return device.NextPlaylistTrack(playlist, id); });
}

// The sorting is done on a copy that can reach the device; `ids` gets the same entries back in
// their new order.
void SortTracks(KernelDevice& device, std::vector<KernelId>& ids) {
  SortableKernelIdArray sorted(&device);
  sorted.assign(ids.begin(), ids.end());
  sorted.SortByColumn(-1);
  ids.assign(sorted.begin(), sorted.end());
}

// Changes the list in place and keeps the order of what remains. It asks the device about each
// track, so the answer holds for the moment of the call.
void DropLockedTracks(KernelDevice& device, std::vector<KernelId>& ids) {
  std::erase_if(ids, [&](const KernelId& id) { return device.IsTrackLocked(id) != 0; });
}

void ExpLoop::SetTrackRowVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device) {
  variables["id"] = id.NumberText();
  variables["displayname"] = EscapeHtmlText(FormatTrackCaption(device, id));
  // The path starts with the prefix under which the "/stream/" handler is registered, followed by
  // the id and a name.
  variables["stream_url"] = "/stream/" + id.NumberText() + "/" + FormatStreamUrlName(device, id);
  variables["length_secs"] = Formatted("%d", device.GetTrackLength(id));
}

void ExpLoop::SetTrackDetailVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device) {
  // One record supplies most of the fields; only the caption and the name in the stream URL are
  // asked for separately.
  _AUDIODATA record;
  device.GetTrackInfo(id, record);
  variables["id"] = id.NumberText();
  variables["displayname"] = EscapeHtmlText(FormatTrackCaption(device, id));
  variables["codec"] = AudioTypeToExtension(record.FileType);
  variables["stream_url"] = "/stream/" + id.NumberText() + "/" + FormatStreamUrlName(device, id);
  variables["title"] = EscapeHtmlText(record.Title.View());
  variables["album"] = EscapeHtmlText(record.Album.View());
  variables["artist"] = EscapeHtmlText(record.Artist.View());
  variables["genre"] = EscapeHtmlText(record.Genre.View());
  variables["comment"] = EscapeHtmlText(record.Comment.View());
  variables["length_secs"] = Formatted("%d", record.Length);
  char minutes[40];
  // Minutes are not carried into hours: 185 seconds give "3:05" and 3725 give "62:05".
  std::snprintf(minutes, sizeof minutes, "%d:%02d", record.Length / 60, record.Length % 60);
  variables["length_ms"] = minutes;
  // Padded to two digits, so track 7 shows as "07".
  variables["tracknum"] = Formatted("%02d", record.TrackNumber);
  variables["year"] = Formatted("%d", record.Year);
  variables["filesize"] = Megabytes(record.Size);
}

void ExpLoop::SetDataItemVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device) {
  const std::string name = device.GetDataItemName(id);
  variables["id"] = id.NumberText();
  variables["filename"] = EscapeHtmlText(name);
  // One path segment: a "/" in the name would let the browser climb out of /data/<id>/.
  variables["dl_url"] = "/data/" + id.NumberText() + "/" + ReplaceAll(EscapeStreamName(name), "/", "%2F");
  // The extension keeps its dot and is escaped like the name, since it is cut from the same device
  // text.
  variables["ext"] = EscapeHtmlText(ExtensionOf(name));
  variables["filesize"] = Megabytes(device.GetDataFileSize(id));
}

void ExpLoop::Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  // Unlike the arguments, the source is not unescaped here: it is only compared with the fixed
  // names, and the message below does its own unescaping.
  if (Source == "from_url") Source = LookupVariable(variables, "ltype");
  std::string* args[] = {&Arg1, &Arg2, &Arg3, &Arg4, &Arg5};
  // The arguments pair up with the variables "larg1" to "larg5"; only those written as "from_url"
  // are replaced.
  for (int i = 0; i < 5; ++i) TakeArgumentFromUrl(*args[i], variables, "larg" + std::to_string(i + 1));
  // Trimmed after the replacement, so that spaces are removed from a name out of the URL as well.
  Source = std::string(TrimText(Source));
  if (Source.empty()) return;
  if (kSources.count(Source) == 0) {
    // A source from the URL is already escaped while one from the template is not; unescaping
    // first makes both come out escaped once.
    output.Write("Unknown loop type: '" + EscapeHtmlText(UnescapeHtml(Source)) + "'.");
    return;
  }
  // Skins come from the file system, so this source works without a device. With no device, the
  // other known sources list nothing.
  if (Source == "SKINS") {
    RunSkins(output, variables, device);
  } else if (device != nullptr) {
    RunSource(output, variables, *device);
  }
}

void ExpLoop::RunTrackRows(const std::vector<KernelId>& ids, TemplateOutput& output, TemplateVariables& variables,
                           KernelDevice& device) {
  for (const KernelId& id : ids) {
    // Each row overwrites the same variables, so after the loop the page still sees those of the
    // last row. They are set before ExecuteBody lets others at the device.
    SetTrackRowVariables(id, variables, device);
    ExecuteBody(output, variables, &device);
  }
}

bool ExpLoop::RunSource(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device) {
  // Takes its own copy of the ids to filter and sort. Locked tracks go first, so no sorting work
  // is spent on them.
  auto sorted_tracks = [&](std::vector<KernelId> ids) {
    DropLockedTracks(device, ids);
    SortTracks(device, ids);
    RunTrackRows(ids, output, variables, device);
  };
  auto group_rows = [&](const std::vector<std::string>& names, auto count) {
    for (const std::string& name : names) {
      // The page gets the escaped name, but `count` gets the raw one, because the device has to
      // match it against its own text.
      variables["name"] = EscapeHtmlText(name);
      variables["count"] = Formatted("%d", count(name));
      ExecuteBody(output, variables, &device);
    }
  };
  auto matching_count = [&](const std::string& artist, const std::string& album, const std::string& genre) {
    KernelId first;
    // The number returned by FirstTrackMatching serves as the count; the id it fills in is not
    // used. By then the walk over the names has finished, so the two do not interleave.
    return device.FirstTrackMatching(first, artist.c_str(), album.c_str(), genre.c_str());
  };

  if (Source == "AUDIOSINGLE") {
    SetTrackDetailVariables(IdFromArgument(Arg1), variables, device);
    ExecuteBody(output, variables, &device);
  } else if (Source == "DATASINGLE") {
    SetDataItemVariables(IdFromArgument(Arg1), variables, device);
    ExecuteBody(output, variables, &device);
  } else if (Source == "DATAFOLDERS" || Source == "DATAFILES") {
    KernelId folder;
    // Without an argument the listing starts at the root of the data items.
    if (Arg1.empty()) {
      device.GetDataRoot(folder);
    } else {
      folder = IdFromArgument(Arg1);
    }
    const bool folders = Source == "DATAFOLDERS";
    const std::vector<KernelId> items = CollectIds([&](KernelId& id) { return device.FirstDataItem(folder, id); },
                                                   [&](KernelId& id) { return device.NextDataItem(folder, id); });
    for (const KernelId& item : items) {
      // One walk serves both sources: for DATAFILES `folders` is false, so an item that is a
      // folder differs from it and is skipped.
      if ((device.IsDataFolder(item) != 0) != folders) continue;
      SetDataItemVariables(item, variables, device);
      ExecuteBody(output, variables, &device);
    }
  } else if (Source == "SEARCHRESULTS") {
    RunSearchResults(output, variables, device);
  } else if (Source == "SEARCH") {
    RunSearch(output, variables, device);
  } else if (Source == "AUDIOALL") {
    sorted_tracks(CollectAllTracks(device));
  } else if (Source == "AUDIOBYARTIST") {
    sorted_tracks(CollectMatchingTracks(device, Arg1, "", ""));
  } else if (Source == "AUDIOBYALBUM") {
    // The page gives the album first and may add an artist, while the collector wants the artist
    // first; hence the swapped order.
    sorted_tracks(CollectMatchingTracks(device, Arg2, Arg1, ""));
  } else if (Source == "AUDIOBYGENRE") {
    sorted_tracks(CollectMatchingTracks(device, "", "", Arg1));
  } else if (Source == "PLAYLISTS") {
    const std::vector<KernelId> playlists = CollectIds([&](KernelId& id) { return device.FirstPlaylist(id); },
                                                       [&](KernelId& id) { return device.NextPlaylist(id); });
    for (const KernelId& playlist : playlists) {
      variables["name"] = EscapeHtmlText(device.GetPlaylistName(playlist));
      KernelId first;
      // As with the groups, the result of the First call is the count, and `first` is only there
      // to receive an id.
      variables["count"] = Formatted("%d", device.FirstPlaylistTrack(playlist, first));
      variables["id"] = playlist.NumberText();
      ExecuteBody(output, variables, &device);
    }
  } else if (Source == "ARTISTS") {
    group_rows(CollectNames([&](FixedText& name) { return device.FirstArtist(name); },
                            [&](FixedText& name) { return device.NextArtist(name); }),
               [&](const std::string& artist) { return matching_count(artist, "", ""); });
  } else if (Source == "ALBUMS") {
    // Arg1 can narrow the albums to one artist. The count below uses the same artist, so it covers
    // only that artist's tracks on the album.
    group_rows(CollectNames([&](FixedText& name) { return device.FirstAlbum(name, Arg1.c_str()); },
                            [&](FixedText& name) { return device.NextAlbum(name); }),
               [&](const std::string& album) { return matching_count(Arg1, album, ""); });
  } else if (Source == "GENRES") {
    group_rows(CollectNames([&](FixedText& name) { return device.FirstGenre(name); },
                            [&](FixedText& name) { return device.NextGenre(name); }),
               [&](const std::string& genre) { return matching_count("", "", genre); });
  } else if (Source == "QUEUE") {
    // Read once, before any row runs, so every row is compared with the same position even if the
    // queue moves on while the page is being written.
    const int32_t position = device.GetQueuePosition();
    const std::vector<KernelId> entries = CollectIds([&](KernelId& id) { return device.FirstQueueItem(id); },
                                                     [&](KernelId& id) { return device.NextQueueItem(id); });
    for (size_t n = 0; n < entries.size(); ++n) {
      // The comparison is made in signed 64 bits, so a negative position would leave every row as
      // not yet played instead of turning into a huge unsigned number.
      const int64_t row = static_cast<int64_t>(n);
      variables["aqnum"] = std::to_string(row + 1);
      // Rows count from 0 and "aqnum" from 1: at position 2, numbers 1 and 2 are played and number
      // 3 is current.
      if (row < position) {
        variables["status"] = "Already Played";
        variables["statuscode"] = "q_alreadyplayed";
      } else if (row == position) {
        variables["status"] = "Current";
        variables["statuscode"] = "q_current";
      } else {
        variables["status"] = "Not Yet Played";
        variables["statuscode"] = "q_notyetplayed";
      }
      SetTrackRowVariables(entries[n], variables, device);
      ExecuteBody(output, variables, &device);
    }
  } else if (Source == "PLAYLIST") {
    const std::vector<KernelId> entries = CollectPlaylistTracks(device, IdFromArgument(Arg1));
    for (size_t n = 0; n < entries.size(); ++n) {
      // Locked tracks are skipped here and not with DropLockedTracks, which would close the gap:
      // with the second of three locked, the rows are numbered 1 and 3.
      if (device.IsTrackLocked(entries[n]) != 0) continue;  // its number stays taken
      variables["plnum"] = std::to_string(n + 1);
      SetTrackRowVariables(entries[n], variables, device);
      ExecuteBody(output, variables, &device);
    }
  } else {
    return false;
  }
  return true;
}

void ExpLoop::RunSkins(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  namespace fs = std::filesystem;
  const SkinConfig& skins = Owner->Skins;
  const std::string folder = GetSkinsFolder(skins);
  std::error_code error;
  // A missing skins folder gives no rows and no message.
  if (!fs::is_directory(folder, error)) return;
  const std::string selected = SelectedSkinName(skins);
  // Listed by name, so that the page is the same on every file system.
  std::vector<std::string> names;
  // A read error ends the listing without throwing; the names found so far are still shown.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A separate error variable keeps one entry whose type cannot be read from ending the whole
    // walk through `error`.
    std::error_code type_error;
    if (it->is_directory(type_error) ||
        (!skins.skin_extension.empty() && web_text::AsciiLower(ExtensionOf(name)) == skins.skin_extension)) {
      names.push_back(name);
    }
  }
  // Sorted by byte value, so upper-case ASCII letters come before lower-case ones.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Compared before escaping and with regard to case. Rows that are not selected get an empty
    // value, which an if command takes as false.
    variables["selected"] = name == selected ? "selected" : "";
    variables["name"] = EscapeHtmlText(name);
    // `device` may be null here; ExecuteBody then runs the row without touching the lock.
    ExecuteBody(output, variables, device);
  }
}
