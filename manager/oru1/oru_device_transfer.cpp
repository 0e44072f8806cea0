// KernelDeviceOruSDK1: the upload on a worker thread, with progress and the end to the registered window.
#include <algorithm>

#include "core/device/audio_type.h"
#include "core/device/upload_texts.h"
#include "core/util/paths.h"
#include "manager/oru1/oru_device.h"
#include "orulib/base/text.h"

namespace {

constexpr uint32_t kUploadBusyCode = 0x800700AAu;
constexpr uint32_t kNotConnectedCode = 0x8007048Fu;

std::u16string Wide(const std::string& text) { return oru::UTF16FromUTF8(text); }

}  // namespace

int32_t KernelDeviceOruSDK1::UploadTrack(const char* path, const _AUDIODATA& record, KernelId&) {
  auto hold = Hold();
  const std::string host_path = path ? path : "";
  const int type = AudioTypeFromPath(host_path);
  if (type != AudioTypeWav && type != AudioTypeMp3 && type != AudioTypeWma) {
    Request->TransferErrorCode = kClassicUploadUnsupported;
    Request->TransferErrorText.Assign(kRefusedTypeDescription);
    return kClassicUploadUnsupported;
  }
  if (!open_.load()) {
    // Disconnected (the tray's Disconnect, maybe while the song before was sent): nothing is sent.
    Request->TransferErrorCode = static_cast<int32_t>(kNotConnectedCode);
    Request->TransferErrorText.Assign("The player is not connected.");
    return 1;
  }
  if (upload_busy_.load()) {
    Request->TransferErrorCode = static_cast<int32_t>(kUploadBusyCode);
    Request->TransferErrorText.Assign(kClassicTransferRunningText);
    return kClassicUploadBusy;
  }
  InvalidateTrackIndex();
  orucom::PublicFileRecord upload;
  upload.name = Wide(FileNameOf(host_path));
  upload.artist = Wide(record.Artist.str());
  upload.album = Wide(record.Album.str());
  upload.title = Wide(record.Title.str());
  upload.genre = Wide(record.Genre.str());
  upload.type = Wide(AudioTypeToExtension(record.FileType));
  upload.track_number = record.TrackNumber;
  upload.year = record.Year;
  upload.size = record.Size;
  upload.duration = record.Length * 1000;
  const int64_t size = std::max<int32_t>(record.Size, 0);
  if (GetSegmentFree(KernelId(selected_)) < size / 1024 + 10) return kClassicUploadNoSpace;
  upload_record_ = upload;
  upload_path_ = host_path;
  upload_busy_ = true;
  const uint32_t segment = static_cast<uint32_t>(selected_);
  workers_.Start([this, segment] { UploadWorker(segment); });
  return 0;
}

void KernelDeviceOruSDK1::UploadWorker(uint32_t segment) {
  // upload_record_ and upload_path_ belong to this worker until it clears the busy state; `segment` is the
  // one selected for the upload's request.
  oru::OruResult r = oru::ORU_E_FAIL;
  {
    std::lock_guard<std::mutex> api(api_);
    if (device_) r = device_->SendHostFile(segment, upload_path_, upload_record_, this, nullptr);
  }
  transfer_state_ = 0;
  {
    auto hold = Hold();
    if (oru::OruSucceeded(r) && segment < segments_.size()) {
      SegmentInfo& s = segments_[segment];
      const int64_t kib = std::max<int32_t>(upload_record_.size, 0) / 1024;
      ++s.file_count;
      ++s.track_count;
      if (segment < listed_.size()) listed_[segment].push_back(FileMark(upload_record_));
      s.used += kib;
      s.free -= kib;
    }
    InvalidateTrackIndex();
    upload_busy_ = false;
    // Closed while it ran (the tray's Disconnect): the device object goes now.
    if (!open_.load()) device_.reset();
  }
  NotifyDone(KernelId(), oru::OruFailed(r) ? r : 0);
}

void KernelDeviceOruSDK1::WaitForUpload() { workers_.WaitAll(); }
