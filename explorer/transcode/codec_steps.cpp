/*
 * Holds the plain parts around the codec steps: the standard WAV format and its comparison, the
 * throttled progress report, and the tables that lead from a quality or bitrate to a format.
 */
#include "explorer/transcode/codec_steps.h"

#include <algorithm>

WaveFormat StandardPcmFormat() {
  WaveFormat format;
  format.FormatTag = 1;
  format.Channels = 2;
  format.SamplesPerSec = 44100;
  format.AvgBytesPerSec = 176400;
  format.BlockAlign = 4;
  format.BitsPerSample = 16;
  format.ExtraSize = 0;
  return format;
}

bool SameWaveFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.FormatTag == b.FormatTag && a.Channels == b.Channels && a.SamplesPerSec == b.SamplesPerSec &&
         a.AvgBytesPerSec == b.AvgBytesPerSec && a.BlockAlign == b.BlockAlign && a.BitsPerSample == b.BitsPerSample &&
         a.ExtraSize == b.ExtraSize;
}

void JobProgress::Report(int64_t done, int64_t total) {
  if (events_ == nullptr) return;
  if (step_ <= 0) return;
  // With step 5, 47 of 100 gives 47 - 2 = 45, sent once; the next event comes at 50. A total of 0
  // counts as 1 to avoid dividing by zero, and 0 percent is not sent because last_ starts there.
  int64_t percent = done * 100 / (total <= 0 ? 1 : total);
  percent = std::clamp<int64_t>(percent - percent % step_, 0, 100);
  if (percent > last_) {
    last_ = static_cast<int>(percent);
    events_(owner_, kTranscodeProgress, last_, 100);
  }
}

int32_t AcmVbrBitrate(int32_t index) {
  static constexpr int32_t kBitrates[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
  return index >= 0 && index < 14 ? kBitrates[index] : 0;
}

int WmaFormatIndex(bool vbr, int32_t value) {
  if (vbr) {
    switch (value) {
      case 10:
        return 5;
      case 25:
        return 4;
      case 75:
        return 2;
      case 90:
        return 1;
      case 98:
        return 0;
      default:
        return 3;
    }
  }
  static constexpr struct {
    int32_t kbits;
    int index;
  } kCbr[] = {{32, 33}, {48, 32}, {64, 31}, {80, 30}, {96, 29}, {160, 27}, {192, 26}, {256, 25}, {320, 24}};
  for (const auto& entry : kCbr)
    if (entry.kbits == value) return entry.index;
  // Also the answer for 128 kbit/s, which the table leaves out: WmaFormatBitrate maps 28 to its
  // entry 28 - 24 = 4, which is 128.
  return 28;
}

int32_t WmaFormatBitrate(int index) {
  static constexpr int32_t kQuality[] = {320, 256, 192, 160, 128, 96};                  // 0..5
  static constexpr int32_t kCbr[] = {320, 256, 192, 160, 128, 96, 80, 64, 48, 32};  // 24..33
  if (index >= 0 && index <= 5) return kQuality[index];
  if (index >= 24 && index <= 33) return kCbr[index - 24];
  return 0;
}
