// The host end of the FX2 custom-command link of the mass-storage players: a command travels as a 40-byte
// packet ("ORUP", kind, code, sequence, 32 parameter bytes) on the player's bulk pipes, the player
// acknowledges it with a 512-byte reply, and the host polls with the same sequence number until the
// response (result word and 505 data bytes) arrives or the caller's time-out passes.
//
// The link shares the connection of the block device (usb_block_device.h) and does not own it. One call at
// a time per connection; the sequence counter is one atomic 16-bit value for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "orulib/device/result.h"
#include "orulib/transport/hardware.h"

namespace oru {

inline constexpr uint8_t kFx2Magic[4] = {0x4F, 0x52, 0x55, 0x50};  // "ORUP"
inline constexpr uint32_t kFx2PacketSize = 40;
inline constexpr uint32_t kFx2ParamSize = 32;
inline constexpr uint32_t kFx2ReplySize = 512;
inline constexpr uint32_t kFx2DataSize = 505;
// Byte 4 of a packet: a command, or a poll for the response of the command with the same sequence.
inline constexpr uint8_t kFx2KindCommand = 0x00;
inline constexpr uint8_t kFx2KindPoll = 0x80;
// Byte 0 of a reply.
inline constexpr uint8_t kFx2Ack = 0xF0;
inline constexpr uint8_t kFx2Nak = 0x0F;
// Each packet write and reply read; the pause between polls.
inline constexpr uint32_t kFx2ExchangeTimeoutMs = 2000;
inline constexpr uint32_t kFx2PollPauseMs = 200;

// A command as the caller fills it: the code and 32 parameter bytes (32-bit words little-endian at 0, 4, 8,
// or a byte at 0 and a text from 1).
struct CustomPacket {
  uint8_t code = 0;
  std::array<uint8_t, kFx2ParamSize> params{};

  void SetWord(uint32_t offset, uint32_t value);
};

// The player's response: its result (negative for failure) and the data bytes.
struct CustomResponse {
  int32_t result = 0;
  std::array<uint8_t, kFx2DataSize> data{};

  // The little-endian word at `offset` (offset + 4 <= 505).
  uint32_t Word(uint32_t offset) const;
  // The data read as a terminated text of at most 504 characters.
  std::string Text() const;
};

// The 40 bytes of a command (kind kFx2KindCommand) or poll (kFx2KindPoll: code and parameters zero).
std::array<uint8_t, kFx2PacketSize> EncodeFx2Packet(uint8_t kind, const CustomPacket& packet, uint16_t sequence);

class HostImpl {
 public:
  // `connection` must outlive the link.
  explicit HostImpl(OruHardware* connection) : connection_(connection) {}
  HostImpl(const HostImpl&) = delete;
  HostImpl& operator=(const HostImpl&) = delete;

  // SendPacket, then GetCustomResponse, both with this transaction's sequence number; the response's
  // result word (which may be negative) when both succeed, else the first failure. The process's sequence
  // counter advances by one in every case.
  OruResult Transact(const CustomPacket& packet, CustomResponse* response, uint32_t timeout_ms);
  // Sends the command with the current sequence number: 0 when the player acknowledged it (0xF0); a
  // transfer's failure as it is; ORU_E_FAIL (logged) for any other reply.
  OruResult SendPacket(const CustomPacket& packet);
  // Polls with the current sequence number, 200 ms apart, until the response comes: 0 with the response;
  // a failed poll write as it is; ORU_E_TIMEOUT when the time-out has passed after a pause; ORU_E_FAIL for
  // a reply that is neither an acknowledgement nor a NAK. A failed poll read is logged and tried again.
  OruResult GetCustomResponse(CustomResponse* response, uint32_t timeout_ms);

 private:
  OruResult Send(const CustomPacket& packet, uint16_t sequence);
  OruResult Poll(CustomResponse* response, uint32_t timeout_ms, uint16_t sequence);

  OruHardware* connection_;
};

// A new link over `connection` (not owned): 0, or ORU_E_OUTOFMEMORY with no link.
OruResult CreateHostImpl(OruHardware* connection, std::unique_ptr<HostImpl>* link);

// The process's sequence counter: the number the next command will carry.
uint16_t Fx2Sequence();
void SetFx2SequenceForTesting(uint16_t value);

}  // namespace oru
