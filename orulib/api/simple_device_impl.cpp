// OruSimpleDeviceImpl: the caches, the queries and the format.
#include "orulib/api/simple_device_impl.h"

#include <utility>

#include "orulib/api/simple_records.h"
#include "orulib/device/divozova_playlist.h"
#include "orulib/base/log.h"
#include "orulib/base/text.h"
#include "orulib/device/timeval.h"

namespace oru {
namespace {

constexpr const char* kPlaylistType = "playlist";

// Appends each reported storage to the list, with empty file lists.
class StorageEnumCallback : public OruEnumCallback {
 public:
  explicit StorageEnumCallback(std::vector<OruInfoStorage>* storages) : storages_(storages) {}
  bool OnItem(const OruInfoBase& info) override {
    OruInfoStorage storage;
    // The callback delivers only the base record, so just that part is assigned; the rest of the
    // storage record stays as constructed.
    static_cast<OruInfoBase&>(storage) = info;
    storages_->push_back(std::move(storage));
    return true;
  }

 private:
  std::vector<OruInfoStorage>* storages_;
};

}  // namespace

// Rebuilds the storage list and the file map from a content enumeration.
class OruSimpleDeviceImpl::FileEnumCallback : public OruContentCallback {
 public:
  // Empties both containers before the enumeration refills them, which ends the life of any
  // FileEntry pointer taken earlier. Whether playlists are listed is settled once here; with the
  // default types, just "tune", their entries are not collected.
  explicit FileEnumCallback(OruSimpleDeviceImpl* device)
      : device_(device), playlists_(device->IsListedType(kPlaylistType)) {
    device_->storages_.clear();
    device_->files_.clear();
  }

  // Position in the list is the storage's index: OnFile uses its storage number directly as a
  // subscript, so storages must be reported in index order and before their files.
  bool OnStorage(const OruInfoStorage& info) override {
    device_->storages_.push_back(StorageEntry{info, {}, {}});
    return true;
  }

  // Files of unlisted types are kept too, in `others`, so they can be found by fid although they
  // have no index.
  bool OnFile(uint16_t storage, const OruInfoFile& info, uint32_t* cookie) override {
    OruTrace("Got file called: '%s'", info.GetString("title").c_str());
    if (storage >= device_->storages_.size()) return false;
    const uint32_t fid = info.GetUInt32("fid");
    FileEntry entry{info, {}};
    // Stamps the storage's index into the record, so an entry found by fid alone still tells where
    // the file lies.
    entry.info.SetInt("storage_index", storage);
    StorageEntry& owner = device_->storages_[storage];
    (device_->IsListedType(info.GetString("type")) ? owner.listed : owner.others).push_back(fid);
    // The map is keyed by fid, and the cookie given back is that same fid; OnPlaylist relies on
    // this when it looks up the playlist and its entries.
    device_->files_.insert_or_assign(fid, std::move(entry));
    *cookie = fid;
    return true;
  }

  bool OnRootPlaylist(uint16_t storage, const OruInfoFile& info, uint32_t* cookie) override {
    return OnFile(storage, info, cookie);
  }

  // Entries are resolved against the files reported so far, which supply the generations. A fid
  // that is not in the map is skipped: of entries 5 and 9 with 9 unknown, only 5 is kept.
  void OnPlaylist(uint32_t playlist, const std::vector<uint32_t>& entries) override {
    if (!playlists_) return;
    auto found = device_->files_.find(playlist);
    if (found == device_->files_.end()) return;
    for (uint32_t fid : entries) {
      auto file = device_->files_.find(fid);
      if (file == device_->files_.end()) continue;
      found->second.entries.push_back({fid, file->second.info.GetUInt32("fid_generation")});
    }
  }

 private:
  OruSimpleDeviceImpl* device_;
  const bool playlists_;
};

// An empty clock is replaced by NowMicroseconds, so clock_ can be called without a test. Until
// Configure is called, only tunes are listed.
OruSimpleDeviceImpl::OruSimpleDeviceImpl(RefPtr<OruDeviceUsb> device, MicrosecondClock clock)
    : device_(std::move(device)), clock_(clock ? std::move(clock) : MicrosecondClock(NowMicroseconds)),
      names_{"tune"} {}

OruSimpleDeviceImpl::~OruSimpleDeviceImpl() = default;

// Cuts the fraction: 1700000123456789 microseconds give 1700000123 seconds.
int32_t OruSimpleDeviceImpl::NowSeconds() const { return static_cast<int32_t>(clock_() / 1000000); }

// The channel's own playlist builder supplies the id when there is one; otherwise it is derived
// from the clock.
uint32_t OruSimpleDeviceImpl::NewGeneration() {
  return prototype_ ? prototype_->NewPlaylistId() : FidlstIdAt(clock_());
}

OruResult OruSimpleDeviceImpl::OpenChannel(std::unique_ptr<OruChannel>* channel) {
  return device_->OpenChannel(channel);
}

// A failure is not passed on, because NewGeneration can do without the prototype. It stays empty
// then, so the next caller with an open channel tries again.
void OruSimpleDeviceImpl::EnsurePrototype(OruChannel* channel) {
  if (prototype_) return;
  if (OruFailed(channel->CreatePlaylistBuilder(&prototype_))) {
    OruTrace("Unable to create prototype playlist - that isn't necessarily bad.");
    prototype_.Reset();
  }
}

// ---- Caches ----

OruResult OruSimpleDeviceImpl::EnsureDeviceInfo() {
  if (device_info_read_) return ORU_S_OK;
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  r = channel->GetDeviceInfo(&device_info_);
  // Set only on success, so a failed read is repeated at the next question.
  if (OruSucceeded(r)) device_info_read_ = true;
  return r;
}

OruResult OruSimpleDeviceImpl::EnsureStoragesValid() {
  // Also true after EnsureFilesValid, whose enumeration fills the storage list as well.
  if (storages_valid_) return ORU_S_OK;
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  EnsurePrototype(channel.get());
  storages_.clear();
  std::vector<OruInfoStorage> reported;
  StorageEnumCallback callback(&reported);
  r = channel->EnumStorages(&callback);
  // Storages reported before a failure are added too, but the flag then stays false and the next
  // call starts from an empty list.
  for (OruInfoStorage& info : reported) storages_.push_back(StorageEntry{std::move(info), {}, {}});
  if (OruSucceeded(r)) storages_valid_ = true;
  return r;
}

OruResult OruSimpleDeviceImpl::EnsureFilesValid() {
  OruTrace("Enter OruSimpleDeviceImpl::EnsureFilesValid()");
  if (files_valid_) return ORU_S_OK;
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  // Cleared before the callback object empties the storage list; if the enumeration fails halfway,
  // the partial list is not taken for valid.
  storages_valid_ = false;
  FileEnumCallback callback(this);
  r = channel->EnumContent(&callback);
  if (OruSucceeded(r)) {
    EnsurePrototype(channel.get());
    storages_valid_ = true;
    files_valid_ = true;
  }
  OruTrace("Leave OruSimpleDeviceImpl::EnsureFilesValid() = 0x%08x", static_cast<unsigned>(r));
  return r;
}

// Searches the map as it stands, without loading it. The generation must match, except that a
// record with generation 0 that is not a tune matches any: a playlist stored with 0 is found for
// 0x1234, a tune stored with 0 only for 0. The pointer returned leads into files_ and must not be
// used after the map is rebuilt.
OruResult OruSimpleDeviceImpl::LookupFile(uint32_t fid, uint32_t fid_generation, FileEntry** entry) {
  auto found = files_.find(fid);
  if (found == files_.end()) return ORU_E_NO_FILE;
  const OruInfoFile& info = found->second.info;
  const uint32_t generation = info.GetUInt32("fid_generation");
  if (generation == fid_generation || (generation == 0 && info.GetString("type") != "tune")) {
    *entry = &found->second;
    return ORU_S_OK;
  }
  if (generation != 0) {
    OruTrace("FID generation mismatch: requested=0x%x, actual=0x%x", fid_generation, generation);
  }
  return ORU_E_NO_FILE;
}

OruResult OruSimpleDeviceImpl::FindCachedFile(uint32_t fid, uint32_t fid_generation, FileEntry** entry) {
  const OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  return LookupFile(fid, fid_generation, entry);
}

// Searches the storage's listed files in order: with fids 7, 12, 9 listed, 12 gives index 1. A
// file that exists but is of an unlisted type has no index and gives ORU_E_NOT_FOUND, while an
// unknown one gives ORU_E_NO_FILE.
OruResult OruSimpleDeviceImpl::FindFileIndex(uint32_t fid, uint32_t fid_generation, uint32_t* storage,
                                             uint32_t* index) {
  FileEntry* entry = nullptr;
  OruResult r = FindCachedFile(fid, fid_generation, &entry);
  if (OruFailed(r)) return r;
  const uint32_t at = StorageOf(entry->info);
  if (at >= storages_.size()) return ORU_E_NOT_FOUND;
  const std::vector<uint32_t>& listed = storages_[at].listed;
  for (uint32_t i = 0; i < listed.size(); ++i) {
    if (listed[i] == fid) {
      *storage = at;
      *index = i;
      return ORU_S_OK;
    }
  }
  return ORU_E_NOT_FOUND;
}

// ---- Queries ----

OruResult OruSimpleDeviceImpl::Configure(const std::vector<std::u16string>& types) {
  // The split into listed and other files was made with the old types, so it must be dropped
  // before they change.
  Close();
  names_.clear();
  for (const std::u16string& type : types) names_.insert(UTF8FromUTF16(type));
  return ORU_S_OK;
}

// files_ keeps its old entries until the next enumeration, but the cleared flag makes
// FindCachedFile reload before it looks. The configured types survive, so the same kinds of file
// are listed afterwards.
OruResult OruSimpleDeviceImpl::Close() {
  device_info_read_ = false;
  storages_valid_ = false;
  files_valid_ = false;
  storages_.clear();
  prototype_.Reset();
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::IsReady() {
  // Asks the device each time; no cache is used and no channel opened.
  return device_->GetStatus() == DEVICE_FOUND_READY ? ORU_S_OK : ORU_E_FAIL;
}

OruResult OruSimpleDeviceImpl::GetDeviceInfo(OruSimpleDeviceInfo* info) {
  const OruResult r = EnsureDeviceInfo();
  if (OruFailed(r)) return r;
  DeviceInfoFromRecord(device_info_, info);
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetStorageCount(uint32_t* count) {
  const OruResult r = EnsureStoragesValid();
  if (OruFailed(r)) return r;
  *count = static_cast<uint32_t>(storages_.size());
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetStorageInfo(uint32_t storage, OruSimpleStorageInfo* info) {
  const OruResult r = EnsureStoragesValid();
  if (OruFailed(r)) return r;
  if (storage >= storages_.size()) return ORU_E_BAD_INDEX;
  StorageInfoFromRecord(storages_[storage].info, info);
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetFileCount(uint32_t storage, uint32_t* count) {
  // The storage list alone would not do here: the listed files are filled in by the content
  // enumeration.
  const OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  if (storage >= storages_.size()) return ORU_E_BAD_INDEX;
  *count = static_cast<uint32_t>(storages_[storage].listed.size());
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo* info) {
  const OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  // The storage is tested first, so its file list is not touched for a storage out of range.
  if (storage >= storages_.size() || index >= storages_[storage].listed.size()) return ORU_E_BAD_INDEX;
  auto found = files_.find(storages_[storage].listed[index]);
  if (found == files_.end()) return ORU_E_NOT_FOUND;
  FileInfoFromRecord(found->second.info, info);
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetFileInfoById(uint32_t fid, uint32_t fid_generation, OruSimpleFileInfo* info) {
  FileEntry* entry = nullptr;
  OruResult r = FindCachedFile(fid, fid_generation, &entry);
  if (OruFailed(r)) return r;
  FileInfoFromRecord(entry->info, info);
  return ORU_S_OK;
}

// Makes a round trip through a record: `info` is converted to one, KeepAsStored adapts it using
// the channel, and the result is converted back. The file cache is not consulted, but a channel
// must open, so this can fail when the player cannot be reached.
OruResult OruSimpleDeviceImpl::GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo* kept) {
  OruInfoFile record;
  OruResult r = FileInfoToRecord(info, info.ctime, &record);
  if (OruFailed(r)) return r;
  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  KeepAsStored(channel.get(), &record);
  FileInfoFromRecord(record, kept);
  // Set after the conversion, so they replace whatever the record supplied.
  kept->fid = info.fid;
  kept->fid_generation = info.fid_generation;
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::FormatStorage(uint32_t storage, OruSimpleProgress* progress) {
  // The storages are loaded first because the index can be checked only against a known list.
  OruResult r = EnsureStoragesValid();
  if (OruFailed(r)) return r;
  if (storage >= storages_.size()) return ORU_E_BAD_INDEX;
  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  OruProgressRelay relay(progress);
  r = channel->Format(static_cast<uint16_t>(storage), &relay);
  channel.reset();
  // Runs whatever the format answered, since a failed one may also have changed the storage. The
  // format's own result is what the caller gets.
  Close();
  return r;
}

}  // namespace oru
