// Track names made from a track's tags through a template the user can change: the file name of a copy
// to the PC, the caption of a stream playlist entry and the last part of a stream URL.
//
// Template codes: %A artist, %L album, %T title, %G genre (separators and trailing dots removed,
// "Unknown" when empty), %N track number ("%02d"), %C audio type extension, %Y year ("%04d"). The
// codes are replaced one after another on the growing text; any other '%' sequence stays.
#pragma once

#include <string>
#include <string_view>

#include "core/device/kernel_device.h"

// The longest stream name FormatStreamUrlName returns, in bytes of escaped text.
inline constexpr std::size_t kStreamNameCapacity = 260;

// The name of one track. With a track database the template is the edition's value `valueName`, or
// `defaultTemplate` when that is empty; without one it is the device's GetTrackName. A failed device
// request gives the empty text (never throws KernelDeviceException).
std::string FormatTrackName(KernelDevice& device, const KernelId& track, std::string_view valueName,
                            std::string_view defaultTemplate);

// "JB_Tx2PC_FilenameFormat", default "%A - %L - %N - %T.%C".
std::string FormatTransferToPcFileName(KernelDevice& device, const KernelId& track);
// "JB_TrackDisplayFormat", default "%A - %L - %N - %T".
std::string FormatTrackCaption(KernelDevice& device, const KernelId& track);

// The default template's name without '#', '\' and '/', sanitized and percent-encoded (everything but
// the unreserved characters and '/'), cut at kStreamNameCapacity bytes between whole characters.
std::string FormatStreamUrlName(KernelDevice& device, const KernelId& track);

// Expands a template with a track record (the database branch of FormatTrackName).
std::string ExpandTrackTemplate(std::string_view templ, const _AUDIODATA& record);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ and '/', stopping before a character whose
// escapes would pass `capacity` bytes.
std::string EscapeStreamName(std::string_view text, std::size_t capacity = kStreamNameCapacity);
