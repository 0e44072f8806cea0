/*
 * Chooses the option pages that suit the connected device and the edition, and runs them in a
 * modal sheet. Shown tests the device's family, driver id and abilities together with the
 * edition's kind, sets the captions that depend on the family name, and returns pointers in
 * display order. The page objects belong to OptionSheetPages or to the calling function, so they
 * have to outlive the sheet that is given their addresses.
 */
#include "explorer/options/option_sheet.h"

#include <exception>

#include "core/device/kernel_device.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "explorer/session/namespace_device.h"

namespace {

}  // namespace

COptionSheet::COptionSheet() : compat::PropertySheet(theEdition.ExplorerTitle + " Options", GetMessageOwnerWnd()) {
  SetApplyButton(false);
  SetTreeShown(true);
}

uint32_t SystemMajorVersion() {
  uint32_t version = 5;
  ReadRegistryDword("Gen_SystemMajorVersion", version);
  return version;
}

OptionSheetPages::OptionSheetPages(KernelDevice& device)
    : General(device), AlbumArt(device), About(device), device_(device) {}

// The order of the push_back calls is the order in the tree. The pointers refer to members of this
// object and are valid only as long as it lives.
std::vector<compat::PropertyPage*> OptionSheetPages::Shown() {
  const int32_t family = device_.FamilyCode;
  const int32_t driverWord = device_.DriverId.Id[0];
  const int32_t kind = theEdition.Kind;
  const bool database = AskDevice(device_, &KernelDevice::HasTrackDatabase) != 0;
  const std::string& familyName = theEdition.DeviceFamily;
  std::vector<compat::PropertyPage*> pages = {&General};
  if (family == 7) pages.push_back(&Pellor);
  if (family == 5) pages.push_back(&Zuda);
  if (family == 8) pages.push_back(&ZudaNX);
  // For families 1 and 11 the first word of the driver id must also be 0; family 12, further down,
  // gets its page whatever that word is.
  if (family == 1 && driverWord == 0) pages.push_back(&VevorII);
  if (database) {
    Vazevev.SetTitle(familyName == "Pellor" ? "Display and Playlists" : familyName);
    pages.push_back(&Vazevev);
  }
  // Kind 9 keeps the display page above but gets no tag, synchronisation, transfer or transcoding
  // pages.
  if (database && kind != 9) {
    TagHandling.SetTitle(familyName + "::Tag Handling");
    Synchro.SetTitle(familyName + "::Tandrel");
    pages.push_back(&TagHandling);
    pages.push_back(&Synchro);
  }
  if (kind == 4 && SystemMajorVersion() == 5) {
    AlbumArt.SetTitle(familyName + "::Album Art");
    pages.push_back(&AlbumArt);
  }
  if (kind != 9) pages.push_back(&Transfers);
  if (family == 10) pages.push_back(&Ihp);
  if (family == 12 || (family == 11 && driverWord == 0)) pages.push_back(&Zazod);
  if (kind != 9) {
    pages.push_back(&Vornish);
    pages.push_back(&Transcode);
  }
  // The device must be able to copy to the computer and must have no memory segments. The second
  // question is not asked when the first is answered with 0.
  if (AskDevice(device_, &KernelDevice::CanCopyToComputer) != 0 && AskDevice(device_, &KernelDevice::HasMemorySegments) == 0)
    pages.push_back(&Flumera);
  pages.push_back(&About);
  return pages;
}

int RunOptionSheet(KernelDevice& device) {
  // Declared before the sheet, so the pages are destroyed after it and its pointers stay valid
  // throughout.
  OptionSheetPages pages(device);
  COptionSheet sheet;
  for (compat::PropertyPage* page : pages.Shown()) sheet.AddPage(page);
  return sheet.DoModal();
}

int RunPlaybackOptionsSheet() {
  OptFlumera page;
  COptionSheet sheet;
  sheet.AddPage(&page);
  return sheet.DoModal();
}
