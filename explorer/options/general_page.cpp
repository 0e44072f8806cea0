/*
 * Implements the options page for the Explorer's general settings, from loading them to writing
 * them back. The constructor reads every setting into a public member and replaces unusable paths.
 * DoDataExchange then moves the members to the controls or back, and on the saving pass it checks
 * the paths once more and writes all the values. The buttons work on the members at once but write
 * nothing themselves. For a path they must also update its edit box, because the saving pass takes
 * the path from the box and would otherwise undo the change. The row colour has no exchanged
 * control, so its member alone carries it to the next saving.
 */
#include <sys/stat.h>

#include <exception>

#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/options/option_pages.h"
#include "explorer/options/playback_software.h"
#include "explorer/session/namespace_device.h"

namespace {

using compat::ControlClass;

// Controls 1097, 1099 and 1100 are hidden but still take part: DoDataExchange carries BrowserPath
// through 1097, so a stored browser makes the round trip unseen.
compat::DialogTemplate GeneralTemplate() {
  return {kOptGeneralTemplate,
          "General",
          {
              {1193, ControlClass::kCheckBox, "Enable spreadsheet view.", compat::kStyleTabStop},
              {1194, ControlClass::kStatic, "Row Color", 0},
              {6004, ControlClass::kButton, "Change Color", 0},
              {1234, ControlClass::kCheckBox, "Enable full row select.", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Double-clicking a track:", 0},
              {1233, ControlClass::kComboBox, "", compat::kStyleDropDownList},
              {1046, ControlClass::kCheckBox, "Right pane takes the keyboard focus.", 0},
              {1154, ControlClass::kCheckBox, "Disable various 'operation complete' confirmation messages.", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Temporary folder:", 0},
              {1095, ControlClass::kEdit, "", 0},
              {1096, ControlClass::kButton, "Browse ...", 0},
              {1098, ControlClass::kButton, "Use Default", 0},
              {1097, ControlClass::kEdit, "", compat::kStyleHidden},
              {1099, ControlClass::kButton, "Browse ...", compat::kStyleHidden},
              {1100, ControlClass::kButton, "Use Default", compat::kStyleHidden},
          }};
}

// Accepts a file or a directory alike. stat follows symbolic links, so a dangling link counts as
// missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The check is made on a path, without a search of PATH. A bare command name is looked for in the
// current directory and, when it is not there, gives way to the default.
void RepairBrowser(std::string& path) {
  if (!Exists(path)) path = kDefaultBrowser;
}

}  // namespace

bool IsUsableWorkingFolder(const std::string& path) { return !path.empty() && IsUsableTempRoot(path); }

OptGeneral::OptGeneral(KernelDevice& device) : compat::PropertyPage(GeneralTemplate()), device_(device) {
  ReadRegistryDword("Gen_DisableCompletionConfirmations", DisableCompletion);
  ReadRegistryDword("Gen_Acc_RightPaneAutoFocus", RightPaneFocus);
  ReadRegistryString("Gen_TempPath", TempPath);
  ReadRegistryString("Gen_ExtBrowserPath", BrowserPath);
  ReadRegistryDword("Gen_EnableSpreadsheetView", Spreadsheet);
  ReadRegistryDword("Gen_SpreadsheetColor", RowColour);
  ReadRegistryDword("Gen_EnableFullRowSelect", FullRowSelect);
  ReadRegistryDword("Gen_TrackDefaultAction", DefaultAction);
  // A folder that no longer qualifies is replaced silently here, in the member only; the stored
  // value changes at the next saving.
  if (!IsUsableWorkingFolder(TempPath)) TempPath = DefaultTempFolder();
  RepairBrowser(BrowserPath);
}

bool OptGeneral::OnInitDialog() {
  // The setting stores the list index, so the order of these entries is part of its format: 0 is
  // properties, 1 plays on the computer, 2 plays on the device and 3 queues there. The device
  // entries come last, so 0 and 1 mean the same whether or not they are present.
  AddString(1233, "Properties (Edit Tag)");
  AddString(1233, "Play in " + FindPlaybackSoftware());
  if (AskDevice(device_, &KernelDevice::CanPlayOnDevice) != 0) {
    AddString(1233, "Play on Vazevev");
    AddString(1233, "Queue on Vazevev");
  }
  return compat::PropertyPage::OnInitDialog();
}

void OptGeneral::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1154, DisableCompletion);
  dx.Check(1046, RightPaneFocus);
  dx.Text(1095, TempPath);
  dx.Text(1097, BrowserPath);
  dx.Check(1193, Spreadsheet);
  dx.Check(1234, FullRowSelect);
  dx.ListIndex(1233, DefaultAction);
  // The loading pass must stop here, since everything below checks and writes settings.
  if (!dx.Saving()) {
    ShowRowColour();
    return;
  }
  // An unusable folder does not stop the saving. The default goes into both the member and the
  // edit box, so that what is shown and what is written agree.
  if (!IsUsableWorkingFolder(TempPath)) {
    ShowMessage("'" + TempPath + "'\nis not a valid directory.  Setting temp directory to the default.",
                compat::kMbIconInformation);
    TempPath = DefaultTempFolder();
    SetItemText(1095, TempPath);
  }
  // BrowserPath has just been refilled from its control, so the constructor's check no longer
  // covers it.
  RepairBrowser(BrowserPath);
  WriteRegistryDword("Gen_DisableCompletionConfirmations", static_cast<uint32_t>(DisableCompletion));
  WriteRegistryDword("Gen_Acc_RightPaneAutoFocus", static_cast<uint32_t>(RightPaneFocus));
  WriteRegistryString("Gen_TempPath", TempPath);
  WriteRegistryString("Gen_ExtBrowserPath", BrowserPath);
  WriteRegistryDword("Gen_EnableSpreadsheetView", static_cast<uint32_t>(Spreadsheet));
  WriteRegistryDword("Gen_SpreadsheetColor", RowColour);
  WriteRegistryDword("Gen_TrackDefaultAction", static_cast<uint32_t>(DefaultAction));
  WriteRegistryDword("Gen_EnableFullRowSelect", static_cast<uint32_t>(FullRowSelect));
}

void OptGeneral::ShowRowColour() {
  SetItemText(1194, "Row Color " + compat::ColourText(RowColour));
  // The mask keeps the 24 colour bits, with red in the lowest byte. The default 16770790 is
  // 0xFFE6E6, which gives blue 0xFF, green 0xE6 and red 0xE6.
  SetItemColour(1194, RowColour & 0xFFFFFFu);
}

void OptGeneral::OnCommand(int id, int code) {
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  compat::UiServices& ui = *compat::CurrentUiServices();
  switch (id) {
    case 1096:
      // A picker that returns nothing leaves the path as it was. A chosen folder is not tested
      // here; the saving pass does that.
      if (auto folder = ui.PickFolder("Select a directory to use as temporary space:", TempPath, Parent())) {
        TempPath = *folder;
        SetItemText(1095, TempPath);
      }
      return;
    case 1098:
      TempPath = DefaultTempFolder();
      SetItemText(1095, TempPath);
      return;
    case 1099:
      if (auto file = ui.PickFile(false, "Select an External Web Browser...", "External Web Browsers (*)|*||", BrowserPath,
                                  Parent())) {
        BrowserPath = *file;
        SetItemText(1097, BrowserPath);
      }
      return;
    case 1100:
      BrowserPath = kDefaultBrowser;
      SetItemText(1097, BrowserPath);
      return;
    case 6004:
      // Only the member and the sample change here; the new colour is stored when the page is next
      // saved.
      if (auto colour = ui.ChooseColour(RowColour, Parent())) {
        RowColour = *colour;
        ShowRowColour();
      }
      return;
    default:
      compat::PropertyPage::OnCommand(id, code);
  }
}
