// Parts of the extension library that live in modules of their own beside it, loaded on first use.
#pragma once

#include <string>

// The entry `entry` of the module file `name` in the folder of the library (or program) that holds
// this code, loaded once and kept for the process. Null when the module or its entry is missing; the
// first failure is reported on standard error, naming the module's path and `unavailable` (what
// cannot be done without it).
void* BesideModuleEntry(const std::string& name, const char* entry, const std::string& unavailable);
