// The extension library's start-up.
//
// The application object's InitInstance (run by the library's load code) fixes the edition from the
// library's own file name, applies the processor affinity setting, and, for a library named after a
// device, connects the client to the Manager and registers the KernelId-list clipboard format.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/util/edition.h"
#include "explorer/session/process_state.h"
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

// The application object, and the process's transfer dialog (the Send-To entry's, and the
// synchronisation's that the view starts).
extern QuorvixApp theApp;
extern CTransferDialog theTransferDialog;

// Connects the namespace's transfer commands (theTransferCommands) to the transfer code and to
// theTransferDialog. Runs at load (the table is constant-initialised, so this comes first); a test that
// runs the namespace without the library calls it.
void ConnectTransferCommands();
// Connects the namespace's tool commands (theToolCommands) to the tools and integrations, at load like
// the transfer commands.
void ConnectToolCommands();
