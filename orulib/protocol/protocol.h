// OruProtocol: the command layer over one USB connection. A command is a vendor control request whose
// 12-byte reply says whether the player took it; commands that move data go on over the bulk pipes with
// 64-byte request and response frames (frames.h) and data blocks.
//
// A channel operation makes an OruProtocol on the stack for its duration: it locks the player with
// OruCommLock, runs its commands and unlocks; the destructor gives back any lock still counted. Value and
// index travel as the 16-bit fields of the setup block: a wider number reaches the player as its low 16
// bits. Every wait (ready polls, pauses, time-outs) runs on the library's clock (OruClock).
//
// The commands of a file send are those of OruFileCommands, through which the transfer objects use them.
//
// Not thread-safe: one operation at a time per connection. Buffer arguments must hold the sizes named.
#pragma once

#include <cstdint>
#include <string>

#include "orulib/device/file_commands.h"
#include "orulib/device/progress.h"
#include "orulib/device/result.h"
#include "orulib/protocol/frames.h"
#include "orulib/transport/hardware.h"

namespace oru {

class OruProtocol : public OruFileCommands {
 public:
  // `hardware` (opened) must outlive the object; it is not owned.
  explicit OruProtocol(OruHardware* hardware) : hardware_(hardware) {}
  // Unlocks while the lock count is above 0, stopping at the first failure.
  ~OruProtocol() override;
  OruProtocol(const OruProtocol&) = delete;
  OruProtocol& operator=(const OruProtocol&) = delete;

  OruHardware* Hardware() const { return hardware_; }
  // Successful OruCommLock calls not yet matched by OruCommUnlock.
  int32_t LockCount() const { return lock_count_; }

  // ---- Low-level steps ----
  // Polls command 0x60 every 100 ms until the status word is 1: 0; 0xFFFFFFFF gives ORU_E_COMMAND_FAILED;
  // ORU_E_NOT_READY when 5000 ms pass.
  OruResult OruWaitReady();
  // One vendor request; a transport failure as it is; status 1 gives 0, an echoed setup block
  // ORU_E_COMMAND_IGNORED, any other word ORU_E_COMMAND_FAILED.
  OruResult OruSendCommand(uint8_t code, uint32_t value, uint32_t index);
  // OruWaitReady, OruSendCommand, then exactly `length` bytes into `buffer` (5000 ms).
  OruResult OruCommGetInfo(uint8_t code, uint32_t value, uint32_t index, uint8_t* buffer, uint32_t length);
  // Writes one 64-byte request frame: the text when `length` is -1, else the first min(length, 64) bytes.
  OruResult OruSendRequest(const void* data, int32_t length);
  OruResult OruSendRequest(const char* text) { return OruSendRequest(text, -1); }
  // Reads one response frame; `nugget` (5 bytes) receives its four characters and a zero: those of a
  // "SORU" frame, or "FULL" for the full marker; else ORU_E_BAD_RESPONSE.
  OruResult OruGetResponse(char* nugget, uint32_t timeout_ms);
  // Reads one response frame and compares its first characters with `expected`: 0 or ORU_E_BAD_RESPONSE.
  OruResult OruCheckResponse(const char* expected, uint32_t timeout_ms);

  // ---- Commands ----
  OruResult OruCommGetStatus(uint32_t* status);                      // the word as it is
  OruResult OruCommGetDeviceInfo(uint8_t* block);                       // 256 bytes
  OruResult OruCommGetCodecInfo(uint32_t index, uint8_t* block);        // 128 bytes
  OruResult OruCommLock() override;
  OruResult OruCommUnlock() override;
  // 256 bytes; the first word must be 1: 0 gives ORU_E_SHORT (no such storage), others
  // ORU_E_BAD_STORAGE_INFO.
  OruResult OruCommGetStorageInfo(uint16_t storage, uint8_t* block);
  // 2048 bytes; a first word of 0 or 0xFFFFFFFF gives ORU_E_SHORT (no such file).
  OruResult OruCommGetFileInfo(uint16_t storage, uint32_t number, uint8_t* descriptor);
  OruResult OruCommFormat(uint16_t storage);
  OruResult OruCommWriteFileStart(uint16_t storage) override;
  OruResult OruCommReplaceFileStart(uint16_t storage);
  OruResult OruCommRewriteFileInfo(uint16_t storage);
  // Opens a read of the file the 2048-byte descriptor names: "NOFL" gives ORU_E_NOT_FOUND, "NOAC"
  // ORU_E_NO_ACCESS, anything but "RDY." ORU_E_DATA_FAILURE.
  OruResult OruCommReadFileStart(uint16_t storage, const uint8_t* descriptor);
  OruResult OruCommTestSound(uint32_t frequency, uint32_t index);
  OruResult OruCommGetButtons(uint32_t* buttons);
  OruResult OruCommSendValue(uint32_t value, uint8_t index);
  OruResult OruCommDeleteFile(uint16_t storage, const uint8_t* descriptor);
  OruResult OruCommSetPrefs(const uint8_t* descriptor);                 // 2048 bytes
  OruResult OruCommGetPrefs(uint8_t* descriptor);                       // 2048 bytes
  // The high 16 bits of `time` as the value, the low 16 bits as the index.
  OruResult OruCommSetTime(uint32_t time);
  // 128 bytes (32 words, the list ends at the first zero word); a smaller buffer gives ORU_E_BAD_INDEX.
  OruResult OruCommGetIdList(uint8_t* buffer, uint32_t size);
  OruResult OruCommGetBattery(uint32_t* battery);
  OruResult OruCommDeleteUserSettings();
  OruResult OruCommSendAndConfirm(uint32_t value, uint32_t index);
  OruResult OruCommGetDiskIdentity(uint8_t* block);                     // 512 bytes
  OruResult OruCommGetPowerOnTime(uint32_t* minutes);
  OruResult OruCommGetSlateBattery(uint8_t* block);                     // 64 bytes
  OruResult OruCommGetSlateButtons(uint8_t* block);                     // 64 bytes
  // Shows `text` (sent with its terminating zero); a text of 65535 bytes or more gives ORU_E_BAD_INDEX.
  OruResult OruCommDisplayString(const std::string& text, uint32_t option);
  OruResult OruCommTestTuneFrequency(uint32_t frequency);

  // ---- Sending a file ----
  // The player's answer before each block it accepts: "DATA" 0, "CRCF" ORU_E_CRC_FAILED, "FULL"
  // ORU_E_NO_SPACE, others ORU_E_DATA_FAILURE.
  OruResult OruCommWriteFileConfirm() override;
  OruResult OruCommWriteFileBlock(const uint8_t* block) override;                // 16384 bytes
  OruResult OruCommWriteFileBlockWithLength(const uint8_t* block, uint32_t length) override;
  // Sends the 2048-byte descriptor that ends a send or a rewrite; "DONE" then OruWaitReady.
  OruResult OruCommWriteFileInfo(const uint8_t* descriptor) override;
  OruResult OruCommStopWrite();

  // ---- Reading a file ----
  // "DATA" and 16384 bytes into `buffer`; "DONE" gives ORU_E_SHORT (no more data).
  OruResult OruCommReadFileBlock(uint8_t* buffer);
  OruResult OruCommStopRead() { return OruAbortTransfer(); }
  // Aborts the transfer and locks the player again (a refused lock still gives 0).
  OruResult OruAbortTransfer() override;

  // ---- Format ----
  // One progress answer (60000 ms): "FMTD" 100, "PRnn" nn.
  OruResult OruCommWaitFormatUpdate(uint32_t* percent);

  // ---- Database transfers ----
  OruResult OruCommReadDatabaseStart(uint32_t* size);
  // "DATA": 16384 bytes and *length 16384; "DONE": *length 0.
  OruResult OruCommReadDatabaseBlock(uint8_t* buffer, uint32_t* length);
  OruResult OruCommWriteDatabaseStart(uint32_t value);
  OruResult OruCommWriteDatabaseBlock(const uint8_t* block, uint32_t length);
  OruResult OruCommWriteDatabaseClose();

  // ---- Firmware ----
  // Asks the player to take an image of `size` bytes and waits for it to be ready; *state becomes 0.
  // Progress frames reach `observer` (may be null) as percent of 100.
  OruResult OruCommWriteFirmwareStart(uint32_t size, int32_t* state, OruTransferObserver* observer);
  // Sends one 8192-byte block; *state: 0 send the image again from its start, 1 send the next block,
  // 2 the player has finished.
  OruResult OruCommWriteFirmwareBlock(const uint8_t* block, int32_t* state);

 private:
  OruResult ReadFrame(Frame* frame, uint32_t timeout_ms);
  // Ready wait, command `code` with `value`, then the answer frame `answer` (none when null).
  OruResult ReadyCommand(uint8_t code, uint32_t value, const char* answer);
  // ReadyCommand, the 2048-byte descriptor, then the answer frame `done` (none when null).
  OruResult DescriptorExchange(uint8_t code, uint32_t value, const char* ready, const uint8_t* descriptor,
                               const char* done);
  OruResult SendStatusCommand(uint8_t code, uint32_t* word);
  OruResult WordCommand(uint8_t code, uint32_t* word);
  OruResult ReadFirmwareProgress(char end, OruTransferObserver* observer, Frame* last);

  OruHardware* hardware_;
  int32_t lock_count_ = 0;
};

}  // namespace oru
