#include "explorer/tags/ogg_reader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "explorer/tags/vorbis_comment_fields.h"

int ReadOggInfo(const std::string& path, _AUDIODATA& record) {
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return 0;
  const long bitrate = ov_bitrate(&file, -1);
  record.Bitrate = bitrate > 0 ? static_cast<int32_t>(std::min<long>(bitrate / 1000, INT32_MAX)) : 0;
  const double seconds = ov_time_total(&file, -1);
  record.Length = seconds > 0 ? static_cast<int32_t>(std::min<double>(seconds, INT32_MAX)) : 0;
  if (vorbis_comment* comments = ov_comment(&file, -1)) {
    ApplyVorbisComments(
        [&](const char* name) -> std::optional<std::string> {
          const char* value = vorbis_comment_query(comments, name, 0);
          if (value == nullptr) return std::nullopt;
          return std::string(value);
        },
        record);
  }
  ov_clear(&file);
  return 1;
}
