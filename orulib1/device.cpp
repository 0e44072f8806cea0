/*
 * Presents the players found on the host as objects with storages and files addressed by index. An
 * operation clones and opens the device's connection for one short-lived channel, while storages
 * and file lists are read once and kept in storages_. Methods that need a file list call
 * EnsureFilesValid first, which in turn loads the storages. Sending and deleting adjust the cached
 * lists and take new space figures from a predictor instead of reading the player again. An
 * updater differs in holding its channel open from OpenFileUpdater until it is destroyed.
 */
#include "orulib1/device.h"

#include <ctime>

#include "orulib/device/host_file.h"
#include "orulib/base/text.h"
#include "orulib1/enumerator.h"

namespace orucom {

using oru::ORU_S_OK;

namespace {

std::u16string Wide(const std::string& text) { return oru::UTF16FromUTF8(text); }
std::string Narrow(const std::u16string& text) { return oru::UTF8FromUTF16(text); }

}  // namespace

std::u16string StorageTypeText(uint32_t kind) {
  static const char16_t* const kNames[] = {u"flash", u"mmc", u"sd", u"backpack", u"smartmedia", u"disk"};
  // Kinds count from 1 and the table from 0, so 1 gives flash and 6 gives disk. 0 and values above
  // 6 are refused before the table is read.
  return kind >= 1 && kind <= 6 ? kNames[kind - 1] : u"unknown";
}

// The index word, flags and second name are not carried over, so a public record alone does not
// identify a file on the player.
PublicFileRecord PublicFromFileInfo(const OruFileInfo& info) {
  PublicFileRecord r;
  r.name = Wide(info.m_name);
  r.type = Wide(info.m_type);
  r.title = Wide(info.m_title);
  r.artist = Wide(info.m_artist);
  r.album = Wide(info.m_album);
  r.genre = Wide(info.m_genre);
  r.year = info.m_year;
  r.track_number = info.m_track_number;
  r.size = info.m_size;
  r.duration = info.m_duration_ms;
  r.data_offset = info.m_data_offset;
  r.download_time = info.m_download_time;
  return r;
}

OruFileInfo FileInfoFromPublic(const PublicFileRecord& r) {
  OruFileInfo info;
  info.m_name = Narrow(r.name);
  info.m_type = Narrow(r.type);
  info.m_title = Narrow(r.title);
  info.m_artist = Narrow(r.artist);
  info.m_album = Narrow(r.album);
  info.m_genre = Narrow(r.genre);
  info.m_year = r.year;
  info.m_track_number = r.track_number;
  info.m_size = r.size;
  info.m_duration_ms = r.duration;
  info.m_data_offset = r.data_offset;
  // A time of 0 means the caller gave none, and the host's current time takes its place.
  info.m_download_time = r.download_time != 0 ? r.download_time : static_cast<int32_t>(std::time(nullptr));
  // EnsureFilesValid sorts by this flag, so a file sent from a public record belongs in the main
  // list, where SendFile and Finish put it.
  info.m_flags = kFileFlagAudio;
  return info;
}

// ---- Devices and the list ----

OruResult OruDevice::OpenChannelDirect(std::unique_ptr<OruChannelBase>* channel) {
  std::unique_ptr<oru::OruHardware> clone = prototype_->Clone();
  if (!clone) return oru::ORU_E_OUTOFMEMORY;
  OruResult r = clone->Open();
  if (r != ORU_S_OK) return r;
  uint32_t product_id = 0;
  r = QueryProductId(clone.get(), table_id_, &product_id);
  if (r != ORU_S_OK) {
    // No channel exists yet that would close the clone, so this path closes it. After the
    // hand-over below, OpenChannelForId is responsible.
    clone->Close();
    return r;
  }
  return OpenChannelForId(product_id, std::move(clone), channel);
}

int32_t OruDevice::GetStatus() {
  std::unique_ptr<OruChannelBase> channel;
  // A channel is only handed out when ready; the status of one that is not is not kept.
  return OpenChannelDirect(&channel) == ORU_S_OK ? channel->GetStatus() : 0;
}

OruResult OruObjectCollection::GetDevice(uint32_t index, std::unique_ptr<OruSimpleDeviceImpl>* device) const {
  if (index >= devices_.size()) {
    device->reset();
    return oru::ORU_E_BAD_INDEX;
  }
  *device = std::make_unique<OruSimpleDeviceImpl>(devices_[index]);
  return ORU_S_OK;
}

// Fills a list through the enumerator's callback, which takes over each connection as the
// prototype of a device. A product id of 0 selects the search without an id. On failure the partly
// filled list is dropped and *list becomes null.
OruResult CreateOruObjectCollection(uint16_t product_id, oru::RefPtr<OruObjectCollection>* list) {
  oru::RefPtr<OruObjectCollection> made(new OruObjectCollection());
  OruDeviceEnumerator enumerator([&](std::unique_ptr<oru::OruHardware> hw, uint16_t id) {
    made->Add(oru::RefPtr<OruDevice>(new OruDevice(std::move(hw), id)));
    return ORU_S_OK;
  });
  const OruResult r = product_id != 0 ? enumerator.Enumerate(product_id) : enumerator.Enumerate();
  if (oru::OruFailed(r)) {
    *list = nullptr;
    return r;
  }
  *list = made;
  return ORU_S_OK;
}

// ---- The device object ----

void OruSimpleDeviceImpl::ResetCaches() {
  info_valid_ = false;
  storages_valid_ = false;
  storages_.clear();
}

OruResult OruSimpleDeviceImpl::IsReady() {
  return device_->GetStatus() == kStatusReady ? ORU_S_OK : oru::ORU_E_FAIL;
}

OruResult OruSimpleDeviceImpl::LoadDeviceInfo() {
  if (info_valid_) return ORU_S_OK;
  std::unique_ptr<OruChannelBase> channel;
  OruResult r = device_->OpenChannelDirect(&channel);
  if (r == ORU_S_OK) r = channel->GetDeviceInfo(&info_);
  // Set on success alone, so a failed read is tried again on the next call.
  if (r == ORU_S_OK) info_valid_ = true;
  return r;
}

OruResult OruSimpleDeviceImpl::GetDeviceInfo(PublicDeviceRecord* record) {
  const OruResult r = LoadDeviceInfo();
  if (r != ORU_S_OK) return r;
  record->name = Wide(info_.name);
  record->second = Wide(info_.second);
  record->version = Wide(VersionText(info_.firmware));
  return ORU_S_OK;
}

// EnumStorages counts up from 0 without gaps, so a position in storages_ is also the storage
// number on the player. The walk's 16-bit range also means the later casts to uint16_t lose
// nothing.
OruResult OruSimpleDeviceImpl::LoadStorages() {
  if (storages_valid_) return ORU_S_OK;
  std::unique_ptr<OruChannelBase> channel;
  OruResult r = device_->OpenChannelDirect(&channel);
  if (r != ORU_S_OK) return r;
  // Collected aside, so a walk that fails midway leaves no partial list in the cache.
  std::vector<StorageEntry> found;
  r = channel->EnumStorages([&](const OruStorageInfo& info) {
    found.push_back(StorageEntry{info, {}, {}, false});
    return true;
  });
  if (oru::OruFailed(r)) return r;
  storages_ = std::move(found);
  storages_valid_ = true;
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::GetStorageCount(uint32_t* count) {
  const OruResult r = LoadStorages();
  if (r == ORU_S_OK) *count = static_cast<uint32_t>(storages_.size());
  return r;
}

OruResult OruSimpleDeviceImpl::GetStorageInfo(uint32_t storage, PublicStorageRecord* record) {
  OruResult r = LoadStorages();
  if (r != ORU_S_OK) return r;
  if (storage >= storages_.size()) return oru::ORU_E_BAD_INDEX;
  const OruStorageInfo& s = storages_[storage].info;
  // Widened before multiplying, because the byte counts can pass 32 bits: 20000000 blocks of 1024
  // bytes are 20480000000 bytes.
  const int64_t b = s.block_size;
  record->name = Wide(s.name);
  record->type = StorageTypeText(s.kind);
  record->size = int64_t{s.size} * b;
  record->free = int64_t{s.free} * b;
  record->bad = int64_t{s.bad} * b;
  record->used = int64_t{s.used} * b;
  return ORU_S_OK;
}

// After success storages_[storage] exists and its lists are loaded; callers index it without a
// further check.
OruResult OruSimpleDeviceImpl::EnsureFilesValid(uint32_t storage) {
  OruResult r = LoadStorages();
  if (r != ORU_S_OK) return r;
  if (storage >= storages_.size()) return oru::ORU_E_BAD_INDEX;
  StorageEntry& entry = storages_[storage];
  if (entry.files_valid) return ORU_S_OK;
  std::unique_ptr<OruChannelBase> channel;
  r = device_->OpenChannelDirect(&channel);
  if (r != ORU_S_OK) return r;
  std::vector<OruFileInfo> main, other;
  r = channel->EnumFiles(static_cast<uint16_t>(storage), [&](const OruFileInfo& info) {
    (info.m_flags & kFileFlagAudio ? main : other).push_back(info);
    return true;
  });
  // Tests for failure only, because the disk family ends a complete listing with ORU_S_FALSE;
  // comparing with ORU_S_OK would reject it.
  if (oru::OruFailed(r)) return r;
  entry.main = std::move(main);
  entry.other = std::move(other);
  entry.files_valid = true;
  return ORU_S_OK;
}

// Counts audio files alone. The same list gives the index its meaning in GetFileInfo and
// DeleteFile.
OruResult OruSimpleDeviceImpl::GetFileCount(uint32_t storage, uint32_t* count) {
  const OruResult r = EnsureFilesValid(storage);
  if (r == ORU_S_OK) *count = static_cast<uint32_t>(storages_[storage].main.size());
  return r;
}

OruResult OruSimpleDeviceImpl::GetFileInfo(uint32_t storage, uint32_t index, PublicFileRecord* record) {
  const OruResult r = EnsureFilesValid(storage);
  if (r != ORU_S_OK) return r;
  const auto& main = storages_[storage].main;
  if (index >= main.size()) return oru::ORU_E_BAD_INDEX;
  *record = PublicFromFileInfo(main[index]);
  return ORU_S_OK;
}

// Progress is counted in three steps: storages known, channel open, format done. After a failed
// format the last report stays at 2.
OruResult OruSimpleDeviceImpl::FormatStorage(uint32_t storage, oru::OruSimpleProgress* progress) {
  auto report = [&](uint64_t done) {
    if (progress) progress->Progress(done, 3);
  };
  report(0);
  OruResult r = LoadStorages();
  if (r != ORU_S_OK) return r;
  if (storage >= storages_.size()) return oru::ORU_E_BAD_INDEX;
  report(1);
  std::unique_ptr<OruChannelBase> channel;
  r = device_->OpenChannelDirect(&channel);
  if (r != ORU_S_OK) return r;
  report(2);
  r = channel->Format(static_cast<uint16_t>(storage));
  if (r == ORU_S_OK) report(3);
  // Dropped even when the format failed, since the files may be gone by then; the next use reads
  // the list again.
  storages_[storage].files_valid = false;
  return r;
}

// Needs the file lists loaded, so callers run EnsureFilesValid first. Files outside the audio list
// are added too, as they occupy the storage just the same.
std::unique_ptr<OruStoragePredictor> OruSimpleDeviceImpl::FedPredictor(OruChannelBase& channel,
                                                                      uint32_t storage) {
  std::unique_ptr<OruStoragePredictor> predictor = channel.CreateStoragePredictor(static_cast<uint16_t>(storage));
  const StorageEntry& entry = storages_[storage];
  predictor->Reset(entry.info);
  for (const OruFileInfo& f : entry.main) predictor->AddFileCurrent(f);
  for (const OruFileInfo& f : entry.other) predictor->AddFileCurrent(f);
  return predictor;
}

OruResult OruSimpleDeviceImpl::SendFile(uint32_t storage, oru::SeekableStream* source,
                                        const PublicFileRecord& record, oru::OruSimpleProgress* progress,
                                        uint32_t* file_count) {
  OruResult r = EnsureFilesValid(storage);
  if (r != ORU_S_OK) return r;
  std::unique_ptr<OruChannelBase> channel;
  r = device_->OpenChannelDirect(&channel);
  if (r != ORU_S_OK) return r;
  // The predictor works apart from the cache, so a failed send discards it and leaves the cached
  // figures as they were.
  std::unique_ptr<OruStoragePredictor> predictor = FedPredictor(*channel, storage);
  OruFileInfo info = FileInfoFromPublic(record);
  predictor->AddFileNew(info);  // advisory: the player answers "FULL" when it really is full
  r = channel->SendFile(static_cast<uint16_t>(storage), info, source, progress);
  if (oru::OruSucceeded(r)) {
    StorageEntry& entry = storages_[storage];
    entry.info = predictor->GetStorageInfo();
    entry.main.push_back(info);
    if (file_count) *file_count = static_cast<uint32_t>(entry.main.size());
  }
  return r;
}

OruResult OruSimpleDeviceImpl::SendHostFile(uint32_t storage, const std::string& path,
                                            const PublicFileRecord& record, oru::OruSimpleProgress* progress,
                                            uint32_t* file_count) {
  // The counted reference keeps the stream alive while SendFile borrows the plain pointer.
  oru::RefPtr<oru::HostFileStream> file(new oru::HostFileStream());
  const OruResult r = file->Open(path, oru::kHostOpenRead | oru::kHostOpenSequential, oru::kHostFilePermission);
  if (r != ORU_S_OK) return r;
  return SendFile(storage, file.get(), record, progress, file_count);
}

OruResult OruSimpleDeviceImpl::DeleteFile(uint32_t storage, uint32_t index, oru::OruSimpleProgress*) {
  OruResult r = EnsureFilesValid(storage);
  if (r != ORU_S_OK) return r;
  StorageEntry& entry = storages_[storage];
  if (index >= entry.main.size()) return oru::ORU_E_BAD_INDEX;
  std::unique_ptr<OruChannelBase> channel;
  r = device_->OpenChannelDirect(&channel);
  if (r != ORU_S_OK) return r;
  std::unique_ptr<OruStoragePredictor> predictor = FedPredictor(*channel, storage);
  const OruFileInfo file = entry.main[index];
  predictor->DeleteFileCurrent(file);
  r = channel->Delete(static_cast<uint16_t>(storage), file);
  // Cache and player change together: the entry goes after the player confirmed the delete. Later
  // files then move down by one, so after deleting index 2 the former index 3 is index 2, and a
  // caller removing several starts from the highest.
  if (r == ORU_S_OK) {
    entry.info = predictor->GetStorageInfo();
    entry.main.erase(entry.main.begin() + index);
  }
  return r;
}

OruResult OruSimpleDeviceImpl::GetOwnerName(std::u16string* owner) {
  std::unique_ptr<OruChannelBase> channel;
  OruResult r = device_->OpenChannelDirect(&channel);
  OruPrefsInfo prefs;
  if (r == ORU_S_OK) r = channel->GetDevicePrefs(&prefs);
  if (r == ORU_S_OK) *owner = Wide(prefs.Owner());
  return r;
}

OruResult OruSimpleDeviceImpl::SetOwnerName(const std::u16string& owner) {
  std::unique_ptr<OruChannelBase> channel;
  OruResult r = device_->OpenChannelDirect(&channel);
  OruPrefsInfo prefs;
  // The descriptor is written as a whole, so the current preferences are read first and only the
  // owner is replaced; otherwise the others would be overwritten with defaults.
  if (r == ORU_S_OK) r = channel->GetDevicePrefs(&prefs);
  if (r != ORU_S_OK) return r;
  prefs.Owner() = Narrow(owner);
  return channel->SetDevicePrefs(prefs);
}

OruResult OruSimpleDeviceImpl::SetTime() {
  std::unique_ptr<OruChannelBase> channel;
  const OruResult r = device_->OpenChannelDirect(&channel);
  return r == ORU_S_OK ? channel->SetTime(static_cast<int64_t>(std::time(nullptr))) : r;
}

OruResult OruSimpleDeviceImpl::OpenFileUpdater(uint32_t storage, uint32_t* file_count,
                                               std::unique_ptr<OruFileUpdater>* updater) {
  // Runs before the updater's channel is opened, as loading the lists opens a channel of its own
  // and FedPredictor needs them.
  OruResult r = EnsureFilesValid(storage);
  if (r != ORU_S_OK) return r;
  auto made = std::make_unique<OruFileUpdater>();
  r = device_->OpenChannelDirect(&made->channel_);
  if (r == ORU_S_OK) r = made->channel_->CreateTransferFile(static_cast<uint16_t>(storage), &made->file_);
  // On failure the half-built updater is destroyed with its channel, and *updater keeps its old
  // value.
  if (r != ORU_S_OK) return r;
  // The updater refers back to this object to update its caches, so this object must outlive it.
  made->device_ = this;
  made->storage_ = static_cast<uint16_t>(storage);
  // Fed now: the caches may be dropped before Finish, and the player is held open until then.
  made->predictor_ = FedPredictor(*made->channel_, storage);
  if (file_count) *file_count = static_cast<uint32_t>(storages_[storage].main.size());
  *updater = std::move(made);
  return ORU_S_OK;
}

// Completes the file on the player first, then brings the cache in line with it.
OruResult OruFileUpdater::Finish(const PublicFileRecord& record) {
  OruFileInfo info = FileInfoFromPublic(record);
  predictor_->AddFileNew(info);
  const OruResult r = file_->Close(info);
  auto& storages = device_->storages_;
  // The caches may have been dropped or reloaded since the updater was opened. If this storage's
  // list is not loaded now, nothing is added, because the next load reads the new file from the
  // player.
  if (r == ORU_S_OK && device_->storages_valid_ && storage_ < storages.size() && storages[storage_].files_valid) {
    auto& entry = storages[storage_];
    entry.info = predictor_->GetStorageInfo();
    entry.main.push_back(info);
  }
  return r;
}

}  // namespace orucom
