// ORThreadImpl: the thread object runtime users get from IRPlatform::NewThread. It runs one entry routine
// at a time through the thread registry, can be joined, resumed and re-prioritised, and in detached mode
// deletes itself when its routine returns.
//
// All thread objects of a runtime share one ThreadObjectTable (thread id to object) and its lock, which
// also serialises every object's operations. The table lives as long as any thread started from it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rplatform/objects.h"
#include "rplatform/os/thread_registry.h"
#include "rplatform/rcore/rhash_table.h"

namespace oru {

class ORThreadImpl;

struct ThreadObjectTable {
  std::recursive_mutex lock;  // the thread lock
  RHashTable<uint32_t, ORThreadImpl*> objects{NumberKeyHash, NumberKeyCompare};
};

class ORThreadImpl : public ORObject {
 public:
  // Thread states.
  static constexpr int32_t kSuspended = 1;
  static constexpr int32_t kNoThread = 4;
  static constexpr int32_t kRunning = 5;

  // A null table makes every start fail.
  explicit ORThreadImpl(std::shared_ptr<ThreadObjectTable> table);
  // Joins a thread that runs (one that was never resumed ends without running), except when called from
  // the object's own thread, which then finishes without touching the object.
  ~ORThreadImpl() override;

  // Flag bit 0 set runs the thread at once; clear leaves it suspended until Resume. 0; 0x80E60001 for a
  // null entry or a failed creation; 0x80E60004 while a thread runs.
  virtual int32_t StartThread(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                              uint32_t flags, const char* name);
  // As StartThread; the object deletes itself when the thread ends.
  virtual int32_t StartDetached(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                                uint32_t flags, const char* name);
  // Not supported: 0x80E60001; 0x80E60003 without thread.
  virtual int32_t Suspend();
  // 0; 0x80E60002 unknown to the registry; 0x80E60001 not waiting to be resumed; 0x80E60003 without thread.
  virtual int32_t Resume();
  // Waits until the thread has ended: 0; 0x80E60006 from the thread itself; 0x80E60003 without thread.
  virtual int32_t Join();
  // Sleeps on the object's own thread: 0x80000001 after sleeping; 0x80E60001 from any other thread.
  virtual int32_t Sleep(int64_t ns);
  // 0, 0x80E60002, 0x80E60001 (priority 0 is refused); 0x80E60003 without thread.
  virtual int32_t SetPriority(uint8_t priority);
  // The priority read back (middle of its band); 0 without thread.
  virtual uint8_t GetPriority();
  // kNoThread, kSuspended or kRunning.
  virtual int32_t GetState();
  // The thread's name; empty without thread.
  virtual std::string GetThreadName();
  // The object whose thread is calling, or null.
  virtual ORThreadImpl* GetCurrentThread();

  // The same lookup without an object.
  static ORThreadImpl* CurrentIn(ThreadObjectTable* table);

 private:
  struct State;
  static void Run(uintptr_t argument);
  static void Cancelled(uintptr_t argument);
  static void Finish(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace oru
