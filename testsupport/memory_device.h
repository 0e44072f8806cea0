// MemoryDevice: a KernelDevice kept wholly in memory, for tests and tools.
//
// It holds tracks with every field of _AUDIODATA, memory segments, a data-file tree, playlists with
// entries, the Active Queue, notes, contacts, FM presets, the device's information texts and the
// capability switches, and loads them from a JSON fixture (LoadJson / LoadFile; format below). Every
// operation of the interface works on that state the way a player would; uploads finish at once
// (status 9). A download (StartDownload, DownloadTrack) of a track or data file writes the item's content
// to the host path on a worker thread, paced as the fixture or SetDownloadPace says, and reports its end
// (ReportDownloadEnded, then the done message to the progress window: 0 when the whole item was
// written). An item's content is its fixture "content" text or "content_file" bytes (its size is then
// the content's, unless "size" is given), else PatternContent of its number and size.
//
// Ids: every object has a unique first id word; tracks may carry a 64-bit number ("id" in the fixture:
// Id[0] the low, Id[1] the high half). Playlist entries are the track's id with the entry's position
// in Id[3]. Segment, data, note, contact, playlist and preset ids are given out from one counter.
//
// Fixture (every member optional):
//   {
//     "model": "...", "hardware_version": "...", "firmware_version": "...", "driver_version": "...",
//     "device_id": "...", "owner": "...", "notice": "...", "storage_path": "...",
//     "launcher_suffix": "...", "vorn_folder": "...", "data_files_notice": "...",
//     "clock": 0, "total_capacity": 0, "total_free": 0, "volume": 50, "open": true,
//     "relocate": [ 5 ],      tracks that CheckOrphanTrack mode 0 names as needing to move (mode 1 moves them)
//     "library_database": 0, "reorganize_files": 0, "setup_wizard": 0,   answers of HasLibraryDatabase,
//                                                            CanReorganizeFiles and NeedsSetupWizard
//     "verify": { "expected": "...", "connected": "..." },    VerifyDevice answers 0 (another model is
//                                                            connected) with these model names
//     "verify_model": 1,      VerifyDevice connects and checks the model as the Oru device does: the
//                             id's first word names the model (1 Varaz, 2 Zuri, 3 Dazazi, 4 Zezuv,
//                             5 Dovev, 0 Didi, others "SB"); 1 when the model name contains it, else 0
//                             with "Oru " + that name and the model name
//     "capabilities": { "HasTrackDatabase": 1, "3010": 1, ... },     by operation name or code
//     "segments": [ { "name": "Internal Memory", "capacity": 1024, "free": 512 } ],
//     "tracks": [ { "id": 5, "file": "a.mp3", "artist": "...", "album": "...", "title": "...",
//                   "genre": "...", "comment": "...", "composer": "...", "grouping": "...",
//                   "tracknum": 1, "trackcount": 10, "year": 2001, "length": 200, "bitrate": 128,
//                   "samplerate": 44100, "size": 1000, "codec": "mp3" (or "filetype": 2),
//                   "locked": 0, "compilation": 0, "rating": 80 (0 to 100, as the record keeps it),
//                   "playcount": 3, "bpm": 120,
//                   "discnumber": 1, "disccount": 1, "dateadded": 0, "datemodified": 0,
//                   "lastplayed": 0, "devicevolumeadjust": 0, "segment": 0, "artwork": "...",
//                   "content": "...", "content_file": "/path" } ],
//     "data": [ { "name": "docs", "children": [ { "name": "a.txt", "size": 10, "date": 0,
//                 "attributes": 0, "content": "..." } ] } ],      a node with "children" is a folder
//     "download": { "block": 65536, "interval_ms": 20,            bytes per write (0: all), pause between
//                   "stop_after": -1, "log": "/path",             a copy cut short; a file that gets one
//                                                                 line "<id> <host path>" per started copy;
//                   "hold_at": 500000, "release": "/path" },      copies wait at that many bytes until
//                                                                 the file exists
//     "playlists": [ { "name": "...", "tracks": [ 5, 6 ] } ],     track ids
//     "queue": [ 5, 6 ], "queue_position": 0,
//     "notes": [ { "name": "...", "text": "..." }, { "name": "folder", "children": [ ... ] } ],
//     "contacts": [ { "name": "...", "fields": { "0": "first name", "25": "mail" } }, ... ],
//     "fm_presets": [ 9810, 10230 ]
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/requests/operation_table.h"

class MemoryDevice : public KernelDevice {
 public:
  struct Track {
    KernelId Id;
    _AUDIODATA Data;
    int32_t Segment = -1;  // index into the segments, -1 when the device has none
    std::string ArtworkPath;
    int32_t ArtworkState = 0;  // the player has art for it (UpdateTrackArtwork)
    std::optional<std::string> Content;  // what a download writes; none: PatternContent
    uint64_t Key = 0;  // its key in the track list's order (NewListKey when it came)
  };
  struct Segment {
    KernelId Id;
    std::string Name;
    int32_t Capacity = 0;  // KB
    int32_t Free = 0;      // KB
  };
  // A node of the data, notes or contacts tree.
  struct Node {
    KernelId Id;
    std::string Name;
    bool Folder = false;
    int32_t Size = 0;        // data files: bytes
    int32_t Date = 0;        // data items: seconds since 1970
    int32_t Attributes = 0;  // data items: attribute bits
    std::string Text;        // notes
    std::optional<std::string> Content;  // data files: what a download writes; none: PatternContent
    ContactRecord Contact;   // contacts
    uint64_t Parent = 0;     // key of the parent node; 0 for a root
    std::vector<uint64_t> Children;
  };
  struct Playlist {
    KernelId Id;
    std::string Name;
    std::vector<KernelId> Entries;  // track ids (Id[3] 0)
  };
  struct Preset {
    KernelId Id;
    int32_t Frequency = 0;  // 0.01 MHz
  };

  // How downloads write: `block` bytes at a time (0: all at once) with `interval` between blocks; a copy
  // with `stop_after` >= 0 ends after that many bytes and reports itself not completed; `log`, when not
  // empty, gets a line "<id number> <host path>" per started copy.
  struct DownloadPace {
    size_t block = 0;
    std::chrono::milliseconds interval{0};
    int64_t stop_after = -1;
    std::string log;
  };

  MemoryDevice();
  // Stops the running downloads (they report themselves not completed) and waits for their workers.
  ~MemoryDevice() override;

  // Replaces the whole state with the fixture's. Throws std::runtime_error with a clear message on a
  // malformed fixture (bad JSON, wrong member types, unknown capability names, unknown track ids).
  void LoadJson(std::string_view json);
  void LoadFile(const std::string& path);

  // Adds a track (its Id from `data`'s own numbering when id is empty) and returns its id.
  KernelId AddTrack(const _AUDIODATA& data, int32_t segment = -1, KernelId id = KernelId());
  // The id of a number (an object's key).
  static KernelId IdFromNumber(uint64_t number);
  void SetDownloadPace(DownloadPace pace);
  // Called by a download worker before each block with the host path and the bytes written so far (and
  // once more at the end); a test may block in it to hold a copy where it stands.
  void SetDownloadGate(std::function<void(const std::string& path, int64_t written)> gate);
  // The bytes a download of the track or data file writes; none for other ids.
  std::optional<std::string> ItemContent(const KernelId& id);
  // `size` bytes that depend on the position and the item's number: byte i is (i * 31 + number * 7) % 251.
  static std::string PatternContent(uint64_t number, int64_t size);
  // Downloads started so far, and a wait until every worker has ended.
  int DownloadsStarted() const;
  void WaitForDownloads();

  // Sets a capability value by request code.
  void SetCapability(int32_t code, int32_t value) { capabilities_[code] = value; }

  // State for tests.
  const std::vector<Track>& Tracks() const { return tracks_; }
  Track* FindTrack(const KernelId& id);
  const std::vector<Segment>& Segments() const { return segments_; }
  const std::vector<Playlist>& DevicePlaylists() const { return playlists_; }
  Playlist* FindPlaylist(const KernelId& id);
  const Node* FindNode(const KernelId& id) const;
  const KernelId& DataRoot() const { return data_root_; }
  const KernelId& NotesRoot() const { return notes_root_; }
  const KernelId& ContactsRoot() const { return contacts_root_; }
  int32_t SelectedSegment() const { return selected_segment_; }
  int32_t Volume() const { return volume_; }
  int32_t OpenCount() const { return open_count_; }

  // ---- KernelDevice ----
  void ShowInterfaceNotice() override;
  // Open and the model name contains the text.
  int32_t MatchesModelName(const char* model) override;
  void OpenDevice(int32_t unused) override;
  void CloseDevice() override;
  int32_t IsOpen() override { return open_ ? 1 : 0; }
  int32_t VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) override;
  int32_t NeedsSetupWizard() override { return setup_wizard_; }
  int32_t HasLibraryDatabase() override { return library_database_; }
  int32_t CanReorganizeFiles() override { return reorganize_files_; }
  void Spare2040() override {}
  std::string GetModelName() override { return model_; }
  std::string GetHardwareVersion() override { return hardware_version_; }
  std::string GetFirmwareVersion() override { return firmware_version_; }
  std::string GetDriverVersion() override { return driver_version_; }
  std::string GetDeviceId() override { return device_id_; }
  std::string GetOwnerName() override { return owner_; }
  int32_t SetOwnerName(const char* name) override;
  int32_t Spare2120() override { return 0; }
  int32_t GetDeviceClock() override { return clock_; }
  int32_t SetDeviceClock(int32_t seconds) override;
  int32_t HasDeviceClock() override { return has_clock_; }
  std::string GetStoragePath() override { return storage_path_; }
  // Adds the track to the selected segment with the record and the path as its file name (too long a
  // path: 0).
  int32_t ImportTrackFile(const char* path, const _AUDIODATA& record, KernelId& out) override;
  int32_t CheckOrphanTrack(const KernelId& id, int32_t mode) override;
  // Removes every track and playlist.
  int32_t ClearDatabase() override;

  int32_t HasMemorySegments() override { return Capability(KernelOp::HasMemorySegments); }
  int32_t FirstMemorySegment(KernelId& out) override;
  int32_t NextMemorySegment(KernelId& out) override;
  std::string GetMemorySegmentName(const KernelId& id) override;
  int32_t SelectMemorySegment(const KernelId& id) override;
  std::string ListedStorageName() override;
  std::optional<KernelId> SelectedMemorySegment() override;
  int32_t CanFormatMemory() override { return Capability(KernelOp::CanFormatMemory); }
  int32_t FormatMemory() override;
  int32_t Spare3080() override { return 0; }
  int32_t GetTotalCapacity() override;
  int32_t GetTotalFree() override;
  int32_t Flag3110() override { return Capability(KernelOp::Flag3110); }
  int32_t Spare3120(int32_t, int32_t) override { return 0; }
  int32_t Flag3170() override { return flag3170_; }

  int32_t HasTrackDatabase() override { return Capability(KernelOp::HasTrackDatabase); }
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override;
  // The track's own record (a subclass that changes what GetTrackInfo gives overrides this too).
  const _AUDIODATA* ViewTrackInfo(const KernelId& id) override;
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
  std::string GetTrackComment(const KernelId& id) override;
  int32_t IsTrackLocked(const KernelId& id) override;
  int32_t SetTrackArtist(const KernelId& id, const char* text) override;
  int32_t SetTrackAlbum(const KernelId& id, const char* text) override;
  int32_t SetTrackNumber(const KernelId& id, int32_t value) override;
  int32_t SetTrackTitle(const KernelId& id, const char* text) override;
  int32_t SetTrackYear(const KernelId& id, int32_t value) override;
  int32_t SetTrackGenre(const KernelId& id, const char* text) override;
  int32_t SetTrackComment(const KernelId& id, const char* text) override;
  int32_t CanSearch() override { return Capability(KernelOp::CanSearch); }

  int32_t Flag5010() override { return Capability(KernelOp::Flag5010); }
  int32_t UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) override;
  int32_t UploadDataFile(const char* path, const KernelId& parent, KernelId& out) override;
  int32_t StartDownload(const KernelId& id, const char* path, int32_t flag) override;
  int32_t DownloadTrack(const KernelId& id, const char* path) override;
  int32_t IsDownloadBusy() override { return 0; }
  int32_t GetDownloadState() override { return 0; }
  void CancelDownload() override {}
  int32_t CanPlayOnComputer() override { return Capability(KernelOp::CanPlayOnComputer); }
  std::string GetArtworkPath(const KernelId& id) override;
  // The track's art flag as the last UpdateTrackArtwork set it (0 at first, 0 for no such track).
  int32_t UpdateTrackArtwork(const KernelId& id, int32_t value) override;
  int32_t GetTrackArtworkState(const KernelId& id) override;
  int32_t IsTrackOnDevice(const _AUDIODATA& record) override;
  std::string GetLauncherSuffix(const KernelId&) override { return launcher_suffix_; }
  int32_t Flag5120() override { return Capability(KernelOp::Flag5120); }
  int32_t CanCopyToComputer() override { return Capability(KernelOp::CanCopyToComputer); }

  int32_t HasAudioTracks() override { return Capability(KernelOp::HasAudioTracks); }
  int32_t FirstTrack(KernelId& out) override;
  int32_t NextTrack(KernelId& out) override;
  int32_t GetTracksSize() override;
  int32_t DeleteTrack(const KernelId& id) override;
  std::string GetTrackName(const KernelId& id) override;
  int32_t IsTrackPresent(const KernelId& id) override { return FindTrack(id) != nullptr ? 1 : 0; }
  int32_t HasDataFiles() override { return Capability(KernelOp::HasDataFiles); }
  int32_t Flag7011() override { return Capability(KernelOp::Flag7011); }
  int32_t GetDataRoot(KernelId& out) override;
  int32_t FirstDataItem(const KernelId& folder, KernelId& out) override;
  int32_t NextDataItem(const KernelId& folder, KernelId& out) override;
  int32_t GetDataFilesSize() override;
  int32_t DeleteDataFile(const KernelId& id) override;
  int32_t GetDataFileCount() override;
  std::string GetDataItemName(const KernelId& id) override;
  int32_t GetDataFileSize(const KernelId& id) override;
  int32_t IsDataFolder(const KernelId& id) override;
  int32_t CreateDataFolder(const char* name, const KernelId& parent, KernelId& out) override;
  int32_t GetDataItemField7100(const KernelId& id) override;
  int32_t GetDataItemField7110(const KernelId& id) override;
  int32_t DeleteDataFolder(const KernelId& id) override;
  int32_t Spare7130(const KernelId&, const char*) override { return 0; }
  int32_t Spare7140(const KernelId&, const char*) override { return 0; }
  int32_t Spare7150(const KernelId&, const KernelId&) override { return 0; }
  int32_t Spare7160(const KernelId&, KernelId&) override { return 0; }
  int32_t HasDataFilesNotice() override { return data_files_notice_.empty() ? 0 : 1; }
  std::string GetDataFilesNotice() override { return data_files_notice_; }

  int32_t HasPlaylists() override { return Capability(KernelOp::HasPlaylists); }
  int32_t CreatePlaylist(const char* name, KernelId& out) override;
  int32_t DeletePlaylist(const KernelId& id) override;
  std::string GetPlaylistName(const KernelId& id) override;
  int32_t RenamePlaylist(const KernelId& id, const char* name) override;
  int32_t AddListedTracksToPlaylist(const KernelId& id) override;
  int32_t RemoveListedTracksFromPlaylist(const KernelId& id) override;
  int32_t MovePlaylistTracks(const KernelId& id, int32_t first, int32_t destination, int32_t count) override;
  int32_t ShufflePlaylist(const KernelId& id) override;
  int32_t SortPlaylist(const KernelId& id, int32_t column) override;
  int32_t FirstDevicePlaylist(KernelId& out) override;
  int32_t NextDevicePlaylist(KernelId& out) override;
  int32_t FirstDevicePlaylistTrack(const KernelId& playlist, KernelId& out) override;
  int32_t NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) override;
  std::string GetVornListFolder() override { return vorn_folder_; }

  int32_t CanPlayOnDevice() override { return Capability(KernelOp::CanPlayOnDevice); }
  int32_t GetVolume() override { return volume_; }
  int32_t SetVolume(int32_t volume) override;
  int32_t SetMute(int32_t flag) override;
  int32_t GetMute() override { return mute_; }
  void Spare9060() override {}
  int32_t PlayTrack(const KernelId& id) override;
  int32_t StopPlayback() override;
  int32_t GetPause() override { return pause_; }
  int32_t SetPause(int32_t flag) override;

  int32_t HasFmPresets() override { return Capability(KernelOp::HasFmPresets); }
  int32_t FmPresetOp10020(const KernelId&) override { return 0; }
  int32_t FmPresetOp10030(int32_t) override { return 0; }
  int32_t FmPresetOp10040(const KernelId&) override { return 0; }
  int32_t FirstFmPreset(KernelId& out) override;
  int32_t NextFmPreset(KernelId& out) override;
  int32_t GetFmPresetFrequency(const KernelId& id) override;
  int32_t SetFmPresetFrequency(const KernelId& id, int32_t frequency) override;

  int32_t HasNotes() override { return Capability(KernelOp::HasNotes); }
  int32_t GetNotesRoot(KernelId& out) override;
  int32_t FirstNote(const KernelId& folder, KernelId& out) override;
  int32_t NextNote(const KernelId& folder, KernelId& out) override;
  std::string GetNoteName(const KernelId& id) override;
  int32_t CreateNote(const char* name, const KernelId& parent, KernelId& out) override;
  int32_t DeleteNote(const KernelId& id) override;
  int32_t RenameNote(const KernelId& id, const char* name) override;
  int32_t IsNoteFolder(const KernelId& id) override;
  int32_t CreateNoteFolder(const char* name, const KernelId& parent, KernelId& out) override;
  int32_t DeleteNoteFolder(const KernelId& id) override;
  std::string GetNoteText(const KernelId& id) override;
  int32_t SetNoteText(const KernelId& id, const char* text) override;

  int32_t HasContacts() override { return Capability(KernelOp::HasContacts); }
  int32_t GetContactsRoot(KernelId& out) override;
  int32_t FirstContact(const KernelId& folder, KernelId& out) override;
  int32_t NextContact(const KernelId& folder, KernelId& out) override;
  std::string GetContactName(const KernelId& id) override;
  int32_t CreateContact(const char* name, const ContactRecord& contact, const KernelId& parent,
                        KernelId& out) override;
  int32_t DeleteContact(const KernelId& id) override;
  int32_t RenameContact(const KernelId& id, const char* name) override;
  int32_t IsContactFolder(const KernelId& id) override;
  int32_t CreateContactFolder(const char* name, const KernelId& parent, KernelId& out) override;
  int32_t DeleteContactFolder(const KernelId& id) override;
  int32_t GetContact(const KernelId& id, ContactRecord& contact) override;
  int32_t SetContact(const KernelId& id, const ContactRecord& contact) override;
  int32_t Flag13010() override { return Capability(KernelOp::Flag13010); }

  // The places of the tracks (their keys), of the trees' folders (their nodes' keys) and of the other lists
  // (their positions); the rest as the base tells and seeks them.
  ListPlace TellList(DeviceList list) override;
  bool SeekList(DeviceList list, const ListPlace& place) override;

  // Status of a creation whose name is taken in its folder.
  static constexpr int32_t kNameTaken = 7;
  // Status of CreatePlaylist for a name that a playlist has.
  static constexpr int32_t kPlaylistExists = 4;
  // Status of an upload that finished at once.
  static constexpr int32_t kTransferFinished = 9;

 private:
  struct Cursor {
    uint64_t folder = 0;
    std::size_t next = 0;
  };

  // The key of an object: its id's 64-bit number.
  static uint64_t Key(const KernelId& id);

  int32_t Capability(int32_t code) const;
  KernelId NewId();
  void Reset();
  Node* Find(const KernelId& id);
  Node& AddNode(uint64_t parent, std::string name, bool folder);
  uint64_t NewRoot(const char* name);
  bool NameTaken(const Node& folder, std::string_view name) const;
  int32_t CreateIn(const char* name, const KernelId& parent, bool folder, KernelId& out, Node** created);
  int32_t RemoveNode(const KernelId& id, bool folder);
  int32_t FirstChild(Cursor& cursor, const KernelId& folder, KernelId& out);
  int32_t NextChild(Cursor& cursor, const KernelId& folder, KernelId& out);
  // Whether the track is in the selected segment's list (every track when none is selected).
  bool Listed(const Track& track) const;
  ListPlace ChildPlace(const Cursor& cursor) const;
  void SeekChild(Cursor& cursor, const ListPlace& place);
  Track* TrackOrNull(const KernelId& id) { return FindTrack(id); }
  // Makes track_positions_ hold every track at its first place.
  void IndexTracks();
  // Gives a track its id (a new one when it has none) as AddTrack does, without adding it.
  void PlaceTrack(Track& track);

  std::string model_, hardware_version_, firmware_version_, driver_version_, device_id_, owner_, notice_;
  std::string storage_path_, launcher_suffix_, vorn_folder_, data_files_notice_;
  int32_t clock_ = 0, has_clock_ = 0, total_capacity_ = 0, total_free_ = 0, flag3170_ = 0;
  int32_t library_database_ = 0, reorganize_files_ = 0, setup_wizard_ = 0;
  bool wrong_model_ = false;
  bool verify_model_ = false;
  std::string expected_model_, connected_model_;
  int32_t volume_ = 50, mute_ = 0, pause_ = 0;
  bool open_ = false;
  int32_t open_count_ = 0;
  std::map<int32_t, int32_t> capabilities_;

  std::vector<Track> tracks_;
  std::unordered_map<uint64_t, std::size_t> track_positions_;  // FindTrack's index, checked at each use
  bool positions_whole_ = false;  // the index holds every track at its place: an id it lacks is no track's
  std::vector<uint32_t> relocate_;  // track id numbers that CheckOrphanTrack names
  std::size_t track_cursor_ = 0;  // in tracks_: after the track given last
  std::vector<Segment> segments_;
  std::size_t segment_cursor_ = 0;
  int32_t selected_segment_ = -1;

  std::map<uint64_t, Node> nodes_;
  KernelId data_root_, notes_root_, contacts_root_;
  Cursor data_cursor_, note_cursor_, contact_cursor_;

  std::vector<Playlist> playlists_;
  std::size_t device_playlist_cursor_ = 0;
  std::size_t device_entry_cursor_ = 0;
  KernelId entry_playlist_;  // the playlist whose entries device_entry_cursor_ walks

  std::vector<Preset> presets_;
  std::size_t preset_cursor_ = 0;

  int32_t next_id_ = 1;
  uint32_t shuffle_seed_ = 1;

  void DownloadWorker(KernelId id, std::string path, std::string content, DownloadPace pace,
                      std::function<void(const std::string&, int64_t)> gate);

  mutable std::mutex download_mutex_;
  std::condition_variable download_changed_;
  DownloadPace download_pace_;
  std::function<void(const std::string&, int64_t)> download_gate_;
  std::vector<std::thread> download_workers_;
  int downloads_started_ = 0;
  int downloads_running_ = 0;
  bool stopping_ = false;
};
