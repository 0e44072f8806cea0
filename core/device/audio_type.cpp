/*
 * Translates between file extensions and type codes through two tables, one searched by text and
 * one indexed by code.
 */
#include "core/device/audio_type.h"

#include "core/util/path_parts.h"
#include "core/util/utf8.h"

namespace {

struct ExtensionCode {
  const char* extension;
  int code;
};

// Looked up in this order; "mp4" maps to m4a on the way in.
constexpr ExtensionCode kFromExtension[] = {
    {"mp3", AudioTypeMp3}, {"wma", AudioTypeWma}, {"ogg", AudioTypeOgg},  {"wav", AudioTypeWav},
    {"nvf", AudioTypeNvf}, {"m4a", AudioTypeM4a}, {"m4p", AudioTypeM4p},  {"m4b", AudioTypeM4b},
    {"mp4", AudioTypeM4a}, {"flac", AudioTypeFlac}, {"aa", AudioTypeAa},
};

// Indexed by code, so the order must match AudioFileType; slot 9 gives "mp4", which reads back as
// 5.
constexpr const char* kToExtension[] = {"",    "wav", "mp3", "wma", "nvf", "m4a",
                                        "aa",  "m4p", "m4b", "mp4", "ogg", "flac"};

}  // namespace

int AudioTypeFromExtension(std::string_view extension) {
  // Tested before the dot goes, so ".aa" passes and gives 6, while "aa" is too short.
  if (extension.size() < 3) return AudioTypeUnknown;  // measured with the dot
  if (extension.front() == '.') extension.remove_prefix(1);
  const std::string lower = utf8::ToLower(extension);
  for (const ExtensionCode& e : kFromExtension)
    if (lower == e.extension) return e.code;
  return AudioTypeUnknown;
}

int AudioTypeFromPath(std::string_view path) { return AudioTypeFromExtension(SplitPath(path).extension); }

std::string AudioTypeToExtension(int code) {
  // Keeps the table index within bounds.
  if (code < 1 || code > AudioTypeFlac) return std::string();
  return kToExtension[code];
}
