// The extension library's start-up and its process-wide objects.
//
// The globals are constructed at load in the order below and destroyed in reverse at unload. The
// application object's InitInstance (run by the library's load code) fixes the edition from the
// library's own file name, applies the processor affinity setting, and, for a library named after a
// device, connects the client to the Manager and registers the KernelId-list clipboard format.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/ui/image_list.h"
#include "core/device/kernel_id.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/client/library_connection.h"
#include "explorer/transfer/transfer_dialog.h"

inline constexpr const char* kMisnamedLibraryMessage = "You have a misnamed DLL file.  Please reinstall.";

class QuorvixApp {
 public:
  QuorvixApp();   // counts as one live object
  ~QuorvixApp();
  QuorvixApp(const QuorvixApp&) = delete;
  QuorvixApp& operator=(const QuorvixApp&) = delete;

  // The start-up of the library that contains `module`. Returns false when the name is refused.
  bool InitInstance(ModuleHandle module);
  // The steps after the edition is known (theEdition filled); InitInstance runs them.
  bool StartForEdition();

  // True after a start-up that accepted the library's name.
  std::atomic<bool> Started{false};
  // The "Ferrow Kernel ID List" clipboard format, 0 until registered.
  uint16_t KernelIdListFormat = 0;
};

// The item image lists (small 16 and large 32 pixels, growing together) and the cache from a file-type
// key to their position, as the item icons fill them; every use holds Lock.
struct IconIndexCache {
  std::mutex Lock;
  std::map<std::string, int32_t> Positions;
  compat::ImageList Small{16};
  compat::ImageList Large{32};
};

// What the device plays, as the view windows last heard it (the now-playing message); shared by every
// view of the process, on whatever thread it runs. Every use holds Lock.
struct NowPlayingState {
  std::mutex Lock;
  int32_t TrackWord = -1;  // the first id word of the playing track; -1 before the first message
  int32_t Position = 0;    // seconds
  int32_t Length = 0;      // seconds
  std::string Title;
};

// The process-wide live-object count (application object, class factories, shell objects).
extern std::atomic<uint32_t> theLiveObjectCount;

// Process-wide objects, in construction order.
extern std::recursive_mutex theFolderBuildLock;  // taken after theViewLock
extern QuorvixApp theApp;
extern KernelDeviceClient theKernelClient;
extern IconIndexCache theIconIndexCache;
extern NowPlayingState theNowPlaying;
extern CTransferDialog theTransferDialog;
extern std::vector<KernelId> theSearchResults;
extern uint16_t theNoTransferToSelfFormat;  // "Ferrow No Transfer to Self"
extern std::string theWinampProductName;    // "Quorvix"
// Held while a view fills its list and while it gives a row's texts (a fill sorts, and the sort asks
// for texts on the same thread).
extern std::recursive_mutex theViewLock;
