// The command protocol against a scripted player: every command's control fields, frames, blocks and
// result codes.
#include "orulib/protocol/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orulib/base/log.h"
#include "tests/orulib/protocol/scripted_peer.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {
namespace {

using namespace oru;

constexpr OruResult kOk = ORU_S_OK;

// Builds a patterned block whose first four bytes are replaced by first_word in little-endian
// order, the word by which several commands judge a block. Block(256, 0x11223344, 9) starts with
// 44 33 22 11. The size must be at least 4.
Bytes Block(size_t size, uint32_t first_word, uint8_t seed = 1) {
  Bytes b = Pattern(size, seed);
  WriteLE32(b.data(), first_word);
  return b;
}

// Puts head at the start of a 64-byte frame and leaves the rest zero; Frame64({'$', 1}) is '$',
// the state byte 1 and 62 zeros. The copy is not checked, so head may hold 64 bytes at most.
Bytes Frame64(std::initializer_list<uint8_t> head) {
  Bytes f(64, 0);
  std::copy(head.begin(), head.end(), f.begin());
  return f;
}

// The second form in which the player reports a full storage. Commands must treat it like a
// "SORUFULL" frame, so the tests feed both.
Bytes FullMarker() {
  Bytes f(64, 0);
  std::copy(kFullMarker.begin(), kFullMarker.end(), f.begin());
  return f;
}

// The data request that carries its own length: eight characters of text, then the length as a
// little-endian word at byte 8. For 100 that word is 64 00 00 00.
Bytes LengthRequest(uint32_t length) {
  Bytes f = TextFrame64("CORUDATA");
  WriteLE32(f.data() + 8, length);
  return f;
}

// One row of a test table. The script is filled in before the command runs, and the lambdas mostly
// capture locals of the test by reference, so a table must be run while those locals are alive.
struct Case {
  std::string name;
  std::function<void(ScriptedPeer&)> script;
  std::function<OruResult(OruProtocol&)> run;
  OruResult want;
};

class ProtocolTest : public ::testing::Test {
 protected:
  // As a fixture member it is in place before the test body starts and outlives the protocol
  // objects created there, so their waits pass in virtual time. Each test gets a new one.
  ScopedVirtualClock clock_;

  // Gives each case a new peer and a new protocol, so neither lock counts nor leftover steps pass
  // from one case to the next. A case passes only if the result fits and the whole script was
  // used, which also catches a command that stops too early.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ScriptedPeer peer;
      c.script(peer);
      OruProtocol protocol(&peer);
      EXPECT_EQ(c.run(protocol), c.want);
      // Checked while the protocol is still alive, so unlocks sent by its destructor come too late
      // to count. A case that ends with a lock held must unlock inside its own run function if the
      // script contains that step.
      EXPECT_TRUE(peer.Finished()) << peer.Left() << " steps left";
    }
  }
};

// These commands return the reply's first word as their value. For buttons, battery and power-on
// time 0xFFFFFFFF means failure, but for the status it is a value like any other. No script begins
// with Ready(), so a ready poll added to one of them would meet the wrong step.
TEST_F(ProtocolTest, StatusWordCommands) {
  uint32_t word = 0;
  RunCases({
      {"status is the word itself, no ready wait", [](ScriptedPeer& p) { p.Control(0x61, 0, 0, 0xF00); },
       [&](OruProtocol& o) { return o.OruCommGetStatus(&word); }, kOk},
      {"status 0xFFFFFFFF as it is", [](ScriptedPeer& p) { p.Control(0x61, 0, 0, 0xFFFFFFFF); },
       [&](OruProtocol& o) { return o.OruCommGetStatus(&word); }, kOk},
      {"buttons", [](ScriptedPeer& p) { p.Control(0x76, 0, 0, 5); },
       [&](OruProtocol& o) { return o.OruCommGetButtons(&word); }, kOk},
      {"buttons failed", [](ScriptedPeer& p) { p.Control(0x76, 0, 0, 0xFFFFFFFF); },
       [&](OruProtocol& o) { return o.OruCommGetButtons(&word); }, ORU_E_COMMAND_FAILED},
      {"battery failed", [](ScriptedPeer& p) { p.Control(0x84, 0, 0, 0xFFFFFFFF); },
       [&](OruProtocol& o) { return o.OruCommGetBattery(&word); }, ORU_E_COMMAND_FAILED},
      {"power-on time failed", [](ScriptedPeer& p) { p.Control(0x8C, 0, 0, 0xFFFFFFFF); },
       [&](OruProtocol& o) { return o.OruCommGetPowerOnTime(&word); }, ORU_E_COMMAND_FAILED},
  });
  // The table checks result codes; this part checks the values, with three commands in a row on
  // one protocol.
  ScriptedPeer peer;
  peer.Control(0x61, 0, 0, 0x00300F00).Control(0x84, 0, 0, 87).Control(0x8C, 0, 0, 7259);
  OruProtocol protocol(&peer);
  ASSERT_EQ(protocol.OruCommGetStatus(&word), kOk);
  EXPECT_EQ(word, 0x00300F00u);
  ASSERT_EQ(protocol.OruCommGetBattery(&word), kOk);
  EXPECT_EQ(word, 87u);
  ASSERT_EQ(protocol.OruCommGetPowerOnTime(&word), kOk);
  // The player answers in seconds: 7259 / 60 is 120.98, and the fraction is dropped rather than
  // rounded up to 121.
  EXPECT_EQ(word, 120u);  // minutes
}

// Covers how arguments are split over the two 16-bit fields and how the first reply word is
// sorted. The time 0x12345678 travels as 0x1234 and 0x5678, while the value 0x12345 loses its
// upper bits and becomes 0x2345. Reply words 0, 2 and 0xFFFFFFFF all give ORU_E_COMMAND_FAILED.
// The echo 0x000575C0 is C0 75 05 00 in memory: request type, request 0x75 and value 5, which
// means that the player has not acted on it.
TEST_F(ProtocolTest, PlainCommandsAndTheirFields) {
  RunCases({
      {"format: no ready wait", [](ScriptedPeer& p) { p.Control(0x6A, 1, 0); },
       [](OruProtocol& o) { return o.OruCommFormat(1); }, kOk},
      {"test sound: frequency and index", [](ScriptedPeer& p) { p.Control(0x75, 1000, 4000 | 1 << 14); },
       [](OruProtocol& o) { return o.OruCommTestSound(1000, 4000 | 1 << 14); }, kOk},
      {"send value: low 16 bits and one index byte", [](ScriptedPeer& p) { p.Control(0x77, 0x2345, 0xAB); },
       [](OruProtocol& o) { return o.OruCommSendValue(0x12345, 0xAB); }, kOk},
      {"set time: high word as value, low as index", [](ScriptedPeer& p) { p.Control(0x7B, 0x1234, 0x5678); },
       [](OruProtocol& o) { return o.OruCommSetTime(0x12345678); }, kOk},
      {"tune frequency", [](ScriptedPeer& p) { p.Control(0x91, 9870, 0); },
       [](OruProtocol& o) { return o.OruCommTestTuneFrequency(9870); }, kOk},
      {"delete user settings waits for ready", [](ScriptedPeer& p) { p.Ready().Control(0x86); },
       [](OruProtocol& o) { return o.OruCommDeleteUserSettings(); }, kOk},
      {"refused", [](ScriptedPeer& p) { p.Control(0x6A, 0, 0, 0); },
       [](OruProtocol& o) { return o.OruCommFormat(0); }, ORU_E_COMMAND_FAILED},
      {"failed", [](ScriptedPeer& p) { p.Control(0x6A, 0, 0, 0xFFFFFFFF); },
       [](OruProtocol& o) { return o.OruCommFormat(0); }, ORU_E_COMMAND_FAILED},
      {"echoed setup block is ignored",
       [](ScriptedPeer& p) { p.Control(0x75, 5, 6, Reply(0x000575C0)); },
       [](OruProtocol& o) { return o.OruCommTestSound(5, 6); }, ORU_E_COMMAND_IGNORED},
      {"unknown word", [](ScriptedPeer& p) { p.Control(0x75, 5, 6, 2); },
       [](OruProtocol& o) { return o.OruCommTestSound(5, 6); }, ORU_E_COMMAND_FAILED},
      {"transport failure as it is", [](ScriptedPeer& p) { p.ControlFails(0x6A, 0, 0, ORU_E_DEVICE_GONE); },
       [](OruProtocol& o) { return o.OruCommFormat(0); }, ORU_E_DEVICE_GONE},
  });
}

// The lock count goes up only on an accepted lock and down only on an accepted unlock. It must be
// exact, because the destructor uses it to decide how many unlocks it still owes the player.
TEST_F(ProtocolTest, LockCountFollowsAcceptedLocksOnly) {
  ScriptedPeer peer;
  // An echo of the lock request leaves the count; the same reply to unlock is unexpected.
  peer.Control(0x65, 0, 0, Reply(0x000065C0)).Control(0x65).Control(0x65).Control(0x66, 0, 0, Reply(0x000065C0));
  {
    // The inner block ends the protocol's life before the last Finished() check, so the unlocks
    // from the destructor are part of what is checked.
    OruProtocol protocol(&peer);
    EXPECT_EQ(protocol.OruCommLock(), ORU_E_COMMAND_IGNORED);
    EXPECT_EQ(protocol.LockCount(), 0);
    EXPECT_EQ(protocol.OruCommLock(), kOk);
    EXPECT_EQ(protocol.OruCommLock(), kOk);
    EXPECT_EQ(protocol.LockCount(), 2);
    // A failed unlock must leave the count at 2; otherwise the destructor would give back one lock
    // too few.
    EXPECT_EQ(protocol.OruCommUnlock(), ORU_E_COMMAND_FAILED);
    EXPECT_EQ(protocol.LockCount(), 2);
    // The destructor gives back both locks.
    peer.Control(0x66).Control(0x66);
  }
  EXPECT_TRUE(peer.Finished());

  ScriptedPeer refusing;
  // Two locks but only one unlock step: after the refusal the destructor must not try the second
  // lock, for which the script has no step.
  refusing.Control(0x65).Control(0x65).Control(0x66, 0, 0, 0);
  {
    OruProtocol protocol(&refusing);
    protocol.OruCommLock();
    protocol.OruCommLock();
  }  // the first refused unlock ends the destructor's loop
  EXPECT_TRUE(refusing.Finished());
}

// Three ways for the ready poll to end: the player becomes ready, reports a failure, or stays busy
// until the time limit.
TEST_F(ProtocolTest, ReadyPoll) {
  ScriptedPeer slow;
  // An unknown word such as 7 counts as not ready yet, just like 0, and leads to another poll
  // instead of an error.
  slow.Control(0x60, 0, 0, 0).Control(0x60, 0, 0, 7).Control(0x60);
  OruProtocol protocol(&slow);
  EXPECT_EQ(protocol.OruWaitReady(), kOk);
  // Two answers that were not ready cost 100 ms each; the third one ends the poll without a
  // further wait.
  EXPECT_EQ(clock_.Clock().ElapsedMs(), 200);

  ScriptedPeer failed;
  // 0xFFFFFFFF ends the poll at once, so one scripted step is enough.
  failed.Control(0x60, 0, 0, 0xFFFFFFFF);
  OruProtocol p2(&failed);
  EXPECT_EQ(p2.OruWaitReady(), ORU_E_COMMAND_FAILED);

  // A player that answers 0 for five seconds: not ready after about 50 polls of 100 ms.
  ScriptedPeer never;
  // More steps than the poll can use, so that it ends because of the time limit and not because
  // the script has run out.
  for (int i = 0; i < 60; ++i) never.Control(0x60, 0, 0, 0);
  OruProtocol p3(&never);
  // The clock has already moved on by the waits for the first peer, so the time is measured from
  // here.
  const int64_t start = clock_.Clock().ElapsedMs();
  EXPECT_EQ(p3.OruWaitReady(), ORU_E_NOT_READY);
  // After 50 polls exactly 5000 ms have passed, which is not yet over the limit, so a 51st poll
  // follows. With its own 100 ms wait the total is 5100 ms.
  EXPECT_EQ(never.Controls(), 51);
  EXPECT_EQ(clock_.Clock().ElapsedMs() - start, 5100);
}

// The common path is ready poll, control request, then one block read. After that only some
// commands judge the first word. Storage info wants 1, takes 0 as no such storage and anything
// else as a bad block; file info takes both 0 and 0xFFFFFFFF as no such file. Device info, prefs
// and the others shown accept the block as it comes. A refused request must not be followed by a
// read, and an id list buffer of 127 bytes is turned down before the player is asked at all.
TEST_F(ProtocolTest, InformationReads) {
  // Holds the largest blocks read here, the 2048 bytes of file info and prefs. The commands get a
  // bare pointer, so nothing but this size protects the test from an overrun.
  Bytes got(2048);
  RunCases({
      {"device info", [](ScriptedPeer& p) { p.Ready().Control(0x62).Read(Block(256, 7)); },
       [&](OruProtocol& o) { return o.OruCommGetDeviceInfo(got.data()); }, kOk},
      {"codec info by index", [](ScriptedPeer& p) { p.Ready().Control(0x63, 3).Read(Block(128, 0x4D504733)); },
       [&](OruProtocol& o) { return o.OruCommGetCodecInfo(3, got.data()); }, kOk},
      {"storage valid", [](ScriptedPeer& p) { p.Ready().Control(0x68, 1).Read(Block(256, 1)); },
       [&](OruProtocol& o) { return o.OruCommGetStorageInfo(1, got.data()); }, kOk},
      {"no such storage", [](ScriptedPeer& p) { p.Ready().Control(0x68, 2).Read(Block(256, 0)); },
       [&](OruProtocol& o) { return o.OruCommGetStorageInfo(2, got.data()); }, ORU_E_SHORT},
      {"storage block not valid", [](ScriptedPeer& p) { p.Ready().Control(0x68, 0).Read(Block(256, 2)); },
       [&](OruProtocol& o) { return o.OruCommGetStorageInfo(0, got.data()); }, ORU_E_BAD_STORAGE_INFO},
      {"file info", [](ScriptedPeer& p) { p.Ready().Control(0x69, 1, 7).Read(Block(2048, 0x4005)); },
       [&](OruProtocol& o) { return o.OruCommGetFileInfo(1, 7, got.data()); }, kOk},
      {"no such file (0)", [](ScriptedPeer& p) { p.Ready().Control(0x69, 0, 9).Read(Block(2048, 0)); },
       [&](OruProtocol& o) { return o.OruCommGetFileInfo(0, 9, got.data()); }, ORU_E_SHORT},
      {"no such file (-1)", [](ScriptedPeer& p) { p.Ready().Control(0x69, 0, 9).Read(Block(2048, 0xFFFFFFFF)); },
       [&](OruProtocol& o) { return o.OruCommGetFileInfo(0, 9, got.data()); }, ORU_E_SHORT},
      {"prefs", [](ScriptedPeer& p) { p.Ready().Control(0x7A).Read(Block(2048, 3)); },
       [&](OruProtocol& o) { return o.OruCommGetPrefs(got.data()); }, kOk},
      {"disk identity", [](ScriptedPeer& p) { p.Ready().Control(0x8A).Read(Block(512, 3)); },
       [&](OruProtocol& o) { return o.OruCommGetDiskIdentity(got.data()); }, kOk},
      {"slate battery", [](ScriptedPeer& p) { p.Ready().Control(0x8D).Read(Block(64, 3)); },
       [&](OruProtocol& o) { return o.OruCommGetSlateBattery(got.data()); }, kOk},
      {"slate buttons", [](ScriptedPeer& p) { p.Ready().Control(0x90).Read(Block(64, 3)); },
       [&](OruProtocol& o) { return o.OruCommGetSlateButtons(got.data()); }, kOk},
      {"id list: no ready wait", [](ScriptedPeer& p) { p.Control(0x80).Read(Block(128, 9)); },
       [&](OruProtocol& o) { return o.OruCommGetIdList(got.data(), 128); }, kOk},
      {"id list into a small buffer", [](ScriptedPeer&) {},
       [&](OruProtocol& o) { return o.OruCommGetIdList(got.data(), 127); }, ORU_E_BAD_INDEX},
      {"refused info command reads nothing", [](ScriptedPeer& p) { p.Ready().Control(0x62, 0, 0, 0); },
       [&](OruProtocol& o) { return o.OruCommGetDeviceInfo(got.data()); }, ORU_E_COMMAND_FAILED},
      {"short block times out", [](ScriptedPeer& p) { p.Ready().Control(0x62).Read(Pattern(100, 1)); },
       [&](OruProtocol& o) { return o.OruCommGetDeviceInfo(got.data()); }, ORU_E_TIMEOUT},
  });
  ScriptedPeer peer;
  // Uses another first word and another seed than the blocks in the table, so bytes left in the
  // buffer by earlier cases cannot pass for a correct read.
  const Bytes block = Block(256, 0x11223344, 9);
  peer.Ready().Control(0x62).Read(block);
  OruProtocol protocol(&peer);
  ASSERT_EQ(protocol.OruCommGetDeviceInfo(got.data()), kOk);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), got.begin()));
  EXPECT_EQ(peer.LastReadTimeout(), 5000u);
}

// Commands that go on with text frames after the control request. Those with a payload send it
// only after the player has asked for it with the right frame: on "SORUPLD." instead of "SORUUPLD"
// the descriptor stays unsent. The same answer can mean different things: after the descriptor,
// "SORUNOFL" gives ORU_E_NOT_FOUND for a read start but a plain ORU_E_BAD_RESPONSE for a delete.
TEST_F(ProtocolTest, ExchangesWithFrames) {
  // Both the argument of the commands and the bytes the script expects, so a descriptor changed on
  // its way out would be noticed.
  const Bytes desc = Block(2048, 0x4005, 4);
  RunCases({
      {"write start", [](ScriptedPeer& p) { p.Ready().Control(0x6C, 1).ReadFrame("SORURDY."); },
       [](OruProtocol& o) { return o.OruCommWriteFileStart(1); }, kOk},
      {"write start answered otherwise", [](ScriptedPeer& p) { p.Ready().Control(0x6C, 1).ReadFrame("SORURDY?"); },
       [](OruProtocol& o) { return o.OruCommWriteFileStart(1); }, ORU_E_BAD_RESPONSE},
      {"replace start", [](ScriptedPeer& p) { p.Ready().Control(0x88, 0).ReadFrame("SORURDY."); },
       [](OruProtocol& o) { return o.OruCommReplaceFileStart(0); }, kOk},
      {"rewrite start", [](ScriptedPeer& p) { p.Ready().Control(0x85, 1).ReadFrame("SORURDY."); },
       [](OruProtocol& o) { return o.OruCommRewriteFileInfo(1); }, kOk},
      {"database write start: low 16 bits of the length",
       [](ScriptedPeer& p) { p.Ready().Control(0x87, 0x2345).ReadFrame("SORURDY."); },
       [](OruProtocol& o) { return o.OruCommWriteDatabaseStart(0x12345); }, kOk},
      {"read start",
       [&](ScriptedPeer& p) { p.Ready().Control(0x70, 1).ReadFrame("SORUUPLD").Write(desc).ReadFrame("SORURDY."); },
       [&](OruProtocol& o) { return o.OruCommReadFileStart(1, desc.data()); }, kOk},
      {"read start NOFL",
       [&](ScriptedPeer& p) { p.Ready().Control(0x70, 0).ReadFrame("SORUUPLD").Write(desc).ReadFrame("SORUNOFL"); },
       [&](OruProtocol& o) { return o.OruCommReadFileStart(0, desc.data()); }, ORU_E_NOT_FOUND},
      {"read start NOAC",
       [&](ScriptedPeer& p) { p.Ready().Control(0x70, 0).ReadFrame("SORUUPLD").Write(desc).ReadFrame("SORUNOAC"); },
       [&](OruProtocol& o) { return o.OruCommReadFileStart(0, desc.data()); }, ORU_E_NO_ACCESS},
      {"read start other",
       [&](ScriptedPeer& p) { p.Ready().Control(0x70, 0).ReadFrame("SORUUPLD").Write(desc).ReadFrame("SORUDATA"); },
       [&](OruProtocol& o) { return o.OruCommReadFileStart(0, desc.data()); }, ORU_E_DATA_FAILURE},
      {"read start not understood, no descriptor sent",
       [&](ScriptedPeer& p) { p.Ready().Control(0x70, 0).ReadFrame("SORUPLD."); },
       [&](OruProtocol& o) { return o.OruCommReadFileStart(0, desc.data()); }, ORU_E_BAD_RESPONSE},
      {"delete",
       [&](ScriptedPeer& p) { p.Ready().Control(0x78, 1).ReadFrame("SORUDELS").Write(desc).ReadFrame("SORUDELD"); },
       [&](OruProtocol& o) { return o.OruCommDeleteFile(1, desc.data()); }, kOk},
      {"delete answered NOFL",
       [&](ScriptedPeer& p) { p.Ready().Control(0x78, 1).ReadFrame("SORUDELS").Write(desc).ReadFrame("SORUNOFL"); },
       [&](OruProtocol& o) { return o.OruCommDeleteFile(1, desc.data()); }, ORU_E_BAD_RESPONSE},
      {"set prefs",
       [&](ScriptedPeer& p) { p.Ready().Control(0x79).ReadFrame("SORUPRFS").Write(desc).ReadFrame("SORUPRFD"); },
       [&](OruProtocol& o) { return o.OruCommSetPrefs(desc.data()); }, kOk},
      {"display string: length with terminator, option as index",
       [](ScriptedPeer& p) {
         // "Hi" is announced and sent as 3 bytes, since the terminating zero counts. A text of
         // 65535 characters would need 65536, one more than the 16-bit value field can carry,
         // which is why the next case is refused before any request goes out.
         p.Ready().Control(0x8E, 3, 2).ReadFrame("SORURDYZ").Write({'H', 'i', 0}).ReadFrame("SORURDY.");
       },
       [](OruProtocol& o) { return o.OruCommDisplayString("Hi", 2); }, kOk},
      {"display string of 65535 bytes refused", [](ScriptedPeer&) {},
       [](OruProtocol& o) { return o.OruCommDisplayString(std::string(65535, 'x'), 0); }, ORU_E_BAD_INDEX},
      {"send and confirm DONE", [](ScriptedPeer& p) { p.Control(0x89, 5, 6).ReadFrame("SORUDONE"); },
       [](OruProtocol& o) { return o.OruCommSendAndConfirm(5, 6); }, kOk},
      {"send and confirm EROR", [](ScriptedPeer& p) { p.Control(0x89, 5, 6).ReadFrame("SORUEROR"); },
       [](OruProtocol& o) { return o.OruCommSendAndConfirm(5, 6); }, ORU_E_PLAYER_ERROR},
      {"send and confirm other", [](ScriptedPeer& p) { p.Control(0x89, 5, 6).ReadFrame("SORUDATA"); },
       [](OruProtocol& o) { return o.OruCommSendAndConfirm(5, 6); }, ORU_E_BAD_RESPONSE},
      {"send and confirm silent", [](ScriptedPeer& p) { p.Control(0x89, 5, 6).ReadFails(ORU_E_TIMEOUT); },
       [](OruProtocol& o) { return o.OruCommSendAndConfirm(5, 6); }, ORU_E_TIMEOUT},
      {"database read start",
       [](ScriptedPeer& p) {
         Bytes f = TextFrame64("SORUDBSE");
         // The database size sits behind the eight characters of text: 40000 is 0x9C40, so the
         // bytes from 8 on are 40 9C 00 00.
         WriteLE32(f.data() + 8, 40000);
         p.Ready().Control(0x82).Read(f);
       },
       [](OruProtocol& o) {
         uint32_t size = 0;
         const OruResult r = o.OruCommReadDatabaseStart(&size);
         // Checked inside the run function because size is local to it; RunCases sees only the
         // result code.
         EXPECT_EQ(size, 40000u);
         return r;
       },
       kOk},
      {"no database", [](ScriptedPeer& p) { p.Ready().Control(0x82).ReadFrame("SORUNODB"); },
       [](OruProtocol& o) {
         uint32_t size = 0;
         return o.OruCommReadDatabaseStart(&size);
       },
       ORU_E_NO_DATABASE},
      {"database start not understood", [](ScriptedPeer& p) { p.Ready().Control(0x82).ReadFrame("SORUDBS?"); },
       [](OruProtocol& o) {
         uint32_t size = 0;
         return o.OruCommReadDatabaseStart(&size);
       },
       ORU_E_BAD_RESPONSE},
  });
}

// When writing, the player speaks first: each block command reads a frame before it sends
// anything, and that frame also carries the verdict on what was sent before. A CRC failure or a
// full storage is therefore reported by the next command, whose own data is then held back. The
// descriptor is the exception, as its command also reads the answer to it and, after "SORUDONE",
// waits for ready.
TEST_F(ProtocolTest, SendingBlocksAndDescriptors) {
  // Exactly one full file block. The plain block command takes no length and sends all 16384
  // bytes, so a shorter buffer would be read past its end.
  const Bytes block = Pattern(16384, 5);
  const Bytes desc = Block(2048, 0x12, 6);
  RunCases({
      {"block", [&](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUDATA").Write(block); },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlock(block.data()); }, kOk},
      {"block after CRCF is not sent", [](ScriptedPeer& p) { p.ReadFrame("SORUCRCF"); },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlock(block.data()); }, ORU_E_CRC_FAILED},
      {"block after FULL", [](ScriptedPeer& p) { p.ReadFrame("SORUFULL"); },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlock(block.data()); }, ORU_E_NO_SPACE},
      {"block after the full marker", [](ScriptedPeer& p) { p.Read(FullMarker()); },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlock(block.data()); }, ORU_E_NO_SPACE},
      {"block after another answer", [](ScriptedPeer& p) { p.ReadFrame("SORUDONE"); },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlock(block.data()); }, ORU_E_DATA_FAILURE},
      {"block with length",
       [&](ScriptedPeer& p) {
         // Only the first 100 bytes may go out, although the buffer holds a full block; the length
         // in the request and the size of the write must agree.
         p.ReadFrame("SORUDATA").Write(LengthRequest(100)).Write(Bytes(block.begin(), block.begin() + 100));
       },
       [&](OruProtocol& o) { return o.OruCommWriteFileBlockWithLength(block.data(), 100); }, kOk},
      {"descriptor done, then ready",
       [&](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUINFO").Write(desc).ReadFrame("SORUDONE").Ready(); },
       [&](OruProtocol& o) { return o.OruCommWriteFileInfo(desc.data()); }, kOk},
      {"descriptor FULL",
       [&](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUINFO").Write(desc).Read(FullMarker()); },
       [&](OruProtocol& o) { return o.OruCommWriteFileInfo(desc.data()); }, ORU_E_NO_SPACE},
      {"descriptor CRCF",
       [&](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUINFO").Write(desc).ReadFrame("SORUCRCF"); },
       [&](OruProtocol& o) { return o.OruCommWriteFileInfo(desc.data()); }, ORU_E_CRC_FAILED},
      {"descriptor other",
       [&](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUINFO").Write(desc).ReadFrame("SORUNOFL"); },
       [&](OruProtocol& o) { return o.OruCommWriteFileInfo(desc.data()); }, ORU_E_BAD_DESC_ANSWER},
      {"stop write: confirm, abort, ready, lock again",
       [](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUABRT").Ready().Control(0x65).Control(0x66); },
       [](OruProtocol& o) {
         const OruResult r = o.OruCommStopWrite();
         // Stopping a write ends with a new lock request, so the caller holds one lock afterwards
         // and owes one unlock.
         EXPECT_EQ(o.LockCount(), 1);
         // Uses up the 0x66 step now, because RunCases looks for leftover steps before the
         // protocol's destructor would send it.
         o.OruCommUnlock();
         return r;
       },
       kOk},
      {"stop write after a failing confirm sends no abort", [](ScriptedPeer& p) { p.ReadFrame("SORUCRCF"); },
       [](OruProtocol& o) { return o.OruCommStopWrite(); }, ORU_E_CRC_FAILED},
      {"abort with the new lock refused is still a success",
       [](ScriptedPeer& p) { p.WriteFrame("CORUABRT").Ready().Control(0x65, 0, 0, 0); },
       [](OruProtocol& o) {
         // Called directly, the abort does not read a frame first, unlike OruCommStopWrite, which
         // confirms the last block before it aborts. A refused lock afterwards shows only in the
         // count of 0, so a caller that needs the lock must look there and not at the result.
         const OruResult r = o.OruAbortTransfer();
         EXPECT_EQ(o.LockCount(), 0);
         return r;
       },
       kOk},
      {"database block", [&](ScriptedPeer& p) {
         // A short database block goes out behind the plain "CORUDATA" frame, without the length
         // word that a file block of free length carries.
         p.ReadFrame("SORUDATA").WriteFrame("CORUDATA").Write(Bytes(block.begin(), block.begin() + 300));
       },
       [&](OruProtocol& o) { return o.OruCommWriteDatabaseBlock(block.data(), 300); }, kOk},
      {"database close",
       [](ScriptedPeer& p) { p.ReadFrame("SORUDATA").WriteFrame("CORUINFO").ReadFrame("SORUDONE").Ready(); },
       [](OruProtocol& o) { return o.OruCommWriteDatabaseClose(); }, kOk},
  });
  ScriptedPeer peer;
  // 20000 bytes are more than the 16384 of a normal block, yet the script has a single write step
  // for them behind one length request.
  peer.ReadFrame("SORUDATA").Write(LengthRequest(20000)).Write(Pattern(20000, 1));
  OruProtocol protocol(&peer);
  const Bytes big = Pattern(20000, 1);
  EXPECT_EQ(protocol.OruCommWriteFileBlockWithLength(big.data(), 20000), kOk);
  // The time-out asked for by the last write, which is the one with the data.
  EXPECT_EQ(peer.LastWriteTimeout(), 10000u);
}

// When reading, the driver speaks first: it sends "CORUDATA" and the player answers with
// "SORUDATA" and a block, or with "SORUDONE" at the end. The two readers report that end
// differently: a file read returns ORU_E_SHORT, a database read succeeds with a size of 0.
TEST_F(ProtocolTest, ReadingBlocksAndFormatProgress) {
  const Bytes block = Pattern(16384, 8);
  Bytes got(16384);
  uint32_t value = 0;
  RunCases({
      {"file block", [&](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUDATA").Read(block); },
       [&](OruProtocol& o) { return o.OruCommReadFileBlock(got.data()); }, kOk},
      {"no more data", [](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUDONE"); },
       [&](OruProtocol& o) { return o.OruCommReadFileBlock(got.data()); }, ORU_E_SHORT},
      {"file block answered otherwise", [](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUFULL"); },
       [&](OruProtocol& o) { return o.OruCommReadFileBlock(got.data()); }, ORU_E_BAD_RESPONSE},
      {"database block", [&](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUDATA").Read(block); },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommReadDatabaseBlock(got.data(), &value);
         // The size reported is that of the block just read, not of the whole database.
         EXPECT_EQ(value, 16384u);
         return r;
       },
       kOk},
      {"database end", [](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUDONE"); },
       [&](OruProtocol& o) {
         // Starts from 7 so that the 0 checked below must come from the command. Callers depend on
         // it, because the result code is the same for a block and for the end.
         value = 7;
         const OruResult r = o.OruCommReadDatabaseBlock(got.data(), &value);
         EXPECT_EQ(value, 0u);
         return r;
       },
       kOk},
      {"database block answered otherwise", [](ScriptedPeer& p) { p.WriteFrame("CORUDATA").ReadFrame("SORUNODB"); },
       [&](OruProtocol& o) { return o.OruCommReadDatabaseBlock(got.data(), &value); }, ORU_E_DATA_FAILURE},
      {"format progress", [](ScriptedPeer& p) { p.ReadFrame("SORUPR42"); },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWaitFormatUpdate(&value);
         // The two characters after "SORUPR" are read as a decimal percentage, "42" as 42.
         EXPECT_EQ(value, 42u);
         return r;
       },
       kOk},
      {"format done", [](ScriptedPeer& p) { p.ReadFrame("SORUFMTD"); },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWaitFormatUpdate(&value);
         // The final "SORUFMTD" frame has no number and is reported as 100, so a caller can treat
         // 100 as the end of the format.
         EXPECT_EQ(value, 100u);
         return r;
       },
       kOk},
      {"format answered otherwise", [](ScriptedPeer& p) { p.ReadFrame("SORUDATA"); },
       [&](OruProtocol& o) { return o.OruCommWaitFormatUpdate(&value); }, ORU_E_BAD_RESPONSE},
  });
  ScriptedPeer peer;
  peer.ReadFails(ORU_E_TIMEOUT);
  OruProtocol protocol(&peer);
  EXPECT_EQ(protocol.OruCommWaitFormatUpdate(&value), ORU_E_TIMEOUT);
  // A wait for format progress allows a full minute of silence, against the 5000 ms of a device
  // info read.
  EXPECT_EQ(peer.LastReadTimeout(), 60000u);
}

// Records the progress values in the order they arrive and checks that the total stays at 100, so
// done is a percentage.
class Observer : public OruTransferObserver {
 public:
  OruResult Progress(uint32_t done, uint32_t total) override {
    seen.push_back(done);
    EXPECT_EQ(total, 100u);
    return -1;  // the answer is not used
  }
  std::vector<uint32_t> seen;
};

// The update starts with a request that is repeated while the second reply word has its top bit
// clear, as in 0 and 0x101. 0x80000101 is an agreement and 0x80000000 a refusal. Then the player
// leads with frames: 'P' and digits for progress, '%' to ask for the image size, '$' and a state
// byte to end the step. A '$' before the size was asked for is an error.
TEST_F(ProtocolTest, FirmwareStart) {
  Bytes size_request(64, 0);
  // The image size travels in a frame of its own, here 45 23 01 00 followed by zeros. The control
  // request has the same fields for every size used below, so the size is not taken from there.
  WriteLE32(size_request.data(), 0x00012345);
  Observer observer;
  // Starts at a value no player frame here sends, so the 0 expected in the first case must have
  // been written by the command.
  int32_t state = -1;
  RunCases({
      {"agreed at once, progress both ways",
       [&](ScriptedPeer& p) {
         // Progress frames may come before and after the size request, so both places are covered
         // and the observer must see 10 and then 99.
         p.Ready()
             .Control(0x6B, 1, 0, Reply(1, 0x80000101))
             .Read(Frame64({'P', '1', '0'}))
             .Read(Frame64({'%'}))
             .Write(size_request)
             .Read(Frame64({'P', '9', '9'}))
             .Read(Frame64({'$', 0}));
       },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWriteFirmwareStart(0x12345, &state, &observer);
         EXPECT_EQ(state, 0);
         // The observer is passed in this case only; the other cases pass nullptr, which must be
         // accepted even when progress frames arrive.
         EXPECT_EQ(observer.seen, (std::vector<uint32_t>{10, 99}));
         return r;
       },
       kOk},
      {"two unanswered requests, then agreed",
       [&](ScriptedPeer& p) {
         p.Ready()
             .Control(0x6B, 1, 0, Reply(1, 0))
             .Control(0x6B, 1, 0, Reply(1, 0x101))
             .Control(0x6B, 1, 0, Reply(1, 0x80000101))
             .Read(Frame64({'%'}))
             .Write(size_request)
             .Read(Frame64({'$', 0}));
       },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(0x12345, &state, nullptr); }, kOk},
      {"five unanswered requests, then the frames",
       [&](ScriptedPeer& p) {
         p.Ready();
         // Five requests are the limit. After that the command does not fail but goes on to the
         // frames as if the player had agreed.
         for (int i = 0; i < 5; ++i) p.Control(0x6B, 1, 0, Reply(1, 0));
         p.Read(Frame64({'%'})).Write(size_request).Read(Frame64({'$', 0}));
       },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(0x12345, &state, nullptr); }, kOk},
      {"refused", [](ScriptedPeer& p) { p.Ready().Control(0x6B, 1, 0, Reply(1, 0x80000000)); },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(1, &state, nullptr); }, ORU_E_FIRMWARE_REFUSED},
      {"not understood before the image",
       [](ScriptedPeer& p) { p.Ready().Control(0x6B, 1, 0, Reply(1, 0x80000101)).Read(Frame64({'$', 0})); },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(1, &state, nullptr); }, ORU_E_BAD_RESPONSE},
      {"step failed",
       [&](ScriptedPeer& p) {
         // At the end of the start step only state 0 is a success. State 1, which is a good answer
         // after a firmware block, is an error here.
         p.Ready()
             .Control(0x6B, 1, 0, Reply(1, 0x80000101))
             .Read(Frame64({'%'}))
             .Write(size_request)
             .Read(Frame64({'$', 1}));
       },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(0x12345, &state, nullptr); }, ORU_E_BAD_RESPONSE},
      {"a player that never ends the step",
       [](ScriptedPeer& p) {
         p.Ready().Control(0x6B, 1, 0, Reply(1, 0x80000101));
         // Progress frames alone must not keep the command running for ever. All 1000 have to be
         // read, as RunCases checks that no step is left, and then the command gives up.
         for (int i = 0; i < 1000; ++i) p.Read(Frame64({'P', '5', '0'}));
       },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(1, &state, nullptr); }, ORU_E_BAD_RESPONSE},
      {"progress time-out", [](ScriptedPeer& p) { p.Ready().Control(0x6B, 1, 0, Reply(1, 0x80000101)).ReadFails(ORU_E_TIMEOUT); },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareStart(1, &state, nullptr); }, ORU_E_TIMEOUT},
  });
}

// Each firmware block is written once and answered with '$' and a state: 1 asks for the next
// block, 2 means finished, 0 means start again. All three are successes, so the caller has to look
// at the state to know what to do next.
TEST_F(ProtocolTest, FirmwareBlock) {
  // The block command takes no length and sends 8192 bytes, half the size of a file block.
  const Bytes block = Pattern(8192, 3);
  int32_t state = -1;
  std::vector<std::string> log;
  // The sink hook holds a reference to log, which is why it is taken out again before the test
  // ends.
  SetDebugSinkHookForTesting([&](const std::string& line) { log.push_back(line); });
  RunCases({
      {"next block", [&](ScriptedPeer& p) { p.Write(block).Read(Frame64({'$', 1})); },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWriteFirmwareBlock(block.data(), &state);
         EXPECT_EQ(state, 1);
         return r;
       },
       kOk},
      {"finished after read time-outs",
       [&](ScriptedPeer& p) {
         p.Write(block);
         // Nine reads may time out while the player works; the tenth still gets the answer. The
         // block is not sent again in between, as the script has a single write step.
         for (int i = 0; i < 9; ++i) p.ReadFails(ORU_E_TIMEOUT);
         p.Read(Frame64({'$', 2}));
       },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWriteFirmwareBlock(block.data(), &state);
         EXPECT_EQ(state, 2);
         return r;
       },
       kOk},
      {"ten time-outs", [&](ScriptedPeer& p) {
         p.Write(block);
         // The tenth time-out in a row is the last one allowed and is returned to the caller.
         for (int i = 0; i < 10; ++i) p.ReadFails(ORU_E_TIMEOUT);
       },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareBlock(block.data(), &state); }, ORU_E_TIMEOUT},
      {"start again", [&](ScriptedPeer& p) { p.Write(block).Read(Frame64({'$', 0})); },
       [&](OruProtocol& o) {
         const OruResult r = o.OruCommWriteFirmwareBlock(block.data(), &state);
         // The previous case that wrote the state left it at 2, so a 0 here shows that the command
         // stored it.
         EXPECT_EQ(state, 0);
         return r;
       },
       kOk},
      {"unknown state", [&](ScriptedPeer& p) { p.Write(block).Read(Frame64({'$', 7})); },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareBlock(block.data(), &state); }, ORU_E_BAD_RESPONSE},
      {"not a step frame", [&](ScriptedPeer& p) { p.Write(block).Read(Frame64({'P', '5', '0'})); },
       [&](OruProtocol& o) { return o.OruCommWriteFirmwareBlock(block.data(), &state); }, ORU_E_BAD_RESPONSE},
  });
  // Removes the hook while log still exists; a line logged later would otherwise be written into a
  // destroyed vector.
  SetDebugSinkHookForTesting({});
  // Of the six cases only the unknown state 7 logs a line. The time-outs and the frame that is no
  // step frame must stay silent.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "../orucom/oru_protocol(1289) : Got error 7 when continuing firmware upgrade.\n");
}

// Tests the frame helpers on which the other commands are built: sending text and binary requests,
// taking the four-letter answer out of a frame, and comparing the start of a frame with an
// expected text.
TEST_F(ProtocolTest, RequestAndResponseFrames) {
  // A text of 64 characters fills the frame without a terminator; a binary request is cut at 64 bytes.
  const std::string text64(64, 'T');
  const Bytes long_binary = Pattern(100, 2);
  ScriptedPeer peer;
  // Both requests are exactly 64 bytes on the wire; of the 100 binary bytes the last 36 are
  // dropped, and the call still succeeds.
  peer.Write(TextFrame64(text64)).Write(Bytes(long_binary.begin(), long_binary.begin() + 64));
  // The frames are used up in this order by the five response calls below, so a call added or
  // moved there needs its frame at the same place.
  peer.Read(FullMarker()).ReadFrame("XORUDATA").ReadFrame("SORURDY.").ReadFrame("SORURDYZ").ReadFrame("SORURD");
  OruProtocol protocol(&peer);
  EXPECT_EQ(protocol.OruSendRequest(text64.c_str()), kOk);
  EXPECT_EQ(protocol.OruSendRequest(long_binary.data(), 100), kOk);
  // Room for the four letters after "SORU" and a terminating zero.
  char nugget[5];
  EXPECT_EQ(protocol.OruGetResponse(nugget, 5000), kOk);
  // The full marker comes out as the same four letters as a "SORUFULL" frame, so callers need only
  // one comparison for both.
  EXPECT_STREQ(nugget, "FULL");
  // "XORUDATA" ends in known letters but lacks the "SORU" prefix, and that alone makes it a bad
  // response.
  EXPECT_EQ(protocol.OruGetResponse(nugget, 5000), ORU_E_BAD_RESPONSE);
  // Only the seven characters given are compared, so "SORURDY." and "SORURDYZ" both match in this
  // and the next call.
  EXPECT_EQ(protocol.OruCheckResponse("SORURDY", 5000), kOk);
  EXPECT_EQ(protocol.OruCheckResponse("SORURDY", 5000), kOk);
  EXPECT_EQ(protocol.OruCheckResponse("SORURDY", 5000), ORU_E_BAD_RESPONSE);  // stops at the zero byte
  EXPECT_TRUE(peer.Finished());
}

}  // namespace
}  // namespace oru_test
