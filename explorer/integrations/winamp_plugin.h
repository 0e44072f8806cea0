// The media-library plug-in: its record, one tree item naming the device, and the view of that item as
// the host sees it (the call table of ml_host.h over the view dialog of winamp_view.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explorer/integrations/ml_host.h"

class CWinampMLDlg;

// The record (one per library), with the library instance stored in it.
winampMediaLibraryPlugin* MediaLibraryPlugin(void* instance);

// The device label of the tree title for a family code and the device id's first word.
std::string WinampDeviceLabel(int32_t family, int32_t firstWord);

int MlPluginInit();
intptr_t MlPluginMessageProc(int message, intptr_t param1, intptr_t param2, intptr_t param3);
// Sends the host library a message through the plug-in record; 0 while the host has not filled it.
intptr_t SendToLibrary(intptr_t structure, intptr_t code);

// The view as the host sees it (ml_host.h's MlView); the view answers ML_MSG_TREE_ONCREATEVIEW.
// Creates the dialog (its start-up asks the host for the skin) unless it is open.
MlView* CreateMlView(std::unique_ptr<CWinampMLDlg> dialog);
