// The runtime's named interfaces, as runtime users get them from IRPlatform::AcquireInterface.
//
// Every interface begins with two base operations, which every implementation here answers with 0 and no
// effect, and its deleting destructor; the interface's own operations follow in slot order. Built-in
// interfaces belong to the runtime: users never delete them. Pointer-sized values are uintptr_t.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace oru {

class ORObject;
class ORMutexImpl;
class OREventImpl;
class ORMessageQueueImpl;
class ORThreadImpl;
class RegisteredBlockDevice;
struct DirectoryRecord;

class IRInterface {
 public:
  virtual int32_t BaseOperation(uint32_t, uint32_t) { return 0; }
  virtual int32_t Query(uint32_t) { return 0; }
  virtual ~IRInterface() = default;
};

// The platform object: the registry of named interfaces and the factory of runtime objects.
class IRPlatform : public IRInterface {
 public:
  // The named interface, or null. Built-in names answer without counting; others are counted and must be
  // given back with ReleaseInterface.
  virtual IRInterface* AcquireInterface(const char* name) = 0;
  virtual void ReleaseInterface(IRInterface* iface) = 0;
  // Acquires the named interface (without releasing it) and returns its Query(argument); 0 without one.
  virtual int32_t AcquireAndQuery(const char* name, uint32_t argument) = 0;
  // Runs the object's destructor; null is ignored.
  virtual void DestroyObject(ORObject* object) = 0;
  virtual ORMutexImpl* NewMutex() = 0;
  virtual void DeleteMutex(ORMutexImpl* mutex) = 0;
  virtual OREventImpl* NewEvent() = 0;
  virtual void DeleteEvent(OREventImpl* event) = 0;
  virtual ORMessageQueueImpl* NewMessageQueue() = 0;
  virtual void DeleteMessageQueue(ORMessageQueueImpl* queue) = 0;
  // A thread object, not started; null after a failed construction of the runtime.
  virtual ORThreadImpl* NewThread() = 0;
  virtual void DeleteThread(ORThreadImpl* thread) = 0;
  // The thread object whose thread is calling, or null.
  virtual ORThreadImpl* GetCurrentThread() = 0;
  // Copies the runtime's directory record; 0.
  virtual int32_t GetDirectories(DirectoryRecord* record) = 0;
  // Changes nothing: 0x80640002.
  virtual int32_t SetDirectories(const DirectoryRecord* record) = 0;
  // A breakpoint when a debugger traces the process; nothing otherwise.
  virtual void DebugBreak() = 0;
  // 0 with the value and its length, or 0x80640004 (unknown name, buffer too small).
  virtual int32_t GetPlatformInfo(const char* name, void* buffer, uint32_t size, uint32_t* length) = 0;
  // The 32-bit value, 0 when it cannot be had.
  virtual uint32_t GetPlatformInfoValue(const char* name) = 0;
  // As GetPlatformInfo with 4 bytes; 0x80640005 when the value's length is not 4.
  virtual int32_t GetPlatformInfoDword(const char* name, uint32_t* value) = 0;
  // As GetPlatformInfo; 0x80640005 when the value is empty, unterminated or holds a NUL before its end.
  virtual int32_t GetPlatformInfoString(const char* name, char* buffer, uint32_t size) = 0;
  // "/name/system/sys1/" followed by the name; 0x80820014 when it does not fit with its terminator.
  virtual int32_t MakeSystemPath(const char* name, char* buffer, uint32_t size) = 0;
};

// Operation 3 of the interface "N_Proxy" decides how "N" is acquired.
class IRProxy : public IRInterface {
 public:
  enum Mode : uint32_t { kLoad = 0, kRefuse = 1, kAbsent = 2 };
  virtual uint32_t GetMode() = 0;
};

// Seven 16-bit fields: a calendar time from 1970.
struct CalendarRecord {
  uint16_t year;
  uint16_t month;        // 1-12
  uint16_t day;          // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};

// The payload of a timer's message: the receiver frees it with Free.
class RTimerRecord {
 public:
  virtual void Free() = 0;
  virtual int64_t FireTime() = 0;      // clock time of the firing
  virtual int64_t WallFireTime() = 0;  // clock plus wall offset
  virtual uint32_t Kind() = 0;
  virtual uint32_t Id() = 0;
  virtual int64_t Interval() = 0;
  virtual int64_t DueTime() = 0;

 protected:
  virtual ~RTimerRecord() = default;
};

// "IRTime": the runtime clock (50 ms ticks), wall time, calendar conversion and timers. Times are signed
// 64-bit nanoseconds.
class IRTime : public IRInterface {
 public:
  enum TimerKind : uint32_t { kSecondTimer = 0, kOneShot = 2 };  // any other kind is periodic
  virtual int32_t GetTime(int64_t* time) = 0;
  virtual int32_t GetTickPeriod(int64_t* period) = 0;
  virtual int32_t SetWallTime(const int64_t* wall_time) = 0;
  // 0 while the wall time was never set.
  virtual int32_t GetWallTime(int64_t* wall_time) = 0;
  virtual int32_t ToCalendar(const int64_t* time, CalendarRecord* calendar) = 0;
  virtual int32_t FromCalendar(const CalendarRecord* calendar, int64_t* time) = 0;
  // Posts an RTimerRecord to `queue` with `type_bits` whenever the timer fires.
  virtual int32_t CreateTimer(uint32_t kind, const int64_t* interval, ORMessageQueueImpl* queue, uint32_t type_bits,
                              uint32_t* id) = 0;
  virtual int32_t CancelTimer(const uint32_t* id) = 0;
  virtual int32_t GetHighResTime(int64_t* time) = 0;
  virtual int32_t GetResolution(int64_t* resolution) = 0;
};

// A snapshot of the control-bit names.
class ControlBitsEnumerator {
 public:
  // The next name, null after the last.
  virtual const char* Next() = 0;
  virtual ~ControlBitsEnumerator() = default;
};

// "IControlBits": named 64-bit masks, passed as two 32-bit halves, low first.
class IControlBits : public IRInterface {
 public:
  virtual int32_t SetBits(const char* name, uint32_t low, uint32_t high) = 0;
  virtual int32_t ClearBits(const char* name, uint32_t low, uint32_t high) = 0;
  virtual int32_t DefineBits(const char* name, uint32_t low, uint32_t high) = 0;
  // 0, or 0x945A0001 and mask 0 for an unknown name.
  virtual int32_t GetBits(const char* name, uint64_t* mask) = 0;
  virtual uint64_t GetBitsValue(const char* name) = 0;
  virtual int32_t RemoveBits(const char* name) = 0;
  virtual int32_t EnumerateBits(ControlBitsEnumerator** enumerator) = 0;
  virtual int32_t FreeEnumerator(ControlBitsEnumerator* enumerator) = 0;
  // The "debug" shell command.
  virtual int32_t DebugCommand(int argc, char** argv) = 0;
};

// "IRDebug": assertion reports written to the system log by the "RAssertHandler" thread.
class IRDebug : public IRInterface {
 public:
  using Handler = uint8_t (*)(const char* condition, const char* backtrace, const char* file, int32_t line);
  virtual void ReportAssert(const char* condition, const char* file, int32_t line) = 0;
  virtual Handler SetHandler(Handler handler) = 0;
  virtual void DebuggerBreak() = 0;
  virtual int32_t GetBacktrace(char* buffer, uint32_t size) = 0;
};

// "IRBlockDevice": finding, enumerating and calling registered block devices.
class IRBlockDevice : public IRInterface {
 public:
  virtual int32_t OpenDevice(RegisteredBlockDevice** device, const char* name) = 0;
  virtual int32_t CloseDevice(RegisteredBlockDevice* device) = 0;
  virtual int32_t DeviceRead(RegisteredBlockDevice* device, uint64_t position, void* buffer, uint32_t length,
                             uint32_t flags) = 0;
  virtual int32_t DeviceWrite(RegisteredBlockDevice* device, uint64_t position, const void* buffer, uint32_t length,
                              uint32_t flags) = 0;
  virtual int32_t DeviceQuery(RegisteredBlockDevice* device, uint32_t code, void* buffer, uint32_t capacity) = 0;
  virtual int64_t DeviceReadCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                                 uint32_t flags) = 0;
  virtual int64_t DeviceWriteCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                                  uint32_t flags) = 0;
  virtual int32_t GetDeviceName(RegisteredBlockDevice* device, char* buffer, uint32_t size) = 0;
  virtual int32_t GetNextDeviceName(const char* previous, char* buffer, uint32_t size) = 0;
  virtual uint32_t DeviceSectorSize(RegisteredBlockDevice* device) = 0;
  virtual uint64_t DeviceSize(RegisteredBlockDevice* device) = 0;
  virtual uint8_t DeviceIdle(RegisteredBlockDevice* device) = 0;
};

// Destination flags of a log message.
enum SysLogDestination : uint32_t {
  kLogToFile = 0x1,
  kLogToShell = 0x2,
  kLogFullText = 0x4,       // keep the whole text even with an event code
  kLogArgumentsOnly = 0x8,  // store only the formatted arguments
};

// "ISysLog": the runtime's log (a ring of binary records, and lines on standard output).
class ISysLog : public IRInterface {
 public:
  virtual int32_t WriteLog(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations,
                           uint32_t event, const char* format, va_list args) = 0;
  virtual int32_t WriteLogF(const char* name, uint32_t bits_low, uint32_t bits_high, uint32_t destinations,
                            uint32_t event, const char* format, ...) = 0;
  // Hands out the current buffer's records (one or two parts) and the dropped count, and switches buffers.
  virtual int32_t TakeRing(const uint8_t** first, uint32_t* first_length, const uint8_t** second,
                           uint32_t* second_length, uint32_t* zero, uint32_t* dropped) = 0;
  virtual int32_t GetFillPercent() = 0;
  virtual int32_t RlogCommand(int argc, char** argv) = 0;
  virtual int32_t SyslogCommand(int argc, char** argv) = 0;
};

}  // namespace oru
