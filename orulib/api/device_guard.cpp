/*
 * Puts a one-word try-lock in front of a device object. Each public operation wraps the matching
 * device call in a lambda and hands it to Guarded, which takes the guard word, runs the lambda on
 * the owned device and gives the word back as the result is returned. The word goes from free to
 * busy and back for each admitted call, and to gone once destruction begins. A call that finds the
 * word not free returns without touching the device or the caller's output arguments.
 */
#include "orulib/api/device_guard.h"

#include "orulib/base/log.h"

namespace oru {

// The word is set to gone before the device is deleted, so a call made while the deletion runs is
// refused instead of reaching a device that is half torn down. The store does not wait for a
// running call, which is why the caller must have none.
OruSimpleDeviceGuard::~OruSimpleDeviceGuard() {
  guard_.store(kGone, std::memory_order_release);
  device_.reset();
}

// One atomic step both tests and takes the word: if two threads arrive while it is 0, one changes
// it to 1 and gets true, the other sees 1 and gets false. Busy and gone fail alike. The acquire
// order pairs with the release in Leave, so a call sees what the previous call on another thread
// left in the device.
bool OruSimpleDeviceGuard::TryEnter() {
  int32_t expected = kFree;
  if (guard_.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return true;
  OruTrace("May not TryEnter OruSimpleDevice instance more than once");
  return false;
}

// Exchanges only busy for free. A plain store of free would reopen the guard if the word had
// meanwhile become gone; here the exchange then fails and the word stays gone.
void OruSimpleDeviceGuard::Leave() {
  int32_t expected = kBusy;
  guard_.compare_exchange_strong(expected, kFree, std::memory_order_release);
}

// The template is private, so its definition can stay in this source file, where the methods that
// use it are. It must come before them.
template <class Call>
OruResult OruSimpleDeviceGuard::Guarded(Call&& call) {
  if (!TryEnter()) return ORU_E_BUSY;
  // Declared only after TryEnter has succeeded, so a refused call never gives back a hold that
  // belongs to another call. Its destructor runs on the way out, also when the call throws.
  struct Leaver {
    OruSimpleDeviceGuard* guard;
    ~Leaver() { guard->Leave(); }
  } leave{this};
  // The device is dereferenced without a check, so the guard must be built over a non-null device;
  // OruDeviceList::GetDevice tests for that first.
  return call(*device_);
}

OruResult OruSimpleDeviceGuard::Configure(const std::vector<std::u16string>& types) {
  return Guarded([&](OruSimpleDevice& d) { return d.Configure(types); });
}
// Goes through the guard like the rest, so the caches are not dropped under a call that is still
// reading them.
OruResult OruSimpleDeviceGuard::Close() {
  return Guarded([&](OruSimpleDevice& d) { return d.Close(); });
}
OruResult OruSimpleDeviceGuard::IsReady() {
  return Guarded([&](OruSimpleDevice& d) { return d.IsReady(); });
}
OruResult OruSimpleDeviceGuard::GetDeviceInfo(OruSimpleDeviceInfo* info) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetDeviceInfo(info); });
}
OruResult OruSimpleDeviceGuard::GetStorageCount(uint32_t* count) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetStorageCount(count); });
}
OruResult OruSimpleDeviceGuard::GetStorageInfo(uint32_t storage, OruSimpleStorageInfo* info) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetStorageInfo(storage, info); });
}
OruResult OruSimpleDeviceGuard::GetFileCount(uint32_t storage, uint32_t* count) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetFileCount(storage, count); });
}
OruResult OruSimpleDeviceGuard::GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo* info) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetFileInfo(storage, index, info); });
}
OruResult OruSimpleDeviceGuard::GetFileInfoById(uint32_t fid, uint32_t fid_generation, OruSimpleFileInfo* info) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetFileInfoById(fid, fid_generation, info); });
}
OruResult OruSimpleDeviceGuard::GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo* kept) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetKeptFileInfo(info, kept); });
}
OruResult OruSimpleDeviceGuard::CheckFileFits(uint32_t storage, const OruSimpleFileInfo& info) {
  return Guarded([&](OruSimpleDevice& d) { return d.CheckFileFits(storage, info); });
}
// The word stays busy for the whole format, so even a short question such as IsReady is refused
// until it ends.
OruResult OruSimpleDeviceGuard::FormatStorage(uint32_t storage, OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.FormatStorage(storage, progress); });
}
OruResult OruSimpleDeviceGuard::SendFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                                         const std::u16string& conversion, OruSimpleProgress* progress,
                                         uint32_t* index) {
  return Guarded([&](OruSimpleDevice& d) { return d.SendFile(storage, source, info, conversion, progress, index); });
}
OruResult OruSimpleDeviceGuard::SendHostFile(uint32_t storage, const std::u16string& path, OruSimpleFileInfo* info,
                                             const std::u16string& conversion, OruSimpleProgress* progress,
                                             uint32_t* index) {
  return Guarded(
      [&](OruSimpleDevice& d) { return d.SendHostFile(storage, path, info, conversion, progress, index); });
}
OruResult OruSimpleDeviceGuard::ReceiveFile(uint32_t fid, uint32_t fid_generation, Stream* sink,
                                            OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.ReceiveFile(fid, fid_generation, sink, progress); });
}
OruResult OruSimpleDeviceGuard::RewriteFileInfo(uint32_t fid, uint32_t fid_generation,
                                                const OruSimpleFileInfo& info) {
  return Guarded([&](OruSimpleDevice& d) { return d.RewriteFileInfo(fid, fid_generation, info); });
}
// The guard covers single calls, not sequences: another thread's call may run between reading an
// index and deleting by it. DeleteFileById names the file by fid and generation instead of by
// position.
OruResult OruSimpleDeviceGuard::DeleteFile(uint32_t storage, uint32_t index, OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.DeleteFile(storage, index, progress); });
}
OruResult OruSimpleDeviceGuard::DeleteFileById(uint32_t fid, uint32_t fid_generation, OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.DeleteFileById(fid, fid_generation, progress); });
}
OruResult OruSimpleDeviceGuard::GetDevicePrefs(OruSimpleDevicePrefs* prefs) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetDevicePrefs(prefs); });
}
OruResult OruSimpleDeviceGuard::SetDevicePrefs(const OruSimpleDevicePrefs& prefs) {
  return Guarded([&](OruSimpleDevice& d) { return d.SetDevicePrefs(prefs); });
}
OruResult OruSimpleDeviceGuard::SetTime() {
  return Guarded([&](OruSimpleDevice& d) { return d.SetTime(); });
}
OruResult OruSimpleDeviceGuard::GetPlaylist(uint32_t fid, uint32_t fid_generation, std::vector<OruFileRef>* entries) {
  return Guarded([&](OruSimpleDevice& d) { return d.GetPlaylist(fid, fid_generation, entries); });
}
OruResult OruSimpleDeviceGuard::CreatePlaylist(uint32_t storage, OruSimpleFileInfo* info,
                                               const std::vector<OruFileRef>& entries, OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.CreatePlaylist(storage, info, entries, progress); });
}
OruResult OruSimpleDeviceGuard::UpdatePlaylist(uint32_t fid, uint32_t fid_generation,
                                               const std::vector<OruFileRef>& entries, OruSimpleProgress* progress) {
  return Guarded([&](OruSimpleDevice& d) { return d.UpdatePlaylist(fid, fid_generation, entries, progress); });
}

}  // namespace oru
