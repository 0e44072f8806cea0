#include "explorer/tools/utility/utility_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "compat/ui/ui_services.h"
#include "core/device/audio_data.h"
#include "core/device/audio_type.h"
#include "core/device/kernel_device.h"
#include "core/player/watched_tag_read.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/trim.h"
#include "explorer/common/last_transfer.h"
#include "explorer/common/player_answer.h"
#include "explorer/session/namespace_device.h"
#include "explorer/transcode/transcode_rules.h"

using compat::ControlClass;

namespace {

namespace fs = std::filesystem;

std::string ItOrThem(int count) { return count == 1 ? "it" : "them"; }

// The key of a path in the known-tracks map: lower-cased (ASCII), the same everywhere.
std::string PathKey(std::string_view path) {
  std::string key(path);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

struct UtilityInfo {
  int32_t code;
  const char* title;
};
constexpr UtilityInfo kUtilities[] = {{kUtilityImport, "Import Existing Content"},
                                      {kUtilityReorganize, "Reorganize Files"},
                                      {kUtilityRebuild, "Rebuild Database"},
                                      {kUtilityRemoveOrphans, "Remove Orphans"},
                                      {kUtilityRemoveEmptyPlaylists, "Remove Empty Playlists"}};

const char* TitleOf(int32_t code) {
  for (const UtilityInfo& info : kUtilities) {
    if (info.code == code) return info.title;
  }
  return "Remove Empty Playlists";
}

std::string DescriptionOf(int32_t code) {
  const std::string p = theEdition.ProductName;
  switch (code) {
    case kUtilityImport:
      return "This utility scans your player for tracks and playlists not already registered in the " + p +
             " database.  After scanning, it will tell you how many tracks and playlists are unregistered, and give "
             "you the option of importing them into the database so they can be managed and edited using " + p + ".";
    case kUtilityReorganize:
      return "Under " + p + " Options you can specify the folder structure in which you want your newly transferred "
             "files to be stored on your player.  For files previously transferred, this utility will rename and "
             "relocate them into the folder structure selected in the Options dialog.";
    case kUtilityRebuild:
      return "This utility rebuilds the " + p + " database entirely, eliminating any problems with duplicates, "
             "orphans, or mislabeled tracks.  This is equivalent to emptying the database (but not actually deleting "
             "music files or playlists), and then running an Import Existing Content operation.";
    case kUtilityRemoveOrphans:
      return "This utility removes track entries from the " + p + " database that refer to files that no longer "
             "exist.  For example, if you manually deleted files from your player, run this utility to "
             "automatically update the database to remove the orphaned track entries.";
    default: return "This utility deletes playlists that contain no music tracks.";
  }
}

// Files and .m3u playlists below a folder, entries in byte order.
struct ScanResult {
  std::vector<std::string> files;
  std::vector<std::string> playlists;
  uint64_t bytes = 0;
};

}  // namespace

compat::DialogTemplate UtilityTemplate() {
  compat::DialogTemplate templ{kUtilityTemplate, "Utility", {}};
  auto add = [&](int id, ControlClass kind, const char* caption, uint32_t style = 0) {
    templ.controls.push_back({id, kind, caption, style});
  };
  add(kUtilityDescription, ControlClass::kStatic, "");
  add(compat::kIdStatic, ControlClass::kStatic, "Status:");
  add(kUtilityStatus, ControlClass::kStatic, "Click 'Start' to begin.");
  add(compat::kIdStatic, ControlClass::kStatic, "Progress:");
  add(kUtilityProgress, ControlClass::kProgress, "");
  add(compat::kIdStatic, ControlClass::kStatic, "Current Folder:");
  add(kUtilityFolder, ControlClass::kStatic, "");
  add(compat::kIdStatic, ControlClass::kStatic, "Current File:");
  add(kUtilityFile, ControlClass::kStatic, "");
  add(kUtilityStart, ControlClass::kButton, "Start", compat::kStyleTabStop);
  add(compat::kIdCancel, ControlClass::kButton, "Close", compat::kStyleTabStop);
  return templ;
}

std::string StorageMountFolder(const std::string& storagePath) {
  std::error_code ec;
  const fs::path path = fs::weakly_canonical(fs::path(storagePath), ec);
  std::string best = "/";
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    // Blanks in mount points are written as \040.
    for (std::size_t at = point.find("\\040"); at != std::string::npos; at = point.find("\\040", at)) point.replace(at, 4, " ");
    const std::string prefix = point == "/" ? "/" : point + "/";
    const std::string text = path.string() + "/";
    if (text.compare(0, prefix.size(), prefix) == 0 && prefix.size() > best.size()) best = prefix;
  }
  return best;
}

std::optional<std::string> ResolvePlaylistEntry(const std::string& root, const std::string& playlistFolder,
                                                const std::string& line) {
  std::string entry = line;
  std::replace(entry.begin(), entry.end(), '\\', '/');
  if (entry.size() >= 2 && entry[1] == ':' && std::isalpha(static_cast<unsigned char>(entry[0]))) entry.erase(0, 2);
  const fs::path base = !entry.empty() && entry[0] == '/' ? fs::path(root) : fs::path(playlistFolder);
  const std::string relative = !entry.empty() && entry[0] == '/' ? entry.substr(1) : entry;
  const std::string full = (base / relative).lexically_normal().string();
  const std::string top = fs::path(root).lexically_normal().string();
  const std::string prefix = top.ends_with('/') ? top : top + "/";
  if (full.compare(0, prefix.size(), prefix) != 0 || full.size() == prefix.size()) return std::nullopt;
  return full;
}

UtilityDlg::UtilityDlg(compat::Hwnd parent, int32_t utility, RootFinder rootOf)
    : compat::Dialog(UtilityTemplate(), parent), device_(NamespaceDevice()), utility_(utility), rootOf_(std::move(rootOf)) {}

bool UtilityDlg::OnInitDialog() {
  SetCaption(TitleOf(utility_));
  SetItemText(kUtilityDescription, DescriptionOf(utility_));
  return true;
}

void UtilityDlg::OnCommand(int id, int code) {
  if (id == kUtilityStart && code == compat::kBnClicked) {
    OnStart();
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

void UtilityDlg::ResetProgress(int range) {
  SetRange(kUtilityProgress, 0, range);
  SetPos(kUtilityProgress, 0);
  SetStep(kUtilityProgress, 1);
}

bool UtilityDlg::Ask(const std::string& text) {
  const uint32_t flags = compat::kMbIconQuestion | compat::kMbYesNo;
  const int answer = utility_ == kUtilityImport || utility_ == kUtilityRebuild ? ShowMessageTopmost(text, flags)
                                                                                : ShowMessage(text, flags);
  return answer == compat::kIdYes;
}

void UtilityDlg::OnStart() {
  SetItemText(kUtilityStart, "Running...");
  EnableItem(kUtilityStart, false);
  EnableItem(compat::kIdCancel, false);
  try {
    switch (utility_) {
      case kUtilityImport: ImportExistingContent(); break;
      case kUtilityReorganize: ReorganizeFiles(); break;
      case kUtilityRebuild:
        if (Ask("This procedure will empty the database and then reimport your content.  Please confirm that you "
                "wish\nto continue.")) {
          // The devices give its answer no common meaning (the base answers 0, a database device 1).
          (void)device_.ClearDatabase();
          ImportExistingContent();
        } else {
          ShowMessage("Rebuild canceled.", compat::kMbIconInformation);
        }
        break;
      case kUtilityRemoveOrphans: RemoveOrphans(); break;
      default: DeleteEmptyPlaylists(); break;
    }
  } catch (const std::exception& error) {
    ShowMessage(std::string("The utility stopped: ") + error.what(), compat::kMbIconWarning);
  }
  EnableItem(compat::kIdCancel, true);
  SetItemText(kUtilityStart, "Done.");
}

void UtilityDlg::ImportExistingContent() {
  auto inform = [](const std::string& text) { ShowMessageTopmost(text, compat::kMbIconInformation); };
  std::string root = rootOf_(device_.GetStoragePath());
  if (!root.ends_with('/')) root += '/';
  SetItemText(kUtilityStatus, "Building list of tracks currently known in database...");
  std::map<std::string, int32_t> known;
  WalkTracks([&](const KernelId& id) {
    _AUDIODATA record;
    device_.GetTrackInfo(id, record);
    known[PathKey(record.FileName.View())] = static_cast<int32_t>(id.Id[0]);
    return false;
  });
  std::set<std::string> knownPlaylists;
  KernelId playlist;
  for (int32_t more = device_.FirstPlaylist(playlist); more != 0; more = device_.NextPlaylist(playlist)) {
    knownPlaylists.insert(device_.GetPlaylistName(playlist));
  }

  SetItemText(kUtilityStatus, "Searching for unregistered content...");
  ResetProgress(100);
  ScanResult found;
  std::map<int, int> transferable;
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    SetItemText(kUtilityFolder, folder);
    PumpMessages();
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename().string() < b.path().filename().string(); });
    std::vector<std::string> subfolders;
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (entry.is_symlink(ec)) continue;  // links could lead outside the drive
      if (entry.is_directory(ec)) {
        subfolders.push_back(folder + name + "/");
        continue;
      }
      if (!entry.is_regular_file(ec)) continue;
      const uint64_t size = entry.file_size(ec);
      if (ec || size == 0) continue;
      SetItemText(kUtilityFile, name);
      StepIt(kUtilityProgress);
      const std::string path = folder + name;
      const std::string extension = PathKey(entry.path().extension().string());
      if (extension == ".m3u") {
        if (knownPlaylists.count(entry.path().stem().string()) == 0) found.playlists.push_back(path);
        continue;
      }
      if (known.count(PathKey(path)) != 0) continue;
      const int type = AudioTypeFromPath(path);
      auto cached = transferable.find(type);
      if (cached == transferable.end()) cached = transferable.emplace(type, IsTransferableFile(path)).first;
      if (cached->second == 0) continue;
      found.files.push_back(path);
      found.bytes += size;
    }
    // Depth first in byte order: the first subfolder is taken next.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders.push_back(*it);
  }

  const int files = static_cast<int>(found.files.size());
  const int playlists = static_cast<int>(found.playlists.size());
  if (files == 0 && playlists == 0) {
    const std::string none = "There are no tracks or playlists that need to be imported.";
    inform(none);
    SetItemText(kUtilityStatus, none);
    return;
  }
  const std::string summary = std::to_string(files) + " existing file" + Plural(files) + " (" +
                              std::to_string(found.bytes / 1048576) + "MB) and " + std::to_string(playlists) +
                              " playlist" + Plural(playlists) + " found.";
  SetItemText(kUtilityStatus, summary);
  SetItemText(kUtilityFolder, "");
  SetItemText(kUtilityFile, "");
  if (!Ask(summary + "  Would you like to import " + ItOrThem(files + playlists) + "?")) {
    inform("Import canceled.");
    return;
  }

  SetItemText(kUtilityStatus, "Importing tracks...");
  ResetProgress(files);
  std::vector<KernelId> imported;
  std::string failed;
  for (const std::string& path : found.files) {
    SetItemText(kUtilityStatus, "Importing tracks: Reading tag...");
    const fs::path p(path);
    SetItemText(kUtilityFolder, p.parent_path().string() + "/");
    SetItemText(kUtilityFile, p.filename().string());
    _AUDIODATA record;
    ReadTagWithTimeout(path, record, 1, 0);
    KernelId added;
    if (device_.ImportTrackFile(path.c_str(), record, added) == 0) {
      failed += "\n" + path;
    } else {
      imported.push_back(added);
      known[PathKey(path)] = static_cast<int32_t>(added.Id[0]);
    }
    StepIt(kUtilityProgress);
    SetItemText(kUtilityStatus, "Importing tracks: Track recovered.");
  }

  SetItemText(kUtilityStatus, "Importing playlists...");
  ResetProgress(playlists);
  int createdPlaylists = 0;
  for (const std::string& path : found.playlists) {
    SetItemText(kUtilityFolder, path);
    std::ifstream in(path);
    if (!in) {
      StepIt(kUtilityProgress);
      continue;
    }
    const std::string folder = fs::path(path).parent_path().string() + "/";
    std::vector<int32_t> ids;
    int entries = 0;
    std::string line;
    while (std::getline(in, line)) {
      line = std::string(TrimText(line, " \t\r\n"));
      if (line.size() < 4 || line[0] == '#') continue;
      ++entries;
      const std::optional<std::string> entry = ResolvePlaylistEntry(root, folder, line);
      if (!entry) continue;
      const auto hit = known.find(PathKey(*entry));
      if (hit != known.end()) ids.push_back(hit->second);
    }
    if (entries > 0 && static_cast<int>(ids.size()) == entries) {
      KernelId created;
      const std::string name = fs::path(path).stem().string();
      if (PlayerTook(device_.CreatePlaylist(name.c_str(), created), "Could not create playlist " + name + ".")) {
        device_.ClearTrackList();
        for (int32_t number : ids) {
          KernelId track;
          track.Id[0] = static_cast<uint32_t>(number);
          device_.AddToTrackList(track);
        }
        if (PlayerTook(device_.AddListedTracksToPlaylist(created),
                       "Could not put the tracks of " + path + " into playlist " + name + ": it was made empty.")) {
          ++createdPlaylists;
        }
      }
    } else if (entries > 0) {
      inform("Not all tracks referenced in " + path + " could be found on the " + theEdition.DeviceFamily +
             ".\n\nTherefore, it will not be imported at this time so you can fix it manually.");
    }
    StepIt(kUtilityProgress);
  }

  device_.CommitChanges();
  SetItemText(kUtilityStatus, "Import complete.");
  SetItemText(kUtilityFolder, "");
  SetItemText(kUtilityFile, "");
  WriteLastTransfer(LastTransferValueName(device_.GetDeviceId()), imported, true, false);
  const int done = static_cast<int>(imported.size());
  if (!failed.empty()) inform("These files could not be imported:" + failed);
  inform(std::to_string(done) + " file" + Plural(done) + " and " + std::to_string(createdPlaylists) + " playlist" +
         Plural(createdPlaylists) + " were imported.");
}

// The part that the last three utilities share: the summary, the question, one device call per
// listed item with its progress, the commit and the closing message.
struct ListedAction {
  std::string summary;     // "%d ... %s" already formatted
  std::string none;        // the text when nothing was listed
  std::string verb;        // "relocate", "remove", "delete"
  std::string canceled;
  std::string running;     // "Relocating tracks..."
  std::string itemPrefix;  // "Relocating track "
  std::string complete;    // "Relocation complete."
  std::string noun;        // "file", "orphan", "empty playlist"
  std::string done;        // "relocated"
};

void UtilityDlg::RunListed(const ListedAction& a, int n, const std::function<int32_t(int)>& act) {
  auto inform = [](const std::string& text) { ShowMessage(text, compat::kMbIconInformation); };
  SetItemText(kUtilityStatus, a.summary);
  SetItemText(kUtilityFolder, "");
  SetItemText(kUtilityFile, "");
  if (n == 0) {
    inform(a.none);
    SetItemText(kUtilityStatus, a.none);
    return;
  }
  if (!Ask(a.summary + "  Would you like to " + a.verb + " " + ItOrThem(n) + "?")) {
    inform(a.canceled);
    return;
  }
  SetItemText(kUtilityStatus, a.running);
  ResetProgress(n);
  int refused = 0;
  for (int i = 0; i < n; ++i) {
    SetItemText(kUtilityStatus, a.itemPrefix + std::to_string(i + 1) + " of " + std::to_string(n) + "...");
    StepIt(kUtilityProgress);
    if (act(i) != 0) ++refused;
  }
  device_.CommitChanges();
  SetItemText(kUtilityStatus, a.complete);
  SetItemText(kUtilityFolder, "");
  SetItemText(kUtilityFile, "");
  const int done = n - refused;
  if (done > 0) inform(std::to_string(done) + " " + a.noun + Plural(done) + (done == 1 ? " was " : " were ") + a.done + ".");
  if (refused > 0) {
    PlayerTook(1, "Could not " + a.verb + " " + std::to_string(refused) + " " + a.noun + Plural(refused) + ".");
  }
}

std::vector<KernelId> UtilityDlg::WalkTracks(const std::function<bool(const KernelId&)>& listed) {
  std::vector<KernelId> ids;
  KernelId id;
  const int32_t count = device_.FirstTrack(id);
  ResetProgress(count);
  int number = 0;
  for (int32_t more = count; more != 0; more = device_.NextTrack(id)) {
    ++number;
    SetItemText(kUtilityFolder, "Reading track " + std::to_string(number) + " of " + std::to_string(count) + "...");
    StepIt(kUtilityProgress);
    if (number % 50 == 0) PumpMessages();
    if (listed(id)) ids.push_back(id);
  }
  return ids;
}

void UtilityDlg::ReorganizeFiles() {
  if (!Ask("The reorganization process is not automatically reversible.  Please confirm that you wish\nto rename "
           "your files and move them into a new folder structure.")) {
    ShowMessage("Reorganization canceled.", compat::kMbIconInformation);
    return;
  }
  SetItemText(kUtilityStatus, "Searching database for tracks that need to be relocated...");
  const std::vector<KernelId> listed = WalkTracks([&](const KernelId& id) { return device_.CheckOrphanTrack(id, 0) != 0; });
  const int n = static_cast<int>(listed.size());
  RunListed({std::to_string(n) + " file" + Plural(n) + " need to be relocated.",
             "There are no files that need to be relocated.", "relocate", "Relocation canceled.",
             "Relocating tracks...", "Relocating track ", "Relocation complete.", "file", "relocated"},
            n, [&](int i) {
              // Its answer tells whether the track had to move, not whether it moved.
              device_.CheckOrphanTrack(listed[static_cast<std::size_t>(i)], 1);
              return int32_t{0};
            });
}

void UtilityDlg::RemoveOrphans() {
  SetItemText(kUtilityStatus, "Searching database for entries referring to non-existent files...");
  const std::vector<KernelId> orphans = WalkTracks([&](const KernelId& id) {
    _AUDIODATA record;
    device_.GetTrackInfo(id, record);
    struct stat st {};
    return ::stat(record.FileName.c_str(), &st) != 0;
  });
  const int n = static_cast<int>(orphans.size());
  RunListed({std::to_string(n) + " track" + Plural(n) + " are orphaned and should be removed.",
             "There are no orphans that need to be removed.", "remove", "Removal canceled.", "Removing orphans...",
             "Removing track ", "Removal complete.", "orphan", "removed"},
            n, [&](int i) { return device_.DeleteTrack(orphans[static_cast<std::size_t>(i)]); });
}

void UtilityDlg::DeleteEmptyPlaylists() {
  SetItemText(kUtilityStatus, "Searching for playlists that contain no tracks...");
  std::vector<KernelId> empty;
  KernelId playlist;
  const int32_t count = device_.FirstPlaylist(playlist);
  ResetProgress(count);
  int number = 0;
  for (int32_t more = count; more != 0; more = device_.NextPlaylist(playlist)) {
    ++number;
    SetItemText(kUtilityFolder, "Reading playlist " + std::to_string(number) + " of " + std::to_string(count) + "...");
    StepIt(kUtilityProgress);
    PumpMessages();
    KernelId entry;
    if (device_.FirstPlaylistTrack(playlist, entry) == 0) empty.push_back(playlist);
  }
  const int n = static_cast<int>(empty.size());
  RunListed({std::to_string(n) + " playlist" + Plural(n) + " are empty and can be deleted.",
             "There are no empty playlists to be deleted.", "delete", "Deletion canceled.",
             "Deleting empty playlists...", "Deleting playlist ", "Deletion complete.", "empty playlist", "deleted"},
            n, [&](int i) { return device_.DeletePlaylist(empty[static_cast<std::size_t>(i)]); });
}

void RunUtilityDialog(compat::Hwnd parent, int32_t utility) {
  UtilityDlg dialog(parent, utility);
  dialog.DoModal();
}
