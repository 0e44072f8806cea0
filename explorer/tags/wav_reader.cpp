/*
 * Finds a WAV file's format and data position by walking its chunks, derives bit rate and length
 * from them, and builds a 44-byte header. ReadWavInfo relies on ReadWavFormat for the walk.
 * WriteWavHeader works through Put and PutTag, which advance one output pointer, so the order of
 * the calls is the layout of the header.
 */
#include "explorer/tags/wav_reader.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int64_t kRiffHeader = 12;
constexpr int64_t kChunkHeader = 8;
constexpr uint32_t kFormatBytes = 16;

// Writes the lowest byte first and moves `out` past what it wrote: 44 in 4 bytes becomes 2C 00 00
// 00.
void Put(uint8_t*& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
}

void PutTag(uint8_t*& out, const char* tag) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(tag[i]);
}

}  // namespace

// A failed read returns early and leaves `dataOffset` untouched. When the walk ends without a
// "data" chunk, it becomes the file's size.
void ReadWavFormat(const AudioFile& file, WaveFormat* format, int64_t* dataOffset) {
  if (format == nullptr || dataOffset == nullptr || !file.IsOpen()) return;
  uint8_t riff[kRiffHeader];
  if (file.ReadAt(0, riff, sizeof riff) != sizeof riff) return;
  // The RIFF chunk's end when its size is sensible, else the file's.
  const int64_t riffSize = LittleEndian32(riff + 4);
  // The RIFF size leaves out its own 8-byte header, so a size of 36 ends at 44. Below 4 it could
  // not even hold the form type.
  const int64_t end = riffSize >= 4 ? std::min(file.Size(), kChunkHeader + riffSize) : file.Size();
  int64_t pos = kRiffHeader;
  int64_t stop = file.Size();
  while (pos + kChunkHeader <= end) {
    uint8_t header[kChunkHeader];
    if (file.ReadAt(pos, header, sizeof header) != sizeof header) return;
    const int64_t size = LittleEndian32(header + 4);
    const int64_t body = pos + kChunkHeader;
    // Tested before the size check, so a data chunk whose size overruns the file still gives its
    // offset.
    if (std::equal(header, header + 4, "data")) {
      stop = body;
      break;
    }
    if (size > end - body) break;  // runs past its parent or the file
    if (std::equal(header, header + 4, "fmt ") && size >= kFormatBytes) {
      uint8_t bytes[kFormatBytes];
      if (file.ReadAt(body, bytes, sizeof bytes) != sizeof bytes) return;
      format->FormatTag = LittleEndian16(bytes);
      format->Channels = LittleEndian16(bytes + 2);
      format->SamplesPerSec = LittleEndian32(bytes + 4);
      format->AvgBytesPerSec = LittleEndian32(bytes + 8);
      format->BlockAlign = LittleEndian16(bytes + 12);
      format->BitsPerSample = LittleEndian16(bytes + 14);
      format->ExtraSize = 0;
    }
    // Chunks are padded to an even length: a body at 20 with size 17 puts the next header at 38.
    pos = body + size + (size & 1);
  }
  *dataOffset = stop;
}

void ReadWavFormat(const std::string& path, WaveFormat* format, int64_t* dataOffset) {
  AudioFile file;
  if (file.Open(path)) ReadWavFormat(file, format, dataOffset);
}

int ReadWavInfo(const AudioFile& file, _AUDIODATA& record) {
  WaveFormat format;
  int64_t dataOffset = 0;
  ReadWavFormat(file, &format, &dataOffset);
  const int64_t average = format.AvgBytesPerSec;
  record.Bitrate = static_cast<int32_t>(average * 8 / 1000);
  record.SampleRate = static_cast<int32_t>(std::min<uint32_t>(format.SamplesPerSec, INT32_MAX));
  // The whole file counts, headers included: 1764044 bytes at 176400 per second give 10. A zero
  // rate cannot be divided by and gives 1.
  record.Length = average == 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(file.Size() / average, INT32_MAX));
  return 1;
}

int ReadWavInfo(const std::string& path, _AUDIODATA& record) {
  AudioFile file;
  file.Open(path);
  return ReadWavInfo(file, record);
}

std::array<uint8_t, 44> WriteWavHeader(const WaveFormat& format, uint32_t dataSize) {
  std::array<uint8_t, 44> header{};
  uint8_t* out = header.data();
  PutTag(out, "RIFF");
  // 36 is the header without its first 8 bytes; near the 32-bit limit the sum is capped where it
  // would wrap to a small number.
  Put(out, dataSize > UINT32_MAX - 36 ? UINT32_MAX : dataSize + 36, 4);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put(out, kFormatBytes, 4);
  Put(out, format.FormatTag, 2);
  Put(out, format.Channels, 2);
  Put(out, format.SamplesPerSec, 4);
  Put(out, format.AvgBytesPerSec, 4);
  Put(out, format.BlockAlign, 2);
  Put(out, format.BitsPerSample, 2);
  PutTag(out, "data");
  Put(out, dataSize, 4);
  return header;
}
