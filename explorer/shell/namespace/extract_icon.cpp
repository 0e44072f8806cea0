/*
 * Answers the shell's two icon questions about one item: GetIconLocation turns the item into a
 * position in the image lists, and Extract turns a position into pictures. Both judge a file item
 * in the same order: locked first, then an audio type with its own picture, then the icon of its
 * file type. GetIconLocation is the step that asks the shell for a file type's icon and caches it;
 * Extract just reads that cache, so a type that was never located gives empty icons. The picture
 * and cache functions take the lock themselves, and it is not recursive, so they must not be
 * called while it is held.
 */
#include "explorer/shell/namespace/extract_icon.h"

#include <mutex>

#include "compat/shell/file_types.h"
#include "core/device/audio_type.h"
#include "core/device/device_exception.h"
#include "core/util/edition.h"
#include "core/util/path_parts.h"
#include "core/util/utf8.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"

namespace {

// Fills the lists with the extension's own pictures the first time. The caller holds the lock.
void EnsurePictures() {
  IconIndexCache& cache = theIconIndexCache;
  // The small list speaks for both, since one loop fills them together. The own pictures must come
  // first: KindPicture's fixed numbers are positions in these lists.
  if (cache.Small.Count() != 0) return;
  for (int32_t cell = 0; cell < kItemPictureCount; ++cell) {
    cache.Small.Add(compat::Icon{"bitmap 508 cell " + std::to_string(cell), 16});
    cache.Large.Add(compat::Icon{"bitmap 503 cell " + std::to_string(cell), 32});
  }
}

bool HasTrackDatabase() {
  try {
    return NamespaceDevice().HasTrackDatabase() != 0;
  } catch (const std::exception&) {
    // A device that cannot answer counts as one without a database, so the item's own name then
    // decides the file type.
    return false;
  }
}

// The picture of an audio type that has its own (m4a, m4p, m4b), else -1.
int32_t AudioTypePicture(uint8_t type) {
  switch (type) {
    case AudioTypeM4a: return 27;
    case AudioTypeM4p: return 28;
    case AudioTypeM4b: return 29;
    default: return -1;
  }
}

// The file name whose type gives a file item's picture, and the cache key of that type.
struct FileTypeName {
  std::string name;
  std::string key;
};
FileTypeName FileTypeNameOf(const CPidlLast& item) {
  FileTypeName result;
  result.name = item.GetName();
  // With a track database the record's file type decides, whatever the item is called. The stem
  // "a" is a filler, because just the extension matters to the lookup: a type with extension "mp3"
  // becomes "a.mp3".
  if (item.ItemClass() == kItemClassTrack && HasTrackDatabase()) {
    result.name = "a." + AudioTypeToExtension(item.Track().FileType);
  }
  result.key = SplitPath(result.name).extension;
  // Playlist entries are drawn with a link overlay, so they need a cache entry apart from the
  // plain type: ".mp3" and ".mp3lnk" keep two positions.
  if (item.Kind() == ItemKind::PlaylistEntry) result.key += "lnk";
  return result;
}

// The picture of a folder or line kind; -1 for the file kinds, -2 for a message line (no picture).
int32_t KindPicture(const CPidlLast& item) {
  const int32_t sub = item.SubKind();
  switch (item.Kind()) {
    case ItemKind::SegmentFolder: return 6 + sub;
    case ItemKind::FmTunerFolder:
    case ItemKind::FmPreset: return 8;
    case ItemKind::TrackListFolder:
      // The sub-kinds are the numbers the folder builder gives: 3 search, 4 active queue, 5 all
      // tracks of an artist, 6 an album, 7 a genre. The rest share picture 9.
      switch (sub) {
        case 3: return 11;
        case 4: return 12;
        case 5: return 14;
        case 6: return 15;
        case 7: return 16;
        default: return 9;
      }
    // Playlists, artists, albums and genres (1 to 4) take 13 to 16. A single artist (5) would come
    // to 17, the playlist picture, so it borrows the artists' 14.
    case ItemKind::CategoryFolder: return sub == 5 ? 14 : 12 + sub;
    case ItemKind::PlaylistFolder: return 17;
    case ItemKind::DeviceInfoFolder:
    case ItemKind::InfoRow: return 22;
    case ItemKind::DataFolder:
      try {
        KernelId root;
        NamespaceDevice().GetDataRoot(root);
        // The data root and the folders below it are of one kind, so the root's id tells them
        // apart: 10 for the root, 23 for a subfolder.
        return sub == root.Id[0] ? 10 : 23;
      } catch (const std::exception&) {
        return 31;
      }
    case ItemKind::NotesFolder:
    case ItemKind::Note: return 32;
    case ItemKind::ContactsFolder:
    case ItemKind::Contact: return 31;
    case ItemKind::UtilitiesFolder:
    case ItemKind::UtilityItem: return 35;
    case ItemKind::MessageTitle: return 25;
    case ItemKind::NoticeLine: return 20;
    case ItemKind::HelpLink: return 24;
    case ItemKind::ActionLine:
      switch (sub) {
        case kActionSimpleSearch:
        case kActionAdvancedSearch: return 11;
        case kActionNewPlaylist:
        case kActionNewRulePlaylist: return 13;
        case kActionSyncOutlookDefault:
        case kActionSyncOutlookChosen: return 30;
        case kActionNewItem: return 31;
        case kActionNewItem2: return 32;
        case kActionOpenNotice: return 10;
        case kActionRandomFill: return 26;
        default: return 24;
      }
    case ItemKind::MessageLine: return -2;
    default: return -1;
  }
}

// These are kinds that KindPicture answers with -1. A new file kind belongs here too, or Extract
// would use the shell's index as it stands.
bool IsFileKind(ItemKind kind) {
  return kind == ItemKind::Track || kind == ItemKind::DataFile || kind == ItemKind::PlaylistEntry ||
         kind == ItemKind::QueueEntry || kind == ItemKind::IndexEntry;
}

}  // namespace

compat::Icon SmallItemPicture(int32_t position) {
  std::lock_guard<std::mutex> hold(theIconIndexCache.Lock);
  EnsurePictures();
  return theIconIndexCache.Small.Get(position);
}

compat::Icon LargeItemPicture(int32_t position) {
  std::lock_guard<std::mutex> hold(theIconIndexCache.Lock);
  EnsurePictures();
  return theIconIndexCache.Large.Get(position);
}

int32_t CachedFileTypePicture(const std::string& key) {
  std::lock_guard<std::mutex> hold(theIconIndexCache.Lock);
  const auto it = theIconIndexCache.Positions.find(key);
  return it == theIconIndexCache.Positions.end() ? -1 : it->second;
}

// Lookup and append happen under one hold of the lock, so two threads asking for the same new type
// cannot both append it.
int32_t FileTypePicture(const std::string& key, const std::string& name, bool link) {
  IconIndexCache& cache = theIconIndexCache;
  std::lock_guard<std::mutex> hold(cache.Lock);
  EnsurePictures();
  const auto it = cache.Positions.find(key);
  if (it != cache.Positions.end()) return it->second;
  // With the use-file-attributes flag the shell judges by name and attributes alone, so the file
  // need not exist.
  const uint32_t flags = compat::kShgfiIcon | compat::kShgfiUseFileAttributes | (link ? compat::kShgfiLinkOverlay : 0);
  compat::ShellFileInfo large, small;
  compat::ShellGetFileInfo(name, compat::kFileAttributeNormal, &large, flags);
  compat::ShellGetFileInfo(name, compat::kFileAttributeNormal, &small, flags | compat::kShgfiSmallIcon);
  // Both sizes are added or neither; one alone would shift the lists against each other, and a
  // position would then show different pictures. The failure is not cached, so the next call asks
  // again.
  if (large.icon.empty() || small.icon.empty()) return -1;
  cache.Large.Add(large.icon);
  const int32_t position = cache.Small.Add(small.icon);
  cache.Positions.emplace(key, position);
  return position;
}

// allocator_ is declared before list_ and so is ready when the copy is made; the member order
// matters.
CExtractIcon::CExtractIcon(const compat::ItemIdList* list) : list_(allocator_.Copy(list)) {
  theLiveObjectCount.fetch_add(1);
}

CExtractIcon::~CExtractIcon() {
  allocator_.Free(list_);
  theLiveObjectCount.fetch_sub(1);
}

bool CExtractIcon::Supports(const compat::Guid& iid) const { return iid == compat::kIidIExtractIconA; }

// The not-a-filename flag makes the shell come back to Extract for the picture. It is added to the
// bits the caller already had.
compat::HRESULT CExtractIcon::GetIconLocation(uint32_t, char* file, uint32_t size, int32_t* index,
                                              uint32_t* outFlags) {
  if (index == nullptr || outFlags == nullptr) return compat::kEInvalidArg;
  *outFlags |= compat::kGilNotFilename;
  try {
    CPidlLast item(list_);
    if (file != nullptr && size > 0) {
      const ModuleHandle module =
          theEdition.ModuleInstance != nullptr ? theEdition.ModuleInstance : reinterpret_cast<ModuleHandle>(&SmallItemPicture);
      utf8::CopyBounded(file, size, ModuleFileName(module));
    }
    // A message line (-2) enters neither branch: the index stays as the caller left it and the
    // call still succeeds.
    const int32_t picture = KindPicture(item);
    if (picture >= 0) {
      *index = picture;
    } else if (picture == -1) {
      const _AUDIODATA track = item.Track();
      // Locked is tested first, so a locked m4p shows picture 18 and not 28.
      if (track.Locked != 0) {
        *index = kLockedTrackPicture;
      } else if (AudioTypePicture(track.FileType) >= 0) {
        *index = AudioTypePicture(track.FileType);
      } else {
        const FileTypeName type = FileTypeNameOf(item);
        const int32_t position = FileTypePicture(type.key, type.name, item.Kind() == ItemKind::PlaylistEntry);
        if (position >= 0) *index = position;
        *outFlags |= compat::kGilSimulateDoc;
      }
    }
    return compat::kSOk;
  } catch (const CPidlException&) {
    // For this call S_FALSE tells the shell to use its default icon.
    return compat::kSFalse;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
}

compat::HRESULT CExtractIcon::Extract(const char*, uint32_t index, compat::Icon* large, compat::Icon* small,
                                      uint32_t) {
  // Cleared before anything can fail, so the early returns and the failures hand back empty icons.
  if (large != nullptr) *large = compat::Icon{};
  if (small != nullptr) *small = compat::Icon{};
  try {
    CPidlLast item(list_);
    int32_t position = static_cast<int32_t>(index);
    if (item.Kind() == ItemKind::MessageLine) return compat::kSOk;
    // For file items the shell's index is ignored and the position worked out afresh from the
    // item.
    if (IsFileKind(item.Kind())) {
      const _AUDIODATA track = item.Track();
      if (track.Locked != 0) {
        position = kLockedTrackPicture;
      } else if (AudioTypePicture(track.FileType) >= 0) {
        position = AudioTypePicture(track.FileType);
      } else {
        position = CachedFileTypePicture(FileTypeNameOf(item).key);
        if (position < 0) return compat::kSOk;
      }
    }
    if (large != nullptr) *large = LargeItemPicture(position);
    if (small != nullptr) *small = SmallItemPicture(position);
    return compat::kSOk;
  } catch (const CPidlException&) {
    return compat::kSFalse;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
}
