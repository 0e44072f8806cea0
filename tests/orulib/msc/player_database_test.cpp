// The player's database on its data volume: load, commit through the staging file, the failures that
// keep the changes, and the one rebuild the player is asked for when its file is missing or refused.
#include "orulib/msc/player_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "orulib/memorydb/articles.h"
#include "orulib/memorydb/query.h"
#include "tests/orulib/msc/player_volume_fixture.h"

namespace oru {
namespace {

using testing::ImageBuilder;

// Returns the builder unbuilt, so a caller can store it or take its bytes. The tests rely on fid
// 0x120 being "One" and 0x130 being "Two".
ImageBuilder TwoTracks() {
  ImageBuilder b = PlayerImage();
  b.Row({0x120, 1, "tune", "One", "The Band", 1, "", 0, 1000, "", std::string(40, '\0')});
  b.Row({0x130, 1, "tune", "Two", "Other", 2, "", 0, 2000, "", std::string(40, '\0')});
  return b;
}

std::string TitleOf(MemoryDB* db, int32_t fid) {
  RefPtr<Recordset> rs;
  db->GetRecord(&rs, fid);
  return rs ? rs->GetString("title") : "<none>";
}

// Retitles a track in the loaded database and marks it dirty.
void Retitle(PlayerDatabase& database, int32_t fid, const std::string& title) {
  RefPtr<Recordset> rs;
  ASSERT_EQ(database.Get()->GetRecord(&rs, fid), 0);
  ASSERT_EQ(rs->SetString("title", title), 0);
  ASSERT_EQ(rs->Update(), 0);
  // Commit skips a clean database, so without this mark the new title would stay in memory. A
  // failed ASSERT above leaves only this helper, not the calling test.
  database.MarkDirty();
}

class PlayerDatabaseTest : public PlayerVolumeTest {
 protected:
  // The title of `fid` in a fresh load of the volume's database.
  std::string ReloadedTitle(int32_t fid) {
    // A separate object reads volume_ directly, so the result shows what is stored there and not
    // what the tested database holds in memory, and faults set on faulty_ play no part.
    PlayerDatabase fresh;
    if (fresh.Load(volume_.get()) != 0) return "<load failed>";
    return TitleOf(fresh.Get(), fid);
  }
};

TEST_F(PlayerDatabaseTest, LoadKeepsNoHostCopyAndSortsArtistsWithoutArticles) {
  PutDatabase(TwoTracks());
  PlayerDatabase database;
  // Starts as true so that the check below proves Load writes the flag on success too.
  bool mendable = true;
  ASSERT_EQ(database.Load(faulty_.get(), &mendable), 0);
  EXPECT_FALSE(mendable);
  EXPECT_TRUE(database.IsLoaded());
  EXPECT_FALSE(database.IsDirty());
  EXPECT_EQ(TitleOf(database.Get(), 0x130), "Two");
  const MemoryDB* db = database.Get();
  EXPECT_EQ(db->Field(db->FindField("artist")).compare, &CompareIgnoringArticles);
  // One entry means that a successful load opens the database file and does not go near the
  // staging file.
  EXPECT_EQ(faulty_->log, std::vector<std::string>{"open var/smalldb"});
  EXPECT_TRUE(HostFiles().empty());
  EXPECT_NE(database.HostFilePath().find("/Kelbrin_mscdb"), std::string::npos);
}

TEST_F(PlayerDatabaseTest, CommitWritesTheStagingFileAndRenamesItWithAPrivateHostCopy) {
  PutDatabase(TwoTracks());
  PlayerDatabase database;
  ASSERT_EQ(database.Load(volume_.get()), 0);
  // A clean database is not written.
  EXPECT_EQ(database.Commit(faulty_.get()), 0);
  EXPECT_TRUE(faulty_->log.empty());

  // A leftover staging file longer than the new image must not reach the player's file.
  ASSERT_EQ(PutFile("var/smalldbtemp", std::string(200000, 'x')), 0);
  Retitle(database, 0x120, "Renamed");
  std::vector<std::string> host_files;
  uint32_t host_mode = 0;
  // The host copy exists only while Commit runs, so it has to be inspected from inside. Opening
  // the staging file is the moment when it must already be there.
  faulty_->on_open = [&](const std::string&) {
    host_files = HostFiles();
    struct stat st {};
    // host_mode stays 0 unless exactly one host file is found and can be examined, so the 0600
    // check below cannot pass by accident.
    if (host_files.size() == 1 && ::stat((host_tmp_.Path() + "/" + host_files[0]).c_str(), &st) == 0) {
      host_mode = st.st_mode & 0777;
    }
  };
  ASSERT_EQ(database.Commit(faulty_.get()), 0);
  EXPECT_FALSE(database.IsDirty());
  // The order protects the player's file: the new image is complete under the staging name before
  // the rename puts it in place of the old one.
  EXPECT_EQ(faulty_->log, (std::vector<std::string>{"open var/smalldbtemp", "rename var/smalldb"}));
  ASSERT_EQ(host_files.size(), 1u);
  EXPECT_EQ(host_files[0].rfind("Kelbrin_mscdb", 0), 0u);
  EXPECT_EQ(host_mode, 0600u);
  EXPECT_TRUE(HostFiles().empty());
  EXPECT_EQ(VolumeFile("var/smalldbtemp"), "<missing>");

  const std::string stored = VolumeFile("var/smalldb");
  BufferStream saved;
  // Saving the same database to memory gives the expected size. Had the tail of the 200000-byte
  // leftover survived, the stored file would be longer than this.
  ASSERT_EQ(database.Get()->Save(&saved), 0);
  uint32_t length = 0;
  saved.Length(&length);
  EXPECT_EQ(stored.size(), length);
  EXPECT_EQ(ReloadedTitle(0x120), "Renamed");
  EXPECT_EQ(ReloadedTitle(0x130), "Two");
}

TEST_F(PlayerDatabaseTest, AFailedCommitKeepsTheChangesAndThePlayersFile) {
  struct Case {
    const char* what;
    std::function<void(FaultyVolume&)> fault;
  };
  const OruResult kDeviceError = OruCode(0xC004A009u);
  // The faults follow the steps of a commit: opening the staging file, writing it, and renaming it
  // over the database.
  const std::vector<Case> cases = {
      {"staging open", [&](FaultyVolume& v) { v.Fail("open", "var/smalldbtemp", kDeviceError); }},
      {"staging write", [&](FaultyVolume& v) { v.write_limit["var/smalldbtemp"] = 100; }},
      {"rename", [&](FaultyVolume& v) { v.Fail("rename", "var/smalldb", ORU_E_FAIL); }},
  };
  PutDatabase(TwoTracks());
  const std::string before = VolumeFile("var/smalldb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerDatabase database;
    ASSERT_EQ(database.Load(volume_.get()), 0);
    Retitle(database, 0x120, "Lost?");
    // The faults sit in a wrapper made after the load, so only the commit meets them, and the
    // later commit through volume_ runs without them.
    FaultyVolume faulty(volume_.get());
    c.fault(faulty);
    EXPECT_LT(database.Commit(&faulty), 0);
    EXPECT_TRUE(database.IsDirty());
    EXPECT_EQ(TitleOf(database.Get(), 0x120), "Lost?");
    EXPECT_EQ(VolumeFile("var/smalldb"), before);
    EXPECT_TRUE(HostFiles().empty());
    // The next commit goes through and stores the kept change.
    ASSERT_EQ(database.Commit(volume_.get()), 0);
    EXPECT_EQ(ReloadedTitle(0x120), "Lost?");
    // The retry has just stored "Lost?", so the original image is put back. Otherwise the next
    // round would be compared with the wrong `before`.
    PutDatabase(TwoTracks());
  }
}

TEST_F(PlayerDatabaseTest, ABlockOverTheCacheLimitIsStoredAndLoadsAgain) {
  PutDatabase(TwoTracks());
  PlayerDatabase database;
  ASSERT_EQ(database.Load(volume_.get()), 0);
  RefPtr<Recordset> rs;
  ASSERT_EQ(database.Get()->OpenRecordset(&rs), 0);
  // The fields set between AddNew and Update belong to the new row. It gets only a fid and a
  // playlist, and the other columns are left alone.
  ASSERT_EQ(rs->AddNew(), 0);
  const std::string body(130000, 'p');
  ASSERT_EQ(rs->SetInt("fid", 0x140), 0);
  ASSERT_EQ(rs->SetBinary("playlist", body.data(), static_cast<uint32_t>(body.size())), 0);
  ASSERT_EQ(rs->Update(), 0);
  database.MarkDirty();
  ASSERT_EQ(database.Commit(volume_.get()), 0);

  PlayerDatabase fresh;
  ASSERT_EQ(fresh.Load(volume_.get()), 0);
  RefPtr<Recordset> found;
  ASSERT_EQ(fresh.Get()->GetRecord(&found, 0x140), 0);
  uint32_t length = 0;
  const uint8_t* bytes = found->GetBinary("playlist", &length);
  // The length is asserted before the comparison because the string below is built from that many
  // bytes.
  ASSERT_EQ(length, body.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), body);
}

TEST_F(PlayerDatabaseTest, OnlyAMissingOrRefusedFileIsForThePlayerToMend) {
  const auto image = TwoTracks().Build().bytes;
  const std::string whole(image.begin(), image.end());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    OruResult expected;
    bool mendable;
  };
  const OruResult kDeviceError = OruCode(0xC004A009u);
  // The error decides whether the player can mend it, not the step that failed: opening the file
  // with ORU_E_SHORT is mendable, while a device error from the same open is not. A missing host
  // folder is not mendable either, although its errno is ENOENT.
  const std::vector<Case> cases = {
      {"missing", [&] { volume_->DeletePath("var/smalldb"); }, ORU_E_NOT_FOUND, true},
      {"not an image", [&] { PutFile("var/smalldb", std::string(64, 'z')); }, ORU_E_BAD_FORMAT, true},
      {"cut short", [&] { PutFile("var/smalldb", whole.substr(0, whole.size() / 2)); }, ORU_E_SHORT, true},
      {"another schema",
       [&] {
         const auto other = PlayerImage().Schema(9, 3).Build().bytes;
         PutFile("var/smalldb", std::string(other.begin(), other.end()));
       },
       ORU_E_BAD_FORMAT, true},
      {"device error", [&] { faulty_->Fail("open", "var/smalldb", kDeviceError); }, kDeviceError, false},
      {"device says not found while reading",
       [&] { faulty_->Fail("open", "var/smalldb", ORU_E_SHORT); }, ORU_E_SHORT, true},
      {"host folder missing", [&] { ::setenv("TMPDIR", "/nonexistent-ferrow-tmp", 1); },
       OruFromErrno(ENOENT), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    volume_->DeletePath("var/smalldb");
    // Each round starts from a whole file and no faults, since the cases before it may have
    // deleted or overwritten the file or set a failure on faulty_.
    ASSERT_EQ(PutFile("var/smalldb", whole), 0);
    faulty_->Clear();
    c.arrange();
    PlayerDatabase database;
    // Starts as the opposite of the expected value, so a Load that failed without setting the flag
    // would be caught in either direction.
    bool mendable = !c.mendable;
    EXPECT_EQ(database.Load(faulty_.get(), &mendable), c.expected);
    EXPECT_EQ(mendable, c.mendable);
    EXPECT_FALSE(database.IsLoaded());
    ::setenv("TMPDIR", host_tmp_.Path().c_str(), 1);
    EXPECT_TRUE(HostFiles().empty());
  }
}

// The disk steps of the channel: the player's rebuild writes `rebuilt` as its database file.
class ScriptedDisk : public PlayerDisk {
 public:
  // Both pointers are borrowed. The test keeps the volume alive for as long as the disk is used.
  ScriptedDisk(PlayerVolumeTest* test, PlayerVolume* volume) : test_(test), volume_(volume) {}
  OruResult InstallVolume(PlayerVolume** volume) override {
    // Counted before the failure check, so `installs` is the number of attempts. On failure
    // *volume is not written.
    ++installs;
    if (install_failure) return install_failure;
    *volume = volume_;
    return ORU_S_OK;
  }
  OruResult RebuildOnPlayer() override {
    ++rebuilds;
    // The callback runs whatever rebuild_result says. Without a callback the file stays as it was,
    // which plays a rebuild that reports success but mends nothing.
    if (rebuild) rebuild();
    return rebuild_result;
  }
  int installs = 0;
  int rebuilds = 0;
  OruResult install_failure = 0;
  OruResult rebuild_result = 0;
  std::function<void()> rebuild;

 private:
  PlayerVolumeTest* test_;
  PlayerVolume* volume_;
};

TEST_F(PlayerDatabaseTest, AMissingOrCorruptDatabaseIsRebuiltOnceByThePlayer) {
  const auto image = TwoTracks().Build().bytes;
  const std::string good(image.begin(), image.end());
  // Missing: one rebuild, then the player's new file loads.
  {
    ScriptedDisk disk(this, volume_.get());
    disk.rebuild = [&] { PutFile("var/smalldb", good); };
    PlayerDatabase database;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), 0);
    EXPECT_EQ(disk.rebuilds, 1);
    // The volume is installed once for the first load and again after the rebuild, before the
    // second load.
    EXPECT_EQ(disk.installs, 2);
    EXPECT_TRUE(database.IsLoaded());
    // Loaded: nothing more is done.
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), 0);
    EXPECT_EQ(disk.installs, 2);
  }
  // A file announcing records that no column holds is refused at once; the player's rebuild replaces it.
  {
    const auto announced = testing::RecordsWithoutFieldsImage();
    ASSERT_EQ(PutFile("var/smalldb", std::string(announced.begin(), announced.end())), 0);
    ScriptedDisk disk(this, volume_.get());
    disk.rebuild = [&] { PutFile("var/smalldb", good); };
    PlayerDatabase database;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), 0);
    EXPECT_EQ(disk.rebuilds, 1);
    EXPECT_EQ(database.Get()->PoolCount(), 2u);
  }
  // Corrupt, and the rebuild does not mend it: one rebuild, its failure logged and returned.
  {
    ASSERT_EQ(PutFile("var/smalldb", "garbage"), 0);
    // No rebuild callback is set, so the second load meets the same bytes and fails the same way.
    // The count of 1 shows that the player is not asked again.
    ScriptedDisk disk(this, volume_.get());
    PlayerDatabase database;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), ORU_E_BAD_FORMAT);
    EXPECT_EQ(disk.rebuilds, 1);
    EXPECT_FALSE(database.IsLoaded());
    const std::string log = output_.Debug();
    EXPECT_NE(log.find("Database not available on disk.\n"), std::string::npos);
    EXPECT_NE(log.find("Failed to persuade player to build database for us: 0xc0040013\n"), std::string::npos);
  }
  // The rebuild command fails: returned, nothing loaded.
  {
    volume_->DeletePath("var/smalldb");
    ScriptedDisk disk(this, volume_.get());
    disk.rebuild_result = ORU_E_TIMEOUT;
    PlayerDatabase database;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), ORU_E_TIMEOUT);
    EXPECT_EQ(disk.rebuilds, 1);
    // A failed rebuild ends the attempt before the volume is installed a second time.
    EXPECT_EQ(disk.installs, 1);
  }
  // A failure on the host side or of the volume is not the player's to mend.
  {
    // The file on the volume is good, so the first failure below can only come from the host
    // folder.
    ASSERT_EQ(PutFile("var/smalldb", good), 0);
    ::setenv("TMPDIR", "/nonexistent-ferrow-tmp", 1);
    ScriptedDisk disk(this, volume_.get());
    PlayerDatabase database;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), OruFromErrno(ENOENT));
    ::setenv("TMPDIR", host_tmp_.Path().c_str(), 1);
    disk.install_failure = ORU_E_DEVICE_GONE;
    EXPECT_EQ(EnsurePlayerDatabase(&database, &disk), ORU_E_DEVICE_GONE);
    // One disk serves both calls, so this zero covers the host failure and the failed install.
    EXPECT_EQ(disk.rebuilds, 0);
  }
}

// What a commit stopped on the volume may leave: the staged copy without the database (taken as the database
// when whole), a torn staged copy (removed; the player rebuilds), a staged copy beside a good database (removed).
TEST_F(PlayerDatabaseTest, AStagedCopyLeftByAStoppedCommitIsTakenWhenWholeAndRemovedOtherwise) {
  const auto image = TwoTracks().Build().bytes;
  const std::string good(image.begin(), image.end());
  const std::string older = [] {
    ImageBuilder b = PlayerImage();
    b.Row({0x120, 1, "tune", "Old", "The Band", 1, "", 0, 1000, "", std::string(40, '\0')});
    const auto bytes = b.Build().bytes;
    return std::string(bytes.begin(), bytes.end());
  }();
  struct Case {
    const char* name;
    // With nullopt the file is not put on the volume at all.
    std::optional<std::string> database, staged;
    int rebuilds;
    std::string title;  // of 0x130 once loaded
  };
  // A rebuild is expected only when there is neither a database nor a whole staged copy: the whole
  // copy gives 0, the torn and the empty one 1, and an existing database 0.
  const Case cases[] = {
      {"whole copy, no database", std::nullopt, good, 0, "Two"},
      {"torn copy, no database", std::nullopt, good.substr(0, good.size() / 2), 1, "Two"},
      {"empty copy, no database", std::nullopt, std::string(), 1, "Two"},
      {"copy beside the database", older, good, 0, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    volume_->DeletePath("var/smalldb");
    volume_->DeletePath("var/smalldbtemp");
    if (c.database) {
      ASSERT_EQ(PutFile("var/smalldb", *c.database), 0);
    }
    if (c.staged) {
      ASSERT_EQ(PutFile("var/smalldbtemp", *c.staged), 0);
    }
    ScriptedDisk disk(this, volume_.get());
    // Set in every case, so an unneeded rebuild would succeed and be given away by the count.
    disk.rebuild = [&] { PutFile("var/smalldb", good); };
    PlayerDatabase database;
    ASSERT_EQ(EnsurePlayerDatabase(&database, &disk), 0);
    EXPECT_EQ(disk.rebuilds, c.rebuilds);
    EXPECT_EQ(TitleOf(database.Get(), 0x130), c.title);
    // Taking over a staged copy leaves nothing to commit, so the database must be clean in every
    // case.
    EXPECT_FALSE(database.IsDirty());
    RefPtr<SeekableStream> staged;
    EXPECT_EQ(volume_->OpenFile("var/smalldbtemp", kVolumeOpenRead, &staged), ORU_E_NOT_FOUND);
    // The staged file is gone by now, so a title found here shows that the database itself is
    // stored on the volume and not just loaded in memory.
    EXPECT_EQ(ReloadedTitle(0x130), c.title);
  }
  EXPECT_NE(output_.Debug().find("Database taken from the staged copy of an unfinished commit.\n"),
            std::string::npos);
}

TEST_F(PlayerDatabaseTest, DroppingUnsavedChangesIsLogged) {
  PutDatabase(TwoTracks());
  {
    PlayerDatabase database;
    ASSERT_EQ(database.Load(volume_.get()), 0);
    // The database goes out of scope right after this, and its destruction must write the log line
    // checked below without storing the title.
    Retitle(database, 0x120, "Gone");
  }
  EXPECT_NE(output_.Debug().find("Dropping database changes that were not committed.\n"), std::string::npos);
  EXPECT_EQ(ReloadedTitle(0x120), "One");
}

}  // namespace
}  // namespace oru
