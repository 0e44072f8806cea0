// Audible audiobooks (.aa): the file information of the separately installed Audible library, loaded
// from the path the shared settings name ("iPodAudible.dll") for each read and freed after it.
#pragma once

#include <cstddef>
#include <string>

#include "core/device/audio_data.h"

inline constexpr const char* kAudibleLibraryValue = "iPodAudible.dll";
// The library's export: (path, information record) -> 0 on success.
inline constexpr const char* kAudibleFileInfoFunction = "AudibleGetFileInfoWindows";
using AudibleGetFileInfoFn = int (*)(const char* path, void* information);

// The information record the library fills (zeroed before the call): little-endian 32-bit numbers
// and NUL-terminated texts, each taken at most to the end of its place.
inline constexpr size_t kAudibleInfoSize = 3020;
inline constexpr size_t kAudibleBitrateOffset = 0;      // bit/s
inline constexpr size_t kAudibleSampleRateOffset = 4;   // Hz
inline constexpr size_t kAudibleDurationOffset = 16;    // milliseconds
inline constexpr size_t kAudibleTitleOffset = 572;      // 256 bytes
inline constexpr size_t kAudibleAuthorOffset = 828;     // 128 bytes
inline constexpr size_t kAudibleDescriptionOffset = 956;  // 2064 bytes, to the end

// Fills Length, Bitrate, SampleRate, Title, Artist (the author), Comment (the description's first 200
// characters), Album "Audio Book" and Genre "Spoken Word". Returns 1, or 0 when the library is not
// configured, does not load, lacks the export or answers non-zero.
int ReadAudibleInfo(const std::string& path, _AUDIODATA& record);
