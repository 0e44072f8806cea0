// The Oru command protocol's wire vocabulary: command codes, frame and block sizes, time-outs, and the
// 64-byte frames that travel on the bulk pipes.
//
// Request frame (host to player): zero-filled; a text request holds the text, a binary request its bytes.
// Length request: "CORUDATA", the block length at bytes 8-11. Firmware size request: the image size at
// bytes 0-3. Response frame (player to host): "SORU", the four-character nugget, then answer data (the
// database size at bytes 8-11 after "SORUDBSE"). Firmware progress frames: "P" and a two-digit percentage,
// "%" (ready for the image) or "$" (step finished, byte 1 the result). All numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "orulib/device/file_commands.h"

namespace oru {

enum OruCommandCode : uint8_t {
  kCmdWaitReady = 0x60,
  kCmdGetStatus = 0x61,
  kCmdGetDeviceInfo = 0x62,
  kCmdGetCodecInfo = 0x63,
  kCmdLock = 0x65,
  kCmdUnlock = 0x66,
  kCmdGetStorageInfo = 0x68,
  kCmdGetFileInfo = 0x69,
  kCmdFormat = 0x6A,
  kCmdWriteFirmwareStart = 0x6B,
  kCmdWriteFileStart = 0x6C,
  kCmdReadFileStart = 0x70,
  kCmdTestSound = 0x75,
  kCmdGetButtons = 0x76,
  kCmdSendValue = 0x77,
  kCmdDeleteFile = 0x78,
  kCmdSetPrefs = 0x79,
  kCmdGetPrefs = 0x7A,
  kCmdSetTime = 0x7B,
  kCmdGetIdList = 0x80,
  kCmdReadDatabaseStart = 0x82,
  kCmdGetBattery = 0x84,
  kCmdRewriteFileInfo = 0x85,
  kCmdDeleteUserSettings = 0x86,
  kCmdWriteDatabaseStart = 0x87,
  kCmdReplaceFileStart = 0x88,
  kCmdSendAndConfirm = 0x89,
  kCmdGetDiskIdentity = 0x8A,
  kCmdGetPowerOnTime = 0x8C,
  kCmdGetSlateBattery = 0x8D,
  kCmdDisplayString = 0x8E,
  kCmdGetSlateButtons = 0x90,
  kCmdTestTuneFrequency = 0x91,
};

// Status words of a control reply.
inline constexpr uint32_t kStatusAccepted = 1;
inline constexpr uint32_t kStatusRefused = 0;
inline constexpr uint32_t kStatusFailed = 0xFFFFFFFF;
// The firmware start's second reply word when the player agrees.
inline constexpr uint32_t kFirmwareAgreed = 0x80000101;

inline constexpr uint32_t kFrameSize = 64;
// File blocks (kOruFileBlockSize) and file descriptors (kOruFileDescSize, also preference descriptors):
// orulib/device/file_commands.h.
inline constexpr uint32_t kFirmwareBlockSize = 8192;
inline constexpr uint32_t kDeviceInfoSize = 256;
inline constexpr uint32_t kStorageBlockSize = 256;
inline constexpr uint32_t kCodecInfoSize = 128;
inline constexpr uint32_t kDiskIdentitySize = 512;
inline constexpr uint32_t kIdListSize = 128;
inline constexpr uint32_t kSlateBlockSize = 64;

inline constexpr uint32_t kFrameTimeoutMs = 5000;
inline constexpr uint32_t kLongBlockTimeoutMs = 10000;  // block sent with its length, 0x89's answer
inline constexpr uint32_t kProgressTimeoutMs = 60000;   // format and firmware progress
inline constexpr uint32_t kReadyTimeoutMs = 5000;
inline constexpr uint32_t kReadyPollMs = 100;

// What some players send in place of "SORUFULL".
inline constexpr std::array<uint8_t, 8> kFullMarker = {0x98, 0xCE, 0x87, 0x15, 0x1E, 0x34, 0xB9, 0xCC};

using Frame = std::array<uint8_t, kFrameSize>;

inline uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A zero-filled frame that starts with `text` (at most 64 characters, no terminator when it fills the frame).
inline Frame TextFrame(const char* text) {
  Frame f{};
  std::memcpy(f.data(), text, strnlen(text, kFrameSize));
  return f;
}

// "CORUDATA" with `length` at bytes 8-11.
inline Frame LengthFrame(uint32_t length) {
  Frame f = TextFrame("CORUDATA");
  WriteLE32(f.data() + 8, length);
  return f;
}

// The image size at bytes 0-3, the rest zero.
inline Frame FirmwareSizeFrame(uint32_t size) {
  Frame f{};
  WriteLE32(f.data(), size);
  return f;
}

}  // namespace oru
