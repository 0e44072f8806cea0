// KernelDeviceOruSDK2: uploads and downloads on worker threads, with progress and the end to the
// registered window.
#include <filesystem>
#include <system_error>

#include "core/device/audio_type.h"
#include "core/util/paths.h"
#include "manager/oru2/oru_device.h"
#include "orulib/device/host_file.h"
#include "orulib/base/text.h"

namespace {

using oru::OruResult;

std::u16string Wide(const char* text) { return oru::UTF16FromUTF8(text ? text : ""); }

// The codec text the player is sent for an audio type; empty for a type these players cannot name. The
// players' descriptors name mp3, wma and aac only.
std::string CodecOf(int audio_type) {
  switch (audio_type) {
    case AudioTypeMp3: return "mp3";
    case AudioTypeWma: return "wma";
    case AudioTypeM4a: return "aac";
    default: return {};
  }
}

constexpr uint32_t kUploadBusyCode = 0x800700AAu;
constexpr uint32_t kNotConnectedCode = 0x8007048Fu;

}  // namespace

int32_t KernelDeviceOruSDK2::RefuseUpload(int32_t result, uint32_t code, const std::string& text) {
  Request->TransferErrorCode = static_cast<int32_t>(code);
  Request->TransferErrorText.Assign(text);
  return result;
}

oru::OruSimpleFileInfo KernelDeviceOruSDK2::TuneInfo(const std::string& host_path, const _AUDIODATA& record) {
  oru::OruSimpleFileInfo info;
  info.name = FileNameOf(host_path);
  info.artist = record.Artist.str();
  info.source = record.Album.str();
  info.title = record.Title.str();
  info.genre = record.Genre.str();
  info.type = "tune";
  info.codec = CodecOf(AudioTypeFromPath(host_path));
  info.duration = static_cast<uint32_t>(record.Length) * 1000u;
  info.length = static_cast<uint32_t>(record.Size);
  info.track_number = record.TrackNumber;
  info.year = record.Year;
  info.channels = 2;
  info.bitrate = static_cast<uint32_t>(record.Bitrate) * 1000u;
  return info;
}

oru::OruSimpleFileInfo KernelDeviceOruSDK2::KeptInfo(const oru::OruSimpleFileInfo& info) {
  // Asked once: while a transfer holds the player the record as sent stands in, so that no request (nor
  // the device lock it holds) waits for the transfer's end.
  oru::OruSimpleFileInfo kept;
  return device_ && oru::OruSucceeded(device_->GetKeptFileInfo(info, &kept)) ? kept : info;
}

oru::OruResult KernelDeviceOruSDK2::FitOnPlayer(uint32_t storage, oru::OruSimpleFileInfo info,
                                                const std::string& host_path) {
  std::error_code error;
  const uintmax_t length = std::filesystem::file_size(host_path, error);
  if (!error && length <= UINT32_MAX) info.length = static_cast<uint32_t>(length);
  // Asked once, as KeptInfo is: while a transfer holds the player, the send itself judges.
  const oru::OruResult r = device_ ? device_->CheckFileFits(storage, info) : oru::ORU_S_OK;
  const bool answered = r == oru::ORU_S_OK || r == oru::ORU_E_NO_SPACE || r == oru::ORU_E_TOO_MANY_FILES;
  if (device_ && answered) segments_[storage].HoldsAllFiles = r == oru::ORU_E_TOO_MANY_FILES;
  return answered ? r : oru::ORU_S_OK;
}

int32_t KernelDeviceOruSDK2::RefuseHoldsAllFiles() {
  upload_busy_ = false;
  return RefuseUpload(kUploadRefused, static_cast<uint32_t>(oru::ORU_E_TOO_MANY_FILES), kHoldsAllFilesText);
}

int32_t KernelDeviceOruSDK2::IsTrackOnDevice(const _AUDIODATA& record) {
  auto hold = Hold();
  if (!open_.load()) return 0;
  return HoldsTrack(KeptInfo(TuneInfo(record.FileName.str(), record))) ? 1 : 0;
}

int32_t KernelDeviceOruSDK2::UploadTrack(const char* path, const _AUDIODATA& record, KernelId&) {
  auto hold = Hold();
  const std::string host_path = path ? path : "";
  const oru::OruSimpleFileInfo info = TuneInfo(host_path, record);
  if (info.codec.empty()) {
    return RefuseUpload(kUploadUnsupported, kUploadUnsupported, "The player does not accept this type of file.");
  }
  if (!open_.load() || CurrentSegment() == nullptr) {
    return RefuseUpload(1, kNotConnectedCode, "The player is not connected.");
  }
  // Compared as the player keeps it: a flash player cuts texts to its fields and keeps no track number.
  // Also while another upload runs: the same track is already there.
  const oru::OruSimpleFileInfo kept = KeptInfo(info);
  if (HoldsTrack(kept)) return kUploadAlreadyThere;
  if (upload_busy_.exchange(true)) return RefuseUpload(kUploadUnreadable, kUploadBusyCode, kTransferRunningText);
  // A storage that holds as many files as it can says so, whatever its free space.
  const oru::OruResult fit = FitOnPlayer(current_segment_, info, host_path);
  if (fit == oru::ORU_E_TOO_MANY_FILES) return RefuseHoldsAllFiles();
  if (SegmentFreeKB(*CurrentSegment()) < static_cast<uint64_t>(record.Size < 0 ? 0 : record.Size) / 1024 + 10 ||
      fit == oru::ORU_E_NO_SPACE) {
    upload_busy_ = false;
    return kUploadNoSpace;
  }
  upload_info_ = info;
  transfer_path_ = host_path;
  RememberPresence(kept, 0);
  upload_key_ = KeptKey(kept);
  InvalidateTrackIndex();
  const uint32_t segment = current_segment_;
  StartWorker([this, segment] { UploadWorker(segment); });
  return 0;
}

int32_t KernelDeviceOruSDK2::UploadDataFile(const char* path, const KernelId&, KernelId&) {
  auto hold = Hold();
  InvalidateTrackIndex();
  const std::string host_path = path ? path : "";
  oru::RefPtr<oru::SeekableStream> file;
  uint32_t length = 0;
  const OruResult opened = oru::OpenHostFileStream(host_path, oru::kHostOpenRead, &file);
  if (oru::OruFailed(opened) || oru::OruFailed(file->Length(&length))) {
    return RefuseUpload(kUploadUnreadable, static_cast<uint32_t>(opened), "The file cannot be read: " + host_path);
  }
  file.Reset();
  // Data files go to segment 0; its folder lists them.
  if (!open_.load() || storage_count_ == 0) return RefuseUpload(1, kNotConnectedCode, "The player is not connected.");
  if (upload_busy_.exchange(true)) return RefuseUpload(kUploadUnreadable, kUploadBusyCode, kTransferRunningText);

  oru::OruSimpleFileInfo info;
  info.name = info.title = FileNameOf(host_path);
  info.type = "taxi";
  info.length = length;
  const oru::OruResult fit = FitOnPlayer(0, info, host_path);
  if (fit == oru::ORU_E_TOO_MANY_FILES) return RefuseHoldsAllFiles();
  if (SegmentFreeKB(segments_[0]) < uint64_t{length} / 1024 + 10 || fit == oru::ORU_E_NO_SPACE) {
    upload_busy_ = false;
    return kUploadNoSpace;
  }
  upload_info_ = info;
  transfer_path_ = host_path;
  upload_key_.clear();
  StartWorker([this] { UploadWorker(0); });
  return 0;
}

void KernelDeviceOruSDK2::UploadWorker(uint32_t segment_index) {
  // upload_info_ and transfer_path_ belong to this worker until it clears the busy state.
  const std::u16string path = Wide(transfer_path_.c_str());
  uint32_t index = 0;
  const OruResult r = Api(
      [&](oru::OruSimpleDevice& d) { return d.SendHostFile(segment_index, path, &upload_info_, u"", this, &index); },
      false);
  const bool sent = oru::OruSucceeded(r);
  // The record as the player stored it (its length, which a delete takes off again, and its texts, as a
  // reconnect reads them). Asked before the device lock is taken: a download may hold the player now,
  // and nothing else waits for it meanwhile; when it holds on past the wait, the record as sent stands in.
  oru::OruSimpleFileInfo stored;
  const bool have_stored =
      sent && oru::OruSucceeded(Api(
                  [&](oru::OruSimpleDevice& d) {
                    return d.GetFileInfoById(upload_info_.fid, upload_info_.fid_generation, &stored);
                  },
                  false));
  oru::OruSimpleStorageInfo storage;
  const bool have_storage =
      sent && oru::OruSucceeded(Api(
                  [&](oru::OruSimpleDevice& d) { return d.GetStorageInfo(segment_index, &storage); }, false));
  const bool holds_all = sent && !TakesAnotherFile(segment_index, false);
  KernelId id;
  {
    auto hold = Hold();
    const oru::OruSimpleFileInfo& info = upload_info_;
    OruSegment& segment = segments_[segment_index];
    if (sent) {
      id = KernelId(static_cast<int32_t>(info.fid), static_cast<int32_t>(info.fid_generation), 0, 0);
      const bool tune = info.type == "tune";
      (tune ? segment.TrackIds : segment.DataFileIds).push_back(id);
      (tune ? segment.TracksKB : segment.DataKB) += (have_stored ? stored.length : info.length) >> 10;
      if (have_storage) segment.UsableKB = storage.free_in_bytes / 1024;
      segment.HoldsAllFiles = holds_all;
      SettleUploadPresence(info.fid, have_stored ? stored : KeptInfo(info));
    } else {
      SettleUploadPresence(0, info);
    }
    InvalidateTrackIndex();
    upload_busy_ = false;
  }
  // Nothing waits on the window's answer to the last progress: posted, and the done notice follows it.
  if (sent) PostProgress(100);
  NotifyDone(id, sent ? 0 : r);
}

int32_t KernelDeviceOruSDK2::StartDownload(const KernelId& id, const char* path, int32_t flag) {
  auto hold = Hold();
  if (download_busy_.exchange(true)) return kDownloadTryAgain;
  std::string host_path = path ? path : "";
  for (size_t at = 0; (at = host_path.find("\\\\", at)) != std::string::npos; ++at) host_path.erase(at, 1);
  download_cancelled_ = false;
  // A flag other than 0 marks the Manager's own copy (the web server's): it tells no progress window,
  // which a client may have registered for its next copy.
  const bool for_client = flag == 0;
  StartWorker([this, id, host_path, for_client] { DownloadWorker(id, host_path, for_client); });
  return 0;
}

void KernelDeviceOruSDK2::CancelDownload() {
  if (download_busy_.load()) download_cancelled_ = true;
}

void KernelDeviceOruSDK2::DownloadWorker(KernelId id, std::string path, bool notify) {
  oru::RefPtr<oru::SeekableStream> file;
  OruResult r = oru::OpenHostFileStream(path, oru::kHostOpenWrite | oru::kHostOpenCreate | oru::kHostOpenTruncate, &file);
  if (oru::OruSucceeded(r)) {
    const uint32_t fid = static_cast<uint32_t>(id.Id[0]), generation = static_cast<uint32_t>(id.Id[1]);
    r = Api(
        [&](oru::OruSimpleDevice& d) {
          receiving_ = true;
          const OruResult received = d.ReceiveFile(fid, generation, file.get(), this);
          receiving_ = false;
          return received;
        },
        false);
    if (r == oru::ORU_S_OK && download_cancelled_.load()) r = oru::ORU_E_FAIL;
    file.Reset();
    if (r != oru::ORU_S_OK) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  {
    auto hold = Hold();
    download_cancelled_ = false;
    download_busy_ = false;
  }
  ReportDownloadEnded(path, r == oru::ORU_S_OK);
  if (notify) NotifyDone(id, r == oru::ORU_S_OK ? 0 : r);
}
