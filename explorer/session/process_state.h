// The extension library's process-wide objects, shared by the namespace, the transfers and the frame.
//
// The globals are constructed at load in the order below and destroyed in reverse at unload. The
// application object and the process's transfer dialog belong to the frame (explorer/frame).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/ui/image_list.h"
#include "core/device/kernel_id.h"
#include "explorer/client/kernel_device_client.h"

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
extern KernelDeviceClient theKernelClient;
extern IconIndexCache theIconIndexCache;
extern NowPlayingState theNowPlaying;
extern std::vector<KernelId> theSearchResults;
extern uint16_t theNoTransferToSelfFormat;  // "Ferrow No Transfer to Self"
extern std::string theWinampProductName;    // "Quorvix"
// Held while a view fills its list and while it gives a row's texts (a fill sorts, and the sort asks
// for texts on the same thread).
extern std::recursive_mutex theViewLock;
