// RPlatform: the runtime under the mass-storage player stack. One runtime exists per process. It hands
// out its built-in interfaces and interfaces of the program's modules by name (counted, with "_Proxy"
// redirections), creates the runtime objects, keeps the directory record and the platform information, and
// starts and stops the whole runtime in a fixed order.
//
// Creation runs a list of construction steps, each depending on the previous one; a failed step skips the
// rest and everything built is torn down again, leaving a platform object that answers only "IRPlatform".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rplatform/host.h"
#include "rplatform/interfaces.h"
#include "rplatform/os/sync.h"
#include "rplatform/rcore/rhash_table.h"

namespace oru {

struct ThreadObjectTable;
struct RFSModule;
class IRPlatformImpl;

// The built-in interfaces: they answer without lock or count and are never unloaded.
enum class Builtin {
  kFileSystem,   // "IRFileSystem"
  kSysLog,       // "ISysLog"
  kTime,         // "IRTime"
  kControlBits,  // "IControlBits"
  kDebug,        // "IRDebug"
  kBlockDevice,  // "IRBlockDevice"
  kVirtualDisk,  // "IRVirtualDisk"
  kCount
};
const char* BuiltinName(Builtin which);

struct ConstructionStep {
  std::string name;
  std::function<bool(IRPlatformImpl&)> run;
};

struct RPlatformOptions {
  std::vector<ConstructionStep> steps;
  // The modules the file-system core registers after its name tree (the player's file system).
  std::vector<const RFSModule*> fs_modules;
  // The host directory served by the module "WinFS" (empty: none).
  std::string host_directory_root;
  // After construction, when "IRFileSystem" exists: the directory discovery on its mounts.
  std::function<void(IRPlatformImpl&, DirectoryRecord&)> discover_directories;
  // First thing of the tear-down, when "IRFileSystem" exists.
  std::function<void(IRPlatformImpl&)> unmount_all;
  OsLayerOptions os;
};

// Registry lock and directory lock; the registry table; the thread-object table; "IRTime" attached to the
// tick; "IRBlockDevice"; "IRDebug" with its thread; "IControlBits"; "IRFileSystem" (the file-system
// core with the options' modules); "IRVirtualDisk"; "ISysLog"; the disk scan and the mounting of every disk;
// the host-directory file system.
std::vector<ConstructionStep> DefaultConstructionSteps();
RPlatformOptions DefaultPlatformOptions();

// Creates the process's runtime and publishes its pointer. Null (reported) while one exists.
IRPlatformImpl* CreateRPlatform(const RPlatformOptions& options = DefaultPlatformOptions());
// Tears the runtime down, stops the operating-system layer and forgets the platform pointer.
void DestroyRPlatform();

class IRPlatformImpl : public IRPlatform {
 public:
  IRInterface* AcquireInterface(const char* name) override;
  void ReleaseInterface(IRInterface* iface) override;
  int32_t AcquireAndQuery(const char* name, uint32_t argument) override;
  void DestroyObject(ORObject* object) override;
  ORMutexImpl* NewMutex() override;
  void DeleteMutex(ORMutexImpl* mutex) override;
  OREventImpl* NewEvent() override;
  void DeleteEvent(OREventImpl* event) override;
  ORMessageQueueImpl* NewMessageQueue() override;
  void DeleteMessageQueue(ORMessageQueueImpl* queue) override;
  ORThreadImpl* NewThread() override;
  void DeleteThread(ORThreadImpl* thread) override;
  ORThreadImpl* GetCurrentThread() override;
  int32_t GetDirectories(DirectoryRecord* record) override;
  int32_t SetDirectories(const DirectoryRecord* record) override;
  void DebugBreak() override;
  int32_t GetPlatformInfo(const char* name, void* buffer, uint32_t size, uint32_t* length) override;
  uint32_t GetPlatformInfoValue(const char* name) override;
  int32_t GetPlatformInfoDword(const char* name, uint32_t* value) override;
  int32_t GetPlatformInfoString(const char* name, char* buffer, uint32_t size) override;
  int32_t MakeSystemPath(const char* name, char* buffer, uint32_t size) override;

  // For construction steps: the built-in objects (owned by the platform from then on) and the pieces of
  // the construction.
  IRInterface* GetBuiltin(Builtin which) const { return builtins_[static_cast<int>(which)].load(); }
  void SetBuiltin(Builtin which, IRInterface* iface) { builtins_[static_cast<int>(which)].store(iface); }
  bool CreateLocks();
  bool CreateRegistry();
  bool CreateThreadTable();
  const std::shared_ptr<ThreadObjectTable>& ThreadTable() const { return thread_table_; }
  const RPlatformOptions& Options() const { return options_; }

  // Number of registry entries (each counted once).
  size_t RegisteredInterfaceCount();

 private:
  friend IRPlatformImpl* CreateRPlatform(const RPlatformOptions& options);
  friend void DestroyRPlatform();

  struct InterfaceEntry {
    char name[48];
    char pointer_key[2 * sizeof(uintptr_t) + 1];
    const void* module;
    IRInterface* iface;
    uint32_t ref_count;
    uint8_t permanent;
    int32_t kind;  // 0 from a module, 2 an absent placeholder
  };

  IRPlatformImpl() = default;
  ~IRPlatformImpl() override;
  IRInterface* Acquire(const char* name);
  IRInterface* LoadModule(const char* name, const void** module, uint8_t* permanent);
  static void UnloadModule(const char* name, const void* module);
  void UnloadAllModules();
  void TearDown();

  RPlatformOptions options_;
  std::atomic<IRInterface*> builtins_[static_cast<int>(Builtin::kCount)] = {};
  std::unique_ptr<WMutex> registry_lock_;
  std::unique_ptr<WMutex> directory_lock_;
  std::unique_ptr<RHashTable<const char*, InterfaceEntry*>> registry_;
  std::shared_ptr<ThreadObjectTable> thread_table_;
  bool proxy_guard_ = false;
  DirectoryRecord directories_{};
};

}  // namespace oru
