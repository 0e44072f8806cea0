// The MP4 family (m4a, m4p, m4b, mp4): length from the movie header, bit rate estimated from the file
// size, and the iTunes-style items of the user data's "meta" box.
#pragma once

#include <string>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

// Boxes are found as byte patterns ("mvhd" near the start or in the last 500000 bytes, "udta" in the
// last 1000000 bytes or from the start) and every box used is checked: at least 8 bytes, inside its
// parent and inside the file. Returns 1 once the items are read, 0 when the movie header, the user
// data or its "meta" box is missing or damaged (what was read stays). `record.FileType` selects the
// m4p bit-rate floor and the m4b genre.
int ReadMp4Info(const AudioFile& file, _AUDIODATA& record);
int ReadMp4Info(const std::string& path, _AUDIODATA& record);
