/*
 * Supplies the base behaviour of a device: constant answers generated from the operation table,
 * and answers composed from the object's finer operations. Presence tests and queries go to two
 * process-wide functions and answer 0 until these are installed. Progress messages work on a
 * snapshot of the registered window, give up the device lock while sending, and use a registration
 * count to decide whether the window may be forgotten. The progress window and the download
 * receiver each have their own mutex, separate from the device lock.
 */
#include "core/device/kernel_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "core/device/audio_type.h"
#include "core/util/version.h"

namespace {

// Shared by all devices of the process and null until set. Being atomic, they can be installed
// while other threads use a device.
std::atomic<DevicePresenceTest> g_presence_test{nullptr};
std::atomic<DeviceQueryFunction> g_query_function{nullptr};

}  // namespace

void SetDevicePresenceTest(DevicePresenceTest test) { g_presence_test.store(test); }
void SetDeviceQueryFunction(DeviceQueryFunction query) { g_query_function.store(query); }

KernelDevice::KernelDevice() = default;

KernelDevice::~KernelDevice() {
  // The track keys go first; the other members follow in reverse order of construction.
  TrackKeys.clear();
}

void KernelDevice::SetDownloadCompletion(DownloadCompletion* receiver) {
  // Waits for a report in progress, so once this returns the previous receiver is no longer being
  // called and may be destroyed.
  std::lock_guard hold(download_completion_mutex_);
  download_completion_ = receiver;
}

void KernelDevice::ReportDownloadEnded(const std::string& hostPath, bool completed) {
  // Held through the callback, so the receiver cannot be replaced or removed while it runs. A slow
  // receiver therefore delays SetDownloadCompletion.
  std::lock_guard hold(download_completion_mutex_);
  if (download_completion_ != nullptr) download_completion_->DownloadEnded(hostPath, completed);
}

// ---- Positions 2 and 3 -------------------------------------------------------------------------

void KernelDevice::InvalidateTrackIndex() {
  // The flag marks the index as out of date, while the track keys are dropped at once so that no
  // lookup finds an old track.
  LibraryIndexStale = 1;
  TrackKeys.clear();
}

void KernelDevice::InvalidatePlaylistIndex() {
  // Both flags go together because the map from tracks to playlists depends on the playlists too.
  PlaylistListStale = 1;
  TrackPlaylistMapStale = 1;
}

// ---- Constant bodies, generated from the table ---------------------------------------------------

#define KOP_DEFINE_Pure(name, ret, params)
// Operations of this kind, like those marked Pure, Index and Query, generate nothing here; their
// empty macros only let the table expand.
#define KOP_DEFINE_Base(name, ret, params)
#define KOP_DEFINE_Index(name, ret, params)
#define KOP_DEFINE_Query(name, ret, params)
// Operations marked Zero ignore their arguments and report 0.
#define KOP_DEFINE_Zero(name, ret, params) \
  ret KernelDevice::name(params) { return 0; }
#define KOP_DEFINE_One(name, ret, params) \
  ret KernelDevice::name(params) { return 1; }
#define KOP_DEFINE_EmptyText(name, ret, params) \
  ret KernelDevice::name(params) { return std::string(); }
// The body column picks one of the macros above, and the shape column supplies the return type and
// the unnamed parameters. A new body kind in the table needs its own KOP_DEFINE_ macro here.
#define KERNEL_OP(pos, code, name, shape, body, flags) \
  KOP_DEFINE_##body(name, KOP_RET_##shape, KOP_PARAMS_##shape(KOP_UNNAMED))
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT

// ---- Own bodies -----------------------------------------------------------------------------------

std::string KernelDevice::GetVersionText() { return GetOwnVersionString(); }

int32_t KernelDevice::IsPresent() {
  // Loaded once, so the pointer that is checked is also the one that is called, even if another
  // thread replaces it.
  const DevicePresenceTest test = g_presence_test.load();
  if (Driver == nullptr || test == nullptr) return 0;
  return test(*Driver);
}

void KernelDevice::CloseDevice() {
  ClearLibraryIndex();
  MatchingTracks.clear();
  ArtistAlbums.clear();
  Playlists.clear();
  // QueryCursor may keep its old value: NextQueryResult checks it against the size and returns 0
  // for an empty list.
  QueryResults.clear();
}

// The name is ignored; the base answers whether the device is open.
int32_t KernelDevice::MatchesModelName(const char*) { return IsOpen(); }

int32_t KernelDevice::LockDevice(int32_t) {
  // Busy is a plain flag with no owner and no count. A second call fails at once, even from the
  // same caller, and a single UnlockDevice clears it.
  if (Busy != 0) return 0;
  Busy = 1;
  return 1;
}

int32_t KernelDevice::UnlockDevice() {
  Busy = 0;
  return 0;
}

int32_t KernelDevice::ClearTrackList() {
  WorkingIds.clear();
  return static_cast<int32_t>(WorkingIds.size());
}

int32_t KernelDevice::AddToTrackList(const KernelId& id) {
  WorkingIds.push_back(id);
  // Returns the new length of the list. Ids are appended without a duplicate check, so adding the
  // same id twice counts as 2.
  return static_cast<int32_t>(WorkingIds.size());
}

int32_t KernelDevice::GetSegmentCapacity(const KernelId& segment) {
  // The segment must be selected before the total is read, because GetTotalCapacity takes no
  // segment. The selection is not put back afterwards, here or in the three methods below.
  SelectMemorySegment(segment);
  return GetTotalCapacity();
}

int32_t KernelDevice::GetSegmentFree(const KernelId& segment) {
  SelectMemorySegment(segment);
  return GetTotalFree();
}

int32_t KernelDevice::GetSegmentUsed(const KernelId& segment) {
  SelectMemorySegment(segment);
  // The sizes are 32-bit KB counts; the sum wraps as the 32-bit field does, without overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(GetDataFilesSize()) + static_cast<uint32_t>(GetTracksSize()));
}

int32_t KernelDevice::GetSegmentItemCount(const KernelId& segment) {
  SelectMemorySegment(segment);
  KernelId root;
  GetDataRoot(root);
  KernelId item;
  // The return values of FirstDataItem and FirstTrack serve as the counts; the ids they write are
  // not used. The sum is formed unsigned so that it wraps instead of overflowing.
  const int32_t dataItems = FirstDataItem(root, item);
  KernelId track;
  const int32_t tracks = FirstTrack(track);
  return static_cast<int32_t>(static_cast<uint32_t>(dataItems) + static_cast<uint32_t>(tracks));
}

int32_t KernelDevice::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  // Each field comes from its own operation, and Assign cuts texts that exceed their field. If one
  // of these calls throws, the fields already written keep their new values and the rest their old
  // ones.
  record.FileName.Assign(GetTrackName(id));
  record.Size = GetTrackSize(id);
  record.Artist.Assign(GetTrackArtist(id));
  record.Album.Assign(GetTrackAlbum(id));
  record.TrackNumber = GetTrackNumber(id);
  record.Title.Assign(GetTrackTitle(id));
  record.FileType = static_cast<uint8_t>(GetTrackFileType(id));
  record.Length = GetTrackLength(id);
  record.Bitrate = GetTrackBitrate(id);
  record.Year = GetTrackYear(id);
  record.Genre.Assign(GetTrackGenre(id));
  record.Comment.Assign(GetTrackComment(id));
  record.Locked = static_cast<uint8_t>(IsTrackLocked(id));
  return 0;
}

// The base keeps no record to point to, so callers must be ready for null and use GetTrackInfo
// instead.
const _AUDIODATA* KernelDevice::ViewTrackInfo(const KernelId&) { return nullptr; }

std::string KernelDevice::GetTrackFileName(const KernelId& id) {
  const std::string artist = GetTrackArtist(id);
  const std::string album = GetTrackAlbum(id);
  const int32_t number = GetTrackNumber(id);
  const std::string title = GetTrackTitle(id);
  const std::string extension = AudioTypeToExtension(GetTrackFileType(id));
  char digits[16];
  // Pads to at least two digits without cutting longer numbers: 7 gives "07" and 123 gives "123".
  // The longest 32-bit value takes 11 characters, which fits the buffer.
  std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(number));
  return artist + " - " + album + " - " + digits + " - " + title + "." + extension;
}

int32_t KernelDevice::FirstTrackWithInfo(KernelId& out, _AUDIODATA* record) {
  const int32_t result = FirstTrack(out);
  // A null record means that the caller wants only the id, which saves the calls for the details.
  if (record != nullptr) GetTrackInfo(out, *record);
  return result;
}

int32_t KernelDevice::NextTrackWithInfo(KernelId& out, _AUDIODATA* record) {
  const int32_t result = NextTrack(out);
  if (record != nullptr) GetTrackInfo(out, *record);
  return result;
}

// ---- Windows and notifications ------------------------------------------------------------------

int32_t KernelDevice::SetProgressWindow(compat::Hwnd window) {
  if (!compat::TheWindowSystem().IsWindow(window)) return 0;
  std::lock_guard<std::mutex> hold(progress_mutex_);
  ProgressWindow = window;
  // Counts every registration, even of the same window, so that a later one can be told from an
  // earlier one by number when the handle is equal.
  ++progress_registrations_;
  return 1;
}

void KernelDevice::AddListenerWindow(compat::Hwnd window) {
  // Handles that are not windows are dropped silently; a window added twice is listed twice.
  if (compat::TheWindowSystem().IsWindow(window)) ListenerWindows.push_back(window);
}

compat::Hwnd KernelDevice::RegisteredProgressWindow(uint64_t& registrations) {
  compat::Hwnd window;
  {
    // Window and count are copied together so that they describe the same registration. The window
    // test below then runs without the mutex.
    std::lock_guard<std::mutex> hold(progress_mutex_);
    window = ProgressWindow;
    registrations = progress_registrations_;
  }
  if (window == compat::kNoWindow || compat::TheWindowSystem().IsWindow(window)) return window;
  // The window no longer exists, so its registration is removed unless a newer one has replaced
  // it.
  ForgetProgressWindow(window, registrations);
  return compat::kNoWindow;
}

void KernelDevice::ForgetProgressWindow(compat::Hwnd window, uint64_t registrations) {
  // Checked and cleared under the lock: a registration that comes between the two is never undone.
  std::lock_guard<std::mutex> hold(progress_mutex_);
  // If the window was read at count 4 and registered again during the send, the count is now 5 and
  // the window stays.
  if (ProgressWindow == window && progress_registrations_ == registrations) ProgressWindow = compat::kNoWindow;
}

int32_t KernelDevice::SendProgressMessage(uint32_t message, uint32_t wparam, int32_t lparam, bool forget) {
  uint64_t registrations = 0;
  const compat::Hwnd window = RegisteredProgressWindow(registrations);
  if (window == compat::kNoWindow) return 0;
  // Declared outside the block so that the answer outlives the release; the device lock is taken
  // back when the block ends, before the window is forgotten.
  compat::SendResult result;
  {
    // Never wait on another process's answer while holding the device.
    DeviceLockRelease release(lock_);
    result = compat::TheWindowSystem().SendMessage(window, message, wparam, lparam, kNotifySendTimeout);
  }
  // A window registered during the send stays, even the notified one registered again for the next
  // transfer.
  if (forget) ForgetProgressWindow(window, registrations);
  // A send that got no answer returns 0, the same value as a window that answered 0.
  return result.Answered() ? result.value : 0;
}

int32_t KernelDevice::NotifyProgress(int32_t value) {
  return SendProgressMessage(kKernelProgressMessage, static_cast<uint32_t>(value), 0, false);
}

void KernelDevice::PostProgress(int32_t value) {
  uint64_t registrations = 0;
  const compat::Hwnd window = RegisteredProgressWindow(registrations);
  // Posting does not wait for the receiver, so unlike SendProgressMessage this keeps the device
  // lock.
  if (window != compat::kNoWindow)
    compat::TheWindowSystem().PostMessage(window, kKernelProgressMessage, static_cast<uint32_t>(value), 0);
}

int32_t KernelDevice::NotifyDone(const KernelId& id, int32_t extra) {
  // Only the first word of the id travels in the message. The final true ends the registration:
  // the next transfer has to register its window again.
  return SendProgressMessage(kKernelDoneMessage, static_cast<uint32_t>(id.Id[0]), extra, true);
}

int32_t KernelDevice::NotifyProgress2(int32_t value) {
  return SendProgressMessage(kKernelProgressMessage2, static_cast<uint32_t>(value), 0, false);
}

int32_t KernelDevice::NotifyDone2(const KernelId& id, int32_t extra) {
  return SendProgressMessage(kKernelDoneMessage2, static_cast<uint32_t>(id.Id[0]), extra, true);
}

void KernelDevice::ShowInfoOnClient(const char* text) {
  // Needs the Request set by DispatchRequest, which also clears InfoFlag before the operation
  // runs. It must therefore be called from within an operation, and its text goes out with that
  // reply.
  Request->InfoFlag = -1;
  Request->InfoText.Assign(text != nullptr ? text : "");
}

// This and the defaults below describe a device with nothing to report: no transfer error, a peer
// that is not gone, and no storage name or selected segment.
int32_t KernelDevice::GetTransferErrorCode() { return 0; }

std::string KernelDevice::GetTransferErrorText() { return {}; }

bool KernelDevice::PeerGone() { return false; }

std::string KernelDevice::PeerSilence() { return {}; }

std::string KernelDevice::ListedStorageName() { return {}; }

std::optional<KernelId> KernelDevice::SelectedMemorySegment() { return std::nullopt; }

// ---- The query over the device tables ------------------------------------------------------------

int32_t KernelDevice::RunQuery(const char* statement, KernelId& out) {
  const DeviceQueryFunction query = g_query_function.load();
  if (query == nullptr) return 0;
  std::vector<KernelId> ids;
  // The query fills a local list, so when it fails RunQuery leaves the previous results and cursor
  // in place.
  if (!query(*this, statement != nullptr ? statement : "", ids)) return 0;
  QueryResults = std::move(ids);
  QueryCursor = 0;
  if (QueryResults.empty()) return 0;
  out = QueryResults[0];
  // The first id is already handed out, so the cursor starts at 1. With three results this returns
  // 3 and the first id; NextQueryResult then succeeds twice and returns 0 on the third call.
  QueryCursor = 1;
  return static_cast<int32_t>(QueryResults.size());
}

int32_t KernelDevice::NextQueryResult(KernelId& out) {
  // The sign is tested before the cast, which would turn a negative cursor into a huge index. At
  // the end, out is left untouched.
  if (QueryCursor < 0 || static_cast<std::size_t>(QueryCursor) >= QueryResults.size()) return 0;
  out = QueryResults[static_cast<std::size_t>(QueryCursor)];
  ++QueryCursor;
  return 1;
}

// The library and playlist indexes and the Active Queue: track_index.cpp, playlist_index.cpp and
// active_queue.cpp.
