// MP3 files: ID3v2 (2.2 and 2.3 through id3lib, 2.4 through TagLib), ID3v1 for what is still empty, then
// bit rate and length from the audio stream.
#pragma once

#include <string>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

// Fills the texts, track, year, genre, rating, play count and volume adjustment from the tags, then
// Bitrate and Length from the stream. Returns 1 when the stream gave them, else 0 (texts found stay).
// The ID3v2 values win; ID3v1 only fills texts and numbers that are still empty. The audio is scanned
// from the end of the leading tag whatever its version, and the tags' bytes are not counted as audio.
int ReadMp3Info(const AudioFile& file, _AUDIODATA& record);
int ReadMp3Info(const std::string& path, _AUDIODATA& record);
