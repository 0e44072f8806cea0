// The Slate channel's catalogue on the emulated catalogue player: the start without a catalogue, uploads
// that commit a catalogue the codec lists, listings by storage, a refused catalogue, a player that sends
// more than it announced, deletes with their commit retries, updates, format, external access, the transfer
// object, the FIDs of sends, and the player controls of these players.
#include <gtest/gtest.h>

#include <set>

#include "orulib/channels/predictors/stellan_predictor.h"
#include "orulib/base/log.h"
#include "tests/orulib/channels/slate_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

// Captures the library's log lines for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    SetDebugSinkHookForTesting([this](const std::string& line) { text += line; });
  }
  ~LogCapture() { SetDebugSinkHookForTesting({}); }
  std::string text;
};

TEST_F(SlateTest, StartWithoutCatalogueAndUpload) {
  auto channel = OpenSlate();
  SlateFiles files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  EXPECT_TRUE(files.listed.empty());
  EXPECT_EQ(player_->DatabaseWrites(), 0);

  const Bytes content = Content(100000, 3);
  RecordingObserver observer;
  ASSERT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "Hello"), Source(content).get(), &observer),
            ORU_S_OK);
  EXPECT_EQ(player_->FindFile(0x10)->content, content);
  EXPECT_EQ(player_->DatabaseWrites(), 1);

  // The catalogue parses and lists the new tune under the title index.
  const std::vector<uint8_t> image = player_->Database();
  SlateImage view;
  ASSERT_EQ(view.SetCurrent(image.data(), static_cast<uint32_t>(image.size())), kSlateOk);
  SlateIterator it;
  ASSERT_EQ(view.IterStart(&it, 1, 0), kSlateOk);
  uint32_t fid = 0;
  ASSERT_EQ(view.IterKey(it, &fid), kSlateOk);
  EXPECT_EQ(fid, 0x10u);
  SlateValue title;
  ASSERT_EQ(view.IterValue(it, &title), kSlateOk);
  EXPECT_EQ(title.text, "Hello");
  EXPECT_EQ(view.IterNext(&it), kSlateAbsent);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x10, "Hello", "tune", 100000}}));

  // Nothing changed since: the commit sends nothing.
  EXPECT_EQ(channel->Commit(true), ORU_S_OK);
  EXPECT_EQ(player_->DatabaseWrites(), 1);
  channel.reset();
  ExpectClean();

  // A new channel reads the catalogue back.
  auto again = OpenSlate();
  SlateFiles listed;
  ASSERT_EQ(again->EnumFiles(0, &listed), ORU_S_OK);
  EXPECT_EQ(listed.listed, (std::vector<Listed>{{0x10, "Hello", "tune", 100000}}));
}

class TwoStorageSlateTest : public SlateTest {
 protected:
  static PlayerPersonality TwoStorages() {
    PlayerPersonality p = SlatePersonality();
    p.storages.push_back({"Card", 2, 64u << 20});
    return p;
  }
  TwoStorageSlateTest() : SlateTest(TwoStorages()) {}
};

TEST_F(TwoStorageSlateTest, EachRecordUnderItsOwnStorage) {
  AddFile(Entry(0, 0x10, "Beta"));
  AddFile(Entry(0, 0x20, "Alpha"));
  AddFile(Entry(1, 0x4010, "Card tune"));
  FileEntry mix = Entry(0, 0x30, "Mix", "playlist");
  mix.playlist = {{0x20, 1}, {0x4010, 1}, {0x10, 1}};
  AddFile(mix);
  auto channel = OpenSlate();

  SlateFiles first, second;
  ASSERT_EQ(channel->EnumFiles(0, &first), ORU_S_OK);
  ASSERT_EQ(channel->EnumFiles(1, &second), ORU_S_OK);
  const int64_t mix_length = static_cast<int64_t>(FidlstBody(mix.playlist).size());
  EXPECT_EQ(first.listed, (std::vector<Listed>{{0x20, "Alpha", "tune", 1032},
                                               {0x10, "Beta", "tune", 1016},
                                               {0x30, "Mix", "playlist", mix_length}}));
  EXPECT_EQ(second.listed, (std::vector<Listed>{{0x4010, "Card tune", "tune", 1400}}));

  SlateFiles stopped;
  stopped.stop_after = 1;
  EXPECT_EQ(channel->EnumFiles(0, &stopped), ORU_S_FALSE);
  EXPECT_EQ(stopped.listed.size(), 1u);

  // The content walk: storages, each storage's files, then the playlist with its entries resolved.
  ContentRecorder recorder;
  ASSERT_EQ(channel->EnumContent(&recorder), ORU_S_OK);
  // (The catalogue keeps no file names for tunes.)
  const std::vector<std::string> want = {"storage Hard Disk", "storage Card", "file 0:20 ",     "file 0:10 ",
                                         "file 0:30 Mix",     "file 1:4010 ", "playlist 1048: 1032 17400 1016"};
  EXPECT_EQ(recorder.events, want);
  ExpectClean();
}

TEST_F(SlateTest, ARecordOfAStorageThePlayerLacksIsListedUnderTheFirst) {
  AddFile(Entry(0, 0x10, "Here"));
  AddFile(Entry(0, 0x8010, "Stray"));
  auto channel = OpenSlate();
  SlateFiles files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  ASSERT_EQ(files.listed.size(), 2u);
  EXPECT_EQ(files.listed[1].fid, 0x8010u);
}

TEST_F(SlateTest, RefusedCatalogueStopsEverythingBeforeDataMoves) {
  AddFile(Entry(0, 0x10, "Kept"));
  std::vector<uint8_t> garbage(5000, 0x5A);
  player_->SetDatabase(garbage);
  auto channel = OpenSlate();
  LogCapture log;

  SlateFiles files;
  EXPECT_EQ(channel->EnumFiles(0, &files), ORU_E_BAD_FORMAT);
  EXPECT_NE(log.text.find("formatting the player"), std::string::npos);
  const Bytes content = Content(5000, 1);
  const OruInfoFile tune = SlateTune(0x20, content.size(), "New");
  EXPECT_EQ(channel->SendFile(0, tune, Source(content).get(), nullptr), ORU_E_BAD_FORMAT);
  EXPECT_EQ(channel->ReplaceFile(0, SlateTune(0x10, content.size(), "Kept"), Source(content).get(), nullptr),
            ORU_E_BAD_FORMAT);
  EXPECT_EQ(channel->Delete(0, uint32_t{0x10}), ORU_E_BAD_FORMAT);
  EXPECT_EQ(channel->RewriteFileInfo(0, SlateTune(0x10, 1000, "Renamed")), ORU_E_BAD_FORMAT);
  std::unique_ptr<OruFile> file;
  EXPECT_EQ(channel->CreateTransferFile(0, &file), ORU_E_BAD_FORMAT);
  EXPECT_FALSE(file);
  EXPECT_EQ(channel->Commit(true), ORU_S_OK);
  EXPECT_EQ(channel->EnableExternalHardwareAccess(true), ORU_S_OK);
  EXPECT_EQ(channel->EnableExternalHardwareAccess(false), ORU_S_OK);

  // Nothing reached the player and its catalogue is as it was.
  ASSERT_EQ(player_->Files(0).size(), 1u);
  EXPECT_FALSE(player_->FindFile(0x20));
  EXPECT_EQ(player_->DatabaseWrites(), 0);
  EXPECT_EQ(player_->Database(), garbage);
  ExpectClean();

  // Formatting is the way out: the next change writes a new catalogue.
  ASSERT_EQ(channel->Format(0, nullptr), ORU_S_OK);
  ASSERT_EQ(channel->SendFile(0, tune, Source(content).get(), nullptr), ORU_S_OK);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x20, "New", "tune", 5000}}));
  ExpectClean();
}

TEST_F(SlateTest, CataloguesLongerThanAnnouncedAreRefused) {
  AddFile(Entry(0, 0x10, "One"));
  std::vector<uint8_t> image = player_->Database();
  image.resize(20000, 0);  // two blocks
  player_->SetDatabase(image);
  struct Case {
    uint32_t announced;
    OruResult want;
  };
  for (const Case& c : {Case{100, ORU_E_DB_SIZE_LIMIT}, Case{0x7FFFFFFF, ORU_E_DB_SIZE_LIMIT},
                        Case{20000, ORU_S_OK}, Case{32768, ORU_S_OK}}) {
    SCOPED_TRACE(c.announced);
    EmulatorFaults faults;
    faults.database_announced = c.announced;
    player_->SetFaults(faults);
    auto channel = OpenSlate();
    SlateFiles files;
    EXPECT_EQ(channel->EnumFiles(0, &files), c.want);
    RefPtr<BufferStream> sink(new BufferStream());
    EXPECT_EQ(channel->ReadRawDatabase(sink.get()), c.want);
    if (c.want == ORU_S_OK) {
      EXPECT_EQ(files.listed.size(), 1u);
      Bytes want(image.begin(), image.end());
      want.resize(c.announced, 0);
      EXPECT_EQ(Written(sink.get()), want);
    }
    channel.reset();
    ExpectClean();
  }
}

TEST_F(SlateTest, DeleteRemovesTheFileThenItsRecord) {
  AddFile(Entry(0, 0x10, "Gone"));
  AddFile(Entry(0, 0x20, "Stays"));
  AddFile(Entry(0, 0x30, "Orphan"), false);  // on the player, not in the catalogue
  auto channel = OpenSlate();

  ASSERT_EQ(channel->Delete(0, uint32_t{0x10}), ORU_S_OK);
  EXPECT_FALSE(player_->FindFile(0x10));
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x20, "Stays", "tune", 1032}}));
  EXPECT_EQ(player_->DatabaseWrites(), 1);

  // A file the catalogue does not list goes without a commit; a file that is not there fails first.
  ASSERT_EQ(channel->Delete(0, uint32_t{0x30}), ORU_S_OK);
  EXPECT_FALSE(player_->FindFile(0x30));
  EXPECT_EQ(player_->DatabaseWrites(), 1);
  EXPECT_LT(channel->Delete(0, uint32_t{0x40}), 0);
  EXPECT_EQ(player_->DatabaseWrites(), 1);
  ExpectClean();
}

TEST_F(SlateTest, DeleteRetriesItsCommitTwice) {
  AddFile(Entry(0, 0x10, "A"));
  AddFile(Entry(0, 0x20, "B"));
  AddFile(Entry(0, 0x30, "C"));
  auto channel = OpenSlate();

  EmulatorFaults faults;
  faults.database_write_refusals = 2;  // the third try goes through
  player_->SetFaults(faults);
  ASSERT_EQ(channel->Delete(0, OruInfoFile(SlateTune(0x10, 1016, "A"))), ORU_S_OK);
  EXPECT_EQ(PlayerCatalogue().size(), 2u);

  faults.database_write_refusals = 3;  // every try of this delete fails: reported, the change kept
  player_->SetFaults(faults);
  EXPECT_EQ(channel->Delete(0, uint32_t{0x20}), ORU_E_COMMAND_FAILED);
  EXPECT_FALSE(player_->FindFile(0x20));
  EXPECT_EQ(PlayerCatalogue().size(), 2u);
  ASSERT_EQ(channel->Commit(true), ORU_S_OK);  // the next commit writes it
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x30, "C", "tune", 1048}}));
  ExpectClean();
}

TEST_F(SlateTest, RewriteAndReplaceUpdateTheRecord) {
  AddFile(Entry(0, 0x10, "Old"));
  auto channel = OpenSlate();
  OruInfoFile info = SlateTune(0x10, 1016, "New title");
  ASSERT_EQ(channel->RewriteFileInfo(0, info), ORU_S_OK);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x10, "New title", "tune", 1016}}));

  // The same record object changed again is stored again (the channel hands the codec a copy).
  info.GetRecord()->SetString("title", "Newer");
  ASSERT_EQ(channel->RewriteFileInfo(0, info), ORU_S_OK);
  EXPECT_EQ(PlayerCatalogue()[0].title, "Newer");

  const Bytes content = Content(70000, 2);
  info.SetInt64("length", 70000);
  ASSERT_EQ(channel->ReplaceFile(0, info, Source(content).get(), nullptr), ORU_S_OK);
  EXPECT_EQ(player_->FindFile(0x10)->content, content);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x10, "Newer", "tune", 70000}}));
  EXPECT_EQ(player_->DatabaseWrites(), 3);
  ExpectClean();
}

TEST_F(SlateTest, AFailedDatabaseOperationCommitsNothing) {
  AddFile(Entry(0, 0x10, "Listed"));
  AddFile(Entry(0, 0x20, "Unlisted"), false);
  auto channel = OpenSlate();
  EXPECT_EQ(channel->RewriteFileInfo(0, SlateTune(0x20, 1032, "Renamed")), ORU_E_FAIL);
  EXPECT_EQ(player_->DatabaseWrites(), 0);
  // A tune whose FID the catalogue already holds is not added twice.
  const Bytes content = Content(100, 1);
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "Again"), Source(content).get(), nullptr),
            ORU_E_FAIL);
  EXPECT_EQ(player_->DatabaseWrites(), 0);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x10, "Listed", "tune", 1016}}));
  ExpectClean();
}

TEST_F(SlateTest, FormatReadsTheCatalogueAgain) {
  AddFile(Entry(0, 0x10, "Before"));
  auto channel = OpenSlate();
  SlateFiles before;
  ASSERT_EQ(channel->EnumFiles(0, &before), ORU_S_OK);
  ASSERT_EQ(before.listed.size(), 1u);
  RecordingObserver observer;
  ASSERT_EQ(channel->Format(0, &observer), ORU_S_OK);
  player_->SetDatabase(SlateCatalogue({Entry(0, 0x40, "After")}));
  SlateFiles after;
  ASSERT_EQ(channel->EnumFiles(0, &after), ORU_S_OK);
  EXPECT_EQ(after.listed, (std::vector<Listed>{{0x40, "After", "tune", 1064}}));
  ExpectClean();
}

TEST_F(SlateTest, ExternalAccessCommitsFirst) {
  auto channel = OpenSlate();
  EmulatorFaults faults;
  faults.database_write_refusals = 1;
  player_->SetFaults(faults);
  const Bytes content = Content(1000, 1);
  EXPECT_EQ(channel->SendFile(0, SlateTune(0x10, content.size(), "Pending"), Source(content).get(), nullptr),
            ORU_E_COMMAND_FAILED);  // the file is on the player, its record not yet
  EXPECT_TRUE(player_->FindFile(0x10));
  EXPECT_EQ(player_->DatabaseWrites(), 0);

  faults.database_write_refusals = 1;
  player_->SetFaults(faults);
  EXPECT_EQ(channel->EnableExternalHardwareAccess(true), ORU_E_COMMAND_FAILED);  // the commit fails: still ours
  EXPECT_TRUE(player_->IsOpen());
  ASSERT_EQ(channel->EnableExternalHardwareAccess(true), ORU_S_OK);
  EXPECT_FALSE(player_->IsOpen());
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x10, "Pending", "tune", 1000}}));
  ASSERT_EQ(channel->EnableExternalHardwareAccess(false), ORU_S_OK);
  SlateFiles files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);  // read again from the player
  EXPECT_EQ(files.listed.size(), 1u);
  ExpectClean();
}

TEST_F(SlateTest, TransferObjectAddsItsFile) {
  auto channel = OpenSlate();
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(channel->CreateTransferFile(0, &file), ORU_S_OK);
  const Bytes content = Content(100000, 6);
  ASSERT_EQ(file->Write(content.data(), static_cast<uint32_t>(content.size())), ORU_S_OK);
  ASSERT_EQ(file->Finish(SlateTune(0x50, content.size(), "Streamed")), ORU_S_OK);
  file.reset();
  EXPECT_EQ(player_->BlockLengths(), (std::vector<uint32_t>{131072}));
  EXPECT_EQ(player_->FindFile(0x50)->content, content);
  EXPECT_EQ(PlayerCatalogue(), (std::vector<Listed>{{0x50, "Streamed", "tune", 100000}}));
  ExpectClean();
}

// The catalogue's FID table keeps one entry per 16 FIDs, so FIDs that differ only in their low 4 bits
// share an entry. The FIDs a send uses come from the cluster predictor: multiples of 16, index and storage
// in separate bits, so no two of them share an entry.
TEST(SlateFids, SendFidsNeverShareACatalogueEntry) {
  std::set<uint32_t> entries;
  std::vector<uint32_t> sample;
  for (int32_t storage : {0, 1, 2}) {
    OruStoragePredictorStellan predictor(OruStoragePredictorStellan::kSlateClusterSize);
    OruInfoStorage info;
    info.SetInt("storage_index", storage);
    info.SetInt("block_size", 512);
    info.SetInt("free_in_blocks", 0x7FFFFFFF);
    ASSERT_EQ(predictor.SetStorageInfo(info), ORU_S_OK);
    for (int i = 0; i < 1023; ++i) {
      OruInfoFile file = SlateTune(0, 1, "t");
      ASSERT_EQ(predictor.AddFileNew(file), ORU_S_OK);
      const uint32_t fid = file.GetUInt32("fid");
      ASSERT_EQ(fid % 16, 0u);
      ASSERT_EQ(fid >> 14, static_cast<uint32_t>(storage));
      EXPECT_TRUE(entries.insert(fid / 16).second) << std::hex << fid;
      if (i % 100 == 0 || i == 1022) sample.push_back(fid);
    }
  }
  EXPECT_EQ(entries.size(), 3u * 1023);

  // A catalogue of such FIDs lists every one; FIDs 0x10 and 0x13 would meet in one entry.
  SlateDatabase database;
  ASSERT_EQ(database.Load(nullptr, 0), ORU_S_OK);
  for (uint32_t fid : sample) {
    OruInfoFile file = SlateTune(fid, 100, "T" + std::to_string(fid));
    ASSERT_EQ(database.AddFile(file.GetRecord().get()), ORU_S_OK);
  }
  for (uint32_t fid : sample) EXPECT_NE(database.image().FindRecord(fid), kSlateNone);
  std::set<uint32_t> records;
  for (uint32_t fid : sample) records.insert(database.image().FindRecord(fid));
  EXPECT_EQ(records.size(), sample.size());
  EXPECT_EQ(database.image().FindRecord(0x13), database.image().FindRecord(0x10));
}

TEST_F(SlateTest, PlayerControls) {
  auto channel = OpenSlate();
  OruInfoBase identity;
  identity.GetRecord()->SetString("stale", "x");
  ASSERT_EQ(channel->GetDiskIdentity(&identity), ORU_S_OK);
  EXPECT_EQ(identity.GetString("serial"), "ORU0001234          ");  // blanks kept
  EXPECT_EQ(identity.GetString("firmware_version"), "1.02    ");
  EXPECT_EQ(identity.GetString("model"), "Oru Disk 20GB" + std::string(27, ' '));
  EXPECT_EQ(identity.GetInt64("sector_count"), 39070080);
  EXPECT_EQ(identity.GetString("stale"), "");

  OruInfoBase battery;
  ASSERT_EQ(channel->GetBatteryData(&battery), ORU_S_OK);
  EXPECT_EQ(battery.GetInt("temperature"), 31);
  EXPECT_EQ(battery.GetInt("voltage"), 4100);
  EXPECT_EQ(battery.GetInt("instantaneous_current"), -250);
  EXPECT_EQ(battery.GetInt("integrated_current_accumulator"), 1200);
  EXPECT_EQ(battery.GetInt("charge_current_accumulator"), 800);
  EXPECT_EQ(battery.GetInt("discharge_current_accumulator"), 400);
  EXPECT_EQ(battery.GetInt("beryl_battery"), 87);

  OruInfoBase buttons;
  ASSERT_EQ(channel->GetButtonStates(&buttons), ORU_S_OK);
  EXPECT_EQ(buttons.GetInt("buttons"), 0x10);
  EXPECT_EQ(buttons.GetInt("rotary_clockwise"), 3);
  EXPECT_EQ(buttons.GetInt("rotary_anticlockwise"), 1);

  EXPECT_EQ(channel->SendAndConfirm(7, 2), ORU_S_OK);
  EXPECT_EQ(player_->SentValues().back(), (std::pair<uint32_t, uint32_t>{7, 2}));
  EmulatorFaults faults;
  faults.send_and_confirm_error = true;
  player_->SetFaults(faults);
  EXPECT_EQ(channel->SendAndConfirm(7, 3), ORU_E_PLAYER_ERROR);

  bool utf8 = false;
  EXPECT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
  EXPECT_TRUE(utf8);
  EXPECT_EQ(channel->TestSound(1000, 100, 0), ORU_S_OK);  // the Stellan player's operations stay
  EXPECT_EQ(channel->DeleteUserSettings(), ORU_S_OK);

  // Tags compare as records: the genre counts here.
  OruInfoFile current = SlateTune(0x10, 1, "Same"), proposed = SlateTune(0x10, 1, "Same");
  current.GetRecord()->SetString("genre", "Rock");
  proposed.GetRecord()->SetString("genre", "Jazz");
  bool differs = false;
  ASSERT_EQ(channel->FileInfoDiffers(&current, proposed, &differs), ORU_S_OK);
  EXPECT_TRUE(differs);
  EXPECT_EQ(current.GetString("genre"), "Jazz");

  std::unique_ptr<OruStoragePredictor> predictor;
  ASSERT_EQ(channel->CreateStoragePredictor(0, &predictor), ORU_S_OK);
  OruInfoFile big = SlateTune(0, 40000, "Big");
  EXPECT_EQ(predictor->GetSizeOnMedia(big), 3u * 32768);  // 32768-byte clusters
  ExpectClean();
}

}  // namespace
}  // namespace oru_test
