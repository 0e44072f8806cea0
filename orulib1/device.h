// The first-generation device API: the entry point that finds players (CreateOruObjectCollection), the
// list it returns, and OruSimpleDeviceImpl, the device object the classic adapter calls. The device object
// caches what it read (device information, storages, each storage's files), opens a channel for every
// operation that talks to the player, and converts to the public records, whose texts are UTF-16.
//
// Files whose flags have bit 11 are the visible (main) list; the others only count for the predictors.
// Nothing is read again while a cache is valid: ResetCaches drops them. The device object has no lock: its
// owner serialises the calls (one operation at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/stream.h"
#include "orulib1/channel.h"

namespace orucom {

struct PublicDeviceRecord {
  std::u16string name, second, version;
};

struct PublicStorageRecord {
  std::u16string name, type;
  int64_t size = 0, free = 0, bad = 0, used = 0;  // bytes
};

struct PublicFileRecord {
  std::u16string name, type, title, artist, album, genre;
  int32_t year = 0, track_number = 0, size = 0, duration = 0, data_offset = 0;
  int32_t download_time = 0;  // seconds since 1970; 0 on a record to send means now
};

// "flash", "mmc", "sd", "backpack", "smartmedia", "disk" for kinds 1 to 6, else "unknown".
std::u16string StorageTypeText(uint32_t kind);
PublicFileRecord PublicFromFileInfo(const OruFileInfo& info);
// A download time of 0 becomes the current time.
OruFileInfo FileInfoFromPublic(const PublicFileRecord& record);

// One player found by discovery: an unopened connection kept as the prototype of every channel.
class OruDevice : public oru::RefCounted {
 public:
  OruDevice(std::unique_ptr<oru::OruHardware> prototype, uint16_t table_id)
      : prototype_(std::move(prototype)), table_id_(table_id) {}
  // Opens a clone of the prototype and the channel of its product id (which must be ready).
  OruResult OpenChannelDirect(std::unique_ptr<OruChannelBase>* channel);
  // 1 unavailable, 2 off, 3 ready; 0 when no channel can be opened.
  int32_t GetStatus();
  std::string GetPath() const { return prototype_->GetPath(); }

 private:
  std::unique_ptr<oru::OruHardware> prototype_;
  uint16_t table_id_;
};

class OruSimpleDeviceImpl;

class OruObjectCollection : public oru::RefCounted {
 public:
  uint32_t GetCount() const { return static_cast<uint32_t>(devices_.size()); }
  // A new device object on the device at `index` (the caller owns it); ORU_E_BAD_INDEX beyond the count.
  OruResult GetDevice(uint32_t index, std::unique_ptr<OruSimpleDeviceImpl>* device) const;
  void Add(oru::RefPtr<OruDevice> device) { devices_.push_back(std::move(device)); }

 private:
  std::vector<oru::RefPtr<OruDevice>> devices_;
};

// The players of `product_id` (0: every classic player), in discovery order. On failure *list is null and
// the enumeration's code is returned.
OruResult CreateOruObjectCollection(uint16_t product_id, oru::RefPtr<OruObjectCollection>* list);

// A file being written piece by piece (OpenFileUpdater). It holds the player open until it goes; the
// device object must outlive it.
class OruFileUpdater {
 public:
  OruResult Write(const void* data, uint32_t length) { return file_->Write(data, length); }
  // Closes the file with the record (its index from the storage's files at the open) and, on success,
  // updates the device's storage cache when the cache still holds that storage's files.
  OruResult Finish(const PublicFileRecord& record);

 private:
  friend class OruSimpleDeviceImpl;
  OruSimpleDeviceImpl* device_ = nullptr;
  std::unique_ptr<OruChannelBase> channel_;
  uint16_t storage_ = 0;
  std::unique_ptr<OruFile> file_;
  std::unique_ptr<OruStoragePredictor> predictor_;
};

class OruSimpleDeviceImpl {
 public:
  explicit OruSimpleDeviceImpl(oru::RefPtr<OruDevice> device) : device_(std::move(device)) {}
  virtual ~OruSimpleDeviceImpl() = default;

  void ResetCaches();
  // 0 when the player is ready, else ORU_E_FAIL.
  OruResult IsReady();
  OruResult GetDeviceInfo(PublicDeviceRecord* record);
  OruResult GetStorageCount(uint32_t* count);
  OruResult GetStorageInfo(uint32_t storage, PublicStorageRecord* record);
  OruResult GetFileCount(uint32_t storage, uint32_t* count);
  OruResult GetFileInfo(uint32_t storage, uint32_t index, PublicFileRecord* record);
  // Progress 0/3 to 3/3 (3/3 only on success); the storage's files are read again afterwards.
  OruResult FormatStorage(uint32_t storage, oru::OruSimpleProgress* progress);
  OruResult SendFile(uint32_t storage, oru::SeekableStream* source, const PublicFileRecord& record,
                     oru::OruSimpleProgress* progress, uint32_t* file_count);
  // `path` is a host path in UTF-8, used as it is.
  OruResult SendHostFile(uint32_t storage, const std::string& path, const PublicFileRecord& record,
                         oru::OruSimpleProgress* progress, uint32_t* file_count);
  OruResult DeleteFile(uint32_t storage, uint32_t index, oru::OruSimpleProgress* progress);
  OruResult GetOwnerName(std::u16string* owner);
  OruResult SetOwnerName(const std::u16string& owner);
  OruResult SetTime();
  OruResult OpenFileUpdater(uint32_t storage, uint32_t* file_count, std::unique_ptr<OruFileUpdater>* updater);

  const std::string Path() const { return device_->GetPath(); }

 private:
  friend class OruFileUpdater;
  struct StorageEntry {
    OruStorageInfo info;
    std::vector<OruFileInfo> main, other;
    bool files_valid = false;
  };

  OruResult LoadDeviceInfo();
  OruResult LoadStorages();
  OruResult EnsureFilesValid(uint32_t storage);
  // A predictor of `channel` loaded with the storage's figures and files.
  std::unique_ptr<OruStoragePredictor> FedPredictor(OruChannelBase& channel, uint32_t storage);

  oru::RefPtr<OruDevice> device_;
  OruDeviceInfo info_;
  bool info_valid_ = false;
  bool storages_valid_ = false;
  std::vector<StorageEntry> storages_;
};

}  // namespace orucom
