// PlayerDatabase: the mass-storage player's record database ("var/smalldb" on its data volume, a MemoryDB
// image) held in host memory while the channel works on it.
//
// A load copies the device file into a private host file (0600, in the temporary folder, named from
// "Kelbrin_mscdb") and reads the database from there; a commit writes the database to a new private host
// file, copies it into "var/smalldbtemp" (emptied first) and renames that over "var/smalldb". The host
// file is deleted before either returns, whatever happened. Changes stay in memory (dirty) until a commit
// succeeds; a failed commit keeps them. Only Drop throws them away, and says so in the library's log.
//
// One caller at a time (the channel's rule).
#pragma once

#include <string>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/msc/player_volume.h"

namespace oru {

inline constexpr char kPlayerDatabasePath[] = "var/smalldb";
inline constexpr char kPlayerDatabaseStagingPath[] = "var/smalldbtemp";
inline constexpr char kPlayerDatabaseHostPrefix[] = "Kelbrin_mscdb";
// The schema the player's database must have.
inline constexpr uint32_t kPlayerSchemaNumber = 8;
inline constexpr uint32_t kPlayerSchemaVersion = 3;

class PlayerDatabase {
 public:
  PlayerDatabase() = default;
  // Drop.
  ~PlayerDatabase();
  PlayerDatabase(const PlayerDatabase&) = delete;
  PlayerDatabase& operator=(const PlayerDatabase&) = delete;

  bool IsLoaded() const { return static_cast<bool>(db_); }
  bool IsDirty() const { return dirty_; }
  // Records that the in-memory database changed; nothing when none is loaded.
  void MarkDirty() { dirty_ = IsLoaded(); }
  // The loaded database, or null.
  MemoryDB* Get() const { return db_.get(); }
  RefPtr<MemoryDB> Ref() const { return db_; }

  // Reads "var/smalldb" from `volume` into a new database (a loaded one is replaced); clean afterwards.
  // The artist field sorts without its leading article. On failure no database is kept, and
  // *player_can_mend (may be null) tells whether the failure lies in the device's file: missing
  // (ORU_E_NOT_FOUND), refused as no database image (ORU_E_BAD_FORMAT) or cut short (ORU_E_SHORT) —
  // the cases the player's own rebuild mends. Host-side failures are not.
  OruResult Load(PlayerVolume* volume, bool* player_can_mend = nullptr);
  // For a volume without "var/smalldb": loads a complete "var/smalldbtemp" (the staged copy of a commit that
  // stopped after the old file went), checked as Load checks the database, and renames it into place.
  // A staged copy the loader refuses (cut short, no image) is removed. ORU_E_NOT_FOUND when no usable copy
  // was there (the player's rebuild must mend), 0, or a host-side or rename failure (nothing loaded).
  OruResult RecoverStaged(PlayerVolume* volume);

  // Writes a dirty database back to `volume`: 0 at once when clean. Folds the database's changed records
  // into its pools first (MemoryDB::Rebuild), so the saved image holds no cache records. Clean on success.
  // On failure the database stays dirty and "var/smalldb" is as it was, unless the failure was the
  // deletion of the host file after the rename (then the commit took place and that failure is returned).
  OruResult Commit(PlayerVolume* volume);

  // Destroys the in-memory database; a dirty one is logged as "Dropping unsaved database changes.\n".
  void Drop();

  // The host file of the last load or commit (deleted by the time those return); empty before either.
  const std::string& HostFilePath() const { return host_path_; }

 private:
  OruResult LoadFile(PlayerVolume* volume, const char* path, bool* player_can_mend);
  OruResult CopyToHost(PlayerVolume* volume, const char* path, bool* device_failed);
  OruResult LoadFromHost();
  OruResult SaveToHost();
  OruResult CopyToDevice(PlayerVolume* volume);
  OruResult RemoveHostFile();

  RefPtr<MemoryDB> db_;
  bool dirty_ = false;
  std::string host_path_;
};

// The disk steps the recovery of a missing database needs: the channel provides them.
class PlayerDisk {
 public:
  virtual ~PlayerDisk() = default;
  // The mounted data volume (mounting it when needed) into *volume.
  virtual OruResult InstallVolume(PlayerVolume** volume) = 0;
  // Releases the volume and the disk and asks the player to build its database.
  virtual OruResult RebuildOnPlayer() = 0;
};

// Loads the database unless it is loaded; a leftover staged copy beside a good database is removed. When
// the player's file is missing or not a database (see PlayerDatabase::Load) a complete staged copy takes
// its place (PlayerDatabase::RecoverStaged); without one the player is asked to rebuild it once
// ("Database not available on disk.\n"),
// and the volume is installed and loaded again; a failure of that recovery is logged ("Failed to
// persuade player to build database for us: 0x%08x\n") and returned. Other failures are returned as
// they are.
OruResult EnsurePlayerDatabase(PlayerDatabase* database, PlayerDisk* disk);

}  // namespace oru
