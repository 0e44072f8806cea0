/*
 * Gets bit rate, length and comments out of an Ogg Vorbis stream by letting vorbisfile pull the
 * bytes through callbacks. ReadOggInfo wraps an open AudioFile in an OggSource, whose position and
 * window serve the seeks and reads alike, then copies the stream totals into the record. Comments
 * go through a name lookup to ApplyVorbisComments, which does the field mapping. The source has to
 * outlive the vorbisfile handle that points to it.
 */
#include "explorer/tags/ogg_reader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "explorer/tags/vorbis_comment_fields.h"

namespace {

// The file as vorbisfile's data source: reads go through a window of the file, so that the many small
// reads of the headers and of the scan for the last page take a few positioned reads.
struct OggSource {
  static constexpr size_t kWindowBytes = 64 << 10;
  explicit OggSource(const AudioFile& audio) : file(audio) {}
  const AudioFile& file;
  int64_t position = 0;
  int64_t windowAt = 0;
  std::vector<uint8_t> window;

  // Returns the bytes delivered, fewer than asked near the end of the file and 0 at or past it;
  // the position moves by that number.
  size_t Read(uint8_t* out, size_t count) {
    if (position >= file.Size()) return 0;
    const int64_t end = std::min<int64_t>(position + static_cast<int64_t>(count), file.Size());
    // A request that is not wholly inside the window reloads it from the position: with 65536
    // bytes held from 0, reading 1000 bytes at 65000 ends at 66000, so the window restarts at
    // 65000.
    if (position < windowAt || end > windowAt + static_cast<int64_t>(window.size())) {
      if (count >= kWindowBytes) {
        const size_t n = file.ReadAt(position, out, count);
        position += static_cast<int64_t>(n);
        return n;
      }
      windowAt = position;
      window = file.Read(position, kWindowBytes);
    }
    // Limited to the window once more, because the file may have given fewer bytes than the window
    // asked for.
    const size_t n = static_cast<size_t>(std::min<int64_t>(end, windowAt + static_cast<int64_t>(window.size())) - position);
    std::copy_n(window.begin() + (position - windowAt), n, out);
    position += static_cast<int64_t>(n);
    return n;
  }

  static size_t ReadFunction(void* out, size_t size, size_t count, void* source) {
    if (size == 0) return 0;
    return static_cast<OggSource*>(source)->Read(static_cast<uint8_t*>(out), size * count) / size;
  }
  static int SeekFunction(void* source, ogg_int64_t offset, int whence) {
    auto* self = static_cast<OggSource*>(source);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : self->file.Size();
    // A target before the start is refused and the position kept; one past the end is accepted,
    // and the next Read then gives 0.
    if (base + offset < 0) return -1;
    self->position = base + offset;
    return 0;
  }
  static long TellFunction(void* source) { return static_cast<long>(static_cast<OggSource*>(source)->position); }
};

}  // namespace

int ReadOggInfo(const AudioFile& audio, _AUDIODATA& record) {
  OggSource source(audio);
  // The null close callback leaves the AudioFile open, since it belongs to the caller.
  const ov_callbacks callbacks = {OggSource::ReadFunction, OggSource::SeekFunction, nullptr, OggSource::TellFunction};
  OggVorbis_File file;
  if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return 0;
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

int ReadOggInfo(const std::string& path, _AUDIODATA& record) {
  AudioFile file;
  return file.Open(path) ? ReadOggInfo(file, record) : 0;
}
