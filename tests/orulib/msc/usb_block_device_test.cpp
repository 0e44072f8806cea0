// The USB mass-storage block device against the emulated player over a disk image: the bulk-only
// commands and their chunks, the status checks, the remote-call framing of product 0x5202, every custom
// command's parameters, and a sector round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orulib/memorydb/memory_db.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/usb_block_device.h"
#include "orulib/protocol/scripted_peer.h"
#include "tests/orulib/msc/emulated_player_fixture.h"

namespace oru_test {
namespace {

using namespace oru;
using Strings = std::vector<std::string>;

Bytes SectorPattern(uint32_t count, uint8_t seed) { return Pattern(size_t{count} * kSectorSize, seed); }

// ---- Golden bytes against a scripted player ----

class ScriptedMsc : public ScriptedPeer {
 public:
  explicit ScriptedMsc(uint32_t product_id) : product_id_(product_id) {}
  // The device chooses its sector framing by this id: 0x5210 gets the bulk-only wrappers and
  // 0x5202 the remote calls.
  oru::OruResult GetProductId(uint32_t* id) override {
    *id = product_id_;
    return oru::ORU_S_OK;
  }

 private:
  uint32_t product_id_;
};

// Builds the 13-byte bulk-only status: signature, the tag of the command it answers, the residue
// (bytes asked for minus bytes moved) and the status byte, where 0 means success. Tag and residue
// are little-endian.
Bytes Csw(uint32_t tag, uint32_t residue = 0, uint8_t status = 0) {
  Bytes c = {'U', 'S', 'B', 'S', 0, 0, 0, 0, 0, 0, 0, 0, status};
  oru::WriteLE32(&c[4], tag);
  oru::WriteLE32(&c[8], residue);
  return c;
}

// The peer is scripted first and the calls run afterwards. Write gives the bytes the device must
// send and Read the answer it gets. A wrapper is 31 bytes: signature, tag, data length, direction,
// unit, command length and a 16-byte command block. Tags count up from 1.
TEST(UsbBlockDeviceWireTest, WrappersAndCommandBlocksByteForByte) {
  ScopedVirtualClock clock;
  ScriptedMsc peer(0x5210);
  // The wrapper announces 0x200 = 512 bytes while the command block asks for 36, so a 36-byte
  // answer with a residue of 476 has to be accepted for an inquiry.
  const Bytes inquiry = {'U', 'S', 'B', 'C', 1, 0, 0, 0, 0x00, 0x02, 0, 0, 0x80, 0, 6,
                         0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Wrapper fields are little-endian but the command block is big-endian: 0x400 = 1024 bytes for
  // two sectors, then block address 0x01020304 and count 0x0002. Mixing the two orders would show
  // in these bytes.
  const Bytes read10 = {'U', 'S', 'B', 'C', 2, 0, 0, 0, 0x00, 0x04, 0, 0, 0x80, 0, 10,
                        0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0};
  // Direction 0x00 marks data going out to the player; 0x80 in the other wrappers marks data
  // coming in.
  const Bytes write10 = {'U', 'S', 'B', 'C', 3, 0, 0, 0, 0x00, 0x02, 0, 0, 0x00, 0, 10,
                         0x2A, 0, 0, 0, 0, 9, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
  const Bytes capacity = {'U', 'S', 'B', 'C', 4, 0, 0, 0, 8, 0, 0, 0, 0x80, 0, 10,
                          0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // There is no data stage, so length and direction are zero and the status follows the wrapper
  // directly. The start bit in the command block is clear, which makes the command a stop.
  const Bytes stop = {'U', 'S', 'B', 'C', 5, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 10,
                      0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes data = SectorPattern(2, 1);
  const Bytes sector = SectorPattern(1, 2);
  peer.Write(inquiry).Read(Bytes(36, 0x20)).Read(Csw(1, 512 - 36));  // 36 of 512 bytes: its residue stands
  peer.Write(read10).Read(data).Read(Csw(2));
  peer.Write(write10).Write(sector).Read(Csw(3));
  // The answer is two big-endian words: the last block address 0x000F423F = 999999 and the block
  // size 0x200 = 512.
  peer.Write(capacity).Read({0x00, 0x0F, 0x42, 0x3F, 0, 0, 2, 0}).Read(Csw(4));
  peer.Write(stop).Read(Csw(5));

  std::unique_ptr<UsbMassStorageDeviceImpl> device;
  ASSERT_EQ(CreateUsbMassStorageDevice(&peer, &device), ORU_S_OK);
  ASSERT_EQ(device->Initialize(), ORU_S_OK);
  Bytes got(1024);
  ASSERT_EQ(device->ReadSectors(0, 0x01020304, 2, got.data()), ORU_S_OK);
  EXPECT_EQ(got, data);
  ASSERT_EQ(device->WriteSectors(0, 9, 1, sector.data()), ORU_S_OK);
  // The fields are filled beforehand so that the checks below prove Identity overwrites the model
  // and the flag instead of leaving them.
  DeviceIdentity identity;
  std::strcpy(identity.model, "old");
  identity.flag = 9;
  ASSERT_EQ(device->Identity(0, &identity), ORU_S_OK);
  EXPECT_EQ(identity.sector_count, 999999u);  // the word itself, not plus one
  EXPECT_STREQ(identity.model, "");
  EXPECT_EQ(identity.flag, 0);
  ASSERT_EQ(device->Flush(0), ORU_S_OK);
  EXPECT_EQ(device->Identity(0, nullptr), ORU_S_OK);  // no traffic
  // Holds only when the whole script has been used up, so a step left out by the device fails
  // here. It comes after the call with a null identity, which must not use the script.
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.LastReadTimeout(), kMscTransferTimeoutMs);
}

TEST(UsbBlockDeviceWireTest, RemoteCallHeaderAndTrailer) {
  ScopedVirtualClock clock;
  ScriptedMsc peer(0x5202);
  // A request or reply header is 64 bytes with five little-endian words at the front and zeros
  // behind them. In a request the code selects the call: 0 no operation, 1 read, 2 write.
  auto header = [](uint32_t sequence, uint32_t code, uint32_t length, uint32_t first, uint32_t count) {
    Bytes h(64, 0);
    oru::WriteLE32(&h[0], sequence);
    oru::WriteLE32(&h[4], code);
    oru::WriteLE32(&h[8], length);
    oru::WriteLE32(&h[12], first);
    oru::WriteLE32(&h[16], count);
    return h;
  };
  const Bytes trailer(kRemoteCallTrailer.begin(), kRemoteCallTrailer.end());
  // Flipping one bit of the last byte shows that the trailer is compared to its very end.
  Bytes bad_trailer = trailer;
  bad_trailer[63] ^= 0x80;
  // Synchronisation: a reply with one trailer byte changed fails the attempt; the next one works, then one
  // no-operation call.
  Bytes reply1 = header(1, 0, 0, 0, 0);
  // While synchronising, header and trailer arrive in a single read. From the no-operation call
  // on, the script hands them over in separate reads.
  reply1.insert(reply1.end(), bad_trailer.begin(), bad_trailer.end());
  Bytes reply2 = header(2, 0, 0, 0, 0);
  reply2.insert(reply2.end(), trailer.begin(), trailer.end());
  peer.Write(header(1, 0, 0, 0, 0)).Read(reply1);
  // The failed attempt used up sequence number 1, so the retry carries 2. The no-operation call
  // takes 3, the read 4 and the write 5.
  peer.Write(header(2, 0, 0, 0, 0)).Read(reply2);
  peer.Write(header(3, 0, 0, 0, 0)).Read(header(3, 0, 0, 0, 0)).Read(trailer);
  const Bytes data = SectorPattern(3, 5);
  // A read request has length 0, and its reply announces 3 * 512 = 1536 bytes, which come between
  // header and trailer. A write reverses this: the request carries the length and the data follows
  // it at once.
  peer.Write(header(4, 1, 0, 77, 3)).Read(header(4, 0, 1536, 0, 0)).Read(data).Read(trailer);
  peer.Write(header(5, 2, 1536, 80, 3)).Write(data).Read(header(5, 0, 0, 0, 0)).Read(trailer);

  std::unique_ptr<UsbMassStorageDeviceImpl> device;
  ASSERT_EQ(CreateUsbMassStorageDevice(&peer, &device), ORU_S_OK);
  ASSERT_EQ(device->Initialize(), ORU_S_OK);
  Bytes got(1536);
  ASSERT_EQ(device->ReadSectors(0, 77, 3, got.data()), ORU_S_OK);
  EXPECT_EQ(got, data);
  ASSERT_EQ(device->WriteSectors(0, 80, 3, data.data()), ORU_S_OK);
  EXPECT_TRUE(peer.Finished());
}

// ---- Against the emulated player ----

class UsbBlockDeviceTest : public EmulatedPlayerTest {};

TEST_F(UsbBlockDeviceTest, InitializeAndIdentityOfA128MiBDisk) {
  Start();
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  EXPECT_EQ(device_->ProductId(), 0x5210u);
  DeviceIdentity identity;
  ASSERT_EQ(device_->Identity(0, &identity), ORU_S_OK);
  // The player answers its last block address; the device reports that word as the count.
  EXPECT_EQ(identity.sector_count, 128 * kMiB / 512 - 1);
  // Initialize costs one INQUIRY, and the capacity is asked for only when Identity needs it. 128
  // MiB are 262144 sectors, so the last address, and the count reported, is 262143.
  EXPECT_EQ(player_->Transcript(), (Strings{"INQUIRY tag=1", "READ CAPACITY tag=2"}));
  // Initialize starts the numbering again.
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  EXPECT_EQ(player_->Transcript().back(), "INQUIRY tag=1");
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

// 130 sectors split into 64 + 64 + 2, and each chunk starts where the one before ended: 5, 69,
// 133.
TEST_F(UsbBlockDeviceTest, SectorsRoundTripInChunksOf64) {
  StartInitialised();
  // The player refuses sector commands until the host holds the bus. This custom command takes no
  // bulk-only tag, which is why the first write below has tag 2, right after the INQUIRY.
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  player_->ClearLog();
  const Bytes data = SectorPattern(130, 3);
  ASSERT_EQ(device_->WriteSectors(0, 5, 130, data.data()), ORU_S_OK);
  EXPECT_EQ(player_->Transcript(), (Strings{"WRITE(10) tag=2 lba=5 count=64", "WRITE(10) tag=3 lba=69 count=64",
                                            "WRITE(10) tag=4 lba=133 count=2"}));
  EXPECT_EQ(ReadImage(image_, 5 * 512, data.size()), data);
  // Sectors 4 and 135 border the range written, 5 to 134, and must still be zero.
  EXPECT_EQ(ReadImage(image_, 4 * 512, 512), Bytes(512, 0));
  EXPECT_EQ(ReadImage(image_, 135 * 512, 512), Bytes(512, 0));
  player_->ClearLog();
  Bytes got(data.size());
  // The first argument differs from the one used for writing, yet the same sectors come back.
  ASSERT_EQ(device_->ReadSectors(7, 5, 130, got.data()), ORU_S_OK);
  EXPECT_EQ(got, data);
  EXPECT_EQ(player_->Transcript(), (Strings{"READ(10) tag=5 lba=5 count=64", "READ(10) tag=6 lba=69 count=64",
                                            "READ(10) tag=7 lba=133 count=2"}));
  // The last sector of the image, and a count of 0 (no traffic).
  ASSERT_EQ(device_->WriteSectors(0, 262143, 1, data.data()), ORU_S_OK);
  ASSERT_EQ(device_->ReadSectors(0, 262143, 1, got.data()), ORU_S_OK);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, data.begin()));
  player_->ClearLog();
  EXPECT_EQ(device_->ReadSectors(0, 0, 0, got.data()), ORU_S_OK);
  EXPECT_EQ(device_->WriteSectors(0, 0, 0, got.data()), ORU_S_OK);
  EXPECT_TRUE(player_->CommandLog().empty());
  EXPECT_TRUE(player_->IsIdle());
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(UsbBlockDeviceTest, FailuresStopAtTheFailingChunk) {
  StartInitialised();
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  player_->ClearLog();
  Bytes buffer(130 * 512);
  // Past the end of the disk: the second chunk fails, the third is not sent.
  EXPECT_EQ(device_->ReadSectors(0, 262143 - 70, 130, buffer.data()), ORU_E_FAIL);
  // The read starts at 262073. Its first chunk ends at 262136; the second would run from 262137 to
  // 262200, past the last sector 262143.
  EXPECT_EQ(player_->Transcript().size(), 2u);
  // Without the bus the player keeps its disk.
  ASSERT_EQ(device_->ReleaseBus(), ORU_S_OK);
  EXPECT_EQ(device_->ReadSectors(0, 0, 1, buffer.data()), ORU_E_FAIL);
  EXPECT_EQ(device_->WriteSectors(0, 0, 1, buffer.data()), ORU_E_FAIL);
  // The read past the end adds no entry here: it is an ordinary failed command, while using the
  // disk without the bus is a breach of protocol.
  EXPECT_EQ(player_->ProtocolErrors(),
            (Strings{"disk read while the player holds its disk", "disk write while the player holds its disk"}));
  EXPECT_EQ(ReadImage(image_, 0, 512), Bytes(512, 0));
  // A player that went away.
  player_->Unplug();
  // A missing player has its own result, apart from ORU_E_FAIL, for sector commands and custom
  // commands alike.
  EXPECT_EQ(device_->ReadSectors(0, 0, 1, buffer.data()), ORU_E_DEVICE_GONE);
  EXPECT_EQ(device_->Ping(), ORU_E_DEVICE_GONE);
}

// Every status is checked; a failing command leaves the pipe ready for the next one.
TEST_F(UsbBlockDeviceTest, StatusChecks) {
  struct Case {
    const char* name;
    MscFaults faults;
    char operation;  // 'r' read 2 sectors, 'w' write 2, 'c' capacity, 'i' inquiry, 'f' flush
    OruResult expected;
  };
  // Data commands need their full length, a zero residue and a matching, successful status. The
  // inquiry is the exception for length: 5 bytes are enough, as long as its status is good. A
  // missing status is a timeout, not a plain failure.
  const Case cases[] = {
      {"status 1 where the data was due (early status)", {.fail = {{kScsiRead10, 1}}}, 'r', ORU_E_FAIL},
      {"status 1 after the data", {.fail_after_data = {{kScsiRead10, 1}}}, 'r', ORU_E_FAIL},
      {"status 1 after written data", {.fail_after_data = {{kScsiWrite10, 1}}}, 'w', ORU_E_FAIL},
      {"half the data", {.short_data = {{kScsiRead10, 512}}}, 'r', ORU_E_FAIL},
      {"a residue on a read", {.residue = {{kScsiRead10, 4}}}, 'r', ORU_E_FAIL},
      {"a residue on a write", {.residue = {{kScsiWrite10, 512}}}, 'w', ORU_E_FAIL},
      {"signature", {.bad_signature = 1}, 'r', ORU_E_FAIL},
      {"tag", {.wrong_tag = 1}, 'w', ORU_E_FAIL},
      {"no status", {.silent_status = 1}, 'r', ORU_E_TIMEOUT},
      {"capacity of 4 bytes", {.short_data = {{kScsiReadCapacity, 4}}}, 'c', ORU_E_FAIL},
      {"capacity refused", {.fail = {{kScsiReadCapacity, 1}}}, 'c', ORU_E_FAIL},
      {"inquiry refused", {.fail_after_data = {{kScsiInquiry, 1}}}, 'i', ORU_E_FAIL},
      {"inquiry of 5 bytes", {.short_data = {{kScsiInquiry, 5}}}, 'i', ORU_S_OK},
      {"stop refused", {.fail = {{kScsiStartStopUnit, 1}}}, 'f', ORU_E_FAIL},
      {"stop with a wrong tag", {.wrong_tag = 1}, 'f', ORU_E_FAIL},
  };
  // One device serves all the cases, so anything a failure left in the pipe would also disturb the
  // cases after it.
  StartInitialised();
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  const Bytes data = SectorPattern(2, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_->SetFaults(c.faults);
    Bytes buffer(1024, 0xEE);
    DeviceIdentity identity;
    // A value no answer here would give, so that an Identity that fails after changing the struct
    // is noticed.
    identity.sector_count = 42;
    switch (c.operation) {
      case 'r': EXPECT_EQ(device_->ReadSectors(0, 10, 2, buffer.data()), c.expected); break;
      case 'w': EXPECT_EQ(device_->WriteSectors(0, 10, 2, data.data()), c.expected); break;
      case 'c':
        EXPECT_EQ(device_->Identity(0, &identity), c.expected);
        EXPECT_EQ(identity.sector_count, 42u);  // left as it was
        break;
      case 'i': EXPECT_EQ(device_->Initialize(), c.expected); break;
      case 'f': EXPECT_EQ(device_->Flush(0), c.expected); break;
    }
    // The player must not be stuck in the middle of a transfer. The read that follows runs without
    // resetting the faults, so a READ(10) fault has to be spent by the command under test.
    EXPECT_TRUE(player_->IsIdle());
    // The next command works.
    ASSERT_EQ(device_->ReadSectors(0, 10, 2, buffer.data()), ORU_S_OK);
  }
  // A refused READ CAPACITY answers its 13-byte status where 8 bytes were asked for: on the bus, an overflow.
  EXPECT_EQ(player_->ProtocolErrors(), Strings{"overflow: the host read 8 of a 13-byte transfer"});
}

// 130 sectors make ten calls of 12 and one of 10. Initialize uses sequence numbers 1 and 2 and the
// write 3 to 13, so the read begins at 14 and ends at 24. Its last call starts at 100 + 120 = 220.
// The sector calls work here without requesting the bus.
TEST_F(UsbBlockDeviceTest, RemoteCallChunksOf12) {
  StartInitialised(128 * kMiB, kRemoteCallProductId);
  const Bytes data = SectorPattern(130, 4);
  ASSERT_EQ(device_->WriteSectors(0, 100, 130, data.data()), ORU_S_OK);
  EXPECT_EQ(ReadImage(image_, 100 * 512, data.size()), data);
  player_->ClearLog();
  Bytes got(data.size());
  ASSERT_EQ(device_->ReadSectors(0, 100, 130, got.data()), ORU_S_OK);
  EXPECT_EQ(got, data);
  Strings expected;
  for (uint32_t i = 0; i < 10; ++i) {
    expected.push_back("RC read seq=" + std::to_string(14 + i) + " first=" + std::to_string(100 + 12 * i) +
                       " count=12");
  }
  expected.push_back("RC read seq=24 first=220 count=10");
  EXPECT_EQ(player_->Transcript(), expected);
  player_->ClearLog();
  // An exact multiple of 12 must not produce an extra call with a count of 0.
  ASSERT_EQ(device_->ReadSectors(0, 0, 24, got.data()), ORU_S_OK);
  EXPECT_EQ(player_->Transcript(), (Strings{"RC read seq=25 first=0 count=12", "RC read seq=26 first=12 count=12"}));
  // Identity and Flush use the bulk-only commands on every product.
  DeviceIdentity identity;
  ASSERT_EQ(device_->Identity(0, &identity), ORU_S_OK);
  EXPECT_EQ(identity.sector_count, 262143u);
  ASSERT_EQ(device_->Flush(0), ORU_S_OK);
  // No bus or firmware commands on this product, and no traffic for them.
  player_->ClearLog();
  EXPECT_EQ(device_->RequestBus(), ORU_E_FAIL);
  EXPECT_EQ(device_->ReleaseBus(), ORU_E_FAIL);
  EXPECT_EQ(device_->UpgradeFirmware(), ORU_E_FAIL);
  EXPECT_TRUE(player_->CommandLog().empty());
  EXPECT_TRUE(player_->ProtocolErrors().empty());
}

TEST_F(UsbBlockDeviceTest, RemoteCallSynchronisation) {
  Start(8 * kMiB, kRemoteCallProductId);
  // Four replies with a changed trailer: the fifth attempt works, then the no-operation call.
  player_->SetFaults({.rc_bad_trailer = 4});
  // Each attempt takes a new sequence number, also after a failure, so the fifth attempt has 5 and
  // the closing no-operation call 6.
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  EXPECT_EQ(player_->Transcript(), (Strings{"RC nop seq=1", "RC nop seq=2", "RC nop seq=3", "RC nop seq=4",
                                            "RC nop seq=5", "RC nop seq=6"}));
  // Five: Initialize fails after five attempts.
  player_->ClearLog();
  player_->SetFaults({.rc_bad_trailer = 5});
  EXPECT_EQ(device_->Initialize(), ORU_E_FAIL);
  // Five entries mean that neither a sixth attempt nor the closing no-operation call was sent.
  EXPECT_EQ(player_->Transcript().size(), 5u);
  // A wrong sequence number fails an attempt too.
  player_->ClearLog();
  player_->SetFaults({.rc_wrong_sequence = 1});
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  // One failed attempt, one good one and the closing no-operation call make three.
  EXPECT_EQ(player_->Transcript().size(), 3u);
}

TEST_F(UsbBlockDeviceTest, RemoteCallRepliesThatAreRefused) {
  StartInitialised(8 * kMiB, kRemoteCallProductId);
  Bytes buffer(12 * 512, 0xEE);
  // A reply announcing more than the chunk: refused before anything is read or copied.
  player_->SetFaults({.rc_long_reply = 1});
  EXPECT_EQ(device_->ReadSectors(0, 0, 12, buffer.data()), ORU_E_FAIL);
  // The buffer still holds its filler, which proves that no part of the oversized reply was
  // copied. The refused reply is not read to its end, so the cases after it need a new pipe.
  EXPECT_EQ(buffer, Bytes(12 * 512, 0xEE));
  Start(8 * kMiB, kRemoteCallProductId);  // a fresh pipe
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  player_->SetFaults({.rc_wrong_sequence = 1});
  EXPECT_EQ(device_->ReadSectors(0, 0, 1, buffer.data()), ORU_E_FAIL);
  Start(8 * kMiB, kRemoteCallProductId);
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  player_->SetFaults({.rc_failure = 1});
  EXPECT_EQ(device_->ReadSectors(0, 0, 1, buffer.data()), ORU_E_FAIL);
  EXPECT_TRUE(player_->IsIdle());  // no trailer after a failure
  player_->SetFaults({.rc_bad_trailer = 1});
  EXPECT_EQ(device_->WriteSectors(0, 0, 1, buffer.data()), ORU_E_FAIL);
  // 8 MiB are 16384 sectors, numbered 0 to 16383, so this is the first address past the end. No
  // new pipe is started after the reported failure, the changed trailer or this refusal; the final
  // read shows that the calls stay in step.
  EXPECT_EQ(device_->ReadSectors(0, 16384, 1, buffer.data()), ORU_E_FAIL);  // past the end
  EXPECT_EQ(device_->ReadSectors(0, 0, 1, buffer.data()), ORU_S_OK);
}

// Each custom command as the player receives it: code, parameter bytes and what the caller gets.
TEST_F(UsbBlockDeviceTest, CustomCommandsAndTheirParameters) {
  StartInitialised();
  // Custom commands are numbered by a counter of their own, set here so that the first one below
  // carries 100.
  SetFx2SequenceForTesting(100);
  // Searches the log from its end and skips other kinds, since ReleaseBus, for one, also sends a
  // SCSI command. The result is a copy because the log is local to the lambda; with no custom
  // command logged it is a default MscCommand.
  auto last = [&] {
    const std::vector<MscCommand> log = player_->CommandLog();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->kind == MscCommand::kCustom) return *it;
    }
    return MscCommand{};
  };
  // Reads a little-endian word. Each byte is widened to 32 unsigned bits before the shift, so a
  // top byte of 0x80 or more does not run into the sign bit of an int.
  auto word = [](const MscCommand& c, int offset) {
    return uint32_t{c.params[offset]} | uint32_t{c.params[offset + 1]} << 8 | uint32_t{c.params[offset + 2]} << 16 |
           uint32_t{c.params[offset + 3]} << 24;
  };
  const std::array<uint8_t, 32> zeros{};

  EXPECT_EQ(device_->SetTime(0x11223344, 0x55667788), ORU_S_OK);
  EXPECT_EQ(last().code, kCustomSetTime);
  EXPECT_EQ(last().tag, 100u);
  EXPECT_EQ(word(last(), 0), 0x11223344u);
  EXPECT_EQ(word(last(), 4), 0x11223344u);  // the first argument twice
  EXPECT_EQ(word(last(), 8), 0x55667788u);
  EXPECT_EQ(player_->TimeWords(), (std::array<uint32_t, 3>{0x11223344, 0x11223344, 0x55667788}));

  // The 32 parameter bytes hold one byte for the number, up to 30 bytes of text and a closing
  // zero, so the last ten of these 40 letters are dropped.
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  EXPECT_EQ(device_->DisplayText(7, forty), ORU_S_OK);
  EXPECT_EQ(last().code, kCustomDisplayText);
  EXPECT_EQ(last().params[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last().params[1]), 30), forty.substr(0, 30));
  EXPECT_EQ(last().params[31], 0);
  EXPECT_EQ(player_->Displayed(), (std::pair<uint8_t, std::string>{7, forty.substr(0, 30)}));
  // A character is never cut: 29 letters and a two-byte one leave the two-byte one out.
  EXPECT_EQ(device_->DisplayText(1, std::string(29, 'x') + "\xC3\xA9z"), ORU_S_OK);
  // 29 + 2 = 31 bytes would exceed the 30 allowed. The text ends there: the 'z' behind the
  // two-byte character is not moved up, although it would fit.
  EXPECT_EQ(player_->Displayed().second, std::string(29, 'x'));

  EXPECT_EQ(device_->DeviceCommand10(1, 0xFFFFFFFF, 3), ORU_S_OK);
  EXPECT_EQ(last().code, kCustomCommand10);
  EXPECT_EQ(player_->Command10s().back(), (std::array<uint32_t, 3>{1, 0xFFFFFFFF, 3}));
  EXPECT_EQ(device_->DeviceCommand11(0xBEEF, 0x7F), ORU_S_OK);
  EXPECT_EQ(last().code, kCustomCommand11);
  // The two arguments travel as the second and third word; the first word is 0.
  EXPECT_EQ(player_->Command11s().back(), (std::array<uint32_t, 3>{0, 0xBEEF, 0x7F}));

  // The third value has its top bit set, so a signed conversion on the way would show.
  player_->SetDeviceValues(5, 6, 0x80000000);
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(device_->GetDeviceValues(&a, &b, &c), ORU_S_OK);
  EXPECT_EQ(last().params, zeros);
  EXPECT_EQ((std::array<uint32_t, 3>{a, b, c}), (std::array<uint32_t, 3>{5, 6, 0x80000000}));

  // Text replies: each command's own text, at most 504 characters.
  struct TextCase {
    uint8_t code;
    OruResult (UsbMassStorageDeviceImpl::*get)(std::string*);
  };
  const TextCase texts[] = {{kCustomDeviceInfo, &UsbMassStorageDeviceImpl::GetDeviceInfoText},
                            {kCustomBatteryInfo, &UsbMassStorageDeviceImpl::GetBatteryInfoText},
                            {kCustomStorageInfo, &UsbMassStorageDeviceImpl::GetStorageInfoText},
                            {kCustomExtraInfo, &UsbMassStorageDeviceImpl::GetExtraInfoText}};
  for (const TextCase& t : texts) {
    player_->SetInfoText(t.code, "text of " + std::to_string(t.code) + "\nsecond=line\n");
    std::string text;
    // The operator ->* needs the raw pointer, as unique_ptr does not provide it.
    EXPECT_EQ((device_.get()->*t.get)(&text), ORU_S_OK);
    EXPECT_EQ(last().code, t.code);
    EXPECT_EQ(last().params, zeros);
    EXPECT_EQ(text, "text of " + std::to_string(t.code) + "\nsecond=line\n");
  }
  player_->SetInfoText(kCustomExtraInfo, std::string(600, 'q'));
  std::string text = "untouched";
  EXPECT_EQ(device_->GetExtraInfoText(&text), ORU_S_OK);
  EXPECT_EQ(text, std::string(504, 'q'));
  // A negative player result leaves the text alone and comes back as it is.
  player_->SetFaults({.results = {{kCustomStorageInfo, static_cast<int32_t>(0x80004001u)}}});
  text = "untouched";
  // The player's result 0x80004001 is handed through as it is, not turned into ORU_E_FAIL.
  EXPECT_EQ(device_->GetStorageInfoText(&text), ORU_E_NOTIMPL);
  EXPECT_EQ(text, "untouched");
  player_->SetFaults({});

  // Commands without parameters.
  struct Simple {
    uint8_t code;
    OruResult (UsbMassStorageDeviceImpl::*run)();
  };
  // The order matters: the bus is requested and then released, so the later check that it is not
  // held also proves that ReleaseBus took effect.
  const Simple simple[] = {{kCustomRequestBus, &UsbMassStorageDeviceImpl::RequestBus},
                           {kCustomReleaseBus, &UsbMassStorageDeviceImpl::ReleaseBus},
                           {kCustomUpgradeFirmware, &UsbMassStorageDeviceImpl::UpgradeFirmware},
                           {kCustomPing, &UsbMassStorageDeviceImpl::Ping}};
  for (const Simple& s : simple) {
    EXPECT_EQ((device_.get()->*s.run)(), ORU_S_OK);
    EXPECT_EQ(last().code, s.code);
    EXPECT_EQ(last().params, zeros);
  }
  EXPECT_EQ(player_->Upgrades(), 1);
  EXPECT_FALSE(player_->BusHeld());
  EXPECT_TRUE(player_->ProtocolErrors().empty());
  // The clock is virtual and moves when something waits, so zero means that no command above had
  // to sleep.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 0);
}

TEST_F(UsbBlockDeviceTest, ReleaseBusStopsTheUnitFirstAndGoesOnWhenThatFails) {
  StartInitialised();
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  player_->ClearLog();
  SetFx2SequenceForTesting(9);
  player_->SetFaults({.fail = {{kScsiStartStopUnit, 1}}});
  // A refused stop must not keep the bus with the host, so its error is dropped and the release is
  // sent all the same. The two numbers show the separate counters: tag 2 follows the INQUIRY and
  // sequence 9 is the one set above.
  EXPECT_EQ(device_->ReleaseBus(), ORU_S_OK);
  EXPECT_EQ(player_->Transcript(), (Strings{"START STOP UNIT tag=2", "CUSTOM 2 seq=9"}));
  EXPECT_FALSE(player_->BusHeld());
}

TEST_F(UsbBlockDeviceTest, TimeOutsOfTheCustomCommands) {
  StartInitialised();
  // The database rebuild may take 30 s of polls; other commands 10 s.
  player_->SetRebuildHandler([](EmulatedMscPlayer&) { return 0; });
  player_->SetFaults({.nak_polls = {{kCustomRebuildDatabase, 100}}});
  EXPECT_EQ(device_->RebuildDatabase(), ORU_S_OK);
  // 100 polls at 200 ms each make 20 s, within the limit for a rebuild but twice what other
  // commands are allowed.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 100 * 200);
  player_->SetFaults({.nak_polls = {{kCustomRebuildDatabase, 1000}}});
  const int64_t before = clock_.Clock().ElapsedMs();
  EXPECT_EQ(device_->RebuildDatabase(), ORU_E_TIMEOUT);
  // 1000 polls would take 200 s. The command gives up one 200 ms interval after its limit, and
  // Ping below does the same after 10 s.
  EXPECT_EQ(clock_.Clock().ElapsedMs() - before, 30000 + 200);
  StartInitialised();  // a fresh player: the last one still waits for polls
  player_->SetFaults({.nak_polls = {{kCustomPing, 1000}}});
  // The clock is not assumed to start at zero again with the new player, so the time is measured
  // as a difference.
  const int64_t ping = clock_.Clock().ElapsedMs();
  EXPECT_EQ(device_->Ping(), ORU_E_TIMEOUT);
  EXPECT_EQ(clock_.Clock().ElapsedMs() - ping, 10000 + 200);
  // Unacknowledged and unanswered commands.
  StartInitialised();
  player_->SetFaults({.unacknowledged = {{kCustomPing, 1}}});
  EXPECT_EQ(device_->Ping(), ORU_E_FAIL);
  player_->SetFaults({.bad_response = {{kCustomPing, 1}}});
  EXPECT_EQ(device_->Ping(), ORU_E_FAIL);
  player_->SetFaults({.silent_polls = 2});
  EXPECT_EQ(device_->Ping(), ORU_S_OK);  // each silent poll is tried again
  EXPECT_TRUE(player_->IsIdle());
}

TEST_F(UsbBlockDeviceTest, RebuildDatabaseLeavesADatabaseTheStoreLoads) {
  StartInitialised();
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  // Formatting goes through the device's sector commands, so the host has to hold the bus for it
  // and give it back before the player can rebuild.
  ASSERT_EQ(Kmfs::Format(device_.get(), Kmfs::kWholeDisk), ORU_S_OK);
  // Not while the host holds the disk.
  EXPECT_EQ(device_->RebuildDatabase(), ORU_E_FAIL);
  ASSERT_EQ(device_->ReleaseBus(), ORU_S_OK);
  // The player writes through the runtime the host launched.
  ASSERT_EQ(device_->RebuildDatabase(), ORU_S_OK);
  // The refused attempt is counted as well: one refused and one done make two.
  EXPECT_EQ(player_->Rebuilds(), 2);
  // The runtime is taken down before the volume is read from the image, and its absence is also
  // what the later rebuild without a runtime starts from.
  ReleaseRPlatform();
  DestroyRPlatform();
  const auto image = ReadVolumeFile(image_, 2, "var/smalldb");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, DefaultDatabaseImage());
  auto stream = MakeRef<BufferStream>();
  uint32_t n = 0;
  ASSERT_EQ(stream->Write(image->data(), static_cast<uint32_t>(image->size()), &n), ORU_S_OK);
  // Writing leaves the position at the end, so without going back to the start Load would find
  // nothing to read.
  stream->Seek(0);
  auto db = MakeRef<MemoryDB>(8, 3);
  ASSERT_EQ(db->Load(stream.get(), false), ORU_S_OK);
  EXPECT_EQ(db->FindField("fid"), 0);
  EXPECT_GE(db->FindField("artist"), 0);
  // With no runtime running the player makes one for the work; a scripted image replaces the default.
  const std::vector<uint8_t> other = {1, 2, 3};
  player_->SetDatabaseImage(other);
  ASSERT_EQ(device_->RebuildDatabase(), ORU_S_OK);
  EXPECT_EQ(oru::CurrentFsCore(), nullptr);  // and it is gone again
  EXPECT_EQ(ReadVolumeFile(image_, 2, "var/smalldb"), other);
  // A disk without a volume: the player reports a failure.
  Start();
  ASSERT_EQ(device_->Initialize(), ORU_S_OK);
  EXPECT_EQ(device_->RebuildDatabase(), ORU_E_FAIL);
  // The failed rebuild is an ordinary result of the command and not a protocol error.
  EXPECT_EQ(player_->ProtocolErrors(), Strings{});
}

TEST_F(UsbBlockDeviceTest, ConfiguredAndDiscoveredLikeOtherEmulatedPlayers) {
  // Called for the image file it leaves behind, whose path goes into the configuration for both
  // disk players.
  Start(8 * kMiB);
  const std::string config = R"({"players": [{"path": "emu:f", "product_id": "0x500E"},
      {"path": "emu:m", "product_id": "0x5210", "image": ")" + image_ + R"("},
      {"path": "emu:g", "product_id": "0x5202", "mass_storage": true, "image": ")" + image_ + R"("}]})";
  EmulatedDevices devices = LoadEmulatorDevices(config);
  // The 0x500E entry becomes an ordinary player. The two entries with an image become disk
  // players, the 0x5202 one marked with mass_storage. The list of all holds the three together.
  ASSERT_EQ(devices.players.size(), 1u);
  ASSERT_EQ(devices.disk_players.size(), 2u);
  ASSERT_EQ(devices.all.size(), 3u);
  EXPECT_EQ(devices.disk_players[0]->Path(), "emu:m");
  EXPECT_EQ(devices.disk_players[1]->ProductId(), 0x5202);
  // The emulated player knows its true size, 16384 sectors; Identity at the end of this test
  // reports one less, the last address.
  EXPECT_EQ(devices.disk_players[0]->SectorCount(), 8 * kMiB / 512);
  // A disk player without an image, or with one that cannot be found, is rejected while the
  // configuration is loaded.
  EXPECT_THROW(LoadEmulatorDevices(R"({"players": [{"path": "x", "product_id": "0x5210"}]})"), std::runtime_error);
  EXPECT_THROW(LoadEmulatorDevices(R"({"players": [{"path": "x", "product_id": "0x5210", "image": "/nonexistent"}]})"),
               std::runtime_error);

  // Discovery hands out a connection that reaches the disk.
  InstallEmulatedDevices(devices.all);
  // The callback takes ownership of each connection, so the connections outlive the enumeration
  // that produced them.
  struct Found : oru::UsbHardwareCallback {
    std::vector<std::unique_ptr<oru::OruHardware>> found;
    oru::OruResult OnDevice(std::unique_ptr<oru::OruHardware> hardware) override {
      found.push_back(std::move(hardware));
      return ORU_S_OK;
    }
  } found;
  for (const auto& source : oru::CurrentHardwareSources()) ASSERT_EQ(source->EnumDevices(0x5210, found), ORU_S_OK);
  // The sources are global, so they are put back before the assertions that could end the test
  // early. The connection already found keeps working, as the checks below show.
  oru::ResetHardwareSources();
  ASSERT_EQ(found.found.size(), 1u);
  ASSERT_EQ(found.found[0]->Open(), ORU_S_OK);
  EXPECT_EQ(found.found[0]->Clone()->Open(), ORU_E_BUSY);  // one holder at a time
  std::unique_ptr<UsbMassStorageDeviceImpl> device;
  // The device gets a plain pointer and the connection stays owned by the list. The list is
  // declared first, so it is destroyed after the device.
  ASSERT_EQ(CreateUsbMassStorageDevice(found.found[0].get(), &device), ORU_S_OK);
  ASSERT_EQ(device->Initialize(), ORU_S_OK);
  DeviceIdentity identity;
  ASSERT_EQ(device->Identity(0, &identity), ORU_S_OK);
  EXPECT_EQ(identity.sector_count, 8 * kMiB / 512 - 1);
}

}  // namespace
}  // namespace oru_test
