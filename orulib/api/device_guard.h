// OruSimpleDeviceGuard: the device object that the device list hands out. It admits one call at a time and
// forwards each call unchanged to the device it owns. A call that arrives while another call on the same
// object runs does not wait: it fails at once with ORU_E_BUSY (0xC0004007). That includes a call made from
// inside a running call (a progress callback) and every call after destruction has begun.
//
// Any thread may call. The guard protects only this object: two guards over the same player are not
// serialised here (the USB device lock keeps other processes off an open player).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "orulib/api/simple_device.h"

namespace oru {

class OruSimpleDeviceGuard final : public OruSimpleDevice {
 public:
  explicit OruSimpleDeviceGuard(std::unique_ptr<OruSimpleDevice> device) : device_(std::move(device)) {}
  // Refuses every call from now on, then deletes the device. The caller must not destroy the guard while
  // one of its calls runs.
  ~OruSimpleDeviceGuard() override;
  OruSimpleDeviceGuard(const OruSimpleDeviceGuard&) = delete;
  OruSimpleDeviceGuard& operator=(const OruSimpleDeviceGuard&) = delete;

  OruResult Configure(const std::vector<std::u16string>& types) override;
  OruResult Close() override;
  OruResult IsReady() override;
  OruResult GetDeviceInfo(OruSimpleDeviceInfo* info) override;
  OruResult GetStorageCount(uint32_t* count) override;
  OruResult GetStorageInfo(uint32_t storage, OruSimpleStorageInfo* info) override;
  OruResult GetFileCount(uint32_t storage, uint32_t* count) override;
  OruResult GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo* info) override;
  OruResult GetFileInfoById(uint32_t fid, uint32_t fid_generation, OruSimpleFileInfo* info) override;
  OruResult GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo* kept) override;
  OruResult CheckFileFits(uint32_t storage, const OruSimpleFileInfo& info) override;
  OruResult FormatStorage(uint32_t storage, OruSimpleProgress* progress) override;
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
  static constexpr int32_t kFree = 0;
  static constexpr int32_t kBusy = 1;
  static constexpr int32_t kGone = 2;

  // Takes the guard word from free to busy; false when it was not free.
  bool TryEnter();
  // Gives the word back (busy to free).
  void Leave();
  // Runs `call` on the device under the guard, or answers ORU_E_BUSY.
  template <class Call>
  OruResult Guarded(Call&& call);

  std::atomic<int32_t> guard_{kFree};
  std::unique_ptr<OruSimpleDevice> device_;
};

}  // namespace oru
