// The Explorer's option sheet: its pages for the connected device and the edition, in the order and
// under the captions of the tree, and the sheet itself (no Apply button) for both of its entries, the
// view's Options command and the track menu's choice of playback program.
#pragma once

#include <vector>

#include "compat/ui/property_sheet.h"
#include "explorer/options/option_pages.h"

class KernelDevice;

// The sheet: caption ExplorerTitle + " Options", owned by the message owner window, no Apply button.
class COptionSheet : public compat::PropertySheet {
 public:
  COptionSheet();
};

// Every page of one showing (each reads its settings when made, added or not).
class OptionSheetPages {
 public:
  explicit OptionSheetPages(KernelDevice& device);
  OptionSheetPages(const OptionSheetPages&) = delete;
  OptionSheetPages& operator=(const OptionSheetPages&) = delete;

  // The pages this device and edition show, in tree order, with the captions the sheet sets.
  std::vector<compat::PropertyPage*> Shown();

  OptGeneral General;
  OptPellor Pellor;
  OptZuda Zuda;
  OptZudaNX ZudaNX;
  OptVevorII VevorII;
  OptVazevev Vazevev;
  OptVazevevTagHandling TagHandling;
  OptVazevevSynchro Synchro;
  OptAlbumArt AlbumArt;
  OptTransfers Transfers;
  OptIHP Ihp;
  OptZazod Zazod;
  OptVornish Vornish;
  OptTransfersTranscode Transcode;
  OptFlumera Flumera;
  OptAbout About;

 private:
  KernelDevice& device_;
};

// The system version the album art page needs ("Gen_SystemMajorVersion", 5 when absent).
uint32_t SystemMajorVersion();

// Builds and runs the sheet on the device; returns IDOK or IDCANCEL (-1 when it could not open).
int RunOptionSheet(KernelDevice& device);
// The sheet with the playback program page alone.
int RunPlaybackOptionsSheet();
