/*
 * Runs an object's entry routine on a registry thread and lets the object and the thread end in
 * either order. Both hold the shared State: the object directly, the thread through the
 * ThreadLaunch record passed to it. StartThread creates the thread suspended, records it and then
 * resumes it if asked; Run calls the routine and then Finish, while Cancelled goes straight to
 * Finish. Finish clears the id and sets the done event that Join and the destructor wait for.
 * Those waits happen outside the table's lock, because Finish needs that lock to get there.
 */
#include "rplatform/thread_object.h"

#include "orulib/base/log.h"
#include "rplatform/os/sync.h"
#include "rplatform/status.h"

namespace oru {

// What an object shares with its running thread. Fields change only under the table's lock.
struct ORThreadImpl::State {
  std::shared_ptr<ThreadObjectTable> table;
  ORThreadImpl* owner = nullptr;  // null once the object is gone
  uint8_t mode = 0;               // 2: the object deletes itself when its thread ends
  // 0 means no thread. It is nonzero from a successful creation until Finish, and the operations
  // use it to tell whether there is a thread to act on.
  uint32_t id = 0;
  ThreadEntry entry = nullptr;
  uintptr_t argument = 0;
  WEvent done{true};  // set while no thread runs
};

namespace {

struct ThreadLaunch {
  // Held as void because State is a private type of ORThreadImpl that this struct cannot name; Run
  // and Cancelled cast it back. The reference keeps the state valid after the object is deleted.
  std::shared_ptr<void> keep;  // the state
  ThreadEntry entry;
  uintptr_t argument;
};

}  // namespace

ORThreadImpl::ORThreadImpl(std::shared_ptr<ThreadObjectTable> table) : state_(std::make_shared<State>()) {
  state_->table = std::move(table);
  state_->owner = this;
}

ORThreadImpl::~ORThreadImpl() {
  uint32_t id = 0;
  if (state_->table) {
    std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
    // Finish reads the owner under the same lock, so from here on a detached thread that ends
    // finds null and does not delete the object a second time.
    state_->owner = nullptr;
    id = state_->id;
  }
  // With id 0 there is nothing to wait for, which is also the case when Finish deletes a detached
  // object. On the object's own thread the wait would never end.
  if (id == 0 || RegistryCurrentId() == id) return;
  // A thread that was never resumed would not reach Finish by itself, and the wait below would
  // hang.
  CancelSuspendedThread(id);
  state_->done.Wait(0);
}

void ORThreadImpl::Finish(State& state) {
  ORThreadImpl* doomed = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(state.table->lock);
    // The id is the table key, so the entry has to go before the id is zeroed. Clearing the id and
    // setting the event under one lock keeps the two in step for other callers.
    state.table->objects.Remove(state.id);
    state.id = 0;
    state.entry = nullptr;
    state.argument = 0;
    state.done.Set();
    if (state.mode == 2) doomed = state.owner;
  }
  // The destructor sees id 0 and returns without waiting. The launch record of the caller still
  // holds the state, so deleting the object does not free it here.
  delete doomed;
}

// Takes ownership of the launch record and works from it alone, since the routine may delete the
// thread object before it returns.
void ORThreadImpl::Run(uintptr_t argument) {
  std::unique_ptr<ThreadLaunch> launch(reinterpret_cast<ThreadLaunch*>(argument));
  launch->entry(launch->argument);
  Finish(*static_cast<State*>(launch->keep.get()));
}

void ORThreadImpl::Cancelled(uintptr_t argument) {
  std::unique_ptr<ThreadLaunch> launch(reinterpret_cast<ThreadLaunch*>(argument));
  Finish(*static_cast<State*>(launch->keep.get()));
}

int32_t ORThreadImpl::StartThread(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                                  uint32_t flags, const char* name) {
  if (!entry || !state_->table) return kRThreadFailure;
  // The lock is held from the check to the resume, so two callers cannot both start a thread, and
  // a short routine cannot get through Finish before its id and table entry are stored.
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id != 0) return kRThreadAlreadyRunning;
  state_->entry = entry;
  state_->argument = argument;
  state_->done.Reset();
  auto* launch = new ThreadLaunch{state_, entry, argument};
  const uint32_t id = RegistryCreateThread(Run, reinterpret_cast<uintptr_t>(launch), stack_size, priority, 1, name,
                                           Cancelled);
  if (id == 0) {
    // No thread exists to take over the record, so it is freed here and the state goes back to
    // idle.
    delete launch;
    state_->entry = nullptr;
    state_->argument = 0;
    state_->done.Set();
    return kRThreadFailure;
  }
  state_->id = id;
  if (!state_->table->objects.Insert(id, this)) {
    // The record belongs to the thread by now, so it is not deleted here as in the branch above;
    // Cancelled frees it.
    CancelSuspendedThread(id);
    return kRThreadFailure;
  }
  if (flags & 1) RegistryResume(id);
  return 0;
}

int32_t ORThreadImpl::StartDetached(ThreadEntry entry, uintptr_t argument, uint32_t stack_size, uint8_t priority,
                                    uint32_t flags, const char* name) {
  if (!state_->table) return kRThreadFailure;
  // StartThread takes this lock again, which works because the mutex is recursive. Holding it here
  // lets mode be set before the thread can finish.
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id != 0) return kRThreadAlreadyRunning;
  state_->mode = 2;
  const int32_t status = StartThread(entry, argument, stack_size, priority, flags, name);
  // Left at 2, the mode would make a later plain StartThread delete the object at its end.
  if (status != 0) state_->mode = 0;
  return status;
}

int32_t ORThreadImpl::Suspend() {
  if (!state_->table) return kRThreadNoThread;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  return state_->id == 0 ? kRThreadNoThread : kRThreadFailure;
}

int32_t ORThreadImpl::Resume() {
  if (!state_->table) return kRThreadNoThread;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id == 0) return kRThreadNoThread;
  switch (RegistryResume(state_->id)) {
    case 1: return 0;
    case 2: return kRThreadUnknown;
    default: return kRThreadFailure;
  }
}

int32_t ORThreadImpl::Join() {
  if (!state_->table) return kRThreadNoThread;
  {
    std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
    if (state_->id == 0) return kRThreadNoThread;
    // A thread waiting for its own end would block forever.
    if (RegistryCurrentId() == state_->id) return kRThreadJoinSelf;
  }
  state_->done.Wait(0);
  return 0;
}

int32_t ORThreadImpl::Sleep(int64_t ns) {
  if (!state_->table) return kRThreadFailure;
  {
    std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
    if (state_->id == 0 || RegistryCurrentId() != state_->id) return kRThreadFailure;
  }
  // Sleeps without the lock, which would otherwise block the operations of every object sharing
  // the table.
  RegistrySleep(ns);
  return kRStatusTimedOutOrBusy;
}

int32_t ORThreadImpl::SetPriority(uint8_t priority) {
  if (!state_->table) return kRThreadNoThread;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id == 0) return kRThreadNoThread;
  switch (RegistrySetPriority(state_->id, priority)) {
    case 1: return 0;
    case 2: return kRThreadUnknown;
    default: return kRThreadFailure;
  }
}

uint8_t ORThreadImpl::GetPriority() {
  if (!state_->table) return 0;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  return state_->id == 0 ? 0 : RegistryGetPriority(state_->id);
}

int32_t ORThreadImpl::GetState() {
  if (!state_->table) return kNoThread;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id == 0) return kNoThread;
  // Any registry state other than 1 is reported as running.
  return RegistryState(state_->id) == 1 ? kSuspended : kRunning;
}

std::string ORThreadImpl::GetThreadName() {
  std::string name;
  if (!state_->table) return name;
  std::lock_guard<std::recursive_mutex> hold(state_->table->lock);
  if (state_->id != 0) RegistryThreadName(state_->id, &name);
  return name;
}

ORThreadImpl* ORThreadImpl::CurrentIn(ThreadObjectTable* table) {
  if (!table) return nullptr;
  const uint32_t id = RegistryCurrentId();
  if (id == 0) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(table->lock);
  // The entry is read under the lock, but the lock does not keep the returned object alive
  // afterwards.
  ORThreadImpl** object = table->objects.Find(id, false);
  return object ? *object : nullptr;
}

ORThreadImpl* ORThreadImpl::GetCurrentThread() { return CurrentIn(state_->table.get()); }

}  // namespace oru
