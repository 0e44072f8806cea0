// WMA (ASF) files: the attributes of the header read and written through TagLib's ASF support.
//
// "Author", "Title" and "Description" live in the content description, the other attributes in the
// extended header; only attributes of stream 0 are read. Bitrate and Length come from the file
// properties. Nothing here shows a message.
#pragma once

#include <string>

#include "core/device/audio_data.h"

// Fills Artist, Album, Title, Genre, Comment, Composer, Grouping (trimmed), TrackNumber
// ("WM/TrackNumber", else "WM/Track" + 1 when that is a number), Year, Bitrate and Length.
// Returns 1, or 0 when the file cannot be opened or is no ASF file.
int ReadWmaInfo(const std::string& path, _AUDIODATA& record);

// Writes Artist, Album, Title, Genre and Comment, "WM/TrackNumber" ("%d" of TrackNumber), "WM/Track"
// (TrackNumber - 1) and "WM/Year" as texts, keeping every other attribute. Returns 1 when saved.
int WriteWmaTag(const _AUDIODATA& record);
