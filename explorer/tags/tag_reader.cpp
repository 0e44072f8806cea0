/*
 * Fills a track record by choosing a reader from the type of the path. The path overload opens the
 * file and passes it to the other one, which resets the numbers and dispatches; the WAV, MP3, MP4
 * and Ogg readers share that open file, while the WMA, FLAC and Audible readers are given the
 * path. InstallTagReaders registers these functions and the tag writer with the watched read and
 * write.
 */
#include "explorer/tags/tag_reader.h"

#include <algorithm>
#include <climits>

#include "core/device/audio_type.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "explorer/tags/audible_reader.h"
#include "explorer/tags/flac_reader.h"
#include "explorer/tags/mp3_reader.h"
#include "explorer/tags/mp4_reader.h"
#include "explorer/tags/ogg_reader.h"
#include "explorer/tags/path_tags.h"
#include "explorer/tags/tag_writer.h"
#include "explorer/tags/wav_reader.h"
#include "explorer/tags/wma_tags.h"

int GetAudioTypeForTags(const std::string& path) { return AudioTypeFromPath(path); }

int ReadTagForFile(const std::string& path, _AUDIODATA& record) {
  AudioFile file;
  // Set before opening, so that a record whose file cannot be opened still names it.
  record.FileName.Assign(path);
  if (!file.Open(path)) return 0;
  return ReadTagForFile(path, file, record);
}

int ReadTagForFile(const std::string& path, const AudioFile& file, _AUDIODATA& record) {
  record.FileName.Assign(path);
  record.Size = static_cast<int32_t>(std::min<int64_t>(file.Size(), INT32_MAX));
  // Needed before the dispatch, which switches on it; the MP4 reader also looks at it.
  record.FileType = static_cast<uint8_t>(GetAudioTypeForTags(path));
  // Cleared before any reader runs, because a reader may stop early and values from an earlier use
  // of the record would remain. The texts are not cleared here.
  for (int32_t* number :
       {&record.Year, &record.TrackNumber, &record.TrackCount, &record.Length, &record.Bitrate, &record.PlayCount,
        &record.DiscNumber, &record.DiscCount, &record.LastPlayed, &record.DateAdded, &record.DateModified}) {
    *number = 0;
  }
  record.Rating = 0;
  record.Bpm = 0;
  record.SampleRate = 44100;
  switch (record.FileType) {
    case AudioTypeWav:
      return ReadWavInfo(file, record);
    case AudioTypeMp3:
      return ReadMp3Info(file, record);
    case AudioTypeM4a:
    case AudioTypeM4p:
    case AudioTypeM4b:
    case AudioTypeMp4:
      return ReadMp4Info(file, record);
    case AudioTypeWma:
      return ReadWmaInfo(path, record);
    case AudioTypeFlac:
      return ReadFlacInfo(path, record);
    case AudioTypeOgg:
      return ReadOggInfo(file, record);
    case AudioTypeAa:
      return ReadAudibleInfo(path, record);
    default:
      return 0;
  }
}

void InstallTagReaders() {
  // The lambdas pick the two-argument overload of ReadTagForFile and drop the result of
  // TagsFromPath.
  SetTagReadFunctions({[](const std::string& path, _AUDIODATA& record) { return ReadTagForFile(path, record); },
                       TrimTrackTextFields,
                       [](const std::string& path, _AUDIODATA& record) { TagsFromPath(path, record); }});
  SetTagWriteFunction(WriteTagForFile);
}
