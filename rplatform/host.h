// Host bindings of the runtime: the directory record with its defaults, the set-up and stop of the
// runtime's operating-system layer (thread registry, high-resolution clock, tick thread) and the system
// path rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rplatform/os/clock.h"

namespace oru {

// The runtime's 512-byte directory record. Texts are NUL-terminated within their fields.
struct DirectoryRecord {
  char system_dir[80];
  char modules_dir[80];
  char storage_dir[48];
  char mpeg_dir[48];
  char user_dir[48];
  uint8_t field[16];
  char path[80];
  uint32_t number_a;
  uint32_t number_b;
  uint8_t flag;
  char text_a[79];
  char text_b[16];
  uint8_t reserved[8];
};
static_assert(sizeof(DirectoryRecord) == 512);
static_assert(std::is_trivially_copyable_v<DirectoryRecord>);
static_assert(offsetof(DirectoryRecord, path) == 320);
static_assert(offsetof(DirectoryRecord, number_a) == 400);
static_assert(offsetof(DirectoryRecord, flag) == 408);
static_assert(offsetof(DirectoryRecord, text_b) == 488);

inline constexpr const char* kSystemPathPrefix = "/name/system/sys1/";

// Every text empty, every number and flag 0, then the defaults: the directories under "/name/" and the
// first number 999999.
void SetDirectoryDefaults(DirectoryRecord* record);

struct OsLayerOptions {
  ClockOptions clock;
  // How long the stop waits for threads still running before it reports them.
  int64_t grace_ms = 1000;
};

// Fills the directory defaults and starts the operating-system layer: the thread registry, the host start
// check, the clock and its tick thread. Returns the tick thread's start result.
int32_t HostSetUp(DirectoryRecord* record, const OsLayerOptions& options);
// Stops the tick thread, deletes every registered block device and stops the thread registry.
void HostStop(const OsLayerOptions& options);

// "/name/system/sys1/" followed by `name` into buffer[0, length): 0, or 0x80820014 when it does not fit
// with its terminator.
int32_t GetSystemPath(const char* name, char* buffer, uint32_t length);

}  // namespace oru
