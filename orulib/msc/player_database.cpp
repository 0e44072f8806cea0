#include "orulib/msc/player_database.h"

#include <new>

#include "orulib/device/host_file.h"
#include "orulib/base/log.h"
#include "orulib/memorydb/articles.h"
#include "orulib/msc/host_state.h"
#include "orulib/msc/stream_copy.h"

namespace oru {
namespace {

constexpr const char* kChannelLogSource = "../orucom/oru_channel_msc";
constexpr uint32_t kHostCopyBlock = 0x10000;
constexpr uint32_t kHostPermission = 0600;

// The failures of the device's file that the player's own rebuild mends.
bool PlayerCanMend(OruResult failure) {
  return failure == ORU_E_NOT_FOUND || failure == ORU_E_BAD_FORMAT || failure == ORU_E_SHORT;
}

}  // namespace

PlayerDatabase::~PlayerDatabase() { Drop(); }

void PlayerDatabase::Drop() {
  if (dirty_) LogSite{kChannelLogSource, __LINE__}.Printf("Dropping database changes that were not committed.\n");
  db_.Reset();
  dirty_ = false;
}

OruResult PlayerDatabase::RemoveHostFile() {
  const OruResult removed = oru::RemoveHostFile(host_path_);
  if (OruFailed(removed)) {
    LogSite{kChannelLogSource, __LINE__}.Printf("Failed to delete temporary database file: 0x%08x\n",
                                         static_cast<unsigned>(removed));
  }
  return removed;
}

OruResult PlayerDatabase::CopyToHost(PlayerVolume* volume, const char* path, bool* device_failed) {
  RefPtr<SeekableStream> device;
  OruResult r = volume->OpenFile(path, kVolumeOpenRead, &device);
  if (OruFailed(r)) {
    *device_failed = true;
    return r;
  }
  HostFileStream host;
  r = host.Open(host_path_, kHostOpenWrite | kHostOpenCreate | kHostOpenTruncate, kHostPermission);
  if (OruFailed(r)) return r;
  r = CopyStream(device.get(), &host, kHostCopyBlock);
  // A host file fails with the C library's codes, never with the ones the player's rebuild mends.
  *device_failed = OruFailed(r);
  return r;
}

OruResult PlayerDatabase::LoadFromHost() {
  auto db = RefPtr<MemoryDB>(new (std::nothrow) MemoryDB(kPlayerSchemaNumber, kPlayerSchemaVersion));
  if (!db) return ORU_E_OUTOFMEMORY;
  HostFileStream host;
  OruResult r = host.Open(host_path_, kHostOpenRead, kHostPermission);
  if (OruFailed(r)) return r;
  r = db->Load(&host, false);
  if (OruFailed(r)) return r;
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  db_ = std::move(db);
  return ORU_S_OK;
}

OruResult PlayerDatabase::Load(PlayerVolume* volume, bool* player_can_mend) {
  return LoadFile(volume, kPlayerDatabasePath, player_can_mend);
}

OruResult PlayerDatabase::LoadFile(PlayerVolume* volume, const char* path, bool* player_can_mend) {
  Drop();
  if (player_can_mend) *player_can_mend = false;
  OruResult r = CreateTempFilePathIn(MscHostCopyFolder(), kPlayerDatabaseHostPrefix, &host_path_);
  if (OruFailed(r)) return r;
  bool device_failed = false;
  r = CopyToHost(volume, path, &device_failed);
  bool mendable = device_failed && PlayerCanMend(r);
  if (OruSucceeded(r)) {
    r = LoadFromHost();
    // The database refuses a file that is no image of its schema and reports one cut short.
    mendable = r == ORU_E_BAD_FORMAT || r == ORU_E_SHORT;
  }
  // The copy is only needed while loading; failing to delete it does not undo a good load.
  RemoveHostFile();
  if (OruFailed(r) && player_can_mend) *player_can_mend = mendable;
  return OruFailed(r) ? r : ORU_S_OK;
}

OruResult PlayerDatabase::SaveToHost() {
  HostFileStream host;
  OruResult r = host.Open(host_path_, kHostOpenWrite | kHostOpenCreate | kHostOpenTruncate, kHostPermission);
  if (OruFailed(r)) return r;
  // With every change folded into the pools the image holds no cache record, whose size a reload limits.
  r = db_->Rebuild(nullptr);
  if (OruFailed(r)) return r;
  return db_->Save(&host);
}

OruResult PlayerDatabase::CopyToDevice(PlayerVolume* volume) {
  {
    RefPtr<SeekableStream> staging;
    OruResult r = volume->OpenFile(kPlayerDatabaseStagingPath, kVolumeOpenReplace, &staging);
    if (OruFailed(r)) return r;
    HostFileStream host;
    r = host.Open(host_path_, kHostOpenRead, kHostPermission);
    if (OruFailed(r)) return r;
    r = CopyStream(&host, staging.get(), kHostCopyBlock);
    if (OruFailed(r)) return r;
  }
  const OruResult r = volume->RenameOver(kPlayerDatabasePath, kPlayerDatabaseStagingPath);
  if (OruSucceeded(r)) dirty_ = false;
  return r;
}

OruResult PlayerDatabase::Commit(PlayerVolume* volume) {
  if (!dirty_) return ORU_S_OK;
  OruResult r = CreateTempFilePathIn(MscHostCopyFolder(), kPlayerDatabaseHostPrefix, &host_path_);
  if (OruFailed(r)) return r;
  r = SaveToHost();
  if (OruSucceeded(r)) r = CopyToDevice(volume);
  const OruResult removed = RemoveHostFile();
  return OruFailed(r) ? r : removed;
}

OruResult PlayerDatabase::RecoverStaged(PlayerVolume* volume) {
  bool torn = false;
  OruResult r = LoadFile(volume, kPlayerDatabaseStagingPath, &torn);
  if (OruFailed(r)) {
    if (!torn) return r;
    // Cut short or no image: the commit stopped while writing it, so the player's rebuild has to mend.
    if (r != ORU_E_NOT_FOUND) volume->DeletePath(kPlayerDatabaseStagingPath);
    return ORU_E_NOT_FOUND;
  }
  r = volume->RenameOver(kPlayerDatabasePath, kPlayerDatabaseStagingPath);
  if (OruFailed(r)) {
    Drop();
    return r;
  }
  LogSite{kChannelLogSource, __LINE__}.Printf("Database taken from the staged copy of an unfinished commit.\n");
  return ORU_S_OK;
}

OruResult EnsurePlayerDatabase(PlayerDatabase* database, PlayerDisk* disk) {
  if (database->IsLoaded()) return ORU_S_OK;
  PlayerVolume* volume = nullptr;
  OruResult r = disk->InstallVolume(&volume);
  if (OruFailed(r)) return r;
  bool mendable = false;
  r = database->Load(volume, &mendable);
  if (OruSucceeded(r)) {
    // A staged copy beside a good database is a commit that never took place.
    volume->DeletePath(kPlayerDatabaseStagingPath);
    return r;
  }
  if (!mendable) return r;
  r = database->RecoverStaged(volume);
  if (OruSucceeded(r) || r != ORU_E_NOT_FOUND) return r;
  LogSite{kChannelLogSource, __LINE__}.Printf("Database not available on disk.\n");
  r = disk->RebuildOnPlayer();
  if (OruSucceeded(r)) r = disk->InstallVolume(&volume);
  if (OruSucceeded(r)) r = database->Load(volume);
  if (OruFailed(r)) {
    LogSite{kChannelLogSource, __LINE__}.Printf("Failed to persuade player to build database for us: 0x%08x\n",
                                         static_cast<unsigned>(r));
  }
  return r;
}

}  // namespace oru
