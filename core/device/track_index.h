// The track indexes of the device object: the library index (sorted artist, album and genre lists
// with the track-id sets behind them) and the track-key index (a digest of artist, album and title
// mapped to the track's id). The KernelDevice operations that keep and read them are defined in
// track_index.cpp; this header holds the key computation they share with the extension.
//
// A track key is the SHA-1 digest, as 40 upper-case hexadecimal characters, of the bytes of
// artist + album + title (no separator), each first trimmed of white space at both ends (blank, tab,
// line feed, vertical tab, form feed, carriage return and the ideographic space U+3000) and
// lower-cased by utf8::ToLower. Playlist backup files store these keys, so the bytes must not change.
#pragma once

#include <string>
#include <string_view>

// The text with the key's white space removed at both ends.
std::string TrimTrackKeyText(std::string_view text);

// The track key of the three texts (also KernelDevice::MakeTrackKey).
std::string MakeTrackKeyText(std::string_view artist, std::string_view album, std::string_view title);

// The order of the library index's lists of names: CompareStringsNoCase, and of names equal but for case the
// one with the greater code point where they first differ (the lower-case letter) first. <0, 0 or >0.
int CompareIndexNames(std::string_view a, std::string_view b);
