// The process's platform pointer: published by the runtime's creation, read by runtime code that holds no
// pointer of its own. A process-local atomic.
#pragma once

#include <cstdint>

namespace oru {

class IRPlatform;

// Stores the pointer; 0.
int32_t PublishPlatformPointer(IRPlatform* platform);
// The published pointer, or null.
IRPlatform* ReadPlatformPointer();

}  // namespace oru
