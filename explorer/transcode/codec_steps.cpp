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
  int64_t percent = done * 100 / (total <= 0 ? 1 : total);
  percent = std::clamp<int64_t>(percent - percent % step_, 0, 100);
  if (percent > last_) {
    last_ = static_cast<int>(percent);
    events_(owner_, kTranscodeProgress, last_, 100);
  }
}
