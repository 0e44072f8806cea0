/*
 * Builds the longer exchanges of the command layer from the inherited send, wait and check calls.
 * Steps run strictly in order, and a result other than ORU_S_OK ends the sequence and goes to the
 * caller, except for a timeout that is retried and the re-lock after an abort.
 */
#include "orulib1/protocol.h"

#include "orulib/base/log.h"
#include "orulib/device/timeval.h"
#include "orulib/protocol/frames.h"

namespace orucom {
namespace {

constexpr int kFirmwarePolls = 5;
constexpr uint32_t kFirmwarePollPauseMs = 300;
constexpr uint32_t kFirmwarePauseMs = 4;

}  // namespace

OruResult OruProtocol::OruCheckResponseLong(const char* tag) {
  oru::Deadline deadline;
  deadline.Start(kLongResponseMs);
  for (;;) {
    const OruResult r = OruCheckResponse(tag, oru::kFrameTimeoutMs);
    // The deadline is checked only after a timeout, so at least one read is made and the last one
    // may run past the limit.
    if (r != oru::ORU_E_TIMEOUT || !deadline.HasTimeLeft()) return r;
  }
}

OruResult OruProtocol::OruCommFormat(uint16_t storage) {
  OruResult r = OruSendCommand(oru::kCmdFormat, storage, 0);
  if (r == oru::ORU_S_OK) r = OruCheckResponseLong("SORUFMTD");
  return r;
}

OruResult OruProtocol::OruCommStopTransfer() {
  OruResult r = OruCommWriteFileConfirm();
  if (r == oru::ORU_S_OK) r = OruSendRequest("CORUABRT");
  if (r == oru::ORU_S_OK) r = OruWaitReady();
  if (r != oru::ORU_S_OK) return r;
  const OruResult lock = OruCommLock();
  if (oru::OruFailed(lock)) {
    oru::LogSite{__FILE__, __LINE__}.Printf(
        "Attempt to re-lock after abort failed with 0x%08x. This is expected on Stellan.\n",
        static_cast<uint32_t>(lock));
  }
  return oru::ORU_S_OK;
}

OruResult OruProtocol::OruCommWriteFirmwareStart(uint32_t size, int32_t* stage) {
  OruResult r = OruWaitReady();
  if (r != oru::ORU_S_OK) return r;
  for (int poll = 0; poll < kFirmwarePolls; ++poll) {
    uint8_t reply[oru::kControlReplySize] = {};
    r = Hardware()->ControlRequest(oru::kCmdWriteFirmwareStart, 1, 0, reply);
    if (r != oru::ORU_S_OK) return r;
    const uint32_t status = oru::ReadLE32(reply);
    // A clear top bit means poll again. Running out of polls is not an error in itself: the wait
    // for "%" then decides.
    if (status & 0x80000000u) {
      if (status != kFirmwareAccepted) return oru::ORU_E_FIRMWARE_REFUSED;
      break;
    }
    oru::OruSleep(kFirmwarePollPauseMs);
  }
  r = OruCheckResponseLong("%");
  if (r != oru::ORU_S_OK) return r;
  oru::OruSleep(kFirmwarePauseMs);
  // The size fills the first four bytes, low byte first, and the fifth stays 0: 0x12345 is sent as
  // 45 23 01 00 00.
  uint8_t request[5] = {};
  oru::WriteLE32(request, size);
  r = OruSendRequest(request, sizeof request);
  if (r != oru::ORU_S_OK) return r;
  oru::Frame frame;
  r = oru::ReadExact(Hardware(), frame.data(), oru::kFrameSize, oru::kFrameTimeoutMs);
  if (r != oru::ORU_S_OK) return r;
  if (frame[0] != '$') return oru::ORU_E_BAD_RESPONSE;
  // Byte 1 of the answer is the error code, and *stage is written only when it is 0.
  if (frame[1] != 0) {
    oru::LogSite{__FILE__, __LINE__}.Printf("Got error %d when initiating firmware upgrade.\n", frame[1]);
    return oru::ORU_E_BAD_RESPONSE;
  }
  *stage = 0;
  return oru::ORU_S_OK;
}

}  // namespace orucom
