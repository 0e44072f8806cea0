// Fuzz target for one tag reader, chosen when it is built: -DTAG_FUZZ_MP3, -DTAG_FUZZ_MP4 or
// -DTAG_FUZZ_WAV. The input is the whole file; any bytes must be read or refused without reading outside
// the reader's buffers, and in bounded time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "explorer/tags/audio_file.h"
#include "explorer/tags/mp3_reader.h"
#include "explorer/tags/mp4_reader.h"
#include "explorer/tags/path_tags.h"
#include "explorer/tags/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("tag-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  AudioFile file;
  if (!file.Attach(fd)) return 0;
  _AUDIODATA record;
#if defined(TAG_FUZZ_MP3)
  ReadMp3Info(file, record);
#elif defined(TAG_FUZZ_MP4)
  record.FileType = size > 0 ? static_cast<uint8_t>(5 + (data[0] % 3) * 1) : 5;  // m4a, aa (none), m4p
  ReadMp4Info(file, record);
#elif defined(TAG_FUZZ_WAV)
  WaveFormat format;
  int64_t offset = 0;
  ReadWavFormat(file, &format, &offset);
  ReadWavInfo(file, record);
#else
#error "choose a reader"
#endif
  TrimTrackTextFields(record);
  return 0;
}
