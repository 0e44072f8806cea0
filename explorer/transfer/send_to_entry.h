// The Send-To entry: what the extension library's DoFerrow export runs in a launcher's process.
//
// One transfer at a time (a lock that a crashed holder releases, held for the whole call); the
// edition and the Manager follow the launcher's name; the list files are read and deleted; the paths
// are expanded; the transfer dialog shows the run of the engine (or of the data-file transfer) and
// the call returns when the dialog is closed. Every failure is told to the user.
#pragma once

#include <string_view>

#include "explorer/client/kernel_device_client.h"
#include "explorer/transfer/transfer_dialog.h"

// Texts of the entry.
inline constexpr const char* kTransferRunningMessage = "Another transfer is already in progress.";
inline constexpr const char* kNothingExpandedMessage = "No files found after path expansions.";
inline constexpr const char* kNothingExpandedQuestion =
    "No files found after path expansions.  Would you like to view the expansion log?";
inline constexpr const char* kSendToFailedMessage = "Error 552 when attempting transfer.";
// Before the reason of a transfer that could not start.
inline constexpr const char* kSendToFailedPrefix = "The transfer could not start: ";
// The name of the lock that keeps transfers one at a time.
inline constexpr const char* kTransferLockName = "STSEM";

// `paths`: one path, or several each in double quotes; `launcher`: the launcher's own path. Connects
// `client` as the launcher's row says (the other Oru Manager when the row's is not running) and runs
// the transfer in `dialog`, whose window it creates and destroys. False when the transfer did not run
// (refused, nothing to send, or failed: "The transfer could not start: " and the reason).
bool RunSendTo(std::string_view paths, std::string_view launcher, KernelDeviceClient& client, CTransferDialog& dialog);
