/*
 * Writes a WAV file in one pass by reserving the header's 44 bytes and filling them in once the
 * length is known, and opens existing ones at their first sample. A writer is used in the order
 * Open, Write as often as needed, Finish.
 */
#include "explorer/transcode/wav_io.h"

#include <array>

bool WavWriter::Open(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "wb"));
  // Zeros hold the header's place, so samples can be appended directly.
  const std::array<uint8_t, 44> empty{};
  return file_ != nullptr && std::fwrite(empty.data(), 1, empty.size(), file_.get()) == empty.size();
}

bool WavWriter::Write(const void* data, size_t size) {
  return size == 0 || (file_ != nullptr && std::fwrite(data, 1, size, file_.get()) == size);
}

bool WavWriter::Finish(const WaveFormat& format) {
  if (file_ == nullptr || std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_END) != 0) return false;
  const long length = std::ftell(file_.get());
  // Also catches the -1 of a failed ftell.
  if (length < 44) return false;
  const int64_t data = length - 44;
  const std::array<uint8_t, 44> header =
      WriteWavHeader(format, data > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(data));
  const bool ok = std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
                  std::fwrite(header.data(), 1, header.size(), file_.get()) == header.size();
  // fclose comes first in the test, so the file is closed even when the header failed, and an
  // error in flushing counts. A second Finish finds no file and returns false.
  return std::fclose(file_.release()) == 0 && ok;
}

bool OpenWavSource(const std::string& path, WavSource& source) {
  source.file.reset(std::fopen(path.c_str(), "rb"));
  if (source.file == nullptr) return false;
  ReadWavFormat(path, &source.format, &source.dataOffset);
  std::FILE* file = source.file.get();
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  source.fileSize = std::ftell(file);
  if (source.fileSize < 0 || source.dataOffset > source.fileSize) return false;
  source.dataSize = source.fileSize - source.dataOffset;
  // The chunk's own size, when it lies inside the file.
  uint8_t size[4];
  // The size field is the four bytes just before the samples.
  if (source.dataOffset >= 8 && std::fseek(file, source.dataOffset - 4, SEEK_SET) == 0 &&
      std::fread(size, 1, 4, file) == 4) {
    // Little-endian: 00 10 00 00 is 4096. The top byte is widened before the shift, so sizes from
    // 2 GB up stay positive.
    const int64_t declared = size[0] | size[1] << 8 | size[2] << 16 | static_cast<int64_t>(size[3]) << 24;
    if (declared > 0 && declared < source.dataSize) source.dataSize = declared;
  }
  return std::fseek(file, source.dataOffset, SEEK_SET) == 0;
}
