/*
 * Runs a player whose file list lives in one catalogue image: files move with the protocol
 * commands, the image is read, changed in memory and written back whole. EnsureDatabase loads the
 * image into database_ through DatabaseFromDevice. File operations that touch the catalogue call
 * it first, so an unreadable catalogue stops them before the player is changed. After the player
 * has accepted a file change, the record goes through StoreInDatabase or DeleteFiles into
 * AfterChange, which sets changed_ and calls Commit. Commit saves the image, sends it with
 * DatabaseToDevice and clears changed_ only when that succeeded. FreeDatabase forgets all of this,
 * and the next use reads the player again.
 */
#include "orulib/channels/slate_channel.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>

#include "orulib/channels/desc_fields.h"
#include "orulib/channels/predictors/stellan_predictor.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/device/timeval.h"

namespace oru {
namespace {

// The catalogue travels in blocks of this size both ways; the read buffer is laid out on this
// stride.
constexpr uint32_t kDatabaseBlock = 16384;
// The largest image the catalogue format allows (its references are 24-bit word numbers).
constexpr uint64_t kMaxImageBytes = uint64_t{kSlateMaxWords} * 3;
// Block lengths are announced in whole units of this size.
constexpr uint32_t kBlockUnit = 32768;
// Counts all the unlock attempts, the first included, so a failing unlock is repeated at most
// three times.
constexpr int kUnlockTries = 4;
// A delete whose catalogue commit fails tries the commit this many times more.
constexpr int kCommitRetries = 2;

// Chunk adaptation: the time one block took, in milliseconds.
constexpr int64_t kFastBlockMs = 40;
constexpr int64_t kQuickBlockMs = 300;
constexpr int64_t kSlowBlockMs = 900;

constexpr const char* kSlateLogSource = "../orucom/oru_channel_slate";

// The disk identity block: texts with the bytes of each 16-bit word swapped, and the sector count.
struct IdentityText {
  const char* name;
  size_t offset;
  size_t size;
};
// Offsets and sizes are in bytes. The sizes are even, so the swap in GetDiskIdentity covers each
// text completely.
constexpr IdentityText kIdentityTexts[] = {{"serial", 20, 20}, {"firmware_version", 46, 8}, {"model", 54, 40}};
constexpr size_t kSectorCount = 120;

// The position in this list selects the 32-bit value at byte 4 * i of the battery block, so the
// order must stay as it is.
constexpr const char* kBatteryValues[] = {"temperature",
                                          "voltage",
                                          "instantaneous_current",
                                          "integrated_current_accumulator",
                                          "charge_current_accumulator",
                                          "discharge_current_accumulator"};
// As with the battery names, the order gives the position of each value in the block.
constexpr const char* kButtonValues[] = {"buttons", "rotary_clockwise", "rotary_anticlockwise"};

int64_t NowMs() { return CurrentOruClock().Now().ToMilliseconds(); }

// Under 40 ms the size grows eightfold, under 300 ms it doubles, up to 900 ms it stays, and above
// that it halves. From 32768, two blocks of 30 ms each give 262144 and then 2097152, the upper
// limit. Starting at 32768 and moving by powers of two between the limits, the size remains a
// multiple of kBlockUnit, which SendFile relies on.
uint32_t AdaptChunk(uint32_t chunk, int64_t ms) {
  if (ms < kFastBlockMs) return std::min<uint64_t>(uint64_t{chunk} * 8, OruChannelSlate::kMaxChunk);
  if (ms < kQuickBlockMs) return std::min<uint64_t>(uint64_t{chunk} * 2, OruChannelSlate::kMaxChunk);
  if (ms > kSlowBlockMs) return std::max(chunk / 2, OruChannelSlate::kFirstChunk);
  return chunk;
}

}  // namespace

OruChannelSlate::OruChannelSlate(std::unique_ptr<OruHardware> connection, uint32_t product_id)
    : OruChannelStellan(std::move(connection), product_id) {}

OruChannelSlate::~OruChannelSlate() { FreeDatabase(); }

OruResult OruChannelSlate::CheckUTF8Support(bool* utf8) {
  *utf8 = true;
  return ORU_S_OK;
}

// The qualified call picks the flash descriptor directly, whatever the classes in between
// override.
OruResult OruChannelSlate::FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) {
  return OruChannelFlash::FileDescFromInfo(descriptor, info);
}

// ---- The catalogue ----

void OruChannelSlate::FreeDatabase() {
  // changed_ has to fall together with the catalogue: left set, it would make a later Commit write
  // back a freshly read image that nobody changed.
  if (database_) database_->Close();
  database_.reset();
  changed_ = false;
}

// Holds the player's lock for the whole read. Once the read has started, each failing path stops
// it before unlocking.
OruResult OruChannelSlate::DatabaseFromDevice(std::vector<uint8_t>* buffer, uint32_t* size) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = protocol.OruCommReadDatabaseStart(size);
  if (OruFailed(r)) {
    protocol.OruCommUnlock();
    return r;
  }
  if (*size > kMaxImageBytes) {
    protocol.OruCommStopRead();
    protocol.OruCommUnlock();
    return ORU_E_DB_SIZE_LIMIT;
  }
  try {
    // One block more than the whole blocks in the size: 20000 bytes get 32768, and a size of 0
    // still gets 16384. The last, partly used block therefore has room for a full block.
    buffer->assign((*size / kDatabaseBlock + 1) * kDatabaseBlock, 0);
  } catch (const std::bad_alloc&) {
    protocol.OruCommStopRead();
    protocol.OruCommUnlock();
    return ORU_E_OUTOFMEMORY;
  }
  // Blocks past the announced size are refused, whatever room the buffer has.
  const uint32_t announced_blocks = (*size + kDatabaseBlock - 1) / kDatabaseBlock;
  std::vector<uint8_t> spare(kDatabaseBlock);
  // A block of length 0 ends the read. With 20000 bytes announced, blocks 0 and 1 go into the
  // buffer and the third read goes to the spare block, where only the closing zero length is
  // accepted.
  for (uint32_t block = 0;; ++block) {
    uint8_t* at = block < announced_blocks ? buffer->data() + size_t{block} * kDatabaseBlock : spare.data();
    uint32_t length = 0;
    r = protocol.OruCommReadDatabaseBlock(at, &length);
    if (OruFailed(r) || length == 0) break;
    if (block >= announced_blocks) {
      LogSite{kSlateLogSource, __LINE__}.Printf("The player sent more than the %u catalogue bytes it announced\n", *size);
      r = ORU_E_DB_SIZE_LIMIT;
      break;
    }
  }
  if (OruFailed(r)) protocol.OruCommStopRead();
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelSlate::DatabaseToDevice(const uint8_t* image, uint32_t size) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = protocol.OruCommWriteDatabaseStart(size);
  if (OruFailed(r)) {
    // A start that reports failure may still have left a write open on the player, which has to be
    // aborted before the lock is given up.
    if (StartMayHaveOpened(r)) protocol.OruAbortTransfer();
    protocol.OruCommUnlock();
    return r;
  }
  std::vector<uint8_t> block(kDatabaseBlock);
  for (uint32_t sent = 0; sent < size && OruSucceeded(r); sent += kDatabaseBlock) {
    // Blocks are sent at full size with zeros after the image. An image of 20000 bytes makes two
    // blocks, the second holding 3616 bytes and 12768 zeros; the player was told the true size at
    // the start.
    const uint32_t n = std::min(kDatabaseBlock, size - sent);
    std::memcpy(block.data(), image + sent, n);
    std::memset(block.data() + n, 0, kDatabaseBlock - n);
    r = protocol.OruCommWriteDatabaseBlock(block.data(), kDatabaseBlock);
  }
  // Closing a write cut short would make the part sent the player's catalogue: it is abandoned instead.
  if (OruSucceeded(r)) {
    r = protocol.OruCommWriteDatabaseClose();
  } else {
    AbandonWrite(protocol);
  }
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelSlate::EnsureDatabase() {
  if (!database_) {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    OruResult r = DatabaseFromDevice(&buffer, &size);
    // A player without a catalogue and one announcing 0 bytes are treated alike: Load gets a null
    // image and begins an empty catalogue.
    const bool none = r == ORU_E_NO_DATABASE || (OruSucceeded(r) && size == 0);
    if (OruFailed(r) && !none) return r;
    std::unique_ptr<SlateDatabase> database(new (std::nothrow) SlateDatabase());
    if (!database) return ORU_E_OUTOFMEMORY;
    r = database->Load(none ? nullptr : buffer.data(), none ? 0 : size);
    // A refused catalogue is kept in database_, so later calls fail below without reading the
    // image again. After other failures database_ stays null and the next call starts over.
    if (OruFailed(r) && !database->refused()) return r;
    database_ = std::move(database);
  }
  if (database_->refused()) {
    LogSite{kSlateLogSource, __LINE__}.Printf(
        "The player's catalogue cannot be read; formatting the player makes a new one\n");
    return ORU_E_BAD_FORMAT;
  }
  return ORU_S_OK;
}

OruResult OruChannelSlate::Commit(bool /*checkpointing*/) {
  if (!changed_ || !database_) return ORU_S_OK;
  uint32_t size = 0;
  const uint8_t* image = nullptr;
  OruResult r = database_->Save(&size, &image);
  if (OruFailed(r)) return r;
  if (!image || size == 0) return ORU_E_FAIL;  // never an empty catalogue over the player's
  r = DatabaseToDevice(image, size);
  // After a failed write the flag stays set, so the next commit sends the pending change too; the
  // image is always whole, so one successful write covers both.
  if (OruSucceeded(r)) changed_ = false;
  return r;
}

OruResult OruChannelSlate::AfterChange(OruResult database_result) {
  if (OruFailed(database_result)) return database_result;
  // Set before Commit, which returns at once without sending when the flag is clear.
  changed_ = true;
  return Commit(true);
}

OruResult OruChannelSlate::StoreInDatabase(const OruInfoFile& info, bool adding) {
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  // StoreRecord marks what it has stored and makes no model change for a marked record. With the
  // caller's own record marked, storing the same info again would change nothing.
  const OruInfoFile copy(info);
  RefPtr<OruRecord> record = copy.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  return adding ? database_->AddFile(record.get()) : database_->UpdateFile(record.get());
}

OruResult OruChannelSlate::AddToDatabase(const OruInfoFile& info) { return AfterChange(StoreInDatabase(info, true)); }

void OruChannelSlate::CountStorages() {
  if (storage_count_ != 0) return;
  class Counter : public OruEnumCallback {
   public:
    bool OnItem(const OruInfoBase&) override {
      ++count;
      return true;
    }
    uint32_t count = 0;
  } counter;
  EnumStorages(&counter);
  // At least 1, since 0 means not yet counted. With no storage reported, the records are all
  // listed under storage 0.
  storage_count_ = std::max<uint32_t>(counter.count, 1);
}

// CountStorages must have run, or each FID would map to storage 0. FID 16389 gives 16389 >> 14 =
// 1, which is storage 1 on a player with two storages and storage 0 on a player with one.
uint16_t OruChannelSlate::StorageOfFid(uint32_t fid) const {
  const uint32_t storage = fid >> 14;
  return static_cast<uint16_t>(storage < storage_count_ ? storage : 0);
}

OruResult OruChannelSlate::EnumFiles(uint16_t storage, OruEnumCallback* callback) {
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  CountStorages();
  struct Walk {
    OruChannelSlate* channel;
    uint16_t storage;
    OruEnumCallback* callback;
    bool stopped = false;
    OruResult failure = ORU_S_OK;
  } walk{this, storage, callback};
  // The database's walk cannot be ended from its callback, which returns nothing. Once the caller
  // has stopped or memory has run out, the remaining records are passed over here.
  const SlateEnumerateCallback each = [](void* context, void*, RefPtr<OruRecord> record) {
    Walk& w = *static_cast<Walk*>(context);
    if (w.stopped || OruFailed(w.failure)) return;
    if (w.channel->StorageOfFid(static_cast<uint32_t>(record->GetInt64("fid"))) != w.storage) return;
    // The database hands over the same record object for record after record, so its fields are
    // copied into a new info for the caller.
    OruInfoFile info;
    RefPtr<OruRecord> target = info.GetRecord();
    if (!target) {
      w.failure = ORU_E_OUTOFMEMORY;
      return;
    }
    if (OruFailed(CopyRecordFields(target.get(), record.get()))) return;
    if (w.callback && !w.callback->OnItem(info)) w.stopped = true;
  };
  r = database_->Enumerate(each, &walk, nullptr);
  if (OruFailed(r)) return r;
  if (OruFailed(walk.failure)) return walk.failure;
  return walk.stopped ? ORU_S_FALSE : ORU_S_OK;
}

// ---- Files ----

OruResult OruChannelSlate::Delete(uint16_t storage, uint32_t index) {
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  // The player deletes first; if it fails, the catalogue still lists the file.
  r = OruChannelBeryl::Delete(storage, index);
  if (OruFailed(r)) return r;
  if (!database_->HasFile(index)) return r;  // a file the catalogue did not list
  const uint32_t fid = index;
  r = AfterChange(database_->DeleteFiles(&fid, 1));
  // Only the commit is repeated, as the record has already left the catalogue in memory. With
  // changed_ clear there is nothing to send and the loop does not run.
  for (int retry = 0; retry < kCommitRetries && OruFailed(r) && changed_; ++retry) r = Commit(true);
  return r;
}

OruResult OruChannelSlate::Delete(uint16_t storage, const OruInfoFile& info) {
  return Delete(storage, info.GetUInt32("fid"));
}

OruResult OruChannelSlate::RewriteFileInfo(uint16_t storage, const OruInfoFile& info) {
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  // The player's copy changes first, so the catalogue does not take tags that the player refused.
  r = OruChannelBeryl::RewriteFileInfo(storage, info);
  if (OruFailed(r)) return r;
  return AfterChange(StoreInDatabase(info, false));
}

OruResult OruChannelSlate::FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) {
  RefPtr<OruRecord> first = current->GetRecord();
  RefPtr<OruRecord> second = proposed.GetRecord();
  if (!first || !second) return ORU_E_OUTOFMEMORY;
  return CompareFileTags(first.get(), second.get(), differs);
}

OruResult OruChannelSlate::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                    OruTransferObserver* observer) {
  // Taken before EnsureDatabase, so system files can be sent even when the catalogue is refused.
  if (storage == kSystemStorage) return OruChannelBeryl::SendFile(storage, info, source, observer);
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  r = SendFile(storage, info, source, observer, false);
  if (OruFailed(r)) return r;
  // The record enters the catalogue only after the content and descriptor have been accepted, so a
  // broken transfer is not listed.
  return AddToDatabase(info);
}

OruResult OruChannelSlate::ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                       OruTransferObserver* observer) {
  OruResult r = EnsureDatabase();
  if (OruFailed(r)) return r;
  r = SendFile(storage, info, source, observer, true);
  if (OruFailed(r)) return r;
  // The file is already listed under its FID, so its record is updated rather than added.
  return AfterChange(StoreInDatabase(info, false));
}

OruResult OruChannelSlate::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                    OruTransferObserver* observer, bool replace) {
  uint8_t descriptor[kOruFileDescSize];
  uint32_t length = 0;
  OruProtocol protocol(Connection());
  OruResult r = StartFileWrite(protocol, storage, info, source, replace, descriptor, &length);
  if (OruFailed(r)) return r;

  // The write is open from here on. Failures set r instead of returning, so that the closing steps
  // and the unlock below still run.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMaxChunk]);
  if (!buffer) r = ORU_E_OUTOFMEMORY;
  const int64_t start = NowMs();
  // Progress is called once per block, so the block size also sets how often the observer is
  // heard. Without an observer the size is fixed at the maximum.
  uint32_t chunk = observer ? std::min(chunk_size_, kMaxChunk) : kMaxChunk;
  uint32_t sent = 0;
  while (r == ORU_S_OK) {
    if (observer) {
      r = observer->Progress(sent, length);
      if (r != ORU_S_OK) {
        if (OruSucceeded(r)) r = ORU_E_LENGTH_MISMATCH;  // a stop asked for: the file is not complete
        break;
      }
    }
    const int64_t t1 = NowMs();
    uint32_t filled = 0;
    r = FillFromSource(source, buffer.get(), chunk, &filled);
    if (OruFailed(r)) break;
    // Added in 64 bits, so the sum cannot wrap past the 32-bit length.
    if (uint64_t{sent} + filled > length) {
      r = ORU_E_LENGTH_MISMATCH;
      break;
    }
    sent += filled;
    // The end of the source. ORU_S_FALSE leaves the loop but still counts as success for the
    // checks that follow.
    if (filled == 0) {
      r = ORU_S_FALSE;
      break;
    }
    uint32_t block = filled;
    // Only a short fill needs rounding, a full chunk being a multiple of kBlockUnit already. A
    // last fill of 40000 bytes is sent as 65536 with 25536 zeros, which still fits the buffer
    // because the result never exceeds the chunk.
    if (filled < chunk) {
      block = (filled + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
      std::memset(buffer.get() + filled, 0, block - filled);
    }
    r = ResendingOnCrcFailure([&] { return protocol.OruCommWriteFileBlockWithLength(buffer.get(), block); });
    // The time runs from before the read of the source, so a slow source holds the size down just
    // as a slow player does.
    if (observer && r == ORU_S_OK) chunk = AdaptChunk(chunk, NowMs() - t1);
  }
  // Catches a source that ended early: with fewer bytes than the announced length the file is
  // abandoned.
  if (OruSucceeded(r) && sent != length) r = ORU_E_LENGTH_MISMATCH;
  // The file is complete by now, so only a failure code from the observer abandons it; a mere stop
  // no longer does.
  if (observer && OruSucceeded(r)) r = observer->Progress(length, length);

  // At least 1 ms, so the rate below never divides by zero.
  const int64_t took = std::max<int64_t>(NowMs() - start, 1);
  LogSite{kSlateLogSource, 767}.Printf("Download took %dms --> %d bytes/second\n", static_cast<int>(took),
                                  static_cast<int>(int64_t{length} * 1000 / took));
  buffer.reset();

  if (OruFailed(r)) {
    AbandonWrite(protocol);
  } else {
    // The descriptor goes last, after the whole content.
    r = protocol.OruCommWriteFileInfo(descriptor);
  }
  OruResult unlocked = protocol.OruCommUnlock();
  for (int tries = 1; OruFailed(unlocked) && tries < kUnlockTries; ++tries) unlocked = protocol.OruCommUnlock();
  // Only a successful send passes its size on to the next one; after a failure the earlier value
  // stays.
  if (observer && OruSucceeded(r)) chunk_size_ = chunk;
  return r;
}

OruResult OruChannelSlate::Format(uint16_t storage, OruTransferObserver* observer) {
  // Dropped before formatting, together with uncommitted changes and a refused state, so the next
  // use loads whatever the player then holds.
  FreeDatabase();
  return OruChannelBeryl::Format(storage, observer);
}

OruResult OruChannelSlate::CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  std::unique_ptr<OruFileCommands> commands(new (std::nothrow) OruProtocol(Connection()));
  if (!commands) return ORU_E_OUTOFMEMORY;
  return CreateOruFileSlate(storage, this, std::move(commands), file);
}

OruResult OruChannelSlate::CreateStoragePredictor(uint16_t /*storage*/,
                                                  std::unique_ptr<OruStoragePredictor>* predictor) {
  return CreateOruStoragePredictorStellan(OruStoragePredictorStellan::kSlateClusterSize, predictor);
}

// ---- Player control ----

OruResult OruChannelSlate::GetButtonStates(OruInfoBase* info) {
  OruProtocol protocol(Connection());
  uint8_t block[kSlateBlockSize] = {};
  const OruResult r = protocol.OruCommGetSlateButtons(block);
  if (OruFailed(r)) return r;
  for (size_t i = 0; i < std::size(kButtonValues); ++i) info->SetInt64(kButtonValues[i], ReadLE32(block + 4 * i));
  return r;
}

OruResult OruChannelSlate::SendAndConfirm(uint32_t value, uint32_t index) {
  OruProtocol protocol(Connection());
  return protocol.OruCommSendAndConfirm(value, index);
}

OruResult OruChannelSlate::GetDiskIdentity(OruInfoBase* info) {
  OruProtocol protocol(Connection());
  uint8_t block[kDiskIdentitySize] = {};
  const OruResult r = protocol.OruCommGetDiskIdentity(block);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  // Clears what the caller's info held before, so that only the disk's values remain.
  record->RemoveAllFields();
  for (const IdentityText& text : kIdentityTexts) {
    uint8_t* field = block + text.offset;
    // Each pair of bytes changes places, so the stored bytes "BADC" read as "ABCD".
    for (size_t i = 0; i + 1 < text.size; i += 2) std::swap(field[i], field[i + 1]);
    record->SetString(text.name, FieldText(field, text.size, false));
  }
  record->SetInt64("sector_count", ReadLE32(block + kSectorCount));
  return r;
}

OruResult OruChannelSlate::GetBatteryData(OruInfoBase* info) {
  OruProtocol protocol(Connection());
  uint8_t block[kSlateBlockSize] = {};
  // The detailed values are optional: if the player does not give them, the info keeps its fields
  // and the plain battery value is still asked for.
  if (OruSucceeded(protocol.OruCommGetSlateBattery(block))) {
    RefPtr<OruRecord> record = info->GetRecord();
    if (!record) return ORU_E_OUTOFMEMORY;
    record->RemoveAllFields();
    for (size_t i = 0; i < std::size(kBatteryValues); ++i) {
      // Read as signed, so 0xFFFFFFFF becomes -1.
      record->SetInt64(kBatteryValues[i], static_cast<int32_t>(ReadLE32(block + 4 * i)));
    }
  }
  uint32_t battery = 0;
  const OruResult r = protocol.OruCommGetBattery(&battery);
  if (OruSucceeded(r)) info->SetInt64("beryl_battery", battery);
  return r;
}

OruResult OruChannelSlate::EnableExternalHardwareAccess(bool enable) {
  if (enable) {
    // The commit has to come before FreeDatabase, which discards pending changes. Dropping the
    // catalogue then makes the next use read it again, in case it was altered from outside.
    const OruResult r = Commit(true);
    if (OruFailed(r)) return r;
    FreeDatabase();
  }
  return OruChannelBeryl::EnableExternalHardwareAccess(enable);
}

OruResult OruChannelSlate::ReadRawDatabase(Stream* sink) {
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  // Reads from the player, not from database_: uncommitted changes are absent, and a catalogue
  // that cannot be parsed can still be copied out.
  const OruResult r = DatabaseFromDevice(&buffer, &size);
  if (OruFailed(r)) return r;
  return size == 0 ? ORU_S_OK : sink->EnsureWrite(buffer.data(), size);
}

}  // namespace oru
