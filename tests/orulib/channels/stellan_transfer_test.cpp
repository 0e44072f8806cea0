// The file side of the Stellan channel on the emulated player: send, replace, receive, metadata rewrite,
// delete, format and firmware with progress, the transfer object, and every fault the emulator injects,
// each ending with its result code and no transfer left open.
#include <gtest/gtest.h>

#include <cstring>

#include "orulib/device/record.h"
#include "tests/orulib/channels/channel_fixture.h"

namespace oru_test {
namespace {

using namespace oru;
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

// The length has to equal what the source announces, or SendFile refuses the file before writing.
// The title can be chosen so that a test can recognise a changed descriptor on the player.
OruInfoFile FileRecord(uint32_t fid, size_t length, const char* title = "Song") {
  OruInfoFile info;
  info.SetInt64("fid", fid);
  info.SetInt64("length", static_cast<int64_t>(length));
  info.SetInt("fid_generation", 3);
  info.GetRecord()->SetString("type", "tune");
  info.GetRecord()->SetString("codec", "mp3");
  info.GetRecord()->SetString("name", "song.mp3");
  info.GetRecord()->SetString("title", title);
  return info;
}

// Starts each test with file 1 on storage 0, 40000 bytes generated from seed 1. The receive test
// generates the same bytes again to compare.
class StellanTransferTest : public ChannelTest {
 protected:
  StellanTransferTest() {
    FileEntry a;
    a.fid = 1, a.name = "a.mp3", a.title = "Alpha", a.content = Content(40000, 1);
    player_->AddFile(MakeFlashFile(a));
  }

  // The descriptor comes from the channel's own conversion, so comparing with it shows that it
  // reached the player unchanged, not that its layout is right. EXPECT is used because gtest's
  // ASSERT macros need a function returning void.
  Descriptor Expected(OruChannelStellan& channel, const OruInfoFile& info) {
    Descriptor d{};
    EXPECT_EQ(channel.FileDescFromInfo(d.data(), info), ORU_S_OK);
    return d;
  }
};

TEST_F(StellanTransferTest, SendWithProgress) {
  auto channel = Open();
  const Bytes content = Content(40000, 9);
  const OruInfoFile info = FileRecord(0x20, content.size());
  RecordingObserver observer;
  ASSERT_EQ(channel->SendFile(0, info, Source(content).get(), &observer), ORU_S_OK);
  // Blocks are 16384 bytes: 40000 is two full blocks and 7232 more. The total appears twice
  // because a closing report follows the one for the last block.
  EXPECT_EQ(observer.calls, (Calls{{0, 40000}, {16384, 40000}, {32768, 40000}, {40000, 40000}, {40000, 40000}}));
  auto stored = player_->FindFile(0x20);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, content);
  EXPECT_EQ(stored->descriptor, Expected(*channel, info));
  ExpectClean();
}

TEST_F(StellanTransferTest, SendSizes) {
  auto channel = Open();
  // The sizes sit on the block edges: nothing, one byte, exactly one block, one byte more, and
  // exactly two blocks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{16385}, size_t{32768}}) {
    SCOPED_TRACE(size);
    const Bytes content = Content(size, static_cast<uint8_t>(size));
    // A FID for each size, so that a file stored by an earlier round cannot pass for this one.
    const uint32_t fid = 0x100 + static_cast<uint32_t>(size);
    ASSERT_EQ(channel->SendFile(1, FileRecord(fid, size), Source(content).get(), nullptr), ORU_S_OK);
    auto stored = player_->FindFile(fid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->storage, 1);
    EXPECT_EQ(stored->content, content);
  }
  ExpectClean();
}

TEST_F(StellanTransferTest, LengthMismatches) {
  auto channel = Open();
  // The record disagrees with the source: refused before anything reaches the player.
  const int64_t before = player_->Steps();
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x20, 100), Source(Content(200, 1)).get(), nullptr),
            ORU_E_LENGTH_MISMATCH);
  EXPECT_GT(player_->Steps(), before);  // the capability read of the descriptor only
  EXPECT_FALSE(player_->FindFile(0x20));
  // The source ends early: the write is stopped on the player.
  RefPtr<BufferStream> early = Holding(new MisannouncedSource(20000), Content(10000, 2));
  // The record agrees with the 20000 bytes the source announces, so the check made up front
  // passes. The shortage shows only once the 10000 real bytes have run out, when a write is
  // already open and has to be stopped.
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x21, 20000), early.get(), nullptr), ORU_E_LENGTH_MISMATCH);
  EXPECT_FALSE(player_->FindFile(0x21));
  EXPECT_EQ(player_->Aborts(), 1);
  ExpectClean();
}

TEST_F(StellanTransferTest, ObserverAndSourceFailuresStopTheWrite) {
  auto channel = Open();
  const Bytes content = Content(40000, 3);
  RecordingObserver stop;
  stop.answer = [](size_t call) { return call == 2 ? ORU_E_FAIL : ORU_S_OK; };
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x20, content.size()), Source(content).get(), &stop), ORU_E_FAIL);
  // The closing report gives the full total even though the send failed, so an observer must not
  // take it as a sign of success.
  EXPECT_EQ(stop.calls.back(), std::make_pair(40000u, 40000u));
  EXPECT_EQ(player_->Aborts(), 1);
  // A positive answer ends the loop too: the bytes are missing, so the write is stopped.
  RecordingObserver pause;
  pause.answer = [](size_t) { return ORU_S_FALSE; };
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x21, content.size()), Source(content).get(), &pause),
            ORU_E_LENGTH_MISMATCH);
  EXPECT_EQ(player_->Aborts(), 2);
  RefPtr<BufferStream> failing = Holding(new FailingSource(20000), content);
  // The source's own error is passed on instead of being turned into a length mismatch. The abort
  // count is cumulative, hence 3 for the third stopped write.
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x22, content.size()), failing.get(), nullptr), OruFromErrno(5));
  EXPECT_EQ(player_->Aborts(), 3);
  for (uint32_t fid : {0x20u, 0x21u, 0x22u}) EXPECT_FALSE(player_->FindFile(fid));
  ExpectClean();
}

// The last two fields describe the player after the call and are independent of the result: a send
// can time out although the file was stored.
struct SendFault {
  const char* what;
  EmulatorFaults faults;
  OruResult result;
  bool stored;
  int aborts;
};

TEST_F(StellanTransferTest, InjectedSendFaults) {
  // A block refused with CRCF is sent again up to eight times; the ninth refusal gives up and
  // stops the write. Rows that fail at the lock or at the start expect no abort, since no write
  // was open yet. FULL straight after the descriptor needs none either, while a full marker among
  // the blocks does.
  const SendFault rows[] = {
      {"one CRCF", {.crcf_before_block = 1}, ORU_S_OK, true, 0},
      {"eight CRCF", {.crcf_before_block = 2, .crcf_count = 8}, ORU_S_OK, true, 0},
      {"nine CRCF", {.crcf_before_block = 2, .crcf_count = 9}, ORU_E_BAD_RESPONSE, false, 1},
      {"full marker", {.full_before_block = 1}, ORU_E_NO_SPACE, false, 1},
      {"FULL after the descriptor", {.full_on_info = true}, ORU_E_NO_SPACE, false, 0},
      {"no RDY.", {.silent = {"RDY."}}, ORU_E_BAD_RESPONSE, false, 1},
      {"no DONE", {.silent = {"DONE"}}, ORU_E_TIMEOUT, true, 0},  // the player kept the file
      {"start echoed", {.echo = {0x6C}}, ORU_E_COMMAND_IGNORED, false, 0},
      {"start refused", {.status_word = {{0x6C, 0}}}, ORU_E_COMMAND_FAILED, false, 0},
      {"lock refused", {.status_word = {{0x65, 0}}}, ORU_E_COMMAND_FAILED, false, 0},
      {"busy player", {.busy_polls = 60}, ORU_E_NOT_READY, false, 0},
  };
  const Bytes content = Content(40000, 5);
  for (const SendFault& row : rows) {
    SCOPED_TRACE(row.what);
    // A new player for each row restarts the abort count at zero and leaves no 0x20 from the row
    // before.
    player_ = std::make_shared<EmulatedPlayer>("emu:1", FlashPersonality());
    auto channel = Open();
    bool utf8 = false;
    ASSERT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);  // the capabilities are read before the fault
    player_->SetFaults(row.faults);
    EXPECT_EQ(channel->SendFile(0, FileRecord(0x20, content.size()), Source(content).get(), nullptr), row.result);
    auto stored = player_->FindFile(0x20);
    EXPECT_EQ(stored.has_value(), row.stored);
    if (stored) {
      EXPECT_EQ(stored->content, content);
    }
    EXPECT_EQ(player_->Aborts(), row.aborts);
    // Closed before the check, so that the player is examined after the channel has finished with
    // it.
    channel.reset();
    ExpectClean();
  }
}

TEST_F(StellanTransferTest, DeadConnectionDuringASend) {
  const Bytes content = Content(40000, 5);
  {
    // The inner scope closes the channel before the player is plugged in again, so each part works
    // on its own connection.
    auto channel = Open();
    bool utf8 = false;
    ASSERT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
    player_->SetFaults({.write_timeout = true});
    EXPECT_EQ(channel->SendFile(0, FileRecord(0x20, content.size()), Source(content).get(), nullptr), ORU_E_TIMEOUT);
    // Checked while the channel is still open: SendFile itself has to give the lock back on
    // failure, not the closing of the channel.
    EXPECT_EQ(player_->LockCount(), 0);  // the control pipe still works: the lock is back
  }
  player_->SetFaults({});
  player_->Replug();
  {
    auto channel = Open();
    bool utf8 = false;
    ASSERT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
    // Counted from the steps already made, so opening and the capability read do not matter. The
    // twelve steps must fall inside the send; a changed command sequence may need another number.
    player_->SetFaults({.unplug_at_step = player_->Steps() + 12});
    EXPECT_EQ(channel->SendFile(0, FileRecord(0x21, content.size()), Source(content).get(), nullptr),
              ORU_E_DEVICE_GONE);
  }
  player_->Replug();
  EXPECT_FALSE(player_->FindFile(0x21));
  auto channel = Open();
  // Sending the same FID again succeeds, so the broken attempt left nothing behind that blocks it.
  EXPECT_EQ(channel->SendFile(0, FileRecord(0x21, content.size()), Source(content).get(), nullptr), ORU_S_OK);
  ExpectClean();
}

TEST_F(StellanTransferTest, ReplaceRewriteAndDelete) {
  auto channel = Open();
  const Bytes content = Content(20000, 7);
  ASSERT_EQ(channel->ReplaceFile(0, FileRecord(1, content.size(), "Again"), Source(content).get(), nullptr),
            ORU_S_OK);
  // The replacement is shorter than the original, 20000 bytes against 40000, so leftover old bytes
  // would show up here.
  EXPECT_EQ(player_->FindFile(1)->content, content);
  // The title is read as a zero-terminated string from offset 256 of the descriptor.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(player_->FindFile(1)->descriptor.data() + 256)), "Again");
  EXPECT_EQ(channel->ReplaceFile(0, FileRecord(9, content.size()), Source(content).get(), nullptr),
            ORU_E_BAD_DESC_ANSWER);  // the player has no such file

  ASSERT_EQ(channel->RewriteFileInfo(0, FileRecord(1, content.size(), "Renamed")), ORU_S_OK);
  const auto rewritten = player_->FindFile(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rewritten->descriptor.data() + 256)), "Renamed");
  // A rewrite exchanges the descriptor alone; the content must stay as it was.
  EXPECT_EQ(rewritten->content, content);

  // The record form of Delete works with a length of 0, so callers need not know the file's size.
  // The later calls spell out uint32_t to choose the form that takes a FID.
  ASSERT_EQ(channel->Delete(0, FileRecord(1, 0)), ORU_S_OK);
  EXPECT_FALSE(player_->FindFile(1));
  EXPECT_EQ(channel->Delete(0, uint32_t{1}), ORU_E_BAD_RESPONSE);  // gone already ("NOFL")
  FileEntry b;
  // Another type than the "tune" deleted above, removed by FID alone.
  b.fid = 0x30, b.type = "binary", b.name = "b.txt", b.content = Content(10, 1);
  player_->AddFile(MakeFlashFile(b));
  ASSERT_EQ(channel->Delete(0, uint32_t{0x30}), ORU_S_OK);
  EXPECT_FALSE(player_->FindFile(0x30));
  ExpectClean();
}

class NoReplacePlayerTest : public ChannelTest {
 protected:
  NoReplacePlayerTest() : ChannelTest(FlashWithout(0x10000)) {}
};

TEST_F(NoReplacePlayerTest, RewriteNeedsTheCapability) {
  auto channel = Open();
  bool utf8 = false;
  // Reads the capabilities ahead of the step count. Otherwise that read would add steps and hide
  // whether the refused rewrite sent anything itself.
  ASSERT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
  const int64_t steps = player_->Steps();
  EXPECT_EQ(channel->RewriteFileInfo(0, FileRecord(1, 10)), ORU_E_NOT_SUPPORTED);
  EXPECT_EQ(player_->Steps(), steps);
}

TEST_F(StellanTransferTest, ReceiveWithProgress) {
  auto channel = Open();
  RefPtr<BufferStream> sink(new BufferStream());
  RecordingObserver observer;
  OruInfoFile info = FileRecord(1, 40000);
  ASSERT_EQ(channel->ReceiveFile(0, info, sink.get(), &observer), ORU_S_OK);
  EXPECT_EQ(Written(sink.get()), Content(40000, 1));
  // Unlike a send, a receive has no second closing report: four calls for three blocks, counting
  // the one at 0.
  EXPECT_EQ(observer.calls, (Calls{{0, 40000}, {16384, 40000}, {32768, 40000}, {40000, 40000}}));
  ExpectClean();
}

TEST_F(StellanTransferTest, ReceiveFailures) {
  auto channel = Open();
  struct Row {
    const char* what;
    EmulatorFaults faults;
    uint32_t fid, length;
    OruResult result;
    int aborts;
  };
  // In the last row the record promises 60000 bytes but the file has 40000, so the read is already
  // open when the data runs out and must be stopped. The other rows fail at the start and have
  // nothing to stop.
  const Row rows[] = {
      {"no such file", {.read_start_answer = "NOFL"}, 1, 40000, ORU_E_NOT_FOUND, 0},
      {"no access", {.read_start_answer = "NOAC"}, 1, 40000, ORU_E_NO_ACCESS, 0},
      {"missing", {}, 77, 10, ORU_E_NOT_FOUND, 0},
      {"ends early", {}, 1, 60000, ORU_E_SHORT, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The player is shared by all rows, so only the growth of its abort count belongs to the
    // current one.
    const int aborts = player_->Aborts();
    // An empty set clears the faults of the row before. The last row has none, so the observer
    // test after the loop meets an undisturbed player.
    player_->SetFaults(row.faults);
    RefPtr<BufferStream> sink(new BufferStream());
    EXPECT_EQ(channel->ReceiveFile(0, FileRecord(row.fid, row.length), sink.get(), nullptr), row.result);
    EXPECT_EQ(player_->Aborts() - aborts, row.aborts);
    ExpectClean();
  }
  RecordingObserver stop;
  stop.answer = [](size_t call) { return call == 2 ? ORU_E_FAIL : ORU_S_OK; };
  RefPtr<BufferStream> sink(new BufferStream());
  EXPECT_EQ(channel->ReceiveFile(0, FileRecord(1, 40000), sink.get(), &stop), ORU_E_FAIL);
  // The block received before the stop stays in the sink; a caller has to discard partial output
  // itself.
  EXPECT_EQ(Written(sink.get()).size(), 16384u);
  ExpectClean();
}

TEST_F(StellanTransferTest, TransferObject) {
  auto channel = Open();
  std::unique_ptr<OruFile> file;
  ASSERT_EQ(channel->CreateTransferFile(1, &file), ORU_S_OK);
  const Bytes content = Content(40000, 11);
  // Pieces of 7000 bytes, the last one 5000, do not line up with the 16384-byte blocks, so the
  // object has to collect them across block edges.
  for (size_t at = 0; at < content.size(); at += 7000) {
    ASSERT_EQ(file->Write(content.data() + at, static_cast<uint32_t>(std::min<size_t>(7000, content.size() - at))),
              ORU_S_OK);
  }
  const OruInfoFile info = FileRecord(0x4002, content.size());
  // The record comes only after all content was written, so the FID and descriptor need not be
  // known when the transfer is created.
  ASSERT_EQ(file->Finish(info), ORU_S_OK);
  file.reset();
  auto stored = player_->FindFile(0x4002);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, content);
  EXPECT_EQ(stored->descriptor, Expected(*channel, info));
  ExpectClean();
  // A transfer dropped half-way is stopped on the player.
  ASSERT_EQ(channel->CreateTransferFile(0, &file), ORU_S_OK);
  ASSERT_EQ(file->Write(content.data(), 20000), ORU_S_OK);
  file.reset();
  // A count of 1 also shows that destroying the first object after its Finish did not stop
  // anything.
  EXPECT_EQ(player_->Aborts(), 1);
  ExpectClean();
}

TEST_F(StellanTransferTest, FormatWithProgress) {
  FileEntry c;
  c.storage = 1, c.fid = 0x4001, c.content = Content(100, 1);
  player_->AddFile(MakeFlashFile(c));
  auto channel = Open();
  RecordingObserver observer;
  ASSERT_EQ(channel->Format(1, &observer), ORU_S_OK);
  // Progress is in percent here, not in bytes.
  EXPECT_EQ(observer.calls, (Calls{{25, 100}, {75, 100}, {100, 100}}));
  EXPECT_TRUE(player_->Files(1).empty());
  // File 1 on storage 0 survives, so the format kept to the storage it was given.
  EXPECT_EQ(player_->Files(0).size(), 1u);
  EXPECT_EQ(channel->Format(7, nullptr), ORU_E_COMMAND_FAILED);
  player_->SetFaults({.silent = {"FMTD"}});
  // Without the final FMTD the outcome is unknown, so the call reports a timeout, not success.
  EXPECT_EQ(channel->Format(0, nullptr), ORU_E_TIMEOUT);
  ExpectClean();
}

TEST_F(StellanTransferTest, Firmware) {
  // 41060 bytes, not a multiple of 8192, so the image ends in a short piece of 100.
  const Bytes image = Content(5 * 8192 + 100, 13);
  struct Row {
    const char* what;
    EmulatorFaults faults;
    OruResult result;
  };
  // Success is ORU_S_FALSE here, not ORU_S_OK. Three restarts are put up with and the fourth ends
  // the update, while two unanswered starts do no harm.
  const Row rows[] = {
      {"clean", {}, ORU_S_FALSE},
      {"two unanswered starts", {.firmware_unanswered = 2}, ORU_S_FALSE},
      {"three restarts", {.firmware_restart_after_block = 2, .firmware_restarts = 3}, ORU_S_FALSE},
      {"four restarts", {.firmware_restart_after_block = 2, .firmware_restarts = 4}, ORU_E_BAD_RESPONSE},
      {"refused", {.firmware_refuse = true}, ORU_E_FIRMWARE_REFUSED},
      {"bad state", {.firmware_bad_state_after_block = 1}, ORU_E_BAD_RESPONSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    player_ = std::make_shared<EmulatedPlayer>("emu:1", FlashPersonality());
    // The faults are in place before the channel opens, so opening has to work with them too.
    player_->SetFaults(row.faults);
    auto channel = Open();
    RecordingObserver observer;
    EXPECT_EQ(channel->SendFirmware(Source(image).get(), 0, &observer), row.result);
    if (row.result == ORU_S_FALSE) {
      EXPECT_EQ(player_->FirmwareImage(), image);
      EXPECT_EQ(observer.calls.back(), std::make_pair(uint32_t(image.size()), uint32_t(image.size())));
    }
    channel.reset();
    EXPECT_EQ(player_->LockCount(), 0);
    // Compared with an empty list instead of testing empty(), so a failure prints the errors
    // themselves.
    EXPECT_EQ(player_->ProtocolErrors(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace oru_test
