// WAV files: the wave format and where the samples start, the track's length and bit rate from them,
// and the canonical 44-byte header for files the converters write.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

// The "fmt " chunk's first 16 bytes; ExtraSize is always 0 here.
struct WaveFormat {
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t ExtraSize = 0;
};

// Walks the chunks after the 12-byte RIFF header (not checked): "fmt " of 16 bytes or more fills
// `format`, "data" stops the walk, any other chunk is skipped with its pad byte. `dataOffset` becomes
// the position just after the "data" chunk's header, or the file's size when there is none. A chunk
// whose header and size (and pad byte, except for the last) do not fit inside the RIFF chunk and the
// file ends the walk as if there were no "data". Nothing changes when the file cannot be read; null
// outputs make it do nothing.
void ReadWavFormat(const AudioFile& file, WaveFormat* format, int64_t* dataOffset);
void ReadWavFormat(const std::string& path, WaveFormat* format, int64_t* dataOffset);

// SampleRate, Bitrate (average bytes per second x 8 / 1000) and Length (the file's size over the
// average bytes per second, 1 without an average) from a format that starts zeroed. Returns 1.
int ReadWavInfo(const AudioFile& file, _AUDIODATA& record);
int ReadWavInfo(const std::string& path, _AUDIODATA& record);

// "RIFF", data size + 36 (at most 0xFFFFFFFF), "WAVE", "fmt ", 16, the format's six fields, "data",
// data size; little-endian.
std::array<uint8_t, 44> WriteWavHeader(const WaveFormat& format, uint32_t dataSize);
