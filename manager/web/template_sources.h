// Pieces shared by the loop sources, the queue control and the search source of the template language:
// ids written into and read back from page variables, and the track lists they collect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"
#include "manager/web/template.h"

class KernelDevice;

// A variable's value; the empty text when it is missing.
std::string LookupVariable(const TemplateVariables& variables, const std::string& name);
// An argument written exactly "from_url" becomes the request's variable `name`, HTML escaping undone.
void TakeArgumentFromUrl(std::string& argument, const TemplateVariables& variables, const std::string& name);

// An id argument: leading white space, an optional sign, decimal digits (wrapping at 64 bits) into Id[0]
// (low half) and Id[1] (high half); no digits give 0.
KernelId IdFromArgument(std::string_view text);
// The same kept to its low 32 bits, in Id[0] alone (the queue control's ids).
KernelId IdFromArgument32(std::string_view text);

// The tracks of the enumeration pairs, collected before any row runs (so a loop body may enumerate
// again).
// Every track of the device (FirstTrack / NextTrack).
std::vector<KernelId> CollectAllTracks(KernelDevice& device);
// The tracks matching artist, album and genre (empty texts match any value).
std::vector<KernelId> CollectMatchingTracks(KernelDevice& device, const std::string& artist,
                                            const std::string& album, const std::string& genre);
// The entries of a playlist in their order.
std::vector<KernelId> CollectPlaylistTracks(KernelDevice& device, const KernelId& playlist);

// Sorted by the complete default column order (artist, album, track number, title, ...).
void SortTracks(KernelDevice& device, std::vector<KernelId>& ids);
// Without the tracks the device marks locked (IsTrackLocked non-zero).
void DropLockedTracks(KernelDevice& device, std::vector<KernelId>& ids);
