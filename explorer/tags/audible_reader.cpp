/*
 * Gets an audiobook's details from a library loaded at run time, which fills a fixed-size byte
 * record that the helpers then read by offset. Every check comes before the first write to the
 * track record, so a return of 0 leaves it unchanged.
 */
#include "explorer/tags/audible_reader.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/util/auto_library.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"

namespace {

constexpr size_t kDescriptionCharacters = 200;

int32_t NumberAt(const uint8_t* info, size_t offset) {
  uint32_t value = 0;
  // Goes from the highest byte down, so the host's byte order does not matter: 10 27 00 00 gives
  // 10000.
  for (int i = 3; i >= 0; --i) value = (value << 8) | info[offset + static_cast<size_t>(i)];
  return static_cast<int32_t>(value);
}

// The text at `offset`, ending at its NUL or at the end of its place.
std::string_view TextAt(const uint8_t* info, size_t offset, size_t place) {
  const char* text = reinterpret_cast<const char*>(info + offset);
  return std::string_view(text, ::strnlen(text, place));
}

// The first `count` characters of the text.
std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t end = 0;
  // Steps by whole UTF-8 characters, so the limit counts characters, not bytes, and a shorter text
  // is kept whole.
  for (size_t n = 0; n < count && end < text.size(); ++n) end += utf8::CharLength(text, end);
  return text.substr(0, end);
}

}  // namespace

int ReadAudibleInfo(const std::string& path, _AUDIODATA& record) {
  std::string libraryPath;
  ReadSharedRegistryString(kAudibleLibraryValue, libraryPath);
  AutoLibrary library;
  if (libraryPath.empty() || !library.Load(libraryPath)) return 0;
  const auto getFileInfo = reinterpret_cast<AudibleGetFileInfoFn>(library.Symbol(kAudibleFileInfoFunction));
  if (getFileInfo == nullptr) return 0;
  uint8_t info[kAudibleInfoSize] = {};
  if (getFileInfo(path.c_str(), info) != 0) return 0;
  // Milliseconds become whole seconds, rounded down: 3725999 gives 3725. The bit rate likewise
  // goes from 64000 to 64.
  record.Length = NumberAt(info, kAudibleDurationOffset) / 1000;
  record.Bitrate = NumberAt(info, kAudibleBitrateOffset) / 1000;
  record.SampleRate = NumberAt(info, kAudibleSampleRateOffset);
  record.Title.Assign(TextAt(info, kAudibleTitleOffset, 256));
  record.Artist.Assign(TextAt(info, kAudibleAuthorOffset, 128));
  record.Album.Assign("Audio Book");
  record.Comment.Assign(FirstCharacters(TextAt(info, kAudibleDescriptionOffset, kAudibleInfoSize - kAudibleDescriptionOffset),
                                        kDescriptionCharacters));
  record.Genre.Assign("Spoken Word");
  return 1;
}
