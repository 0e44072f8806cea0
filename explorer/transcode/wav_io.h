// WAV files as the codec steps read and write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "explorer/tags/wav_reader.h"

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A WAV file being written: the 44-byte header's place first, then the samples; Finish writes the
// header. Not finished, the file is left as it is (the job's owner deletes it).
class WavWriter {
 public:
  // Creates the file and skips the header; false when it cannot be created.
  bool Open(const std::string& path);
  bool Write(const void* data, size_t size);
  // Writes the header declaring `format` and data size = file length - 44, and closes. False on a
  // file error.
  bool Finish(const WaveFormat& format);
  std::FILE* File() const { return file_.get(); }

 private:
  FilePtr file_;
};

// The samples of a WAV file: its format and the bytes of its "data" chunk (to the end of the file
// when the chunk's size is 0, too large or unknown).
struct WavSource {
  FilePtr file;  // positioned at the first sample
  WaveFormat format;
  int64_t dataOffset = 0;
  int64_t dataSize = 0;
  int64_t fileSize = 0;
};

// Opens `path` for reading at its first sample; false when it cannot be read.
bool OpenWavSource(const std::string& path, WavSource& source);
