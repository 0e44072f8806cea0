// The Ruvare channel on the emulated first flash players: player and storage names by product id, no UTF-8,
// titles outside ASCII sent with their title bitmap and read back, deletes found by walking the file list,
// the content walk without playlists, and the operations these players do not have.
#include "orulib/channels/ruvare_channel.h"

#include <gtest/gtest.h>

#include <cstring>

#include "orulib/device/divozova_playlist.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/protocol/oru_bitmap.h"
#include "tests/orulib/channels/channel_fixture.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {
namespace {

using namespace oru;

const std::string kCafe = "Caf\xC3\xA9 No\xC3\xABl";  // "Café Noël"

// The record carries only the fields set here, so tests that compare descriptor text depend on
// these defaults. Passing a fid of 0 leaves the number for a predictor to choose, as the last part
// of WhatThesePlayersDoNotHave does.
OruInfoFile Tune(uint32_t fid, size_t length, const std::string& title, const std::string& artist = "Artist",
                 const std::string& source = "Album") {
  OruInfoFile info;
  info.SetInt64("fid", fid);
  info.SetInt64("length", static_cast<int64_t>(length));
  info.SetInt("fid_generation", 7);
  RefPtr<OruRecord> r = info.GetRecord();
  r->SetString("type", "tune");
  r->SetString("codec", "mp3");
  // The literal is split because a hex escape takes every hex digit that follows, so "\x87a" would
  // swallow the "a" of the file name.
  r->SetString("name", "\xC3\x87" "a.mp3");  // "Ça.mp3"
  r->SetString("title", title);
  r->SetString("artist", artist);
  r->SetString("source", source);
  return info;
}


class RuvareTest : public ChannelTest {
 protected:
  // The default argument makes the fixture default constructible, which TEST_F requires. Derived
  // fixtures pass another product id to run against a different bitmap layout.
  explicit RuvareTest(uint16_t product_id = 0x5001) : ChannelTest(RuvarePersonality(product_id)) {}

  // Stores a file directly on the player, bypassing the channel. Title and name are the same text,
  // and the content is seeded with the FID so files with different small FIDs are built from
  // different seeds.
  void AddLatinFile(uint16_t storage, uint32_t fid, const std::string& name) {
    FileEntry s;
    s.storage = storage, s.fid = fid, s.name = name, s.title = name, s.utf8 = false;
    s.content = Content(100, static_cast<uint8_t>(fid));
    player_->AddFile(MakeFlashFile(s));
  }

  // Sends `info` with matching content and returns the descriptor the player keeps.
  Descriptor SendAndKeep(OruChannelRuvare& channel, const OruInfoFile& info) {
    // The content is sized from the info's own "length", so descriptor and data agree.
    const Bytes content = Content(info.GetUInt32("length"), 5);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros return without a value and
    // do not compile in a function that returns a Descriptor.
    EXPECT_EQ(channel.SendFile(0, info, Source(content).get(), nullptr), ORU_S_OK);
    auto kept = player_->FindFile(info.GetUInt32("fid"));
    EXPECT_TRUE(kept.has_value());
    return kept ? kept->descriptor : Descriptor{};
  }
};

TEST(RuvareDevice, NamesStoragesAndCodecs) {
  struct Row {
    uint16_t product;
    const char* name;
    const char* second_storage;
    int32_t second_type;
  };
  const Row rows[] = {{0x5001, "Roz 600", "Backpack", 4},
                      {0x5002, "Oru 800", "Backpack", 4},
                      {0x5003, "Strider psa[play", "MultiMediaCard (MMC)", 2},
                      {0x5008, "Oru 900", "Backpack", 4}};
  // One clock serves all rows, while player, hardware and channel are built anew for each product.
  // That is why this is a plain TEST and not a fixture test.
  ScopedVirtualClock clock;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayerPersonality p = RuvarePersonality(row.product);
    // A third storage shows where the product's own names stop: the expected list has fixed names
    // for indexes 0 and 1, but "EXTRA" and its type 3 come through from the player.
    p.storages.push_back({"EXTRA", 3, 1u << 20});
    auto player = std::make_shared<EmulatedPlayer>("emu:1", p);
    auto hw = std::make_unique<EmulatedHardware>(player);
    ASSERT_EQ(hw->Open(), ORU_S_OK);
    OruChannelRuvare channel(std::move(hw), row.product);

    OruInfoDevice device;
    ASSERT_EQ(channel.GetDeviceInfo(&device), ORU_S_OK);
    EXPECT_EQ(device.GetString("name"), row.name);
    EXPECT_EQ(device.GetString("codecs"), ";mp3;wma;");  // the player's list ends with a zero word
    EXPECT_EQ(device.GetString("capabilities"), ";format;firmware;read_content;file_replace;");
    EXPECT_EQ(device.GetString("rns_prefix"), "");
    // Starts as true so that the check below fails if the call leaves the output untouched.
    bool utf8 = true;
    EXPECT_EQ(channel.CheckUTF8Support(&utf8), ORU_S_OK);
    EXPECT_FALSE(utf8);

    std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> storages;
    // A local class cannot use the function's automatic variables, so it is handed a pointer to
    // the vector. Naming the variable inside decltype is allowed because nothing is evaluated
    // there.
    class Storages : public OruEnumCallback {
     public:
      explicit Storages(decltype(storages)* out) : out_(out) {}
      bool OnItem(const OruInfoBase& s) override {
        out_->emplace_back(s.GetString("name"), s.GetInt("storage_type"), s.GetInt("storage_index"),
                           s.GetInt("free_in_blocks"));
        return true;
      }
      decltype(storages)* out_;
    } walk(&storages);
    ASSERT_EQ(channel.EnumStorages(&walk), ORU_S_OK);
    // Order counts as well as content. Free space is in 512-byte blocks: the 1 << 20 bytes given
    // to "EXTRA" come out as 1048576 / 512 = 2048.
    const decltype(storages) want = {{"Internal Memory", 1, 0, 65536},
                                     {row.second_storage, row.second_type, 1, 32768},
                                     {"EXTRA", 3, 2, 2048}};
    EXPECT_EQ(storages, want);
  }
}

TEST_F(RuvareTest, TitleOutsideAsciiGoesWithItsBitmap) {
  auto channel = Open<OruChannelRuvare>();
  const OruInfoFile info = Tune(0x20, 3000, kCafe, "Bj\xC3\xB6rk", "Plain");
  const Descriptor d = SendAndKeep(*channel, info);

  // The flags are a little-endian word at offset 20. Bit 0x00400000 is set when a title bitmap is
  // sent, and the tests below expect it clear when there is none.
  const uint32_t flags = ReadLE32(d.data() + 20);
  EXPECT_EQ(flags & kDescFlagUTF8, 0u);
  EXPECT_NE(flags & 0x00400000u, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 256)), kCafe);  // the title as UTF-8
  // "Björk" is outside ASCII, and only the title has a bitmap to fall back on, so the whole
  // 64-byte artist field stays zero instead of holding text.
  EXPECT_TRUE(std::all_of(d.begin() + 320, d.begin() + 384, [](uint8_t b) { return b == 0; }));  // artist
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 384)), "Plain");
  // The name is converted, not dropped: the UTF-8 pair C3 87 becomes the single Latin-1 byte C7.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 192)), "\xC7" "a.mp3");  // Latin-1 name
  OruBitmap bitmap(0x5001);
  ASSERT_TRUE(bitmap.Render(kCafe));
  // The column count is split over two bytes, low byte first, so 300 columns would be stored as
  // 0x2C, 0x01. The shift binds tighter than the OR.
  EXPECT_EQ(d[52] | d[53] << 8, static_cast<int>(bitmap.Columns()));
  EXPECT_EQ(d[54], 12);
  EXPECT_EQ(d[57], 0);
  // The bitmap starts at offset 512 and takes 12 bytes per column for this product, which must
  // match what OruBitmap packs for the same product id.
  EXPECT_TRUE(std::equal(d.begin() + 512, d.begin() + 512 + 12 * bitmap.Columns(), bitmap.Packed().begin()));

  // Listed again, the title reads back as it was sent.
  FileList files;
  ASSERT_EQ(channel->EnumFiles(0, &files), ORU_S_OK);
  ASSERT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[0].GetString("title"), kCafe);
  // The artist was lost when the file was sent, so it lists as empty, while the Latin-1 name is
  // turned back into UTF-8.
  EXPECT_EQ(files.files[0].GetString("artist"), "");
  EXPECT_EQ(files.files[0].GetString("source"), "Plain");
  EXPECT_EQ(files.files[0].GetString("name"), "\xC3\x87" "a.mp3");
  ExpectClean();
}

TEST_F(RuvareTest, AsciiTitleHasNoBitmap) {
  auto channel = Open<OruChannelRuvare>();
  const Descriptor d = SendAndKeep(*channel, Tune(0x21, 10, "Plain title"));
  EXPECT_EQ(ReadLE32(d.data() + 20) & 0x00400000u, 0u);
  EXPECT_TRUE(std::all_of(d.begin() + 512, d.end(), [](uint8_t b) { return b == 0; }));
  // ORing the bytes gives 0 only if all four are 0, so one check covers column count, height and
  // layout byte.
  EXPECT_EQ(d[52] | d[53] | d[54] | d[57], 0);
}

class RuvareWordLayoutTest : public RuvareTest {
 protected:
  RuvareWordLayoutTest() : RuvareTest(0x5002) {}
};

TEST_F(RuvareWordLayoutTest, SixteenBitColumns) {
  auto channel = Open<OruChannelRuvare>();
  const Descriptor d = SendAndKeep(*channel, Tune(0x22, 10, kCafe));
  OruBitmap bitmap(0x5002);
  ASSERT_TRUE(bitmap.Render(kCafe));
  // Byte 57 tells the layouts apart: 0 for product 0x5001 with 12 bytes per column, 1 here with
  // 16.
  EXPECT_EQ(d[57], 1);
  EXPECT_TRUE(std::equal(d.begin() + 512, d.begin() + 512 + 16 * bitmap.Columns(), bitmap.Packed().begin()));
  // Everything behind the last column must be zero, so no stray bytes follow the bitmap.
  EXPECT_TRUE(std::all_of(d.begin() + 512 + 16 * bitmap.Columns(), d.end(), [](uint8_t b) { return b == 0; }));
}

class RuvareMmcTest : public RuvareTest {
 protected:
  RuvareMmcTest() : RuvareTest(0x5003) {}
};

TEST_F(RuvareMmcTest, NoBitmapButTheTitleAsUtf8) {
  auto channel = Open<OruChannelRuvare>();
  const Descriptor d = SendAndKeep(*channel, Tune(0x23, 10, kCafe));
  // The same title sets this flag on product 0x5001. Here the flag and the bitmap area stay empty,
  // yet the title text is still stored.
  EXPECT_EQ(ReadLE32(d.data() + 20) & 0x00400000u, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 256)), kCafe);
  EXPECT_TRUE(std::all_of(d.begin() + 512, d.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(RuvareTest, TransferObjectSendsTheBitmapToo) {
  auto channel = Open<OruChannelRuvare>();
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(channel->CreateTransferFile(0, &file), ORU_S_OK);
  const Bytes content = Content(20000, 3);
  ASSERT_EQ(file->Write(content.data(), static_cast<uint32_t>(content.size())), ORU_S_OK);
  // The tune's details arrive only now, after the content has been written, so the title bitmap
  // has to be produced at this step.
  ASSERT_EQ(file->Finish(Tune(0x24, content.size(), kCafe)), ORU_S_OK);
  file.reset();
  auto kept = player_->FindFile(0x24);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->content, content);
  EXPECT_NE(ReadLE32(kept->descriptor.data() + 20) & 0x00400000u, 0u);
  ExpectClean();
}

TEST_F(RuvareTest, DeleteFindsTheFileByWalkingTheList) {
  // The FIDs have gaps, so a lookup that mistook a FID for a list position would fail.
  for (uint32_t fid : {3u, 7u, 9u}) AddLatinFile(0, fid, "f" + std::to_string(fid) + ".mp3");
  // Repeats FID 7 on the second storage to prove that the delete below is limited to storage 0.
  AddLatinFile(1, 7, "card.mp3");
  auto channel = Open<OruChannelRuvare>();

  uint8_t descriptor[kOruFileDescSize];
  ASSERT_EQ(channel->MakeFileInfoForDelete(descriptor, 0, 9), ORU_S_OK);
  EXPECT_EQ(0, std::memcmp(descriptor, player_->FindFile(9)->descriptor.data(), kOruFileDescSize));

  // The explicit uint32_t picks the overload that takes a FID; the delete further down passes an
  // OruInfoFile instead.
  ASSERT_EQ(channel->Delete(0, uint32_t{7}), ORU_S_OK);
  std::vector<uint32_t> left;
  for (const EmulatedFile& f : player_->Files(0)) left.push_back(f.Fid());
  EXPECT_EQ(left, (std::vector<uint32_t>{3, 9}));
  EXPECT_EQ(player_->Files(1).size(), 1u);  // the other storage's FID 7 stays

  const size_t steps = static_cast<size_t>(player_->Steps());
  EXPECT_EQ(channel->Delete(0, uint32_t{42}), ORU_E_NOT_FOUND);
  EXPECT_GT(static_cast<size_t>(player_->Steps()), steps);  // the list was walked ...
  EXPECT_EQ(player_->Files(0).size(), 2u);                  // ... and nothing deleted

  // FID and name are enough for this overload: they land at offsets 0 and 192 of the descriptor,
  // and the delete that follows succeeds with them.
  OruInfoFile named;
  named.SetInt64("fid", 3);
  named.GetRecord()->SetString("name", "f3.mp3");
  ASSERT_EQ(channel->MakeFileInfoForDelete(descriptor, named), ORU_S_OK);
  EXPECT_EQ(ReadLE32(descriptor), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor + 192)), "f3.mp3");
  ASSERT_EQ(channel->Delete(0, named), ORU_S_OK);
  ASSERT_EQ(player_->Files(0).size(), 1u);
  EXPECT_EQ(player_->Files(0)[0].Fid(), 9u);
  ExpectClean();
}

TEST_F(RuvareTest, ContentWithoutPlaylists) {
  AddLatinFile(0, 1, "a.mp3");
  AddLatinFile(0, 2, "b.mp3");
  AddLatinFile(1, 5, "c.mp3");
  FileEntry list;
  // The playlist refers to FID 1, but the walk reports it as an ordinary file and sends no
  // playlist event.
  list.fid = 3, list.name = "Mix", list.type = "playlist", list.utf8 = false, list.playlist = {{1, 1}};
  player_->AddFile(MakeFlashFile(list));
  auto channel = Open<OruChannelRuvare>();
  ContentRecorder recorder;
  recorder.storages_left = 0;  // OnStorage answers false at once
  ASSERT_EQ(channel->EnumContent(&recorder), ORU_S_OK);
  // Refusing the first storage ends only the storage events: "Backpack" is not announced, yet the
  // files of both storages follow and the walk still returns ORU_S_OK.
  const std::vector<std::string> want = {"storage Internal Memory", "file 0:1 a.mp3", "file 0:2 b.mp3",
                                         "file 0:3 Mix", "file 1:5 c.mp3"};
  EXPECT_EQ(recorder.events, want);
  EXPECT_EQ(channel->EnumContent(nullptr), ORU_E_INVALIDARG);
  ExpectClean();
}

TEST_F(RuvareTest, WhatThesePlayersDoNotHave) {
  auto channel = Open<OruChannelRuvare>();
  RefPtr<OruPlaylistBuilder> builder;
  // Fills the pointer first, so the check after the refused call proves that the channel clears
  // it.
  ASSERT_EQ(CreateDivozovaPlaylistBuffer(&builder), ORU_S_OK);
  EXPECT_EQ(channel->CreatePlaylistBuilder(&builder), ORU_E_NOTIMPL);
  EXPECT_FALSE(builder);
  EXPECT_EQ(channel->TestSound(1000, 100, 0), ORU_E_NOTIMPL);
  EXPECT_EQ(channel->TestTuneFrequency(100), ORU_E_NOTIMPL);
  EXPECT_EQ(channel->DeleteUserSettings(), ORU_E_NOTIMPL);

  // The predictor never hands out index 0.
  std::unique_ptr<OruStoragePredictor> predictor;
  ASSERT_EQ(channel->CreateStoragePredictor(0, &predictor), ORU_S_OK);
  OruInfoStorage storage;
  ASSERT_EQ(channel->GetStorageInfo(0, &storage), ORU_S_OK);
  ASSERT_EQ(predictor->SetStorageInfo(storage), ORU_S_OK);
  OruInfoFile file = Tune(0, 100, "t");
  ASSERT_EQ(predictor->AddFileNew(file), ORU_S_OK);
  EXPECT_EQ(file.GetUInt32("fid"), 1u);
  ExpectClean();
}

TEST_F(RuvareTest, Firmware) {
  auto channel = Open<OruChannelRuvare>();
  const Bytes image = Content(20000, 11);
  // The send ends in ORU_S_FALSE although the whole image arrives, so a caller that accepts only
  // ORU_S_OK would take a completed transfer for a failure.
  EXPECT_EQ(channel->SendFirmware(Source(image).get(), 0, nullptr), ORU_S_FALSE);
  EXPECT_EQ(player_->FirmwareImage(), image);
  ExpectClean();
}

}  // namespace
}  // namespace oru_test
