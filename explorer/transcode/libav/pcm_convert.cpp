// The audio compression manager's place: PCM to PCM conversion on libswresample. It has no MP3
// driver.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <vector>

#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/wav_io.h"

namespace {

// Converts a WAV file to 16-bit mono or stereo PCM at a requested rate. ConvertWithAcm maps the
// source header to a libswresample format, then reads whole sample frames, widens 24-bit ones, and
// sends them through the resampler to the WavWriter. After the last block the resampler must be
// emptied, and then the header is completed. The MP3 entry point uses the same path with an MP3
// target format, which that path refuses.
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kFloatTag = 3;
constexpr uint16_t kExtensibleTag = 0xFFFE;
constexpr uint16_t kMpegLayer3Tag = 0x55;
constexpr size_t kBufferSize = 16384;

struct SwrContextFree {
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};

// The sample format of a WAV format's samples; AV_SAMPLE_FMT_NONE when it is none we read. 24-bit
// samples are read as 32-bit (the caller widens them).
AVSampleFormat SampleFormatOf(const WaveFormat& format) {
  // BlockAlign must be exactly channels times bytes per sample, such as 6 for 24-bit stereo, so
  // padded layouts are refused. A format that passes the whole function has a block of 1 to 64
  // bytes, which lets ConvertWithAcm divide by it.
  if (format.Channels < 1 || format.Channels > 8 || format.SamplesPerSec < 1 || format.SamplesPerSec > 768000 ||
      format.BlockAlign != format.Channels * (format.BitsPerSample / 8) || format.BitsPerSample % 8 != 0)
    return AV_SAMPLE_FMT_NONE;
  if (format.FormatTag == kFloatTag) {
    return format.BitsPerSample == 32 ? AV_SAMPLE_FMT_FLT
           : format.BitsPerSample == 64 ? AV_SAMPLE_FMT_DBL
                                        : AV_SAMPLE_FMT_NONE;
  }
  if (format.FormatTag != kPcmTag && format.FormatTag != kExtensibleTag) return AV_SAMPLE_FMT_NONE;
  switch (format.BitsPerSample) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 24:
    case 32:
      return AV_SAMPLE_FMT_S32;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

// 24-bit little-endian samples into 32-bit ones (left-justified).
void Widen24(const uint8_t* in, size_t samples, std::vector<int32_t>& out) {
  out.resize(samples);
  // The sample's top byte lands in the top byte of the result, so the sign is kept without a
  // separate step. The bytes 56 34 12 (hex) become 0x12345600, and FF FF FF becomes -256.
  for (size_t i = 0; i < samples; ++i, in += 3)
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 |
                                  static_cast<uint32_t>(in[2]) << 24);
}

}  // namespace

int ConvertWithAcm(const std::string& source, const std::string& target, const WaveFormat& format,
                   JobProgress& progress) {
  // 1. The conversion stream.
  WavSource in;
  if (!OpenWavSource(source, in)) return -500;
  const AVSampleFormat inFormat = SampleFormatOf(in.format);
  // Only 16-bit PCM with one or two channels can be the target. The check comes before the target
  // is opened, so a refused request leaves that file alone.
  if (inFormat == AV_SAMPLE_FMT_NONE || format.FormatTag != kPcmTag || format.BitsPerSample != 16 ||
      format.Channels < 1 || format.Channels > 2 || format.SamplesPerSec == 0)
    return -100;
  AVChannelLayout inLayout;
  AVChannelLayout outLayout;
  av_channel_layout_default(&inLayout, in.format.Channels);
  av_channel_layout_default(&outLayout, format.Channels);
  SwrContext* raw = nullptr;
  if (swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(format.SamplesPerSec), &inLayout,
                          inFormat, static_cast<int>(in.format.SamplesPerSec), 0, nullptr) < 0)
    return -100;
  std::unique_ptr<SwrContext, SwrContextFree> swr(raw);
  static constexpr double kMonoToStereo[] = {1.0, 1.0};  // mono at full level on both sides
  // Must come before swr_init. The matrix applies to mono into stereo; other channel combinations
  // use libswresample's own mix.
  if (in.format.Channels == 1 && format.Channels == 2) swr_set_matrix(swr.get(), kMonoToStereo, 1);
  if (swr_init(swr.get()) < 0) return -100;

  // 2-3. The buffers and the target.
  const size_t block = in.format.BlockAlign;
  // Rounded down to whole sample frames: a block of 6 bytes gives 16380 instead of 16384.
  std::vector<uint8_t> input(kBufferSize / block * block);
  std::vector<int32_t> widened;
  std::vector<uint8_t> output;
  WavWriter out;
  if (!out.Open(target)) return -500;

  // 4. Whole sample frames at a time; the resampler keeps what it still needs.
  const auto convert = [&](const uint8_t* data, int frames) {
    // The bound covers samples kept from earlier calls as well, so the output buffer is large
    // enough for them; made is the number really written, at 2 bytes per channel.
    const int room = swr_get_out_samples(swr.get(), frames);
    if (room < 0) return false;
    output.resize(static_cast<size_t>(room) * 2 * format.Channels);
    uint8_t* outPlanes[] = {output.data()};
    const uint8_t* inPlanes[] = {data};
    // Zero frames with null input empties the resampler, which is how the last call below gets the
    // tail.
    const int made = swr_convert(swr.get(), outPlanes, room, frames > 0 ? inPlanes : nullptr, frames);
    return made >= 0 && out.Write(output.data(), static_cast<size_t>(made) * 2 * format.Channels);
  };
  int64_t left = in.dataSize;
  while (left >= static_cast<int64_t>(block)) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(input.size()))) / block * block;
    // A short read is cut to whole frames: 100 bytes with a block of 6 count as 96. If no whole
    // frame is left the loop stops, and ferror below decides whether that was a failure.
    const size_t got = std::fread(input.data(), 1, want, in.file.get()) / block * block;
    if (got == 0) break;
    left -= static_cast<int64_t>(got);
    const uint8_t* data = input.data();
    if (in.format.BitsPerSample == 24) {
      // The resampler was told to expect 32-bit samples for 24-bit sources, so it must get the
      // widened copy. got is a multiple of the block and therefore of 3.
      Widen24(input.data(), got / 3, widened);
      data = reinterpret_cast<const uint8_t*>(widened.data());
    }
    // Frames are counted by the source's block, which still holds after widening because the
    // number of samples is the same. A failed write also ends up as -400.
    if (!convert(data, static_cast<int>(got / block))) return -400;
    progress.Report(in.dataSize - left, in.dataSize);
  }
  if (std::ferror(in.file.get())) return -500;
  if (!convert(nullptr, 0)) return -400;

  // 5. The header.
  return out.Finish(format) ? 0 : -500;
}

int EncodeMp3WithAcm(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress) {
  // For VBR the value is first turned into a bitrate; otherwise it is the bitrate itself.
  const int32_t bitrate = vbr ? AcmVbrBitrate(value) : value;
  if (bitrate <= 0) return -100;
  WaveFormat mp3;
  mp3.FormatTag = kMpegLayer3Tag;
  mp3.Channels = 2;
  mp3.SamplesPerSec = 44100;
  // Kilobits per second into bytes per second: 128 gives 16000.
  mp3.AvgBytesPerSec = static_cast<uint32_t>(bitrate) / 8 * 1000;
  mp3.BlockAlign = 1;
  mp3.ExtraSize = 12;
  // ConvertWithAcm accepts no target tag but PCM, so this ends with -100, or with -500 when the
  // source cannot be opened; no target is created.
  return ConvertWithAcm(wav, target, mp3, progress);
}
