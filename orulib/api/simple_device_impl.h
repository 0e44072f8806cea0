// OruSimpleDeviceImpl: the device API for one USB player. It turns the channel's records into the API's
// structures and keeps three caches of what the channel reported: the device information, the storages
// (each with the fids of its listed files, those whose type is configured, and of its other files) and
// every file record by fid (with the entries of playlists). Each record is read from the player once per
// connection; afterwards file questions are answered from the caches without USB traffic. Changes (send,
// rewrite, delete, playlist update) ask the storage predictor whether they fit, drive the channel, and
// update the caches only after the player accepted, so the caches keep describing the player.
//
// A channel is opened from the OruDeviceUsb for each piece of work and deleted at its end; every send,
// rewrite, delete and update whose channel could be opened ends with the channel's Commit, whose failure
// counts only when everything before it succeeded.
//
// Not thread-safe: the guard (device_guard.h) admits one call at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orulib/api/simple_device.h"
#include "orulib/channels/channel.h"
#include "orulib/device/info.h"
#include "orulib/device/playlist_builder.h"
#include "orulib/device/refcounted.h"
#include "orulib/usbdevice/device_usb.h"

namespace oru {

// Passes a channel's progress on to the caller's OruSimpleProgress with the same numbers and answers its
// answer; 0 (go on) when there is none.
class OruProgressRelay : public OruTransferObserver {
 public:
  explicit OruProgressRelay(OruSimpleProgress* progress) : progress_(progress) {}
  OruResult Progress(uint32_t done, uint32_t total) override {
    return progress_ ? progress_->Progress(done, total) : ORU_S_OK;
  }

 private:
  OruSimpleProgress* progress_;
};

class OruSimpleDeviceImpl : public OruSimpleDevice {
 public:
  // Serves `device` (one reference held). `clock` gives the time of new files' ctime and, where the player
  // family has no playlist builder, their generation (NowMicroseconds when empty). The caches start empty;
  // the listed type is "tune".
  explicit OruSimpleDeviceImpl(RefPtr<OruDeviceUsb> device, MicrosecondClock clock = {});
  ~OruSimpleDeviceImpl() override;
  OruSimpleDeviceImpl(const OruSimpleDeviceImpl&) = delete;
  OruSimpleDeviceImpl& operator=(const OruSimpleDeviceImpl&) = delete;

  // ---- Caches, records and queries (simple_device_impl.cpp) ----
  OruResult Configure(const std::vector<std::u16string>& types) override;
  // Drops the device information, the storages and the prototype playlist; the file map is rebuilt by the
  // next file question.
  OruResult Close() override;
  OruResult IsReady() override;
  OruResult GetDeviceInfo(OruSimpleDeviceInfo* info) override;
  OruResult GetStorageCount(uint32_t* count) override;
  OruResult GetStorageInfo(uint32_t storage, OruSimpleStorageInfo* info) override;
  OruResult GetFileCount(uint32_t storage, uint32_t* count) override;
  OruResult GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo* info) override;
  OruResult GetFileInfoById(uint32_t fid, uint32_t fid_generation, OruSimpleFileInfo* info) override;
  OruResult GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo* kept) override;
  OruResult FormatStorage(uint32_t storage, OruSimpleProgress* progress) override;
  OruResult CheckFileFits(uint32_t storage, const OruSimpleFileInfo& info) override;

  // ---- Changes (simple_device_write.cpp) ----
  OruResult SendFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                     const std::u16string& conversion, OruSimpleProgress* progress, uint32_t* index) override;
  OruResult SendHostFile(uint32_t storage, const std::u16string& path, OruSimpleFileInfo* info,
                         const std::u16string& conversion, OruSimpleProgress* progress, uint32_t* index) override;
  OruResult ReceiveFile(uint32_t fid, uint32_t fid_generation, Stream* sink, OruSimpleProgress* progress) override;
  OruResult RewriteFileInfo(uint32_t fid, uint32_t fid_generation, const OruSimpleFileInfo& info) override;
  OruResult DeleteFile(uint32_t storage, uint32_t index, OruSimpleProgress* progress) override;
  OruResult DeleteFileById(uint32_t fid, uint32_t fid_generation, OruSimpleProgress* progress) override;
  OruResult GetDevicePrefs(OruSimpleDevicePrefs* prefs) override;
  OruResult SetDevicePrefs(const OruSimpleDevicePrefs& prefs) override;
  OruResult SetTime() override;
  OruResult GetPlaylist(uint32_t fid, uint32_t fid_generation, std::vector<OruFileRef>* entries) override;
  OruResult CreatePlaylist(uint32_t storage, OruSimpleFileInfo* info, const std::vector<OruFileRef>& entries,
                           OruSimpleProgress* progress) override;
  OruResult UpdatePlaylist(uint32_t fid, uint32_t fid_generation, const std::vector<OruFileRef>& entries,
                           OruSimpleProgress* progress) override;

 private:
  struct StorageEntry {
    OruInfoStorage info;
    std::vector<uint32_t> listed;  // fids of the files of a configured type, in reported order
    std::vector<uint32_t> others;  // fids of the other files
  };
  struct FileEntry {
    OruInfoFile info;  // carries "storage_index"
    std::vector<OruFileRef> entries;  // a playlist's entries
  };
  class FileEnumCallback;

  // A new channel on the player into *channel.
  OruResult OpenChannel(std::unique_ptr<OruChannel>* channel);
  // The channel's playlist builder becomes the prototype when there is none yet; a failure is ignored (some
  // families have none).
  void EnsurePrototype(OruChannel* channel);

  OruResult EnsureDeviceInfo();
  OruResult EnsureStoragesValid();
  OruResult EnsureFilesValid();

  // The file map's entry of `fid` when its generation matches, or when it has generation 0 and is not a
  // tune: ORU_E_NO_FILE otherwise.
  OruResult LookupFile(uint32_t fid, uint32_t fid_generation, FileEntry** entry);
  // EnsureFilesValid, then LookupFile.
  OruResult FindCachedFile(uint32_t fid, uint32_t fid_generation, FileEntry** entry);
  // The storage and listed position of the file: ORU_E_NO_FILE, or ORU_E_NOT_FOUND when it is not listed.
  OruResult FindFileIndex(uint32_t fid, uint32_t fid_generation, uint32_t* storage, uint32_t* index);
  bool IsListedType(const std::string& type) const { return names_.count(type) != 0; }
  static uint32_t StorageOf(const OruInfoFile& info) { return info.GetUInt32("storage_index"); }

  // A predictor for the storage loaded with its cached record and its cached files in ascending fid order.
  OruResult PreparePredictor(OruChannel* channel, uint32_t storage, std::unique_ptr<OruStoragePredictor>* predictor);
  // A predictor for the storage (PreparePredictor) that chose the new file's fid (AddFileNew, whose verdict
  // is returned). The file map names a file by its fid alone, while some players number their fids per
  // storage: a fid that a file of another storage holds is marked taken as well, and chosen again.
  OruResult PredictNewFile(OruChannel* channel, uint32_t storage, OruInfoFile* record,
                           std::unique_ptr<OruStoragePredictor>* predictor);
  // The predicted storage figures replace the cached ones.
  OruResult TakePredictedFigures(uint32_t storage, OruStoragePredictor* predictor);
  // After a send: the predicted figures, then the new file (with a playlist's `entries`) into the file map
  // and its storage's list.
  OruResult AddFileToCache(uint32_t storage, OruStoragePredictor* predictor, const OruInfoFile& record,
                           const std::vector<OruFileRef>& entries);
  // Removes the playlist's entries that no longer name a file of the player.
  void PruneMissing(FileEntry* playlist);
  // Makes a record the player has just accepted read as a fresh enumeration will read it. The flash players
  // list their files from the descriptors they were given, so there the record goes through the channel's
  // descriptor and back (texts cut to their fields, the title falling back to the name, whole seconds,
  // fields without a place dropped), keeping "storage_index"; other channels keep the record as it is.
  static void KeepAsStored(OruChannel* channel, OruInfoFile* record);
  // A new builder from the prototype with the entries' files added.
  OruResult BuildPlaylistStream(const std::vector<OruFileRef>& entries, RefPtr<OruPlaylistBuilder>* builder);
  // SendFile of a new file whose cached entry list becomes `entries` (a playlist's).
  // The channel for a new file of `length` bytes on the storage: ORU_E_NO_SPACE when its free bytes are
  // fewer, ORU_E_BAD_INDEX for a storage the player does not have.
  OruResult OpenForNewFile(uint32_t storage, uint32_t length, std::unique_ptr<OruChannel>* channel);
  OruResult SendNewFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                        const std::u16string& conversion, OruSimpleProgress* progress, uint32_t* index,
                        const std::vector<OruFileRef>& entries);
  // The parts of SendFile, DeleteFile and UpdateFile that run on their opened channel, before its Commit.
  OruResult SendOnChannel(OruChannel* channel, uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                          const std::u16string& conversion, OruSimpleProgress* progress, uint32_t* index,
                          const std::vector<OruFileRef>& entries);
  OruResult DeleteOnChannel(OruChannel* channel, uint32_t storage, uint32_t index);
  OruResult ReplaceOnChannel(OruChannel* channel, uint32_t storage, FileEntry* file, SeekableStream* source,
                             const OruInfoFile& record, const std::vector<OruFileRef>& entries,
                             OruSimpleProgress* progress);
  // Replaces the file's content with `source`; once the player took it, `record` and `entries` become the
  // file's cached record and entry list.
  OruResult UpdateFile(uint32_t fid, uint32_t fid_generation, SeekableStream* source, const OruInfoFile& record,
                       const std::vector<OruFileRef>& entries, OruSimpleProgress* progress);

  // Seconds since 1970 on the clock.
  int32_t NowSeconds() const;
  // The generation of a new file: the prototype's, else the same rule on the clock.
  uint32_t NewGeneration();

  RefPtr<OruDeviceUsb> device_;
  MicrosecondClock clock_;
  RefPtr<OruPlaylistBuilder> prototype_;
  OruInfoDevice device_info_;
  bool device_info_read_ = false;
  bool storages_valid_ = false;
  bool files_valid_ = false;
  std::set<std::string> names_;
  std::vector<StorageEntry> storages_;
  std::map<uint32_t, FileEntry> files_;
};

}  // namespace oru
