/*
 * Runs detached pthreads behind a start gate and keeps one record for each until its routine ends.
 * Creation enters a record and starts the thread, which blocks on the registry's condition
 * variable until resume, cancel or shut-down moves its gate. The thread then runs its entry or its
 * cancel routine, erases its record and wakes whoever waits for the registry to empty. Each
 * operation works on its own shared reference to the registry, so a stop at the same moment cannot
 * free it underneath.
 */
#include "rplatform/os/thread_registry.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "orulib/base/log.h"

namespace oru {
namespace {

// A gate leaves kWaiting once and never returns to it; whoever moves it first, under the registry
// lock, decides whether the entry runs.
enum class Gate { kWaiting, kGo, kCancel };

// Shared by the registry's map and the running thread. The id, the routines and the argument are
// set before the record is entered and do not change afterwards, which is why the thread reads
// them without the lock.
struct ThreadRecord {
  uint32_t id = 0;
  ThreadEntry entry = nullptr;
  ThreadEntry cancelled = nullptr;
  uintptr_t argument = 0;
  bool has_name = false;
  std::string name;
  int windows_priority = 0;
  // Cleared only by RegistryResume; RegistryState answers 1 while it is set.
  bool created_suspended = true;
  Gate gate = Gate::kWaiting;
};

struct Registry {
  std::mutex lock;
  std::condition_variable changed;  // a gate opened or a record left
  std::map<uint32_t, std::shared_ptr<ThreadRecord>> records;
};

std::mutex g_registry_lock;
std::shared_ptr<Registry> g_registry;
// Not reset when a registry stops, so an id kept from an earlier registry does not name a thread
// of the next one. 0 is kept free to mean "no thread".
std::atomic<uint32_t> g_next_id{1};
thread_local uint32_t t_current_id = 0;

std::shared_ptr<Registry> Current() {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  return g_registry;
}

uint32_t NextId() {
  uint32_t id = g_next_id.fetch_add(1);
  while (id == 0) id = g_next_id.fetch_add(1);
  return id;
}

// The new thread's own references; they keep registry and record alive even after
// StopThreadRegistry has let go of both.
struct Launch {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<ThreadRecord> record;
};

void* StartRoutine(void* raw) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(raw));
  Registry& registry = *launch->registry;
  ThreadRecord& record = *launch->record;
  Gate gate;
  {
    std::unique_lock<std::mutex> hold(registry.lock);
    registry.changed.wait(hold, [&] { return record.gate != Gate::kWaiting; });
    gate = record.gate;
  }
  // Set for the cancel routine as well, so RegistryCurrentId can work in either routine.
  t_current_id = record.id;
  if (gate == Gate::kGo) {
    record.entry(record.argument);
  } else if (record.cancelled) {
    record.cancelled(record.argument);
  }
  t_current_id = 0;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    // Uses the registry from the launch, not Current(), which may by now be empty or a newer one.
    // The lock is released before `launch` goes, as its reference may be the last and would
    // destroy the mutex.
    registry.records.erase(record.id);
    registry.changed.notify_all();
  }
  return nullptr;
}

std::shared_ptr<ThreadRecord> Find(Registry& registry, uint32_t id) {
  auto it = registry.records.find(id);
  return it == registry.records.end() ? nullptr : it->second;
}

}  // namespace

int WindowsPriorityOfBand(uint8_t priority) {
  if (priority < 64) return 1;
  if (priority < 128) return 0;
  if (priority < 192) return -1;
  return -2;
}

// Only the band survives the round trip: priority 100 is stored as 0 and read back as 96.
uint8_t RuntimePriorityOfWindows(int windows_priority) {
  switch (windows_priority) {
    case 1: return 32;
    case 0: return 96;
    case -1: return 160;
    case -2: return 224;
    default: return 0;
  }
}

void StartThreadRegistry() {
  std::lock_guard<std::mutex> hold(g_registry_lock);
  if (!g_registry) g_registry = std::make_shared<Registry>();
}

void StopThreadRegistry(int64_t grace_ms) {
  std::shared_ptr<Registry> registry;
  {
    std::lock_guard<std::mutex> hold(g_registry_lock);
    // Taken out of the global first, so calls that start from here on find no registry and create
    // no threads in this one.
    registry.swap(g_registry);
  }
  if (!registry) return;
  std::unique_lock<std::mutex> hold(registry->lock);
  for (auto& [id, record] : registry->records) {
    if (record->gate == Gate::kWaiting) record->gate = Gate::kCancel;
  }
  registry->changed.notify_all();
  // The wait gives up the lock, which the ending threads need to erase their records. A negative
  // grace counts as 0, and an empty registry returns at once.
  registry->changed.wait_for(hold, std::chrono::milliseconds(std::max<int64_t>(grace_ms, 0)),
                             [&] { return registry->records.empty(); });
  for (auto& [id, record] : registry->records) {
    DebugPrintf(__FILE__, __LINE__, "thread %u \"%s\" still running at shut-down; left to end by itself\n",
                id, record->has_name ? record->name.c_str() : "[unknown]");
  }
}

uint32_t RegistryCreateThread(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                              uint32_t flags, const char* name, ThreadEntry cancelled) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry || !entry) return 0;
  auto record = std::make_shared<ThreadRecord>();
  record->id = NextId();
  record->entry = entry;
  record->cancelled = cancelled;
  record->argument = argument;
  record->has_name = name != nullptr;
  if (name) record->name = name;
  record->windows_priority = WindowsPriorityOfBand(priority);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A request of 65536 bytes becomes 262144; 0 leaves the attribute at the system default.
  if (stack_size != 0) pthread_attr_setstacksize(&attributes, std::max(stack_size, kThreadStackFloor));
  {
    // Entered before the thread exists, so that it always finds its record.
    std::lock_guard<std::mutex> hold(registry->lock);
    registry->records[record->id] = record;
  }
  auto* launch = new Launch{registry, record};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, StartRoutine, launch);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // The routine never ran, so the launch still belongs to this function, and the record would
    // otherwise keep StopThreadRegistry waiting for a thread that does not exist.
    delete launch;
    std::lock_guard<std::mutex> hold(registry->lock);
    registry->records.erase(record->id);
    return 0;
  }
  const uint32_t id = record->id;
  // The thread may run to its end before this function returns, so the returned id can already be
  // unknown to the registry.
  if ((flags & 1) == 0) RegistryResume(id);
  return id;
}

int RegistryResume(uint32_t id) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 0;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = id ? Find(*registry, id) : nullptr;
  if (!record) return 2;
  // A second resume answers 0, and so does a resume after a cancel: the gate has already moved.
  if (!record->created_suspended || record->gate != Gate::kWaiting) return 0;
  record->created_suspended = false;
  record->gate = Gate::kGo;
  registry->changed.notify_all();
  return 1;
}

bool CancelSuspendedThread(uint32_t id) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return false;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = id ? Find(*registry, id) : nullptr;
  // Too late once the gate has moved: a resumed thread runs its entry even if it has not yet woken
  // up.
  if (!record || record->gate != Gate::kWaiting) return false;
  record->gate = Gate::kCancel;
  registry->changed.notify_all();
  return true;
}

int RegistrySetPriority(uint32_t id, uint8_t priority) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 0;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = id ? Find(*registry, id) : nullptr;
  // The id is checked before the priority, so an unknown id with priority 0 answers 2, not 0.
  if (!record) return 2;
  if (priority == 0) return 0;
  record->windows_priority = WindowsPriorityOfBand(priority);
  return 1;
}

uint8_t RegistryGetPriority(uint32_t id) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 0;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = id ? Find(*registry, id) : nullptr;
  return record ? RuntimePriorityOfWindows(record->windows_priority) : 0;
}

uint32_t RegistryCurrentId() {
  const uint32_t id = t_current_id;
  if (id == 0) return 0;
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 0;
  std::lock_guard<std::mutex> hold(registry->lock);
  // A thread that outlived its registry still carries its id, but the current registry does not
  // hold it, so the answer is 0.
  return Find(*registry, id) ? id : 0;
}

int RegistryState(uint32_t id) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 4;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = id ? Find(*registry, id) : nullptr;
  return record && record->created_suspended ? 1 : 4;
}

bool RegistryThreadName(uint32_t id, std::string* name) {
  std::shared_ptr<Registry> registry = Current();
  if (!registry || id == 0) return false;
  std::lock_guard<std::mutex> hold(registry->lock);
  std::shared_ptr<ThreadRecord> record = Find(*registry, id);
  if (!record) return false;
  *name = record->has_name ? record->name : "[unknown]";
  return true;
}

size_t RegistryThreadCount() {
  std::shared_ptr<Registry> registry = Current();
  if (!registry) return 0;
  std::lock_guard<std::mutex> hold(registry->lock);
  return registry->records.size();
}

int RegistrySleep(int64_t ns) {
  // 1999999 ns sleeps 1 ms; anything below 1000000, negative values included, returns at once.
  if (ns >= 1000000) std::this_thread::sleep_for(std::chrono::milliseconds(ns / 1000000));
  return 1;
}

}  // namespace oru
