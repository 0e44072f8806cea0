// Tags from a file's path, and the trimming of a record's texts.
#pragma once

#include <string>

#include "core/device/audio_data.h"

// Fills missing texts from the file name (and its folders when "ATM_UseFolders" is set): the name
// without extension is split at '/', '\' and the characters of "ATM_DelimiterList" (default "-",
// blanks ignored); pieces are trimmed, empty ones dropped, and taken from the last: a piece of digits
// only is the track number (set only when it is 0), the others are Title, Album and Artist in turn,
// each set only when empty. When Artist is still empty and the album came from the path or is empty,
// Artist takes the album and Album becomes "ATM_DefaultAlbum" (default "Single"). Returns 1.
int TagsFromPath(const std::string& path, _AUDIODATA& record);

// Removes white space at both ends of Title, Album, Artist, Genre and Comment.
void TrimTrackTextFields(_AUDIODATA& record);
