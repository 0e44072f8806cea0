/*
 * Makes display names, file names and URL parts from a track's tags. FormatTrackName reads the
 * record, picks the user's template or the default and has ExpandTrackTemplate fill in the codes.
 * The stream name then goes through three more steps in a fixed order: unwanted characters are
 * dropped, the path is sanitized, and the rest is percent-encoded up to a length limit.
 */
#include "core/player/track_names.h"

#include <cstdio>

#include "core/device/audio_type.h"
#include "core/device/device_exception.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/trim.h"

namespace {

void ReplaceAll(std::string& text, std::string_view code, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(code, at)) != std::string::npos) {
    text.replace(at, code.size(), value);
    // Steps over the inserted value, so an artist named "%A" is not expanded again without end.
    // `code` must not be empty.
    at += value.size();
  }
}

std::string CleanField(std::string_view value) {
  std::string text(TrimText(StripPathSeparators(value), " "));
  text = StripTrailingDots(text);
  // Tested after trimming and dot removal, so a tag of blanks alone also becomes "Unknown".
  if (text.empty()) text = "Unknown";
  return StripPathSeparators(text);
}

std::string Formatted(const char* format, int32_t value) {
  char buffer[32];
  // The width is a minimum: with "%02d" 7 gives "07" and 123 stays "123".
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The byte length of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t CharacterLength(unsigned char lead) {
  // Judged by the lead byte alone: 0xE3 gives 3, while continuation bytes and values from 0xF8 up
  // give 1.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string ExpandTrackTemplate(std::string_view templ, const _AUDIODATA& record) {
  std::string text(templ);
  ReplaceAll(text, "%A", CleanField(record.Artist.View()));
  ReplaceAll(text, "%L", CleanField(record.Album.View()));
  ReplaceAll(text, "%T", CleanField(record.Title.View()));
  ReplaceAll(text, "%G", CleanField(record.Genre.View()));
  ReplaceAll(text, "%N", Formatted("%02d", record.TrackNumber));
  ReplaceAll(text, "%C", AudioTypeToExtension(record.FileType));
  ReplaceAll(text, "%Y", Formatted("%04d", record.Year));
  return text;
}

std::string FormatTrackName(KernelDevice& device, const KernelId& track, std::string_view valueName,
                            std::string_view defaultTemplate) {
  try {
    _AUDIODATA record;
    // Read before the branch below, so an unreadable record gives the empty text even on a device
    // without a track database.
    device.GetTrackInfo(track, record);
    if (device.HasTrackDatabase() == 0) return device.GetTrackName(track);
    std::string templ;
    ReadRegistryString(valueName, templ);
    if (templ.empty()) templ = std::string(defaultTemplate);
    return ExpandTrackTemplate(templ, record);
  } catch (const KernelDeviceException&) {
    return {};  // every caller takes the empty text for a track without a name
  }
}

std::string FormatTransferToPcFileName(KernelDevice& device, const KernelId& track) {
  return FormatTrackName(device, track, "JB_Tx2PC_FilenameFormat", "%A - %L - %N - %T.%C");
}

std::string FormatTrackCaption(KernelDevice& device, const KernelId& track) {
  return FormatTrackName(device, track, "JB_TrackDisplayFormat", "%A - %L - %N - %T");
}

std::string EscapeStreamName(std::string_view text, std::size_t capacity) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A sequence cut off by the end of the text is shortened to the bytes that are there, so the
    // loop below stays in range.
    const std::size_t length = std::min(CharacterLength(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string piece;
    for (std::size_t k = 0; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (Unreserved(c)) {
        piece += static_cast<char>(c);
      } else {
        piece += '%';
        piece += kHex[c >> 4];
        piece += kHex[c & 15];
      }
    }
    // A character goes in whole or not at all: C3 A9 becomes the six bytes "%C3%A9", and with 256
    // of 260 used the loop stops at 256. Stopping, not skipping, keeps the result a prefix of the
    // full name.
    if (out.size() + piece.size() > capacity) break;
    out += piece;
    i += length;
  }
  return out;
}

std::string FormatStreamUrlName(KernelDevice& device, const KernelId& track) {
  std::string name =
      FormatTrackName(device, track, "ForceUseDefaultFormatWithNoSlashes", "%A - %L - %N - %T.%C");
  std::string kept;
  for (char c : name) {
    // Slashes can come from the template or the device's own track name. They must go here, since
    // EscapeStreamName lets '/' through and it would split the URL's last part.
    if (c != '#' && c != '\\' && c != '/') kept += c;
  }
  return EscapeStreamName(SanitizePath(kept));
}
