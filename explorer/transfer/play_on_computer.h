// Playing device tracks on the computer: streamed by the Manager's web server, or copied into a working
// folder and handed to the document opener as an .m3u playlist.
#pragma once

#include <vector>

#include "core/device/kernel_device.h"
#include "core/device/kernel_id.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/transfer_dialog.h"

// Plays the tracks with the computer's player: streamed as the stream command does (StreamSelectionToPlayer)
// when the Manager's web server serves the device, else copied into the emptied "flumera" working folder
// and handed to the document opener as an .m3u playlist of the copies.
void PlayOnComputer(CTransferDialog& dialog, TempFile& log, const std::vector<KernelId>& tracks);
// PlayOnComputer with the transfer dialog shown and the transfer log written.
void PlayTracksOnComputer(KernelDevice& device, const std::vector<KernelId>& tracks);
