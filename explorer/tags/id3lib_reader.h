// ID3 tags read through id3lib: version 2.2 and 2.3 tags rebuilt by RebuildTagForId3lib, and ID3v1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "explorer/tags/id3_fields.h"

// The fields of a rebuilt version 2.2 or 2.3 tag; std::nullopt when id3lib finds no tag in it.
std::optional<Id3Fields> ReadId3libTag(const std::vector<uint8_t>& tag);

inline constexpr size_t kId3v1Size = 128;

// The fields of an ID3v1 tag (the file's last 128 bytes, beginning "TAG"); std::nullopt when the
// bytes hold none. Genres without an ID3v1 name are empty.
std::optional<Id3Fields> ReadId3v1Tag(const std::vector<uint8_t>& last128);
