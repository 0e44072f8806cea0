// Reading a track record from an audio file: the reader is chosen by the file's extension.
//
// Readers never show anything to the user; every open, read or parse error gives 0 and keeps what was
// read so far. Any thread may call; each call opens the file itself.
#pragma once

#include <string>

#include "core/device/audio_data.h"
#include "explorer/tags/audio_file.h"

// The audio type of a path's extension (AudioTypeFromPath).
int GetAudioTypeForTags(const std::string& path);

// FileName = the path (cut at 260 bytes), Size = the file's size (at most INT32_MAX), FileType by the
// extension, the numbers zeroed and SampleRate 44100 (Compilation and VolumeAdjust kept), then the
// reader of the type: WAV, MP3, the MP4 family, WMA, FLAC, Ogg Vorbis and Audible. Returns 1 when the reader succeeded; 0 when
// the file is no regular file or cannot be opened, the type has no reader or the reader failed.
int ReadTagForFile(const std::string& path, _AUDIODATA& record);
// The same on a file already open; `path` gives the name and the type.
int ReadTagForFile(const std::string& path, const AudioFile& file, _AUDIODATA& record);

// Makes ReadTagForFile, TrimTrackTextFields and TagsFromPath the functions of the watched tag read
// (core/player/watched_tag_read.h), and WriteTagForFile the writer of the watched tag write
// (core/player/watched_tag_write.h). Programs and libraries that read tags call it once at start-up.
void InstallTagReaders();
