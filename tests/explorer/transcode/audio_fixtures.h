// Audio files made at test time: PCM tones, WAV files, and FLAC and Ogg Vorbis files encoded with
// libFLAC and libvorbisenc (linked by the test, not loaded).
#pragma once

#include <FLAC/stream_encoder.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "explorer/tags/wav_reader.h"

namespace transcode_test {

// `frames` frames of a tone per channel (channel c at 440 * (c + 1) Hz), amplitude 0.5 of `bits`.
inline std::vector<int32_t> Tone(uint32_t frames, int channels, uint32_t rate, int bits) {
  // Samples are interleaved, so channel c of frame i is at i * channels + c; the size_t cast keeps
  // the product from being worked out in 32 bits.
  std::vector<int32_t> samples(static_cast<size_t>(frames) * channels);
  const double peak = std::ldexp(1.0, bits - 1) * 0.5;
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int32_t>(peak * std::sin(2 * M_PI * 440.0 * (c + 1) * i / rate));
  return samples;
}

inline WaveFormat PcmFormat(int channels, uint32_t rate, int bits, uint16_t tag = 1) {
  WaveFormat format;
  format.FormatTag = tag;
  format.Channels = static_cast<uint16_t>(channels);
  format.SamplesPerSec = rate;
  // BlockAlign must be set before AvgBytesPerSec, which is made from it: 2 channels of 16 bits
  // give 4 bytes, and 44100 times 4 gives 176400.
  format.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
  format.AvgBytesPerSec = rate * format.BlockAlign;
  format.BitsPerSample = static_cast<uint16_t>(bits);
  return format;
}

// A WAV file of the samples in `format` (8, 16, 24 or 32-bit integers).
inline void WriteWav(const std::string& path, const WaveFormat& format, const std::vector<int32_t>& samples) {
  std::string data;
  const int bytes = format.BitsPerSample / 8;
  for (const int32_t sample : samples) {
    // WAV stores 8-bit samples unsigned, so -64 becomes 64; wider ones are signed and go out low
    // byte first.
    const uint32_t value = bytes == 1 ? static_cast<uint32_t>(sample + 128) : static_cast<uint32_t>(sample);
    for (int b = 0; b < bytes; ++b) data.push_back(static_cast<char>(value >> (8 * b)));
  }
  const auto header = WriteWavHeader(format, static_cast<uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out << data;
}

// A standard (44100 Hz, 16-bit stereo) WAV file of `seconds`.
inline void WriteStandardWav(const std::string& path, double seconds) {
  const auto frames = static_cast<uint32_t>(seconds * 44100);
  WriteWav(path, PcmFormat(2, 44100, 16), Tone(frames, 2, 44100, 16));
}

inline bool WriteFlac(const std::string& path, uint32_t frames, int channels, uint32_t rate, int bits) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  // libFLAC takes these settings before the init call; after it the setters fail.
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  const std::vector<int32_t> samples = Tone(frames, channels, rate, bits);
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
  // finish comes first in the expression so that it runs even after a failure; it writes the last
  // block and completes the stream information at the front of the file.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

inline bool WriteOgg(const std::string& path, uint32_t frames, int channels, long rate) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  vorbis_info info;
  vorbis_info_init(&info);
  bool ok = vorbis_encode_init_vbr(&info, channels, rate, 0.4f) == 0;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;
  ogg_page page;
  ogg_packet packet;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_init(&stream, 1234);
  ogg_packet header, commentHeader, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codebooks);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentHeader);
  // The three headers must go in first and in this order; the flush loop below closes their last
  // page, so that the audio starts on a fresh one.
  ogg_stream_packetin(&stream, &codebooks);
  // After the first failed write ok stays false and nothing more is written, but the encoding runs
  // on to the cleanup at the end.
  const auto writePage = [&] {
    ok = ok && std::fwrite(page.header, 1, page.header_len, out) == static_cast<size_t>(page.header_len) &&
         std::fwrite(page.body, 1, page.body_len, out) == static_cast<size_t>(page.body_len);
  };
  while (ogg_stream_flush(&stream, &page) != 0) writePage();
  const std::vector<int32_t> samples = Tone(frames, channels, static_cast<uint32_t>(rate), 16);
  uint32_t done = 0;
  bool end = false;
  while (!end) {
    // Takes up to 1024 frames a round: 132423 frames make 129 full rounds and one of 327, and the
    // round after that has a count of 0.
    const uint32_t count = std::min<uint32_t>(1024, frames - done);
    if (count == 0) {
      // Writing 0 frames tells the encoder that the input is over, so that it marks the last
      // packet as the end of the stream.
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
      for (uint32_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
          buffer[c][i] = static_cast<float>(samples[static_cast<size_t>(done + i) * channels + c]) / 32768.0f;
      vorbis_analysis_wrote(&dsp, static_cast<int>(count));
      done += count;
    }
    // A chunk may complete no block or several, so the blocks, their packets and the full pages
    // are drained before more samples go in.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          writePage();
          if (ogg_page_eos(&page)) end = true;
        }
      }
    }
    // The last samples may sit in an unfinished page, which is flushed here. end is then set in
    // any case, or the loop could go round with a count of 0 for ever.
    if (count == 0 && !end) {
      while (ogg_stream_flush(&stream, &page) != 0) {
        writePage();
        if (ogg_page_eos(&page)) end = true;
      }
      end = true;
    }
  }
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  // fclose stands first so that the file is closed even when ok is false, and a failure to write
  // out its buffer counts too.
  return std::fclose(out) == 0 && ok;
}

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace transcode_test
