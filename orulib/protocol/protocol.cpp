/*
 * Runs the player's commands as chains of small steps, where a failed step normally ends the
 * exchange and becomes the result. OruSendCommand judges the control reply, OruGetResponse and
 * OruCheckResponse judge frames, and ReadyCommand and DescriptorExchange string these together. In
 * a send the player answers before the host's next block; in a read the host asks first. Transfers
 * therefore need their calls in order: start, blocks, closing call. Between calls only lock_count_
 * changes, so nothing here checks that order.
 */
#include "orulib/protocol/protocol.h"

#include <cstdlib>
#include <cstring>

#include "orulib/base/log.h"
#include "orulib/device/timeval.h"

namespace oru {
namespace {

constexpr int kFirmwareStartTries = 5;
constexpr uint32_t kFirmwareRetryPauseMs = 300;
constexpr uint32_t kFirmwarePauseMs = 4;
// Each try waits up to 5000 ms, so a silent player is given about 50 seconds after a block.
constexpr int kFirmwareBlockReadTries = 10;
// More progress frames than a player sends in one firmware step: a player that never ends the step.
constexpr int kMaxProgressFrames = 1000;

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Compares like strncmp over at most `n` characters.
bool TextEquals(const void* a, const char* b, size_t n) {
  return std::strncmp(static_cast<const char*>(a), b, n) == 0;
}

bool NuggetIs(const char* nugget, const char* text) { return TextEquals(nugget, text, 4); }

}  // namespace

OruProtocol::~OruProtocol() {
  // Ends because a success lowers the count by one and a failure breaks out. The unlocks still go
  // through hardware_, so the connection must outlive this object.
  while (lock_count_ > 0) {
    if (OruFailed(OruCommUnlock())) break;
  }
}

// ---- Low-level steps ----

OruResult OruProtocol::OruWaitReady() {
  Deadline deadline;
  deadline.Start(kReadyTimeoutMs);
  // A transport failure or an unknown word counts as not ready yet and is polled again; apart from
  // acceptance, just 0xFFFFFFFF ends the wait early. The deadline is checked after the pause, so
  // at least one request goes out, and none follows a pause that ran past it.
  for (;;) {
    uint8_t reply[kControlReplySize] = {};
    if (hardware_->ControlRequest(kCmdWaitReady, 0, 0, reply) == ORU_S_OK) {
      const uint32_t word = ReadLE32(reply);
      if (word == kStatusAccepted) return ORU_S_OK;
      if (word == kStatusFailed) return ORU_E_COMMAND_FAILED;
    }
    OruSleep(kReadyPollMs);
    if (!deadline.HasTimeLeft()) return ORU_E_NOT_READY;
  }
}

OruResult OruProtocol::OruSendCommand(uint8_t code, uint32_t value, uint32_t index) {
  uint8_t reply[kControlReplySize] = {};
  const OruResult r = hardware_->ControlRequest(code, Low16(value), Low16(index), reply);
  if (r != ORU_S_OK) return r;
  // Only this first word is judged. An echo of command 0x65 starts with C0 65, which as a word can
  // be neither 1, 0 nor 0xFFFFFFFF, so testing those first hides no echo.
  const uint32_t word = ReadLE32(reply);
  if (word == kStatusAccepted) return ORU_S_OK;
  if (word == kStatusRefused || word == kStatusFailed) return ORU_E_COMMAND_FAILED;
  // A player that did not understand the request echoes the setup block.
  if (reply[0] == 0xC0 && reply[1] == code) return ORU_E_COMMAND_IGNORED;
  return ORU_E_COMMAND_FAILED;
}

OruResult OruProtocol::OruCommGetInfo(uint8_t code, uint32_t value, uint32_t index, uint8_t* buffer,
                                      uint32_t length) {
  OruResult r = OruWaitReady();
  if (r == ORU_S_OK) r = OruSendCommand(code, value, index);
  if (r == ORU_S_OK) r = ReadExact(hardware_, buffer, length, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruSendRequest(const void* data, int32_t length) {
  Frame frame{};
  // A negative length means text. A length of 0 sends 64 zeros, and 100 is cut to 64, because
  // exactly one frame goes out per request.
  if (length < 0) {
    frame = TextFrame(static_cast<const char*>(data));
  } else {
    std::memcpy(frame.data(), data, static_cast<uint32_t>(length) < kFrameSize ? length : kFrameSize);
  }
  return WriteExact(hardware_, frame.data(), kFrameSize, kFrameTimeoutMs);
}

OruResult OruProtocol::ReadFrame(Frame* frame, uint32_t timeout_ms) {
  return ReadExact(hardware_, frame->data(), kFrameSize, timeout_ms);
}

OruResult OruProtocol::OruGetResponse(char* nugget, uint32_t timeout_ms) {
  // Leaves an empty string after a failed read or an unknown frame, so a caller comparing it
  // matches no nugget.
  nugget[0] = '\0';
  Frame frame;
  const OruResult r = ReadFrame(&frame, timeout_ms);
  if (r != ORU_S_OK) return r;
  if (TextEquals(frame.data(), "SORU", 4)) {
    std::memcpy(nugget, frame.data() + 4, 4);
  } else if (std::memcmp(frame.data(), kFullMarker.data(), kFullMarker.size()) == 0) {
    std::memcpy(nugget, "FULL", 4);
  } else {
    return ORU_E_BAD_RESPONSE;
  }
  nugget[4] = '\0';
  return ORU_S_OK;
}

OruResult OruProtocol::OruCheckResponse(const char* expected, uint32_t timeout_ms) {
  Frame frame;
  const OruResult r = ReadFrame(&frame, timeout_ms);
  if (r != ORU_S_OK) return r;
  return TextEquals(frame.data(), expected, strnlen(expected, kFrameSize)) ? ORU_S_OK : ORU_E_BAD_RESPONSE;
}

// ---- Commands ----

OruResult OruProtocol::SendStatusCommand(uint8_t code, uint32_t* word) {
  // Bypasses OruSendCommand because the first word is the answer here, not a verdict: 0 and 1 are
  // ordinary values. `*word` is left alone when the request fails.
  uint8_t reply[kControlReplySize] = {};
  const OruResult r = hardware_->ControlRequest(code, 0, 0, reply);
  if (r == ORU_S_OK) *word = ReadLE32(reply);
  return r;
}

OruResult OruProtocol::WordCommand(uint8_t code, uint32_t* word) {
  uint32_t w = 0;
  const OruResult r = SendStatusCommand(code, &w);
  if (r != ORU_S_OK) return r;
  // This value cannot be told from a reading, so it is taken as a failure, whereas
  // OruCommGetStatus passes it on.
  if (w == kStatusFailed) return ORU_E_COMMAND_FAILED;
  *word = w;
  return ORU_S_OK;
}

OruResult OruProtocol::OruCommGetStatus(uint32_t* status) { return SendStatusCommand(kCmdGetStatus, status); }

OruResult OruProtocol::OruCommGetButtons(uint32_t* buttons) { return WordCommand(kCmdGetButtons, buttons); }

OruResult OruProtocol::OruCommGetBattery(uint32_t* battery) { return WordCommand(kCmdGetBattery, battery); }

OruResult OruProtocol::OruCommGetPowerOnTime(uint32_t* minutes) {
  uint32_t seconds = 0;
  const OruResult r = WordCommand(kCmdGetPowerOnTime, &seconds);
  if (r == ORU_S_OK) *minutes = seconds / 60;
  return r;
}

OruResult OruProtocol::OruCommGetDeviceInfo(uint8_t* block) {
  return OruCommGetInfo(kCmdGetDeviceInfo, 0, 0, block, kDeviceInfoSize);
}

OruResult OruProtocol::OruCommGetCodecInfo(uint32_t index, uint8_t* block) {
  return OruCommGetInfo(kCmdGetCodecInfo, index, 0, block, kCodecInfoSize);
}

OruResult OruProtocol::OruCommLock() {
  const OruResult r = OruSendCommand(kCmdLock, 0, 0);
  if (r == ORU_S_OK) ++lock_count_;
  return r;
}

OruResult OruProtocol::OruCommUnlock() {
  const OruResult r = OruSendCommand(kCmdUnlock, 0, 0);
  // An unlock with nothing counted is still sent; the test keeps the count from going negative.
  if (r == ORU_S_OK && lock_count_ > 0) --lock_count_;
  return r;
}

OruResult OruProtocol::OruCommGetStorageInfo(uint16_t storage, uint8_t* block) {
  const OruResult r = OruCommGetInfo(kCmdGetStorageInfo, storage, 0, block, kStorageBlockSize);
  if (r != ORU_S_OK) return r;
  const uint32_t valid = ReadLE32(block);
  if (valid == 1) return ORU_S_OK;
  return valid == 0 ? ORU_E_SHORT : ORU_E_BAD_STORAGE_INFO;
}

OruResult OruProtocol::OruCommGetFileInfo(uint16_t storage, uint32_t number, uint8_t* descriptor) {
  const OruResult r = OruCommGetInfo(kCmdGetFileInfo, storage, number, descriptor, kOruFileDescSize);
  if (r != ORU_S_OK) return r;
  const uint32_t fid = ReadLE32(descriptor);
  return fid == 0 || fid == 0xFFFFFFFF ? ORU_E_SHORT : ORU_S_OK;
}

OruResult OruProtocol::OruCommFormat(uint16_t storage) { return OruSendCommand(kCmdFormat, storage, 0); }

OruResult OruProtocol::ReadyCommand(uint8_t code, uint32_t value, const char* answer) {
  OruResult r = OruWaitReady();
  if (r == ORU_S_OK) r = OruSendCommand(code, value, 0);
  if (r == ORU_S_OK && answer) r = OruCheckResponse(answer, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::DescriptorExchange(uint8_t code, uint32_t value, const char* ready, const uint8_t* descriptor,
                                          const char* done) {
  OruResult r = ReadyCommand(code, value, ready);
  if (r == ORU_S_OK) r = WriteExact(hardware_, descriptor, kOruFileDescSize, kFrameTimeoutMs);
  if (r == ORU_S_OK && done) r = OruCheckResponse(done, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommWriteFileStart(uint16_t storage) {
  return ReadyCommand(kCmdWriteFileStart, storage, "SORURDY.");
}

OruResult OruProtocol::OruCommReplaceFileStart(uint16_t storage) {
  return ReadyCommand(kCmdReplaceFileStart, storage, "SORURDY.");
}

OruResult OruProtocol::OruCommRewriteFileInfo(uint16_t storage) {
  return ReadyCommand(kCmdRewriteFileInfo, storage, "SORURDY.");
}

OruResult OruProtocol::OruCommReadFileStart(uint16_t storage, const uint8_t* descriptor) {
  // No `done` text is passed because this exchange can end in several ways, which the nugget below
  // separates; DescriptorExchange could only report ORU_E_BAD_RESPONSE for them.
  OruResult r = DescriptorExchange(kCmdReadFileStart, storage, "SORUUPLD", descriptor, nullptr);
  if (r != ORU_S_OK) return r;
  char nugget[5];
  r = OruGetResponse(nugget, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "NOFL")) return ORU_E_NOT_FOUND;
  if (NuggetIs(nugget, "NOAC")) return ORU_E_NO_ACCESS;
  return NuggetIs(nugget, "RDY.") ? ORU_S_OK : ORU_E_DATA_FAILURE;
}

OruResult OruProtocol::OruCommTestSound(uint32_t frequency, uint32_t index) {
  return OruSendCommand(kCmdTestSound, frequency, index);
}

OruResult OruProtocol::OruCommSendValue(uint32_t value, uint8_t index) {
  return OruSendCommand(kCmdSendValue, value, index);
}

OruResult OruProtocol::OruCommDeleteFile(uint16_t storage, const uint8_t* descriptor) {
  return DescriptorExchange(kCmdDeleteFile, storage, "SORUDELS", descriptor, "SORUDELD");
}

OruResult OruProtocol::OruCommSetPrefs(const uint8_t* descriptor) {
  return DescriptorExchange(kCmdSetPrefs, 0, "SORUPRFS", descriptor, "SORUPRFD");
}

OruResult OruProtocol::OruCommGetPrefs(uint8_t* descriptor) {
  return OruCommGetInfo(kCmdGetPrefs, 0, 0, descriptor, kOruFileDescSize);
}

// A `time` of 0x12345678 travels as value 0x1234 and index 0x5678; OruSendCommand cuts the upper
// half off the index.
OruResult OruProtocol::OruCommSetTime(uint32_t time) { return OruSendCommand(kCmdSetTime, time >> 16, time); }

OruResult OruProtocol::OruCommGetIdList(uint8_t* buffer, uint32_t size) {
  // Checked before the command goes out, so a rejected call leaves no unread answer in the pipe. A
  // larger buffer has only its first 128 bytes filled.
  if (size < kIdListSize) return ORU_E_BAD_INDEX;
  OruResult r = OruSendCommand(kCmdGetIdList, 0, 0);
  if (r == ORU_S_OK) r = ReadExact(hardware_, buffer, kIdListSize, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommDeleteUserSettings() {
  return ReadyCommand(kCmdDeleteUserSettings, 0, nullptr);
}

OruResult OruProtocol::OruCommSendAndConfirm(uint32_t value, uint32_t index) {
  OruResult r = OruSendCommand(kCmdSendAndConfirm, value, index);
  if (r != ORU_S_OK) return r;
  char nugget[5];
  r = OruGetResponse(nugget, kLongBlockTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "DONE")) return ORU_S_OK;
  return NuggetIs(nugget, "EROR") ? ORU_E_PLAYER_ERROR : ORU_E_BAD_RESPONSE;
}

OruResult OruProtocol::OruCommGetDiskIdentity(uint8_t* block) {
  return OruCommGetInfo(kCmdGetDiskIdentity, 0, 0, block, kDiskIdentitySize);
}

OruResult OruProtocol::OruCommGetSlateBattery(uint8_t* block) {
  return OruCommGetInfo(kCmdGetSlateBattery, 0, 0, block, kSlateBlockSize);
}

OruResult OruProtocol::OruCommGetSlateButtons(uint8_t* block) {
  return OruCommGetInfo(kCmdGetSlateButtons, 0, 0, block, kSlateBlockSize);
}

OruResult OruProtocol::OruCommDisplayString(const std::string& text, uint32_t option) {
  // Stops at a zero inside `text`: "ab", a zero and "cd" count as 2, and 3 bytes are sent. At
  // 65535 characters the announced count would be 65536, which OruSendCommand would cut to 0.
  const size_t length = strnlen(text.c_str(), text.size());
  // The length travels in 16 bits with the terminator.
  if (length + 1 > 0xFFFF) return ORU_E_BAD_INDEX;
  OruResult r = OruWaitReady();
  if (r == ORU_S_OK) r = OruSendCommand(kCmdDisplayString, static_cast<uint32_t>(length + 1), option);
  if (r == ORU_S_OK) r = OruCheckResponse("SORURDY", kFrameTimeoutMs);  // seven characters: any eighth
  if (r == ORU_S_OK) r = WriteExact(hardware_, text.c_str(), static_cast<uint32_t>(length + 1), kFrameTimeoutMs);
  if (r == ORU_S_OK) r = OruCheckResponse("SORURDY", kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommTestTuneFrequency(uint32_t frequency) {
  return OruSendCommand(kCmdTestTuneFrequency, frequency, 0);
}

// ---- Sending a file ----

OruResult OruProtocol::OruCommWriteFileConfirm() {
  // Takes the player's verdict on what came before, so a CRC failure of one block surfaces in the
  // call that sends the next block or the descriptor. Each call uses up one frame. The block and
  // closing methods call this themselves; a caller that adds its own call takes the answer they
  // wait for.
  char nugget[5];
  const OruResult r = OruGetResponse(nugget, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "DATA")) return ORU_S_OK;
  if (NuggetIs(nugget, "CRCF")) return ORU_E_CRC_FAILED;
  if (NuggetIs(nugget, "FULL")) return ORU_E_NO_SPACE;
  return ORU_E_DATA_FAILURE;
}

OruResult OruProtocol::OruCommWriteFileBlock(const uint8_t* block) {
  OruResult r = OruCommWriteFileConfirm();
  if (r == ORU_S_OK) r = OruSendRequest("CORUDATA");
  // Sends 16384 bytes whatever the caller has left, so a shorter last piece needs a full-sized
  // buffer here, or OruCommWriteFileBlockWithLength.
  if (r == ORU_S_OK) r = WriteExact(hardware_, block, kOruFileBlockSize, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommWriteFileBlockWithLength(const uint8_t* block, uint32_t length) {
  OruResult r = OruCommWriteFileConfirm();
  if (r == ORU_S_OK) {
    // Tells the player how much follows, so the write below must use the same number; 1000 travels
    // as E8 03 00 00.
    const Frame frame = LengthFrame(length);
    r = OruSendRequest(frame.data(), kFrameSize);
  }
  if (r == ORU_S_OK) r = WriteExact(hardware_, block, length, kLongBlockTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommWriteFileInfo(const uint8_t* descriptor) {
  // Collects the answer to the last block, so a failure there keeps the descriptor from going out.
  OruResult r = OruCommWriteFileConfirm();
  if (r == ORU_S_OK) r = OruSendRequest("CORUINFO");
  if (r == ORU_S_OK) r = WriteExact(hardware_, descriptor, kOruFileDescSize, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  char nugget[5];
  r = OruGetResponse(nugget, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "DONE")) return OruWaitReady();
  if (NuggetIs(nugget, "FULL")) return ORU_E_NO_SPACE;
  if (NuggetIs(nugget, "CRCF")) return ORU_E_CRC_FAILED;
  return ORU_E_BAD_DESC_ANSWER;
}

OruResult OruProtocol::OruCommStopWrite() {
  // The pending answer has to be taken first, or a later read would find it in place of its own.
  // When that answer is an error, no abort is sent and the error is returned.
  const OruResult r = OruCommWriteFileConfirm();
  return r == ORU_S_OK ? OruAbortTransfer() : r;
}

// ---- Reading a file ----

OruResult OruProtocol::OruCommReadFileBlock(uint8_t* buffer) {
  // The host asks first here, the reverse of a send. A block follows only DATA, so after DONE
  // nothing more is read.
  OruResult r = OruSendRequest("CORUDATA");
  if (r != ORU_S_OK) return r;
  char nugget[5];
  r = OruGetResponse(nugget, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "DONE")) return ORU_E_SHORT;
  if (!NuggetIs(nugget, "DATA")) return ORU_E_BAD_RESPONSE;
  return ReadExact(hardware_, buffer, kOruFileBlockSize, kFrameTimeoutMs);
}

OruResult OruProtocol::OruAbortTransfer() {
  OruResult r = OruSendRequest("CORUABRT");
  // The new lock is requested once the player is ready again. If granted, it raises lock_count_ by
  // one, and the destructor gives it back like any other.
  if (r == ORU_S_OK) r = OruWaitReady();
  if (r != ORU_S_OK) return r;
  // Some players drop the lock on abort and refuse a new one: not an error.
  OruCommLock();
  return ORU_S_OK;
}

// ---- Format ----

OruResult OruProtocol::OruCommWaitFormatUpdate(uint32_t* percent) {
  char nugget[5];
  const OruResult r = OruGetResponse(nugget, kProgressTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "FMTD")) {
    *percent = 100;
    return ORU_S_OK;
  }
  // Two digits follow PR, so PR07 gives 7 and the highest is 99; 100 comes from FMTD alone and
  // marks the end. One call reads one answer, and the caller repeats it.
  if (!TextEquals(nugget, "PR", 2)) return ORU_E_BAD_RESPONSE;
  *percent = static_cast<uint32_t>(std::atoi(nugget + 2));
  return ORU_S_OK;
}

// ---- Database transfers ----

OruResult OruProtocol::OruCommReadDatabaseStart(uint32_t* size) {
  OruResult r = ReadyCommand(kCmdReadDatabaseStart, 0, nullptr);
  Frame frame;
  // Read as a whole frame because the size lies beyond the four characters that OruGetResponse
  // keeps.
  if (r == ORU_S_OK) r = ReadFrame(&frame, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (TextEquals(frame.data(), "SORUNODB", 8)) return ORU_E_NO_DATABASE;
  if (!TextEquals(frame.data(), "SORUDBSE", 8)) return ORU_E_BAD_RESPONSE;
  *size = ReadLE32(frame.data() + 8);
  return ORU_S_OK;
}

OruResult OruProtocol::OruCommReadDatabaseBlock(uint8_t* buffer, uint32_t* length) {
  OruResult r = OruSendRequest("CORUDATA");
  if (r != ORU_S_OK) return r;
  char nugget[5];
  r = OruGetResponse(nugget, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  if (NuggetIs(nugget, "DONE")) {
    *length = 0;
    return ORU_S_OK;
  }
  if (!NuggetIs(nugget, "DATA")) return ORU_E_DATA_FAILURE;
  // Reads a full block even at the end of the data, so the caller trims the last one by the size
  // from OruCommReadDatabaseStart: 20000 bytes take two blocks, with 3616 bytes used in the
  // second.
  r = ReadExact(hardware_, buffer, kOruFileBlockSize, kFrameTimeoutMs);
  if (r == ORU_S_OK) *length = kOruFileBlockSize;
  return r;
}

OruResult OruProtocol::OruCommWriteDatabaseStart(uint32_t value) {
  return ReadyCommand(kCmdWriteDatabaseStart, value, "SORURDY.");
}

OruResult OruProtocol::OruCommWriteDatabaseBlock(const uint8_t* block, uint32_t length) {
  OruResult r = OruCommWriteFileConfirm();
  if (r == ORU_S_OK) r = OruSendRequest("CORUDATA");
  if (r == ORU_S_OK) r = WriteExact(hardware_, block, length, kFrameTimeoutMs);
  return r;
}

OruResult OruProtocol::OruCommWriteDatabaseClose() {
  // Takes the answer to the last block first. CORUINFO then closes the transfer by itself, with no
  // descriptor behind it as in OruCommWriteFileInfo.
  OruResult r = OruCommWriteFileConfirm();
  if (r == ORU_S_OK) r = OruSendRequest("CORUINFO");
  if (r == ORU_S_OK) r = OruCheckResponse("SORUDONE", kFrameTimeoutMs);
  if (r == ORU_S_OK) r = OruWaitReady();
  return r;
}

// ---- Firmware ----

// Reads progress frames until one that starts with `end`; "P" frames go to the observer.
OruResult OruProtocol::ReadFirmwareProgress(char end, OruTransferObserver* observer, Frame* last) {
  // On success `last` holds the frame that ended the step, from which OruCommWriteFirmwareStart
  // reads the result byte. The 60000 ms apply to each frame, not to the whole step.
  for (int frames = 0; frames < kMaxProgressFrames; ++frames) {
    const OruResult r = ReadFrame(last, kProgressTimeoutMs);
    if (r != ORU_S_OK) return r;
    const char kind = static_cast<char>((*last)[0]);
    if (kind == end) return ORU_S_OK;
    if (kind != 'P') return ORU_E_BAD_RESPONSE;
    if (observer) {
      const char digits[3] = {static_cast<char>((*last)[1]), static_cast<char>((*last)[2]), '\0'};
      observer->Progress(static_cast<uint32_t>(std::atoi(digits)), 100);
    }
  }
  return ORU_E_BAD_RESPONSE;
}

OruResult OruProtocol::OruCommWriteFirmwareStart(uint32_t size, int32_t* state, OruTransferObserver* observer) {
  OruResult r = OruWaitReady();
  if (r != ORU_S_OK) return r;
  for (int attempt = 0; attempt < kFirmwareStartTries; ++attempt) {
    uint8_t reply[kControlReplySize] = {};
    r = hardware_->ControlRequest(kCmdWriteFirmwareStart, 1, 0, reply);
    if (r != ORU_S_OK) return r;
    // The second word decides here, not the first. Its top bit marks a final answer: 0x80000101
    // agrees and 0x80000000 would be a refusal, while a word without the bit, such as 1, leads to
    // a pause and another try while tries are left.
    const uint32_t answer = ReadLE32(reply + 4);
    if (answer & 0x80000000u) {
      if (answer != kFirmwareAgreed) return ORU_E_FIRMWARE_REFUSED;
      break;
    }
    OruSleep(kFirmwareRetryPauseMs);
  }
  Frame frame;
  // The image size may go out only after the `%` frame, since before it the player is still
  // preparing. The second round of progress then runs up to `$`.
  r = ReadFirmwareProgress('%', observer, &frame);
  if (r != ORU_S_OK) return r;
  OruSleep(kFirmwarePauseMs);
  const Frame request = FirmwareSizeFrame(size);
  r = OruSendRequest(request.data(), kFrameSize);
  if (r == ORU_S_OK) r = ReadFirmwareProgress('$', observer, &frame);
  if (r != ORU_S_OK) return r;
  if (frame[1] != 0) return ORU_E_BAD_RESPONSE;
  *state = 0;
  return ORU_S_OK;
}

OruResult OruProtocol::OruCommWriteFirmwareBlock(const uint8_t* block, int32_t* state) {
  OruSleep(kFirmwarePauseMs);
  // Writes 8192 bytes however little is left of the image, so the caller has to fill up the last
  // block.
  OruResult r = WriteExact(hardware_, block, kFirmwareBlockSize, kFrameTimeoutMs);
  if (r != ORU_S_OK) return r;
  Frame frame;
  // A time-out repeats the read, not the write, so the player never gets the same block twice from
  // one call. Any other result, good or bad, ends the loop.
  for (int attempt = 0; attempt < kFirmwareBlockReadTries; ++attempt) {
    r = ReadFrame(&frame, kFrameTimeoutMs);
    if (r != ORU_E_TIMEOUT) break;
  }
  if (r != ORU_S_OK) return r;
  if (frame[0] != '$') return ORU_E_BAD_RESPONSE;
  // Comes from an unsigned byte, so the one test against 2 rejects 3 to 255, and `*state` changes
  // only for 0, 1 and 2.
  const int32_t result = frame[1];
  if (result > 2) {
    LogSite{"../orucom/oru_protocol", 1289}.Printf("Got error %d when continuing firmware upgrade.\n", result);
    return ORU_E_BAD_RESPONSE;
  }
  *state = result;
  return ORU_S_OK;
}

}  // namespace oru
