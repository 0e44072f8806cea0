#include "explorer/tags/mpeg_stream.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

constexpr int64_t kMaxLengthSeconds = 86399;

// A layer III frame header at bytes[i..i+3] as the reader accepts it (the three top bits of the
// second byte are not looked at).
bool IsFrameHeader(const uint8_t* p) {
  const int version = (p[1] >> 3) & 3;
  const int layer = (p[1] >> 1) & 3;
  const int rateIndex = p[2] >> 4;
  const int sampleIndex = (p[2] >> 2) & 3;
  return p[0] == 0xFF && version != 1 && layer == 1 && rateIndex != 0 && rateIndex != 15 && sampleIndex != 3 &&
         (p[3] & 3) != 2;
}

int32_t Cap32(int64_t value) { return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX)); }

// Length in seconds of `audioBytes` at `bitrate` kbit/s (bitrate > 0).
int64_t LengthAt(int64_t audioBytes, int64_t bitrate) { return (audioBytes * 8 / 1000) / bitrate; }

struct VbrState {
  bool accepted = false;
  double bytesPerFrame = 0;
};

// A Xing or VBRI header at `i`: its frame count (only from bytes that were read) gives bytes per frame,
// bit rate and length; accepted when plausible.
void TryVbrHeader(const std::vector<uint8_t>& block, size_t i, int64_t audioBytes, VbrState& vbr, _AUDIODATA& record) {
  size_t countAt = 0;
  if (HasPatternAt(block, i, "Xing")) {
    countAt = i + 8;
  } else if (HasPatternAt(block, i, "VBRI")) {
    countAt = i + 14;
  } else {
    return;
  }
  if (countAt + 4 > block.size()) return;
  const uint32_t frames = BigEndian32(block.data() + countAt);
  vbr.bytesPerFrame = frames == 0 ? 0.0 : static_cast<double>(audioBytes) / frames;
  const int64_t bitrate = static_cast<int64_t>(vbr.bytesPerFrame * 44100 / 144000);
  record.Bitrate = Cap32(bitrate);
  int64_t length = 0;
  if (bitrate > 0) {
    length = LengthAt(audioBytes, bitrate);
    record.Length = Cap32(length);
  }
  vbr.accepted = bitrate < 1000 && length >= 1 && length <= kMaxLengthSeconds;
}

}  // namespace

int ScanMpegStream(const AudioFile& file, int64_t start, int64_t audioBytes, _AUDIODATA& record) {
  if (audioBytes < 0) audioBytes = 0;
  VbrState vbr;
  int64_t offset = start;
  for (int block = 0; block < kStreamBlocks; ++block) {
    const std::vector<uint8_t> bytes = file.Read(offset, kStreamBlockBytes);
    if (bytes.size() < 5) break;
    const size_t last = bytes.size() - 4;  // the last offset with 4 bytes after it
    if (!vbr.accepted) {
      for (size_t i = 0; i <= last && !vbr.accepted; ++i) {
        if (bytes[i] == 'X' || bytes[i] == 'V') TryVbrHeader(bytes, i, audioBytes, vbr, record);
      }
    }
    for (size_t i = 0; i <= last; ++i) {
      if (!IsFrameHeader(bytes.data() + i)) continue;
      const int sampleIndex = (bytes[i + 2] >> 2) & 3;
      if (vbr.accepted) {
        if (sampleIndex != 0) {
          const int64_t bitrate = static_cast<int64_t>((sampleIndex == 1 ? 48000 : 32000) * vbr.bytesPerFrame / 144000);
          record.Bitrate = Cap32(bitrate);
          if (bitrate > 0) record.Length = Cap32(LengthAt(audioBytes, bitrate));
        }
        return 1;
      }
      const int version = (bytes[i + 1] >> 3) & 3;
      const int rateIndex = bytes[i + 2] >> 4;
      const int64_t bitrate = version == 3 ? kLayer3Mpeg1Rates[rateIndex] : kLayer3Mpeg2Rates[rateIndex];
      const int64_t length = LengthAt(audioBytes, bitrate);
      record.Bitrate = Cap32(bitrate);
      record.Length = Cap32(length);
      if (bitrate >= 1 && bitrate <= 999 && length >= 1 && length <= kMaxLengthSeconds) return 1;
    }
    if (bytes.size() < kStreamBlockBytes) break;  // the end of the file
    offset += static_cast<int64_t>(bytes.size()) - 4;
  }
  return 0;
}
