// _AUDIODATA: the track record (2472 bytes), carried in requests, item ids and transfers.
//
// Texts are UTF-8 fixed fields; times are 32-bit seconds since 1970 UTC (see core/util/time32.h).
// Construction zeroes every byte (FileType 2, capacity words set). The record is trivially
// copyable: a plain copy moves all 2472 bytes (as the request channel does), while CopyAudioData
// copies the track's data but keeps the destination's VolumeAdjust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/device/audio_type.h"
#include "core/device/fixed_text.h"

struct _AUDIODATA {
  FixedPath FileName;               // path or file name of the track's file
  uint8_t Locked = 0;               // lock flag
  uint8_t FileType = AudioTypeMp3;  // audio type code (AudioFileType)
  uint8_t Padding1[2] = {};
  FixedText Artist;
  FixedText Album;
  FixedText Title;
  FixedText Genre;
  FixedText Comment;
  FixedText Composer;
  FixedText Grouping;
  uint8_t Compilation = 0;  // part-of-a-compilation flag
  uint8_t Padding2[3] = {};
  int32_t DateModified = 0;        // seconds since 1970 UTC
  int32_t Size = 0;                // file size in bytes
  int32_t Length = 0;              // playing time in seconds
  int32_t TrackNumber = 0;
  int32_t TrackCount = 0;          // tracks of the album
  int32_t Year = 0;
  int32_t Bitrate = 0;             // kbit/s; 1 = variable bit rate
  int32_t SampleRate = 0;          // samples per second
  int32_t DeviceVolumeAdjust = 0;  // percent, -100 to +100, shown and written by the tag editor
  int32_t VolumeAdjust = 0;        // from the file's tag; written by the tag reader only
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t PlayCount = 0;
  int32_t LastPlayed = 0;  // seconds since 1970 UTC
  int32_t DiscNumber = 0;
  int32_t DiscCount = 0;
  int32_t DateAdded = 0;   // seconds since 1970 UTC
  uint8_t Rating = 0;      // 0 to 100
  uint8_t Padding3 = 0;
  uint16_t Bpm = 0;        // beats per minute
  uint8_t Reserved3 = 0;
  uint8_t Padding4[3] = {};
  FixedText Reserved4;
  int32_t Reserved5 = 0;
  int32_t Reserved6 = 0;

  _AUDIODATA() = default;
};

static_assert(sizeof(_AUDIODATA) == 2472);
static_assert(std::is_trivially_copyable_v<_AUDIODATA> && std::is_standard_layout_v<_AUDIODATA>);
static_assert(offsetof(_AUDIODATA, FileName) == 0);
static_assert(offsetof(_AUDIODATA, Locked) == 268);
static_assert(offsetof(_AUDIODATA, FileType) == 269);
static_assert(offsetof(_AUDIODATA, Padding1) == 270);
static_assert(offsetof(_AUDIODATA, Artist) == 272);
static_assert(offsetof(_AUDIODATA, Album) == 536);
static_assert(offsetof(_AUDIODATA, Title) == 800);
static_assert(offsetof(_AUDIODATA, Genre) == 1064);
static_assert(offsetof(_AUDIODATA, Comment) == 1328);
static_assert(offsetof(_AUDIODATA, Composer) == 1592);
static_assert(offsetof(_AUDIODATA, Grouping) == 1856);
static_assert(offsetof(_AUDIODATA, Compilation) == 2120);
static_assert(offsetof(_AUDIODATA, Padding2) == 2121);
static_assert(offsetof(_AUDIODATA, DateModified) == 2124);
static_assert(offsetof(_AUDIODATA, Size) == 2128);
static_assert(offsetof(_AUDIODATA, Length) == 2132);
static_assert(offsetof(_AUDIODATA, TrackNumber) == 2136);
static_assert(offsetof(_AUDIODATA, TrackCount) == 2140);
static_assert(offsetof(_AUDIODATA, Year) == 2144);
static_assert(offsetof(_AUDIODATA, Bitrate) == 2148);
static_assert(offsetof(_AUDIODATA, SampleRate) == 2152);
static_assert(offsetof(_AUDIODATA, DeviceVolumeAdjust) == 2156);
static_assert(offsetof(_AUDIODATA, VolumeAdjust) == 2160);
static_assert(offsetof(_AUDIODATA, Reserved1) == 2164);
static_assert(offsetof(_AUDIODATA, Reserved2) == 2168);
static_assert(offsetof(_AUDIODATA, PlayCount) == 2172);
static_assert(offsetof(_AUDIODATA, LastPlayed) == 2176);
static_assert(offsetof(_AUDIODATA, DiscNumber) == 2180);
static_assert(offsetof(_AUDIODATA, DiscCount) == 2184);
static_assert(offsetof(_AUDIODATA, DateAdded) == 2188);
static_assert(offsetof(_AUDIODATA, Rating) == 2192);
static_assert(offsetof(_AUDIODATA, Padding3) == 2193);
static_assert(offsetof(_AUDIODATA, Bpm) == 2194);
static_assert(offsetof(_AUDIODATA, Reserved3) == 2196);
static_assert(offsetof(_AUDIODATA, Padding4) == 2197);
static_assert(offsetof(_AUDIODATA, Reserved4) == 2200);
static_assert(offsetof(_AUDIODATA, Reserved5) == 2464);
static_assert(offsetof(_AUDIODATA, Reserved6) == 2468);

// Copies the track's data from `source` into `dest`: the nine text fields whole and every number,
// flag and reserved field, but not VolumeAdjust (dest keeps its own) and not the padding.
void CopyAudioData(_AUDIODATA& dest, const _AUDIODATA& source);

// 0 when FileName, Size, Locked, Artist, Album, TrackNumber, Title, Length, Bitrate, FileType, Year,
// Genre and Comment are all equal (texts case-sensitively), else -1. Other fields are not compared.
int CompareAudioData(const _AUDIODATA& a, const _AUDIODATA& b);
