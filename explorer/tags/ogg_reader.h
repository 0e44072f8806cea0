// Ogg Vorbis files: bit rate, length and Vorbis comments read through vorbisfile.
#pragma once

#include <string>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

// Fills Bitrate (the whole stream's average), Length (whole seconds) and the Vorbis comment fields of
// the first logical stream. Returns 1, or 0 when the file cannot be opened or is no Ogg Vorbis file.
int ReadOggInfo(const std::string& path, _AUDIODATA& record);
// The same on a file already open.
int ReadOggInfo(const AudioFile& file, _AUDIODATA& record);
