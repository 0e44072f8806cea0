/*
 * Defines the process-wide state in one source file, because the order of definitions here fixes
 * the order of construction and, reversed, of destruction.
 */
#include "explorer/session/process_state.h"

#include "compat/shell/clipboard_formats.h"
#include "explorer/session/tool_commands.h"
#include "explorer/session/transfer_commands.h"

std::atomic<uint32_t> theLiveObjectCount{0};

// Construction order of the process-wide objects.
std::recursive_mutex theFolderBuildLock;
KernelDeviceClient theKernelClient;
IconIndexCache theIconIndexCache;
NowPlayingState theNowPlaying;
std::vector<KernelId> theSearchResults;
uint16_t theNoTransferToSelfFormat = compat::RegisterClipboardFormat("Ferrow No Transfer to Self");
std::string theWinampProductName = "Quorvix";
std::recursive_mutex theViewLock;

// Initialised at compile time, so the null pointers are in place before load-time code anywhere
// fills them, and no later constructor wipes them.
constinit TransferCommands theTransferCommands;
constinit ToolCommands theToolCommands;
