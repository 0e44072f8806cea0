// FLAC files: stream information and Vorbis comments read through libFLAC's metadata chain, with
// libFLAC loaded from the path the shared settings name ("libFLAC.dll").
#pragma once

#include <string>

#include "core/device/audio_data.h"

// Fills Length, Bitrate (from the record's Size), SampleRate and the Vorbis comment fields. Returns
// 1, or 0 when libFLAC is not available or cannot read the file's metadata.
int ReadFlacInfo(const std::string& path, _AUDIODATA& record);
