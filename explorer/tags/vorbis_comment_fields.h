// The track fields that Vorbis comments give, for FLAC and Ogg Vorbis alike.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/device/audio_data.h"

// Looks a comment up by name (the libraries compare names without case): the first value, or
// std::nullopt when the file has none of that name.
using VorbisCommentLookup = std::function<std::optional<std::string>(const char* name)>;

// Stores the comments that are present in their fields, in table order (a later name overrides an
// earlier one): TITLE, ALBUM, TRACKNUMBER (number), ARTIST (Artist and Composer), COMPOSER, PERFORMER
// (Artist), COMMENT, DESCRIPTION (Comment), GENRE, DATE (Year, number). Texts are taken as bytes.
void ApplyVorbisComments(const VorbisCommentLookup& lookup, _AUDIODATA& record);
