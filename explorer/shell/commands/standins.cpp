/*
 * Shows an information message in place of the named feature. Pasting builds an item from the
 * folder first, so an unreadable folder throws and no message appears.
 */
#include "explorer/shell/commands/standins.h"

#include "compat/ui/ui_services.h"
#include "core/util/message_box.h"

void ShowNotAvailable(std::string_view feature) {
  ShowMessage(std::string(feature) + " is not available in this version.", compat::kMbIconInformation);
}

void PasteFromClipboard(const compat::ItemIdList* folder) {
  const CPidlLast own(folder);  // the folder must be readable
  (void)own;
  ShowNotAvailable("Pasting files");
}

// The single static line is the page's whole template; no setting is read or written.
OptionPageStandIn::OptionPageStandIn(std::string title)
    : compat::PropertyPage(compat::DialogTemplate{
          0, title, {{compat::kIdStatic, compat::ControlClass::kStatic, "These settings are not available in this version.", 0}}}) {}
