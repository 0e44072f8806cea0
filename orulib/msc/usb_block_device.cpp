/*
 * Moves sectors over one of two framings, chosen by product id, and passes the player's custom
 * commands to a separate link object. Initialize has to come first, because it reads the product
 * id that Sectors and the bus and upgrade commands branch on. Sectors cuts a request into chunks,
 * and each chunk becomes one BulkOnly command or one RemoteCall. Both framings number their
 * requests from the shared sequence_, and a reply must repeat its request's number. Custom
 * commands go through Custom, which leaves that counter alone.
 */
#include "orulib/msc/usb_block_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "orulib/base/log.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// Shifts make the byte order independent of the host: 0x200 is stored as 00 02 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// SCSI command blocks hold their numbers big-endian, unlike the wrapper around them: 0x1234 is
// stored as 00 00 12 34.
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::array<uint8_t, kRemoteCallTrailerSize> MakeTrailer() {
  std::array<uint8_t, kRemoteCallTrailerSize> t{};
  static constexpr char kText[] = "ORU RPC TRAILER ";
  // The 16 characters repeat over the 64 bytes, each XORed with its index: byte 17 is 'R' (0x52) ^
  // 0x11 = 0x43.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(kText[i % 16] ^ i);
  return t;
}

// The five words fill bytes 0 to 19; the other 44 bytes of the header stay 0.
std::array<uint8_t, kRemoteCallHeaderSize> RemoteCallHeader(uint32_t sequence, uint32_t code, uint32_t length,
                                                            uint32_t first, uint32_t count) {
  std::array<uint8_t, kRemoteCallHeaderSize> h{};
  PutLE32(&h[0], sequence);
  PutLE32(&h[4], code);
  PutLE32(&h[8], length);
  PutLE32(&h[12], first);
  PutLE32(&h[16], count);
  return h;
}

}  // namespace

// The header's extern declaration gives this constant external linkage. MakeTrailer is not
// constexpr, so the value may be filled in only at start-up, and static initialisers in other
// files cannot count on it.
const std::array<uint8_t, kRemoteCallTrailerSize> kRemoteCallTrailer = MakeTrailer();

OruResult UsbMassStorageDeviceImpl::Initialize() {
  sequence_ = 0;
  if (!connection_) return ORU_E_FAIL;
  const OruResult got = connection_->GetProductId(&product_id_);
  if (OruFailed(got)) return got;
  if (product_id_ != kRemoteCallProductId) {
    uint8_t command[6] = {kScsiInquiry, 0, 0, 0, kInquiryAllocationLength, 0};
    std::vector<uint8_t> data(kInquiryTransferLength);
    // The command allows 36 bytes while the wrapper announces 512. kStatus does not compare the
    // data length, and the bytes received are dropped unread.
    return BulkOnly(command, sizeof command, kInquiryTransferLength, kCbwDataIn, data.data(), Check::kStatus);
  }
  for (uint32_t attempt = 0; attempt < kRemoteCallSyncAttempts; ++attempt) {
    // The call after a successful attempt takes the ordinary path with all its checks. Its result
    // is final: a failure here does not use up another attempt.
    if (SyncAttempt()) return RemoteCall(kRemoteCallNoOperation, 0, 0, nullptr, 0, nullptr, 0);
  }
  return ORU_E_FAIL;
}

// Sends a no-operation and reads header and trailer in one piece, which works because this reply
// has no body. Each attempt takes a new number, so a late answer to an earlier attempt fails the
// comparison instead of passing for this one.
bool UsbMassStorageDeviceImpl::SyncAttempt() {
  const uint32_t sequence = ++sequence_;
  const auto header = RemoteCallHeader(sequence, kRemoteCallNoOperation, 0, 0, 0);
  WriteBytes(header.data(), kRemoteCallHeaderSize);  // a lost request shows in the reply
  uint8_t reply[kRemoteCallHeaderSize + kRemoteCallTrailerSize];
  if (ReadBytes(reply, sizeof reply) != ORU_S_OK) return false;
  return GetLE32(&reply[0]) == sequence && GetLE32(&reply[4]) == 0 && GetLE32(&reply[8]) == 0 &&
         std::memcmp(reply + kRemoteCallHeaderSize, kRemoteCallTrailer.data(), kRemoteCallTrailerSize) == 0;
}

OruResult UsbMassStorageDeviceImpl::RemoteCall(uint32_t code, uint32_t first, uint32_t count, const void* data,
                                               uint32_t data_length, void* reply, uint32_t reply_length) {
  const uint32_t sequence = ++sequence_;
  const auto header = RemoteCallHeader(sequence, code, data_length, first, count);
  OruResult result = WriteBytes(header.data(), kRemoteCallHeaderSize);
  if (result == ORU_S_OK && data_length) result = WriteBytes(data, data_length);
  if (result != ORU_S_OK) return result;
  // Of the answer's words, offset 0 repeats the sequence, offset 4 is a status that must be 0, and
  // offset 8 is the body's length.
  uint8_t answer[kRemoteCallHeaderSize];
  result = ReadBytes(answer, kRemoteCallHeaderSize);
  if (result != ORU_S_OK) return result;
  if (GetLE32(&answer[0]) != sequence) {
    OruTrace("Response sequence mismatch! Got %u expected %u", GetLE32(&answer[0]), sequence);
    return ORU_E_FAIL;
  }
  // Only the length this call expects is read: the player never chooses what the host allocates.
  if (GetLE32(&answer[8]) != reply_length) return ORU_E_FAIL;
  // The body waits here until status and trailer have been checked, so a failed call leaves
  // `reply` untouched.
  std::vector<uint8_t> body;
  if (reply_length) {
    try {
      body.resize(reply_length);
    } catch (const std::bad_alloc&) {
      return ORU_E_OUTOFMEMORY;
    }
    result = ReadBytes(body.data(), reply_length);
    if (result != ORU_S_OK) return result;
  }
  if (GetLE32(&answer[4]) != 0) return ORU_E_FAIL;
  uint8_t trailer[kRemoteCallTrailerSize];
  result = ReadBytes(trailer, kRemoteCallTrailerSize);
  if (result != ORU_S_OK) return result;
  if (std::memcmp(trailer, kRemoteCallTrailer.data(), kRemoteCallTrailerSize) != 0) {
    OruTrace("Trailer doesn't match trailer_sig!");
    return ORU_E_FAIL;
  }
  if (reply_length) std::memcpy(reply, body.data(), reply_length);
  return ORU_S_OK;
}

// Runs one command through its stages in fixed order: wrapper, data if transfer_length is not 0,
// status. `data` must hold transfer_length bytes, and the command may have at most 16, since it
// starts at byte 15 of the 31-byte wrapper.
OruResult UsbMassStorageDeviceImpl::BulkOnly(const uint8_t* command, uint8_t command_length,
                                             uint32_t transfer_length, uint8_t flags, void* data, Check check) {
  if (!connection_) return ORU_E_FAIL;
  const uint32_t tag = ++sequence_;
  uint8_t cbw[kCbwSize] = {};
  std::memcpy(cbw, kCbwSignature, 4);
  PutLE32(cbw + 4, tag);
  PutLE32(cbw + 8, transfer_length);
  // Byte 13, the wrapper's unit number, stays 0, so commands go to unit 0 whatever `unit` the
  // public methods were given.
  cbw[12] = flags;
  cbw[14] = command_length;
  std::memcpy(cbw + 15, command, command_length);
  uint32_t moved = 0;
  OruResult result = connection_->Send(cbw, kCbwSize, &moved, kMscTransferTimeoutMs);
  if (result != ORU_S_OK) return result;
  if (moved != kCbwSize) return ORU_E_SHORT;

  uint32_t data_moved = 0;
  if (transfer_length) {
    if (flags & kCbwDataIn) {
      // A short read is not yet a failure; `check` decides after the status. A short write fails
      // at once.
      result = connection_->FillBuffer(data, transfer_length, &data_moved, kMscTransferTimeoutMs);
      if (result != ORU_S_OK) return result;
      // No complete reply has 13 bytes: the lengths requested here are 8 or multiples of 512.
      if (data_moved == kCswSize) return ORU_E_FAIL;  // the status came where the data was due
    } else {
      result = connection_->Send(data, transfer_length, &data_moved, kMscTransferTimeoutMs);
      if (result != ORU_S_OK) return result;
      if (data_moved != transfer_length) return ORU_E_FAIL;
    }
  }

  uint8_t csw[kCswSize];
  uint32_t got = 0;
  result = connection_->FillBuffer(csw, kCswSize, &got, kMscTransferTimeoutMs);
  if (result != ORU_S_OK) return result;
  // The tag ties the status to this command, so one left over from an earlier command is refused.
  // Byte 12 is the command's own status, 0 for success.
  if (got != kCswSize || std::memcmp(csw, kCswSignature, 4) != 0 || GetLE32(csw + 4) != tag || csw[12] != 0) {
    return ORU_E_FAIL;
  }
  switch (check) {
    case Check::kStatus: return ORU_S_OK;
    case Check::kWholeTransfer:
      // The host's count and the player's residue must both show a full transfer: 64 sectors need
      // 32768 bytes moved and residue 0.
      return data_moved == transfer_length && GetLE32(csw + 8) == 0 ? ORU_S_OK : ORU_E_FAIL;
    case Check::kReadCapacity: return data_moved == kReadCapacityLength ? ORU_S_OK : ORU_E_FAIL;
  }
  return ORU_E_FAIL;
}

OruResult UsbMassStorageDeviceImpl::ReadWrite10(bool write, uint32_t first, uint32_t count, void* buffer) {
  uint8_t command[10] = {write ? kScsiWrite10 : kScsiRead10};
  // Bytes 2 to 5 take the address and bytes 7 and 8 the count, so count must fit 16 bits; Sectors
  // passes at most 64. First sector 0x12345 with 64 sectors gives 00 01 23 45 and 00 40.
  PutBE32(command + 2, first);
  command[7] = static_cast<uint8_t>(count >> 8);
  command[8] = static_cast<uint8_t>(count);
  // BulkOnly raises sequence_ before using it, hence the + 1 to log the number that will be sent.
  OruTrace(write ? "Sending WRITE(10) packet, sequence no %u" : "Sending READ(10) packet, sequence no %u",
           sequence_ + 1);
  return BulkOnly(command, sizeof command, count * kSectorSize, write ? 0 : kCbwDataIn, buffer,
                  Check::kWholeTransfer);
}

// Splits a request into chunks: 150 sectors travel as 64, 64 and 22, or on the remote-call product
// as twelve chunks of 12 and one of 6. A count of 0 succeeds without traffic. After a failure the
// earlier chunks stay transferred, and the caller is not told how many there were.
OruResult UsbMassStorageDeviceImpl::Sectors(bool write, uint32_t first, uint32_t count, uint8_t* buffer) {
  const bool remote = product_id_ == kRemoteCallProductId;
  const uint32_t chunk = remote ? kRemoteCallChunkSectors : kBulkChunkSectors;
  while (count > 0) {
    const uint32_t n = std::min(count, chunk);
    const uint32_t bytes = n * kSectorSize;
    OruResult result;
    if (!remote) {
      result = ReadWrite10(write, first, n, buffer);
    } else if (write) {
      result = RemoteCall(kRemoteCallWrite, first, n, buffer, bytes, nullptr, 0);
    } else {
      result = RemoteCall(kRemoteCallRead, first, n, nullptr, 0, buffer, bytes);
    }
    if (result != ORU_S_OK) return result;
    first += n, count -= n, buffer += bytes;
  }
  return ORU_S_OK;
}

OruResult UsbMassStorageDeviceImpl::ReadSectors(uint32_t, uint32_t first, uint32_t count, void* buffer) {
  return Sectors(false, first, count, static_cast<uint8_t*>(buffer));
}

OruResult UsbMassStorageDeviceImpl::WriteSectors(uint32_t, uint32_t first, uint32_t count, const void* buffer) {
  // The write path only reads the buffer.
  return Sectors(true, first, count, static_cast<uint8_t*>(const_cast<void*>(buffer)));
}

OruResult UsbMassStorageDeviceImpl::Identity(uint32_t, DeviceIdentity* identity) {
  // Without a place for the answer no command is sent, so success here says nothing about the
  // player.
  if (!identity) return ORU_S_OK;
  uint8_t command[10] = {kScsiReadCapacity};
  uint8_t data[kReadCapacityLength] = {};
  const OruResult result =
      BulkOnly(command, sizeof command, kReadCapacityLength, kCbwDataIn, data, Check::kReadCapacity);
  if (result != ORU_S_OK) return result;
  *identity = DeviceIdentity{};
  // Only the first of the answer's two words is used: 00 0F 00 00 gives 983040. The second, the
  // block length, is ignored, and the rest of the class works with kSectorSize.
  identity->sector_count = uint64_t{data[0]} << 24 | uint64_t{data[1]} << 16 | uint64_t{data[2]} << 8 | data[3];
  return ORU_S_OK;
}

// With the other command bytes 0 the start bit is clear, which asks the unit to stop. There is no
// data stage, so `data` may be null.
OruResult UsbMassStorageDeviceImpl::Flush(uint32_t) {
  uint8_t command[10] = {kScsiStartStopUnit};
  return BulkOnly(command, sizeof command, 0, 0, nullptr, Check::kStatus);
}

OruResult UsbMassStorageDeviceImpl::ReadBytes(void* buffer, uint32_t length) {
  return connection_ ? ReadExact(connection_, buffer, length, kMscTransferTimeoutMs) : ORU_E_FAIL;
}

OruResult UsbMassStorageDeviceImpl::WriteBytes(const void* buffer, uint32_t length) {
  return connection_ ? WriteExact(connection_, buffer, length, kMscTransferTimeoutMs) : ORU_E_FAIL;
}

OruResult UsbMassStorageDeviceImpl::Custom(uint8_t code, const CustomPacket& packet, CustomResponse* response,
                                           uint32_t timeout_ms) {
  if (!link_) return ORU_E_FAIL;
  // The code goes into a copy, so the caller's packet stays as it was and any code already set in
  // it is overridden.
  CustomPacket sent = packet;
  sent.code = code;
  return link_->Transact(sent, response, timeout_ms);
}

OruResult UsbMassStorageDeviceImpl::SimpleCommand(uint8_t code, uint32_t timeout_ms) {
  CustomResponse response;
  return Custom(code, CustomPacket{}, &response, timeout_ms);
}

OruResult UsbMassStorageDeviceImpl::TextCommand(uint8_t code, std::string* text) {
  CustomResponse response;
  const OruResult result = Custom(code, CustomPacket{}, &response, kCustomTimeoutMs);
  if (OruSucceeded(result)) *text = response.Text();
  return result;
}

OruResult UsbMassStorageDeviceImpl::GetDeviceInfoText(std::string* text) { return TextCommand(kCustomDeviceInfo, text); }
OruResult UsbMassStorageDeviceImpl::GetStorageInfoText(std::string* text) {
  return TextCommand(kCustomStorageInfo, text);
}
OruResult UsbMassStorageDeviceImpl::GetExtraInfoText(std::string* text) { return TextCommand(kCustomExtraInfo, text); }
OruResult UsbMassStorageDeviceImpl::GetBatteryInfoText(std::string* text) {
  return TextCommand(kCustomBatteryInfo, text);
}

OruResult UsbMassStorageDeviceImpl::RequestBus() {
  if (product_id_ == kRemoteCallProductId) return ORU_E_FAIL;
  return SimpleCommand(kCustomRequestBus, kCustomTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::ReleaseBus() {
  if (product_id_ == kRemoteCallProductId) return ORU_E_FAIL;
  Flush(0);  // the player gets its disk back stopped; a failure here does not keep it from the player
  return SimpleCommand(kCustomReleaseBus, kCustomTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::UpgradeFirmware() {
  if (product_id_ == kRemoteCallProductId) return ORU_E_FAIL;
  return SimpleCommand(kCustomUpgradeFirmware, kCustomTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::GetDeviceValues(uint32_t* a, uint32_t* b, uint32_t* c) {
  CustomResponse response;
  const OruResult result = Custom(kCustomDeviceValues, CustomPacket{}, &response, kCustomTimeoutMs);
  // On failure the three outputs keep their old values, so callers must test the result before
  // using them.
  if (OruSucceeded(result)) {
    *a = response.Word(0);
    *b = response.Word(4);
    *c = response.Word(8);
  }
  return result;
}

OruResult UsbMassStorageDeviceImpl::WordsCommand(uint8_t code, uint32_t a, uint32_t b, uint32_t c) {
  CustomPacket packet;
  packet.SetWord(0, a);
  packet.SetWord(4, b);
  packet.SetWord(8, c);
  CustomResponse response;
  return Custom(code, packet, &response, kCustomTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::SetTime(uint32_t a, uint32_t b) { return WordsCommand(kCustomSetTime, a, a, b); }

OruResult UsbMassStorageDeviceImpl::DisplayText(uint8_t byte, const std::string& text) {
  CustomPacket packet;
  packet.params[0] = byte;
  // The size passed includes the terminator: 31 bytes from params[1], so the command uses
  // parameter bytes 0 to 31. Only a pointer is passed, so a zero byte inside `text` ends it.
  CopyTruncatedUTF8(reinterpret_cast<char*>(packet.params.data() + 1), text.c_str(), kDisplayTextMax + 1);
  CustomResponse response;
  return Custom(kCustomDisplayText, packet, &response, kCustomTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::DeviceCommand10(uint32_t a, uint32_t b, uint32_t c) {
  return WordsCommand(kCustomCommand10, a, b, c);
}

// Both arguments are widened to full 32-bit words.
OruResult UsbMassStorageDeviceImpl::DeviceCommand11(uint16_t a, uint8_t b) {
  return WordsCommand(kCustomCommand11, 0, a, b);
}

OruResult UsbMassStorageDeviceImpl::RebuildDatabase() {
  return SimpleCommand(kCustomRebuildDatabase, kRebuildDatabaseTimeoutMs);
}

OruResult UsbMassStorageDeviceImpl::Ping() { return SimpleCommand(kCustomPing, kCustomTimeoutMs); }

// Clears *device first and fills it only once the link exists, so after a failure the caller holds
// null and the half-made device has been destroyed.
OruResult CreateUsbMassStorageDevice(OruHardware* connection, std::unique_ptr<UsbMassStorageDeviceImpl>* device) {
  device->reset();
  std::unique_ptr<UsbMassStorageDeviceImpl> made(new (std::nothrow) UsbMassStorageDeviceImpl(connection));
  if (!made) return ORU_E_OUTOFMEMORY;
  const OruResult result = CreateHostImpl(connection, &made->link_);
  if (OruFailed(result)) return result;
  *device = std::move(made);
  return ORU_S_OK;
}

}  // namespace oru
