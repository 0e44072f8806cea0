// Fuzz target for one tag reader, chosen when it is built: -DTAG_FUZZ_MP3, -DTAG_FUZZ_MP4 or
// -DTAG_FUZZ_WAV. The input is the whole file; any bytes must be read or refused without reading outside
// the reader's buffers, and in bounded time. -DTAG_FUZZ_ID3LIB aims at id3lib, which is not instrumented:
// the input is cut into frames of the kinds the MP3 reader keeps (a kind byte whose top bit marks the
// frame compressed, a length byte, the content) and handed on as an ID3v2.3 tag, so that every input
// reaches id3lib's frame parsers through the reader's pre-checks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "explorer/tags/audio_file.h"
#include "explorer/tags/id3lib_reader.h"
#include "explorer/tags/id3v2_tag.h"
#include "explorer/tags/mp3_reader.h"
#include "explorer/tags/mp4_reader.h"
#include "explorer/tags/path_tags.h"
#include "explorer/tags/wav_reader.h"

namespace {

// The bytes as a file in memory (one per process, rewritten for each input).
bool AsFile(const uint8_t* data, size_t size, AudioFile& file) {
  static const int fd = ::memfd_create("tag-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return false;
  return file.Attach(fd);
}

// An ID3v2.3 tag of the frames the input describes.
std::vector<uint8_t> TagOf(const uint8_t* data, size_t size) {
  static constexpr std::string_view kKinds[] = {"TPE1", "TPE2", "TALB", "TIT2", "TRCK", "TCOM",
                                                "COMM", "TYER", "TCON", "POPM", "PCNT", "RVA2"};
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  for (size_t pos = 0; pos + 2 <= size;) {
    const std::string_view kind = kKinds[(data[pos] & 0x7F) % std::size(kKinds)];
    const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    tag.insert(tag.end(), kind.begin(), kind.end());
    for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(static_cast<uint8_t>(length >> shift));
    tag.push_back(0);
    tag.push_back((data[pos] & 0x80) != 0 ? 0x80 : 0);
    tag.insert(tag.end(), data + pos + 2, data + pos + 2 + length);
    pos += 2 + length;
  }
  const size_t body = tag.size() - 10;
  for (int i = 0; i < 4; ++i) tag[9 - i] = static_cast<uint8_t>((body >> (7 * i)) & 0x7F);
  return tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AudioFile file;
  _AUDIODATA record;
#if defined(TAG_FUZZ_MP3)
  if (!AsFile(data, size, file)) return 0;
  ReadMp3Info(file, record);
#elif defined(TAG_FUZZ_MP4)
  if (!AsFile(data, size, file)) return 0;
  record.FileType = size > 0 && data[0] % 2 == 1 ? 7 : 5;  // m4p or m4a
  ReadMp4Info(file, record);
#elif defined(TAG_FUZZ_WAV)
  if (!AsFile(data, size, file)) return 0;
  WaveFormat format;
  int64_t offset = 0;
  ReadWavFormat(file, &format, &offset);
  ReadWavInfo(file, record);
#elif defined(TAG_FUZZ_ID3LIB)
  const std::vector<uint8_t> tag = TagOf(data, size);
  if (!AsFile(tag.data(), tag.size(), file)) return 0;
  if (const std::optional<Id3v2Header> header = ReadId3v2Header(file)) {
    if (const std::optional<std::vector<uint8_t>> rebuilt = RebuildTagForId3lib(file, *header)) {
      ReadId3libTag(*rebuilt);
    }
  }
#else
#error "choose a reader"
#endif
  TrimTrackTextFields(record);
  return 0;
}
