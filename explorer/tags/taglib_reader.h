// ID3v2.4 tags, which id3lib cannot read, read through TagLib.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "explorer/tags/id3_fields.h"

// The fields of a whole ID3v2 tag (header included) as TagLib reads it; std::nullopt when TagLib
// finds no tag in the bytes.
std::optional<Id3Fields> ReadTagLibId3v2(const std::vector<uint8_t>& tag);
