// The transfer engine: sends an expanded file list to the player one file at a time, with the
// transfer dialog showing the progress and the transfer log taking one line per file.
//
// For each audio file: the tag is read (watched), checked and completed; a file whose tags the player
// already holds is skipped; a file whose conversion rule says so is converted first; then the upload
// request, and for an upload that completes later, the wait for its completion message (the dialog's
// window receives it while the loop pumps its thread's messages). Data files are uploaded as they are.
// Files to be converted are converted ahead (conversions_ahead.h) while earlier ones are sent; each
// file's steps and results are still told in its turn. After the last file: the commit, the automatic
// playlists and the refreshed views. One file's steps are in transfer_file_steps.h, the conversion of a
// file in transfer_conversion.h, the tag policy in tag_policy.h, the automatic playlists in
// auto_playlists.h.
//
// Everything runs on the thread that owns the dialog's window.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/device/audio_data.h"
#include "core/device/kernel_id.h"
#include "core/device/upload_texts.h"
#include "explorer/transfer/auto_playlists.h"
#include "explorer/transfer/conversions_ahead.h"
#include "explorer/transfer/playlist_source_map.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/tag_policy.h"
#include "explorer/transfer/transfer_dialog.h"

// What the engine asks of the namespace and the tag dialog. The library's start-up installs the real
// ones; a member left empty does nothing (createPlaylist then creates nothing: -1; fillTags skips).
struct TransferShellServices {
  // Creates a playlist named `name` holding `tracks`, without asking; the number of tracks put in,
  // negative when it was not created (an error or an existing name).
  std::function<int(const std::string& name, const std::vector<KernelId>& tracks)> createPlaylist;
  // Tells the shell that the folders under the root changed.
  std::function<void()> refreshRootFolders;
  // Tells the shell that the Playlists folder changed (when this process has shown it).
  std::function<void()> notifyPlaylistsChanged;
  // The tag-fill dialog over the file name (with its extension) and the record, shown modally: true
  // on OK with the record's artist, album and title as the user left them.
  std::function<bool(const std::string& fileName, _AUDIODATA& record)> fillTags;
};
void SetTransferShellServices(TransferShellServices services);
// A copy of the installed services.
TransferShellServices InstalledTransferShellServices();

// Upload results of the device (KernelDevice::UploadTrack / UploadDataFile) and the engine's own.
inline constexpr int32_t kUploadStarted = 0;         // completion follows by message
inline constexpr int32_t kUploadSkipped = 5;         // set by the engine
inline constexpr int32_t kUploadAlreadyThere = 7;
inline constexpr int32_t kUploadMemoryFull = 8;
inline constexpr int32_t kUploadDone = 9;            // finished at once
inline constexpr int32_t kUploadNotActivated = 10;
inline constexpr int32_t kUploadUnreadable = 11;
inline constexpr int32_t kUploadRefusedType = 13;

// Texts of the engine.
inline constexpr const char* kTransferProblem = "Problem encountered during transfer to your device.";
// The description of a failure that comes without one (a bare code from the player).
inline constexpr const char* kSendFailedText = "The player did not take the file.";

// Runs the transfer of `files` (the expanded list; drops on the dialog append to it) to the memory
// segment `segment`, then refreshes the root folders and the open views. `groups` is the expansion's
// playlist map; `synchronising` marks the synchronisation analysis's run; `autoClose` closes the
// dialog at the end (see CTransferDialog::FinishRun). The managed loop runs when "JB_Tx_UseATM" is
// set, the device keeps a tag database and the run is no synchronisation; else the direct loop.
void StartTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                   const PlaylistSourceMap& groups, bool synchronising, bool autoClose);
// The direct loop of StartTransfer: reads each file's tag as it comes to it.
void RunDirectTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                       const PlaylistSourceMap& groups, bool synchronising, bool autoClose);
// The managed loop of StartTransfer: the Transfer Manager's sheet over `files` and a copy of `groups`
// first (anything but OK sends nothing), then the records as the user reviewed them, their tags not read
// again, and the data files unless the user left them out. After a failure it asks, as the direct loop
// does, whether to go on; playlists are made of the groups left ticked, without asking.
void RunManagedTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& segment, std::deque<std::string>& files,
                        const PlaylistSourceMap& groups, bool synchronising, bool autoClose);
// The data-file transfer: every file of `paths` (folders walked, in name order) uploaded into the
// data folder `folder`, with the dialog and the log as in the direct loop. `segment` is the storage the
// files were dropped on; a line says so when the player keeps them on another one.
void RunDataTransfer(CTransferDialog& dialog, TempFile& log, const KernelId& folder, const KernelId& segment,
                     const std::vector<std::string>& paths, bool autoClose);

// Stores the dialog's results as the player's last transfer (explorer/common/last_transfer.h), in order;
// written on a thread of its own without waiting for the disk (CloseRun writes the last and syncs).
void SaveLastTransfer(CTransferDialog& dialog);
