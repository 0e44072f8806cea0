// The device API's changes on the emulated Stellan player: sends from host files and streams (predicted fid,
// generation, caches updated without a new enumeration), the refusals before and by the player, receive,
// metadata rewrite, delete by position and by fid, playlists (pruning, creating, updating); after every
// change the caches equal a fresh enumeration, storage figures included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "orulib/api/simple_device_impl.h"
#include "orulib/channels/stellan_channel.h"
#include "orulib/device/divozova_playlist.h"
#include "orulib/device/host_file.h"
#include "orulib/protocol/frames.h"
#include "tests/orulib/api/api_fixture.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {
namespace {

using namespace oru;

// `text` `count` times.
std::string Repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

OruSimpleFileInfo NewTune(const std::string& title, uint32_t length) {
  OruSimpleFileInfo info;
  info.name = title + ".mp3";
  info.type = "tune";
  info.codec = "mp3";
  info.title = title;
  info.artist = "Sender";
  info.source = "Host Album";
  info.length = length;
  info.duration = 61000;
  info.bitrate = 128000;
  info.channels = 2;
  info.ctime = 1710000000;
  return info;
}

// A source that only tells its length (checks refuse it before any byte is read).
class LengthOnlyStream : public SeekableStream {
 public:
  explicit LengthOnlyStream(uint32_t length) : length_(length) {}
  OruResult Read(void*, uint32_t, uint32_t* count) override {
    *count = 0;
    ADD_FAILURE() << "read";
    return ORU_E_FAIL;
  }
  OruResult Write(const void*, uint32_t, uint32_t* count) override {
    *count = 0;
    return ORU_E_NOTIMPL;
  }
  OruResult GetPosition(uint32_t* position) override {
    *position = 0;
    return ORU_S_OK;
  }
  OruResult Seek(uint32_t) override { return ORU_S_OK; }
  OruResult SeekRelative(int32_t) override { return ORU_E_NOTIMPL; }
  OruResult Length(uint32_t* length) override {
    *length = length_;
    return ORU_S_OK;
  }
  OruResult SetLength(uint32_t) override { return ORU_E_NOTIMPL; }

 private:
  uint32_t length_;
};

class WriteTest : public ApiTest {
 protected:
  WriteTest() : dir_(std::filesystem::path(::testing::TempDir()) / ("oru-api-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~WriteTest() override { std::filesystem::remove_all(dir_); }

  // A host file of `bytes`; its path as the API takes it.
  std::u16string HostFile(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return UTF16FromUTF8(path.string());
  }

  OruSimpleStorageInfo Storage(OruSimpleDevice& device, uint32_t index) {
    OruSimpleStorageInfo info;
    EXPECT_EQ(device.GetStorageInfo(index, &info), ORU_S_OK);
    return info;
  }

  std::filesystem::path dir_;
};

TEST_F(WriteTest, SendHostFileGivesThePredictedFidAndUpdatesTheCaches) {
  auto device = OpenDevice();
  const Snapshot before = Take(*device);
  const Bytes content = Content(40000, 9);
  OruSimpleFileInfo info = NewTune("Sent", static_cast<uint32_t>(content.size()));
  RecordingProgress progress;
  uint32_t index = 99;
  ASSERT_EQ(device->SendHostFile(0, HostFile("sent.mp3", content), &info, u"", &progress, &index), ORU_S_OK);

  // Indexes 1 to 7 of storage 0 are taken: the predictor chose index 8.
  EXPECT_EQ(info.fid, 0x80u);
  EXPECT_NE(info.fid_generation, 0u);
  EXPECT_EQ(index, before.files[0].size());
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), (std::pair<uint64_t, uint64_t>{40000, 40000}));
  const auto on_player = player_->FindFile(0x80);
  ASSERT_TRUE(on_player.has_value());
  EXPECT_EQ(on_player->content, content);
  ExpectPlayerClean();

  // The caches know the file and the storage's new figures without asking the player.
  const int64_t steps = player_->Steps();
  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, before.files[0].size() + 1);
  OruSimpleFileInfo cached;
  ASSERT_EQ(device->GetFileInfo(0, index, &cached), ORU_S_OK);
  EXPECT_EQ(cached, info);
  ASSERT_EQ(device->GetFileInfoById(info.fid, info.fid_generation, &cached), ORU_S_OK);
  const OruSimpleStorageInfo storage = Storage(*device, 0);
  EXPECT_EQ(storage.used_in_bytes, before.storages[0].used_in_bytes + 4 * kStellanCluster);  // 3 clusters + 1
  EXPECT_EQ(storage.free_in_bytes, before.storages[0].free_in_bytes - 4 * kStellanCluster);
  EXPECT_EQ(player_->Steps(), steps);
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, SendFileFromAStreamOnTheCardStorage) {
  auto device = OpenDevice();
  const Bytes content = Content(100, 4);
  OruSimpleFileInfo info = NewTune("Short", 100);
  uint32_t index = 99;
  ASSERT_EQ(device->SendFile(1, Source(content).get(), &info, u"", nullptr, &index), ORU_S_OK);
  EXPECT_EQ(info.fid, 0x4020u);  // storage 1 in the upper bits, index 2
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(player_->FindFile(0x4020)->storage, 1);
  ExpectCachesTrue(*device);
}

// A player whose card holds files of the fids that Internal Memory's numbering gives next: a file sent to
// Internal Memory gets a fid of its own, and the card's files keep their records, on a flash player whose
// fids carry the storage (the card's given here without it) and on a Ruvare player, which numbers its fids
// per storage.
TEST_F(WriteTest, AFileSentToOneStorageTakesNoFidOfAnothersFile) {
  struct Case {
    const char* what;
    PlayerPersonality personality;
    uint32_t inner;
    uint32_t card[2];
  };
  const Case cases[] = {
      {"flash player", ApiPersonality(), 0x10, {0x20, 0x30}},
      {"Ruvare player", RuvarePersonality(0x5001), 1, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player_ = std::make_shared<EmulatedPlayer>("emu:two", c.personality);
    const auto add = [&](uint16_t storage, uint32_t fid, const std::string& title) {
      FileEntry tune;
      tune.storage = storage;
      tune.fid = fid;
      tune.generation = 1;
      tune.name = title + ".mp3";
      tune.title = title;
      tune.content = Content(100, static_cast<uint8_t>(fid));
      player_->AddFile(MakeFlashFile(tune));
    };
    add(0, c.inner, "Inner");
    add(1, c.card[0], "Card0");
    add(1, c.card[1], "Card1");
    InstallEmulatedPlayers({player_});
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    OruSimpleFileInfo info = NewTune("Sent", 100);
    ASSERT_EQ(device->SendFile(0, Source(Content(100, 7)).get(), &info, u"", nullptr, nullptr), ORU_S_OK);
    EXPECT_NE(info.fid, c.inner);
    EXPECT_NE(info.fid, c.card[0]);
    EXPECT_NE(info.fid, c.card[1]);
    for (int k = 0; k < 2; ++k) {
      const std::string title = "Card" + std::to_string(k);
      OruSimpleFileInfo card;
      ASSERT_EQ(device->GetFileInfoById(c.card[k], 1, &card), ORU_S_OK) << title;
      EXPECT_EQ(card.title, title);
      ASSERT_EQ(device->GetFileInfo(1, static_cast<uint32_t>(k), &card), ORU_S_OK) << title;
      EXPECT_EQ(card.title, title);
    }
    OruSimpleFileInfo sent;
    ASSERT_EQ(device->GetFileInfo(0, 1, &sent), ORU_S_OK);
    EXPECT_EQ(sent.title, "Sent");
    EXPECT_EQ(sent.fid, info.fid);
    // The player holds what the library says, and a fresh reading agrees.
    EXPECT_EQ(player_->Files(1).size(), 2u);
    EXPECT_EQ(player_->Files(0).size(), 2u);
    auto again = OpenDevice();
    ASSERT_TRUE(again);
    OruSimpleFileInfo card;
    ASSERT_EQ(again->GetFileInfoById(c.card[0], 1, &card), ORU_S_OK);
    EXPECT_EQ(card.title, "Card0");
  }
}

TEST_F(WriteTest, FilesSentInARowGetDistinctFidsAndNonZeroGenerations) {
  auto device = OpenDevice();
  std::vector<OruSimpleFileInfo> sent;
  for (int i = 0; i < 3; ++i) {
    OruSimpleFileInfo info = NewTune("Row" + std::string(1, static_cast<char>('0' + i)), 10);
    ASSERT_EQ(device->SendFile(0, Source(Content(10, static_cast<uint8_t>(i))).get(), &info, u"", nullptr, nullptr),
              ORU_S_OK);
    EXPECT_NE(info.fid_generation, 0u);
    EXPECT_LE(info.fid_generation, 0xFFFFFFu);
    sent.push_back(info);
  }
  EXPECT_EQ(sent[0].fid, 0x80u);
  EXPECT_EQ(sent[1].fid, 0x90u);
  EXPECT_EQ(sent[2].fid, 0xA0u);
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, RefusedSendsLeaveThePlayerAndTheStorageFiguresAlone) {
  auto device = OpenDevice();
  const Snapshot before = Take(*device);
  const uint64_t free = before.storages[1].free_in_bytes;
  const auto big_source = [&](uint64_t size) {
    return RefPtr<SeekableStream>(new LengthOnlyStream(static_cast<uint32_t>(size)));
  };

  struct Case {
    const char* what;
    uint32_t storage;
    uint32_t stated_length;
    uint64_t real_length;
    std::u16string conversion;
    OruResult want;
    bool opens_channel;
  } cases[] = {
      // The stated length exceeds the free bytes: refused from the caches, before the predictor is asked.
      {"stated too long", 1, static_cast<uint32_t>(free + 1), 10, u"", ORU_E_NO_SPACE, false},
      // The stated length fits but the stream's clusters do not: the predictor refuses.
      {"predictor", 1, 10, free, u"", ORU_E_NO_SPACE, true},
      {"conversion", 1, 10, 10, u"wmdrm", ORU_E_UNKNOWN_DRM, true},
      {"bad storage", 2, 10, 10, u"", ORU_E_BAD_INDEX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OruSimpleFileInfo info = NewTune("Refused", c.stated_length);
    const int64_t steps = player_->Steps();
    EXPECT_EQ(device->SendFile(c.storage, big_source(c.real_length).get(), &info, c.conversion, nullptr, nullptr),
              c.want);
    EXPECT_EQ(info.fid, 0u);
    EXPECT_EQ(player_->Steps() > steps, c.opens_channel);
    EXPECT_EQ(player_->Files(1).size(), 1u);
    EXPECT_EQ(player_->Aborts(), 0);
    EXPECT_EQ(Take(*device), before);
  }

  // The player refuses the descriptor ("FULL"): the transfer ends, nothing is cached.
  EmulatorFaults faults;
  faults.full_on_info = true;
  player_->SetFaults(faults);
  OruSimpleFileInfo info = NewTune("Full", 10);
  EXPECT_EQ(device->SendFile(1, Source(Content(10, 5)).get(), &info, u"", nullptr, nullptr), ORU_E_NO_SPACE);
  player_->SetFaults({});
  EXPECT_EQ(Take(*device), before);
  ExpectPlayerClean();
  ExpectCachesTrue(*device);
}

// CheckFileFits judges a file as the send of it does, without changing anything: a length within the free
// bytes whose clusters do not fit is refused, as is one beyond them.
TEST_F(WriteTest, CheckFileFitsAnswersAsTheSendDoes) {
  auto device = OpenDevice();
  const uint64_t free = Take(*device).storages[1].free_in_bytes;
  const struct {
    const char* what;
    uint32_t storage;
    uint64_t length;
    OruResult want;
  } cases[] = {
      {"beyond the free bytes", 1, free + 1, ORU_E_NO_SPACE},
      {"its clusters do not fit", 1, free, ORU_E_NO_SPACE},
      {"bad storage", 2, 10, ORU_E_BAD_INDEX},
      {"small", 1, 10, ORU_S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OruSimpleFileInfo info = NewTune("Judged", static_cast<uint32_t>(c.length));
    const Snapshot before = Take(*device);
    const size_t files = player_->Files(1).size();
    EXPECT_EQ(device->CheckFileFits(c.storage, info), c.want);
    EXPECT_EQ(Take(*device), before);
    EXPECT_EQ(player_->Files(1).size(), files);
    // The file that fits is sent whole; the others are refused before a byte is read.
    const RefPtr<SeekableStream> source =
        c.want == ORU_S_OK ? Source(Content(10, 3))
                           : RefPtr<SeekableStream>(new LengthOnlyStream(static_cast<uint32_t>(c.length)));
    EXPECT_EQ(device->SendFile(c.storage, source.get(), &info, u"", nullptr, nullptr), c.want);
  }
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, SendHostFileOfAMissingFile) {
  auto device = OpenDevice();
  OruSimpleFileInfo info = NewTune("Missing", 10);
  EXPECT_EQ(device->SendHostFile(0, UTF16FromUTF8((dir_ / "missing.mp3").string()), &info, u"", nullptr, nullptr),
            OruFromErrno(ENOENT));
}

TEST_F(WriteTest, ReceiveFile) {
  auto device = OpenDevice();
  RefPtr<BufferStream> sink(new BufferStream());
  RecordingProgress progress;
  ASSERT_EQ(device->ReceiveFile(kTuneC, 7, sink.get(), &progress), ORU_S_OK);
  EXPECT_EQ(Written(sink.get()), player_->FindFile(kTuneC)->content);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back().first, 40000u);
  EXPECT_EQ(device->ReceiveFile(kTuneC, 8, sink.get(), nullptr), ORU_E_NO_FILE);
  ExpectPlayerClean();
}

TEST_F(WriteTest, RewriteChangesTheTagsAndKeepsThePlayersOtherFields) {
  auto device = OpenDevice();
  OruSimpleFileInfo info;
  ASSERT_EQ(device->GetFileInfoById(kTuneB, 6, &info), ORU_S_OK);
  info.title = "Beta (live)";
  info.artist = "Другой";
  info.source = "Bootleg";
  ASSERT_EQ(device->RewriteFileInfo(kTuneB, 6, info), ORU_S_OK);

  OruSimpleFileInfo cached;
  ASSERT_EQ(device->GetFileInfoById(kTuneB, 6, &cached), ORU_S_OK);
  EXPECT_EQ(cached, info);
  const auto on_player = player_->FindFile(kTuneB);
  ASSERT_TRUE(on_player.has_value());
  // The directory field, which the structure does not carry, keeps the player's text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(on_player->descriptor.data() + 128)), "\\Music");
  EXPECT_EQ(on_player->content, Content(5000, kTuneB));
  ExpectPlayerClean();
  ExpectCachesTrue(*device);

  EXPECT_EQ(device->RewriteFileInfo(0x990, 1, info), ORU_E_NOT_FOUND);
  // A rewrite the player refuses leaves the cache as it was.
  EmulatorFaults faults;
  faults.status_word[kCmdRewriteFileInfo] = kStatusRefused;
  player_->SetFaults(faults);
  OruSimpleFileInfo refused = info;
  refused.title = "Never";
  EXPECT_LT(device->RewriteFileInfo(kTuneB, 6, refused), 0);
  player_->SetFaults({});
  ASSERT_EQ(device->GetFileInfoById(kTuneB, 6, &cached), ORU_S_OK);
  EXPECT_EQ(cached.title, "Beta (live)");
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, TheCachesHoldWhatThePlayerKeeps) {
  auto device = OpenDevice();
  // A flash player keeps no genre, year, track number, offset or rate kind, whole seconds only, 63 bytes of
  // each text, and the name as the title when there is none.
  OruSimpleFileInfo info = NewTune("", 10);
  info.genre = "Rock";
  info.year = 1999;
  info.track_number = 4;
  info.offset = 12;
  info.vbr = 1;
  info.duration = 61500;
  info.title = Repeated("é", 40);
  info.name = "untitled.mp3";
  // Asked beforehand, the device tells what it will keep, and the player stays as it was.
  const size_t files = player_->Files(0).size();
  OruSimpleFileInfo kept;
  ASSERT_EQ(device->GetKeptFileInfo(info, &kept), ORU_S_OK);
  EXPECT_EQ(kept.title, Repeated("é", 31));
  info.title.clear();
  ASSERT_EQ(device->GetKeptFileInfo(info, &kept), ORU_S_OK);
  EXPECT_EQ(player_->Files(0).size(), files);
  ExpectPlayerClean();
  ASSERT_EQ(device->SendFile(0, Source(Content(10, 1)).get(), &info, u"", nullptr, nullptr), ORU_S_OK);
  OruSimpleFileInfo cached;
  ASSERT_EQ(device->GetFileInfoById(info.fid, info.fid_generation, &cached), ORU_S_OK);
  kept.fid = cached.fid;
  kept.fid_generation = cached.fid_generation;
  kept.ctime = cached.ctime;
  EXPECT_EQ(kept, cached);
  EXPECT_EQ(player_->Files(0).size(), files + 1);
  EXPECT_EQ(cached.title, "untitled.mp3");
  EXPECT_EQ(cached.genre, "");
  EXPECT_EQ(cached.year, 0);
  EXPECT_EQ(cached.track_number, 0);
  EXPECT_EQ(cached.offset, 0);
  EXPECT_EQ(cached.vbr, 0);
  EXPECT_EQ(cached.duration, 61000u);
  EXPECT_EQ(cached.bitrate, 128000u);
  ExpectCachesTrue(*device);

  ASSERT_EQ(device->GetFileInfoById(kTuneA, 5, &info), ORU_S_OK);
  info.title = Repeated("é", 40);  // 80 bytes of UTF-8
  info.genre = "Jazz";
  ASSERT_EQ(device->RewriteFileInfo(kTuneA, 5, info), ORU_S_OK);
  ASSERT_EQ(device->GetFileInfoById(kTuneA, 5, &cached), ORU_S_OK);
  EXPECT_EQ(cached.title, Repeated("é", 31));
  EXPECT_EQ(cached.genre, "");
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, DeleteByPositionRemovesExactlyThatFile) {
  auto device = OpenDevice();
  const Snapshot before = Take(*device);
  ASSERT_EQ(device->DeleteFile(0, 1, nullptr), ORU_S_OK);  // kTuneB
  EXPECT_FALSE(player_->FindFile(kTuneB).has_value());

  const int64_t steps = player_->Steps();
  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, before.files[0].size() - 1);
  OruSimpleFileInfo info;
  ASSERT_EQ(device->GetFileInfo(0, 1, &info), ORU_S_OK);
  EXPECT_EQ(info.fid, kTuneC);
  EXPECT_EQ(device->GetFileInfoById(kTuneB, 6, &info), ORU_E_NO_FILE);
  EXPECT_EQ(Storage(*device, 0).used_in_bytes, before.storages[0].used_in_bytes - kStellanCluster);
  EXPECT_EQ(player_->Steps(), steps);
  ExpectPlayerClean();
  ExpectCachesTrue(*device);

  EXPECT_EQ(device->DeleteFile(0, static_cast<uint32_t>(count), nullptr), ORU_E_BAD_INDEX);
  EXPECT_EQ(device->DeleteFile(2, 0, nullptr), ORU_E_BAD_INDEX);
}

TEST_F(WriteTest, DeleteById) {
  auto device = OpenDevice();
  ASSERT_EQ(device->DeleteFileById(kCardTune, 3, nullptr), ORU_S_OK);
  EXPECT_TRUE(player_->Files(1).empty());
  EXPECT_EQ(device->DeleteFileById(kTuneA, 4, nullptr), ORU_E_NO_FILE);     // wrong generation
  EXPECT_EQ(device->DeleteFileById(kData, 0, nullptr), ORU_E_NOT_FOUND);    // not a listed type
  EXPECT_TRUE(player_->FindFile(kTuneA).has_value());
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, ADeleteThePlayerRefusesKeepsTheCache) {
  auto device = OpenDevice();
  const Snapshot before = Take(*device);
  EmulatorFaults faults;
  faults.status_word[kCmdDeleteFile] = kStatusRefused;
  player_->SetFaults(faults);
  EXPECT_LT(device->DeleteFile(0, 0, nullptr), 0);
  player_->SetFaults({});
  EXPECT_EQ(Take(*device), before);
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, GetPlaylistPrunesEntriesWhoseFileIsGone) {
  auto device = OpenDevice();
  std::vector<OruFileRef> entries;
  ASSERT_EQ(device->GetPlaylist(kList, 9, &entries), ORU_S_OK);
  EXPECT_EQ(entries, (std::vector<OruFileRef>{{kTuneA, 5}, {kTuneB, 6}, {kTuneC, 7}}));

  ASSERT_EQ(device->DeleteFileById(kTuneC, 7, nullptr), ORU_S_OK);
  ASSERT_EQ(device->GetPlaylist(kList, 9, &entries), ORU_S_OK);
  EXPECT_EQ(entries, (std::vector<OruFileRef>{{kTuneA, 5}, {kTuneB, 6}}));
  // The player's body still names the third file; a fresh enumeration leaves it out too.
  ExpectCachesTrue(*device);

  EXPECT_EQ(device->GetPlaylist(kTuneA, 5, &entries), ORU_E_FIELD_TYPE);
  EXPECT_EQ(device->GetPlaylist(kList, 8, &entries), ORU_E_NO_FILE);
}

TEST_F(WriteTest, CreatePlaylist) {
  auto device = OpenDevice();
  OruSimpleFileInfo info;
  info.name = "New list";
  info.title = "New list";
  info.type = "playlist";
  info.ctime = 1710000000;
  const std::vector<OruFileRef> entries = {{kTuneC, 7}, {kCardTune, 3}, {kTuneA, 5}, {kTuneC, 7}};
  ASSERT_EQ(device->CreatePlaylist(0, &info, entries, nullptr), ORU_S_OK);
  EXPECT_EQ(info.fid, 0x80u);
  EXPECT_EQ(info.length, 12u + 6 * 4);
  const auto on_player = player_->FindFile(0x80);
  ASSERT_TRUE(on_player.has_value());
  EXPECT_EQ(on_player->content, FidlstBody({{kTuneC, 7}, {kCardTune, 3}, {kTuneA, 5}, {kTuneC, 7}}));
  std::vector<OruFileRef> got;
  ASSERT_EQ(device->GetPlaylist(info.fid, info.fid_generation, &got), ORU_S_OK);
  EXPECT_EQ(got, entries);
  ExpectCachesTrue(*device);

  OruSimpleFileInfo bad = info;
  EXPECT_EQ(device->CreatePlaylist(0, &bad, {{kTuneA, 5}, {kTuneB, 99}}, nullptr), ORU_E_NO_FILE);
}

TEST_F(WriteTest, UpdatePlaylistReplacesTheBodyAndKeepsTheGeneration) {
  auto device = OpenDevice();
  const std::vector<OruFileRef> entries = {{kTuneC, 7}, {kTuneA, 5}, {kCardTune, 3}, {kTuneB, 6}};
  RecordingProgress progress;
  ASSERT_EQ(device->UpdatePlaylist(kList, 9, entries, &progress), ORU_S_OK);
  const auto on_player = player_->FindFile(kList);
  ASSERT_TRUE(on_player.has_value());
  EXPECT_EQ(on_player->content, FidlstBody({{kTuneC, 7}, {kTuneA, 5}, {kCardTune, 3}, {kTuneB, 6}}));
  EXPECT_FALSE(progress.calls.empty());
  std::vector<OruFileRef> got;
  ASSERT_EQ(device->GetPlaylist(kList, 9, &got), ORU_S_OK);
  EXPECT_EQ(got, entries);
  OruSimpleFileInfo info;
  ASSERT_EQ(device->GetFileInfoById(kList, 9, &info), ORU_S_OK);
  EXPECT_EQ(info.length, 12u + 6 * 4);
  ExpectCachesTrue(*device);

  // An update the player does not take keeps the old length and entries.
  EmulatorFaults faults;
  faults.status_word[kCmdReplaceFileStart] = kStatusRefused;
  player_->SetFaults(faults);
  EXPECT_LT(device->UpdatePlaylist(kList, 9, {{kTuneA, 5}}, nullptr), 0);
  player_->SetFaults({});
  ASSERT_EQ(device->GetFileInfoById(kList, 9, &info), ORU_S_OK);
  EXPECT_EQ(info.length, 12u + 6 * 4);
  ASSERT_EQ(device->GetPlaylist(kList, 9, &got), ORU_S_OK);
  EXPECT_EQ(got, entries);
  ExpectCachesTrue(*device);
  EXPECT_EQ(device->UpdatePlaylist(kList, 9, {{kTuneA, 1}}, nullptr), ORU_E_NO_FILE);
}

// Genre, year and track number reach the players whose files have fields for them (the disk player's
// database record, the catalogue player's catalogue) and come back from a new device object; the flash
// player's descriptor has no such fields, so it keeps none and the device object reports none.
TEST(PlayerTags, GenreYearAndTrackNumberAreKeptWhereThePlayerHasFieldsForThem) {
  const struct {
    const char* product;
    bool kept;
  } kModels[] = {{"0x500E", false}, {"0x5202", true}, {"0x5220", true}};
  for (const auto& model : kModels) {
    SCOPED_TRACE(model.product);
    ScopedVirtualClock clock;
    const EmulatedDevices devices = LoadEmulatorDevices(std::string(R"({"players":[{"path":"emu:t","product_id":")") +
                                                        model.product + R"("}]})");
    InstallEmulatedDevices(devices.all);
    std::unique_ptr<OruObjectCollection> list;
    ASSERT_EQ(EnumerateDevices(&list), ORU_S_OK);
    std::unique_ptr<OruSimpleDevice> device;
    ASSERT_EQ(list->GetDevice(0, &device), ORU_S_OK);
    ASSERT_EQ(device->Configure(kManagerTypes), ORU_S_OK);
    OruSimpleFileInfo info = NewTune("Tagged", 3000);
    info.genre = "Rock";
    info.year = 1999;
    info.track_number = 7;
    auto source = Source(Bytes(3000, 5));
    ASSERT_EQ(device->SendFile(0, source.get(), &info, u"", nullptr, nullptr), ORU_S_OK);
    device.reset();
    ASSERT_EQ(list->GetDevice(0, &device), ORU_S_OK);
    ASSERT_EQ(device->Configure(kManagerTypes), ORU_S_OK);
    OruSimpleFileInfo got;
    ASSERT_EQ(device->GetFileInfoById(info.fid, info.fid_generation, &got), ORU_S_OK);
    EXPECT_EQ(got.title, "Tagged");
    EXPECT_EQ(got.genre, model.kept ? "Rock" : "");
    EXPECT_EQ(got.year, model.kept ? 1999 : 0);
    EXPECT_EQ(got.track_number, model.kept ? 7 : 0);
    ResetHardwareSources();
  }
}

TEST_F(WriteTest, UpdatePlaylistGivenATuneIsRefusedAndWritesNothing) {
  auto device = OpenDevice();
  const auto before = player_->FindFile(kTuneA);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(device->UpdatePlaylist(kTuneA, 5, {{kTuneB, 6}}, nullptr), ORU_E_FIELD_TYPE);
  const auto after = player_->FindFile(kTuneA);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->content, before->content);
  OruSimpleFileInfo info;
  ASSERT_EQ(device->GetFileInfoById(kTuneA, 5, &info), ORU_S_OK);
  EXPECT_EQ(info.type, "tune");
  EXPECT_EQ(info.length, before->content.size());
  ExpectCachesTrue(*device);
}

TEST_F(WriteTest, AnUpdateThatWillNotFitIsRefusedBeforeThePlayer) {
  // A card with room for the playlist's current cluster and little more.
  PlayerPersonality personality = ApiPersonality();
  personality.storages[1].size_bytes = 4 * kStellanCluster;
  player_ = std::make_shared<EmulatedPlayer>("emu:small", personality);
  FileEntry tune;
  tune.fid = 0x4010;
  tune.generation = 2;
  tune.storage = 1;
  tune.name = tune.title = "T";
  tune.content = Content(100, 1);
  player_->AddFile(MakeFlashFile(tune));
  FileEntry list;
  list.fid = 0x4020;
  list.generation = 4;
  list.storage = 1;
  list.type = "playlist";
  list.name = "L";
  list.playlist = {{0x4010, 2}};
  player_->AddFile(MakeFlashFile(list));
  InstallEmulatedPlayers({player_});

  auto device = OpenDevice();
  // Two clusters are in use and two free; 6000 entries need three clusters and one more.
  const std::vector<OruFileRef> entries(6000, OruFileRef{0x4010, 2});
  const int64_t steps = player_->Steps();
  EXPECT_EQ(device->UpdatePlaylist(0x4020, 4, entries, nullptr), ORU_E_NO_SPACE);
  EXPECT_EQ(player_->FindFile(0x4020)->content, FidlstBody({{0x4010, 2}}));
  EXPECT_EQ(player_->Aborts(), 0);
  EXPECT_GT(player_->Steps(), steps);  // the channel was opened (and committed)
  ExpectCachesTrue(*device);
}

// A Stellan channel whose family keeps no playlist builder (as the Ruvare and Granite channels) and whose
// Commit answers as told.
class ScriptedStellan : public OruChannelStellan {
 public:
  ScriptedStellan(std::unique_ptr<OruHardware> hw, uint32_t product_id, bool* builder, OruResult* commit,
                  int* commits)
      : OruChannelStellan(std::move(hw), product_id), builder_(builder), commit_(commit), commits_(commits) {}
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override {
    if (*builder_) return OruChannelStellan::CreatePlaylistBuilder(builder);
    builder->Reset();
    return ORU_E_NOTIMPL;
  }
  OruResult Commit(bool checkpointing) override {
    EXPECT_TRUE(checkpointing);
    ++*commits_;
    return *commit_;
  }

 private:
  bool* builder_;
  OruResult* commit_;
  int* commits_;
};

class ScriptedDevice : public OruDeviceUsb {
 public:
  explicit ScriptedDevice(std::shared_ptr<EmulatedPlayer> player)
      : OruDeviceUsb(std::make_unique<EmulatedHardware>(player)) {}
  OruResult OpenChannel(std::unique_ptr<OruChannel>* channel) override {
    std::unique_ptr<OruHardware> hw = GetHardware()->Clone();
    const OruResult r = hw->Open();
    if (OruFailed(r)) return r;
    channel->reset(new ScriptedStellan(std::move(hw), 0x500E, &builder, &commit, &commits));
    return ORU_S_OK;
  }
  bool builder = true;
  OruResult commit = ORU_S_OK;
  int commits = 0;
};

TEST_F(WriteTest, WithoutAPlaylistBuilderTheGenerationComesFromTheClock) {
  RefPtr<ScriptedDevice> usb(new ScriptedDevice(player_));
  usb->builder = false;
  int64_t now = int64_t{1710000000} * 1000000 + 123456;
  OruSimpleDeviceImpl device(usb, [&] { return now; });
  ASSERT_EQ(device.Configure(kManagerTypes), ORU_S_OK);
  OruSimpleFileInfo info = NewTune("Clocked", 10);
  info.ctime = 0;
  ASSERT_EQ(device.SendFile(0, Source(Content(10, 1)).get(), &info, u"", nullptr, nullptr), ORU_S_OK);
  EXPECT_EQ(info.fid_generation, FidlstIdAt(now));
  OruSimpleFileInfo cached;
  ASSERT_EQ(device.GetFileInfoById(info.fid, info.fid_generation, &cached), ORU_S_OK);
  EXPECT_EQ(cached.ctime, 1710000000);  // ctime 0 becomes the clock's time

  // A clock at a multiple of 2^24 tenths of a second still gives a non-zero generation.
  now = (int64_t{1} << 24) * 100000 * 3;
  info = NewTune("Wrapped", 10);
  ASSERT_EQ(device.SendFile(0, Source(Content(10, 2)).get(), &info, u"", nullptr, nullptr), ORU_S_OK);
  EXPECT_EQ(info.fid_generation, 1u);
  // Playlists need the family's builder.
  EXPECT_EQ(device.CreatePlaylist(0, &info, {{kTuneA, 5}}, nullptr), ORU_E_NOT_SUPPORTED);
  EXPECT_EQ(device.UpdatePlaylist(kList, 9, {{kTuneA, 5}}, nullptr), ORU_E_NOT_SUPPORTED);
}

TEST_F(WriteTest, CommitFollowsEveryChangeAndCountsOnlyAfterSuccess) {
  RefPtr<ScriptedDevice> usb(new ScriptedDevice(player_));
  OruSimpleDeviceImpl device(usb);
  ASSERT_EQ(device.Configure(kManagerTypes), ORU_S_OK);
  uint32_t count = 0;
  ASSERT_EQ(device.GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(usb->commits, 0);

  const OruResult kCommitFailed = OruCode(0xC0049029u);
  usb->commit = kCommitFailed;
  // A change that succeeded reports the failed commit; the player did take it, and so do the caches.
  OruSimpleFileInfo info = NewTune("Committed", 10);
  EXPECT_EQ(device.SendFile(0, Source(Content(10, 1)).get(), &info, u"", nullptr, nullptr), kCommitFailed);
  EXPECT_EQ(usb->commits, 1);
  ASSERT_EQ(device.GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 7u);
  // A change that failed reports its own failure; the commit ran all the same.
  EXPECT_EQ(device.SendFile(0, Source(Content(10, 1)).get(), &info, u"x", nullptr, nullptr), ORU_E_UNKNOWN_DRM);
  EXPECT_EQ(usb->commits, 2);
  EXPECT_EQ(device.DeleteFile(0, 0, nullptr), kCommitFailed);
  EXPECT_EQ(usb->commits, 3);
  OruSimpleFileInfo tune;
  ASSERT_EQ(device.GetFileInfoById(kTuneB, 6, &tune), ORU_S_OK);
  EXPECT_EQ(device.RewriteFileInfo(kTuneB, 6, tune), kCommitFailed);
  EXPECT_EQ(usb->commits, 4);
  EXPECT_EQ(device.UpdatePlaylist(kList, 9, {{kTuneB, 6}}, nullptr), kCommitFailed);
  EXPECT_EQ(usb->commits, 5);
  std::vector<OruFileRef> entries;
  ASSERT_EQ(device.GetPlaylist(kList, 9, &entries), ORU_S_OK);
  EXPECT_EQ(entries, (std::vector<OruFileRef>{{kTuneB, 6}}));  // the player took the new body
  usb->commit = ORU_S_OK;
  EXPECT_EQ(device.UpdatePlaylist(kList, 9, {{kTuneB, 6}, {kTuneB, 6}}, nullptr), ORU_S_OK);
  EXPECT_EQ(usb->commits, 6);
  // Reading needs no commit.
  RefPtr<BufferStream> sink(new BufferStream());
  EXPECT_EQ(device.ReceiveFile(kTuneB, 6, sink.get(), nullptr), ORU_S_OK);
  EXPECT_EQ(usb->commits, 6);
  ExpectPlayerClean();
}

}  // namespace
}  // namespace oru_test
