// Interface modules of the program itself. An interface "N" that is not built in is supplied by the entry
// points named "RTV_N_Module_Genesis" and "RTV_N_Module_Armageddon", which code of the program registers
// here. No code is loaded by name from a search path.
#pragma once

#include <cstdint>
#include <string>

namespace oru {

class IRInterface;
class IRPlatform;

// Called with the platform and a byte it may set to make the interface permanent; returns the interface,
// or null when it declines.
using ModuleGenesis = IRInterface* (*)(IRPlatform* platform, uint8_t* permanent);
// Called when the interface is unloaded.
using ModuleArmageddon = void (*)();

// Registers the entry points of interface `name` (Armageddon may be null). A later registration of the
// same name replaces the earlier.
void RegisterInterfaceModule(const std::string& name, ModuleGenesis genesis, ModuleArmageddon armageddon);
void UnregisterInterfaceModule(const std::string& name);

// The entry point of that symbol name ("RTV_%s_Module_Genesis" ...), or null.
ModuleGenesis FindGenesis(const std::string& symbol);
ModuleArmageddon FindArmageddon(const std::string& symbol);

}  // namespace oru
