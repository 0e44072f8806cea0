// The device library's road to the platform runtime: the runtime is created on first use and kept for the
// library, its file system acquired for the volume objects, and runtime status codes turned into the
// library's result codes.
//
// The runtime is started and stopped by one thread while no other user of it runs (the library's start and
// stop, a channel opening its first volume); the functions here are serialised among themselves.
#pragma once

#include <cstdint>

#include "orulib/device/result.h"

namespace oru {

class IRPlatform;
class IRFileSystem;

// The process's runtime, created with Kmfs registered when none exists yet, and kept for the library; null
// when it cannot be had. A runtime the program created itself is kept but stays the program's.
IRPlatform* AcquireRPlatform();
// Gives the kept runtime back: destroys it when AcquireRPlatform created it; the kept pointer is cleared
// either way. Nothing when none is kept.
void ReleaseRPlatform();

// Starts over: releases a runtime that a previous launch kept, acquires the runtime and its "IRFileSystem"
// and keeps both. 0, or 1 when either cannot be had (what was had stays kept: a failed "IRFileSystem"
// leaves the runtime kept and the file system null).
int32_t LaunchRPlatform();
// What the last launch kept (null before a launch, after a release or where the launch failed).
IRPlatform* LaunchedPlatform();
IRFileSystem* LaunchedFileSystem();
// The launched file system, launching the runtime first when none is held; null when that fails.
IRFileSystem* RunningFileSystem();

// The device library's start and stop: AcquireRPlatform and ReleaseRPlatform.
IRPlatform* StartOruLibrary();
void StopOruLibrary();

// A runtime status as a library result code: 0 stays 0; the generic codes 0x80000000 to 0x80000005 and the
// file-system codes 0x80820001 to 0x8082002A by their tables; any other status 0x80004005.
OruResult MakeRPlatformStatus(int32_t status);

}  // namespace oru
