// The thread registry: the runtime's threads on pthreads. Threads are created suspended (held at a start
// gate until resumed), get a 32-bit id from a process-wide counter (never reused), keep a copy of their
// name and a priority. One registry exists per process between StartThreadRegistry and StopThreadRegistry.
//
// Priorities are kept as data: a runtime priority (0 highest to 255 lowest) is stored as the Windows
// priority of its band and read back as the middle of the band; the operating system's scheduling is
// left alone.
#pragma once

#include <cstdint>
#include <string>

namespace oru {

using ThreadEntry = void (*)(uintptr_t argument);

// Windows priority of a runtime priority's band: 0-63 +1, 64-127 0, 128-191 -1, 192-255 -2.
int WindowsPriorityOfBand(uint8_t priority);
// Runtime priority read back from a Windows priority: +1 32, 0 96, -1 160, -2 224, anything else 0.
uint8_t RuntimePriorityOfWindows(int windows_priority);

// The stack a thread gets for a request: 0 gives the default; smaller sizes are raised to the floor.
inline constexpr uint32_t kThreadStackFloor = 256 * 1024;

void StartThreadRegistry();
// Cancels threads still waiting for their first resume, waits up to `grace_ms` for every registered thread
// to end, then reports the survivors through the debug output and forgets them: a survivor keeps running
// and removes its own record from the registry it was created in, which lives as long as it does.
void StopThreadRegistry(int64_t grace_ms);

// Creates a thread running entry(argument). Flag bit 0 set: it stays suspended until RegistryResume;
// clear: it is resumed before this returns. When a suspended thread is cancelled (CancelSuspendedThread,
// or the registry's stop) it runs `cancelled(argument)` instead, when given. Returns the id, 0 on failure
// or without registry.
uint32_t RegistryCreateThread(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                              uint32_t flags, const char* name, ThreadEntry cancelled = nullptr);
// 1 resumed; 2 id 0 or unknown; 0 when the thread was not waiting for its first resume, or without
// registry.
int RegistryResume(uint32_t id);
// Makes a thread that waits for its first resume end without running its entry. True when it did.
bool CancelSuspendedThread(uint32_t id);
// 1 done; 2 id 0 or unknown; 0 for priority 0 or without registry.
int RegistrySetPriority(uint32_t id, uint8_t priority);
// The runtime priority read back; 0 when unknown.
uint8_t RegistryGetPriority(uint32_t id);
// The calling thread's id when the registry knows it, else 0.
uint32_t RegistryCurrentId();
// 1 while the thread waits for its first resume, otherwise 4 (also for unknown ids).
int RegistryState(uint32_t id);
// The thread's name ("[unknown]" for a thread created without one); false for id 0, unknown ids or
// without registry.
bool RegistryThreadName(uint32_t id, std::string* name);
// Number of threads the registry holds.
size_t RegistryThreadCount();
// Sleeps the whole milliseconds of `ns` (truncated); returns 1.
int RegistrySleep(int64_t ns);

}  // namespace oru
