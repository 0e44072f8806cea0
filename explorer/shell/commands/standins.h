// Stand-ins for the services of the transfer engine and of the option pages, tools and integrations
// that the shell commands call and that are not built yet. Each has the signature of the real one and
// tells the user that the feature is not available; the real one replaces it (and its stand-in here
// is deleted) when it is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compat/shell/item_id_list.h"
#include "compat/ui/property_sheet.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

// The message a stand-in shows: `feature` followed by " is not available in this version.".
void ShowNotAvailable(std::string_view feature);

// ---- The transfer engine ----------------------------------------------------------------------------
// Hands the files of the clipboard to the launcher for the folder; throws CPidlException when the
// folder's item id cannot be read.
void PasteFromClipboard(const compat::ItemIdList* folder);

// ---- Options, tools and integrations ----------------------------------------------------------------
// A page of an options or reports sheet that is not built yet: its title, and a line saying that its
// settings are not available.
class OptionPageStandIn : public compat::PropertyPage {
 public:
  explicit OptionPageStandIn(std::string title);
};
