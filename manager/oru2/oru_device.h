// KernelDeviceOruSDK2: the Manager's device object for one second-generation Oru player, on the device
// API (OruSimpleDevice). It serves the Explorer's requests and the web server from the records it reads
// when it connects (memory segments with their track and data-file ids and sizes, the playlists, the
// presence keys of the tracks) and from three one-record caches; every read or change of the player goes
// through the device API, and the local records change only after the player accepted.
//
// Threads: the request thread, the web server's threads and the object's own upload and download workers
// use it. Its state is guarded by the device lock (Lock()), taken per operation and never across a
// transfer or a cross-process send. Calls into the device API are serialised here: a call that meets a
// running transfer waits and answers the busy reply (KernelDeviceException 0x800700AA, "Manager", "The
// device is busy.") once the request's budget (kDeviceLockWait from the request's start) is spent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/device/request_channel.h"
#include "manager/app/request_service.h"
#include "manager/app/transfer_workers.h"
#include "orulib/api/simple_device.h"

class KernelDriverOruSDK2;

// One memory segment: a storage of the player.
struct OruSegment {
  int32_t Index = 0;
  std::string Name;
  uint64_t CapacityKB = 0;
  OrderedIds TrackIds;
  OrderedIds DataFileIds;
  uint64_t TracksKB = 0;
  uint64_t DataKB = 0;
  // What the device library lets an upload use (it keeps part of a volume in reserve, and a file takes
  // whole blocks); unknown until read.
  std::optional<uint64_t> UsableKB;
  // The storage holds as many files as the player allows: no upload can use its free space.
  bool HoldsAllFiles = false;
};

// Upload results besides 0 (started).
inline constexpr int32_t kUploadRefused = 1;
inline constexpr int32_t kUploadAlreadyThere = 7;
inline constexpr int32_t kUploadNoSpace = 8;
inline constexpr int32_t kUploadUnreadable = 11;
inline constexpr int32_t kUploadUnsupported = 13;
// StartDownload while another download runs: try again.
inline constexpr int32_t kDownloadTryAgain = 2;
// The error code of a tag change the player cannot keep (E_NOTIMPL).
inline constexpr uint32_t kTagNotKeptCode = 0x80004001u;

inline constexpr const char* kAllMusicTitle = "All Music";
inline constexpr const char* kTransferRunningText = "Another transfer to the player is running.";
inline constexpr const char* kHoldsAllFilesText =
    "The player holds as many files as it can on this storage; delete some of its files to send more.";

// The progress of deletes, playlist writes and formats: always goes on, shows nothing.
class OruSDK2DeleteProgress : public oru::OruSimpleProgress {
 public:
  oru::OruResult Progress(uint64_t, uint64_t) override { return 0; }
};

class KernelDeviceOruSDK2 : public KernelDevice, public oru::OruSimpleProgress {
 public:
  static constexpr int kSegmentCount = 5;
  // "All Music" by its fixed id.
  static constexpr uint32_t kAllMusicFid = 0x100;

  KernelDeviceOruSDK2(KernelDriverOruSDK2* driver, const KernelId& driver_id, const KernelId& device_id);
  // Waits for the running transfers to end.
  ~KernelDeviceOruSDK2() override;

  // The transfers' progress: 0 (go on), or negative while a cancelled download receives.
  oru::OruResult Progress(uint64_t done, uint64_t total) override;

  // The presence key of a track: artist, album and title as the player keeps them, each ended by a line
  // feed; empty (no key: never a duplicate) when all three are blank. What tells two tracks of one key apart
  // stands beside it (see IsTrackOnDevice). Not the library index's track key (MakeTrackKey): this one keeps
  // duplicate uploads off the player.
  static std::string PresenceKey(const std::string& artist, const std::string& album, const std::string& title);

  // ---- Connection and identity (oru_device.cpp), capabilities and memory segments (oru_device_segments.cpp) ----
  void InvalidateTrackIndex() override;
  int32_t MatchesModelName(const char* model) override;
  void ShowInterfaceNotice() override;
  int32_t VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) override;
  void OpenDevice(int32_t unused) override;
  void CloseDevice() override;
  int32_t IsOpen() override { return open_.load() ? 1 : 0; }
  void Spare2040() override {}
  std::string GetModelName() override;
  std::string GetHardwareVersion() override;
  std::string GetFirmwareVersion() override;
  std::string GetDriverVersion() override { return {}; }
  std::string GetDeviceId() override;
  std::string GetOwnerName() override;
  int32_t SetOwnerName(const char* name) override;
  int32_t Spare2120() override;
  int32_t GetDeviceClock() override { return 0; }
  int32_t SetDeviceClock(int32_t unused) override;
  int32_t HasDeviceClock() override { return 0; }
  int32_t HasMemorySegments() override;
  int32_t FirstMemorySegment(KernelId& out) override;
  int32_t NextMemorySegment(KernelId& out) override;
  std::string GetMemorySegmentName(const KernelId& id) override;
  int32_t SelectMemorySegment(const KernelId& id) override;
  int32_t CanFormatMemory() override { return 1; }
  int32_t FormatMemory() override;
  int32_t Spare3080() override { return 0; }
  int32_t GetTotalCapacity() override;
  int32_t GetTotalFree() override;
  int32_t Flag3110() override { return 0; }
  int32_t Spare3120(int32_t, int32_t) override { return 0; }
  int32_t GetSegmentCapacity(const KernelId& id) override;
  int32_t GetSegmentFree(const KernelId& id) override;
  int32_t GetSegmentUsed(const KernelId& id) override;
  int32_t GetSegmentItemCount(const KernelId& id) override;
  std::string ListedStorageName() override;
  std::optional<KernelId> SelectedMemorySegment() override;
  int32_t Flag3170() override { return 0; }
  int32_t HasTrackDatabase() override;
  int32_t Flag5010() override { return 1; }
  std::string GetLauncherSuffix(const KernelId& id) override;
  int32_t Flag5120() override { return 0; }
  int32_t CanCopyToComputer() override;
  int32_t HasAudioTracks() override { return 1; }
  int32_t HasDataFiles() override;
  int32_t Flag7011() override { return 0; }
  int32_t HasPlaylists() override;
  int32_t CanPlayOnDevice() override { return 0; }
  int32_t HasFmPresets() override { return 0; }
  int32_t HasNotes() override { return 0; }
  int32_t HasContacts() override { return 0; }
  int32_t Flag13010() override { return 0; }

  // ---- Tracks and playback (oru_device_tracks.cpp), data files (oru_device_data_files.cpp) and playlists
  // (oru_device_playlists.cpp) ----
  int32_t SetTrackInfo(const KernelId& id, const _AUDIODATA& record) override;
  int32_t GetTrackSize(const KernelId& id) override;
  std::string GetTrackArtist(const KernelId& id) override;
  std::string GetTrackAlbum(const KernelId& id) override;
  int32_t GetTrackNumber(const KernelId& id) override;
  std::string GetTrackTitle(const KernelId& id) override;
  int32_t GetTrackFileType(const KernelId& id) override;
  int32_t GetTrackLength(const KernelId& id) override;
  int32_t GetTrackBitrate(const KernelId& id) override;
  int32_t GetTrackYear(const KernelId& id) override;
  std::string GetTrackGenre(const KernelId& id) override;
  std::string GetTrackComment(const KernelId&) override { return {}; }
  int32_t IsTrackLocked(const KernelId&) override { return 0; }
  std::string GetTrackFileName(const KernelId& id) override;
  int32_t SetTrackArtist(const KernelId& id, const char* text) override;
  int32_t SetTrackAlbum(const KernelId& id, const char* text) override;
  int32_t SetTrackNumber(const KernelId& id, int32_t value) override;
  int32_t SetTrackTitle(const KernelId& id, const char* text) override;
  int32_t SetTrackYear(const KernelId& id, int32_t value) override;
  int32_t SetTrackGenre(const KernelId& id, const char* text) override;
  int32_t SetTrackComment(const KernelId& id, const char* text) override;
  int32_t FirstTrack(KernelId& out) override;
  int32_t NextTrack(KernelId& out) override;
  int32_t GetTracksSize() override;
  int32_t DeleteTrack(const KernelId& id) override;
  std::string GetTrackName(const KernelId& id) override { return GetTrackFileName(id); }
  // 1 while a segment lists a track of the id's fid and generation.
  int32_t IsTrackPresent(const KernelId& id) override;
  // 1 when the player holds the track an upload of `record` would make (its file named by FileName): the
  // texts as the player keeps them the same, and the track number where both have one; where either has
  // none, the duration where both have one, else the size. Uploads are refused (7) by the same check.
  int32_t IsTrackOnDevice(const _AUDIODATA& record) override;

  int32_t GetDataRoot(KernelId& out) override;
  int32_t FirstDataItem(const KernelId& folder, KernelId& out) override;
  int32_t NextDataItem(const KernelId& folder, KernelId& out) override;
  int32_t GetDataFilesSize() override;
  int32_t DeleteDataFile(const KernelId& id) override;
  int32_t GetDataFileCount() override;
  std::string GetDataItemName(const KernelId& id) override;
  int32_t GetDataFileSize(const KernelId& id) override;
  int32_t IsDataFolder(const KernelId&) override { return 0; }
  // These players keep no folders of their own in their data files.
  int32_t CreateDataFolder(const char*, const KernelId&, KernelId&) override { return kKernelCannotDo; }
  int32_t GetDataItemField7100(const KernelId&) override { return 0; }
  int32_t GetDataItemField7110(const KernelId&) override { return 0; }
  int32_t DeleteDataFolder(const KernelId&) override { return 0; }
  int32_t Spare7130(const KernelId&, const char*) override { return 0; }
  int32_t Spare7140(const KernelId&, const char*) override { return 0; }
  int32_t Spare7150(const KernelId&, const KernelId&) override { return 0; }
  int32_t Spare7160(const KernelId&, KernelId&) override { return 0; }
  int32_t HasDataFilesNotice() override { return 0; }
  std::string GetDataFilesNotice() override { return {}; }

  int32_t FirstDevicePlaylist(KernelId& out) override;
  int32_t NextDevicePlaylist(KernelId& out) override;
  int32_t FirstDevicePlaylistTrack(const KernelId& playlist, KernelId& out) override;
  int32_t NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) override;
  std::string GetPlaylistName(const KernelId& id) override;
  int32_t CreatePlaylist(const char* name, KernelId& out) override;
  int32_t DeletePlaylist(const KernelId& id) override;
  int32_t RenamePlaylist(const KernelId& id, const char* name) override;
  int32_t AddListedTracksToPlaylist(const KernelId& id) override;
  int32_t RemoveListedTracksFromPlaylist(const KernelId& id) override;
  int32_t MovePlaylistTracks(const KernelId& id, int32_t first, int32_t destination, int32_t count) override;
  int32_t ShufflePlaylist(const KernelId& id) override;
  int32_t SortPlaylist(const KernelId& id, int32_t column) override;

  int32_t GetVolume() override { return 0; }
  int32_t SetVolume(int32_t) override { return 0; }
  int32_t SetMute(int32_t) override { return 0; }
  int32_t GetMute() override { return 0; }
  void Spare9060() override {}
  int32_t PlayTrack(const KernelId& id) override;
  int32_t StopPlayback() override;
  int32_t GetPause() override { return 0; }
  int32_t SetPause(int32_t) override { return 0; }
  int32_t FmPresetOp10020(const KernelId&) override { return 0; }
  int32_t FmPresetOp10030(int32_t) override { return 0; }
  int32_t FmPresetOp10040(const KernelId&) override { return 0; }
  int32_t FirstFmPreset(KernelId&) override { return 0; }
  int32_t NextFmPreset(KernelId&) override { return 0; }
  int32_t GetFmPresetFrequency(const KernelId&) override { return 0; }
  int32_t SetFmPresetFrequency(const KernelId&, int32_t) override { return 0; }

  // ---- Uploads and downloads (oru_device_transfer.cpp) ----
  int32_t UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) override;
  int32_t UploadDataFile(const char* path, const KernelId& target, KernelId& out) override;
  int32_t StartDownload(const KernelId& id, const char* path, int32_t flag) override;
  int32_t DownloadTrack(const KernelId& id, const char* path) override { return StartDownload(id, path, 0); }
  int32_t IsDownloadBusy() override { return download_busy_.load() ? 1 : 0; }
  int32_t GetDownloadState() override { return 0; }
  void CancelDownload() override;

  // ---- Places of the lists (oru_device_places.cpp): the tracks and data files by their keys, the segments
  // and a playlist's entries by position ----
  ListPlace TellList(DeviceList list) override;
  bool SeekList(DeviceList list, const ListPlace& place) override;

  // The records as they stand (for tests; the caller holds Lock() while other threads may change them).
  uint32_t StorageCount() const { return storage_count_; }
  const OruSegment& Segment(int index) const { return segments_[index]; }
  uint32_t CurrentSegmentIndex() const { return current_segment_; }
  oru::OruFileRef AllMusic() const { return all_music_; }
  const std::vector<KernelId>& PlaylistIds() const { return playlists_; }
  bool HasPresenceKey(const std::string& key) const { return present_keys_.count(key) != 0; }
  int32_t ProductId() const { return product_id_; }
  // Waits until the workers started so far have ended, pumping the thread's messages meanwhile (the
  // workers' notifications may be addressed to windows of this thread).
  void WaitForTransfers();

 private:
  // Tells on the console why the player could not be opened (the step's result `r`), once per reason.
  void TellNotConnected(oru::OruResult r, bool found);
  struct CachedFile {
    oru::OruFileRef ref;  // {0, 0}: empty
    oru::OruSimpleFileInfo info;
  };

  std::unique_lock<DeviceLock> Hold() { return std::unique_lock<DeviceLock>(Lock()); }

  // Runs one call of the device API, waiting while a transfer holds it, within the request's budget; past
  // the budget a request gets the busy reply (throw) and a worker the busy result.
  template <class Call>
  oru::OruResult Api(Call&& call, bool throw_when_busy = true);

  void LoadContents();
  void RefreshDeviceInfo();
  void LearnProductId();
  // The segment of a request's id, or null when it names none.
  const OruSegment* SegmentOf(const KernelId& id) const;
  uint64_t SegmentFreeKB(const OruSegment& segment) const;
  // Reads again what the device library lets an upload use on each storage (from its records).
  void ReadUsableSpace();
  OruSegment* CurrentSegment();
  // The segment of `index`, or null when there is none.
  OruSegment* SegmentAt(uint32_t index);

  // One-record caches: true when the cache holds the id's file (looked up now or before).
  bool LoadCache(CachedFile& cache, const KernelId& id);
  bool LoadTrackCache(const KernelId& id) { return LoadCache(track_cache_, id); }
  bool LoadDataFileCache(const KernelId& id) { return LoadCache(data_file_cache_, id); }
  bool LoadPlaylistCache(const KernelId& id);
  void ForgetCaches(const oru::OruFileRef& ref);
  // Every one-record cache.
  void ForgetCaches();
  // Rewrites the track's record with `edit` applied; the player's failure is returned (throws for a track
  // that cannot be looked up, and as RefuseFieldsNotKept, `comment` telling whether a comment was asked).
  oru::OruResult EditTrack(const KernelId& id, const std::function<void(oru::OruSimpleFileInfo&)>& edit,
                           bool comment = false);
  int32_t SetTrackText(const KernelId& id, const char* text, std::string oru::OruSimpleFileInfo::*field);
  // Throws (kTagNotKeptCode, naming the fields) when `asked` changes a tag of `current` that the player
  // would not keep, or when `comment` (a comment was asked: the players keep none).
  void RefuseFieldsNotKept(const oru::OruSimpleFileInfo& current, const oru::OruSimpleFileInfo& asked, bool comment);
  // Writes the playlist's entries (leaving out "All Music"); 0 when the player accepted, else 1.
  int32_t WritePlaylist(const KernelId& playlist, const std::vector<KernelId>& entries);
  void RebuildAllMusic();
  std::vector<KernelId> PlaylistEntryIds(const KernelId& playlist);

  // The file record an upload of `record` from `host_path` sends, and the same as the player will keep it
  // (as it is when the device API cannot tell).
  static oru::OruSimpleFileInfo TuneInfo(const std::string& host_path, const _AUDIODATA& record);
  oru::OruSimpleFileInfo KeptInfo(const oru::OruSimpleFileInfo& info);
  // Whether the device library would take a file of `info` (of the host file's length, when it can be read)
  // on the storage now: 0 (also when it cannot tell), ORU_E_NO_SPACE or ORU_E_TOO_MANY_FILES. Marks the
  // segment by the answer (HoldsAllFiles).
  oru::OruResult FitOnPlayer(uint32_t storage, oru::OruSimpleFileInfo info, const std::string& host_path);
  // Whether the storage takes one more file, as far as the device library tells (a worker does not throw).
  bool TakesAnotherFile(uint32_t storage, bool throw_when_busy = true);
  // Refuses an upload to a segment that holds as many files as it can.
  int32_t RefuseHoldsAllFiles();
  void UploadWorker(uint32_t segment);
  void DownloadWorker(KernelId id, std::string path, bool notify);
  // Runs `work` on a new worker thread; first joins the workers that have ended. Never waits for a
  // running one: the engine's next upload may arrive while the last worker is still notifying.
  void StartWorker(std::function<void()> work);
  int32_t RefuseUpload(int32_t result, uint32_t code, const std::string& text);

  std::unique_ptr<oru::OruSimpleDevice> device_;
  oru::OruSimpleDeviceInfo device_info_;
  oru::OruSimpleDevicePrefs prefs_;
  oru::OruSimpleFileInfo upload_info_;
  std::string transfer_path_;
  std::string upload_key_;  // the presence key the running upload entered, empty for a data file
  OruSegment segments_[kSegmentCount];
  uint32_t storage_count_ = 0;
  uint32_t current_segment_ = 0;
  oru::OruFileRef all_music_{kAllMusicFid, 0};
  std::vector<KernelId> playlists_;
  CachedFile track_cache_;
  CachedFile data_file_cache_;
  CachedFile playlist_cache_;
  std::vector<oru::OruFileRef> playlist_entries_;
  // The track and data-file positions, each in the list of the segment its First or its walk's place chose.
  int32_t track_cursor_ = 0;
  int32_t data_cursor_ = 0;
  uint32_t track_segment_ = 0;
  uint32_t data_segment_ = 0;
  int32_t playlist_cursor_ = 0;
  int32_t segment_cursor_ = 0;
  int32_t entry_cursor_ = 0;
  int32_t product_id_ = 0;
  std::atomic<bool> open_{false};
  std::string not_connected_told_;  // the last reason told on the console for a failed open
  // The presence keys of the tracks (oru_device_presence.cpp), each with what else the player keeps of the
  // track (0: nothing) and its fid (0 while its upload runs): from the track's record as the player keeps it
  // (read at connect or after its upload or tag change; while its upload runs, the upload's record as the
  // player will keep it).
  struct PresentTrack {
    int32_t number = 0;
    uint32_t duration_ms = 0;
    uint32_t length = 0;
    uint32_t fid = 0;
  };
  std::multimap<std::string, PresentTrack> present_keys_;
  // The presence key of a track the player keeps as `kept`, its texts folded as far as the player keeps one
  // spelling for several (HasPresenceKey takes these).
  std::string KeptKey(const oru::OruSimpleFileInfo& kept) const;
  // Whether a track that the player keeps as `kept` is on it.
  bool HoldsTrack(const oru::OruSimpleFileInfo& kept) const;
  // Removes every key of the track.
  void ForgetPresenceKeys(uint32_t fid);
  // Enters the key of the record as the player keeps it, when it has one, for the file `fid`.
  void RememberPresence(const oru::OruSimpleFileInfo& kept, uint32_t fid);
  // The end of the running upload: its entry goes, and the new file `fid` (0: none was made) enters the
  // key the player keeps.
  void SettleUploadPresence(uint32_t fid, const oru::OruSimpleFileInfo& kept);
  bool device_info_stale_ = true;
  std::atomic<bool> upload_busy_{false};
  std::atomic<bool> download_busy_{false};
  std::atomic<bool> download_cancelled_{false};
  // A download's receive holds the player: only it is stopped by a cancel.
  std::atomic<bool> receiving_{false};
  TransferWorkers workers_;
};

template <class Call>
oru::OruResult KernelDeviceOruSDK2::Api(Call&& call, bool throw_when_busy) {
  if (!device_) return oru::ORU_E_FAIL;
  const auto deadline = throw_when_busy ? CurrentRequestDeadline() : std::chrono::steady_clock::now() + kDeviceLockWait;
  for (;;) {
    const oru::OruResult r = call(*device_);
    if (r != oru::ORU_E_BUSY) return r;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!throw_when_busy) return r;
      throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                                  request_channel::kReplyBusySource, request_channel::kReplyBusyDetail);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
