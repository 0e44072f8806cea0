// Bit rate and length of an MPEG audio layer III stream, from a Xing or VBRI header or the first
// frame header.
#pragma once

#include <cstdint>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

inline constexpr int kStreamBlockBytes = 5000;
inline constexpr int kStreamBlocks = 100;

// Scans from `start` (the end of the leading tag) through at most 100 blocks of 5000 bytes, each
// overlapping the last by 4 bytes. `audioBytes` is the file's size less its tags. Sets Bitrate (kbit/s)
// and Length (seconds) and returns 1 at the first frame header that gives a plausible stream (bit rate
// 1 to 999, length 1 to 86399 seconds); returns 0 when none is found.
int ScanMpegStream(const AudioFile& file, int64_t start, int64_t audioBytes, _AUDIODATA& record);

// Layer III bit rates in kbit/s by the 4-bit index: MPEG-1, and MPEG-2 / 2.5 (lower sampling rates).
inline constexpr int kLayer3Mpeg1Rates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
inline constexpr int kLayer3Mpeg2Rates[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
