// "ISysLog": the runtime's log. A message carries a log name (also the name of its routing control bits
// "<name>:c", ":f" and ":s"), 64 message bits, destination flags, an event code and a format. The file
// destination stores a binary record in a 2048-byte ring (double-buffered, drained by TakeRing); the shell
// destination prints a line to the runtime's standard output.
//
// Record, integers big-endian: event code (4), time stamp seconds (4), milliseconds << 6 | kind 2 (2),
// payload length (2), payload; the whole rounded up to a multiple of 4 (pad bytes zero). Formatting is
// bounded: the payload is cut at 1012 bytes, log names at 61 characters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rplatform/interfaces.h"

namespace oru {

class SysLogImpl : public ISysLog {
 public:
  static constexpr uint32_t kRingSize = 2048;
  static constexpr uint32_t kPayloadLimit = 1012;
  static constexpr size_t kNameLimit = 61;

  // Until set up the log writes nothing.
  void Setup(IRPlatform* platform, IRTime* time, IControlBits* bits);

  // 0, or 0x94640001 when the record does not fit even an empty ring.
  int32_t WriteLog(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations, uint32_t event,
                   const char* format, va_list args) override;
  int32_t WriteLogF(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations,
                    uint32_t event, const char* format, ...) override;
  // The parts stay readable until the next TakeRing.
  int32_t TakeRing(const uint8_t** first, uint32_t* first_length, const uint8_t** second, uint32_t* second_length,
                   uint32_t* zero, uint32_t* dropped) override;
  int32_t GetFillPercent() override;
  int32_t RlogCommand(int argc, char** argv) override;
  int32_t SyslogCommand(int argc, char** argv) override;

  // Shell output switches (the "syslog" command's -e/-g/-k).
  std::atomic<bool> print_events{true};
  std::atomic<bool> print_name{true};
  std::atomic<bool> print_time{false};

 private:
  // The destinations after routing by the name's control bits.
  uint32_t Route(const char* name, uint64_t bits, uint32_t destinations);
  int32_t Store(uint32_t event, int64_t wall_time, const char* payload, uint32_t length);
  void PrintLine(const char* name, uint32_t event, int64_t wall_time, const char* format, va_list args);
  // Routing summary of a log name.
  void PrintRouting(const char* name);

  IRPlatform* platform_ = nullptr;
  IRTime* time_ = nullptr;
  IControlBits* bits_ = nullptr;
  std::atomic<bool> ready_{false};  // set once the pointers above are filled

  std::mutex lock_;  // the ring
  uint8_t buffers_[2][kRingSize] = {};
  int current_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t dropped_ = 0;
};

// The compact payload of a format: each conversion formatted alone and ended by a NUL, the literal text
// dropped. At most `capacity` bytes; returns the length.
uint32_t CompactPayload(char* out, uint32_t capacity, const char* format, va_list args);

}  // namespace oru
