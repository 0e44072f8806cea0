/*
 * Wires the file system into the runtime by looking up its parts at call time and skipping those
 * that are absent. StepVirtualDisk has to run before StepScanDisks, which finds the virtual-disk
 * interface through the platform's registry. DiscoverDirectories matches names in the core's mount
 * list, so it needs the mounts in place. StepVirtualDisk alone can report failure; the other steps
 * return true even when they had nothing to work on.
 */
#include "rplatform/fs/runtime_steps.h"

#include <cstring>
#include <string>

#include "orulib/base/log.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/virtual_disk.h"
#include "rplatform/fs/winfs.h"
#include "rplatform/platform.h"
#include "rplatform/shell.h"

namespace oru {
namespace {

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::strncpy(field, text.c_str(), N - 1);
  field[N - 1] = '\0';
}

// Probes by a real open with mode 0 and closes the handle at once, so success leaves nothing open.
bool Opens(FsCore* core, const char* path) {
  RFSHandle* handle = nullptr;
  if (core->Open(&handle, path, nullptr, 0, nullptr) != 0) return false;
  core->Close(handle, nullptr);
  return true;
}

}  // namespace

bool StepVirtualDisk(IRPlatformImpl& platform) {
  auto* devices = dynamic_cast<IRBlockDevice*>(platform.GetBuiltin(Builtin::kBlockDevice));
  if (!devices) return false;
  platform.SetBuiltin(Builtin::kVirtualDisk, new IRVirtualDiskImpl(devices));
  return true;
}

bool StepScanDisks(IRPlatformImpl& platform) {
  auto* disks = dynamic_cast<IRVirtualDisk*>(platform.GetBuiltin(Builtin::kVirtualDisk));
  OruTrace("Scan disks\n");
  if (disks) disks->ScanDisks();
  OruTrace("Mount All\n");
  if (IRFileSystemImpl* file_system = CurrentFileSystem()) file_system->MountAll();
  return true;
}

bool StepHostDirectories(IRPlatformImpl& platform) {
  SetHostDirectoryRoot(platform.Options().host_directory_root);
  if (FsCore* core = CurrentFsCore()) core->AddMod(&kWinFsModule);
  return true;
}

void DiscoverDirectories(IRPlatformImpl&, DirectoryRecord& record) {
  FsCore* core = CurrentFsCore();
  if (!core) return;
  struct Word {
    const char* word;
    char* field;
    size_t size;
  };
  const Word words[] = {{"mpeg", record.mpeg_dir, sizeof record.mpeg_dir},
                       {"storage", record.storage_dir, sizeof record.storage_dir}};
  for (const Word& w : words) {
    uintptr_t cursor = 0;
    char device[256];
    char name[256];
    // The result of this first call is dropped, so name matching begins with what the second call
    // returns.
    core->GetMount(&cursor, device, sizeof device, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0,
                   nullptr);
    while (core->GetMount(&cursor, device, sizeof device, name, sizeof name, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr) == 0) {
      if (std::strcmp(name, w.word) == 0) {
        // The path is built from the mount name, so a mount named "storage" gives "/name/storage".
        const std::string path = std::string("/name/") + w.word;
        std::strncpy(w.field, path.c_str(), w.size - 1);
        w.field[w.size - 1] = '\0';
        break;
      }
    }
  }
  // The configured directory wins whenever it opens; if neither opens, the record keeps its old
  // value.
  if (!Opens(core, record.user_dir) && Opens(core, "/name/user")) {
    SetText(record.user_dir, "/name/user");
    ShellPrintf("new userDir: %s\n", record.user_dir);
  }
}

void UnmountAllMounts(IRPlatformImpl&) {
  if (FsCore* core = CurrentFsCore()) core->UnmountAll();
}

}  // namespace oru
