// KernelDeviceOruSDK1: the classic Manager's device object for one first-generation Oru player (an S-series
// flash player or the Zidu), on the first-generation device API (orucom::OruSimpleDeviceImpl). A track is
// named by its index within the selected memory segment (the id's first word). The adapter keeps its own
// segment cache (capacity, free and used KiB, file counts), rebuilt only after CloseDevice marked it
// stale and adjusted by uploads and deletes.
//
// Threads: the request thread and the upload worker. Each operation holds the device lock (Lock()) for
// its own duration only. The device API has no guard of its own: every call into it takes the adapter's
// API lock; while an upload holds it, a request that needs the player gets the busy reply
// (KernelDeviceException 0x800700AA, "Manager", "The device is busy.") and one that the caches answer
// is answered from them.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/device/request_channel.h"
#include "manager/app/transfer_workers.h"
#include "orulib/device/progress.h"
#include "orulib1/device.h"

class KernelDriverOruSDK1;

// Upload results besides 0 (started).
inline constexpr int32_t kClassicUploadNoSpace = 8;
inline constexpr int32_t kClassicUploadBusy = 11;
inline constexpr int32_t kClassicUploadUnsupported = 13;
inline constexpr const char* kClassicTransferRunningText = "Another transfer to the player is running.";
// A tag change, which these players cannot take (E_NOTIMPL), and why.
inline constexpr uint32_t kClassicTagsFixedCode = 0x80004001u;
inline constexpr const char* kClassicTagsFixedText =
    "These players keep the tags a track was sent with: its tags cannot be changed.";

// Device kinds.
inline constexpr int32_t kKindZidu = 0x5202;
inline constexpr int32_t kKindSSeries = 0x5005;

class KernelDeviceOruSDK1 : public KernelDevice, public oru::OruSimpleProgress {
 public:
  // One storage of the player, as the segment cache holds it.
  struct SegmentInfo {
    int32_t id = 0;
    int64_t total = 0, free = 0, used = 0;  // KiB
    int32_t file_count = 0, track_count = 0, reserved = 0;
    std::string name;
  };

  KernelDeviceOruSDK1(KernelDriverOruSDK1* driver, const KernelId& driver_id, const KernelId& device_id);
  // Waits for a running upload to end.
  ~KernelDeviceOruSDK1() override;

  // Transfer progress: NotifyProgress with done / total in percent while done differs from total; 0.
  oru::OruResult Progress(uint64_t done, uint64_t total) override;

  // ---- Connection and identity (oru_device.cpp) ----
  void InvalidateTrackIndex() override;
  void ShowInterfaceNotice() override;
  int32_t VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) override;
  void OpenDevice(int32_t unused) override;
  void CloseDevice() override;
  int32_t MatchesModelName(const char* model) override;
  int32_t IsOpen() override { return open_.load() ? 1 : 0; }
  void Spare2040() override {}
  std::string GetModelName() override;
  std::string GetHardwareVersion() override;
  std::string GetFirmwareVersion() override;
  std::string GetDriverVersion() override { return {}; }
  // The model name and the second identity text.
  std::string GetDeviceId() override;
  std::string GetOwnerName() override;
  int32_t SetOwnerName(const char* name) override;
  int32_t Spare2120() override;
  int32_t GetDeviceClock() override { return 0; }
  int32_t SetDeviceClock(int32_t unused) override;
  int32_t HasDeviceClock() override { return 0; }

  // ---- Memory segments (oru_device_segments.cpp) ----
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
  int32_t Flag3170() override { return 0; }
  // The selected segment once the kind is known and is not the Zidu's (one storage).
  std::optional<KernelId> SelectedMemorySegment() override;

  // ---- Tracks (oru_device_tracks.cpp) ----
  int32_t HasTrackDatabase() override;
  // The first-generation players keep the tags a track was sent with: a change is refused (throws
  // kClassicTagsFixedCode with why), the same tags again are no change (0).
  int32_t SetTrackInfo(const KernelId& id, const _AUDIODATA& record) override;
  int32_t GetTrackSize(const KernelId& id) override;
  std::string GetTrackArtist(const KernelId& id) override;
  std::string GetTrackAlbum(const KernelId& id) override;
  int32_t GetTrackNumber(const KernelId& id) override;
  std::string GetTrackTitle(const KernelId& id) override;
  int32_t GetTrackFileType(const KernelId& id) override;
  int32_t GetTrackLength(const KernelId& id) override;
  // 0: unknown.
  int32_t GetTrackBitrate(const KernelId&) override { return 0; }
  int32_t GetTrackYear(const KernelId& id) override;
  std::string GetTrackGenre(const KernelId& id) override;
  std::string GetTrackComment(const KernelId&) override { return {}; }
  // No classic track is locked.
  int32_t IsTrackLocked(const KernelId&) override { return 0; }
  std::string GetTrackFileName(const KernelId& id) override;
  // As SetTrackInfo, one field each.
  int32_t SetTrackArtist(const KernelId& id, const char* text) override;
  int32_t SetTrackAlbum(const KernelId& id, const char* text) override;
  int32_t SetTrackNumber(const KernelId& id, int32_t value) override;
  int32_t SetTrackTitle(const KernelId& id, const char* text) override;
  int32_t SetTrackYear(const KernelId& id, int32_t value) override;
  int32_t SetTrackGenre(const KernelId& id, const char* text) override;
  int32_t SetTrackComment(const KernelId& id, const char* text) override;
  int32_t HasAudioTracks() override { return 1; }
  int32_t FirstTrack(KernelId& out) override;
  int32_t NextTrack(KernelId& out) override;
  int32_t GetTracksSize() override;
  int32_t DeleteTrack(const KernelId& id) override;
  std::string GetTrackName(const KernelId& id) override { return GetTrackFileName(id); }
  int32_t IsTrackPresent(const KernelId& id) override;
  int32_t Flag5120() override { return 0; }
  int32_t CanCopyToComputer() override { return 0; }

  // ---- Transfers (oru_device_transfer.cpp) ----
  int32_t Flag5010() override { return 1; }
  int32_t UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) override;
  int32_t UploadDataFile(const char*, const KernelId&, KernelId&) override { return 13; }
  int32_t StartDownload(const KernelId&, const char*, int32_t) override { return 6; }
  int32_t DownloadTrack(const KernelId&, const char*) override { return 6; }
  int32_t IsDownloadBusy() override { return download_busy_; }
  int32_t GetDownloadState() override { return transfer_state_.load(); }
  void CancelDownload() override { cancel_ = 1; }
  std::string GetLauncherSuffix(const KernelId& id) override;

  // ---- What the classic player does not have ----
  int32_t HasDataFiles() override { return 0; }
  int32_t Flag7011() override { return 0; }
  int32_t GetDataRoot(KernelId& out) override {
    out = KernelId();
    return 0;
  }
  int32_t FirstDataItem(const KernelId&, KernelId&) override { return 0; }
  int32_t NextDataItem(const KernelId&, KernelId&) override { return 0; }
  int32_t GetDataFilesSize() override { return 0; }
  int32_t DeleteDataFile(const KernelId&) override { return 0; }
  int32_t GetDataFileCount() override { return 0; }
  std::string GetDataItemName(const KernelId&) override { return {}; }
  int32_t GetDataFileSize(const KernelId&) override { return 0; }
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
  int32_t HasPlaylists() override { return 0; }
  int32_t FirstDevicePlaylist(KernelId&) override { return 0; }
  int32_t NextDevicePlaylist(KernelId&) override { return 0; }
  int32_t FirstDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }
  int32_t NextDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }
  std::string GetPlaylistName(const KernelId&) override { return {}; }
  int32_t CreatePlaylist(const char*, KernelId&) override { return PlaylistUnchanged(); }
  int32_t DeletePlaylist(const KernelId&) override { return PlaylistUnchanged(); }
  int32_t RenamePlaylist(const KernelId&, const char*) override { return PlaylistUnchanged(); }
  int32_t AddListedTracksToPlaylist(const KernelId&) override { return PlaylistUnchanged(); }
  int32_t RemoveListedTracksFromPlaylist(const KernelId&) override { return PlaylistUnchanged(); }
  int32_t MovePlaylistTracks(const KernelId&, int32_t, int32_t, int32_t) override { return PlaylistUnchanged(); }
  int32_t ShufflePlaylist(const KernelId&) override { return PlaylistUnchanged(); }
  int32_t SortPlaylist(const KernelId&, int32_t) override { return PlaylistUnchanged(); }
  int32_t CanPlayOnDevice() override { return 0; }
  int32_t GetVolume() override { return 0; }
  int32_t SetVolume(int32_t) override { return 0; }
  int32_t SetMute(int32_t) override { return 0; }
  int32_t GetMute() override { return 0; }
  void Spare9060() override {}
  int32_t PlayTrack(const KernelId& id) override;
  int32_t StopPlayback() override;
  int32_t GetPause() override { return 0; }
  int32_t SetPause(int32_t) override { return 0; }
  int32_t HasFmPresets() override { return 0; }
  int32_t FmPresetOp10020(const KernelId&) override { return 0; }
  int32_t FmPresetOp10030(int32_t) override { return 0; }
  int32_t FmPresetOp10040(const KernelId&) override { return 0; }
  int32_t FirstFmPreset(KernelId&) override { return 0; }
  int32_t NextFmPreset(KernelId&) override { return 0; }
  int32_t GetFmPresetFrequency(const KernelId&) override { return 0; }
  int32_t SetFmPresetFrequency(const KernelId&, int32_t) override { return 0; }
  int32_t HasNotes() override { return 0; }
  int32_t HasContacts() override { return 0; }
  int32_t Flag13010() override { return 0; }

  // ---- Places of the lists (oru_device_places.cpp): the segments and the tracks by position; a track
  // walk's place moves back by the deletes of tracks before it since it was told ----
  ListPlace TellList(DeviceList list) override;
  bool SeekList(DeviceList list, const ListPlace& place) override;

  // For tests: the segment cache, the selection and the kind; waits for a running upload to end.
  std::vector<SegmentInfo> Segments();
  int32_t SelectedSegment() const { return selected_; }
  int32_t Kind() const { return kind_; }
  void WaitForUpload();

 private:
  std::unique_lock<DeviceLock> Hold() { return std::unique_lock<DeviceLock>(Lock()); }
  // Runs one call of the device API under the API lock; while an upload holds it: the busy reply.
  template <class Call>
  oru::OruResult Api(Call&& call);
  // 0 when `same` (nothing to change), else throws the tag refusal.
  int32_t TagsUnchanged(bool same);
  int32_t PlaylistUnchanged() {
    InvalidatePlaylistIndex();
    return 0;
  }
  void RefreshDeviceInfo();
  void DetermineKind();
  void RebuildSegments();
  // What tells a track apart in its segment's list.
  static std::string FileMark(const orucom::PublicFileRecord& record);
  // The record of the track in the selected segment with index id.Id[0]; false when it cannot be had.
  bool Fetch(const KernelId& id);
  SegmentInfo* Selected();
  void UploadWorker(uint32_t segment);

  std::unique_ptr<orucom::OruSimpleDeviceImpl> device_;
  std::mutex api_;
  std::string model_, second_, version_;
  std::string owner_;
  std::string not_connected_told_;  // the last reason told on the console for a failed open
  orucom::PublicFileRecord current_;
  orucom::PublicFileRecord upload_record_;
  std::string upload_path_;
  int32_t selected_ = 0;
  int32_t kind_ = 0;
  std::atomic<bool> open_{false};
  int32_t segment_counter_ = 0;
  int32_t segment_count_ = 0;  // the segments FirstMemorySegment found
  int32_t track_counter_ = 0;
  // The tracks deleted, in order, as (segment, index), the last kDeletesKept of them; and how many were
  // deleted before those.
  static constexpr std::size_t kDeletesKept = 4096;
  std::deque<std::pair<int32_t, int32_t>> deletes_;
  uint64_t deletes_forgotten_ = 0;
  // Each segment's tracks in index order as this adapter last knew them (FileMark), and the readings of
  // the player's lists that listed them otherwise: a walk's place told before such a reading is gone.
  std::vector<std::vector<std::string>> listed_;
  int32_t readings_ = 0;
  std::vector<SegmentInfo> segments_;
  bool info_stale_ = true;
  bool segments_stale_ = true;
  int32_t download_busy_ = 0;
  std::atomic<int32_t> transfer_state_{0};
  std::atomic<int32_t> cancel_{0};
  std::atomic<bool> upload_busy_{false};
  TransferWorkers workers_;
};

template <class Call>
oru::OruResult KernelDeviceOruSDK1::Api(Call&& call) {
  if (!device_) return oru::ORU_E_FAIL;
  std::unique_lock<std::mutex> held(api_, std::try_to_lock);
  if (!held.owns_lock()) {
    throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                                request_channel::kReplyBusySource, request_channel::kReplyBusyDetail);
  }
  return call(*device_);
}
