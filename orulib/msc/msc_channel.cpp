/*
 * Serves a player's files, settings and information through layers brought up on demand: block
 * device, bus, mounted volume, database. OpenBlockDevice, InstallVolume and EnsureDatabase skip
 * what is already up, so a method calls the highest one it needs and then uses the members
 * directly. Commands to the player itself need only the block device; file work goes through a
 * PlayerFiles made for the call over the shared volume, database and tuning.
 * ReleaseDatabaseAndVolume and Close take the layers down in reverse order, committing a changed
 * database first; if that fails, all of them stay up.
 */
#include "orulib/msc/msc_channel.h"

#include <ctime>
#include <iterator>
#include <new>

#include "orulib/channels/predictors/simple_predictor.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "orulib/device/timeval.h"
#include "orulib/msc/content_walk.h"
#include "orulib/msc/device_info.h"
#include "orulib/msc/fid_playlist.h"
#include "orulib/msc/host_state.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/player_files.h"
#include "orulib/msc/transfer_file.h"
#include "orulib/msc/volume_file_stream.h"

namespace oru {
namespace {

constexpr const char* kLogSource = "../orucom/oru_channel_msc";

// The settings files a reformat of the data volume keeps.
constexpr const char* kKeptSettings[] = {"/var/config.ini", "/var/state", "/var/dynamic1", "/var/dynamic3"};
// The files of the user's settings.
constexpr const char* kUserSettings[] = {"/var/config.ini", "/var/state", "/var/dynamic0",
                                         "/var/dynamic1",   "/var/dynamic3", "/var/dynamic4"};

// A FileSystem's files as the content code opens them.
class FileSystemVolume : public PlayerVolume {
 public:
  // The pointer is not owned, so the FileSystem must outlive this object; the channel therefore
  // drops player_volume_ before volume_.
  explicit FileSystemVolume(FileSystem* volume) : volume_(volume) {}

  OruResult GetSpace(VolumeSpace* space) override {
    FsSpace fs;
    const OruResult r = volume_->GetSpace(&fs);
    if (OruFailed(r)) return r;
    *space = VolumeSpace{fs.block_size, fs.total_blocks, fs.free_blocks};
    return ORU_S_OK;
  }
  OruResult OpenFile(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) override {
    return OpenVolumeFile(volume_, path.c_str(), flags, out);
  }
  OruResult RenameOver(const std::string& target, const std::string& source) override {
    return volume_->RenameOver(target.c_str(), source.c_str());
  }
  OruResult DeletePath(const std::string& path) override { return volume_->DeletePath(path.c_str()); }
  OruResult EnsureDirectory(const std::string& path) override {
    RefPtr<VolumeDirectory> directory;
    // Only the creation matters here: the directory reference goes at the return, so nothing stays
    // open on the volume.
    return volume_->OpenOrCreateDirectory(path.c_str(), kOpenCreateDirectory, &directory);
  }
  OruResult ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    // Cleared before the directory is opened, so a failed open leaves an empty list and not the
    // caller's old names.
    names->clear();
    RefPtr<VolumeDirectory> directory;
    const OruResult r = volume_->OpenOrCreateDirectory(path.c_str(), 0, &directory);
    if (OruFailed(r)) return r;
    for (std::string name; OruSucceeded(directory->ReadEntry(&name));) names->push_back(name);
    return ORU_S_OK;
  }

 private:
  FileSystem* volume_;
};

}  // namespace

std::unique_ptr<PlayerVolume> MakePlayerVolume(FileSystem* volume) {
  // Gives null when memory runs out; InstallVolume turns that into ORU_E_OUTOFMEMORY.
  return std::unique_ptr<PlayerVolume>(new (std::nothrow) FileSystemVolume(volume));
}

OruChannelMsc::OruChannelMsc(std::unique_ptr<OruHardware> hardware, uint32_t product_id)
    : product_id_(product_id), hardware_(std::move(hardware)) {}

OruChannelMsc::~OruChannelMsc() {
  if (OruFailed(Close())) {
    // The last chance for the changes has passed: they are dropped (and logged) so the disk can go back.
    database_.Drop();
    // The first Close stopped at the failed commit with volume and bus still up. This one has
    // nothing left to commit and takes them down.
    Close();
  }
  // Comes last because Close still needs the connection to hand back the bus.
  if (hardware_) hardware_->Close();
}

// ---- Steps ----

OruResult OruChannelMsc::OpenBlockDevice() {
  // The device stays until Close resets it, so later calls reuse the one already made.
  if (device_) return ORU_S_OK;
  return CreateUsbMassStorageDevice(hardware_.get(), &device_);
}

// Each step has its own guard, so after a failure the steps already done stay done and the next
// call goes on from there. The bus is taken before the mount, which reads the disk through the
// device.
OruResult OruChannelMsc::InstallVolume() {
  OruResult r = OpenBlockDevice();
  if (OruFailed(r)) return r;
  if (!bus_held_) {
    r = device_->RequestBus();
    if (OruFailed(r)) return r;
    bus_held_ = true;
  }
  if (volume_) return ORU_S_OK;
  r = CreateFileSystem(device_.get(), product_id_ == kRemoteCallProductId ? 0 : 2, &volume_);
  if (OruFailed(r)) return r;
  player_volume_ = MakePlayerVolume(volume_.get());
  if (!player_volume_) {
    // The volume goes too: left in place, it would make the next call return success at the test
    // above with player_volume_ still null.
    volume_.reset();
    return ORU_E_OUTOFMEMORY;
  }
  MarkVolumeHeld();
  return ORU_S_OK;
}

// Remembers the marker's path for ReleaseDatabaseAndVolume. Without an identity or a marker folder
// the path is empty and no check or marker follows. Failures here are only logged, so the volume
// stays usable.
void OruChannelMsc::MarkVolumeHeld() {
  DeviceIdentity identity;
  volume_marker_ = OruSucceeded(device_->Identity(0, &identity)) ? VolumeMarkerPath(identity) : std::string();
  if (volume_marker_.empty()) return;
  // The last holder stopped without letting the volume go: what it allocated and never recorded is freed.
  if (VolumeMarkerExists(volume_marker_)) {
    const OruResult checked = volume_->Check(nullptr);
    LogSite{kLogSource, __LINE__}.Printf("Data volume checked after an unclean stop: 0x%08x\n",
                                         static_cast<unsigned>(checked));
  }
  // Written after the check, and over a marker that may already be there. The path is kept even
  // when this fails, since removing a missing marker is no failure.
  const OruResult marked = CreateVolumeMarker(volume_marker_);
  if (OruFailed(marked)) {
    LogSite{kLogSource, __LINE__}.Printf("Failed to mark the data volume held: 0x%08x\n", static_cast<unsigned>(marked));
  }
}

OruResult OruChannelMsc::InstallVolume(PlayerVolume** volume) {
  const OruResult r = InstallVolume();
  if (OruSucceeded(r)) *volume = player_volume_.get();
  return r;
}

// Leaves the channel holding the bus with no volume mounted, as Format needs before it writes to
// the raw device. If the bus was already held, a changed database is committed first, and a
// failure of that commit is returned with the volume still mounted.
OruResult OruChannelMsc::AcquireBus() {
  OruResult r = OpenBlockDevice();
  if (OruFailed(r)) return r;
  if (bus_held_) return ReleaseDatabaseAndVolume();
  r = device_->RequestBus();
  if (OruSucceeded(r)) bus_held_ = true;
  return r;
}

OruResult OruChannelMsc::EnsureDatabase() {
  // Noted before the call below, which may load the database; afterwards a fresh load could not be
  // told from an old one.
  const bool loaded = database_.IsLoaded();
  const OruResult r = EnsurePlayerDatabase(&database_, this);
  if (OruFailed(r) || loaded) return r;
  // What a stop left between the files and the database is settled once per load.
  const OruResult settled = PlayerFiles(player_volume_.get(), &database_, &tuning_).Reconcile();
  if (OruFailed(settled)) {
    LogSite{kLogSource, __LINE__}.Printf("Failed to match the files with the database: 0x%08x\n",
                                         static_cast<unsigned>(settled));
  }
  return r;
}

OruResult OruChannelMsc::RebuildOnPlayer() {
  // Close commits pending changes, unmounts the volume and gives the bus back, so the player
  // rebuilds from files the host no longer has mounted. It also drops the device, which is why the
  // device is opened again before the command.
  OruResult r = Close();
  if (OruSucceeded(r)) r = OpenBlockDevice();
  if (OruSucceeded(r)) r = device_->RebuildDatabase();
  return r;
}

OruResult OruChannelMsc::ReleaseDatabaseAndVolume() {
  if (database_.IsDirty()) {
    // Needs the volume, so it runs before anything is torn down. A failure returns with database,
    // volume and marker untouched, and the caller can try again or drop the changes as the
    // destructor does.
    const OruResult r = database_.Commit(player_volume_.get());
    if (OruFailed(r)) return r;
  }
  database_.Drop();
  player_volume_.reset();
  volume_.reset();
  if (!volume_marker_.empty()) {
    // Removed only after the volume has been destroyed: a stop during the commit or the unmount
    // then leaves the marker behind, and the next holder checks the volume.
    RemoveVolumeMarker(volume_marker_);
    volume_marker_.clear();
  }
  return ORU_S_OK;
}

// May be called on a channel that is already closed: with nothing dirty, mounted or held, each
// step is skipped. The hardware connection stays open, so a later method can bring the layers up
// again.
OruResult OruChannelMsc::Close() {
  const OruResult r = ReleaseDatabaseAndVolume();
  if (OruFailed(r)) return r;
  if (bus_held_) {
    // device_ is set whenever bus_held_ is, because the bus is requested only after the device
    // opens and the device is reset only below. A failed release is logged and the bus counts as
    // given back, so Close still finishes.
    const OruResult released = device_->ReleaseBus();
    if (OruFailed(released)) {
      LogSite{kLogSource, __LINE__}.Printf("Failed to release bus in Close: 0x%08x\n",
                                           static_cast<unsigned>(released));
    }
    bus_held_ = false;
  }
  device_.reset();
  return ORU_S_OK;
}

OruResult OruChannelMsc::RebuildDatabase() { return RebuildOnPlayer(); }

// ---- State ----

OruDeviceStatus OruChannelMsc::GetStatus() {
  OruResult r = OpenBlockDevice();
  if (OruSucceeded(r)) r = device_->Ping();
  if (OruSucceeded(r)) return DEVICE_FOUND_READY;
  return r == ORU_E_DEVICE_GONE ? DEVICE_NOT_FOUND : DEVICE_FOUND_UNAVAILABLE;
}

// A checkpoint writes the changes and leaves volume and bus in use for further work; otherwise the
// channel is closed as well. A failed commit returns before Close, so the changes stay in memory.
OruResult OruChannelMsc::Commit(bool checkpointing) {
  OruResult r = ORU_S_OK;
  if (database_.IsDirty()) r = database_.Commit(player_volume_.get());
  if (OruFailed(r) || checkpointing) return r;
  return Close();
}

OruResult OruChannelMsc::Reopen(uint32_t value) { return value ? InstallVolume() : Close(); }

OruResult OruChannelMsc::EnableExternalHardwareAccess(bool enable) {
  if (enable) {
    // The channel lets go of volume, bus and device before the connection is closed under them. If
    // a changed database cannot be committed, the connection stays open.
    const OruResult r = Close();
    return OruFailed(r) ? r : hardware_->Close();
  }
  OruResult r = hardware_->Open();
  // The open above counts as attempt 1, so a limit of 3 would give three opens with two pauses
  // between them. A failure other than ORU_E_BUSY ends the loop at once.
  for (int attempt = 1; r == ORU_E_BUSY && attempt < kHardwareOpenAttempts; ++attempt) {
    OruSleep(kHardwareOpenPauseMs);
    r = hardware_->Open();
  }
  return r;
}

OruResult OruChannelMsc::GetProductId(uint32_t* product_id) {
  *product_id = product_id_;
  return ORU_S_OK;
}

// ---- Storage and device information ----

OruResult OruChannelMsc::EnumStorages(OruEnumCallback* callback) {
  OruInfoStorage storage;
  const OruResult r = GetStorageInfo(0, &storage);
  // A callback that answers false stops the enumeration, reported as ORU_S_FALSE. Without a
  // callback the result of GetStorageInfo is returned alone.
  if (r == ORU_S_OK && callback && !callback->OnItem(storage)) return ORU_S_FALSE;
  return r;
}

OruResult OruChannelMsc::GetStorageInfo(uint16_t storage, OruInfoStorage* info) {
  if (storage != 0) return ORU_E_BAD_INDEX;
  OruResult r = OpenBlockDevice();
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  std::string name = kDefaultStorageName;
  std::string text;
  // The player's own text is tried first, since it needs neither bus nor mount. When
  // StorageFromInfoText returns true, r holds the outcome, which may be a failure; otherwise the
  // volume is installed and its space used, with whatever name is set by then.
  if (OruSucceeded(device_->GetStorageInfoText(&text)) &&
      StorageFromInfoText(record.get(), text, &r, &name)) {
    return r;
  }
  r = InstallVolume();
  VolumeSpace space;
  if (OruSucceeded(r)) r = player_volume_->GetSpace(&space);
  if (OruFailed(r)) return r;
  return StorageFromVolume(record.get(), space, storage, name);
}

OruResult OruChannelMsc::GetDeviceInfo(OruInfoDevice* info) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  std::string text;
  OruResult r = OpenBlockDevice();
  if (OruSucceeded(r)) r = device_->GetDeviceInfoText(&text);
  if (OruSucceeded(r)) r = ParseInfoText(record.get(), text);
  if (OruFailed(r)) return r;
  NormalizeCapabilities(record.get());
  uint32_t device_id = 0;
  r = hardware_->GetProductId(&device_id);
  if (OruFailed(r)) return r;
  record->SetInt("device_id", static_cast<int32_t>(device_id));
  // A generation in the player's text wins over one from the file system. With a nonzero recovery
  // field and no generation in the text, neither source is recorded and the database is not
  // loaded.
  if (record->FindField("device_generation") >= 0) {
    record->SetInt("device_generation_is_from_device", 1);
  } else if (record->GetInt("recovery") == 0) {
    // The time of the database file stands for the database's generation.
    r = EnsureDatabase();
    RefPtr<VolumeObject> file;
    // volume_ is used directly, which relies on EnsureDatabase having mounted it. The file
    // reference ends with this block, so it does not hold up a later unmount.
    if (OruSucceeded(r)) r = volume_->OpenExisting(kPlayerDatabasePath, &file);
    FsStat stat;
    if (OruSucceeded(r)) r = file->Stat(&stat);
    if (OruFailed(r)) return r;
    record->SetInt("device_generation_is_from_fs", 1);
    record->SetInt64("device_generation", stat.time);
  }
  CompleteSerial(record.get());
  return ORU_S_OK;
}

OruResult OruChannelMsc::GetBatteryData(OruInfoBase* info) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  std::string text;
  OruResult r = OpenBlockDevice();
  if (OruSucceeded(r)) r = device_->GetBatteryInfoText(&text);
  return OruFailed(r) ? r : ParseInfoText(record.get(), text);
}

OruResult OruChannelMsc::GetButtonStates(OruInfoBase* info) {
  uint32_t values[3] = {};
  OruResult r = OpenBlockDevice();
  if (OruSucceeded(r)) r = device_->GetDeviceValues(&values[0], &values[1], &values[2]);
  if (OruFailed(r)) return r;
  // The record is written only after the command succeeded, so a failure leaves the caller's
  // values as they were.
  info->SetInt("buttons", static_cast<int32_t>(values[0]));
  info->SetInt("rotary_clockwise", static_cast<int32_t>(values[1]));
  info->SetInt("rotary_anticlockwise", static_cast<int32_t>(values[2]));
  return r;
}

OruResult OruChannelMsc::SetHostTime(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm local {};
  int64_t offset = 0;  // seconds east of UTC, daylight saving time included
  // For a host two hours east of UTC, tm_gmtoff is 7200 and a utc of 1000000 goes out with a local
  // time of 1007200. If the conversion fails, the offset stays 0 and both times are equal.
  if (localtime_r(&t, &local)) offset = local.tm_gmtoff;
  return SetTime(utc + offset, utc);
}

OruResult OruChannelMsc::SetTime(int64_t local, int64_t utc) {
  const OruResult r = OpenBlockDevice();
  // The command takes 32-bit seconds, so times from 0 to 4294967295 arrive unchanged.
  return OruFailed(r) ? r : device_->SetTime(static_cast<uint32_t>(local), static_cast<uint32_t>(utc));
}

OruResult OruChannelMsc::DisplayString(const std::string& text, uint32_t option) {
  const OruResult r = OpenBlockDevice();
  return OruFailed(r) ? r : device_->DisplayText(static_cast<uint8_t>(option), text);
}

OruResult OruChannelMsc::TestSound(uint32_t a, uint32_t b, uint32_t c) {
  const OruResult r = OpenBlockDevice();
  return OruFailed(r) ? r : device_->DeviceCommand10(a, b, c);
}

OruResult OruChannelMsc::SendValue(uint32_t value, uint32_t index) {
  const OruResult r = OpenBlockDevice();
  // Only the low 16 bits of the value and the low 8 of the index are sent: 0x12345 goes out as
  // 0x2345.
  return OruFailed(r) ? r : device_->DeviceCommand11(static_cast<uint16_t>(value), static_cast<uint8_t>(index));
}

OruResult OruChannelMsc::TestGetPowerOnTime(uint32_t* minutes) {
  // The parameter sector is reached through the volume's adapter, so the volume must be mounted
  // although no file is read.
  OruResult r = InstallVolume();
  if (OruFailed(r)) return r;
  ParameterSector sector(volume_->GetAdapter());
  return sector.Get(0, minutes);
}

// ---- Files ----

OruResult OruChannelMsc::InternalSendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                          OruTransferObserver* observer, bool create) {
  // Tested before EnsureDatabase, so a wrong index neither takes the bus nor loads anything.
  if (storage != 0) {
    LogSite{kLogSource, __LINE__}.Printf("Invalid storage specified.\n");
    return ORU_E_BAD_INDEX;
  }
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  return PlayerFiles(player_volume_.get(), &database_, &tuning_).SendFile(record.get(), source, observer, create);
}

OruResult OruChannelMsc::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                  OruTransferObserver* observer) {
  // The last argument is all that separates this from ReplaceFile, which passes false.
  return InternalSendFile(storage, info, source, observer, true);
}

OruResult OruChannelMsc::ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                     OruTransferObserver* observer) {
  return InternalSendFile(storage, info, source, observer, false);
}

OruResult OruChannelMsc::RewriteFileInfo(uint16_t storage, const OruInfoFile& info) {
  if (storage != 0) return ORU_E_BAD_INDEX;
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  return PlayerFiles(player_volume_.get(), &database_, &tuning_).WriteMetadata(record.get(), {}, false);
}

OruResult OruChannelMsc::ReceiveFile(uint16_t storage, const OruInfoFile& info, Stream* sink,
                                     OruTransferObserver* observer) {
  if (storage != 0) return ORU_E_BAD_INDEX;
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  return PlayerFiles(player_volume_.get(), &database_, &tuning_).ReceiveFile(record.get(), sink, observer);
}

OruResult OruChannelMsc::Delete(uint16_t storage, const OruInfoFile& info) {
  return Delete(storage, info.GetUInt32("fid"));
}

OruResult OruChannelMsc::Delete(uint16_t storage, uint32_t fid) {
  // A wrong storage is ORU_E_FAIL here, while ReceiveFile and RewriteFileInfo answer
  // ORU_E_BAD_INDEX.
  if (storage != 0) return ORU_E_FAIL;
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  return PlayerFiles(player_volume_.get(), &database_, &tuning_).Delete(fid);
}

OruResult OruChannelMsc::FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) {
  RefPtr<OruRecord> a = current->GetRecord();
  RefPtr<OruRecord> b = proposed.GetRecord();
  if (!a || !b) return ORU_E_OUTOFMEMORY;
  // Compares the two records alone, so it works without a player and brings no layer up.
  return CompareFileTags(a.get(), b.get(), differs);
}

OruResult OruChannelMsc::EnumFiles(uint16_t storage, OruEnumCallback* callback) {
  if (storage != 0) return ORU_E_BAD_INDEX;
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  ContentWalk walk(callback, nullptr);
  return PlayerFiles(player_volume_.get(), &database_, &tuning_).Walk(&walk);
}

OruResult OruChannelMsc::EnumContent(OruContentCallback* callback) {
  // Runs before the first callback, so a database that cannot be loaded is reported before the
  // caller has been given anything. The storage then comes first, the files next and the playlists
  // last.
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  OruInfoStorage storage;
  r = GetStorageInfo(0, &storage);
  if (OruFailed(r)) return r;
  if (r == ORU_S_OK && callback && !callback->OnStorage(storage)) return ORU_S_FALSE;
  ContentWalk walk(nullptr, callback);
  r = PlayerFiles(player_volume_.get(), &database_, &tuning_).Walk(&walk);
  // The playlists are asked of the same walk object that has just been through the files, so this
  // must follow Walk and is skipped when Walk fails.
  return OruFailed(r) || !callback ? r : walk.EmitPlaylists();
}

OruResult OruChannelMsc::CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  if (storage != 0) return ORU_E_BAD_INDEX;
  const OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  // The file gets bare pointers to the channel's volume and database. Close destroys the first and
  // drops the second, so a file still using them must be finished before then.
  return CreateMscTransferFile(player_volume_.get(), &database_, file);
}

OruResult OruChannelMsc::CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) {
  if (storage != 0) return ORU_E_FAIL;
  return CreateOruStoragePredictorMsc(predictor);
}

OruResult OruChannelMsc::CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) {
  const OruResult r = CreateFidPlaylistStream(builder);
  // Makes sure that the caller is left with no half-made builder after a failure.
  if (OruFailed(r)) builder->Reset();
  return r;
}

// ---- Settings ----

OruResult OruChannelMsc::Format(uint16_t storage, OruTransferObserver*) {
  if (storage != 0) return ORU_E_FAIL;
  // A volume that cannot be installed keeps no settings; the format goes on.
  std::string kept[std::size(kKeptSettings)];
  if (OruSucceeded(InstallVolume())) {
    for (size_t i = 0; i < std::size(kKeptSettings); ++i) {
      // Read into memory now, because AcquireBus unmounts this volume and the format then empties
      // it.
      kept[i] = FileContentsToString(volume_.get(), kKeptSettings[i]);
    }
  }
  // A dirty database that cannot be committed stops the format before the disk is touched.
  OruResult r = AcquireBus();
  if (OruFailed(r)) return r;
  const OruResult formatted = Kmfs::Format(device_.get(), Kmfs::kDataVolume);
  // From here on the result is that of the format itself: a new volume that cannot be mounted only
  // means that the settings are not put back.
  if (OruFailed(formatted) || OruFailed(InstallVolume())) return formatted;
  RefPtr<VolumeDirectory> var;
  volume_->OpenOrCreateDirectory("var", kOpenCreateDirectory, &var);
  // Let go at once; the directory only has to exist before the files are written into it.
  var.Reset();
  // Best effort: an empty text writes no file.
  for (size_t i = 0; i < std::size(kKeptSettings); ++i) {
    StringToFileContents(volume_.get(), kept[i], kKeptSettings[i]);
  }
  return formatted;
}

OruResult OruChannelMsc::DeleteUserSettings() {
  OruResult r = InstallVolume();
  if (OruFailed(r)) return r;
  // A file that is not there counts as removed; the first other failure is reported, and 1 when none
  // of the files was there.
  bool any_found = false;
  for (const char* path : kUserSettings) {
    const OruResult removed = volume_->DeletePath(path);
    if (removed == ORU_E_NOT_FOUND) continue;
    // Set for a failed removal too, as that file was there. Six missing files give ORU_S_FALSE;
    // one failure among five removals gives that failure.
    any_found = true;
    if (OruFailed(removed) && r == ORU_S_OK) r = removed;
  }
  if (!any_found) r = ORU_S_FALSE;
  ParameterSector sector(volume_->GetAdapter());
  // Clears the entry that TestGetPowerOnTime reads. It happens whether or not a file was found,
  // and its outcome does not change the result.
  if (OruSucceeded(sector.Set(0, 0))) sector.Flush();
  return r;
}

// ---- Refused here ----

OruResult OruChannelMsc::GetDevicePrefs(OruInfoPrefs*) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::SetDevicePrefs(const OruInfoPrefs&) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::Spare27(uint32_t) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::GetIdList(std::vector<uint32_t>*) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::SendAndConfirm(uint32_t, uint32_t) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::GetDiskIdentity(OruInfoBase*) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::TestTuneFrequency(uint32_t) { return ORU_E_NOTIMPL; }
OruResult OruChannelMsc::FileInfoFromDescriptor(OruInfoFile*, const uint8_t*) { return ORU_E_NOTIMPL; }
// Does nothing and reports success, unlike the methods around it, which answer ORU_E_NOTIMPL.
OruResult OruChannelMsc::Spare40(uint32_t) { return ORU_S_OK; }
OruResult OruChannelMsc::ReadRawDatabase(Stream*) { return ORU_E_NOTIMPL; }

}  // namespace oru
