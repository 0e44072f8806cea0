/*
 * Routes each log message to a binary ring, to a shell line, or to both. WriteLog asks Route for
 * the destinations, builds a payload for Store and passes the same arguments to PrintLine; each
 * formatting step works on a copy of the argument list, so the next can read it from the start.
 * Store drops the oldest records to make room, and TakeRing hands the filled buffer to a reader
 * while writing goes on in the other. lock_ guards the ring, not the formatting.
 */
#include "rplatform/syslog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "orulib/base/text.h"
#include "rplatform/rformat.h"
#include "rplatform/shell.h"
#include "rplatform/status.h"

namespace oru {
namespace {

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Header, payload and padding: a payload of 5 takes 20 bytes, the largest, 1012, takes 1024.
uint32_t Rounded(uint32_t payload_length) { return (12 + payload_length + 3) & ~3u; }

// Conversion letters that end a conversion in the compact form ("p" as well as "P").
constexpr const char* kConversionLetters = "cCdiouxXeEfgGnpPsS";

}  // namespace

// "x=%d, n=%s" with 5 and "ab" gives "5", NUL, "ab", NUL: 5 bytes. All pieces read from the one
// copy, so each conversion continues where the last stopped. An unfinished conversion at the end
// of the format is dropped.
uint32_t CompactPayload(char* out, uint32_t capacity, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  uint32_t length = 0;
  for (const char* p = format; *p && length < capacity;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char* end = p + 1;
    while (*end && !std::strchr(kConversionLetters, *end)) ++end;
    if (!*end) break;
    ++end;
    // The piece and its NUL must fit what is left.
    length += static_cast<uint32_t>(RFormatList(out + length, capacity - length, std::string_view(p, end - p), &copy)) + 1;
    p = end;
  }
  va_end(copy);
  return length;
}

void SysLogImpl::Setup(IRPlatform* platform, IRTime* time, IControlBits* bits) {
  std::lock_guard<std::mutex> hold(lock_);
  platform_ = platform;
  time_ = time;
  bits_ = bits;
  // Pairs with the acquire load in WriteLog, which reads the pointers without the lock. A null
  // pointer leaves the log switched off.
  ready_.store(platform && time && bits, std::memory_order_release);
}

// The caller's destinations stand unless ":c" exists and shares a bit with the message. Otherwise
// they are replaced, format flags included, by file and shell, which ":f" and ":s" can then switch
// off. Bits 4 with c = 6, f = 1 and no ":s" go to the shell only.
uint32_t SysLogImpl::Route(const char* name, uint64_t bits, uint32_t destinations) {
  if (!name) return destinations;
  const std::string base(name, strnlen(name, kNameLimit));
  uint64_t c = 0;
  if (bits_->GetBits((base + ":c").c_str(), &c) != 0 || (c & bits) == 0) return destinations;
  uint32_t routed = kLogToFile | kLogToShell;
  uint64_t f = 0;
  if (bits_->GetBits((base + ":f").c_str(), &f) == 0 && (f & bits) == 0) routed &= ~kLogToFile;
  uint64_t s = 0;
  if (bits_->GetBits((base + ":s").c_str(), &s) == 0) {
    routed = (s & bits) != 0 ? routed | kLogToShell : routed & ~kLogToShell;
  }
  return routed;
}

int32_t SysLogImpl::WriteLog(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations,
                             uint32_t event, const char* format, va_list args) {
  if (!ready_.load(std::memory_order_acquire)) return 0;
  int64_t wall = 0;
  time_->GetWallTime(&wall);
  const uint64_t bits = static_cast<uint64_t>(bits_high) << 32 | bits_low;
  const uint32_t routed = Route(name, bits, destinations);
  int32_t status = 0;
  if (routed & kLogToFile) {
    char payload[kPayloadLimit];
    uint32_t length = 0;
    if (format) {
      // Messages with an event code store only their arguments unless full text is asked for;
      // those with code 0 store the text and its NUL.
      if ((routed & kLogArgumentsOnly) || (event != 0 && !(routed & kLogFullText))) {
        length = CompactPayload(payload, kPayloadLimit, format, args);
      } else {
        va_list copy;
        va_copy(copy, args);
        length = static_cast<uint32_t>(RFormatList(payload, kPayloadLimit, format, &copy)) + 1;
        va_end(copy);
      }
    }
    status = Store(event, wall, payload, length);
  }
  if (routed & kLogToShell) PrintLine(name, event, wall, format, args);
  return status;
}

int32_t SysLogImpl::WriteLogF(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations,
                              uint32_t event, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t status = WriteLog(name, bits_low, bits_high, destinations, event, format, args);
  va_end(args);
  return status;
}

int32_t SysLogImpl::Store(uint32_t event, int64_t wall_time, const char* payload, uint32_t length) {
  uint8_t record[12 + kPayloadLimit + 3] = {};
  const int64_t ms = wall_time / 1000000;
  PutBE32(record, event);
  PutBE32(record + 4, static_cast<uint32_t>(ms / 1000));
  // 250 ms is stored as 250 * 64 + 2 = 16002; the largest value, for 999 ms, still fits 16 bits.
  PutBE16(record + 8, static_cast<uint16_t>((ms % 1000) << 6 | 2));
  PutBE16(record + 10, static_cast<uint16_t>(length));
  if (length) std::memcpy(record + 12, payload, length);
  const uint32_t size = Rounded(length);

  std::lock_guard<std::mutex> hold(lock_);
  uint8_t* ring = buffers_[current_];
  auto free_space = [&] { return write_ < read_ ? read_ - write_ : read_ - write_ + kRingSize; };
  // A record must leave at least one byte free, because write_ == read_ means empty. With read_ at
  // 100 and write_ at 60, a 40-byte record first pushes out the oldest.
  while (size >= free_space()) {
    if (read_ == write_) return kRSysLogRecordTooLarge;
    // The oldest record's length, read across the wrap.
    const uint8_t high = ring[(read_ + 10) % kRingSize];
    const uint8_t low = ring[(read_ + 11) % kRingSize];
    const uint32_t removed = Rounded(static_cast<uint32_t>(high) << 8 | low);
    if (removed > 1024) ShellPrintf("rmRecSize %ld\n", static_cast<int32_t>(removed));
    read_ = (read_ + removed) % kRingSize;
    ++dropped_;
  }
  // Splits the record at the end of the ring; without a wrap the second copy has length 0.
  const uint32_t first = std::min(size, kRingSize - write_);
  std::memcpy(ring + write_, record, first);
  std::memcpy(ring, record + first, size - first);
  write_ = (write_ + size) % kRingSize;
  return 0;
}

// The second part is the wrapped remainder, so a record, even its header, may straddle the two.
// *dropped counts the records lost since the previous call. Only zero and dropped may be null.
int32_t SysLogImpl::TakeRing(const uint8_t** first, uint32_t* first_length, const uint8_t** second,
                             uint32_t* second_length, uint32_t* zero, uint32_t* dropped) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint8_t* ring = buffers_[current_];
  *first = ring + read_;
  if (write_ >= read_) {
    *first_length = write_ - read_;
    *second = nullptr;
    *second_length = 0;
  } else {
    *first_length = kRingSize - read_;
    *second = ring;
    *second_length = write_;
  }
  if (zero) *zero = 0;
  if (dropped) *dropped = dropped_;
  current_ = 1 - current_;
  read_ = write_ = dropped_ = 0;
  return 0;
}

// A wrapped ring counts as full whatever it holds; otherwise 1024 bytes in use give 50.
int32_t SysLogImpl::GetFillPercent() {
  std::lock_guard<std::mutex> hold(lock_);
  if (write_ < read_) return 100;
  return static_cast<int32_t>((write_ - read_) * 100 / kRingSize);
}

// The line goes out in several writes, so output from other threads can fall between them.
void SysLogImpl::PrintLine(const char* name, uint32_t event, int64_t wall_time, const char* format,
                           va_list args) {
  if (print_time) {
    CalendarRecord c{};
    time_->ToCalendar(&wall_time, &c);
    ShellPrintf("%2d/%02d %2d:%02d:%02d.%03d ", c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
  }
  if (print_events) {
    if (event != 0) {
      ShellPrintf("%08lx  ", event);
    } else {
      // Ten spaces match the width of the event column, eight digits and two spaces.
      ShellWrite("          ");
    }
  }
  if (print_name && name) ShellPrintf("[%s] ", std::string(name, strnlen(name, kNameLimit)).c_str());
  if (!format) {
    ShellWrite("\n");
    return;
  }
  char line[1024];
  va_list copy;
  va_copy(copy, args);
  const size_t length = RFormatList(line, sizeof line, format, &copy);
  va_end(copy);
  ShellWrite(std::string_view(line, length));
  // Only the format is searched: a newline that comes from an argument does not prevent the added
  // one.
  if (!std::strchr(format, '\n')) ShellWrite("\n");
}

}  // namespace oru
