#include "explorer/transfer/copy_to_pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/device/device_exception.h"
#include "core/query/device_query.h"
#include "core/util/messages.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "core/util/stream_playlist.h"
#include "core/util/track_names.h"
#include "core/util/watched_tag_write.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/selection_ids.h"
#include "explorer/transfer/playlist_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCopyTitle = "Transferring to PC";
// A download start that the device answers with "try again" is repeated this long.
constexpr int64_t kBusyWaitMs = 30000;
constexpr int32_t kDownloadTryAgain = 2;
// Data folders deeper than this are not walked (a device whose folders loop).
constexpr int kDeepestDataFolder = 48;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The name with " (n)" before the extension of its last part.
std::string Numbered(const std::string& name, int n) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1);
  const std::size_t at = extension ? dot : name.size();
  return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

// Whether `path` lies below `root` (both absolute): lexically, and once the links of its existing
// folders are resolved.
bool LiesUnder(const std::string& root, const std::string& path) {
  const auto below = [](const fs::path& base, const fs::path& inner) {
    const fs::path relative = inner.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
  };
  const fs::path base = fs::path(root).lexically_normal();
  const fs::path inner = fs::path(path).lexically_normal();
  if (!below(base, inner)) return false;
  std::error_code error;
  const fs::path realBase = fs::weakly_canonical(base, error);
  if (error) return false;
  const fs::path realParent = fs::weakly_canonical(inner.parent_path(), error);
  if (error) return false;
  return below(realBase, realParent / inner.filename());
}

// The names claimed in a run: a path given to one item is numbered for any other, and a path that
// exists on the computer is never given.
class NameClaims {
 public:
  // The free name for `name` in `folder`; `duplicate` is set when the same item (by its number: a
  // playlist entry's position does not count) already holds it.
  // `id` null: the name belongs to no device item (an .m3u file).
  std::string Claim(const std::string& folder, const std::string& name, const KernelId* id, bool& duplicate) {
    duplicate = false;
    for (int n = 1;; ++n) {
      const std::string candidate = n == 1 ? name : Numbered(name, n);
      const std::string full = folder + candidate;
      const auto taken = claimed_.find(full);
      if (taken != claimed_.end()) {
        if (id != nullptr && taken->second.has_value() && taken->second->Number() == id->Number()) {
          duplicate = true;
          return candidate;
        }
        continue;
      }
      if (Exists(full)) continue;
      claimed_[full] = id != nullptr ? std::optional<KernelId>(*id) : std::nullopt;
      return candidate;
    }
  }

 private:
  std::map<std::string, std::optional<KernelId>> claimed_;
};

// The display name of a playlist as a folder name: without a trailing separator, trimmed.
std::string PlaylistFolderName(std::string name) {
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return CopyNamePart(std::string(TrimWhiteSpace(name)));
}

// A play list's .m3u text: its copies relative to its folder; with `copies` (planned path -> path made)
// only those made, under the names they got.
std::string PlaylistText(const CopyPlaylist& playlist, const std::map<std::string, std::string>* copies) {
  std::string text = "#EXTM3U\r\n";
  for (const std::string& planned : playlist.Copies) {
    std::string path = planned;
    if (copies != nullptr) {
      const auto made = copies->find(planned);
      if (made == copies->end()) continue;
      path = made->second;
    }
    if (path.rfind(playlist.Folder, 0) != 0) continue;
    text += PlaylistLineText(path.substr(playlist.Folder.size())) + "\r\n";
  }
  return text;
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

  CopySet Take() { return std::move(set_); }
  CopySet& Set() { return set_; }

 private:
  // Claims the entry's name and keeps it (an item already copied to the same name is kept once); the
  // claimed name.
  std::string Add(CopyEntry entry) {
    if (entry.Name.empty() || entry.Name.back() == '/') return {};  // no name: the device failed
    bool duplicate = false;
    // The name is claimed relative to the root, so that the first part of every path is known.
    const std::string relative = entry.Folder.substr(root_.size()) + entry.Name;
    const std::string claimed = claims_.Claim(root_, relative, &entry.Id, duplicate);
    entry.Name = claimed.substr(entry.Folder.size() - root_.size());
    std::string name = entry.Name;
    if (!duplicate) {
      ListTarget(root_ + claimed.substr(0, claimed.find('/')));
      set_.Entries.push_back(std::move(entry));
    }
    return name;
  }

  void ListTarget(const std::string& path) {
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
    for (int n = 2; !playlists_.insert(name).second; ++n) name = base + " (" + std::to_string(n) + ")";
    const std::string folder = root_ + name + "/";
    ListTarget(root_ + name);
    bool unused = false;
    const std::string m3u = folder + claims_.Claim(folder, name + ".m3u", nullptr, unused);
    if (!LiesUnder(root_, m3u)) return;
    std::error_code error;
    fs::create_directories(folder, error);
    const int fd = ::open(m3u.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    CopyPlaylist listed{m3u, folder, {}};
    const KernelId playlist = item.Id();
    KernelId track;
    for (int32_t more = device_.FirstPlaylistTrack(playlist, track); more != 0;
         more = device_.NextPlaylistTrack(playlist, track)) {
      const std::string copied = Add({track, kCopyKindTrack, name + "/" + CopyFileNameOfTrack(device_, track), root_});
      if (!copied.empty()) listed.Copies.push_back(root_ + copied);
    }
    compat::WriteAll(fd, PlaylistText(listed, nullptr));
    set_.Playlists.push_back(std::move(listed));
  }

  KernelDevice& device_;
  const std::string root_;
  CopySet set_;
  NameClaims claims_;
  std::set<std::string> listed_;
  std::set<std::string> playlists_;
};

// The Manager's window is gone: a client whose Manager ended (other devices never go away).
bool ManagerGone(KernelDevice& device) {
  auto* client = dynamic_cast<KernelChannelClient*>(&device);
  return client != nullptr && !compat::TheWindowSystem().IsWindow(client->ManagerWindow);
}

int64_t ItemSize(KernelDevice& device, const CopyEntry& entry) {
  try {
    return std::max<int64_t>(0, entry.Kind == kCopyKindTrack ? device.GetTrackSize(entry.Id) : device.GetDataFileSize(entry.Id));
  } catch (const KernelDeviceException&) {
    return 0;
  }
}

enum class Copied { kDone, kFailed, kManagerGone };

// Downloads one entry to `path` and waits for its done message, adding the outcome to `line`.
Copied Download(CTransferDialog& dialog, const CopyEntry& entry, const std::string& path, std::string& line) {
  KernelDevice& device = dialog.Device();
  line += "starting transfer...";
  dialog.CurrentFileSize = ItemSize(device, entry);
  dialog.UploadStartTick = dialog.Now();
  int32_t result = 0;
  try {
    device.SetProgressWindow(dialog.Window());
    dialog.WaitingFlag = true;
    const int64_t began = dialog.Now();
    while ((result = device.DownloadTrack(entry.Id, path.c_str())) == kDownloadTryAgain && !dialog.CancelFlag &&
           dialog.Now() - began < kBusyWaitMs) {
      PumpMessages();
    }
  } catch (const KernelDeviceException& refused) {
    // A request the client refuses before sending (a path too long for the record) or a failed one.
    dialog.WaitingFlag = false;
    line += "error (" + refused.Detail() + ").";
    return Copied::kFailed;
  }
  if (result != 0) {
    dialog.WaitingFlag = false;
    line += result == kDownloadTryAgain ? "error (the player stayed busy)." : Printf("error (0x%x).", static_cast<unsigned>(result));
    return Copied::kFailed;
  }
  bool cancelled = false;
  while (dialog.WaitingFlag && !ManagerGone(device)) {
    if (dialog.CancelFlag && !cancelled) {
      cancelled = true;
      try {
        device.CancelDownload();
      } catch (const KernelDeviceException&) {
        // The copy ends with its done message all the same.
      }
    }
    PumpMessages();
  }
  dialog.UploadMs += dialog.Now() - dialog.UploadStartTick;
  if (dialog.WaitingFlag) {
    dialog.WaitingFlag = false;
    line += "error (the Manager ended before the copy completed).";
    return Copied::kManagerGone;
  }
  if (dialog.LastDoneResult != 0 || !IsRegularFile(path)) {
    line += cancelled ? "canceled." : Printf("error (0x%x).", static_cast<unsigned>(dialog.LastDoneResult));
    return Copied::kFailed;
  }
  line += "complete.";
  return Copied::kDone;
}

// Writes the device's tags into a copied track through the watched tag write.
void WriteBackTags(KernelDevice& device, const CopyEntry& entry, const std::string& path, std::string& line) {
  _AUDIODATA record;
  try {
    device.GetTrackInfo(entry.Id, record);
  } catch (const KernelDeviceException& error) {
    line += "..tags not read (" + error.Detail() + ").";
    return;
  }
  if (!FixedPath::Fits(path)) {
    line += "..tags not written (the path is too long).";
    return;
  }
  record.FileName.Assign(path);
  line += WriteTagWithTimeout(record, 1) == 1 ? "..tags written." : "..tags not written.";
}

// Lets `seconds` pass on the dialog's clock, the window alive, unless the run is cancelled.
void PauseBetweenFiles(CTransferDialog& dialog, uint32_t seconds) {
  const int64_t until = dialog.Now() + int64_t{seconds} * 1000;
  while (!dialog.CancelFlag && dialog.Now() < until) PumpMessages();
}

// The dialog's window for one command: created as the message boxes' owner, destroyed on every way out.
class ShownCopyDialog {
 public:
  explicit ShownCopyDialog(CTransferDialog& dialog) : dialog_(dialog), owner_(GetMessageOwnerWnd()) {
    dialog_.Create();
    SetMessageOwner(dialog_.Window());
  }
  ~ShownCopyDialog() {
    SetMessageOwner(owner_);
    dialog_.DestroyWindow();
  }
  ShownCopyDialog(const ShownCopyDialog&) = delete;
  ShownCopyDialog& operator=(const ShownCopyDialog&) = delete;

 private:
  CTransferDialog& dialog_;
  compat::Hwnd owner_;
};

// Whether the Manager's web server streams this device's tracks (the stream command's conditions).
bool ServesStreams(KernelDevice& device) {
  uint32_t disabled = 0;
  ReadRegistryDword("Skr_Disable", disabled);
  return disabled == 0 && (device.HasTrackDatabase() != 0 || device.CanPlayOnComputer() != 0);
}

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string CopyNamePart(std::string_view name) {
  std::string part = SanitizePath(SafePathPart(PlaylistLineText(name)));
  if (part.empty() || part == "." || part == "..") part = "_";
  return part;
}

std::string CopyFileNameOfTrack(KernelDevice& device, const KernelId& track) {
  const std::string formatted = FormatTransferToPcFileName(device, track);
  if (formatted.empty()) return {};
  bool database = false;
  try {
    database = device.HasTrackDatabase() != 0;
  } catch (const KernelDeviceException&) {
  }
  if (!database) return CopyNamePart(formatted);
  std::string name;
  std::string part;
  const auto flush = [&] {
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
    return {};
  }
}

void CollectDataFolderForCopy(KernelDevice& device, const KernelId& folder, const std::string& target,
                              std::vector<CopyEntry>& entries) {
  const auto collect = [&](const auto& self, const KernelId& parent, const std::string& into, int depth) -> void {
    std::vector<KernelId> children;
    KernelId child;
    for (int32_t more = device.FirstDataItem(parent, child); more != 0; more = device.NextDataItem(parent, child)) {
      children.push_back(child);
    }
    for (const KernelId& id : children) {
      const std::string name = CopyNamePart(device.GetDataItemName(id));
      if (device.IsDataFolder(id) != 0) {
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
      if (!builder.Set().LockedSkipped) ShowMessage(kLockedContentMessage, compat::kMbIconInformation);
      builder.Set().LockedSkipped = true;
      continue;
    }
    builder.AddItem(item);
  }
  return builder.Take();
}

std::vector<std::string> CopyToPc(CTransferDialog& dialog, TempFile& log, const std::string& root,
                                  const std::vector<CopyEntry>& entries, std::map<std::string, std::string>* copies) {
  KernelDevice& device = dialog.Device();
  std::vector<std::string> made;
  log.WriteString(kCopyTitle);
  dialog.PrepareRun(kCopyTitle, "", static_cast<int32_t>(entries.size()));
  dialog.RunStartTick = dialog.Now();
  const bool pause = RegistryDwordOr("Gen_Tx2PC_PauseEnable", 0) != 0;
  const uint32_t pauseSeconds = std::clamp<uint32_t>(RegistryDwordOr("Gen_Tx2PC_PauseLength", 1), 1, 7);
  const bool writeBack = RegistryDwordOr("JB_Tx2PC_TagWriteBack", 0) != 0;
  for (const CopyEntry& entry : entries) {
    if (dialog.CancelFlag) {
      log.WriteString("Transfer canceled.");
      break;
    }
    if (pause && dialog.FileNumber > 0) PauseBetweenFiles(dialog, pauseSeconds);
    std::string name = entry.Name;
    // A name taken since the set was prepared is numbered now.
    for (int n = 2; Exists(entry.Folder + name); ++n) name = Numbered(entry.Name, n);
    const std::string path = entry.Folder + name;
    ++dialog.FileNumber;
    dialog.ShowCurrentFile(fs::path(name).filename().string());
    std::string line = path + "...";
    Copied copied = Copied::kFailed;
    if (!LiesUnder(root, path)) {
      line += "refused (the path leaves the target folder).";
    } else {
      std::error_code error;
      fs::create_directories(fs::path(path).parent_path(), error);
      copied = Download(dialog, entry, path, line);
      // A copy that did not complete leaves nothing behind (the name was free before it).
      if (copied != Copied::kDone && IsRegularFile(path)) RemoveFile(path);
    }
    if (copied == Copied::kDone) {
      ++dialog.CompletedCount;
      dialog.BytesCompleted += dialog.CurrentFileSize;
      if (writeBack && entry.Kind == kCopyKindTrack) WriteBackTags(device, entry, path, line);
      made.push_back(path);
      if (copies != nullptr) (*copies)[entry.Folder + entry.Name] = path;
    } else {
      ++dialog.OtherSkippedCount;
    }
    dialog.OnProgress(100);
    log.WriteString(line);
    if (copied == Copied::kManagerGone) {
      dialog.CancelFlag = dialog.ErrorFlag = true;
      break;
    }
  }
  dialog.FinishRun(true);
  return made;
}

void PlayOnComputer(CTransferDialog& dialog, TempFile& log, const std::vector<KernelId>& tracks) {
  KernelDevice& device = dialog.Device();
  if (ServesStreams(device)) {
    StreamSelectionToPlayer(device, tracks);
    return;
  }
  const std::string folder = MakeCleanTempFolder("flumera");
  NameClaims claims;
  std::vector<CopyEntry> entries;
  std::vector<std::pair<KernelId, std::string>> order;  // every playable track with its copy's path
  bool lockedShown = false;
  for (const KernelId& id : tracks) {
    _AUDIODATA record;
    device.GetTrackInfo(id, record);
    if (record.Locked != 0) {
      if (!lockedShown) ShowMessage(kLockedContentMessage, compat::kMbIconInformation);
      lockedShown = true;
      continue;
    }
    bool duplicate = false;
    const std::string name = claims.Claim(folder, CopyFileNameOfTrack(device, id), &id, duplicate);
    if (!duplicate) entries.push_back({id, kCopyKindTrack, name, folder});
    order.emplace_back(id, folder + name);
  }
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
  const int fd = ::open(playlist.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = compat::WriteAll(fd, text);
  if (::close(fd) == 0 && written) ShellOpenDocument(playlist);
}

bool CopySelectionToPc(KernelDevice& device, const CPidlList& selection, const std::string& targetFolder,
                       std::vector<std::string>& paths) {
  const CopySet set = PrepareCopySet(device, selection, targetFolder);
  CTransferDialog dialog(device);
  {
    const ShownCopyDialog shown(dialog);
    TransferLogFile log;
    log.Begin();
    std::map<std::string, std::string> copies;
    CopyToPc(dialog, log, targetFolder, set.Entries, &copies);
    log.Close();
    // Each play list names the copies that were made, under the names they got.
    for (const CopyPlaylist& playlist : set.Playlists) {
      const int fd = ::open(playlist.Path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      compat::WriteAll(fd, PlaylistText(playlist, &copies));
      ::close(fd);
    }
  }
  bool any = false;
  for (const std::string& path : set.TargetPaths) {
    if (!Exists(path)) continue;
    paths.push_back(path);
    any = true;
  }
  return any;
}

void PlayTracksOnComputer(KernelDevice& device, const std::vector<KernelId>& tracks) {
  CTransferDialog dialog(device);
  const ShownCopyDialog shown(dialog);
  TransferLogFile log;
  log.Begin();
  PlayOnComputer(dialog, log, tracks);
  log.Close();
}
