// Writing a track record's fields into an MP3 file's ID3 tags through TagLib.
//
// Only the frames of the written fields change (artist, album, title, track number, year, genre and
// the comment without description); pictures, lyrics, ratings and every other frame stay. An empty
// text or a zero number removes its frame. An existing ID3v2 tag keeps its version (2.4 stays 2.4,
// 2.2 and 2.3 are written as 2.3); a new one is 2.3.
#pragma once

#include "core/device/audio_data.h"

// Writes the ID3v1 tag when `v1` is set and the ID3v2 tag when `v2` is set or the file has one (so
// an older ID3v2 tag never hides the edit). ID3v1 keeps a track number over 255 as 0. Returns 1 when
// the file was saved, 0 otherwise.
int WriteMp3Tag(const _AUDIODATA& record, bool v1, bool v2);
