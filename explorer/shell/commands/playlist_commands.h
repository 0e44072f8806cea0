// The playlist commands: creating a playlist (asking the user for its name or not, with tracks or
// without), adding tracks to a playlist, rule-based playlists, and sorting, shuffling, merging and
// removing duplicate entries of the selected playlists.
//
// Device calls go to the namespace's device (NamespaceDevice); every command reports to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

// Makes a playlist named `name` (with `askName`, the name prompt shows it first and it becomes the
// user's text) holding `tracks` in order. The name is trimmed of blanks and of one trailing backslash.
// `interactive` reports a blank or taken name to the user and refreshes the views afterwards; otherwise a
// taken name is replaced when "JB_Tx_OverwritePlaylists" is set. Returns the number of tracks put in,
// -1 when the user cancelled or nothing was created, or kPlaylistRefused (player_answer.h) when the
// player refused the playlist or its tracks (an interactive call has told the user, and whether the
// playlist was left empty).
int CreatePlaylist(bool askName, std::string& name, const std::vector<KernelId>& tracks, bool interactive);
// Adds the tracks to the playlist with a confirmation (unless "Gen_DisableCompletionConfirmations");
// 1 when done, 0 after a failure or a refusal (told to the user).
int AddTracksToPlaylist(const KernelId& playlist, const std::vector<KernelId>& tracks);
// The playlist whose first id word is `word`, std::nullopt when the device has none.
std::optional<KernelId> FindPlaylistByWord(int32_t word);

// "New VornList...": a playlist "VL: " + the name the user gives.
void CreateVornList();
// "Edit VornList...": the rule editor for the one selected playlist.
void EditVornList(const compat::ItemIdList* folder, const CPidlList& selection);

// The commands on the selected playlists (other items are passed over).
// "Sort": the entries ordered by their captions, case-blind, moved into place one by one.
void SortSelectedPlaylists(const CPidlList& selection);
// "Remove Duplicates": the entries whose track stands earlier in the same playlist.
void RemoveDuplicateEntries(const CPidlList& selection);
// "Shuffle".
void ShuffleSelectedPlaylists(const CPidlList& selection);
// "Merge": the entries of the selected playlists, in view order, into a new playlist named by the user.
void MergeSelectedPlaylists(const CPidlList& selection);

// "Playlist '%s' created with %d track%s." for the answer of CreatePlaylist, or "Could not create
// playlist using selected items." for a negative one (nothing for kPlaylistRefused, told already).
void ReportPlaylistCreated(int created, const std::string& name);
