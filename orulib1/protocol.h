// The first-generation command layer. The players speak the same vendor requests and 64-byte frames as
// the later ones (orulib/protocol/protocol.h), which this class reuses; it adds what the first generation
// does differently: a format answered by "SORUFMTD" alone (waited for up to 30 s), the firmware start
// agreed in the status word of request 0x6B, and the abort that confirms the running block first.
//
// Made on the stack of one channel operation over an opened connection; the destructor unlocks as often
// as the operation locked. Not thread-safe.
#pragma once

#include <cstdint>

#include "orulib/protocol/protocol.h"

namespace orucom {

using oru::OruResult;

inline constexpr uint32_t kLongResponseMs = 30000;
inline constexpr uint32_t kFirmwareAccepted = 0x80000101;

class OruProtocol : public oru::OruProtocol {
 public:
  using oru::OruProtocol::OruProtocol;

  // Reads response frames while they time out and 30 s have not passed; then compares the tag.
  OruResult OruCheckResponseLong(const char* tag);
  // Command 0x6A, then "SORUFMTD".
  OruResult OruCommFormat(uint16_t storage);
  // Confirms the running block, "CORUABRT", waits for ready and locks again (a refused lock is logged and
  // taken as success).
  OruResult OruCommStopTransfer();
  // Polls 0x6B (value 1) up to 5 times, 300 ms apart, until the status word has its top bit
  // (0x80000101 accepted, anything else ORU_E_FIRMWARE_REFUSED); then "%", the 5-byte size request and
  // the '$' answer: *stage 0.
  OruResult OruCommWriteFirmwareStart(uint32_t size, int32_t* stage);
  // The 128-byte value list (request 0x80); a smaller buffer gives ORU_E_BAD_INDEX.
  OruResult ReadValueList(uint8_t* buffer, uint32_t size) { return OruCommGetIdList(buffer, size); }
  OruResult Command77(uint32_t value, uint32_t index) {
    return OruCommSendValue(value, static_cast<uint8_t>(index));
  }
};

}  // namespace orucom
