// The channels of the three families on the emulated players: choice by product id, storages, names,
// codecs, file listing (flash list and disk database), send, receive and delete, with the player's lock
// balanced after every operation.
#include <gtest/gtest.h>

#include "orulib/msc/buffer_stream.h"
#include "orulib/protocol/frames.h"
#include "orulib1/channel.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace orucom {
namespace {

using oru_test::EmulatedPlayer;
using oru_test::FileEntry;
using Bytes = std::vector<uint8_t>;

// Builds repeatable test bytes. i * 13 alone repeats every 256 bytes, which would make 512-byte
// sectors identical; i >> 9 adds one per sector, so with seed 5 byte 0 is 5 and byte 512 is 6.
// Data that was swapped or repeated by sector then shows up in a comparison.
Bytes Content(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// Writing leaves the position at the end, so the stream is rewound or a send would find nothing to
// read. A send consumes the stream, which is why the tests build a new one before each attempt.
oru::RefPtr<oru::BufferStream> Source(const Bytes& bytes) {
  oru::RefPtr<oru::BufferStream> s(new oru::BufferStream());
  uint32_t n = 0;
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  s->Seek(0);
  return s;
}

// Player() chooses the emulated player and Open() connects a channel to it, so Player() has to
// come first: Open() dereferences player_. Calling Player() again replaces player_ but leaves an
// already opened channel on its old connection, so tests reopen the channel afterwards.
class ChannelTest : public ::testing::Test {
 protected:
  std::shared_ptr<EmulatedPlayer> Player(oru_test::PlayerPersonality personality) {
    player_ = std::make_shared<EmulatedPlayer>("emu:1", personality);
    return player_;
  }
  // Opens the connection and hands it over to the channel factory, whose result has to equal want.
  // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a value.
  // Callers that need the channel check the pointer themselves.
  std::unique_ptr<OruChannelBase> Open(OruResult want = 0) {
    auto hw = std::make_unique<oru_test::EmulatedHardware>(player_);
    EXPECT_EQ(hw->Open(), 0);
    std::unique_ptr<OruChannelBase> channel;
    EXPECT_EQ(OpenChannelForId(player_->ProductId(), std::move(hw), &channel), want);
    return channel;
  }
  // Collects the listing of one storage and checks the result code as well. want is not only for
  // errors: a complete listing from a disk database ends with 1, while one from a flash list ends
  // with 0.
  std::vector<OruFileInfo> Files(OruChannelBase& c, uint16_t storage, OruResult want = 0) {
    std::vector<OruFileInfo> files;
    EXPECT_EQ(c.EnumFiles(storage, [&](const OruFileInfo& f) {
      files.push_back(f);
      return true;
    }), want);
    return files;
  }
  // Declared before player_, so the virtual clock is in place before a player exists and is
  // destroyed after it.
  oru_test::ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
};

TEST_F(ChannelTest, ClassByProductIdAndReadiness) {
  // This id belongs to no channel family, so the open has to fail with its own code and leave the
  // pointer null.
  Player(oru_test::FlashPersonality(0x5004));
  EXPECT_EQ(Open(oru::ORU_E_UNSUPPORTED_PRODUCT), nullptr);
  auto zidu = Player(oru_test::GranitePersonality());
  // 0x28 and 0x20 differ in the single bit 0x8, and that bit decides here whether the channel may
  // be opened.
  zidu->SetButtons(0x28);
  EXPECT_EQ(Open(oru::ORU_E_NOT_READY), nullptr);
  zidu->SetButtons(0x20);
  auto channel = Open();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetStatus(), kStatusReady);
  // The same open channel follows the player's buttons from one call to the next, so the status is
  // asked for anew and not remembered from the opening.
  zidu->SetButtons(0x0);
  EXPECT_EQ(channel->GetStatus(), kStatusOff);
  zidu->SetButtons(0x2);
  EXPECT_EQ(channel->GetStatus(), kStatusReady);
}

TEST_F(ChannelTest, RuvareStorageNamesByProduct) {
  for (uint16_t id : {0x5001, 0x5003}) {
    Player(oru_test::RuvarePersonality(id));
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    std::vector<OruStorageInfo> storages;
    EXPECT_EQ(channel->EnumStorages([&](const OruStorageInfo& s) {
      storages.push_back(s);
      return true;
    }), 0);
    ASSERT_EQ(storages.size(), 2u);
    EXPECT_EQ(storages[0].name, "Internal Memory");
    // The second storage is named by product id: 0x5003 has a card where 0x5001 has the backpack.
    EXPECT_EQ(storages[1].name, id == 0x5003 ? "MultiMediaCard (MMC)" : "Backpack");
    EXPECT_EQ(storages[0].block_size, 512u);
    // The size counts blocks, not bytes: 32 MiB / 512 = 65536.
    EXPECT_EQ(storages[0].size, (32u << 20) / 512);
    EXPECT_EQ(player_->LockCount(), 0);
  }
}

TEST_F(ChannelTest, DivozovaNameAndCodecs) {
  Player(oru_test::DivozovaPersonality(0x5005));
  auto channel = Open();
  std::string name;
  ASSERT_EQ(channel->GetName(&name), 0);
  EXPECT_EQ(name, "Vir OD 300");
  std::vector<std::string> codecs;
  auto collect = [&](const OruCodecInfo& c) {
    // A codec that reports no name is recorded by its type, so the expected lists can hold either.
    codecs.push_back(c.name.empty() ? c.type : c.name);
    return true;
  };
  EXPECT_EQ(channel->EnumCodecs(collect), 0);
  EXPECT_EQ(codecs, (std::vector<std::string>{"MP3 decoder", "WMA decoder"}));
  EXPECT_EQ(player_->LockCount(), 0);

  Player(oru_test::DivozovaPersonality(0x5006));
  channel = Open();
  // collect refers to this same vector, so the first player's entries have to go before the second
  // listing.
  codecs.clear();
  EXPECT_EQ(channel->EnumCodecs(collect), 0);
  EXPECT_EQ(codecs, (std::vector<std::string>{"mp3", "wma"}));
  bool utf8 = false;
  EXPECT_EQ(channel->CheckUTF8Support(&utf8), 0);
  EXPECT_TRUE(utf8);
}

TEST_F(ChannelTest, SendListReceiveAndDeleteOnEachFamily) {
  // first_index is the file index the predictor has to choose on an empty storage; each family
  // numbers its files differently.
  struct Case {
    oru_test::PlayerPersonality personality;
    int32_t first_index;
  } cases[] = {
      {oru_test::RuvarePersonality(0x5002), 1},
      {oru_test::DivozovaPersonality(0x5007), 19},  // bit 0 (index 3) stays reserved
      {oru_test::GranitePersonality(0x5202), 0},
  };
  for (const Case& c : cases) {
    Player(c.personality);
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    OruStorageInfo storage;
    ASSERT_EQ(channel->GetStorageInfo(0, &storage), 0);
    auto predictor = channel->CreateStoragePredictor(0);
    // The predictor works from the storage as the player reported it, so it is reset with that
    // record before a file is added.
    predictor->Reset(storage);
    const Bytes content = Content(2 * 0x4000, 5);  // an exact multiple of the block
    OruFileInfo info;
    info.m_size = static_cast<int32_t>(content.size());
    info.m_type = "mp3";
    info.m_name = "song.mp3";
    info.m_title = "Song";
    info.m_artist = "Band";
    info.m_flags = kFileFlagAudio;
    // Adding the file fills in info.m_index, and SendFile below relies on it. In the second family
    // bit n stands for index 16 * n + 3, so with bit 0 reserved the first free one is bit 1, index
    // 19.
    predictor->AddFileNew(info);
    EXPECT_EQ(info.m_index, c.first_index);
    auto source = Source(content);
    EXPECT_EQ(channel->SendFile(0, info, source.get(), nullptr), 0) << std::hex << player_->ProductId();
    // 32768 bytes are exactly two blocks of 0x4000, and no empty third block may follow.
    EXPECT_EQ(player_->BlockLengths().size(), 2u);
    EXPECT_EQ(player_->LockCount(), 0);

    const std::vector<OruFileInfo> files = Files(*channel, 0, c.personality.disk_database ? 1 : 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].m_index, c.first_index);
    EXPECT_EQ(files[0].m_name, "song.mp3");
    EXPECT_EQ(files[0].m_title, "Song");
    EXPECT_EQ(files[0].m_size, static_cast<int32_t>(content.size()));

    // Receiving is tested on the two flash families alone.
    if (!c.personality.disk_database) {
      oru::RefPtr<oru::BufferStream> sink(new oru::BufferStream());
      // The second argument is the position in the listing, not the file's index: 0 finds the file
      // although its index is 1 or 19. Delete below takes the file record instead.
      EXPECT_EQ(channel->ReceiveFile(0, 0, sink.get(), nullptr), 0);
      uint32_t length = 0;
      sink->Length(&length);
      EXPECT_EQ(length, content.size());
    }
    EXPECT_EQ(channel->Delete(0, files[0]), 0);
    EXPECT_TRUE(player_->Files(0).empty());
    EXPECT_EQ(player_->LockCount(), 0);
    // The streamed part of a gtest check is evaluated when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(player_->ProtocolErrors().empty()) << player_->ProtocolErrors().front();
  }
}

TEST_F(ChannelTest, CrcResendsAreBounded) {
  Player(oru_test::DivozovaPersonality(0x5006));
  oru_test::EmulatorFaults faults;
  faults.crcf_before_block = 0;
  // Three refusals of the first block have to be absorbed by resending it, so the send still
  // succeeds and stores one file.
  faults.crcf_count = 3;
  player_->SetFaults(faults);
  auto channel = Open();
  OruFileInfo info;
  info.m_index = 3;
  info.m_type = "mp3";
  info.m_name = "a.mp3";
  const Bytes content = Content(1000, 1);
  auto source = Source(content);
  EXPECT_EQ(channel->SendFile(0, info, source.get(), nullptr), 0);
  EXPECT_EQ(player_->Files(0).size(), 1u);

  // 100 refusals outlast the resend limit, and the CRC error has to reach the caller instead of an
  // endless loop. The test leaves the exact limit open between 3 and 99.
  faults.crcf_count = 100;
  player_->SetFaults(faults);
  info.m_index = 19;
  source = Source(content);
  EXPECT_EQ(channel->SendFile(0, info, source.get(), nullptr), oru::ORU_E_CRC_FAILED);
  // A send that was given up must release the player's lock just as a finished one does.
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ChannelTest, DiskDatabaseStopsAtTheAnnouncedSize) {
  Player(oru_test::GranitePersonality());
  for (uint32_t i = 0; i < 3; ++i) {
    FileEntry e;
    e.fid = i;
    e.name = "t" + std::to_string(i) + ".mp3";
    e.title = "T" + std::to_string(i);
    e.content = Content(100, static_cast<uint8_t>(i));
    player_->AddFile(oru_test::MakeGraniteFile(e));
  }
  auto channel = Open();
  // With the true size announced, the three files are listed and the listing ends with 1.
  EXPECT_EQ(Files(*channel, 0, 1).size(), 3u);
  Files(*channel, 1, oru::ORU_E_NO_STORAGE);
  oru_test::EmulatorFaults faults;
  // The player now announces a database of 512 bytes while still holding three files. Two entries
  // fit, so the listing has to stop after T1 and must not read on into the third; it still ends
  // with 1.
  faults.database_announced = 512;
  player_->SetFaults(faults);
  const auto files = Files(*channel, 0, 1);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].m_index, 1);
  EXPECT_EQ(files[1].m_title, "T1");
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ChannelTest, RuvareTitleBitmapByProduct) {
  // layout is compared for the products with a bitmap, so the 0 in the row of 0x5003 has no
  // effect.
  struct Case {
    uint16_t id;
    bool bitmap;
    uint8_t layout;
  } cases[] = {{0x5001, true, 0}, {0x5002, true, 1}, {0x5008, true, 1}, {0x5003, false, 0}};
  OruFileInfo info;
  info.m_type = "mp3";
  info.m_name = "a.mp3";
  // The title and the artist both go beyond ASCII but are treated differently below: the title is
  // kept and the artist is dropped.
  info.m_title = "Caf\xC3\xA9 Ol\xC3\xA9";
  info.m_artist = "Bj\xC3\xB6rk";
  info.m_album = "Plain";
  for (const Case& c : cases) {
    Player(oru_test::RuvarePersonality(c.id));
    auto channel = Open();
    uint8_t d[kDescSize];
    ASSERT_EQ(channel->FileDescFromInfo(d, info), 0);
    const uint32_t flags = oru::ReadLE32(d + 20);
    EXPECT_EQ((flags & kFileFlagBitmap) != 0, c.bitmap) << std::hex << c.id;
    // The title is stored in Latin-1, one byte per character, so the descriptor must not claim to
    // be UTF-8.
    EXPECT_EQ(flags & kFileFlagUtf8, 0u);
    // The title starts at offset 256, so the é of "Café" is byte 3 of it: 0xE9 instead of the
    // UTF-8 pair C3 A9.
    EXPECT_EQ(d[256 + 3], 0xE9);  // the title itself in Latin-1
    EXPECT_EQ(d[320], 0);         // an artist beyond ASCII is left out
    EXPECT_EQ(d[384], 'P');
    if (c.bitmap) {
      EXPECT_EQ(d[57], c.layout);
      EXPECT_EQ(d[54], 12);
      EXPECT_GT(d[52], 0);
    }
  }
}

TEST_F(ChannelTest, FirmwareRestartsAreBounded) {
  Player(oru_test::DivozovaPersonality(0x5006));
  auto channel = Open();
  const Bytes image = Content(20000, 9);
  auto source = Source(image);
  // ORU_S_FALSE, not 0, is the result of a firmware send that went through.
  EXPECT_EQ(channel->SendFirmware(source.get(), nullptr), oru::ORU_S_FALSE);
  EXPECT_EQ(player_->FirmwareImage(), image);
  EXPECT_EQ(player_->LockCount(), 0);

  // A player that asks for the image again after its first block, twice: sent again from the start.
  oru_test::EmulatorFaults faults;
  faults.firmware_restart_after_block = 0;
  faults.firmware_restarts = 2;
  player_->SetFaults(faults);
  source = Source(image);
  EXPECT_EQ(channel->SendFirmware(source.get(), nullptr), oru::ORU_S_FALSE);
  // The stored image has to equal one copy of the source, so blocks from the two abandoned
  // attempts must not remain in front of it.
  EXPECT_EQ(player_->FirmwareImage(), image);
  // One that always asks again: given up after the allowed restarts.
  faults.firmware_restarts = 100;
  player_->SetFaults(faults);
  source = Source(image);
  EXPECT_EQ(channel->SendFirmware(source.get(), nullptr), oru::ORU_E_BAD_RESPONSE);
  // Giving up has to leave the lock balanced too.
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ChannelTest, RewriteNeedsThePlayersCapability) {
  Player(oru_test::DivozovaPersonality(0x5006));
  auto channel = Open();
  OruFileInfo info;
  info.m_index = 19;
  info.m_type = "mp3";
  info.m_name = "a.mp3";
  // The player is still empty here, so the refusal comes from its missing capability.
  EXPECT_EQ(channel->RewriteFileInfo(0, info), oru::ORU_E_NOT_SUPPORTED);
  oru_test::PlayerPersonality rewriting = oru_test::DivozovaPersonality(0x5006);
  // The same product as above with one more flag, so the flag alone makes the difference.
  rewriting.capability_flags |= kDeviceFlagRewrite;
  Player(rewriting);
  // The old channel is still connected to the previous player; assigning the new one replaces it.
  channel = Open();
  auto source = Source(Content(100, 1));
  ASSERT_EQ(channel->SendFile(0, info, source.get(), nullptr), 0);
  info.m_title = "Renamed";
  EXPECT_EQ(channel->RewriteFileInfo(0, info), 0);
  std::vector<OruFileInfo> files = Files(*channel, 0);
  // Still one file: the rewrite changes the stored entry in place and does not add a second one.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].m_title, "Renamed");
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ChannelTest, PrefsOwnerAndClock) {
  Player(oru_test::DivozovaPersonality(0x5009));
  auto channel = Open();
  OruPrefsInfo prefs;
  ASSERT_EQ(channel->GetDevicePrefs(&prefs), 0);
  // The owner is changed inside the record just read, so the other preferences go back as they
  // came. The name has a letter beyond ASCII to show that it survives the round trip.
  prefs.Owner() = "Zoë";
  ASSERT_EQ(channel->SetDevicePrefs(prefs), 0);
  OruPrefsInfo back;
  ASSERT_EQ(channel->GetDevicePrefs(&back), 0);
  EXPECT_EQ(back.Owner(), "Zoë");
  EXPECT_EQ(channel->SetLocalTime(0x12345678), 0);
  EXPECT_EQ(player_->Clock(), 0x12345678u);
  std::vector<uint32_t> list;
  EXPECT_EQ(channel->ReadValueList(&list), 0);
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ChannelTest, HardwareStateAndDescriptorConversionOnEachFamily) {
  OruFileInfo info;
  info.m_index = 19;
  info.m_size = 5000;
  info.m_type = "mp3";
  info.m_name = "b.mp3";
  info.m_title = "Caf\xC3\xA9";
  info.m_artist = "Band";
  info.m_flags = kFileFlagAudio;
  for (const auto& personality : {oru_test::RuvarePersonality(0x5001), oru_test::DivozovaPersonality(0x5006),
                                   oru_test::GranitePersonality(0x5202)}) {
    Player(personality);
    auto channel = Open();
    ASSERT_NE(channel, nullptr);
    SCOPED_TRACE(personality.product_id);
    // 7 is a marker: an unsupported query must leave the caller's variable untouched.
    uint32_t state = 7;
    EXPECT_EQ(channel->GetHardwareState(&state), oru::ORU_E_NOTIMPL);
    EXPECT_EQ(state, 7u);

    // The descriptor the family writes reads back in the same layout.
    uint8_t d[kDescSize];
    // info has no bitmap or storage context here; writing it and reading it back with the same
    // channel has to return the index, names, title, artist and size in each family's own layout.
    ASSERT_EQ(channel->FileDescFromInfo(d, info), 0);
    OruFileInfo back;
    ASSERT_EQ(channel->ConvertFileDesc(&back, d), 0);
    EXPECT_EQ(back.m_index, 19);
    EXPECT_EQ(back.m_name, "b.mp3");
    EXPECT_EQ(back.m_title, "Caf\xC3\xA9");
    EXPECT_EQ(back.m_artist, "Band");
    EXPECT_EQ(back.m_size, 5000);

    // Closed, the connection answers nothing and the player is free for others; opened again, ready.
    EXPECT_EQ(channel->SetHardwareState(true), 0);
    EXPECT_FALSE(player_->IsOpen());
    EXPECT_EQ(channel->GetStatus(), kStatusUnavailable);
    EXPECT_EQ(channel->SetHardwareState(false), 0);
    EXPECT_TRUE(player_->IsOpen());
    EXPECT_EQ(channel->GetStatus(), kStatusReady);
    std::string name;
    EXPECT_EQ(channel->GetName(&name), 0);
    // Held by another connection meanwhile: the open fails with the player's answer.
    EXPECT_EQ(channel->SetHardwareState(true), 0);
    // A second connection takes the player while the channel is closed, so reopening has to fail
    // with the busy code and leave the channel unavailable.
    oru_test::EmulatedHardware other(player_);
    ASSERT_EQ(other.Open(), 0);
    EXPECT_EQ(channel->SetHardwareState(false), oru::ORU_E_BUSY);
    EXPECT_EQ(channel->GetStatus(), kStatusUnavailable);
    // The other connection is closed first, so the next failure can come from the unplugging
    // alone. The same channel is used again, which shows that a failed reopening may be retried.
    other.Close();
    player_->Unplug();
    EXPECT_EQ(channel->SetHardwareState(false), oru::ORU_E_DEVICE_GONE);
    EXPECT_EQ(player_->LockCount(), 0);
  }
}

}  // namespace
}  // namespace orucom
