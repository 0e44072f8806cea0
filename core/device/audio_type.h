// Audio type codes (the values of _AUDIODATA::FileType) and their file-name extensions.
#pragma once

#include <string>
#include <string_view>

enum AudioFileType : int {
  AudioTypeUnknown = 0,
  AudioTypeWav = 1,
  AudioTypeMp3 = 2,
  AudioTypeWma = 3,
  AudioTypeNvf = 4,
  AudioTypeM4a = 5,
  AudioTypeAa = 6,
  AudioTypeM4p = 7,
  AudioTypeM4b = 8,
  AudioTypeMp4 = 9,
  AudioTypeOgg = 10,
  AudioTypeFlac = 11,
};

// The code of an extension text, with or without its leading dot, case-blind; 0 when unknown or
// shorter than 3 bytes (dot included). "mp4" gives 5 (m4a), not 9.
int AudioTypeFromExtension(std::string_view extension);

// The code of the extension of a path's file name (from its last dot; see SplitPath).
int AudioTypeFromPath(std::string_view path);

// The extension without dot of a code; empty for 0 and for any code outside 1 to 11.
std::string AudioTypeToExtension(int code);
