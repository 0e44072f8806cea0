/*
 * Keeps one process-wide runtime pointer and, beside it, what the last launch obtained from that
 * runtime. Acquiring adopts a runtime that already exists or creates one; launching builds on that
 * and adds the file system; releasing clears both. The kept pointer is compared with
 * ReadPlatformPointer before it is relied on, since the program can destroy the runtime itself.
 */
#include "orulib/msc/platform_bridge.h"

#include <mutex>

#include "orulib/base/log.h"
#include "orulib/kmfs/kmfs.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"
#include "rplatform/platform.h"
#include "rplatform/platform_pointer.h"

namespace oru {
namespace {

// Recursive because LaunchRPlatform calls release and acquire, and RunningFileSystem calls launch,
// while already holding it.
std::recursive_mutex g_lock;
IRPlatform* g_kept = nullptr;
bool g_created = false;  // the kept runtime was created here
IRPlatform* g_launched = nullptr;
IRFileSystem* g_file_system = nullptr;

void ForgetLaunch() {
  g_launched = nullptr;
  g_file_system = nullptr;
}

}  // namespace

IRPlatform* AcquireRPlatform() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_kept && ReadPlatformPointer() != g_kept) {
    // The program destroyed the runtime behind the library's back: forget it.
    if (g_launched == g_kept) ForgetLaunch();
    g_kept = nullptr;
  }
  if (!g_kept) {
    g_kept = ReadPlatformPointer();
    g_created = false;
    if (!g_kept) {
      g_kept = CreateRPlatform(KmfsPlatformOptions());
      g_created = g_kept != nullptr;
    }
  }
  return g_kept;
}

void ReleaseRPlatform() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!g_kept) return;
  if (g_launched == g_kept) ForgetLaunch();
  // DestroyRPlatform takes no pointer, so it is called only while the process's current runtime is
  // still the one created here; otherwise it could hit a runtime the program owns.
  if (g_created && ReadPlatformPointer() == g_kept) DestroyRPlatform();
  g_kept = nullptr;
  g_created = false;
}

int32_t LaunchRPlatform() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // A runtime that was acquired but not launched is reused; a launched one is released first.
  if (g_launched) ReleaseRPlatform();
  ForgetLaunch();
  OruTrace("LaunchRPlatform...\n");
  g_launched = AcquireRPlatform();
  if (!g_launched) {
    OruTrace("LaunchRPlatform error.\n");
    return 1;
  }
  g_file_system = dynamic_cast<IRFileSystem*>(g_launched->AcquireInterface("IRFileSystem"));
  if (!g_file_system) {
    OruTrace("Filesystem acquire error.\n");
    return 1;
  }
  return 0;
}

IRPlatform* LaunchedPlatform() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return g_launched;
}

IRFileSystem* LaunchedFileSystem() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return g_file_system;
}

IRFileSystem* RunningFileSystem() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // The launch result can be dropped: a failed launch leaves g_file_system null, and that is what
  // is returned.
  if (!g_file_system || ReadPlatformPointer() != g_launched) LaunchRPlatform();
  return g_file_system;
}

IRPlatform* StartOruLibrary() { return AcquireRPlatform(); }

void StopOruLibrary() { ReleaseRPlatform(); }

OruResult MakeRPlatformStatus(int32_t status) {
  static constexpr uint32_t kGeneric[] = {0x80004005, 0xC004000B, 0x8007000E, 0xC0004006, 0xC0040002, 0x80004001};
  OruTrace("MakeRPlatformStatus(error=%ld=0x%08lx)\n", static_cast<long>(status), static_cast<unsigned long>(status));
  if (status == 0) return ORU_S_OK;
  const auto value = static_cast<uint32_t>(status);
  // The offset from 0x80000000 indexes kGeneric: 0x80000002 picks entry 2, 0x8007000E. The upper
  // bound must change together with the table's length.
  if (value >= 0x80000000u && value <= 0x80000005u) return OruCode(kGeneric[value - 0x80000000u]);
  if (const uint32_t mapped = FsCodeToLibraryResult(status)) return OruCode(mapped);
  OruTrace("Unknown RPlatform error (error=%ld=0x%08lx)\n", static_cast<long>(status),
           static_cast<unsigned long>(status));
  return ORU_E_FAIL;
}

}  // namespace oru
