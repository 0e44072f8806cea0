// The mass-storage player's information texts ("name=value" lines fetched by its custom commands) and the
// storage and device records the channel makes of them, completed from the host side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orulib/device/recordset.h"
#include "orulib/device/result.h"
#include "orulib/msc/player_volume.h"

namespace oru {

// The storage name when the player gives none.
inline constexpr char kDefaultStorageName[] = "Hard disk";

// Sets one text field per line of `text`: the name before the first separator, the value after it. A
// value enclosed in double quotes may hold line ends; the quotes go, and a backslash in it keeps the next
// character and goes too. Lines without the separator are skipped. 0, or the first failure of a field set
// (ORU_E_NOT_FOUND only when no other failure follows).
OruResult ParseInfoText(Recordset* record, std::string_view text, char separator = '=', char line_end = '\n');

// Fills a storage record from the player's storage text: the byte sizes from "block_size" and the block
// counts (read unsigned). True when the text was complete (a non-zero block size): *result is then the
// parse's result. Otherwise *name receives the player's non-empty "name", if any, for the volume's answer.
bool StorageFromInfoText(Recordset* record, std::string_view text, OruResult* result, std::string* name);

// Fills a storage record from the volume's space, keeping 10 MiB of the free space in reserve (all blocks
// used when the free ones do not cover it). Returns the result of setting "name".
OruResult StorageFromVolume(Recordset* record, const VolumeSpace& space, uint16_t index, const std::string& name);

// The device record's "capabilities" as a semicolon list, with "firmware" added while "recovery" is set.
void NormalizeCapabilities(Recordset* record);
// "serial_raw" from "serial" when the player sent none.
void CompleteSerial(Recordset* record);

}  // namespace oru
