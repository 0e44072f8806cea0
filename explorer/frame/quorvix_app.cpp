#include "explorer/frame/quorvix_app.h"

#include <sched.h>

#include <array>

#include "compat/ui/ui_services.h"
#include "core/util/messages.h"
#include "core/util/settings.h"
#include "compat/shell/clipboard_formats.h"

std::atomic<uint32_t> theLiveObjectCount{0};

// Construction order of the process-wide objects.
std::recursive_mutex theFolderBuildLock;
QuorvixApp theApp;
KernelDeviceClient theKernelClient;
IconIndexCache theIconIndexCache;
NowPlayingState theNowPlaying;
CTransferDialog theTransferDialog(theKernelClient);
std::vector<KernelId> theSearchResults;
uint16_t theNoTransferToSelfFormat = compat::RegisterClipboardFormat("Ferrow No Transfer to Self");
std::string theWinampProductName = "Quorvix";
std::recursive_mutex theViewLock;

namespace {

struct DeviceLibrary {
  const char* Name;
  LibraryConnection Connection;
};

constexpr std::array<DeviceLibrary, 22> kDeviceLibraries = {{
    {"quorvixii", {1, 0, 0}}, {"pemmetsb", {6, 0, 0}},  {"pemmetrt", {6, 1, 0}},  {"pemmetcb", {9, 1, 0}},
    {"pemmetca", {9, 2, 0}},  {"pemmetnr", {9, 3, 0}},  {"pemmeteg", {9, 4, 0}},  {"pemmetkm", {9, 5, 0}},
    {"vantrelpw", {4, 0, 0}}, {"vantrelps", {4, 2, 0}}, {"galduneih", {10, 0, 0}}, {"harnockhd", {12, 0, 0}},
    {"pellorpc", {7, 0, 0}},  {"vealbydj", {0, 5, 0}},  {"quorvixj1", {0, 1, 1}},  {"quorvixj2", {0, 2, 1}},
    {"quorvixj3", {0, 3, 1}}, {"quorvixjz", {0, 4, 1}}, {"quorvixcr", {3, 0, 1}},  {"quorvixmv", {5, 0, 1}},
    {"quorvixmn", {8, 0, 1}}, {"quorvixm2", {11, 0, 1}},
}};

// Pins the process to the processors of the mask; only a value that is present and non-zero.
void ApplyAffinity() {
  uint32_t mask = 0;
  ReadRegistryDword("Zev_SMPAffinity", mask);
  if (mask == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu) {
    if ((mask & (1u << cpu)) != 0) CPU_SET(cpu, &set);
  }
  ::sched_setaffinity(0, sizeof set, &set);  // failures are ignored
}

}  // namespace

bool IsBaseLibraryName(std::string_view title) {
  for (const char* name : {"quorvix", "pemmet", "vantrel", "vealby", "galdune", "pellor", "harnock", "ferrow"}) {
    if (title == name) return true;
  }
  return false;
}

std::optional<LibraryConnection> DeviceLibraryConnection(std::string_view title, uint32_t useCLDriver) {
  // The media-library host's own name carries the class id of the third jukebox edition, and connects
  // as that edition does.
  if (title == "ml_quorvix") title = "quorvixj3";
  for (const DeviceLibrary& row : kDeviceLibraries) {
    const std::string_view name = row.Name;
    const bool winamp = name.rfind("quorvixj", 0) == 0 && title.size() == name.size() + 3 &&
                        title.rfind("ml_", 0) == 0 && title.substr(3) == name;
    if (title != name && !winamp) continue;
    LibraryConnection connection = row.Connection;
    if (name == "quorvixj1" && useCLDriver == 0) {
      connection.Family = 1;
      connection.DeviceWord = 0;
    }
    return connection;
  }
  return std::nullopt;
}

QuorvixApp::QuorvixApp() { theLiveObjectCount.fetch_add(1); }

QuorvixApp::~QuorvixApp() { theLiveObjectCount.fetch_sub(1); }

bool QuorvixApp::InitInstance(ModuleHandle module) {
  theEdition.Init(module);
  return StartForEdition();
}

bool QuorvixApp::StartForEdition() {
  Started = false;
  try {
    ApplyAffinity();
  } catch (const std::exception&) {
  }
  const std::string& title = theEdition.ModuleTitle;
  if (IsBaseLibraryName(title)) {
    Started = true;
    return true;
  }
  uint32_t useCLDriver = 1;
  ReadRegistryDword("JB_UseCLDriver", useCLDriver);
  const std::optional<LibraryConnection> row = DeviceLibraryConnection(title, useCLDriver);
  if (!row) {
    ShowMessage(kMisnamedLibraryMessage, compat::kMbIconInformation);
    return false;
  }
  // A failed connection leaves the client unconnected: requests then report the Manager as not
  // running. A failure of the platform layer is worth telling once.
  if (theKernelClient.Connect(row->Family, KernelId(row->DriverWord), KernelId(row->DeviceWord), compat::kNoWindow) ==
      0) {
    const std::string failure = theKernelClient.PlatformFailure();
    if (!failure.empty()) {
      ShowMessage(theEdition.ManagerTitle + " cannot be reached: " + failure, compat::kMbIconInformation);
    }
  }
  KernelIdListFormat = compat::RegisterClipboardFormat("Ferrow Kernel ID List");
  Started = true;
  return true;
}
