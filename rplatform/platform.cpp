/*
 * Builds, serves and takes down the one runtime object of the process. CreateRPlatform publishes
 * the object, runs the construction steps in order until one fails, fills in the directories,
 * connects the log and tears everything down again if a step failed. Interfaces come from two
 * places: built-ins sit in a fixed array and are not counted, while the rest are loaded on demand
 * by name and kept in a registry with reference counts. The information queries and the logging
 * functions at the end rest on the same object, the latter reaching it through the published
 * pointer.
 */
#include "rplatform/platform.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "orulib/base/log.h"
#include "rplatform/block_device.h"
#include "rplatform/control_bits.h"
#include "rplatform/debug_reporter.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/runtime_steps.h"
#include "rplatform/log_shorthands.h"
#include "rplatform/modules.h"
#include "rplatform/objects.h"
#include "rplatform/platform_pointer.h"
#include "rplatform/runtime_time.h"
#include "rplatform/shell.h"
#include "rplatform/status.h"
#include "rplatform/syslog.h"
#include "rplatform/thread_object.h"

namespace oru {
namespace {

// With the terminator this fills the 48-byte name arrays.
constexpr size_t kNameLimit = 47;
// The module handle of interfaces supplied by the program itself (never freed).
const char kProgramModule = 0;

// What the rest of the process reads. It can be replaced through PublishPlatformPointer, whereas
// g_platform alone decides whether a runtime exists and which one is destroyed.
std::atomic<IRPlatform*> g_published{nullptr};
IRPlatformImpl* g_platform = nullptr;  // the runtime created here

struct PlatformInfo {
  const char* name;
  const void* value;
  uint32_t length;
};

constexpr uint32_t kPlatformType = 0;
constexpr uint32_t kPlatformRev = 1;
// The length of a text counts its terminator ("Windows" is 7 + 1), which GetPlatformInfoString
// insists on.
constexpr PlatformInfo kPlatformInfo[] = {
    {"PlatformType", &kPlatformType, 4},
    {"PlatformName", "Windows", 8},
    {"PlatformRev", &kPlatformRev, 4},
};

// Indexed by the numeric value of Builtin, so the order here must follow the enumerators.
constexpr const char* kBuiltinNames[] = {"IRFileSystem",  "ISysLog", "IRTime",       "IControlBits",
                                         "IRDebug",       "IRBlockDevice", "IRVirtualDisk"};

void CutName(const char* name, char (&out)[48]) {
  // strncpy writes no terminator when the name has 47 characters or more; the next line supplies
  // it.
  std::strncpy(out, name, kNameLimit);
  out[kNameLimit] = '\0';
}

// Appends "/" to a non-empty path field that lacks it and has room.
template <size_t N>
void EndWithSlash(char (&field)[N]) {
  const size_t n = strnlen(field, N);
  // Needs one free byte besides the terminator: in an 8-byte field a path of 6 characters gets its
  // slash, one of 7 stays as it is.
  if (n > 0 && n < N - 1 && field[n - 1] != '/') {
    field[n] = '/';
    field[n + 1] = '\0';
  }
}

template <class T>
T* BuiltinAs(IRPlatformImpl& platform, Builtin which) {
  return dynamic_cast<T*>(platform.GetBuiltin(which));
}

bool StepTime(IRPlatformImpl& platform) {
  auto* time = new IRTimeImpl;
  // The object goes into its slot before it is started, so that TearDown deletes it even when
  // starting fails. The debug and control bits steps follow the same pattern.
  platform.SetBuiltin(Builtin::kTime, time);
  return time->AttachToTick();
}

bool StepBlockDevice(IRPlatformImpl& platform) {
  platform.SetBuiltin(Builtin::kBlockDevice, new IRBlockDeviceImpl);
  return true;
}

bool StepDebug(IRPlatformImpl& platform) {
  auto* debug = new IRDebugImpl(&platform);
  platform.SetBuiltin(Builtin::kDebug, debug);
  return debug->Start();
}

bool StepControlBits(IRPlatformImpl& platform) {
  auto* bits = new ControlBitsImpl(&platform);
  platform.SetBuiltin(Builtin::kControlBits, bits);
  return bits->Usable();
}

bool StepSysLog(IRPlatformImpl& platform) {
  platform.SetBuiltin(Builtin::kSysLog, new SysLogImpl);
  return true;
}

}  // namespace

const char* BuiltinName(Builtin which) { return kBuiltinNames[static_cast<int>(which)]; }

int32_t PublishPlatformPointer(IRPlatform* platform) {
  g_published.store(platform);
  return 0;
}

IRPlatform* ReadPlatformPointer() { return g_published.load(); }

// The order counts. The locks must come before the registry, because the interface code takes
// registry_lock_ without a test as soon as registry_ exists; TearDown keeps the same rule by
// dropping the registry first.
std::vector<ConstructionStep> DefaultConstructionSteps() {
  return {
      {"locks", [](IRPlatformImpl& p) { return p.CreateLocks(); }},
      {"registry", [](IRPlatformImpl& p) { return p.CreateRegistry(); }},
      {"thread objects", [](IRPlatformImpl& p) { return p.CreateThreadTable(); }},
      {"IRTime", StepTime},
      {"IRBlockDevice", StepBlockDevice},
      {"IRDebug", StepDebug},
      {"IControlBits", StepControlBits},
      {"IRFileSystem", StepFileSystem},
      {"IRVirtualDisk", StepVirtualDisk},
      {"ISysLog", StepSysLog},
      {"disks", StepScanDisks},
      {"host directories", StepHostDirectories},
  };
}

RPlatformOptions DefaultPlatformOptions() {
  RPlatformOptions options;
  options.steps = DefaultConstructionSteps();
  options.discover_directories = DiscoverDirectories;
  options.unmount_all = UnmountAllMounts;
  return options;
}

// Null comes back only when a runtime already exists. After a failed step the caller still gets
// the object, emptied by TearDown but still published, and DestroyRPlatform must run before
// another can be created.
IRPlatformImpl* CreateRPlatform(const RPlatformOptions& options) {
  if (g_platform) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return nullptr;
  }
  DirectoryRecord record;
  HostSetUp(&record, options.os);
  auto* platform = new IRPlatformImpl;
  platform->options_ = options;
  // Published before the steps run, so code called from a step can already reach the runtime
  // through ReadPlatformPointer.
  PublishPlatformPointer(platform);
  g_platform = static_cast<IRPlatformImpl*>(ReadPlatformPointer());

  bool constructed = true;
  for (const ConstructionStep& step : options.steps) {
    if (!step.run(*platform)) {
      constructed = false;
      break;
    }
  }
  // Depends on the file system being there, not on all steps having succeeded, so it also runs
  // when a step after IRFileSystem failed.
  if (platform->GetBuiltin(Builtin::kFileSystem) && options.discover_directories) {
    options.discover_directories(*platform, record);
  }
  EndWithSlash(record.system_dir);
  EndWithSlash(record.modules_dir);
  EndWithSlash(record.storage_dir);
  EndWithSlash(record.mpeg_dir);
  EndWithSlash(record.user_dir);
  EndWithSlash(record.path);
  platform->directories_ = record;
  auto* log = BuiltinAs<SysLogImpl>(*platform, Builtin::kSysLog);
  if (log) {
    // Done after the steps, when the time and control bits interfaces are in their slots; either
    // may be null if construction stopped early.
    log->Setup(platform, BuiltinAs<IRTime>(*platform, Builtin::kTime),
               BuiltinAs<IControlBits>(*platform, Builtin::kControlBits));
  }
  if (!constructed) platform->TearDown();
  return platform;
}

void DestroyRPlatform() {
  IRPlatformImpl* platform = g_platform;
  if (!platform) return;
  // Harmless after a failed creation, where it has run before: the slots and pointers are null by
  // then. The runtime stays published meanwhile, so modules being unloaded can still find it.
  platform->TearDown();
  HostStop(platform->options_.os);
  PublishPlatformPointer(nullptr);
  g_platform = nullptr;
  delete platform;
}

IRPlatformImpl::~IRPlatformImpl() = default;

bool IRPlatformImpl::CreateLocks() {
  registry_lock_ = std::make_unique<WMutex>();
  directory_lock_ = std::make_unique<WMutex>();
  return true;
}

bool IRPlatformImpl::CreateRegistry() {
  registry_ = std::make_unique<RHashTable<const char*, InterfaceEntry*>>(TextKeyHash, TextKeyCompare);
  return true;
}

bool IRPlatformImpl::CreateThreadTable() {
  thread_table_ = std::make_shared<ThreadObjectTable>();
  return true;
}

// Goes from the users to what they use: mounts are released while the file system exists, modules
// are unloaded while the built-ins exist, and the log goes before the control bits and time
// interfaces it was given.
void IRPlatformImpl::TearDown() {
  if (GetBuiltin(Builtin::kFileSystem) && options_.unmount_all) options_.unmount_all(*this);
  if (registry_) UnloadAllModules();
  for (Builtin which : {Builtin::kVirtualDisk, Builtin::kFileSystem, Builtin::kSysLog, Builtin::kControlBits,
                        Builtin::kTime, Builtin::kDebug, Builtin::kBlockDevice}) {
    // The slot is emptied before the delete, so a lookup made during the destructor gets null and
    // not a half-destroyed object.
    IRInterface* iface = builtins_[static_cast<int>(which)].exchange(nullptr);
    delete iface;
  }
  thread_table_.reset();
  registry_.reset();
  registry_lock_.reset();
  directory_lock_.reset();
}

// --- Interfaces ---

IRInterface* IRPlatformImpl::AcquireInterface(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "IRPlatform") == 0) return this;
  // Built-ins are matched on the whole name, without the lock and without counting;
  // ReleaseInterface ignores them in turn. A slot not yet filled answers null.
  for (int i = 0; i < static_cast<int>(Builtin::kCount); ++i) {
    if (std::strcmp(name, kBuiltinNames[i]) == 0) return builtins_[i].load();
  }
  if (!registry_) return nullptr;
  // Must be a recursive lock: Acquire comes back through AcquireInterface on the same thread for
  // the proxy.
  std::lock_guard<WMutex> hold(*registry_lock_);
  return Acquire(name);
}

IRInterface* IRPlatformImpl::Acquire(const char* name) {
  InterfaceEntry key_holder{};
  // Only the first 47 characters identify an interface; longer names that agree in these share one
  // entry.
  CutName(name, key_holder.name);
  if (InterfaceEntry** found = registry_->Find(key_holder.name, false)) {
    ++(*found)->ref_count;
    // Null for an entry recorded as absent, so such a name is not looked up or loaded again.
    return (*found)->iface;
  }
  uint32_t mode = IRProxy::kLoad;
  // "_Proxy" and the terminator take 7 of the 48 bytes, so names of up to 41 characters are asked
  // for a proxy. The guard keeps the nested lookup of "X_Proxy" from asking for "X_Proxy_Proxy"
  // and so on.
  if (!proxy_guard_ && std::strlen(name) + std::strlen("_Proxy") + 1 <= 48) {
    proxy_guard_ = true;
    IRInterface* proxy = AcquireInterface((std::string(name) + "_Proxy").c_str());
    proxy_guard_ = false;
    if (proxy) {
      auto* typed = dynamic_cast<IRProxy*>(proxy);
      // The mode is read before the release, which may unload the proxy. A proxy of another type
      // counts as permission to load.
      mode = typed ? typed->GetMode() : IRProxy::kLoad;
      ReleaseInterface(proxy);
    }
  }
  if (mode == IRProxy::kRefuse) return nullptr;
  auto* entry = new (std::nothrow) InterfaceEntry{};
  if (!entry) return nullptr;
  std::memcpy(entry->name, key_holder.name, sizeof entry->name);
  entry->ref_count = 1;
  // Remembers the refusal under the name alone. With no interface there is no address key, and
  // `module` stays null, by which UnloadAllModules knows to free the entry at its single key.
  if (mode == IRProxy::kAbsent) {
    entry->permanent = 1;
    entry->kind = 2;
    if (!registry_->Insert(entry->name, entry)) {
      delete entry;
    }
    return nullptr;
  }
  entry->iface = LoadModule(entry->name, &entry->module, &entry->permanent);
  if (!entry->iface) {
    delete entry;
    return nullptr;
  }
  // The address in hexadecimal is the second key, by which ReleaseInterface finds the entry: an
  // interface at 0x5f00 gets "5f00". Both keys point into the entry, so they must leave the
  // registry before the entry is deleted.
  std::snprintf(entry->pointer_key, sizeof entry->pointer_key, "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry->iface)));
  if (!registry_->Insert(entry->name, entry)) {
    UnloadModule(entry->name, entry->module);
    delete entry;
    return nullptr;
  }
  // If the second key cannot be entered, the first is taken back too; otherwise the name would
  // lead to a deleted entry.
  if (!registry_->Insert(entry->pointer_key, entry)) {
    registry_->Remove(entry->name);
    UnloadModule(entry->name, entry->module);
    delete entry;
    return nullptr;
  }
  return entry->iface;
}

IRInterface* IRPlatformImpl::LoadModule(const char* name, const void** module, uint8_t* permanent) {
  // For the name "Foo" this looks up "RTV_Foo_Module_Genesis"; unloading uses the matching
  // "_Module_Armageddon". The name is the one cut to 47 characters.
  ModuleGenesis genesis = FindGenesis(std::string("RTV_") + name + "_Module_Genesis");
  if (!genesis) return nullptr;
  IRInterface* iface = genesis(this, permanent);
  // Set only on success, so a non-null module means that there is something to unload.
  if (iface) *module = &kProgramModule;
  return iface;
}

void IRPlatformImpl::UnloadModule(const char* name, const void* module) {
  if (!module) return;
  if (ModuleArmageddon armageddon = FindArmageddon(std::string("RTV_") + name + "_Module_Armageddon")) {
    armageddon();
  }
}

void IRPlatformImpl::ReleaseInterface(IRInterface* iface) {
  if (!iface || iface == this || !registry_) return;
  for (const auto& builtin : builtins_) {
    if (builtin.load() == iface) return;
  }
  std::lock_guard<WMutex> hold(*registry_lock_);
  char key[2 * sizeof(uintptr_t) + 1];
  // The format must stay the same as in Acquire, or no entry would be found.
  std::snprintf(key, sizeof key, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(iface)));
  InterfaceEntry** by_pointer = registry_->Find(key, false);
  if (!by_pointer) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return;
  }
  InterfaceEntry* entry = *by_pointer;
  InterfaceEntry** by_name = registry_->Find(entry->name, false);
  // Both keys must lead to the same entry, and the count is tested before the decrement so that it
  // cannot go below zero.
  if (!by_name || *by_name != entry || entry->ref_count == 0) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return;
  }
  if (--entry->ref_count > 0) return;
  if (entry->permanent) {
    // A permanent interface keeps one reference for the registry itself and stays loaded until
    // UnloadAllModules.
    entry->ref_count = 1;
    return;
  }
  // The entry is freed last, since the unload and both removals read names stored in it.
  UnloadModule(entry->name, entry->module);
  registry_->Remove(entry->pointer_key);
  registry_->Remove(entry->name);
  delete entry;
}

int32_t IRPlatformImpl::AcquireAndQuery(const char* name, uint32_t argument) {
  IRInterface* iface = AcquireInterface(name);
  return iface ? iface->Query(argument) : 0;
}

void IRPlatformImpl::UnloadAllModules() {
  std::lock_guard<WMutex> hold(*registry_lock_);
  RTList<const char*> keys(32, true);
  // The keys are collected beforehand because the loop removes entries from the table as it goes.
  registry_->CollectKeys(keys);
  for (int32_t i = 0; i < keys.Count(); ++i) {
    InterfaceEntry** found = registry_->Find(keys[i], false);
    if (!found) continue;
    InterfaceEntry* entry = *found;
    registry_->Remove(keys[i]);
    // `module` doubles as the mark of the first visit. A loaded entry is unloaded at whichever key
    // comes first and deleted at the other; an absent one is deleted at its only key.
    if (entry->module) {
      UnloadModule(entry->name, entry->module);
      entry->module = nullptr;
      // An entry with an interface has a second key, where it is freed.
    } else {
      delete entry;
    }
  }
}

size_t IRPlatformImpl::RegisteredInterfaceCount() {
  if (!registry_) return 0;
  std::lock_guard<WMutex> hold(*registry_lock_);
  RTList<const char*> keys(32, true);
  registry_->CollectKeys(keys);
  size_t count = 0;
  for (int32_t i = 0; i < keys.Count(); ++i) {
    InterfaceEntry* entry = *registry_->Find(keys[i], false);
    // Compares addresses, not text: a loaded entry turns up under two keys, and only the one that
    // is its own name field counts. Two loaded interfaces and one absent give five keys and the
    // answer 3.
    if (keys[i] == entry->name) ++count;
  }
  return count;
}

// --- Objects ---

void IRPlatformImpl::DestroyObject(ORObject* object) { delete object; }
ORMutexImpl* IRPlatformImpl::NewMutex() { return new ORMutexImpl; }
void IRPlatformImpl::DeleteMutex(ORMutexImpl* mutex) { DestroyObject(mutex); }
OREventImpl* IRPlatformImpl::NewEvent() { return new OREventImpl; }
void IRPlatformImpl::DeleteEvent(OREventImpl* event) { DestroyObject(event); }
ORMessageQueueImpl* IRPlatformImpl::NewMessageQueue() { return new ORMessageQueueImpl; }
void IRPlatformImpl::DeleteMessageQueue(ORMessageQueueImpl* queue) { DestroyObject(queue); }
ORThreadImpl* IRPlatformImpl::NewThread() { return thread_table_ ? new ORThreadImpl(thread_table_) : nullptr; }
void IRPlatformImpl::DeleteThread(ORThreadImpl* thread) { DestroyObject(thread); }
ORThreadImpl* IRPlatformImpl::GetCurrentThread() { return ORThreadImpl::CurrentIn(thread_table_.get()); }

// --- Directories and information ---

int32_t IRPlatformImpl::GetDirectories(DirectoryRecord* record) {
  if (!record) return kRStatusInvalidArgument;
  // The lock exists only between the first construction step and TearDown; outside that span the
  // record is copied without it.
  if (directory_lock_) {
    std::lock_guard<WMutex> hold(*directory_lock_);
    *record = directories_;
  } else {
    *record = directories_;
  }
  return 0;
}

int32_t IRPlatformImpl::SetDirectories(const DirectoryRecord*) {
  if (directory_lock_) {
    std::lock_guard<WMutex> hold(*directory_lock_);
  }
  return kRCoreDirectoriesReadOnly;
}

void IRPlatformImpl::DebugBreak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      // Raises the trap only when a debugger is attached, because an unhandled SIGTRAP would end
      // the process. The offset 10 skips "TracerPid:", and strtol skips the white space after it.
      if (std::strtol(line.c_str() + 10, nullptr, 10) != 0) std::raise(SIGTRAP);
      return;
    }
  }
}

int32_t IRPlatformImpl::GetPlatformInfo(const char* name, void* buffer, uint32_t size, uint32_t* length) {
  if (!name) return kRCoreUnknownInfo;
  for (const PlatformInfo& info : kPlatformInfo) {
    if (std::strcmp(name, info.name) != 0) continue;
    // A buffer that is too small gets the same status as an unknown name, and nothing is written.
    if (!buffer || size < info.length) return kRCoreUnknownInfo;
    std::memcpy(buffer, info.value, info.length);
    if (length) *length = info.length;
    return 0;
  }
  return kRCoreUnknownInfo;
}

int32_t IRPlatformImpl::GetPlatformInfoDword(const char* name, uint32_t* value) {
  uint32_t length = 0;
  uint32_t v = 0;
  // Reads into a local, so the caller's value is untouched on failure. "PlatformName" already
  // fails here, as its 8 bytes do not fit into 4.
  const int32_t status = GetPlatformInfo(name, &v, sizeof v, &length);
  if (status != 0) return status;
  if (length != 4) return kRCoreInfoWrongLength;
  if (value) *value = v;
  return 0;
}

uint32_t IRPlatformImpl::GetPlatformInfoValue(const char* name) {
  uint32_t value = 0;
  // 0 stands for failure but is also the real value of "PlatformType"; callers who must tell them
  // apart need GetPlatformInfoDword.
  return GetPlatformInfoDword(name, &value) == 0 ? value : 0;
}

int32_t IRPlatformImpl::GetPlatformInfoString(const char* name, char* buffer, uint32_t size) {
  uint32_t length = 0;
  const int32_t status = GetPlatformInfo(name, buffer, size, &length);
  if (status != 0) return status;
  // Accepts only a text whose single terminator is its last byte. "PlatformType" has four zero
  // bytes, so the search of the first three finds one and the query is refused, though the buffer
  // has been written by then.
  if (length == 0 || buffer[length - 1] != '\0' || std::memchr(buffer, '\0', length - 1)) {
    return kRCoreInfoWrongLength;
  }
  return 0;
}

int32_t IRPlatformImpl::MakeSystemPath(const char* name, char* buffer, uint32_t size) {
  return GetSystemPath(name, buffer, size);
}

// --- Logging shorthands ---

namespace {

void Log(const char* name, uint64_t bits, uint32_t destinations, uint32_t event, const char* format,
         va_list args) {
  IRPlatform* platform = ReadPlatformPointer();
  if (!platform) return;
  // No release is needed, since ISysLog is a built-in and not counted. Without a runtime or a log
  // the message is dropped.
  auto* log = dynamic_cast<ISysLog*>(platform->AcquireInterface("ISysLog"));
  if (log) {
    // The low half of the bits goes first: 0x0000000200000001 is passed as 1 and 2.
    log->WriteLog(name, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), destinations, event, format,
                  args);
  }
}

}  // namespace

void RLog(const char* name, uint64_t bits, uint32_t destinations, uint32_t event, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(name, bits, destinations, event, format, args);
  va_end(args);
}

void RLogShort(uint32_t event, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // No name and no bits; the message is directed to the file alone.
  Log(nullptr, 0, kLogToFile, event, format, args);
  va_end(args);
}

}  // namespace oru
