/*
 * Turns selected device items into the list of files to copy, fixing each copy's name before
 * anything is downloaded. PrepareCopySet feeds the items in selection order to a CopySetBuilder,
 * whose Add claims a name relative to the target folder, records the entry and lists the first
 * part of its path for the caller. The builder's one CopyNameClaims covers the whole set, so
 * tracks, data files and .m3u files are checked against each other as well as against the disk.
 * Playlists also touch the disk at this stage: their folder and a first .m3u file are made while
 * the set is built.
 */
#include "explorer/transfer/copy_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/device/device_exception.h"
#include "core/device/sortable_arrays.h"
#include "core/player/stream_playlist.h"
#include "core/player/track_names.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/trim.h"
#include "explorer/common/selection_ids.h"
#include "explorer/session/namespace_device.h"
#include "explorer/transfer/playlist_files.h"

namespace fs = std::filesystem;

bool CopyPathExists(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so a link whose target is gone still counts as a taken name.
  return ::lstat(path.c_str(), &info) == 0;
}

std::string NumberedName(const std::string& name, int n) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot starts an extension only inside the last part and not as its first character. "a/b.mp3"
  // with 2 gives "a/b (2).mp3", while "a/.x" gives "a/.x (2)" and "v1.0/song" gives "v1.0/song
  // (2)".
  const bool extension = dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1);
  const std::size_t at = extension ? dot : name.size();
  return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

bool PathLiesUnder(const std::string& root, const std::string& path) {
  const auto below = [](const fs::path& base, const fs::path& inner) {
    const fs::path relative = inner.lexically_relative(base);
    // An equal path comes out as "." and one outside the base starts with "..", so both are
    // rejected; only something strictly below passes.
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
  };
  const fs::path base = fs::path(root).lexically_normal();
  const fs::path inner = fs::path(path).lexically_normal();
  if (!below(base, inner)) return false;
  std::error_code error;
  const fs::path realBase = fs::weakly_canonical(base, error);
  if (error) return false;
  // Only the parent is resolved and the last name is put back unresolved: the file usually does
  // not exist yet, and a link at that name is judged by where it sits, not by where it points.
  const fs::path realParent = fs::weakly_canonical(inner.parent_path(), error);
  if (error) return false;
  return below(realBase, realParent / inner.filename());
}

std::string CopyPlaylistText(const CopyPlaylist& playlist, const std::map<std::string, std::string>* copies) {
  std::string text = "#EXTM3U\r\n";
  for (const std::string& planned : playlist.Copies) {
    std::string path = planned;
    if (copies != nullptr) {
      const auto made = copies->find(planned);
      // A planned copy that was not made gets no line, so the list names no file that failed or
      // was skipped.
      if (made == copies->end()) continue;
      path = made->second;
    }
    // Lines are written relative to the playlist's folder, so a path that does not start with that
    // folder is left out.
    if (path.rfind(playlist.Folder, 0) != 0) continue;
    text += PlaylistLineText(path.substr(playlist.Folder.size())) + "\r\n";
  }
  return text;
}

std::string CopyNameClaims::Claim(const std::string& folder, const std::string& name, const KernelId* id, bool& duplicate) {
  duplicate = false;
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? name : NumberedName(name, n);
    const std::string full = folder + candidate;
    const auto taken = claimed_.find(full);
    // Claims are looked up before the disk. If "a.mp3" exists on disk, an item first gets "a
    // (2).mp3"; when the same item comes again, 1 fails on the disk and 2 finds its own claim,
    // which is reported as a duplicate instead of moving on to 3. A name claimed without an id
    // matches no item, so a track cannot share an .m3u file's name.
    if (taken != claimed_.end()) {
      if (id != nullptr && taken->second.has_value() && taken->second->Number() == id->Number()) {
        duplicate = true;
        return candidate;
      }
      continue;
    }
    if (CopyPathExists(full)) continue;
    claimed_[full] = id != nullptr ? std::optional<KernelId>(*id) : std::nullopt;
    return candidate;
  }
}

namespace {

// Data folders deeper than this are not walked (a device whose folders loop).
constexpr int kDeepestDataFolder = 48;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The display name of a playlist as a folder name: without a trailing separator, trimmed.
std::string PlaylistFolderName(std::string name) {
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return CopyNamePart(std::string(TrimText(name)));
}

// Builds the copy set; the state of one PrepareCopySet call.
class CopySetBuilder {
 public:
  CopySetBuilder(KernelDevice& device, const std::string& target) : device_(device), root_(WithSlash(target)) {}

  void AddItem(const CPidlLast& item) {
    switch (item.Kind()) {
      case ItemKind::TrackListFolder:
        if (item.SubKind() >= 5 && item.SubKind() <= 7) AddTracksOf(item);
        break;
      case ItemKind::CategoryFolder:
        if (item.SubKind() == 5) AddTracksOf(item);
        break;
      case ItemKind::PlaylistFolder: AddPlaylist(item); break;
      case ItemKind::DataFolder: {
        // The folder's name is not claimed itself. Two selected data folders of the same name
        // share one target folder, and only their clashing files are numbered. A folder without
        // files adds no entry and no target path.
        const std::string name = CopyNamePart(device_.GetDataItemName(item.Id()));
        std::vector<CopyEntry> files;
        CollectDataFolderForCopy(device_, item.Id(), root_ + name + "/", files);
        for (CopyEntry& file : files) Add(std::move(file));
        break;
      }
      case ItemKind::Track:
      case ItemKind::DataFile:
      case ItemKind::PlaylistEntry:
      case ItemKind::QueueEntry:
      case ItemKind::IndexEntry: {
        const std::string name = GetCopyTargetName(device_, item);
        if (!name.empty()) Add({item.Id(), item.ItemClass(), name, root_});
        break;
      }
      default: break;
    }
  }

  // Moves the set out, so it is the last call on the builder.
  CopySet Take() { return std::move(set_); }
  CopySet& Set() { return set_; }

 private:
  // Claims the entry's name and keeps it (an item already copied to the same name is kept once); the
  // claimed name.
  std::string Add(CopyEntry entry) {
    // A playlist track arrives as the playlist's folder name, "/" and the file name, so an empty
    // file name shows up here as a trailing slash.
    if (entry.Name.empty() || entry.Name.back() == '/') return {};  // no name: the device failed
    bool duplicate = false;
    // The name is claimed relative to the root, so that the first part of every path is known.
    const std::string relative = entry.Folder.substr(root_.size()) + entry.Name;
    const std::string claimed = claims_.Claim(root_, relative, &entry.Id, duplicate);
    // Cuts the folder part off again. With root "/t/", folder "/t/Docs/" and name "a.txt", the
    // claim may return "Docs/a (2).txt"; dropping 8 - 3 = 5 characters leaves "a (2).txt". This
    // holds because numbering changes only the last part, and it needs every entry's folder to
    // start with root_.
    entry.Name = claimed.substr(entry.Folder.size() - root_.size());
    // Copied before the entry is moved away. Duplicates return the name as well, which lets a
    // playlist name a track again without a second copy.
    std::string name = entry.Name;
    if (!duplicate) {
      // "Docs/a (2).txt" lists "Docs"; a name without a slash is listed whole.
      ListTarget(root_ + claimed.substr(0, claimed.find('/')));
      set_.Entries.push_back(std::move(entry));
    }
    return name;
  }

  void ListTarget(const std::string& path) {
    // The set only filters repeats; the vector keeps the order of first appearance.
    if (listed_.insert(path).second) set_.TargetPaths.push_back(path);
  }

  void AddTracksOf(const CPidlLast& item) {
    SortableKernelIdArray ids(&device_);
    AddIdsOfItem(item, ids);
    for (const KernelId& id : ids) Add({id, kCopyKindTrack, CopyFileNameOfTrack(device_, id), root_});
  }

  // A folder of its own named after the playlist, with the playlist's .m3u file and its tracks. When
  // the .m3u cannot be made, no track is copied (the folder stays listed).
  void AddPlaylist(const CPidlLast& item) {
    const std::string base = PlaylistFolderName(item.GetName());
    std::string name = base;
    // Playlists of the same name get folders of their own: "Mix", then "Mix (2)". The number goes
    // at the very end because NumberedName would read a dot in the title as an extension and split
    // "Vol. 2".
    for (int n = 2; !playlists_.insert(name).second; ++n) name = base + " (" + std::to_string(n) + ")";
    const std::string folder = root_ + name + "/";
    ListTarget(root_ + name);
    bool unused = false;
    const std::string m3u = folder + claims_.Claim(folder, name + ".m3u", nullptr, unused);
    // Checked before the folder is created, so that a link in the way does not lead to folders or
    // files made elsewhere.
    if (!PathLiesUnder(root_, m3u)) return;
    std::error_code error;
    fs::create_directories(folder, error);
    // O_EXCL makes the open fail if something took the name after it was claimed, instead of
    // truncating it.
    const int fd = ::open(m3u.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // Closes the file on every way out, including an exception from the device calls below.
    const struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    CopyPlaylist listed{m3u, folder, {}};
    const KernelId playlist = item.Id();
    KernelId track;
    for (int32_t more = device_.FirstPlaylistTrack(playlist, track); more != 0;
         more = device_.NextPlaylistTrack(playlist, track)) {
      // The entry's folder is the root and its name carries the playlist's folder, so root_ +
      // copied equals the entry's Folder + Name. CopyToPc records finished copies under that same
      // text, which is how the list finds them later.
      const std::string copied = Add({track, kCopyKindTrack, name + "/" + CopyFileNameOfTrack(device_, track), root_});
      if (!copied.empty()) listed.Copies.push_back(root_ + copied);
    }
    compat::WriteAll(fd, CopyPlaylistText(listed, nullptr));
    set_.Playlists.push_back(std::move(listed));
  }

  KernelDevice& device_;
  // Ends with "/", which the prefix arithmetic in Add relies on.
  const std::string root_;
  CopySet set_;
  CopyNameClaims claims_;
  std::set<std::string> listed_;
  std::set<std::string> playlists_;
};

}  // namespace

std::string CopyNamePart(std::string_view name) {
  std::string part = SanitizePath(SafePathPart(PlaylistLineText(name)));
  // Tested last because the clean-up above can itself leave nothing or a dot name, and ".." as a
  // part would climb out of the folder.
  if (part.empty() || part == "." || part == "..") part = "_";
  return part;
}

std::string CopyFileNameOfTrack(KernelDevice& device, const KernelId& track) {
  const std::string formatted = FormatTransferToPcFileName(device, track);
  if (formatted.empty()) return {};
  // Without a track database the separators in the name make no folders; the whole text becomes
  // one part.
  if (AskDevice(device, &KernelDevice::HasTrackDatabase) == 0) return CopyNamePart(formatted);
  std::string name;
  std::string part;
  const auto flush = [&] {
    // Empty parts are dropped, so leading, trailing or doubled separators make no nameless
    // folders: "A//B\C" splits into A, B and C.
    if (!part.empty()) name += (name.empty() ? "" : "/") + CopyNamePart(part);
    part.clear();
  };
  for (const char c : formatted) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return name;
}

std::string GetCopyTargetName(KernelDevice& device, const CPidlLast& item) {
  try {
    if (item.ItemClass() == kItemClassTrack && device.HasTrackDatabase() != 0) return CopyFileNameOfTrack(device, item.Id());
    return CopyNamePart(StripPathSeparators(item.GetName()));
  } catch (const std::exception&) {
    // The empty name makes AddItem leave this item out while the rest of the selection goes on.
    return {};
  }
}

void CollectDataFolderForCopy(KernelDevice& device, const KernelId& folder, const std::string& target,
                              std::vector<CopyEntry>& entries) {
  const auto collect = [&](const auto& self, const KernelId& parent, const std::string& into, int depth) -> void {
    // The children are all read before any of them is entered, so the walk of a sub-folder never
    // comes between two NextDataItem calls of its parent.
    std::vector<KernelId> children;
    KernelId child;
    for (int32_t more = device.FirstDataItem(parent, child); more != 0; more = device.NextDataItem(parent, child)) {
      children.push_back(child);
    }
    for (const KernelId& id : children) {
      const std::string name = CopyNamePart(device.GetDataItemName(id));
      if (device.IsDataFolder(id) != 0) {
        // The starting folder has depth 0. A folder at depth 48 still gives its files, but its
        // sub-folders are passed over, which ends the recursion when folders loop.
        if (depth < kDeepestDataFolder) self(self, id, into + name + "/", depth + 1);
      } else {
        entries.push_back({id, kCopyKindDataFile, name, into});
      }
    }
  };
  collect(collect, folder, WithSlash(target), 0);
}

CopySet PrepareCopySet(KernelDevice& device, const CPidlList& selection, const std::string& target) {
  CopySetBuilder builder(device, target);
  for (const CPidlLast& item : selection) {
    if (item.Track().Locked != 0) {
      // The flag also remembers that the message was shown, so it is read before it is set.
      if (!builder.Set().LockedSkipped) ShowMessage(kLockedContentMessage, compat::kMbIconInformation);
      builder.Set().LockedSkipped = true;
      continue;
    }
    builder.AddItem(item);
  }
  return builder.Take();
}
