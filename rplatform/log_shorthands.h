// Logging shorthands of runtime code: a message to the system log ("ISysLog") of the process's runtime.
// Nothing happens while no runtime or no log exists.
#pragma once

#include <cstdint>

namespace oru {

// The full form: log name (may be null), 64-bit message bits, destination flags, event code, format.
void RLog(const char* name, uint64_t bits, uint32_t destinations, uint32_t event, const char* format, ...);
// The short form: no name, no bits, the file destination.
void RLogShort(uint32_t event, const char* format, ...);

}  // namespace oru
