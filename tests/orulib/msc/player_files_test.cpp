// Files on the mass-storage player's volume: content and metadata under the FID paths, the database
// record, staging files that never leave a partial file behind, and the error codes of each refusal.
#include "orulib/msc/player_files.h"

#include <gtest/gtest.h>

#include <optional>

#include "orulib/msc/buffer_stream.h"
#include "tests/orulib/msc/player_volume_fixture.h"

namespace oru {
namespace {

// Sends, replaces, deletes and receives files through PlayerFiles, then compares three places that
// must agree: the content file, the metadata file beside it and the database record. PlayerFiles
// works through the faulty volume, which logs its opens, renames and deletes and can make them
// fail, while the tests prepare and inspect files on the volume underneath. New bytes go to
// staging files first and are renamed into place. Database changes stay in memory until a commit,
// and the last test covers the states that an interruption in between can leave. Sources are
// rewound after filling, since reading continues from the write position.
RefPtr<BufferStream> Source(const std::string& bytes) {
  auto s = MakeRef<BufferStream>();
  uint32_t n = 0;
  s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  s->Seek(0);
  return s;
}

// Writes each word low byte first, the form in which the tests build playlist bodies.
std::string Words32(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
  }
  return bytes;
}

std::string SeededBytes(size_t n, char seed) {
  std::string s(n, '\0');
  // Adding 7 per byte runs through all 256 values before it repeats, so lost, doubled or shifted
  // pieces show up in a comparison.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

class ProgressLog : public OruTransferObserver {
 public:
  // Answers success each time, so the observer never stops a transfer.
  OruResult Progress(uint32_t done, uint32_t total) override {
    reports.emplace_back(done, total);
    return ORU_S_OK;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
};

class PlayerFilesTest : public PlayerVolumeTest {
 protected:
  // The base class has to run first, as it mounts the volume and creates the folder for the
  // database file. The database is loaded only after its image is written. FID 0x120 starts with a
  // record and matching 4-byte content but no metadata file, a state that several tests rely on.
  void SetUp() override {
    PlayerVolumeTest::SetUp();
    testing::ImageBuilder b = PlayerImage();
    b.Row({0x120, 1, "tune", "Old", "A", 3, "", 0, 4, "", std::string(40, '\0')});
    PutDatabase(b);
    ASSERT_EQ(volume_->EnsureDirectory("fids0"), 0);
    ASSERT_EQ(volume_->EnsureDirectory(FidDirectoryPath(0x120)), 0);
    ASSERT_EQ(PutFile(FidPath(0x120), "old!"), 0);
    ASSERT_EQ(database_.Load(volume_.get()), 0);
    // Built on the faulty view while the preparation above used the volume directly, so the log
    // holds only what PlayerFiles does.
    files_ = std::make_unique<PlayerFiles>(faulty_.get(), &database_);
  }

  // A file record as the library hands it over.
  static RefPtr<OruRecord> Record(uint32_t fid, size_t length, const std::string& type = "tune") {
    // The values cover the rules for writing metadata: a database number of 0 and an empty text
    // are left out, while the flags text ends up as options 0x400 (1024).
    RefPtr<OruRecord> r;
    CreateRecord(&r);
    r->SetInt("fid", static_cast<int32_t>(fid));
    r->SetInt("fid_generation", 2);
    r->SetString("type", type);
    r->SetString("title", "New");
    r->SetInt("tracknr", 0);
    r->SetString("comment", "");
    r->SetString("year", "0");  // not a database field: a text "0" is written
    r->SetInt("length", static_cast<int32_t>(length));
    r->SetString("flags", ";autosync;");
    return r;
  }
  RefPtr<Recordset> DbRecord(uint32_t fid) {
    RefPtr<Recordset> rs;
    // The result code is dropped because a missing record shows as a null pointer, which callers
    // test for.
    database_.Get()->GetRecord(&rs, static_cast<int32_t>(fid));
    return rs;
  }
  std::string DbBinary(uint32_t fid, const char* field) {
    RefPtr<Recordset> rs = DbRecord(fid);
    // Keeps a missing record apart from a record whose field is empty; the latter gives "".
    if (!rs) return "<none>";
    uint32_t length = 0;
    const uint8_t* bytes = rs->GetBinary(field, &length);
    return std::string(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  }
  int RecordCount() {
    RefPtr<Recordset> rs;
    database_.Get()->OpenRecordset(&rs);
    int n = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) ++n;
    return n;
  }
  bool NoStagingFiles() {
    return VolumeFile(kContentStagingPath) == "<missing>" && VolumeFile(kMetadataStagingPath) == "<missing>";
  }

  // Declared before files_, which is given its address, so it is destroyed after it.
  PlayerDatabase database_;
  std::unique_ptr<PlayerFiles> files_;
};

TEST(PlayerFilePathsTest, FidPathsSplitTheFidIntoDirectoryAndName) {
  // The upper 20 bits name the directory and the lower 12 bits the file, both in hex with leading
  // zeros: 0x12344 gives 00012 and 344. Metadata takes the next number, 345.
  EXPECT_EQ(FidPath(0x12344), "/fids0/_00012/344");
  EXPECT_EQ(FidMetadataPath(0x12344), "/fids0/_00012/345");
  EXPECT_EQ(FidDirectoryPath(0x12344), "/fids0/_00012");
  EXPECT_EQ(FidPath(0xFFFFFFF0), "/fids0/_fffff/ff0");
  // 2560 blocks are held in reserve: 3000 - 2560 = 440. With fewer free blocks than that the
  // answer stays 0 instead of wrapping around to a huge unsigned number.
  EXPECT_EQ(AvailableBlocks({4096, 10000, 3000}), 440u);
  EXPECT_EQ(AvailableBlocks({4096, 10000, 2560}), 0u);
  EXPECT_EQ(AvailableBlocks({0, 0, 0}), 0u);
}

TEST_F(PlayerFilesTest, ASentTrackHasItsContentMetadataAndRecord) {
  // Leftovers of an interrupted send, longer than what this send writes.
  ASSERT_EQ(PutFile(kContentStagingPath, std::string(300000, 'x')), 0);
  ASSERT_EQ(PutFile(kMetadataStagingPath, std::string(5000, 'y')), 0);
  const std::string content = SeededBytes(150000, 'c');
  ProgressLog progress;
  ASSERT_EQ(files_->SendFile(Record(0x12340, content.size()).get(), Source(content).get(), &progress, true), 0);

  // The track's directory did not exist before, so the send has to create it. The exact comparison
  // also proves that the longer staging leftover was cut off and did not leave a tail.
  EXPECT_EQ(VolumeFile("/fids0/_00012/340"), content);
  EXPECT_EQ(VolumeFile("/fids0/_00012/341"),
            "fid=74560\nfid_generation=2\ntype=tune\ntitle=New\nyear=0\nlength=150000\noptions=1024\n");
  EXPECT_TRUE(NoStagingFiles());
  // Metadata is renamed before content. A stop between the two leaves metadata without content,
  // which Reconcile removes, and never a content file that lacks its description.
  EXPECT_EQ(faulty_->log, (std::vector<std::string>{"open /fids0/newfid0", "open /fids0/newfid1",
                                                    "rename /fids0/_00012/341", "rename /fids0/_00012/340"}));
  RefPtr<Recordset> rs = DbRecord(0x12340);
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->GetString("title"), "New");
  EXPECT_EQ(rs->GetInt("options"), 0x400);
  EXPECT_EQ(rs->GetInt("length"), 150000);
  EXPECT_EQ(DbBinary(0x12340, "profile"), std::string(40, '\0'));
  EXPECT_EQ(DbBinary(0x12340, "playlist"), "");
  // The send changes the record in memory only; writing the database to the volume is left to a
  // later commit.
  EXPECT_TRUE(database_.IsDirty());
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), std::make_pair(150000u, 150000u));

  // Received back whole.
  BufferStream sink;
  // The record says length 0, yet the whole track comes back, so the amount is taken from the file
  // and not from the record.
  EXPECT_EQ(files_->ReceiveFile(Record(0x12340, 0).get(), &sink, nullptr), 0);
  uint32_t length = 0;
  sink.Length(&length);
  std::string back(length, '\0');
  sink.Seek(0);
  sink.EnsureRead(back.data(), length);
  EXPECT_EQ(back, content);
}

TEST_F(PlayerFilesTest, APlaylistKeepsItsBodyInTheRecordAndAShortProfileIsPadded) {
  const std::string body = SeededBytes(20, 'p');
  RefPtr<OruRecord> record = Record(0x200, body.size(), "playlist");
  record->SetString("profile", "twelve bytes");
  ASSERT_EQ(files_->SendFile(record.get(), Source(body).get(), nullptr, true), 0);
  // A playlist body is stored twice, as the content file and in the record's playlist field. The
  // 12-byte profile is filled with 28 zero bytes to reach 40.
  EXPECT_EQ(VolumeFile(FidPath(0x200)), body);
  EXPECT_EQ(DbBinary(0x200, "playlist"), body);
  EXPECT_EQ(DbBinary(0x200, "profile"), "twelve bytes" + std::string(28, '\0'));
}

TEST_F(PlayerFilesTest, RefusedSendsLeaveTheVolumeAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint32_t fid;
    size_t record_length;
    size_t source_length;
    bool create;
    OruResult expected;
    // Tells whether the refusal comes only after an open, rename or delete was tried. False means
    // that the checks on lengths and free space stopped the send earlier.
    bool touches_volume;
  };
  // In the reserve case 2561 - 2560 leaves one block of 4096 bytes, so 4097 bytes are one too
  // many. In the staging case the stream fails because 10 bytes exceed its limit of 5. The failing
  // rename hits the metadata, so the content must not be moved into place either.
  const std::vector<Case> cases = {
      {"length differs from the source", [] {}, 0x300, 1000, 999, true, ORU_E_LENGTH_MISMATCH, false},
      {"reserve reached", [&] { faulty_->space = VolumeSpace{4096, 6000, 2561}; }, 0x300, 4097, 4097, true,
       ORU_E_NO_SPACE, false},
      {"existing FID", [] {}, 0x120, 10, 10, true, ORU_E_FILE_EXISTS, true},
      {"nothing to replace", [] {}, 0x300, 10, 10, false, ORU_E_NO_FILE, true},
      {"metadata rename fails", [&] { faulty_->Fail("rename", FidMetadataPath(0x300), ORU_E_FAIL); }, 0x300, 10,
       10, true, ORU_E_FAIL, true},
      {"staging write fails", [&] { faulty_->write_limit[kContentStagingPath] = 5; }, 0x300, 10, 10, true,
       OruCode(0xC004A009u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one volume, so faults, log, free space and write limits of the previous case
    // are cleared before the next is arranged.
    faulty_->Clear();
    faulty_->log.clear();
    faulty_->space.reset();
    faulty_->write_limit.clear();
    c.arrange();
    EXPECT_EQ(files_->SendFile(Record(c.fid, c.record_length).get(), Source(SeededBytes(c.source_length, 'z')).get(),
                               nullptr, c.create),
              c.expected);
    EXPECT_EQ(faulty_->log.empty(), !c.touches_volume);
    EXPECT_TRUE(NoStagingFiles());
    EXPECT_EQ(VolumeFile(FidPath(0x120)), "old!");
    EXPECT_EQ(VolumeFile(FidPath(0x300)), "<missing>");
    EXPECT_EQ(VolumeFile(FidMetadataPath(0x300)), "<missing>");
  }
}

TEST_F(PlayerFilesTest, TheDatabaseSizeLimitStopsASend) {
  RefPtr<Recordset> rs;
  ASSERT_EQ(database_.Get()->OpenRecordset(&rs), 0);
  ASSERT_EQ(rs->AddNew(), 0);
  // One byte over the limit, put straight into the loaded database. Even a 4-byte send is then
  // refused, before any file is opened.
  const std::string big(kDatabaseDataLimit + 1, 'b');
  ASSERT_EQ(rs->SetInt("fid", 0x500), 0);
  ASSERT_EQ(rs->SetBinary("playlist", big.data(), static_cast<uint32_t>(big.size())), 0);
  ASSERT_EQ(rs->Update(), 0);
  EXPECT_EQ(files_->SendFile(Record(0x300, 4).get(), Source("abcd").get(), nullptr, true), ORU_E_DB_SIZE_LIMIT);
  EXPECT_TRUE(faulty_->log.empty());
}

TEST_F(PlayerFilesTest, ReplacingRewritesContentAndMetadataAndTheRootIsAddedWhenMissing) {
  ASSERT_EQ(files_->SendFile(Record(0x120, 3).get(), Source("new").get(), nullptr, false), 0);
  EXPECT_EQ(VolumeFile(FidPath(0x120)), "new");
  EXPECT_EQ(DbRecord(0x120)->GetString("title"), "New");
  // The record of 0x120 is replaced in place; a second one would make the count 2.
  EXPECT_EQ(RecordCount(), 1);

  const std::string body = Words32({0x2FF, 0x120, 2});
  // Sent with create off although no such record exists. Other FIDs get ORU_E_NO_FILE for this,
  // but the root playlist is added.
  ASSERT_EQ(files_->SendFile(Record(kRootPlaylistFid, body.size(), "playlist").get(), Source(body).get(), nullptr,
                             false),
            0);
  EXPECT_EQ(DbBinary(kRootPlaylistFid, "playlist"), body);

  // A metadata rewrite leaves the content and empties the record's playlist.
  ASSERT_EQ(files_->WriteMetadata(Record(kRootPlaylistFid, body.size(), "playlist").get(), {}, false), 0);
  EXPECT_EQ(DbBinary(kRootPlaylistFid, "playlist"), "");
  EXPECT_EQ(VolumeFile(FidPath(kRootPlaylistFid)), body);
}

TEST_F(PlayerFilesTest, ARecordWithoutFieldsIsRefused) {
  RefPtr<OruRecord> empty;
  CreateRecord(&empty);
  // The refusal has to come before staging files or a database change, as the checks below
  // confirm.
  EXPECT_EQ(files_->SendFile(empty.get(), Source("").get(), nullptr, true), ORU_E_BAD_INDEX);
  EXPECT_EQ(files_->WriteMetadata(empty.get(), {}, false), ORU_E_BAD_INDEX);
  EXPECT_TRUE(NoStagingFiles());
  EXPECT_FALSE(database_.IsDirty());
}

TEST_F(PlayerFilesTest, DeleteRemovesRecordContentAndMetadata) {
  ASSERT_EQ(files_->SendFile(Record(0x300, 4).get(), Source("abcd").get(), nullptr, true), 0);
  EXPECT_EQ(files_->Delete(0x300), 0);
  EXPECT_FALSE(DbRecord(0x300));
  EXPECT_EQ(VolumeFile(FidPath(0x300)), "<missing>");
  EXPECT_EQ(VolumeFile(FidMetadataPath(0x300)), "<missing>");
  // A file without a metadata file goes too.
  EXPECT_EQ(files_->Delete(0x120), 0);
  EXPECT_EQ(VolumeFile(FidPath(0x120)), "<missing>");
  // Nothing to delete: nothing is removed.
  ASSERT_EQ(PutFile(FidPath(0x400), "keep"), 0);
  // Delete goes by the database record. A content file that no record names is reported as an
  // error and left alone.
  EXPECT_EQ(files_->Delete(0x400), ORU_E_SHORT);
  EXPECT_EQ(VolumeFile(FidPath(0x400)), "keep");
}


// What a stop between the file operations and the database's commit leaves is settled on load: whole files
// no record names are listed again, partial ones removed, and records whose content went are dropped.
TEST_F(PlayerFilesTest, ReconcileListsWholeOrphansAgainAndRemovesTheRest) {
  // Writes metadata and a record for 0x170 but no content file, so Reconcile must drop both.
  ASSERT_EQ(files_->WriteMetadata(Record(0x170, 4).get(), {}, true), 0);  // a record without content
  ASSERT_TRUE(database_.IsDirty());
  // Committing clears the dirty flag, so that finding it set later proves that Reconcile itself
  // changed the database.
  ASSERT_EQ(database_.Commit(volume_.get()), 0);
  struct Orphan {
    uint32_t fid;
    std::optional<std::string> content, metadata;
    bool listed;
  };
  // A file is listed again only if its metadata ends with a line break, names its own FID and
  // gives the real content length. FID 0x130 is 304 and "abcd" has 4 bytes, so the first case
  // passes. If either file of the pair is absent, the other is removed.
  const Orphan orphans[] = {
      {0x130, "abcd", "fid=304\ntype=tune\ntitle=Back\nlength=4\n", true},
      {0x140, "abcd", "fid=320\ntype=tune\ntitle=Cut\nlength=4", false},   // last line unended
      {0x150, "abcd", "fid=336\ntype=tune\ntitle=Long\nlength=5\n", false},  // not this content
      {0x160, "abcd", "fid=999\ntype=tune\ntitle=Other\nlength=4\n", false}, // another file's
      {0x1A0, std::nullopt, "fid=416\ntype=tune\nlength=4\n", false},
      {0x1B0, "abcd", std::nullopt, false},
      {0x2230, Words32({0x130}), "fid=8752\ntype=playlist\ntitle=List\nlength=4\n", true},
  };
  for (const Orphan& o : orphans) {
    // 0x2230 belongs in directory _00002, which the fixture does not create.
    ASSERT_EQ(volume_->EnsureDirectory(FidDirectoryPath(o.fid)), 0);
    if (o.content) {
      ASSERT_EQ(PutFile(FidPath(o.fid), *o.content), 0);
    }
    if (o.metadata) {
      ASSERT_EQ(PutFile(FidMetadataPath(o.fid), *o.metadata), 0);
    }
  }
  ASSERT_EQ(PutFile(kContentStagingPath, "left"), 0);
  ASSERT_EQ(PutFile(kMetadataStagingPath, "fid=1"), 0);
  ASSERT_EQ(files_->Reconcile(), 0);
  EXPECT_TRUE(NoStagingFiles());
  EXPECT_TRUE(database_.IsDirty());
  for (const Orphan& o : orphans) {
    SCOPED_TRACE(o.fid);
    EXPECT_EQ(static_cast<bool>(DbRecord(o.fid)), o.listed);
    EXPECT_EQ(VolumeFile(FidPath(o.fid)) != "<missing>", o.listed);
    EXPECT_EQ(VolumeFile(FidMetadataPath(o.fid)) != "<missing>", o.listed);
  }
  EXPECT_EQ(DbRecord(0x130)->GetString("title"), "Back");
  EXPECT_EQ(DbBinary(0x130, "profile"), std::string(40, '\0'));
  // The database no longer had the playlist's body, so it is read back from the content file.
  EXPECT_EQ(DbBinary(0x2230, "playlist"), Words32({0x130}));
  EXPECT_FALSE(DbRecord(0x170));
  EXPECT_EQ(VolumeFile(FidMetadataPath(0x170)), "<missing>");
  EXPECT_EQ(DbRecord(0x120)->GetString("title"), "Old");  // a record with its content stays
  // The three are 0x120, which was listed all along, and the recovered 0x130 and 0x2230.
  EXPECT_EQ(RecordCount(), 3);
  // Settled: a second pass changes nothing.
  ASSERT_EQ(database_.Commit(volume_.get()), 0);
  ASSERT_EQ(files_->Reconcile(), 0);
  EXPECT_FALSE(database_.IsDirty());
}

}  // namespace
}  // namespace oru
