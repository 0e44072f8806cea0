/*
 * Carries a command to the player over the bulk pipes and collects its response. Transact draws a
 * number from the shared counter, Send writes the packet and reads the acknowledgement, and Poll
 * repeats a poll packet with that number until a reply other than a NAK arrives. SendPacket and
 * GetCustomResponse run the same two halves singly and leave the counter as it is, so they carry
 * the same number unless a Transact comes between them.
 */
#include "orulib/msc/fx2_host.h"

#include <atomic>
#include <cstring>
#include <new>

#include "orulib/base/log.h"
#include "orulib/device/timeval.h"

namespace oru {
namespace {

std::atomic<uint16_t> g_sequence{0};

constexpr LogSite Site(int line) { return LogSite{"orulib/msc/fx2_host", line}; }

}  // namespace

void CustomPacket::SetWord(uint32_t offset, uint32_t value) {
  // Lowest byte first: 0x01020304 at offset 4 puts 04 03 02 01 into params[4] to params[7]. The
  // offset must be at most 28 for the four bytes to fit.
  for (uint32_t i = 0; i < 4; ++i) params[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t CustomResponse::Word(uint32_t offset) const {
  // Each byte is widened to 32 bits before its shift, since a top byte of 0x80 or more would not
  // fit a signed int.
  return uint32_t{data[offset]} | uint32_t{data[offset + 1]} << 8 | uint32_t{data[offset + 2]} << 16 |
         uint32_t{data[offset + 3]} << 24;
}

std::string CustomResponse::Text() const {
  const auto* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, ::strnlen(text, kFx2DataSize - 1));
}

std::array<uint8_t, kFx2PacketSize> EncodeFx2Packet(uint8_t kind, const CustomPacket& packet, uint16_t sequence) {
  std::array<uint8_t, kFx2PacketSize> out{};
  std::memcpy(out.data(), kFx2Magic, 4);
  out[4] = kind;
  out[6] = static_cast<uint8_t>(sequence);
  out[7] = static_cast<uint8_t>(sequence >> 8);
  if (kind == kFx2KindCommand) {
    out[5] = packet.code;
    std::memcpy(out.data() + 8, packet.params.data(), kFx2ParamSize);
  }
  return out;
}

OruResult HostImpl::Transact(const CustomPacket& packet, CustomResponse* response, uint32_t timeout_ms) {
  // Taking the number and advancing the counter in one step keeps two links of the process apart.
  const uint16_t sequence = g_sequence.fetch_add(1);
  OruResult result = Send(packet, sequence);
  if (result == ORU_S_OK) result = Poll(response, timeout_ms, sequence);
  return result == ORU_S_OK ? response->result : result;
}

OruResult HostImpl::SendPacket(const CustomPacket& packet) { return Send(packet, g_sequence.load()); }

OruResult HostImpl::GetCustomResponse(CustomResponse* response, uint32_t timeout_ms) {
  return Poll(response, timeout_ms, g_sequence.load());
}

OruResult HostImpl::Send(const CustomPacket& packet, uint16_t sequence) {
  const auto out = EncodeFx2Packet(kFx2KindCommand, packet, sequence);
  OruResult result = WriteExact(connection_, out.data(), kFx2PacketSize, kFx2ExchangeTimeoutMs);
  if (result != ORU_S_OK) return result;
  uint8_t reply[kFx2ReplySize];
  // The whole reply is read although only byte 0 counts: bytes left in the pipe would be taken for
  // the answer to the first poll.
  result = ReadExact(connection_, reply, kFx2ReplySize, kFx2ExchangeTimeoutMs);
  if (result != ORU_S_OK) return result;
  if (reply[0] == kFx2Ack) return ORU_S_OK;
  Site(__LINE__).Printf("Packet not acknowledged by device.\n");
  return ORU_E_FAIL;
}

OruResult HostImpl::Poll(CustomResponse* response, uint32_t timeout_ms, uint16_t sequence) {
  Deadline deadline;
  deadline.Start(timeout_ms);
  const auto poll = EncodeFx2Packet(kFx2KindPoll, CustomPacket{}, sequence);
  uint8_t reply[kFx2ReplySize];
  for (;;) {
    const OruResult written = WriteExact(connection_, poll.data(), kFx2PacketSize, kFx2ExchangeTimeoutMs);
    if (written != ORU_S_OK) return written;
    const OruResult read = ReadExact(connection_, reply, kFx2ReplySize, kFx2ExchangeTimeoutMs);
    if (read != ORU_S_OK) {
      Site(__LINE__).Printf("Device did not respond at all to command (not even a NAK): 0x%x\n",
                            static_cast<uint32_t>(read));
    } else if (reply[0] != kFx2Nak) {
      break;
    }
    OruSleep(kFx2PollPauseMs);
    // Tested only after an exchange and a pause, so even a time-out of 0 sends one poll.
    if (!deadline.HasTimeLeft()) return ORU_E_TIMEOUT;
  }
  if (reply[0] != kFx2Ack) return ORU_E_FAIL;
  // Bytes 1 to 4 hold the result, lowest first: FE FF FF FF gives -2. The data starts at byte 7
  // and fills the reply, as 7 + 505 = 512.
  response->result = static_cast<int32_t>(uint32_t{reply[1]} | uint32_t{reply[2]} << 8 | uint32_t{reply[3]} << 16 |
                                          uint32_t{reply[4]} << 24);
  std::memcpy(response->data.data(), reply + 7, kFx2DataSize);
  return ORU_S_OK;
}

OruResult CreateHostImpl(OruHardware* connection, std::unique_ptr<HostImpl>* link) {
  link->reset(new (std::nothrow) HostImpl(connection));
  return *link ? ORU_S_OK : ORU_E_OUTOFMEMORY;
}

uint16_t Fx2Sequence() { return g_sequence.load(); }

void SetFx2SequenceForTesting(uint16_t value) { g_sequence.store(value); }

}  // namespace oru
