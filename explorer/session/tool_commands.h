// The tools and integrations that the namespace opens. They are floors above the namespace, so it
// reaches them through these pointers, which the frame fills at load (explorer/frame/quorvix_app.cpp);
// one that is not filled does nothing. A new tool is added here and in the frame, not in the namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compat/win/window_system.h"
#include "core/device/kernel_device.h"
#include "core/device/kernel_id.h"

namespace compat {
class PropertyPage;
}

// The device utilities: a utility row's sub-kind, which RunUtility is given.
inline constexpr int32_t kUtilityImport = 5010;
inline constexpr int32_t kUtilityReorganize = 5020;
inline constexpr int32_t kUtilityRebuild = 5030;
inline constexpr int32_t kUtilityRemoveOrphans = 5040;
inline constexpr int32_t kUtilityRemoveEmptyPlaylists = 5050;

struct ToolCommands {
  // The random fill dialog, modal on `parent`.
  void (*RunRandomFill)(compat::Hwnd parent) = nullptr;
  // The dialog of a device utility (a utility row's sub-kind), modal on `parent`.
  void (*RunUtility)(compat::Hwnd parent, int32_t utility) = nullptr;
  // The rule editor of a VornList, modal.
  void (*EditVornList)(const KernelId& playlist) = nullptr;
  // The artist's albums from the album web service.
  void (*ShowArtistAlbums)(const std::string& artist) = nullptr;
  // The SQL report page of the Logs and Reports sheet, asking `device` (which outlives the page).
  std::unique_ptr<compat::PropertyPage> (*NewReportPage)(KernelDevice& device) = nullptr;
  // The contact synchronisation from the default contacts folder, or from one the user chooses.
  void (*SyncContactsFromDefaultFolder)() = nullptr;
  void (*SyncContactsFromChosenFolder)() = nullptr;
};

extern ToolCommands theToolCommands;
