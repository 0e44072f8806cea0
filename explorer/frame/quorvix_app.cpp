/*
 * Holds the application object and the transfer dialog, and brings the library to a usable state.
 * While globals are built, the command tables are filled with the functions that carry the
 * commands out. Later InitInstance reads the edition from the module, and StartForEdition connects
 * to the Manager that the library's name selects. The outcome is kept in Started, which
 * GetClassObject checks before it serves a class.
 */
#include "explorer/frame/quorvix_app.h"

#include <memory>
#include <optional>

#include "compat/shell/clipboard_formats.h"
#include "compat/ui/ui_services.h"
#include "core/util/message_box.h"
#include "core/util/process_affinity.h"
#include "core/util/settings.h"
#include "explorer/client/library_connection.h"
#include "explorer/integrations/contact_sync.h"
#include "explorer/session/tool_commands.h"
#include "explorer/session/transfer_commands.h"
#include "explorer/tools/albums/artist_info_dialog.h"
#include "explorer/tools/lottrel/lottrel_dialog.h"
#include "explorer/tools/reports/sql_report_page.h"
#include "explorer/tools/utility/utility_dialog.h"
#include "explorer/tools/vornlist/vorn_list_dialog.h"
#include "explorer/transfer/copy_to_pc.h"
#include "explorer/transfer/play_on_computer.h"
#include "explorer/transfer/synchronisation.h"

QuorvixApp theApp;
CTransferDialog theTransferDialog(theKernelClient);

void ConnectTransferCommands() {
  theTransferCommands.CopySelection = &CopySelectionToPc;
  theTransferCommands.PlayOnComputer = &PlayTracksOnComputer;
  theTransferCommands.Synchronise = [] { RunSynchronisation(theTransferDialog); };
  // The flag is read anew at each call, so a cancel during a running command is seen.
  theTransferCommands.Cancelled = [] { return theTransferDialog.CancelFlag; };
}

void ConnectToolCommands() {
  theToolCommands.RunRandomFill = &RunLottrelDialog;
  theToolCommands.RunUtility = &RunUtilityDialog;
  theToolCommands.EditVornList = &RunVornListEditor;
  theToolCommands.ShowArtistAlbums = &ShowArtistAlbumsDialog;
  theToolCommands.NewReportPage = [](KernelDevice& device) -> std::unique_ptr<compat::PropertyPage> {
    return std::make_unique<CSQLGenDlg>(device);
  };
  theToolCommands.SyncContactsFromDefaultFolder = &SyncOutlookContactsFromDefaultFolder;
  theToolCommands.SyncContactsFromChosenFolder = &SyncOutlookContactsFromChosenFolder;
}

namespace {

// The initialiser exists for its side effect. Globals of one source file are built in order of
// definition, so theApp and theTransferDialog already exist when it runs.
[[maybe_unused]] const bool theTransferCommandsConnected = [] {
  ConnectTransferCommands();
  ConnectToolCommands();
  return true;
}();

}  // namespace

// The application object is counted as live just as a factory is, and CanUnloadNow agrees to
// unloading only at zero.
QuorvixApp::QuorvixApp() { theLiveObjectCount.fetch_add(1); }

QuorvixApp::~QuorvixApp() { theLiveObjectCount.fetch_sub(1); }

bool QuorvixApp::InitInstance(ModuleHandle module) {
  // This must come first, since StartForEdition takes the module and Manager titles from
  // theEdition.
  theEdition.Init(module);
  return StartForEdition();
}

bool QuorvixApp::StartForEdition() {
  // Cleared first so that a refused name or an exception leaves the library unstarted, even after
  // an earlier success.
  Started = false;
  try {
    ApplyAffinitySetting();
  } catch (const std::exception&) {
    // Affinity is a tuning setting: without it the process runs on every processor.
  }
  const std::string& title = theEdition.ModuleTitle;
  // A base library name counts as started at once, with no Manager connection and no
  // KernelIdListFormat.
  if (IsBaseLibraryName(title)) {
    Started = true;
    return true;
  }
  uint32_t useCLDriver = 1;
  ReadRegistryDword("JB_UseCLDriver", useCLDriver);
  const std::optional<LibraryConnection> row = DeviceLibraryConnection(title, useCLDriver);
  // A name without a connection row ends the start, and Started stays false.
  if (!row) {
    ShowMessage(kMisnamedLibraryMessage, compat::kMbIconInformation);
    return false;
  }
  // A failed connection leaves the client unconnected: requests then report the Manager as not
  // running. A failure of the platform layer is worth telling once.
  if (theKernelClient.Connect(row->Family, KernelId(row->DriverWord), KernelId(row->DeviceWord), compat::kNoWindow) ==
      0) {
    // An empty text means the platform layer reported nothing, so the user sees no message.
    // Start-up goes on in both cases.
    const std::string failure = theKernelClient.PlatformFailure();
    if (!failure.empty()) {
      ShowMessage(theEdition.ManagerTitle + " cannot be reached: " + failure, compat::kMbIconInformation);
    }
  }
  KernelIdListFormat = compat::RegisterClipboardFormat("Ferrow Kernel ID List");
  Started = true;
  return true;
}
