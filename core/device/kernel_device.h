// KernelDevice: the abstract model of one attached portable player.
//
// Every deliverable holds its devices through this interface: the Manager runs one implementation per
// attached player and serves the extension's requests through DispatchRequest; the extension's
// KernelDeviceClient implements every coded operation as a request to the Manager. The operations
// stand in a fixed order (positions 0 to 234, 13 reserved); the coded ones come from
// core/requests/kernel_operations.def, which also gives each one's request code, argument shape and
// base body. The base object keeps the request record, the working id list, the window registrations
// and notifications, the lists of the library and playlist indexes and the Active Queue, and default
// bodies for many operations.
//
// Threads: the members are used by one thread at a time; callers that share a device across threads
// (the Manager's request thread, web threads, transfer workers) hold Lock() around each operation.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/device/audio_data.h"
#include "core/device/contact_record.h"
#include "core/device/device_lock.h"
#include "core/device/download_completion.h"
#include "core/device/fixed_text.h"
#include "core/device/id_maps.h"
#include "core/device/kernel_id.h"
#include "core/device/kernel_request.h"
#include "core/device/list_place.h"
#include "core/device/sortable_arrays.h"
#include "core/requests/operation_shapes.h"

class KernelDriver;  // the Manager's driver object that creates device objects
class KernelDevice;

// Window messages of the device model.
inline constexpr uint32_t kKernelProgressMessage = compat::kWmUser + 1000;   // 2024
inline constexpr uint32_t kKernelDoneMessage = compat::kWmUser + 1001;       // 2025
inline constexpr uint32_t kKernelProgressMessage2 = compat::kWmUser + 1002;  // 2026
inline constexpr uint32_t kKernelDoneMessage2 = compat::kWmUser + 1003;      // 2027
inline constexpr uint32_t kKernelStatusMessage = compat::kWmUser + 1005;     // 2029
inline constexpr uint32_t kKernelStatusEndMessage = compat::kWmUser + 1006;  // 2030

// The answer of an operation that changes the player when that player can never make the change (a
// folder in a player's data files that keeps none, the owner name of a mass-storage player); a change
// refused for now answers 1 (0: done).
inline constexpr int32_t kKernelCannotDo = 2;

// How long a progress or done notification waits for the receiving window's answer.
inline constexpr std::chrono::milliseconds kNotifySendTimeout{60000};

// The driver's presence test behind KernelDevice::IsPresent. The Manager's driver layer installs it
// (KernelDriver is not part of the core); without one, IsPresent answers 0.
using DevicePresenceTest = int32_t (*)(KernelDriver& driver);
void SetDevicePresenceTest(DevicePresenceTest test);

// The query engine behind the base RunQuery: runs one statement over the device's tables and fills
// `ids` with the ids of the result rows in order; returns false when the query fails (the engine is
// missing, the statement is not a SELECT, or any error). The SQL engine installs it; without one every
// query returns 0.
using DeviceQueryFunction = bool (*)(KernelDevice& device, const char* statement, std::vector<KernelId>& ids);
void SetDeviceQueryFunction(DeviceQueryFunction query);

class KernelDevice {
 public:
  KernelDevice();
  KernelDevice(const KernelDevice&) = delete;
  KernelDevice& operator=(const KernelDevice&) = delete;

  // Position 0.
  virtual ~KernelDevice();

  // Position 1: serves one request record. Points Request at it, clears InfoFlag and ErrorCode, calls
  // the operation that CommandCode names with the arguments the record carries, and writes the reply
  // (IntResult, TextResult cut at 256 bytes, in-place fields, NoteText). An unknown code runs nothing
  // and answers 0 and the empty text. Texts are read only within their fields' capacities, so any
  // record is safe. Catches nothing: an operation's exception leaves at once, before IntResult and
  // TextResult are written. Takes no lock. `request` must stay valid while Request designates it.
  virtual void DispatchRequest(KernelRequest* request);

  // Position 2: marks the library index stale and empties the track-key index. Implementations call it
  // whenever tracks or their tags change.
  virtual void InvalidateTrackIndex();
  // Position 3: marks the playlist list and the track-to-playlists map stale.
  virtual void InvalidatePlaylistIndex();

  // Positions 4 to 234 in interface order. The positions without a request code are declared here.
#define KOP_SLOT_IsPresent                                                                       \
  /* The owning driver's presence test for DriverId; 0 on a device without a driver. */         \
  virtual int32_t IsPresent();
#define KOP_SLOT_MatchesModelName                                                                \
  /* Whether the attached model's name is `model`; the base answers IsOpen(). */                \
  virtual int32_t MatchesModelName(const char* model);
#define KOP_SLOT_RebuildLibraryIndex virtual void RebuildLibraryIndex();
#define KOP_SLOT_ClearLibraryIndex virtual void ClearLibraryIndex();
#define KOP_SLOT_NotifyProgress                                                                  \
  /* Sends kKernelProgressMessage (value, 0) to ProgressWindow; returns its answer (-1 asks the  \
     operation to stop), or 0 when nothing was sent. A window that is gone is forgotten. */     \
  virtual int32_t NotifyProgress(int32_t value);
#define KOP_SLOT_NotifyDone                                                                      \
  /* Sends kKernelDoneMessage (id.Id[0], extra) to ProgressWindow and forgets that window (a  \
     window registered by another thread during the send stays registered). */                 \
  virtual int32_t NotifyDone(const KernelId& id, int32_t extra);
#define KOP_SLOT_NotifyProgress2 virtual int32_t NotifyProgress2(int32_t value);
#define KOP_SLOT_NotifyDone2 virtual int32_t NotifyDone2(const KernelId& id, int32_t extra);
#define KOP_SLOT_RebuildPlaylistList virtual void RebuildPlaylistList();
#define KOP_SLOT_RebuildTrackPlaylistMap virtual void RebuildTrackPlaylistMap();
#define KOP_SLOT_FirstDevicePlaylist                                                             \
  /* The device's playlists in its own order (implementations). */                              \
  virtual int32_t FirstDevicePlaylist(KernelId& out) = 0;
#define KOP_SLOT_NextDevicePlaylist virtual int32_t NextDevicePlaylist(KernelId& out) = 0;
#define KOP_SLOT_FirstDevicePlaylistTrack                                                        \
  /* The entries of one playlist (implementations). */                                          \
  virtual int32_t FirstDevicePlaylistTrack(const KernelId& playlist, KernelId& out) = 0;
#define KOP_SLOT_NextDevicePlaylistTrack \
  virtual int32_t NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) = 0;
#define KOP_SLOT_PostPlaybackPosition virtual void PostPlaybackPosition(int32_t value);
#define KOP_SLOT_PostPlaybackStopped virtual void PostPlaybackStopped(int32_t flag);

#define KOP_DECLARE_Pure(name, ret, params) virtual ret name(params) = 0;
#define KOP_DECLARE_Zero(name, ret, params) virtual ret name(params);
#define KOP_DECLARE_One(name, ret, params) virtual ret name(params);
#define KOP_DECLARE_EmptyText(name, ret, params) virtual ret name(params);
#define KOP_DECLARE_Base(name, ret, params) virtual ret name(params);
#define KOP_DECLARE_Index(name, ret, params) virtual ret name(params);
#define KOP_DECLARE_Query(name, ret, params) virtual ret name(params);
#define KERNEL_OP(pos, code, name, shape, body, flags) \
  KOP_ATTR_##flags KOP_DECLARE_##body(name, KOP_RET_##shape, KOP_PARAMS_##shape(KOP_NAMED))
#define KERNEL_SLOT(pos, name) KOP_SLOT_##name
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT

  // Not an operation: sets InfoFlag of the current request record to -1 and InfoText to `text`, which
  // the client shows after the reply.
  void ShowInfoOnClient(const char* text);

  // Not an operation: the error code and text of the last upload request (UploadTrack, UploadDataFile),
  // as the device captured them with its answer. The base has none: 0 and the empty text.
  virtual int32_t GetTransferErrorCode();
  virtual std::string GetTransferErrorText();

  // Not an operation: the device's own record of the track, read-only and borrowed, or null when the
  // device keeps no such record or has no track `id` (then GetTrackInfo is the way to ask). Valid until
  // the next call on the device; the caller holds Lock() as for any operation. The base has none.
  virtual const _AUDIODATA* ViewTrackInfo(const KernelId& id);

  // Not an operation: whether the process that serves this device has ended (a client whose Manager
  // is gone). A device of this process never goes away: the base answers false.
  virtual bool PeerGone();
  // Not an operation: why the process that serves this device cannot answer now (it is stopped), in the
  // words its user is told ("Pemmet Manager (pid 12345) does not answer: it is stopped (...)"); empty while
  // it can. The base answers empty.
  virtual std::string PeerSilence();

  // Not an operation: the name of the storage whose tracks the track operations list, for a device with
  // several storages (the one selected last); empty otherwise. The base answers empty.
  virtual std::string ListedStorageName();
  // Not an operation: the memory segment that SelectMemorySegment chose last, which the per-segment
  // operations work on, for a device with several storages; none otherwise (the base).
  virtual std::optional<KernelId> SelectedMemorySegment();

  // Not an operation: the track key of three texts (track_index.h); the extension computes the keys
  // that it sends with FindTrackByKey with it. Null texts count as empty.
  static std::string MakeTrackKey(const char* artist, const char* album, const char* title);

  // The device-wide lock (no request code reaches it).
  DeviceLock& Lock() { return lock_; }

  // Not an operation: the receiver of download ends, or null. After the call returns, the previous
  // receiver is called no more. Any thread.
  void SetDownloadCompletion(DownloadCompletion* receiver);
  // Not an operation: implementations call it once for every copy that StartDownload or DownloadTrack
  // started, when it has ended (see download_completion.h). Any thread; takes no device lock.
  void ReportDownloadEnded(const std::string& host_path, bool completed);

  // Not an operation: where the position of `list` stands (list_place.h): the list, and the item it gave
  // last with that item's key in the list's order. The base tells the lists of its indexes and the Active
  // Queue; implementations tell their own lists (the base: an empty place).
  virtual ListPlace TellList(DeviceList list);
  // Not an operation: puts the position of `list` back after `place`, as TellList told it, so that its
  // Next gives the item that follows that place in the list as it stands now. False when the place cannot
  // be found again (a list read anew without its item); the position is then left as it was. The base
  // seeks in its index lists (rebuilt first when they are stale) and the Active Queue; on the device's own
  // lists it leaves the position where it is.
  virtual bool SeekList(DeviceList list, const ListPlace& place);

  // Members of the base object, in declaration order.
  int32_t Busy = 0;                         // busy flag of LockDevice
  int32_t FamilyCode = 0;                   // the client's device family code
  std::vector<KernelId> WorkingIds;         // the working id list
  KernelDriver* Driver = nullptr;           // the driver that created the device; null in the client
  KernelId DriverId;
  KernelId DeviceId;
  compat::Hwnd ProgressWindow = compat::kNoWindow;  // receiver of progress notifications (progress_mutex_)
  std::vector<compat::Hwnd> ListenerWindows;        // receivers of playback notifications
  int32_t LibraryIndexStale = 1;
  int32_t PlaylistListStale = 1;
  int32_t TrackPlaylistMapStale = 1;
  int32_t MatchCursor = 0;
  int32_t ArtistCursor = 0;
  int32_t AlbumCursor = 0;
  int32_t GenreCursor = 0;
  std::vector<KernelId> MatchingTracks;
  CSortableStringArray Artists;
  CSortableStringArray Albums;
  CSortableStringArray Genres;
  CSortableStringArray ArtistAlbums;
  CSortableStringArray* CurrentAlbumList = nullptr;  // Albums or ArtistAlbums
  int32_t PlaylistCursor = 0;
  SortablePlaylistIdArray Playlists{this};
  KernelIdArrayMap TrackPlaylists;
  TextToTextSetMap ArtistAlbumSets;
  // The library index's tracks: by artist, album and genre, their places in LibraryIds.
  TextToPlacesMap ArtistTracks;
  TextToPlacesMap AlbumTracks;
  TextToPlacesMap GenreTracks;
  std::vector<KernelId> QueryResults;
  int32_t QueryCursor = 0;
  std::vector<KernelId> Queue;
  int32_t QueuePosition = 0;
  int32_t QueueCursor = 0;
  KernelId CurrentTrack;                    // the track being played
  int32_t Stopped = 1;                      // playback stopped flag, kept by implementations
  TextToIdMap TrackKeys;
  KernelRequest OwnRequest;
  KernelRequest* Request = &OwnRequest;     // the record being served or used

  // Seed of ShuffleQueue; empty: the tick count (TickSeed). Tests set a fixed one.
  std::function<uint32_t()> QueueShuffleSeed;
  // The ids of the indexed tracks, each once, in the order of the track enumeration (the order of
  // FirstTrackMatching's ids); filled and emptied with the library index.
  std::vector<KernelId> LibraryIds;
  // The key of each of LibraryIds in the track list's order (TellList), in the same order.
  std::vector<uint64_t> LibraryKeys;

  // Posts kKernelProgressMessage (value, 0) to ProgressWindow, waiting for no answer: the progress at
  // the end of an upload, which the done notice sent next reaches behind it. A window that is gone is
  // forgotten.
  void PostProgress(int32_t value);

 private:
  // Fills MatchingTracks, and match_keys_ with their keys, with the tracks that match the texts; false (and
  // nothing changed) when no track has any of them. The library index is fresh.
  bool FillMatchingTracks(const std::string& artist, const std::string& album, const std::string& genre);
  // Makes ArtistAlbums the albums of `artist` as the library index lists them.
  void FillArtistAlbums(const std::string& artist);
  // Sends a progress-window notification with every hold of the device lock released.
  int32_t SendProgressMessage(uint32_t message, uint32_t wparam, int32_t lparam, bool forget);
  // The progress window with the registrations counted so far; a window that is gone is forgotten
  // (kNoWindow).
  compat::Hwnd RegisteredProgressWindow(uint64_t& registrations);
  // Forgets `window` unless a registration came after `registrations` were counted.
  void ForgetProgressWindow(compat::Hwnd window, uint64_t registrations);
  // Posts to every listener window, last to first, and drops the handles that name no window.
  void PostToListeners(uint32_t message, uint32_t wparam, int32_t lparam);
  // Rebuild an index and clear its stale flag when the flag is set.
  void RefreshLibraryIndex();
  void RefreshPlaylistList();
  void RefreshTrackPlaylistMap();

  // How often the library index was built; the matching tracks and the artist's albums from which build,
  // with the texts that chose them.
  uint64_t library_builds_ = 0;
  uint64_t match_build_ = 0;
  std::string match_texts_[3];
  std::vector<uint64_t> match_keys_;
  uint64_t album_build_ = 0;
  std::string album_artist_;

  DeviceLock lock_;
  // Counts SetProgressWindow registrations, so that a done notice forgets its window only when nobody
  // registered one (the same window included) during the send. With ProgressWindow, under
  // progress_mutex_.
  uint64_t progress_registrations_ = 0;
  std::mutex progress_mutex_;
  std::mutex download_completion_mutex_;
  DownloadCompletion* download_completion_ = nullptr;
};
