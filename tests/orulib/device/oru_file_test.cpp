/*
 * Checks the order of commands when a file is sent to a player. A recorder for the player's
 * commands and one for the channel write into the same log, so a test can compare the whole
 * sequence across both. Write cuts the data into blocks and sends the full ones, and Finish sends
 * the rest, then the descriptor, and gives the lock back. The Slate kind also prepares a database
 * before the lock and adds the file to it at the end. A script makes a chosen call fail, which
 * shows how a transfer is stopped and who still holds a lock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orulib/device/oru_file.h"

namespace oru {
namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

// Scripted answers: the nth call (from 1) of an event fails with the code.
struct Script {
  std::map<std::pair<std::string, int>, OruResult> failures;
  std::map<std::string, int> calls;

  OruResult Answer(const std::string& event) {
    // The count goes up for each call, scripted or not. The key is the whole event text, so
    // "block" and "block 32768" are counted apart.
    const auto it = failures.find({event, ++calls[event]});
    return it == failures.end() ? ORU_S_OK : it->second;
  }
};

// The player side of a file send: records every command and the bytes it carries.
class RecordingCommands : public OruFileCommands {
 public:
  RecordingCommands(Log* log, Script* script, std::vector<Bytes>* blocks)
      : log_(log), script_(script), blocks_(blocks) {}
  // The destructor logs the lock balance, so a test sees both when the commands are released and
  // how many locks are still open.
  ~RecordingCommands() override { log_->push_back("released, locks held " + std::to_string(locks_)); }

  OruResult OruCommLock() override {
    const OruResult r = Record("lock");
    // A refused lock isn't held, so it doesn't count.
    if (OruSucceeded(r)) ++locks_;
    return r;
  }
  OruResult OruCommUnlock() override {
    const OruResult r = Record("unlock");
    if (OruSucceeded(r)) --locks_;
    return r;
  }
  OruResult OruCommWriteFileStart(uint16_t storage) override {
    return Record("start " + std::to_string(storage));
  }
  OruResult OruCommWriteFileConfirm() override { return Record("confirm"); }
  OruResult OruCommWriteFileBlock(const uint8_t* block) override {
    // Copies a full block whatever the amount of data, so the sender must hand over
    // kOruFileBlockSize readable bytes even for the last one.
    blocks_->emplace_back(block, block + kOruFileBlockSize);
    return Record("block");
  }
  OruResult OruCommWriteFileBlockWithLength(const uint8_t* block, uint32_t length) override {
    blocks_->emplace_back(block, block + length);
    return Record("block " + std::to_string(length));
  }
  OruResult OruCommWriteFileInfo(const uint8_t* descriptor) override {
    blocks_->emplace_back(descriptor, descriptor + kOruFileDescSize);
    return Record("info");
  }
  OruResult OruAbortTransfer() override {
    const OruResult r = Record("abort");
    // It counts whatever the abort answers. Lock, abort and unlock therefore end at 1, and lock
    // and abort without unlock at 2.
    ++locks_;  // the abort takes the lock again
    return r;
  }

 private:
  OruResult Record(const std::string& event) {
    log_->push_back(event);
    return script_->Answer(event);
  }

  Log* log_;
  Script* script_;
  std::vector<Bytes>* blocks_;
  int locks_ = 0;
};

// The channel side: builds a descriptor that starts with the file's "fid" and keeps a database.
class RecordingChannel : public OruSlateFileOwner {
 public:
  RecordingChannel(Log* log, Script* script) : log_(log), script_(script) {}

  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override {
    const uint32_t fid = info.GetUInt32("fid");
    // The fid goes in with the low byte first: 0x4010 becomes 10 40 00 00. This lets a test
    // recognise the descriptor among the recorded blocks.
    for (int i = 0; i < 4; ++i) descriptor[i] = static_cast<uint8_t>(fid >> (8 * i));
    return Record("descriptor");
  }
  OruResult EnsureDatabase() override { return Record("ensure database"); }
  OruResult AddToDatabase(const OruInfoFile& info) override {
    // The number is logged in decimal, so fid 0x30 shows up as 48.
    return Record("add to database " + std::to_string(info.GetInt("fid")));
  }

 private:
  OruResult Record(const std::string& event) {
    log_->push_back(event);
    return script_->Answer(event);
  }
  Log* log_;
  Script* script_;
};

// Two different codes, so a test can tell whether the first failure or a later one was returned.
constexpr OruResult kFull = OruCode(0xC0049002u);
constexpr OruResult kBadResponse = OruCode(0xC0049017u);

Bytes Pattern(size_t size) {
  Bytes data(size);
  // i * 7 alone repeats every 256 bytes, which would make all 16384-byte blocks equal. The i / 251
  // term tells them apart: byte 0 is 0, byte 16384 is 65.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

// The block as the player sees it: `size` bytes from `data` at `from`, zero-filled.
Bytes Block(const Bytes& data, size_t from, size_t size) {
  Bytes block(size, 0);
  for (size_t i = 0; i < size && from + i < data.size(); ++i) block[i] = data[from + i];
  return block;
}

OruInfoFile Info(int32_t fid) {
  OruInfoFile info;
  info.SetInt("fid", fid);
  return info;
}

// The recorders keep pointers to the members below, and even their destructor writes to the log. A
// file must therefore be destroyed before the fixture, which holds because the tests keep it in
// local variables.
class TransferFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<OruFileCommands> Commands() {
    return std::make_unique<RecordingCommands>(&log_, &script_, &blocks_);
  }
  std::unique_ptr<OruFile> Beryl(uint16_t storage = 3) {
    std::unique_ptr<OruFile> file;
    EXPECT_EQ(CreateOruFileBeryl(storage, &channel_, Commands(), &file), ORU_S_OK);
    return file;
  }
  std::unique_ptr<OruFile> Slate(uint16_t storage = 0) {
    std::unique_ptr<OruFile> file;
    EXPECT_EQ(CreateOruFileSlate(storage, &channel_, Commands(), &file), ORU_S_OK);
    return file;
  }
  static OruFileBase::State StateOf(const std::unique_ptr<OruFile>& file) {
    // The cast relies on both create functions returning classes derived from OruFileBase.
    return static_cast<OruFileBase*>(file.get())->GetState();
  }
  // The events after the opening lock and start.
  Log Sent() const { return log_.size() > 2 ? Log(log_.begin() + 2, log_.end()) : Log(); }

  Log log_;
  Script script_;
  std::vector<Bytes> blocks_;
  RecordingChannel channel_{&log_, &script_};
};

TEST_F(TransferFileTest, WholeBlocksGoOutAsTheyFillAndTheLastOneZeroFilled) {
  const Bytes data = Pattern(40000);
  auto file = Beryl();
  EXPECT_EQ(log_, (Log{"lock", "start 3"}));
  // 40000 is 2 * 16384 + 7232, so two blocks leave at once and 7232 bytes wait for Finish.
  ASSERT_EQ(file->Write(data.data(), data.size()), ORU_S_OK);
  EXPECT_EQ(Sent(), (Log{"block", "block"}));
  EXPECT_EQ(static_cast<OruFileBase*>(file.get())->BytesHeld(), 7232u);

  ASSERT_EQ(file->Finish(Info(0x4010)), ORU_S_OK);
  EXPECT_EQ(Sent(), (Log{"block", "block", "block", "descriptor", "info", "unlock"}));
  ASSERT_EQ(blocks_.size(), 4u);
  EXPECT_EQ(blocks_[0], Block(data, 0, 16384));
  EXPECT_EQ(blocks_[1], Block(data, 16384, 16384));
  EXPECT_EQ(blocks_[2], Block(data, 32768, 16384));  // 7232 data bytes, then zeros
  EXPECT_EQ(Bytes(blocks_[3].begin(), blocks_[3].begin() + 4), (Bytes{0x10, 0x40, 0, 0}));
  EXPECT_EQ(StateOf(file), OruFileBase::kIdle);
  file.reset();
  EXPECT_EQ(log_.back(), "released, locks held 0");  // nothing more was sent
}

TEST_F(TransferFileTest, PiecesOfAnySizeMakeTheSameBlocks) {
  // Three full blocks and 5 bytes make four blocks; the descriptor is the fifth record.
  const Bytes data = Pattern(3 * 16384 + 5);
  // 16383, 16384 and 16385 end a piece just before, on and just after a block border, and 60000 is
  // more than the whole file.
  for (size_t piece : {1, 7, 1000, 16383, 16384, 16385, 40000, 60000}) {
    blocks_.clear();
    auto file = Beryl();
    for (size_t at = 0; at < data.size(); at += piece) {
      ASSERT_EQ(file->Write(data.data() + at, std::min(piece, data.size() - at)), ORU_S_OK) << piece;
    }
    ASSERT_EQ(file->Finish(Info(1)), ORU_S_OK);
    ASSERT_EQ(blocks_.size(), 5u) << piece;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(blocks_[i], Block(data, i * 16384, 16384)) << piece << " " << i;
  }
}

TEST_F(TransferFileTest, ExactBlocksAndEmptyFilesSendNoExtraBlock) {
  // A block that fills exactly is sent during Write, so Finish has nothing left to pad. Size 0
  // also covers a write of no bytes.
  for (size_t size : {0, 16384, 32768}) {
    log_.clear();
    const Bytes data = Pattern(size);
    auto file = Beryl();
    ASSERT_EQ(file->Write(data.data(), data.size()), ORU_S_OK);
    ASSERT_EQ(file->Finish(Info(1)), ORU_S_OK);
    Log expected(size / 16384, "block");
    expected.insert(expected.end(), {"descriptor", "info", "unlock"});
    EXPECT_EQ(Sent(), expected) << size;
  }
}

TEST_F(TransferFileTest, SlateBlocksAreAnnouncedPaddedTo32KiB) {
  // 100000 bytes need four units of 32768, so the block is announced with 131072 bytes, the last
  // 31072 of them zero.
  const Bytes data = Pattern(100000);
  auto file = Slate(2);
  ASSERT_EQ(file->Write(data.data(), data.size()), ORU_S_OK);
  EXPECT_EQ(log_, (Log{"ensure database", "lock", "start 2"}));  // a Slate block holds 1 MiB
  ASSERT_EQ(file->Finish(Info(0x30)), ORU_S_OK);
  EXPECT_EQ(log_, (Log{"ensure database", "lock", "start 2", "block 131072", "descriptor", "info", "unlock",
                       "add to database 48"}));
  EXPECT_EQ(blocks_[0], Block(data, 0, 131072));

  // The old file goes first, because its release message would otherwise land in the cleared log.
  file.reset();
  log_.clear();
  blocks_.clear();
  const Bytes big = Pattern(1048576 + 1);
  file = Slate();
  ASSERT_EQ(file->Write(big.data(), big.size()), ORU_S_OK);
  ASSERT_EQ(file->Finish(Info(0x40)), ORU_S_OK);
  // The first 1 MiB is sent as soon as it is full; the one byte left over is padded to 32768.
  EXPECT_EQ(Log(log_.begin() + 3, log_.begin() + 5), (Log{"block 1048576", "block 32768"}));
  EXPECT_EQ(blocks_[1], Block(big, 1048576, 32768));
}

TEST_F(TransferFileTest, AFailedBlockAbortsThePlayersTransferBeforeTheLockGoesBack) {
  struct Case {
    const char* what;
    std::map<std::pair<std::string, int>, OruResult> failures;
    Log stop;
  };
  const Case cases[] = {
      {"block refused", {{{"block", 2}, kFull}}, {"confirm", "abort", "unlock"}},
      {"the stop's confirmation fails too",
       {{{"block", 2}, kFull}, {{"confirm", 1}, kBadResponse}},
       {"confirm", "abort", "unlock"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    // Replacing the whole script also resets the call counts, or "block" number 2 would already
    // have passed in the second case.
    script_ = Script{c.failures, {}};
    const Bytes data = Pattern(40000);
    auto file = Beryl();
    // The caller gets the code of the refused block, not that of the failed confirm.
    EXPECT_EQ(file->Write(data.data(), data.size()), kFull) << c.what;
    Log expected = {"block", "block"};
    expected.insert(expected.end(), c.stop.begin(), c.stop.end());
    EXPECT_EQ(Sent(), expected) << c.what;
    EXPECT_EQ(StateOf(file), OruFileBase::kError);
    EXPECT_EQ(file->Cancel(), ORU_S_OK);  // nothing left to stop
    file.reset();
    EXPECT_EQ(log_.back(), "released, locks held 1") << c.what;  // the abort's new lock, given back by the protocol
    // The 3 extra events are lock, start and release, so neither Cancel nor the destructor sent
    // anything after the error.
    EXPECT_EQ(log_.size(), expected.size() + 3) << c.what;
  }
}

TEST_F(TransferFileTest, AFailedLastBlockStopsBeforeAnyDescriptor) {
  // 1000 bytes don't fill a Slate block, so the single padded block of 32768 goes out in Finish
  // and the refusal appears there, not in Write.
  script_.failures[{"block 32768", 1}] = kFull;
  const Bytes data = Pattern(1000);
  auto file = Slate();
  ASSERT_EQ(file->Write(data.data(), data.size()), ORU_S_OK);
  EXPECT_EQ(file->Finish(Info(1)), kFull);
  // Slate logs three events before the data, one more than Sent skips, so the log is cut by hand.
  EXPECT_EQ(Log(log_.begin() + 3, log_.end()), (Log{"block 32768", "confirm", "abort", "unlock"}));
  EXPECT_EQ(StateOf(file), OruFileBase::kError);
}

TEST_F(TransferFileTest, CancelStopsOnlyARunningTransfer) {
  auto file = Beryl();
  const Bytes data = Pattern(100);
  file->Write(data.data(), data.size());
  EXPECT_EQ(file->Cancel(), ORU_S_OK);
  // The 100 held bytes are dropped without a block, and no unlock follows the abort.
  EXPECT_EQ(Sent(), (Log{"confirm", "abort"}));
  EXPECT_EQ(StateOf(file), OruFileBase::kIdle);
  EXPECT_EQ(file->Cancel(), ORU_S_OK);  // idle: nothing is sent
  EXPECT_EQ(Sent().size(), 2u);

  // A stop whose confirmation fails sends no abort and leaves the transfer running.
  file.reset();
  log_.clear();
  script_ = Script{{{{"confirm", 1}, kBadResponse}}, {}};
  file = Beryl();
  EXPECT_EQ(file->Cancel(), ORU_S_OK);
  EXPECT_EQ(Sent(), (Log{"confirm"}));
  EXPECT_EQ(StateOf(file), OruFileBase::kTransferring);
}

TEST_F(TransferFileTest, DestroyingARunningTransferStopsIt) {
  auto file = Beryl();
  file.reset();
  // The destructor sends the same stop as Cancel. The opening lock and the one taken by the abort
  // are both still counted, hence 2.
  EXPECT_EQ(Sent(), (Log{"confirm", "abort", "released, locks held 2"}));
}

TEST_F(TransferFileTest, AFailingStartDestroysTheObject) {
  struct Case {
    const char* what;
    std::string failing;
    Log log;
  };
  const Case cases[] = {
      {"lock refused", "lock", {"lock", "released, locks held 0"}},
      {"start refused", "start 3", {"lock", "start 3", "released, locks held 1"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    script_ = Script{{{{c.failing, 1}, kBadResponse}}, {}};
    std::unique_ptr<OruFile> file;
    // A failed start returns the code of the refused command and no object. The release in the log
    // shows that the commands passed in are destroyed as well.
    EXPECT_EQ(CreateOruFileBeryl(3, &channel_, Commands(), &file), kBadResponse) << c.what;
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(log_, c.log) << c.what;
  }
  log_.clear();
  script_ = Script{{{{"ensure database", 1}, kBadResponse}}, {}};
  std::unique_ptr<OruFile> file;
  EXPECT_EQ(CreateOruFileSlate(0, &channel_, Commands(), &file), kBadResponse);
  // Slate prepares the database first, so when that fails no command has reached the player.
  EXPECT_EQ(log_, (Log{"ensure database", "released, locks held 0"}));
}

// No data is written, so the log starts at the descriptor. Once Finish has the lock it tries the
// unlock even after a failed step. A refused unlock is an error for Beryl, while Slate ignores it
// and still adds the file to the database.
TEST_F(TransferFileTest, FinishGivesTheLockBackWhateverFails) {
  struct Case {
    const char* what;
    bool slate;
    std::string failing;
    OruResult result;
    Log log;
  };
  const OruResult kAdd = OruCode(0xC0040013u);
  const Case cases[] = {
      {"descriptor not built", false, "descriptor", kBadResponse, {"descriptor", "unlock"}},
      {"descriptor refused", false, "info", kBadResponse, {"descriptor", "info", "unlock"}},
      {"unlock refused", false, "unlock", kBadResponse, {"descriptor", "info", "unlock"}},
      {"slate: descriptor not built", true, "descriptor", kBadResponse, {"descriptor", "unlock"}},
      {"slate: unlock refused", true, "unlock", ORU_S_OK, {"descriptor", "info", "unlock", "add to database 7"}},
      {"slate: database refused", true, "add to database 7", kAdd,
       {"descriptor", "info", "unlock", "add to database 7"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    script_ = Script{{{{c.failing, 1}, c.failing == "add to database 7" ? kAdd : kBadResponse}}, {}};
    auto file = c.slate ? Slate() : Beryl();
    EXPECT_EQ(file->Finish(Info(7)), c.result) << c.what;
    EXPECT_EQ(Log(log_.begin() + (c.slate ? 3 : 2), log_.end()), c.log) << c.what;
    // The state follows the returned code: an ignored unlock failure ends in kIdle, a refused
    // database entry in kError although the descriptor was already accepted.
    EXPECT_EQ(StateOf(file), OruFailed(c.result) ? OruFileBase::kError : OruFileBase::kIdle) << c.what;
  }
}

}  // namespace
}  // namespace oru
