/*
 * Fills the runtime's directory record with default paths, brings the operating-system layer up
 * and down, and builds system paths. Set-up starts the thread registry first, because the tick
 * thread is created through it. Stopping goes the other way: the tick thread is told to end before
 * the registry stops.
 */
#include "rplatform/host.h"

#include <cstring>

#include "rplatform/block_device.h"
#include "rplatform/os/thread_registry.h"
#include "rplatform/status.h"

namespace oru {
namespace {

template <size_t N>
void SetText(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

bool HostStartCheck() { return true; }

}  // namespace

void SetDirectoryDefaults(DirectoryRecord* record) {
  std::memset(record, 0, sizeof *record);
  SetText(record->system_dir, "/name/system/sys1/");
  SetText(record->modules_dir, "/name/system/sys1/Modules/");
  SetText(record->storage_dir, "/name/storage/");
  SetText(record->mpeg_dir, "/name/mpeg/");
  SetText(record->user_dir, "/name/system/user/");
  record->number_a = 999999;
}

int32_t HostSetUp(DirectoryRecord* record, const OsLayerOptions& options) {
  SetDirectoryDefaults(record);
  StartThreadRegistry();
  HostStartCheck();
  // Must precede the tick thread's start, which reads the manual-ticks setting stored here.
  StartHighResClock(options.clock);
  return StartTimeCriticalThread();
}

void HostStop(const OsLayerOptions& options) {
  StopTimeCriticalThread();
  DeleteAllBlockDevices();
  StopThreadRegistry(options.grace_ms);
}

int32_t GetSystemPath(const char* name, char* buffer, uint32_t length) {
  if (!name || !buffer) return kRFsTooSmall;
  const size_t prefix = std::strlen(kSystemPathPrefix);
  const size_t n = std::strlen(name);
  // The prefix has 18 characters, so a 5-character name needs 24 bytes; with 23 the buffer stays
  // untouched.
  if (length < prefix + n + 1) return kRFsTooSmall;
  std::memcpy(buffer, kSystemPathPrefix, prefix);
  std::memcpy(buffer + prefix, name, n + 1);
  return 0;
}

}  // namespace oru
