/*
 * Turns calls such as listing, sending, receiving and deleting into request sequences on the
 * player. A sequence runs on a local OruProtocol over hardware_ and chains its steps through one
 * result code, so a failed step keeps the later normal steps from running. Families differ through
 * virtual calls: Layout, CheckUTF8Support and the conversions between records and raw blocks or
 * descriptors. Conversions that may query the player themselves run before the operation makes and
 * locks its own OruProtocol. Between calls the channel keeps the connection and rewrite_, which is
 * filled by the first successful device info read.
 */
#include "orulib1/channel.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "orulib/base/log.h"
#include "orulib/base/text.h"
#include "orulib/protocol/frames.h"

namespace orucom {

using oru::ORU_S_OK;
using oru::ReadLE32;
using oru::WriteLE32;

namespace {

// Size of one file transfer block in both directions. The block calls take no length, so a buffer
// handed to them has this full size even when the file's last part is shorter.
constexpr uint32_t kBlock = 0x4000;
constexpr uint32_t kFirmwareBlock = 8192;
// Storage and file numbers travel as 16-bit request fields: a walk ends at their range.
constexpr uint32_t kWireLimit = 0x10000;

oru::LogSite Log(int line) { return oru::LogSite{__FILE__, line}; }

// Reads from `source` until `buffer` is full, a read fails or the end comes; *count the bytes read.
OruResult FillFromSource(oru::SeekableStream* source, uint8_t* buffer, uint32_t size, uint32_t* count) {
  *count = 0;
  // One Read may deliver less than asked, so it is repeated at the new offset. Callers can then
  // treat a short count as the end of the source.
  while (*count < size) {
    uint32_t n = 0;
    const OruResult r = source->Read(buffer + *count, size - *count, &n);
    if (oru::OruFailed(r)) return r;
    *count += std::min(n, size - *count);
    // The end of the source still yields ORU_S_OK; callers recognise it by a count of 0 on the
    // following call.
    if (r != ORU_S_OK || n == 0) break;
  }
  return ORU_S_OK;
}

}  // namespace

// Takes over a connection that is already open; nothing here opens it.
OruChannelBase::OruChannelBase(std::unique_ptr<oru::OruHardware> hardware, uint32_t product_id)
    : hardware_(std::move(hardware)), product_id_(product_id) {}

OruChannelBase::~OruChannelBase() {
  oru::OruTrace("In OruChannelBase destructor");
  if (hardware_) hardware_->Close();
}

int32_t OruChannelBase::GetStatus() {
  OruProtocol p(hardware_.get());
  uint32_t word = 0;
  if (p.OruCommGetStatus(&word) != ORU_S_OK) return kStatusUnavailable;
  // The player counts as off when all four bits of 0xF00 are set: 0xF12 gives off, while 0x712
  // leaves 0x700 and gives ready.
  return (word & 0xF00) == 0xF00 ? kStatusOff : kStatusReady;
}

OruResult OruChannelBase::EnumStorages(const StorageCallback& callback) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  uint8_t block[kStorageBlockSize];
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never reach
  // the limit of 0x10000.
  for (uint32_t i = 0; r == ORU_S_OK && i < kWireLimit; ++i) {
    r = p.OruCommGetStorageInfo(static_cast<uint16_t>(i), block);
    if (r != ORU_S_OK) break;
    if (callback && !callback(StorageInfoFromBlock(block, static_cast<uint16_t>(i)))) return oru::ORU_S_FALSE;
  }
  // ORU_E_SHORT is how the walk learns that the index is past the last storage, so it becomes
  // success. Other failures go to the caller, who may already have received some storages through
  // the callback.
  return r == oru::ORU_E_SHORT ? ORU_S_OK : r;
}

OruResult OruChannelBase::GetStorageInfo(uint16_t index, OruStorageInfo* info) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  uint8_t block[kStorageBlockSize];
  if (r == ORU_S_OK) r = p.OruCommGetStorageInfo(index, block);
  // *info is written after both steps succeeded, so a failed call leaves the caller's record as it
  // was.
  if (r == ORU_S_OK) *info = StorageInfoFromBlock(block, index);
  return r;
}

OruResult OruChannelBase::GetDeviceInfo(OruDeviceInfo* info) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  uint8_t block[kDeviceBlockSize];
  if (r == ORU_S_OK) r = p.OruCommGetDeviceInfo(block);
  if (r != ORU_S_OK) return r;
  *info = DeviceInfoFromBlock(block);
  // The first successful read decides whether descriptors can be rewritten, and later reads leave
  // that answer alone. RewriteDescriptor depends on this side effect.
  if (rewrite_ < 0) rewrite_ = (info->flags & kDeviceFlagRewrite) ? 1 : 0;
  return ORU_S_OK;
}

OruResult OruChannelBase::GetName(std::string* name) {
  OruDeviceInfo info;
  const OruResult r = GetDeviceInfo(&info);
  if (r != ORU_S_OK) {
    Log(__LINE__).Printf("Could not get name, GetDeviceInfo() returned 0x%08x\n", static_cast<uint32_t>(r));
    return r;
  }
  *name = info.name.substr(0, info.name.find(" Digital Music Player"));
  return ORU_S_OK;
}

OruResult OruChannelBase::EnumCodecs(const CodecCallback& callback) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  uint8_t block[kCodecBlockSize];
  for (uint32_t i = 0; r == ORU_S_OK && i < kWireLimit; ++i) {
    r = p.OruCommGetCodecInfo(i, block);
    if (r != ORU_S_OK) break;
    const OruCodecInfo codec = CodecFromBlock(block);
    // A codec code of 0 ends the list with ORU_S_OK still in r; a player may instead end it with
    // ORU_E_SHORT, which the return below turns into success.
    if (codec.code == 0) break;
    if (callback && !callback(codec)) return oru::ORU_S_FALSE;
  }
  return r == oru::ORU_E_SHORT ? ORU_S_OK : r;
}

OruResult OruChannelBase::DeleteDescriptor(uint16_t storage, const uint8_t* descriptor) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommDeleteFile(storage, descriptor);
  return r;
}

// Builds the family's delete descriptor from a record the caller already has, then sends it
// through DeleteDescriptor.
OruResult OruChannelBase::Delete(uint16_t storage, const OruFileInfo& info) {
  uint8_t descriptor[kDescSize];
  MakeFileInfoForDelete(descriptor, info);
  return DeleteDescriptor(storage, descriptor);
}

OruResult OruChannelBase::Delete(uint16_t storage, uint32_t index) {
  uint8_t descriptor[kDescSize];
  // Finding the descriptor can itself walk the player's file list, depending on the family, so it
  // is finished before DeleteDescriptor locks the player for the request.
  const OruResult r = MakeFileInfoForDelete(descriptor, storage, index);
  return r == ORU_S_OK ? DeleteDescriptor(storage, descriptor) : r;
}

OruResult OruChannelBase::RewriteFileInfo(uint16_t storage, const OruFileInfo& info) {
  uint8_t descriptor[kDescSize];
  const OruResult r = FileDescFromInfo(descriptor, info);
  return oru::OruFailed(r) ? r : RewriteDescriptor(storage, descriptor);
}

OruResult OruChannelBase::RewriteDescriptor(uint16_t storage, const uint8_t* descriptor) {
  // The support flag is still unknown, so it is fetched through the virtual GetDeviceInfo, which
  // makes and locks its own OruProtocol. That is why this comes before the one made below.
  if (rewrite_ < 0) {
    OruDeviceInfo info;
    const OruResult r = GetDeviceInfo(&info);
    if (r != ORU_S_OK) {
      Log(__LINE__).Printf("Error on GetDeviceInfo, leave OruChannelBase::RewriteFileInfo(D) = 0x%08x\n",
                           static_cast<uint32_t>(r));
      return r;
    }
  }
  // After a successful GetDeviceInfo rewrite_ is 0 or 1, so 0 is refused here without sending a
  // request.
  if (rewrite_ != 1) return oru::ORU_E_NOT_SUPPORTED;
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  // The rewrite takes two requests in this order: the first names the storage, the second carries
  // the descriptor.
  if (r == ORU_S_OK) r = p.OruCommRewriteFileInfo(storage);
  if (r == ORU_S_OK) r = p.OruCommWriteFileInfo(descriptor);
  return r;
}

// Sends the content in fixed blocks and the descriptor last, after the source ran out. A source of
// 40000 bytes goes as blocks of 16384, 16384 and 7232 bytes, the third padded with 9152 zeros. An
// empty source sends no block, just the descriptor.
OruResult OruChannelBase::SendFile(uint16_t storage, const OruFileInfo& info, oru::SeekableStream* source,
                                   oru::OruSimpleProgress* progress) {
  uint8_t descriptor[kDescSize];
  // Conversion and length come before the first request, so a failure in either leaves the player
  // without a started transfer.
  OruResult r = FileDescFromInfo(descriptor, info);
  if (oru::OruFailed(r)) return r;
  uint32_t total = 0;
  r = source->Length(&total);
  if (oru::OruFailed(r)) return r;
  OruProtocol p(hardware_.get());
  r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommWriteFileStart(storage);
  std::vector<uint8_t> buffer(kBlock);
  uint64_t done = 0;
  while (r == ORU_S_OK) {
    if (progress) {
      const OruResult answer = progress->Progress(done, total);
      if (oru::OruFailed(answer)) {
        Log(__LINE__).Printf("OruChannelBase::SendFile OnProgress returned 0x%08x\nTry and stop transfer\n",
                             static_cast<uint32_t>(answer));
        p.OruCommStopTransfer();
        // Keeping the negative answer in r skips the closing descriptor below and returns the
        // callback's own code.
        r = answer;
        break;
      }
    }
    uint32_t got = 0;
    const OruResult read = FillFromSource(source, buffer.data(), kBlock, &got);
    if (oru::OruFailed(read)) {
      Log(__LINE__).Printf("OruChannelBase::SendFile read failed on file: 0x%08x.\n", static_cast<uint32_t>(read));
      r = read;
      break;
    }
    if (got == 0) {
      // ORU_S_FALSE ends the loop but still counts as success, which lets the descriptor be sent
      // below.
      r = oru::ORU_S_FALSE;
      break;
    }
    // The buffer is reused, so without this the tail of the last block would carry bytes of the
    // block before it.
    std::fill(buffer.begin() + got, buffer.end(), 0);
    r = p.OruCommWriteFileBlock(buffer.data());
    // The player asks for the same block again after a CRC failure, a bounded number of times.
    for (int resend = 0; r == oru::ORU_E_CRC_FAILED && resend < kMaxCrcResends; ++resend) {
      r = p.OruCommWriteFileBlock(buffer.data());
    }
    done += got;
  }
  if (oru::OruSucceeded(r)) {
    oru::OruTrace("File info sent, closing file.");
    r = p.OruCommWriteFileInfo(descriptor);
  }
  return r;
}

// Fetches the descriptor first because it supplies both the size to expect and the argument that
// starts the read. A size of 0 skips the loop, so no block is requested and the sink gets nothing.
OruResult OruChannelBase::ReceiveFile(uint16_t storage, uint32_t index, oru::Stream* sink,
                                      oru::OruSimpleProgress* progress) {
  OruProtocol p(hardware_.get());
  uint8_t descriptor[kDescSize];
  OruResult r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommGetFileInfo(storage, index, descriptor);
  OruFileInfo info;
  if (r == ORU_S_OK) {
    info = FileInfoFromDesc(descriptor);
    r = p.OruCommReadFileStart(storage, descriptor);
  }
  std::vector<uint8_t> buffer(kBlock);
  const uint32_t size = static_cast<uint32_t>(info.m_size);
  uint32_t remaining = size;
  uint32_t done = 0;
  while (r == ORU_S_OK && remaining > 0) {
    // The answer is ignored here, unlike in SendFile, so the callback cannot stop a receive. It
    // runs before each block and therefore never reports the full size as done.
    if (progress) progress->Progress(done, size);
    r = p.OruCommReadFileBlock(buffer.data());
    if (r != ORU_S_OK) break;
    // Blocks arrive at full size, so the last one is cut to what the descriptor announced: 20000
    // bytes are written as 16384 and then 3616.
    const uint32_t n = std::min(kBlock, remaining);
    remaining -= n;
    done += n;
    r = sink->EnsureWrite(buffer.data(), n);
  }
  // Reached by failures of the player and of the sink alike; in both cases the player is told to
  // end the transfer.
  if (oru::OruFailed(r)) {
    Log(__LINE__).Printf("Something failed with result 0x%x so we're trying to forcibly stop the transfer\n",
                         static_cast<uint32_t>(r));
    p.OruCommStopTransfer();
  }
  return r;
}

OruResult OruChannelBase::Format(uint16_t storage) {
  OruProtocol p(hardware_.get());
  // The wait comes before the lock, and a wait that does not succeed ends the call before anything
  // is formatted.
  OruResult r = p.OruWaitReady();
  if (r == ORU_S_OK) r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommFormat(storage);
  return r;
}

// Each block's answer sets the stage for the next round: 0 asks for the image from its start, 1
// for the next block, and other values are logged while sending goes on. The source must support
// seeking because of stage 0.
OruResult OruChannelBase::SendFirmware(oru::SeekableStream* source, oru::OruSimpleProgress* progress) {
  uint32_t size = 0;
  OruResult r = source->Length(&size);
  if (oru::OruFailed(r)) return r;
  OruProtocol p(hardware_.get());
  int32_t stage = 1;
  r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommWriteFirmwareStart(size, &stage);
  std::vector<uint8_t> buffer(kFirmwareBlock);
  uint32_t done = 0;
  int restarts = 0;
  while (r == ORU_S_OK) {
    if (stage == 0) {
      if (restarts++ > kMaxFirmwareRestarts) {
        r = oru::ORU_E_BAD_RESPONSE;
        break;
      }
      Log(__LINE__).Printf("Got a FIRMWARE_START response, starting again.\n");
      if (oru::OruFailed(source->Seek(0))) {
        Log(__LINE__).Printf("Failed to seek back to the start of upgrade file.\n");
        break;
      }
      // Must go back together with the source position, or progress would count the resent bytes
      // twice.
      done = 0;
    } else if (stage != 1) {
      Log(__LINE__).Printf("We've finished before we thought we had (%d).\n", stage);
    }
    if (progress) progress->Progress(done, size);
    uint32_t got = 0;
    r = FillFromSource(source, buffer.data(), kFirmwareBlock, &got);
    if (r != ORU_S_OK) break;
    if (got == 0) {
      r = oru::ORU_S_FALSE;
      break;
    }
    // Firmware blocks are also of fixed size: an image of 20000 bytes goes as 8192, 8192 and 3616
    // bytes, the last padded with 4576 zeros.
    std::fill(buffer.begin() + got, buffer.end(), 0);
    r = p.OruCommWriteFirmwareBlock(buffer.data(), &stage);
    oru::OruTrace("Next stage is %d", stage);
    done += got;
  }
  return r;
}

OruResult OruChannelBase::GetDevicePrefs(OruPrefsInfo* prefs) {
  bool utf8 = false;
  // Decides how the text in the descriptor is read. It may query the player, so it precedes the
  // lock below.
  OruResult r = CheckUTF8Support(&utf8);
  if (oru::OruFailed(r)) return r;
  OruProtocol p(hardware_.get());
  uint8_t descriptor[kDescSize];
  r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommGetPrefs(descriptor);
  if (r == ORU_S_OK) *prefs = PrefsFromDesc(descriptor, utf8);
  return r;
}

OruResult OruChannelBase::SetDevicePrefs(const OruPrefsInfo& prefs) {
  bool utf8 = false;
  OruResult r = CheckUTF8Support(&utf8);
  if (oru::OruFailed(r)) return r;
  OruProtocol p(hardware_.get());
  uint8_t descriptor[kDescSize];
  PrefsDescFromInfo(descriptor, prefs, utf8);
  r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommSetPrefs(descriptor);
  return r;
}

// The player gets local time as plain seconds, so the host's offset from UTC, daylight saving
// included, is added: at one hour ahead, 1000 becomes 4600. If the host cannot convert the time,
// the offset stays 0 and UTC is sent.
OruResult OruChannelBase::SetTime(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm local {};
  int64_t offset = 0;
  if (localtime_r(&t, &local)) offset = local.tm_gmtoff;
  return SetLocalTime(static_cast<uint32_t>(utc + offset));
}

OruResult OruChannelBase::SetLocalTime(uint32_t local) {
  OruProtocol p(hardware_.get());
  return p.OruCommSetTime(local);
}

OruResult OruChannelBase::CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  bool utf8 = false;
  const OruResult r = CheckUTF8Support(&utf8);
  if (oru::OruFailed(r)) return r;
  // The file gets a borrowed pointer; the connection still belongs to this channel, so a caller
  // keeps the channel for as long as it uses the file.
  return OruFile::Create(hardware_.get(), storage, Layout(), utf8, file);
}

OruResult OruChannelBase::GetButtonStates(uint32_t* word) {
  OruProtocol p(hardware_.get());
  return p.OruCommGetButtons(word);
}

OruResult OruChannelBase::GetBatteryState(uint32_t* word) {
  OruProtocol p(hardware_.get());
  return p.OruCommGetBattery(word);
}

OruResult OruChannelBase::GetHardwareState(uint32_t*) { return oru::ORU_E_NOTIMPL; }

OruResult OruChannelBase::Command77(uint32_t value, uint32_t index) {
  OruProtocol p(hardware_.get());
  return p.Command77(value, index);
}

OruResult OruChannelBase::ReadValueList(std::vector<uint32_t>* list) {
  OruProtocol p(hardware_.get());
  uint8_t buffer[128];
  OruResult r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.ReadValueList(buffer, sizeof buffer);
  if (r != ORU_S_OK) return r;
  list->clear();
  // The 128 bytes hold 32 values of 4 bytes, and the bound keeps the loop inside the buffer when
  // no 0 ends the list.
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t v = ReadLE32(buffer + 4 * i);
    if (v == 0) break;
    list->push_back(v);
  }
  return ORU_S_OK;
}

// The answer for families that do not override this: no UTF-8, without asking the player.
OruResult OruChannelBase::CheckUTF8Support(bool* utf8) {
  *utf8 = false;
  return ORU_S_OK;
}

OruResult OruChannelBase::SetHardwareState(bool close) {
  return close ? hardware_->Close() : hardware_->Open();
}

OruResult OruChannelBase::ConvertFileDesc(OruFileInfo* info, const uint8_t* descriptor) {
  *info = FileInfoFromDesc(descriptor);
  return ORU_S_OK;
}

OruFileInfo OruChannelBase::FileInfoFromDesc(const uint8_t* descriptor) {
  // The namespace must be written out: inside the class the bare name finds this one-argument
  // member, which hides the free function.
  return orucom::FileInfoFromDesc(descriptor, Layout(), false);
}

OruResult OruChannelBase::FileDescFromInfo(uint8_t* descriptor, const OruFileInfo& info) {
  bool utf8 = false;
  const OruResult r = CheckUTF8Support(&utf8);
  if (oru::OruFailed(r)) return r;
  orucom::FileDescFromInfo(descriptor, info, Layout(), utf8);
  return ORU_S_OK;
}

// ---- Flash ----

OruResult OruChannelFlash::EnumFiles(uint16_t storage, const FileCallback& callback) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  uint8_t descriptor[kDescSize];
  for (uint32_t i = 0; r == ORU_S_OK && i < kWireLimit; ++i) {
    r = p.OruCommGetFileInfo(storage, i, descriptor);
    if (r != ORU_S_OK) break;
    const OruFileInfo info = FileInfoFromDesc(descriptor);
    oru::OruTrace("File %ld (index=%ld) is '%s'", static_cast<long>(i), static_cast<long>(info.m_index),
                  info.m_name.c_str());
    if (callback && !callback(info)) return oru::ORU_S_FALSE;
  }
  return r == oru::ORU_E_SHORT ? ORU_S_OK : r;
}

}  // namespace orucom
