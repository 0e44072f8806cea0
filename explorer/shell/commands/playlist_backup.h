// Playlist backup files: one file per playlist, "<name>.rpb" in a folder the user chooses, holding each
// entry's track key (the SHA-1 of its trimmed, lower-cased artist, album and title) as 20 raw bytes in
// playlist order; no header. A key finds the same song again on any device, whatever its device id.
//
// Device calls go to the namespace's device (NamespaceDevice); every command reports to the user.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

inline constexpr std::size_t kBackupRecordSize = 20;

// Asks for a folder and writes one backup file per playlist, in order. A playlist's file name is its
// name made safe as one path part without the characters file names cannot hold; a name that comes out
// equal to one already written in this run gets " (2)", " (3)" ... Ends with "Playlist backup complete.".
void BackupPlaylists(const std::vector<KernelId>& playlists);
// "Backup Playlist...": the selected playlists in selection order.
void BackupSelectedPlaylists(const CPidlList& selection);
// "Backup Playlists...": every playlist of the device.
void BackupAllPlaylists();
// "Restore Playlist...": a backup file chosen by the user becomes a new playlist named after the file,
// holding the tracks the device finds by the file's keys, in file order.
void RestorePlaylist();

// The 20 bytes of a track key given as 40 hexadecimal digits; empty for any other text.
std::string TrackKeyBytes(const std::string& hexKey);
// The 40 upper-case hexadecimal digits of 20 key bytes.
std::string TrackKeyHex(const std::string& bytes);
