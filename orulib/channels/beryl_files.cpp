// OruChannelBeryl: the common part of the file descriptor and the file operations (send, replace, receive,
// delete, metadata rewrite, format, firmware).
#include <cstring>
#include <new>

#include "orulib/channels/beryl_channel.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// A block the player answers "CRCF" for is sent again at most this often.
constexpr int kMaxCrcResends = 8;
// The player may ask for the firmware image from its start this often after a block.
constexpr int kMaxFirmwareRestarts = 3;
// Format progress answers without reaching 100: a player that never ends the format.
constexpr int kMaxFormatUpdates = 1000;

constexpr const char* kLogSource = "../orucom/oru_channel_beryl";

uint32_t Unsigned(const OruInfoBase& info, const char* name) { return info.GetUInt32(name); }

}  // namespace

// Both results are dropped, so the caller keeps reporting the failure that led here. The player's
// lock is not touched; SendOrReplace gives it back afterwards.
void OruChannelBeryl::AbandonWrite(OruProtocol& protocol) {
  protocol.OruCommWriteFileConfirm();
  protocol.OruAbortTransfer();
}

// With the first call and 8 repeats, a block goes out 9 times at most. Any result other than
// ORU_E_CRC_FAILED, good or bad, ends the loop and is passed on unchanged. The callable must be
// repeatable; SendOrReplace passes one that writes the same untouched buffer each time.
OruResult OruChannelBeryl::ResendingOnCrcFailure(const std::function<OruResult()>& send) {
  OruResult r = send();
  for (int resends = 0; r == ORU_E_CRC_FAILED; ++resends) {
    if (resends == kMaxCrcResends) return ORU_E_BAD_RESPONSE;
    r = send();
  }
  return r;
}

// On success the lock is held and a write is open on the player, and the caller has to end both.
// The descriptor and the length are settled before the lock is taken, so a record that cannot be
// sent does not start anything on the player.
OruResult OruChannelBeryl::StartFileWrite(OruProtocol& protocol, uint16_t storage, const OruInfoFile& info,
                                          SeekableStream* source, bool replace, uint8_t* descriptor,
                                          uint32_t* length) {
  OruResult r = FileDescFromInfo(descriptor, info);
  if (OruFailed(r)) return r;
  r = source->Length(length);
  if (OruFailed(r)) return r;
  // The comparison uses the length stored in the descriptor, the same bytes the player receives
  // after the last block. A record that says 40000 with a source of 39990 bytes stops here.
  if (*length != ReadLE32(descriptor + file_desc::kLength)) return ORU_E_LENGTH_MISMATCH;
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = replace ? protocol.OruCommReplaceFileStart(storage) : protocol.OruCommWriteFileStart(storage);
  if (OruFailed(r)) {
    // After a timeout or a bad answer it is unclear whether the player opened the write, so it is
    // aborted while the lock is still held. Other failures count as a refusal that leaves nothing
    // to abort.
    if (StartMayHaveOpened(r)) protocol.OruAbortTransfer();
    protocol.OruCommUnlock();
  }
  return r;
}

// The file works over this channel's connection without owning it, so the channel must outlive the
// file. A generation that leaves CheckUTF8Support at the base's ORU_E_NOTIMPL gets that result
// here and no file.
OruResult OruChannelBeryl::CreateBerylTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  bool utf8 = false;
  const OruResult r = CheckUTF8Support(&utf8);
  if (OruFailed(r)) return r;
  std::unique_ptr<OruFileCommands> commands(new (std::nothrow) OruProtocol(Connection()));
  if (!commands) return ORU_E_OUTOFMEMORY;
  return CreateOruFileBeryl(storage, this, std::move(commands), file);
}

// Gathers short reads into one full block: a source that gives 10000 and then 6384 bytes fills
// 16384 in two passes. Fewer than size bytes with ORU_S_OK therefore means the source has ended,
// and the senders rely on that when they pad the rest of a block.
OruResult FillFromSource(SeekableStream* source, uint8_t* buffer, uint32_t size, uint32_t* filled) {
  *filled = 0;
  while (*filled < size) {
    uint32_t count = 0;
    const OruResult r = source->Read(buffer + *filled, size - *filled, &count);
    // A count above the room left would push *filled past size and make the next size - *filled
    // wrap to a huge number.
    if (count > size - *filled) count = size - *filled;
    *filled += count;
    // Bytes that came with a failing read are already counted in *filled at this point.
    if (OruFailed(r)) return r;
    // Stopping on a zero count keeps a source that answers ORU_S_OK without data from looping
    // forever.
    if (r != ORU_S_OK || count == 0) break;
  }
  return ORU_S_OK;
}

// ---- Descriptor ----

OruResult OruChannelBeryl::FileDescFromInfoBase(uint8_t* descriptor, const OruInfoFile& info) {
  // The class part from offset 44 on is left zero, so a generation has to write its part after
  // this call; anything put there earlier is wiped.
  std::memset(descriptor, 0, kOruFileDescSize);
  std::string flag_names = info.GetString("flags");
  SemicolonListNormalize(flag_names);
  uint32_t flags = 0;
  if (SemicolonListContains(flag_names, "autosync")) flags |= kDescFlagAutosync;
  if (SemicolonListContains(flag_names, "recorded")) flags |= kDescFlagRecorded;
  const std::string type = info.GetString("type");
  const uint32_t code = CodeFromFileType(type, info.GetString("codec"));
  // An unknown type is logged but does not fail the call; the codec field then holds 0.
  if (code == 0) LogSite{kLogSource, 1228}.Printf("Unknown file type\n");
  if (type == "tune") flags |= kDescFlagTune;
  // A tune with autosync ends up with 0x00800000 | 0x00000A01 | 0x00000110 = 0x00800B11.
  flags |= kDescFlagHost;

  WriteLE32(descriptor + file_desc::kFid, Unsigned(info, "fid"));
  WriteLE32(descriptor + file_desc::kLength, Unsigned(info, "length"));
  // The record counts milliseconds and the descriptor whole seconds, rounded down: 215500 is
  // stored as 215 and reads back as 215000.
  WriteLE32(descriptor + file_desc::kDuration, Unsigned(info, "duration") / 1000);
  const std::string bitrate = info.GetString("bitrate");
  int32_t channels = 0;
  // A bitrate text that cannot be parsed does not fail the descriptor; the channel count and the
  // rate each fall back to 0 on their own.
  if (OruFailed(BitrateChannels(bitrate, &channels))) channels = 0;
  uint32_t bits_per_second = 0;
  if (OruFailed(BitrateValue(bitrate, &bits_per_second))) bits_per_second = 0;
  // Only the low byte of the 16-bit field is written; the high byte is still 0 from the memset.
  descriptor[file_desc::kChannels] = static_cast<uint8_t>(channels);
  // The player stores bytes per second, so 128000 bits per second becomes 16000.
  WriteLE32(descriptor + file_desc::kByteRate, bits_per_second / 8);
  WriteLE32(descriptor + file_desc::kSampleRate, Unsigned(info, "samplerate"));
  WriteLE32(descriptor + file_desc::kCodec, code);
  WriteLE32(descriptor + file_desc::kCtime, Unsigned(info, "ctime"));
  WriteLE32(descriptor + file_desc::kFlags, flags);
  return ORU_S_OK;
}

OruResult OruChannelBeryl::FileInfoFromDescBase(OruInfoFile* info, const uint8_t* descriptor) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  // Fields from an earlier use of the record would otherwise survive beside the ones set below.
  record->RemoveAllFields();
  record->ClaimOnce();
  record->SetInt64("fid", ReadLE32(descriptor + file_desc::kFid));
  record->SetInt64("length", ReadLE32(descriptor + file_desc::kLength));
  // Widened before multiplying, because anything above 4294967 seconds would overflow 32 bits once
  // in milliseconds.
  record->SetInt64("duration", int64_t{ReadLE32(descriptor + file_desc::kDuration)} * 1000);
  record->SetInt64("samplerate", ReadLE32(descriptor + file_desc::kSampleRate));
  record->SetInt64("ctime", ReadLE32(descriptor + file_desc::kCtime));
  const uint16_t channels =
      static_cast<uint16_t>(descriptor[file_desc::kChannels] | descriptor[file_desc::kChannels + 1] << 8);
  const uint64_t bits = uint64_t{ReadLE32(descriptor + file_desc::kByteRate)} * 8;
  std::string bitrate = "?";
  SetBitrateChannels(bitrate, channels);
  // A byte rate of 0x20000000 or more gives over 32 bits when multiplied by 8; it is held at the
  // maximum instead of wrapping to a small rate.
  SetBitrateValue(bitrate, bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bits));
  record->SetString("bitrate", bitrate);
  const uint32_t flags = ReadLE32(descriptor + file_desc::kFlags);
  std::string flag_names;
  // Just these two flags have names in the record. The host, tune and UTF-8 bits are not carried
  // over, and FileDescFromInfoBase sets the host and tune bits afresh.
  if (flags & kDescFlagRecorded) SemicolonListAdd(flag_names, "recorded");
  if (flags & kDescFlagAutosync) SemicolonListAdd(flag_names, "autosync");
  record->SetString("flags", flag_names);
  std::string type, codec;
  FileTypeFromCodeAnyOrder(ReadLE32(descriptor + file_desc::kCodec), &type, &codec);
  record->SetString("type", type);
  record->SetString("codec", codec);
  return ORU_S_OK;
}

OruResult OruChannelBeryl::FileInfoFromDescriptor(OruInfoFile* info, const uint8_t* descriptor) {
  return FileInfoFromDesc(info, descriptor);
}

// ---- Delete and rewrite ----

OruResult OruChannelBeryl::Delete(uint16_t storage, uint32_t index) {
  uint8_t descriptor[kOruFileDescSize];
  const OruResult r = MakeFileInfoForDelete(descriptor, storage, index);
  if (OruFailed(r)) return r;
  // The cast picks the descriptor overload, which is virtual, so a generation that overrides it
  // also changes deletion by index and by record.
  return Delete(storage, static_cast<const uint8_t*>(descriptor));
}

OruResult OruChannelBeryl::Delete(uint16_t storage, const OruInfoFile& info) {
  uint8_t descriptor[kOruFileDescSize];
  const OruResult r = MakeFileInfoForDelete(descriptor, info);
  if (OruFailed(r)) return r;
  return Delete(storage, static_cast<const uint8_t*>(descriptor));
}

OruResult OruChannelBeryl::Delete(uint16_t storage, const uint8_t* descriptor) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = protocol.OruCommDeleteFile(storage, descriptor);
  // The lock goes back whether or not the deletion worked, and the deletion's result is the one
  // returned.
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelBeryl::RewriteFileInfo(uint16_t storage, const OruInfoFile& info) {
  uint8_t descriptor[kOruFileDescSize];
  const OruResult r = FileDescFromInfo(descriptor, info);
  if (OruFailed(r)) return r;
  return RewriteFileInfo(storage, static_cast<const uint8_t*>(descriptor));
}

OruResult OruChannelBeryl::RewriteFileInfo(uint16_t storage, const uint8_t* descriptor) {
  bool has = false;
  // Asked before the lock is taken, since the check may first have to read the device information
  // from the player.
  OruResult r = CheckCapability("file_replace", &has);
  if (OruFailed(r)) return r;
  if (!has) return ORU_E_NOT_SUPPORTED;
  OruProtocol protocol(Connection());
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  // The rewrite takes two commands under one lock: this one opens it for the storage, and the
  // descriptor follows only if the player accepted.
  r = protocol.OruCommRewriteFileInfo(storage);
  if (OruSucceeded(r)) {
    r = protocol.OruCommWriteFileInfo(descriptor);
  } else if (StartMayHaveOpened(r)) {
    protocol.OruAbortTransfer();
  }
  protocol.OruCommUnlock();
  return r;
}

// ---- Send ----

OruResult OruChannelBeryl::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                    OruTransferObserver* observer) {
  return SendOrReplace(storage, info, source, observer, false);
}

OruResult OruChannelBeryl::ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                       OruTransferObserver* observer) {
  return SendOrReplace(storage, info, source, observer, true);
}

// Shared by send and replace, which differ only in the start command. The descriptor goes to the
// player last, after the block data is complete, and each path after a successful start ends the
// write before the unlock at the bottom.
OruResult OruChannelBeryl::SendOrReplace(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                         OruTransferObserver* observer, bool replace) {
  uint8_t descriptor[kOruFileDescSize];
  uint32_t length = 0;
  OruProtocol protocol(Connection());
  OruResult r = StartFileWrite(protocol, storage, info, source, replace, descriptor, &length);
  if (OruFailed(r)) return r;

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kOruFileBlockSize]);
  // The write is already open here, so a failed allocation skips the loop and goes through the
  // common ending, which abandons the write and unlocks.
  if (!block) r = ORU_E_OUTOFMEMORY;
  uint32_t sent = 0;
  bool stopped = false;  // the write has been ended on the player
  while (r == ORU_S_OK) {
    if (observer) {
      r = observer->Progress(sent, length);
      if (OruFailed(r)) {
        // A failing answer from the observer cancels the transfer. The write is stopped at once
        // and marked, so that the ending does not abandon it a second time.
        protocol.OruCommStopWrite();
        stopped = true;
      }
      // A non-failing answer other than ORU_S_OK also leaves the loop; the ending then compares
      // sent with length to decide the outcome.
      if (r != ORU_S_OK) break;
    }
    uint32_t filled = 0;
    r = FillFromSource(source, block.get(), kOruFileBlockSize, &filled);
    if (OruFailed(r)) break;
    // Catches a source that delivers more than it announced, before the extra block goes out. The
    // sum is 64-bit so that it cannot wrap near 4 GB.
    if (uint64_t{sent} + filled > length) {
      protocol.OruCommStopWrite();
      stopped = true;
      r = ORU_E_LENGTH_MISMATCH;
      break;
    }
    if (filled > 0) {
      // Blocks have a fixed size, so the tail is zeroed to keep bytes of the previous block out of
      // it. A length of 20000 goes out as 16384 bytes, then 3616 bytes and 12768 zeros.
      std::memset(block.get() + filled, 0, kOruFileBlockSize - filled);
      r = ResendingOnCrcFailure([&] { return protocol.OruCommWriteFileBlock(block.get()); });
    } else {
      // The source has ended: ORU_S_FALSE leaves the loop without counting as a failure. An empty
      // file gets here on the first pass and sends no block.
      r = ORU_S_FALSE;
    }
    sent += filled;
  }
  if (observer) observer->Progress(length, length);

  if (OruFailed(r)) {
    // Covers read, block and allocation failures, where the write is still open on the player.
    if (!stopped) AbandonWrite(protocol);
  } else if (sent != length) {
    // The source ended early, so the write is stopped and the descriptor, which promises the full
    // length, is not sent.
    protocol.OruCommStopWrite();
    r = ORU_E_LENGTH_MISMATCH;
  } else {
    r = protocol.OruCommWriteFileInfo(descriptor);
  }
  protocol.OruCommUnlock();
  return r;
}

// ---- Receive ----

OruResult OruChannelBeryl::ReceiveFile(uint16_t storage, const OruInfoFile& info, Stream* sink,
                                       OruTransferObserver* observer) {
  uint8_t descriptor[kOruFileDescSize];
  const OruResult r = FileDescFromInfo(descriptor, info);
  if (OruFailed(r)) return r;
  return ReceiveFile(storage, static_cast<const uint8_t*>(descriptor), sink, observer);
}

// The descriptor's length field alone decides how many blocks are read, so it must match the file
// on the player. With length 0 no block is requested.
OruResult OruChannelBeryl::ReceiveFile(uint16_t storage, const uint8_t* descriptor, Stream* sink,
                                       OruTransferObserver* observer) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = protocol.OruCommReadFileStart(storage, descriptor);
  if (OruFailed(r)) {
    protocol.OruCommUnlock();
    return r;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kOruFileBlockSize]);
  if (!buffer) r = ORU_E_OUTOFMEMORY;
  const uint32_t length = ReadLE32(descriptor + file_desc::kLength);
  uint32_t remaining = length;
  uint32_t done = 0;
  while (r == ORU_S_OK && remaining > 0) {
    if (observer) {
      const OruResult answer = observer->Progress(done, length);
      // Only a failing answer cancels the read; other answers are ignored, unlike in
      // SendOrReplace.
      if (OruFailed(answer)) {
        r = answer;
        break;
      }
    }
    r = protocol.OruCommReadFileBlock(buffer.get());
    if (OruFailed(r)) break;
    // The player sends full blocks, and only the part that belongs to the file is passed on: 20000
    // bytes give 16384 and then 3616.
    const uint32_t n = remaining < kOruFileBlockSize ? remaining : kOruFileBlockSize;
    remaining -= n;
    done += n;
    r = sink->EnsureWrite(buffer.get(), n);
  }
  if (observer) observer->Progress(length, length);
  if (OruFailed(r)) {
    LogSite{kLogSource, 706}.Printf("Something failed with result 0x%x so we're trying to forcibly stop the transfer\n",
                                     static_cast<uint32_t>(r));
    // Reached for failures of the observer, the sink, the player and the allocation, and done
    // before the lock is given back.
    protocol.OruCommStopRead();
  }
  protocol.OruCommUnlock();
  return r;
}

// ---- Format and firmware ----

OruResult OruChannelBeryl::Format(uint16_t storage, OruTransferObserver* observer) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruWaitReady();
  if (OruFailed(r)) return r;
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  r = protocol.OruCommFormat(storage);
  // Polls until the player reports exactly 100 percent. After 1000 updates without it the loop
  // gives up with ORU_E_BAD_RESPONSE.
  for (int updates = 0; OruSucceeded(r); ++updates) {
    if (updates == kMaxFormatUpdates) {
      r = ORU_E_BAD_RESPONSE;
      break;
    }
    uint32_t percent = 0;
    r = protocol.OruCommWaitFormatUpdate(&percent);
    if (OruFailed(r)) break;
    // The observer's answer is not used, so it cannot cancel a format.
    if (observer) observer->Progress(percent, 100);
    if (percent == 100) break;
  }
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelBeryl::SendFirmware(SeekableStream* source, uint32_t /*flags*/, OruTransferObserver* observer) {
  uint32_t length = 0;
  OruResult r = source->Length(&length);
  if (OruFailed(r)) return r;
  OruProtocol protocol(Connection());
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  int32_t state = 0;
  r = protocol.OruCommWriteFirmwareStart(length, &state, observer);
  if (OruFailed(r)) {
    protocol.OruCommUnlock();
    return r;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFirmwareBlockSize]);
  if (!buffer) r = ORU_E_OUTOFMEMORY;
  uint32_t sent = 0;
  int restarts = -1;  // the start itself asks for the image from its start
  while (r == ORU_S_OK) {
    if (state == 2) {  // the player has the whole image
      r = ORU_S_FALSE;
      break;
    }
    // State 0 asks for the image from its start. The first such request raises restarts from -1 to
    // 0, the next three reach 3, and a fifth one fails.
    if (state == 0) {
      if (++restarts > kMaxFirmwareRestarts) {
        r = ORU_E_BAD_RESPONSE;
        break;
      }
      r = source->Seek(0);
      if (OruFailed(r)) break;
      // Progress falls back to 0 along with the source position.
      sent = 0;
    }
    if (observer) observer->Progress(sent, length);
    uint32_t filled = 0;
    r = FillFromSource(source, buffer.get(), kFirmwareBlockSize, &filled);
    if (OruFailed(r)) break;
    if (filled > 0) {
      // The last block is padded with zeros to the full firmware block size.
      std::memset(buffer.get() + filled, 0, kFirmwareBlockSize - filled);
      r = protocol.OruCommWriteFirmwareBlock(buffer.get(), &state);
    } else {
      r = ORU_S_FALSE;
    }
    sent += filled;
  }
  if (observer) observer->Progress(length, length);
  protocol.OruCommUnlock();
  return r;
}

}  // namespace oru
