// The protocol layer against the emulated flash player (0x500E): device information, storages, file
// listing, send, receive, replace, rewrite, delete, preferences, format, firmware, the small commands,
// database transfers, and the faults the emulator injects.
#include <gtest/gtest.h>

#include <numeric>

#include "orulib/device/oru_file.h"
#include "orulib/device/record.h"
#include "orulib/protocol/protocol.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {
namespace {

using namespace oru;
using Bytes = std::vector<uint8_t>;

// Byte i is seed + 31·i + (i >> 8), cut to 8 bits. 31·i alone repeats after 256 bytes; the shifted
// term moves each following page on by one, so with seed 1 byte 0 is 1 and byte 256 is 2. Blocks
// stored in the wrong order or twice therefore show up when contents are compared.
Bytes Content(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

// Sets just the two fields the transfers here depend on, both little-endian: the fid at offset 0
// and the content length at offset 8. The rest stays zero, so a file sent this way has no name or
// title.
Descriptor NamingDescriptor(uint32_t fid, uint32_t length) {
  Descriptor d{};
  WriteLE32(d.data(), fid);
  WriteLE32(d.data() + 8, length);
  return d;
}

// Reads up to the first NUL, so the field has to be terminated inside its buffer.
std::string Text(const uint8_t* field) { return reinterpret_cast<const char*>(field); }

// Gives each test its own player with three files on storage 0 (fids 1, 2, 3) and one on storage 1
// (0x4001), and an opened hardware object. The tests build their protocol objects on hw_ and then
// check the result on player_ directly, so a mistake shared by sending and receiving cannot hide
// itself.
class ProtocolEmulatorTest : public ::testing::Test {
 protected:
  ProtocolEmulatorTest()
      : player_(std::make_shared<EmulatedPlayer>("emu:1", FlashPersonality())), hw_(player_) {
    FileEntry a;
    a.fid = 1, a.name = "a.mp3", a.title = "Alpha", a.artist = "Ann", a.content = Content(1000, 1);
    FileEntry b;
    b.fid = 2, b.type = "binary", b.name = "notes.txt", b.content = Content(20, 2);
    FileEntry list;
    // The first numbers of the two entries are the fids of a and c, so the playlist reaches across
    // both storages.
    list.fid = 3, list.type = "playlist", list.name = "All Music", list.playlist = {{1, 1}, {0x4001, 1}};
    FileEntry c;
    c.storage = 1, c.fid = 0x4001, c.name = "c.wma", c.codec = "wma", c.content = Content(50000, 3);
    // The order of adding matters: the listing test expects storage 0 to number its files 1, 2, 3.
    for (const FileEntry& s : {a, b, list, c}) player_->AddFile(MakeFlashFile(s));
    // ASSERT_EQ cannot be used in a constructor, as it returns from the function; a failed open is
    // recorded here and the test body still runs.
    EXPECT_EQ(hw_.Open(), ORU_S_OK);
  }

  // The send sequence of a channel: start, whole blocks, the descriptor.
  OruResult Send(OruProtocol& p, uint16_t storage, uint32_t fid, const Bytes& content, bool replace = false) {
    // The start names just the storage. Which file is written or replaced is not known to the
    // player until the descriptor at the end.
    OruResult r = replace ? p.OruCommReplaceFileStart(storage) : p.OruCommWriteFileStart(storage);
    for (size_t at = 0; r == ORU_S_OK && at < content.size(); at += kOruFileBlockSize) {
      // Blocks go out at full size with the tail zeroed; the true length travels in the
      // descriptor. A 5-byte file is one block of 5 bytes and zeros, and the player must keep 5.
      // Empty content sends no block at all.
      Bytes block(kOruFileBlockSize, 0);
      std::copy(content.begin() + at, content.begin() + std::min(content.size(), at + kOruFileBlockSize), block.begin());
      r = p.OruCommWriteFileBlock(block.data());
    }
    // After a failed start or block no descriptor is sent and no stop either; a caller that wants
    // the write aborted has to do it.
    if (r != ORU_S_OK) return r;
    const Descriptor d = NamingDescriptor(fid, static_cast<uint32_t>(content.size()));
    return p.OruCommWriteFileInfo(d.data());
  }

  // The caller must know the length, since it goes into the descriptor and also decides how many
  // blocks are read. After a failure, out holds what had arrived before it, which is nothing if
  // the start was refused.
  OruResult Receive(OruProtocol& p, uint16_t storage, uint32_t fid, uint32_t length, Bytes* out) {
    const Descriptor d = NamingDescriptor(fid, length);
    OruResult r = p.OruCommReadFileStart(storage, d.data());
    out->clear();
    Bytes block(kOruFileBlockSize);
    while (r == ORU_S_OK && out->size() < length) {
      r = p.OruCommReadFileBlock(block.data());
      // The last block is cut to what is still missing, so the padding behind the end of the file
      // is not returned.
      if (r == ORU_S_OK) out->insert(out->end(), block.begin(), block.begin() + std::min<size_t>(kOruFileBlockSize, length - out->size()));
    }
    return r;
  }

  // Declared first so that the virtual clock is in place before the player and the hardware are
  // built, and goes away after them. player_ must likewise stay ahead of hw_, whose initializer
  // uses it.
  ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
  EmulatedHardware hw_;
};

TEST_F(ProtocolEmulatorTest, DeviceInformationCodecsAndStorages) {
  {
    // The inner block ends the protocol's life before the test does, so that the release of the
    // lock can be checked on the player afterwards.
    OruProtocol p(&hw_);
    ASSERT_EQ(p.OruCommLock(), ORU_S_OK);
    EXPECT_EQ(player_->LockCount(), 1);
    uint8_t info[kDeviceInfoSize];
    ASSERT_EQ(p.OruCommGetDeviceInfo(info), ORU_S_OK);
    EXPECT_EQ(ReadLE32(info + 4), 0x500E0123u);
    EXPECT_EQ(ReadLE32(info + 8), 0x3C800u);
    EXPECT_EQ(Text(info + 128), "Oru Mirel");
    EXPECT_EQ(Text(info + 192), "Oru");

    std::vector<uint32_t> codecs;
    uint8_t codec[kCodecInfoSize];
    // The list has no count: a zero first word or a failed call ends it. The word is looked at
    // after the call has succeeded, so codec is not read before it is filled.
    for (uint32_t i = 0; p.OruCommGetCodecInfo(i, codec) == ORU_S_OK && ReadLE32(codec) != 0; ++i) {
      codecs.push_back(ReadLE32(codec));
    }
    EXPECT_EQ(codecs, (std::vector<uint32_t>{0x4D504733, 0x574D4120}));

    uint8_t block[kStorageBlockSize];
    ASSERT_EQ(p.OruCommGetStorageInfo(1, block), ORU_S_OK);
    RefPtr<OruRecord> record;
    ASSERT_EQ(CreateRecord(&record), ORU_S_OK);
    ASSERT_EQ(OruStorageInfoToRS(record.get(), block, 1, 512), ORU_S_OK);
    EXPECT_EQ(record->GetString("name"), "Memory Card");
    EXPECT_EQ(record->GetInt("storage_type"), 2);
    // Whole blocks, rounded down: 50000 / 512 is 97, and the remaining 336 bytes do not count.
    EXPECT_EQ(record->GetInt("used_in_blocks"), 50000 / 512);
    // The player has storages 0 and 1; the first index past them gets the short answer.
    EXPECT_EQ(p.OruCommGetStorageInfo(2, block), ORU_E_SHORT);

    uint32_t status = 0;
    EXPECT_EQ(p.OruCommGetStatus(&status), ORU_S_OK);
    EXPECT_EQ(status, 0x100u);
  }
  EXPECT_EQ(player_->LockCount(), 0);  // the protocol's end gave the lock back
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(ProtocolEmulatorTest, FileListingByNumber) {
  OruProtocol p(&hw_);
  // Counts up until a call fails, then checks that it failed with the end-of-list code, so another
  // error cannot pass for a shorter list.
  auto list = [&](uint16_t storage) {
    std::vector<uint32_t> fids;
    Descriptor d;
    OruResult r;
    for (uint32_t n = 0; (r = p.OruCommGetFileInfo(storage, n, d.data())) == ORU_S_OK; ++n) fids.push_back(ReadLE32(d.data()));
    EXPECT_EQ(r, ORU_E_SHORT);
    return fids;
  };
  EXPECT_EQ(list(0), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(list(1), (std::vector<uint32_t>{0x4001}));
  Descriptor d;
  ASSERT_EQ(p.OruCommGetFileInfo(0, 0, d.data()), ORU_S_OK);
  // The name is at offset 192 and the title at 256; the metadata rewrite test patches the title at
  // that same offset.
  EXPECT_EQ(Text(d.data() + 192), "a.mp3");
  EXPECT_EQ(Text(d.data() + 256), "Alpha");
  EXPECT_EQ(ReadLE32(d.data() + 24), 0x4D504733u);
}

// The steps build on each other: fid 10 is sent, read back, replaced and finally deleted, and the
// later refusals depend on it being gone.
TEST_F(ProtocolEmulatorTest, SendReceiveReplaceRewriteAndDelete) {
  OruProtocol p(&hw_);
  ASSERT_EQ(p.OruCommLock(), ORU_S_OK);
  const Bytes content = Content(40000, 9);
  ASSERT_EQ(Send(p, 0, 10, content), ORU_S_OK);
  ASSERT_TRUE(player_->FindFile(10));
  EXPECT_EQ(player_->FindFile(10)->content, content);

  Bytes back;
  ASSERT_EQ(Receive(p, 0, 10, 40000, &back), ORU_S_OK);
  EXPECT_EQ(back, content);
  // Asking past the end: "DONE".
  Bytes block(kOruFileBlockSize);
  EXPECT_EQ(p.OruCommReadFileBlock(block.data()), ORU_E_SHORT);

  // A block sent with its length.
  ASSERT_EQ(p.OruCommWriteFileStart(1), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteFileBlockWithLength(content.data(), 300), ORU_S_OK);
  const Descriptor small = NamingDescriptor(0x4002, 300);
  ASSERT_EQ(p.OruCommWriteFileInfo(small.data()), ORU_S_OK);
  EXPECT_EQ(player_->FindFile(0x4002)->content, Bytes(content.begin(), content.begin() + 300));

  // Replace keeps the fid; replacing a file that is not there is refused after the descriptor.
  const Bytes other = Content(5, 4);
  ASSERT_EQ(Send(p, 0, 10, other, true), ORU_S_OK);
  EXPECT_EQ(player_->FindFile(10)->content, other);
  // Start and block are accepted, because neither carries the fid; 77 is first seen in the
  // descriptor, so that is where the refusal comes.
  EXPECT_EQ(Send(p, 0, 77, other, true), ORU_E_BAD_DESC_ANSWER);

  // A metadata rewrite changes the descriptor and keeps the content.
  Descriptor retitled = player_->FindFile(1)->descriptor;
  // Six bytes are the five letters and the terminating NUL.
  std::memcpy(retitled.data() + 256, "Omega", 6);
  // No blocks go between the start and the descriptor. The fid in the descriptor picks the file,
  // and the old content must survive, as checked below.
  ASSERT_EQ(p.OruCommRewriteFileInfo(0), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteFileInfo(retitled.data()), ORU_S_OK);
  EXPECT_EQ(Text(player_->FindFile(1)->descriptor.data() + 256), "Omega");
  EXPECT_EQ(player_->FindFile(1)->content, Content(1000, 1));

  // The length can be zero here: the file is found by its fid.
  const Descriptor gone = NamingDescriptor(10, 0);
  EXPECT_EQ(p.OruCommDeleteFile(0, gone.data()), ORU_S_OK);
  EXPECT_FALSE(player_->FindFile(10));
  // The same missing file gives different codes: a bad response for a delete, not found for a
  // read.
  EXPECT_EQ(p.OruCommDeleteFile(0, gone.data()), ORU_E_BAD_RESPONSE);
  EXPECT_EQ(Receive(p, 0, 10, 5, &back), ORU_E_NOT_FOUND);
  EXPECT_EQ(p.OruCommUnlock(), ORU_S_OK);
  EXPECT_TRUE(player_->ProtocolErrors().empty());
  EXPECT_TRUE(player_->IsIdle());
}

TEST_F(ProtocolEmulatorTest, PreferencesFormatAndSmallCommands) {
  OruProtocol p(&hw_);
  Descriptor prefs;
  ASSERT_EQ(p.OruCommGetPrefs(prefs.data()), ORU_S_OK);
  EXPECT_EQ(Text(prefs.data() + 64), "Hello");
  std::memcpy(prefs.data() + 128, "New Owner", 10);
  ASSERT_EQ(p.OruCommSetPrefs(prefs.data()), ORU_S_OK);
  // Compares the whole block, so the fields that were not touched must come back unchanged too.
  EXPECT_EQ(player_->Prefs(), prefs);

  ASSERT_EQ(p.OruCommFormat(1), ORU_S_OK);
  std::vector<uint32_t> percents;
  // Has to start below 100 or the loop would not run. The loop also ends at the first failed
  // update, which then shows as a missing percentage in the comparison.
  uint32_t percent = 0;
  while (percent < 100 && p.OruCommWaitFormatUpdate(&percent) == ORU_S_OK) percents.push_back(percent);
  EXPECT_EQ(percents, (std::vector<uint32_t>{25, 75, 100}));
  EXPECT_TRUE(player_->Files(1).empty());
  // Formatting storage 1 must leave the three files of storage 0 alone.
  EXPECT_EQ(player_->Files(0).size(), 3u);

  ASSERT_EQ(p.OruCommDisplayString("Now playing", 1), ORU_S_OK);
  EXPECT_EQ(player_->DisplayedText(), "Now playing");
  ASSERT_EQ(p.OruCommSetTime(0x12345678), ORU_S_OK);
  EXPECT_EQ(player_->Clock(), 0x12345678u);
  ASSERT_EQ(p.OruCommSendValue(0x10007, 0x42), ORU_S_OK);
  ASSERT_EQ(p.OruCommSendAndConfirm(3, 4), ORU_S_OK);
  // Both commands land in one list in the order sent. Bit 16 of the first number does not reach
  // the player: 0x10007 arrives as 7.
  EXPECT_EQ(player_->SentValues(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0x42}, {3, 4}}));
  uint32_t word = 0;
  ASSERT_EQ(p.OruCommGetBattery(&word), ORU_S_OK);
  EXPECT_EQ(word, 87u);
  ASSERT_EQ(p.OruCommGetPowerOnTime(&word), ORU_S_OK);
  EXPECT_EQ(word, 121u);
  uint8_t ids[kIdListSize];
  ASSERT_EQ(p.OruCommGetIdList(ids, sizeof ids), ORU_S_OK);
  EXPECT_EQ(ReadLE32(ids), 0x1001u);
  EXPECT_EQ(ReadLE32(ids + 8), 0u);
  EXPECT_EQ(p.OruCommTestSound(1000, 4000), ORU_S_OK);
  EXPECT_EQ(p.OruCommDeleteUserSettings(), ORU_S_OK);
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(ProtocolEmulatorTest, DatabaseWriteAndRead) {
  OruProtocol p(&hw_);
  uint32_t size = 0;
  EXPECT_EQ(p.OruCommReadDatabaseStart(&size), ORU_E_NO_DATABASE);
  // Exactly two whole blocks, which lets the read loop below append full blocks without trimming
  // the last one.
  const Bytes db = Content(2 * kOruFileBlockSize, 5);
  ASSERT_EQ(p.OruCommWriteDatabaseStart(static_cast<uint32_t>(db.size())), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteDatabaseBlock(db.data(), kOruFileBlockSize), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteDatabaseBlock(db.data() + kOruFileBlockSize, kOruFileBlockSize), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteDatabaseClose(), ORU_S_OK);
  EXPECT_EQ(player_->Database(), db);
  ASSERT_EQ(p.OruCommReadDatabaseStart(&size), ORU_S_OK);
  EXPECT_EQ(size, db.size());
  Bytes back, block(kOruFileBlockSize);
  // The call sets the length before the loop tests it; a length of zero marks the end of the
  // database.
  uint32_t length = 1;
  while (p.OruCommReadDatabaseBlock(block.data(), &length) == ORU_S_OK && length) back.insert(back.end(), block.begin(), block.end());
  EXPECT_EQ(back, db);
  EXPECT_TRUE(player_->IsIdle());
}

// Keeps the first argument of each progress call, so that a test can compare the whole sequence.
class PercentObserver : public OruTransferObserver {
 public:
  OruResult Progress(uint32_t done, uint32_t) override {
    seen.push_back(done);
    return ORU_S_OK;
  }
  std::vector<uint32_t> seen;
};

TEST_F(ProtocolEmulatorTest, FirmwareWithARestart) {
  EmulatorFaults faults;
  faults.firmware_unanswered = 2;
  faults.firmware_restart_after_block = 1;
  player_->SetFaults(faults);
  const Bytes image = Content(20000, 7);
  OruProtocol p(&hw_);
  PercentObserver observer;
  // Neither of the two values the loop reacts to, 0 and 2, so a start that left the state unset
  // would not look like an answer.
  int32_t state = -1;
  ASSERT_EQ(p.OruCommWriteFirmwareStart(static_cast<uint32_t>(image.size()), &state, &observer), ORU_S_OK);
  EXPECT_EQ(observer.seen, (std::vector<uint32_t>{0, 50}));
  size_t sent = 0;
  int blocks = 0, restarts = 0;
  // State 2 ends the transfer. State 0 after something has been sent means the player wants the
  // image again from its first byte; before the first block it is no restart. The limit of 20
  // keeps a player that never finishes from hanging the test.
  while (state != 2 && blocks < 20) {
    if (state == 0 && sent != 0) {
      sent = 0;
      ++restarts;
    }
    Bytes block(kFirmwareBlockSize, 0);
    std::copy(image.begin() + sent, image.begin() + std::min(image.size(), sent + kFirmwareBlockSize), block.begin());
    ASSERT_EQ(p.OruCommWriteFirmwareBlock(block.data(), &state), ORU_S_OK);
    sent += kFirmwareBlockSize;
    ++blocks;
  }
  EXPECT_EQ(restarts, 1);
  // The blocks sent before the restart count as well as the full second pass.
  EXPECT_EQ(blocks, 5);
  EXPECT_EQ(player_->FirmwareImage(), image);
  EXPECT_TRUE(player_->IsIdle());

  // Builds a fresh set of faults in which the fields not named have their defaults.
  player_->SetFaults({.firmware_refuse = true});
  EXPECT_EQ(p.OruCommWriteFirmwareStart(1, &state, nullptr), ORU_E_FIRMWARE_REFUSED);
}

TEST_F(ProtocolEmulatorTest, InjectedTransferFaults) {
  OruProtocol p(&hw_);
  ASSERT_EQ(p.OruCommLock(), ORU_S_OK);
  const Bytes content = Content(3 * kOruFileBlockSize, 6);
  Bytes block(content.begin(), content.begin() + kOruFileBlockSize);

  // CRCF before the second block: that block fails and goes again after the next confirmation.
  player_->SetFaults({.crcf_before_block = 1});
  ASSERT_EQ(p.OruCommWriteFileStart(0), ORU_S_OK);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* data = content.data() + i * kOruFileBlockSize;
    // The block index in the faults counts from zero, so 1 hits the second block. The same data is
    // sent again without moving on: four calls for three blocks, and the content check below shows
    // that the failed one was not stored twice.
    OruResult r = p.OruCommWriteFileBlock(data);
    if (i == 1) {
      EXPECT_EQ(r, ORU_E_CRC_FAILED);
      r = p.OruCommWriteFileBlock(data);
    }
    ASSERT_EQ(r, ORU_S_OK) << i;
  }
  const Descriptor d = NamingDescriptor(20, static_cast<uint32_t>(content.size()));
  ASSERT_EQ(p.OruCommWriteFileInfo(d.data()), ORU_S_OK);
  EXPECT_EQ(player_->FindFile(20)->content, content);

  // The full marker before a block; the stop aborts and leaves the player locked again.
  player_->SetFaults({.full_before_block = 1});
  ASSERT_EQ(p.OruCommWriteFileStart(0), ORU_S_OK);
  ASSERT_EQ(p.OruCommWriteFileBlock(block.data()), ORU_S_OK);
  EXPECT_EQ(p.OruCommWriteFileBlock(block.data()), ORU_E_NO_SPACE);
  EXPECT_EQ(p.OruCommStopWrite(), ORU_S_OK);
  EXPECT_EQ(player_->Aborts(), 1);
  // One lock comes from the start of the test, the other is the one left by the stop. The
  // protocol's count and the player's have to agree, or the final release would not match.
  EXPECT_EQ(p.LockCount(), 2);
  EXPECT_EQ(player_->LockCount(), 2);
  EXPECT_TRUE(player_->IsIdle());

  // FULL after the descriptor, and a file larger than the storage's free space.
  player_->SetFaults({.full_on_info = true});
  EXPECT_EQ(Send(p, 0, 21, Content(10, 1)), ORU_E_NO_SPACE);
  player_->SetFaults({});
  // The faults are cleared first, so this refusal comes from the storage itself: 33 MiB do not fit
  // on storage 1.
  EXPECT_EQ(Send(p, 1, 0x4009, Bytes(33u << 20)), ORU_E_NO_SPACE);
  EXPECT_FALSE(player_->FindFile(21));

  // NOAC and NOFL for a read.
  Bytes back;
  player_->SetFaults({.read_start_answer = "NOAC"});
  EXPECT_EQ(Receive(p, 0, 1, 1000, &back), ORU_E_NO_ACCESS);
  player_->SetFaults({.read_start_answer = "NOFL"});
  // File 1 exists, so the answer here is the injected one and not the result of a lookup.
  EXPECT_EQ(Receive(p, 0, 1, 1000, &back), ORU_E_NOT_FOUND);
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(ProtocolEmulatorTest, RefusedEchoedSilentBusyAndUnplugged) {
  OruProtocol p(&hw_);
  player_->SetFaults({.echo = {kCmdLock}});
  EXPECT_EQ(p.OruCommLock(), ORU_E_COMMAND_IGNORED);
  // A refused lock must not be counted, or the protocol would later give back a lock it does not
  // hold.
  EXPECT_EQ(p.LockCount(), 0);
  player_->SetFaults({.status_word = {{kCmdLock, 0}}});
  EXPECT_EQ(p.OruCommLock(), ORU_E_COMMAND_FAILED);
  EXPECT_EQ(player_->LockCount(), 0);

  // A silent answer is a time-out on the virtual clock.
  player_->SetFaults({.silent = {"RDY."}});
  // Time is measured on the virtual clock, so the time-out of at least 5000 ms does not have to be
  // waited out.
  const int64_t before = clock_.Clock().ElapsedMs();
  Bytes back;
  EXPECT_EQ(Receive(p, 0, 1, 1000, &back), ORU_E_TIMEOUT);
  EXPECT_GE(clock_.Clock().ElapsedMs() - before, 5000);

  // Busy for 30 polls: ready after 3 s; busy for 60: not ready after 5 s.
  player_->SetFaults({.busy_polls = 30});
  uint8_t info[kDeviceInfoSize];
  EXPECT_EQ(p.OruCommGetDeviceInfo(info), ORU_S_OK);
  // 30 polls in 3 s make 100 ms each; 60 would need 6 s, which is past the 5 s limit.
  player_->SetFaults({.busy_polls = 60});
  EXPECT_EQ(p.OruCommGetDeviceInfo(info), ORU_E_NOT_READY);

  player_->SetFaults({.write_timeout = true});
  EXPECT_EQ(p.OruSendRequest("CORUDATA"), ORU_E_TIMEOUT);

  // Unplugged in the middle of a send.
  player_->SetFaults({.unplug_at_step = player_->Steps() + 6});
  // The step is set relative to the player's current count, so the earlier cases in this test do
  // not shift the point of unplugging.
  EXPECT_EQ(Send(p, 0, 30, Content(40000, 2)), ORU_E_DEVICE_GONE);
  uint32_t status = 0;
  EXPECT_EQ(p.OruCommGetStatus(&status), ORU_E_DEVICE_GONE);
  EXPECT_FALSE(player_->FindFile(30));
  hw_.Close();
  // Closing and opening again does not bring an unplugged player back.
  EXPECT_EQ(hw_.Open(), ORU_E_DEVICE_GONE);
}

// Builds the common part of a descriptor, as a channel would.
class DescriptorOwner : public OruFileOwner {
 public:
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override {
    // Cleared first, so nothing left in the caller's buffer reaches the player; the fid and length
    // go to the same offsets as in NamingDescriptor.
    std::memset(descriptor, 0, kOruFileDescSize);
    WriteLE32(descriptor, static_cast<uint32_t>(info.GetInt("fid")));
    WriteLE32(descriptor + 8, static_cast<uint32_t>(info.GetInt("length")));
    return ORU_S_OK;
  }
};

TEST_F(ProtocolEmulatorTest, TransferObjectsSendThroughTheProtocol) {
  DescriptorOwner owner;
  const Bytes content = Content(40000, 3);
  std::unique_ptr<OruFile> file;
  // The transfer object takes ownership of its protocol but gets the owner and the hardware by
  // plain pointer, so both must outlive it.
  ASSERT_EQ(CreateOruFileBeryl(1, &owner, std::make_unique<OruProtocol>(&hw_), &file), ORU_S_OK);
  // Six writes, five of 7000 bytes and a last one of 5000; cutting the stream into blocks is left
  // to the transfer object.
  for (size_t at = 0; at < content.size(); at += 7000) {
    ASSERT_EQ(file->Write(content.data() + at, static_cast<uint32_t>(std::min<size_t>(7000, content.size() - at))),
              ORU_S_OK);
  }
  OruInfoFile info;
  info.SetInt("fid", 0x4010);
  info.SetInt("length", 40000);
  // The fid and length are given at the end, when the owner turns them into the descriptor that
  // closes the send.
  ASSERT_EQ(file->Finish(info), ORU_S_OK);
  // Destroying the object also ends the protocol it owns, so the lock count can be checked after
  // this line.
  file.reset();
  EXPECT_EQ(player_->FindFile(0x4010)->content, content);
  EXPECT_EQ(player_->LockCount(), 0);

  // A full player during the second block: the write is aborted and the lock given back.
  player_->SetFaults({.full_before_block = 1});
  ASSERT_EQ(CreateOruFileBeryl(0, &owner, std::make_unique<OruProtocol>(&hw_), &file), ORU_S_OK);
  // One call carries the whole content, so the error from the second block comes back from this
  // write. Finish is not called; dropping the object is enough to leave the player idle and
  // unlocked.
  EXPECT_EQ(file->Write(content.data(), 40000), ORU_E_NO_SPACE);
  file.reset();
  EXPECT_EQ(player_->Aborts(), 1);
  EXPECT_EQ(player_->LockCount(), 0);
  EXPECT_TRUE(player_->IsIdle());
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

}  // namespace
}  // namespace oru_test
