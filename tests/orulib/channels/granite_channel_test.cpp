// The Granite channel on the emulated disk player: status through the buttons word, the device record and
// its one storage, the file database decoded record by record, the descriptor with its embedded record,
// sends placed where the player put them, deletes by position, reads, and the operations it lacks.
#include "orulib/channels/granite_channel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "orulib/device/divozova_playlist.h"
#include "orulib/device/record.h"
#include "tests/orulib/channels/channel_fixture.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {
namespace {

using namespace oru;


// The position serves as fid and as the seed of the content, so a test can tell from the bytes
// which file it got. The seed is cut to 8 bits, so positions 256 apart would share theirs.
FileEntry At(uint32_t position, const std::string& name, size_t size = 100) {
  FileEntry s;
  s.fid = position, s.name = name, s.title = "Title " + name, s.content = Content(size, static_cast<uint8_t>(position));
  return s;
}

// Runs the channel tests on the disk player. A file given to Add goes straight into the emulated
// player and Positions reads the player's own list, so neither depends on the channel under test.
class GraniteTest : public ChannelTest {
 protected:
  explicit GraniteTest(PlayerPersonality p = GranitePersonality()) : ChannelTest(std::move(p)) {}
  void Add(const FileEntry& entry) { player_->AddFile(MakeGraniteFile(entry)); }
  std::vector<uint32_t> Positions() {
    std::vector<uint32_t> out;
    for (const EmulatedFile& f : player_->Files(0)) out.push_back(f.Fid());
    return out;
  }
};

TEST_F(GraniteTest, StatusThroughTheButtons) {
  struct Row {
    uint32_t status, buttons;
    OruDeviceStatus want;
  };
  // With status 0x100 the player is ready when 0x20 or 0x02 is set and 0x08 is clear: 0x20 is
  // ready, 0x28 and 0x0A are off, and no button bit at all is off too. Status 0xF00 reads as off
  // despite 0x20, while 0x700 with 0x22 is ready.
  const Row rows[] = {{0x100, 0x28, DEVICE_FOUND_OFF},   {0x100, 0x20, DEVICE_FOUND_READY},
                      {0x100, 0x00, DEVICE_FOUND_OFF},   {0x100, 0x02, DEVICE_FOUND_READY},
                      {0x100, 0x0A, DEVICE_FOUND_OFF},   {0xF00, 0x20, DEVICE_FOUND_OFF},
                      {0x700, 0x22, DEVICE_FOUND_READY}};
  auto channel = Open<OruChannelGranite>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.buttons);
    player_->SetStatusWord(row.status);
    player_->SetButtons(row.buttons);
    EXPECT_EQ(channel->GetStatus(), row.want);
  }
  // A failing control request on a player that is still plugged in means unavailable, not absent.
  // The failure is cleared before Unplug, so that the last answer comes from the missing player
  // alone.
  hardware_->control_failure = ORU_E_TIMEOUT;
  EXPECT_EQ(channel->GetStatus(), DEVICE_FOUND_UNAVAILABLE);
  hardware_->control_failure.reset();
  player_->Unplug();
  EXPECT_EQ(channel->GetStatus(), DEVICE_NOT_FOUND);
}

TEST_F(GraniteTest, DeviceRecordAndItsOneStorage) {
  auto channel = Open<OruChannelGranite>();
  OruInfoDevice device;
  ASSERT_EQ(channel->GetDeviceInfo(&device), ORU_S_OK);
  EXPECT_EQ(device.GetString("name"), "Oru Zidu");
  EXPECT_EQ(device.GetString("capabilities"), ";firmware;read_content;file_replace;");  // never "format"
  // Starts true so that the false below must have been written by the call.
  bool utf8 = true;
  EXPECT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
  EXPECT_FALSE(utf8);

  Add(At(0, "a.mp3", 5000));
  OruInfoStorage storage;
  ASSERT_EQ(channel->GetStorageInfo(0, &storage), ORU_S_OK);
  EXPECT_EQ(storage.GetString("name"), "DISK");
  EXPECT_EQ(storage.GetInt("storage_type"), 6);
  EXPECT_EQ(storage.GetInt("storage_index"), 0);
  EXPECT_EQ(storage.GetInt("block_size"), 1024);
  EXPECT_EQ(storage.GetInt("used_in_blocks"), 5);  // 5000 bytes counted by the player in 1024-byte blocks
  // Used and free add up to the whole disk: 2097152 blocks of 1024 bytes less the 5 used ones.
  EXPECT_EQ(storage.GetInt("free_in_blocks"), 2097147);
  EXPECT_EQ(channel->EnumFiles(1, nullptr), ORU_E_NO_STORAGE);
  ExpectClean();
}

TEST(GraniteDevice, SecondModelName) {
  // Declared first and so destroyed last: the player, the hardware and the channel live within the
  // virtual clock.
  ScopedVirtualClock clock;
  auto player = std::make_shared<EmulatedPlayer>("emu:1", GranitePersonality(0x5801));
  auto hw = std::make_unique<EmulatedHardware>(player);
  ASSERT_EQ(hw->Open(), ORU_S_OK);
  // The channel takes over the hardware, which has to be open by then. The product number goes to
  // the personality and to the channel alike, and the name below follows from it.
  OruChannelGranite channel(std::move(hw), 0x5801);
  OruInfoDevice device;
  ASSERT_EQ(channel.GetDeviceInfo(&device), ORU_S_OK);
  EXPECT_EQ(device.GetString("name"), "Oru Zudir");
}

TEST_F(GraniteTest, DatabaseDecodedRecordByRecord) {
  // Four records for different paths of the decoder: Latin-1 text with an extension in capitals,
  // UTF-8 text with one in small letters, the long-name form, and a position beyond the first
  // block.
  FileEntry upper = At(0, "SONG.MP3", 300);
  // A codec code of 0 leaves the file name's extension as the source of the codec, which is what
  // the two spellings of song.mp3 compare.
  upper.codec_code = 0, upper.utf8 = false, upper.title = "Caf\xE9", upper.artist = "Band", upper.source = "Alb";
  upper.genre = "Rock", upper.year = 1999, upper.tracknr = 7, upper.duration_ms = 180000;
  FileEntry lower = At(1, "song.mp3");
  lower.codec_code = 0, lower.title = "Caf\xC3\xA9";
  // The name has 32 characters, one more than the field keeps. Its last letter is lost, yet the
  // codec still reads "wma", so it cannot come from the shortened extension ".wm".
  FileEntry named = At(3, "A long file name of a record.wma");
  named.long_name = true, named.codec = "wma";
  FileEntry far = At(70, "far.mp3");  // in the database's second block
  for (const FileEntry& s : {upper, lower, named, far}) Add(s);
  auto channel = Open<OruChannelGranite>();

  FileList files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  // Position 2 and positions 4 to 69 are empty. They yield no file, but the files after them keep
  // their numbers.
  EXPECT_EQ(files.Fids(), (std::vector<uint32_t>{0, 1, 3, 70}));  // named by position, empty ones counted
  const OruInfoFile& a = files.files[0];
  EXPECT_EQ(a.GetString("name"), "SONG.MP3");
  EXPECT_EQ(a.GetString("type"), "tune");
  EXPECT_EQ(a.GetString("codec"), "unknown");  // the extension test is exact
  EXPECT_EQ(a.GetString("title"), "Caf\xC3\xA9");  // Latin-1 without the UTF-8 flag
  EXPECT_EQ(a.GetString("artist"), "Band");
  // The record has one text for both: the entry's source is handed out as album and as source.
  EXPECT_EQ(a.GetString("album"), "Alb");
  EXPECT_EQ(a.GetString("source"), "Alb");
  EXPECT_EQ(a.GetString("genre"), "Rock");
  EXPECT_EQ(a.GetInt("year"), 1999);
  EXPECT_EQ(a.GetInt("tracknr"), 7);
  EXPECT_EQ(a.GetInt64("duration"), 180000);
  EXPECT_EQ(a.GetInt64("length"), 300);
  EXPECT_EQ(a.GetInt64("ctime"), 1700000000);
  EXPECT_EQ(a.GetString("rid"), std::string(32, '0'));
  EXPECT_EQ(a.GetString("flags"), "");
  EXPECT_EQ(files.files[1].GetString("codec"), "mp3");
  EXPECT_EQ(files.files[1].GetString("title"), "Caf\xC3\xA9");  // UTF-8 under the flag
  EXPECT_EQ(files.files[2].GetString("name"), "A long file name of a record.wm");  // 31 bytes and the zero
  EXPECT_EQ(files.files[2].GetString("codec"), "wma");
  EXPECT_EQ(files.files[2].GetString("rid"), "");  // only the short form has one
  EXPECT_EQ(files.files[3].GetString("name"), "far.mp3");

  // A list that keeps one file ends the enumeration early, which the channel reports as
  // ORU_S_FALSE and not as an error.
  FileList first;
  first.keep = 1;
  EXPECT_EQ(channel->EnumFiles(0, &first), ORU_S_FALSE);
  EXPECT_EQ(first.files.size(), 1u);
  ExpectClean();  // the rest of the database was still read
}

TEST(GraniteDatabase, PlayerWithoutDatabase) {
  ScopedVirtualClock clock;
  PlayerPersonality p = GranitePersonality();
  p.disk_database = false;
  auto player = std::make_shared<EmulatedPlayer>("emu:1", p);
  auto hw = std::make_unique<EmulatedHardware>(player);
  ASSERT_EQ(hw->Open(), ORU_S_OK);
  OruChannelGranite channel(std::move(hw), 0x5202);
  EXPECT_EQ(channel.EnumFiles(0, nullptr), ORU_E_NO_DATABASE);
  // The failing path must not leave the player locked.
  EXPECT_EQ(player->LockCount(), 0);
}

// A record that exceeds several fields of the descriptor: the title has 200 letters, the name 32
// characters, the track number is 150, and 181500 ms is not a whole number of seconds. The writes
// through r reach info because both refer to the same record.
OruInfoFile LongRecord() {
  OruInfoFile info;
  RefPtr<OruRecord> r = info.GetRecord();
  r->SetInt64("fid", 5);
  r->SetInt64("length", 123456);
  r->SetInt64("duration", 181500);
  r->SetInt64("ctime", 1600000000);
  r->SetString("type", "tune");
  r->SetString("codec", "mp3");
  r->SetString("flags", ";recorded;");
  r->SetString("name", "a very long file name indeed.mp3");
  r->SetString("title", std::string(200, 't'));
  r->SetString("artist", "Art\xC3\xA9");
  r->SetString("source", "Source");
  r->SetString("genre", "Jazz");
  r->SetInt("year", 1999);
  r->SetInt("tracknr", 150);
  r->SetString("rid", "00112233445566778899aabbccddeeff");
  return info;
}

TEST_F(GraniteTest, DescriptorWithItsEmbeddedRecord) {
  auto channel = Open<OruChannelGranite>();
  Descriptor d{};
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), LongRecord()), ORU_S_OK);
  // Reads up to the first zero byte, so a comparison through it also checks that the field is
  // terminated.
  auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(d.data() + at)); };
  const uint32_t flags = kDescFlagRecorded | 0xB11;
  EXPECT_EQ(ReadLE32(d.data() + 0), 5u);
  EXPECT_EQ(ReadLE32(d.data() + 20), flags);
  EXPECT_EQ(text(64), "Jazz");
  // The title field runs from 128 to 256 and keeps 127 bytes and a zero. The shorter copy in the
  // embedded record, from 44 to 92, keeps 47.
  EXPECT_EQ(text(128), std::string(127, 't'));
  EXPECT_EQ(text(256), "Art\xE9");  // Latin-1
  EXPECT_EQ(text(352), "Source");
  EXPECT_EQ(text(768), "a very long file name indeed.mp3");

  // The embedded record takes the 256 bytes from 512 to 768, where the full file name starts. It
  // repeats the flags and most texts in smaller fields.
  const uint8_t* r = d.data() + 512;
  EXPECT_EQ(ReadLE32(r + 0), flags);
  EXPECT_EQ(ReadLE32(r + 4), 0u);  // the player fills in the position
  // The short name has 12 bytes with its zero, so 11 characters remain: the extension keeps its 4
  // and the stem is cut to 7, "a very ".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 12)), "a very .mp3");
  EXPECT_EQ(r[24], 0);
  EXPECT_EQ(r[25], 0x1D);
  EXPECT_EQ(r[26], 0x1D);
  // The rid's 16 bytes lie at 27 to 42: 0x00 and 0x11 open it and 0xFF closes it.
  EXPECT_EQ(r[27], 0x00);
  EXPECT_EQ(r[28], 0x11);
  EXPECT_EQ(r[42], 0xFF);
  EXPECT_EQ(r[43], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 44)), std::string(47, 't'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 92)), "Art\xE9");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 140)), "Source");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 188)), "Jazz");
  // The year is four digits, so the string is built with an explicit length instead of relying on
  // a zero after them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 210), 4), "1999");
  EXPECT_EQ(ReadLE32(r + 216), 1600000000u);
  // 181500 ms are cut to whole seconds, not rounded.
  EXPECT_EQ(ReadLE32(r + 236), 181u);
  EXPECT_EQ(ReadLE32(r + 240), 0u);
  EXPECT_EQ(ReadLE32(r + 244), 123456u);
  EXPECT_EQ(r[249], 99);  // track numbers stop at 99
  EXPECT_EQ(ReadLE32(r + 252), 0x4D504733u);
  EXPECT_TRUE(std::all_of(d.begin() + 1024, d.end(), [](uint8_t b) { return b == 0; }));

  // Year 0 is four zero bytes; an empty title takes the name.
  OruInfoFile plain = LongRecord();
  plain.SetInt("year", 0);
  plain.GetRecord()->SetString("title", "");
  // Written over the descriptor from before, which held "1999" and a longer title, so the zero
  // year and the new title show that old bytes are replaced.
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), plain), ORU_S_OK);
  EXPECT_EQ(ReadLE32(d.data() + 512 + 210), 0u);
  EXPECT_EQ(text(128), "a very long file name indeed.mp3");

  // Decoded again.
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), LongRecord()), ORU_S_OK);
  OruInfoFile back;
  ASSERT_EQ(channel->FileInfoFromDescriptor(&back, d.data()), ORU_S_OK);
  // The decoded title has 127 letters, so it comes from the large field and not from the 47
  // letters in the embedded record.
  EXPECT_EQ(back.GetString("title"), std::string(127, 't'));
  EXPECT_EQ(back.GetString("artist"), "Art\xC3\xA9");
  EXPECT_EQ(back.GetString("album"), "Source");
  EXPECT_EQ(back.GetString("source"), "Source");
  EXPECT_EQ(back.GetString("name"), "a very long file name indeed.mp3");
  EXPECT_EQ(back.GetString("rid"), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(back.GetInt("year"), 1999);
  // The 150 is gone for good: the limit of 99 was applied when the descriptor was written.
  EXPECT_EQ(back.GetInt("tracknr"), 99);
  EXPECT_EQ(back.GetInt64("ctime"), 1600000000);
  EXPECT_EQ(back.GetString("codec"), "mp3");
  EXPECT_EQ(back.GetString("flags"), ";recorded;");
}

// A minimal tune to send. Its fid is just a prediction; AddFileNew or SendFile replaces it with
// the position chosen.
OruInfoFile NewTune(uint32_t predicted, const std::string& name, size_t length) {
  OruInfoFile info;
  RefPtr<OruRecord> r = info.GetRecord();
  r->SetInt64("fid", predicted);
  r->SetInt64("length", static_cast<int64_t>(length));
  r->SetString("type", "tune");
  r->SetString("codec", "mp3");
  r->SetString("name", name);
  r->SetString("title", "New " + name);
  return info;
}

TEST_F(GraniteTest, SendLandsWhereThePlayerPutIt) {
  Add(At(0, "a.mp3"));
  Add(At(1, "b.mp3"));
  auto channel = Open<OruChannelGranite>();

  // The predictor's position is free: the file lands there.
  std::unique_ptr<OruStoragePredictor> predictor;
  ASSERT_EQ(channel->CreateStoragePredictor(0, &predictor), ORU_S_OK);
  OruInfoStorage storage;
  ASSERT_EQ(channel->GetStorageInfo(0, &storage), ORU_S_OK);
  // The storage record has to come before the files, because setting it starts the predictor over
  // and would forget them.
  ASSERT_EQ(predictor->SetStorageInfo(storage), ORU_S_OK);
  FileList listed;
  ASSERT_EQ(channel->EnumFiles(0, &listed), ORU_S_OK);
  // Telling the predictor about positions 0 and 1 makes 2 the first free one, which replaces the 0
  // that first starts with.
  for (const auto& f : listed.files) ASSERT_EQ(predictor->AddFileCurrent(f), ORU_S_OK);
  const Bytes content = Content(40000, 4);
  OruInfoFile first = NewTune(0, "c.mp3", content.size());
  ASSERT_EQ(predictor->AddFileNew(first), ORU_S_OK);
  EXPECT_EQ(first.GetUInt32("fid"), 2u);
  // A made-up generation, to show that a successful send resets it.
  first.SetInt64("fid_generation", 77);
  ASSERT_EQ(channel->SendFile(0, first, Source(content).get(), nullptr), ORU_S_OK);
  EXPECT_EQ(first.GetUInt32("fid"), 2u);
  EXPECT_EQ(first.GetUInt32("fid_generation"), 0u);  // as the listing shows it
  EXPECT_EQ(player_->FindFile(2)->content, content);

  // A stale prediction: the player already has a file there and appends the new one; the record learns
  // the real position, so deleting it later removes this file and no other.
  OruInfoFile second = NewTune(1, "d.mp3", 10);
  ASSERT_EQ(channel->SendFile(0, second, Source(Content(10, 8)).get(), nullptr), ORU_S_OK);
  EXPECT_EQ(second.GetUInt32("fid"), 3u);
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 1, 2, 3}));
  ASSERT_EQ(channel->Delete(0, second), ORU_S_OK);
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 1, 2}));
  // The file at the stale position still has its own content, so neither the send nor the delete
  // touched it.
  EXPECT_EQ(player_->FindFile(1)->content, Content(100, 1));
  ExpectClean();
}

TEST_F(GraniteTest, DeleteByPosition) {
  for (uint32_t at : {0u, 1u, 2u}) Add(At(at, "f" + std::to_string(at) + ".mp3"));
  auto channel = Open<OruChannelGranite>();
  uint8_t descriptor[kOruFileDescSize];
  ASSERT_EQ(channel->MakeFileInfoForDelete(descriptor, 0, 1), ORU_S_OK);
  // 516 is offset 4 of the record embedded at 512, its position. The fid at the start of the
  // descriptor stays 0, so the position travels in the embedded record.
  EXPECT_EQ(ReadLE32(descriptor + 516), 1u);
  EXPECT_EQ(ReadLE32(descriptor + 0), 0u);
  // The explicit uint32_t picks the overload that takes a position rather than a file record.
  ASSERT_EQ(channel->Delete(0, uint32_t{1}), ORU_S_OK);
  FileList files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  EXPECT_EQ(files.Fids(), (std::vector<uint32_t>{0, 2}));  // the hole keeps the positions after it
  EXPECT_LT(channel->Delete(0, uint32_t{1}), 0);           // nothing there any more
  EXPECT_EQ(Positions(), (std::vector<uint32_t>{0, 2}));
  ExpectClean();
}

TEST_F(GraniteTest, ReadBackByPosition) {
  Add(At(0, "a.mp3", 20000));
  // The sizes and the seeds differ, so a read from the wrong position cannot match the content
  // expected below.
  Add(At(1, "b.mp3", 30000));
  auto channel = Open<OruChannelGranite>();
  FileList files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  RefPtr<BufferStream> sink(new BufferStream());
  ASSERT_EQ(channel->ReceiveFile(0, files.files[1], sink.get(), nullptr), ORU_S_OK);
  EXPECT_EQ(Written(sink.get()), Content(30000, 1));
  ExpectClean();
}

TEST_F(GraniteTest, ContentAndWhatItLacks) {
  Add(At(0, "a.mp3"));
  Add(At(2, "c.mp3"));
  auto channel = Open<OruChannelGranite>();
  ContentRecorder recorder;
  ASSERT_EQ(channel->EnumContent(&recorder), ORU_S_OK);
  // Files are reported as storage:position, and the hole at position 1 is passed over.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"storage DISK", "file 0:0 a.mp3", "file 0:2 c.mp3"}));

  // Name and title differ, yet the channel reports no difference.
  OruInfoFile current = NewTune(0, "x.mp3", 1), proposed = NewTune(0, "y.mp3", 1);
  bool differs = true;
  EXPECT_EQ(channel->FileInfoDiffers(&current, proposed, &differs), ORU_S_OK);
  EXPECT_FALSE(differs);
  RefPtr<OruPlaylistBuilder> builder;
  // The builder is filled beforehand, so that the empty pointer afterwards proves the failing call
  // cleared it.
  ASSERT_EQ(CreateDivozovaPlaylistBuffer(&builder), ORU_S_OK);
  EXPECT_EQ(channel->CreatePlaylistBuilder(&builder), ORU_E_NOTIMPL);
  EXPECT_FALSE(builder);
  EXPECT_EQ(channel->TestSound(1000, 100, 0), ORU_E_NOTIMPL);

  // The predictor may hand out index 0.
  std::unique_ptr<OruStoragePredictor> predictor;
  ASSERT_EQ(channel->CreateStoragePredictor(0, &predictor), ORU_S_OK);
  OruInfoStorage storage;
  ASSERT_EQ(channel->GetStorageInfo(0, &storage), ORU_S_OK);
  ASSERT_EQ(predictor->SetStorageInfo(storage), ORU_S_OK);
  OruInfoFile file = NewTune(9, "n.mp3", 10);
  ASSERT_EQ(predictor->AddFileNew(file), ORU_S_OK);
  // The predictor knows just the files it was told about. None were added here, so it replaces the
  // 9 with index 0 although the player holds a file there.
  EXPECT_EQ(file.GetUInt32("fid"), 0u);
  ExpectClean();
}

}  // namespace
}  // namespace oru_test
