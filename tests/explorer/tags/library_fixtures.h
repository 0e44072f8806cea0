// Audio files made at test time by the real libraries: FLAC through libFLAC's encoder, Ogg Vorbis
// through libvorbisenc, and ASF (WMA) headers through libavformat's muxer, whose attributes the tests
// then set with TagLib.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace library_fixtures {

using Comments = std::vector<std::pair<std::string, std::string>>;

// A stereo 16-bit sine of `frames` frames, interleaved.
inline std::vector<int16_t> Sine(uint32_t frames, uint32_t rate) {
  // Widened before the multiplication, so a large frame count cannot overflow 32 bits.
  std::vector<int16_t> samples(size_t{frames} * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // The amplitude of 8000 stays far inside the 16-bit range, so the cast cannot overflow. At
    // 44100 Hz one period of the 440 Hz tone is about 100 frames.
    const auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    samples[2 * i] = value;
    // The right channel is the left one inverted, so the two differ.
    samples[2 * i + 1] = static_cast<int16_t>(-value);
  }
  return samples;
}

// A stereo 16-bit FLAC file of `frames` frames at `rate` Hz with the comments in one VORBIS_COMMENT
// block. Returns whether it was written.
inline bool MakeFlac(const std::string& path, const Comments& comments, uint32_t rate, uint32_t frames) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (const auto& [name, value] : comments) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // Allocates the entry's text. Appending with copy set to false hands that memory to the block,
    // which frees it when it is deleted; freeing it here as well would be a double free.
    FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str());
    FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false);
  }
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  // Like the other settings, this must come before the encoder is initialised. The encoder keeps a
  // pointer to the block and does not own it, so the block is deleted only after the encoder.
  FLAC__stream_encoder_set_metadata(encoder, &block, 1);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  const std::vector<int16_t> pcm = Sine(frames, rate);
  // libFLAC takes each sample as a 32-bit integer whatever the bit depth, so the 16-bit values are
  // widened.
  const std::vector<FLAC__int32> samples(pcm.begin(), pcm.end());
  // The count is in frames, not in single values: the vector holds twice as many.
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames);
  // Called even after a failed step, because it also closes the file. It comes first in the
  // expression so that an earlier failure cannot skip it.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  FLAC__metadata_object_delete(block);
  return ok;
}

// A stereo Ogg Vorbis file of `frames` frames at 44100 Hz, quality 0.3, with the comments.
inline bool MakeOgg(const std::string& path, const Comments& comments, uint32_t frames) {
  FILE* out = std::fopen(path.c_str(), "wb");
  // Returns before any Vorbis or Ogg state exists that would need clearing.
  if (out == nullptr) return false;
  vorbis_info info;
  vorbis_info_init(&info);
  bool ok = vorbis_encode_init_vbr(&info, 2, 44100, 0.3f) == 0;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  for (const auto& [name, value] : comments) vorbis_comment_add_tag(&comment, name.c_str(), value.c_str());
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // The serial number marks the pages of one logical stream. With a single stream a fixed value is
  // enough.
  ogg_stream_init(&stream, 1234);
  ogg_packet header, headerComment, headerCode;
  // The three headers must be the first packets, in this order. Flushing them before any audio is
  // encoded makes the audio start on a page of its own, as Ogg Vorbis requires.
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  ogg_page page;
  auto writePage = [&] {
    // The old value of ok is tested last, so the write is still made after a failure and a later
    // success cannot hide an earlier one.
    ok = std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out) == static_cast<size_t>(page.header_len) && ok;
    ok = std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out) == static_cast<size_t>(page.body_len) && ok;
  };
  while (ogg_stream_flush(&stream, &page) != 0) writePage();
  const std::vector<int16_t> pcm = Sine(frames, 44100);
  bool ended = false;
  for (uint32_t done = 0; !ended;) {
    // The last round gets a count of zero. 9000 frames go in as 4096, 4096, 808 and then 0.
    const uint32_t count = std::min<uint32_t>(4096, frames - done);
    if (count == 0) {
      // Zero samples tell the encoder that the input is over; it then releases what it has
      // buffered and marks the last packet.
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
      for (uint32_t i = 0; i < count; ++i) {
        // Vorbis takes floats from -1 to 1 with one array for each channel, so the interleaved
        // samples are split and scaled.
        buffer[0][i] = pcm[2 * (done + i)] / 32768.0f;
        buffer[1][i] = pcm[2 * (done + i) + 1] / 32768.0f;
      }
      vorbis_analysis_wrote(&dsp, static_cast<int>(count));
      done += count;
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      // No packet is taken here, because the bit rate manager collects the block and hands packets
      // out below.
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          writePage();
          if (ogg_page_eos(&page) != 0) ended = true;
        }
      }
    }
    // Ends the loop even if no page carried the end mark; otherwise the empty write would repeat.
    if (count == 0) ended = true;
  }
  // Cleared in reverse order of creation; the info goes last because the encoder state refers to
  // it.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  // The file is closed whatever ok says, and a failure to write out buffered data counts as well.
  return std::fclose(out) == 0 && ok;
}

// An ASF file with one WMA version 2 stream at `bitrate` bit/s and packets of placeholder bytes, one
// a second, for `seconds` seconds. Returns whether it was written.
inline bool MakeAsf(const std::string& path, int64_t bitrate, int seconds) {
  AVFormatContext* context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, "asf", path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(context, nullptr);
  bool ok = stream != nullptr;
  if (ok) {
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_WMAV2;
    parameters->sample_rate = 44100;
    av_channel_layout_default(&parameters->ch_layout, 2);
    parameters->bit_rate = bitrate;
    // Matches the 1024 bytes of each packet written below.
    parameters->block_align = 1024;
    stream->time_base = AVRational{1, 1000};
  }
  // Each step runs only if those before it succeeded, so ok is still true at the trailer only when
  // the header was written.
  ok = ok && avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(context, nullptr) >= 0;
  for (int second = 0; ok && second < seconds; ++second) {
    AVPacket* packet = av_packet_alloc();
    ok = av_new_packet(packet, 1024) == 0;
    if (ok) {
      std::fill(packet->data, packet->data + packet->size, static_cast<uint8_t>(second));
      packet->stream_index = stream->index;
      // Writing the header may change the stream's time base, so the times are converted from
      // milliseconds to whatever it is now. Second 2 is 2000 ms.
      packet->pts = packet->dts = av_rescale_q(second * 1000, AVRational{1, 1000}, stream->time_base);
      packet->duration = av_rescale_q(1000, AVRational{1, 1000}, stream->time_base);
      packet->flags |= AV_PKT_FLAG_KEY;
      // Takes over the packet's data. The packet structure still belongs to this loop and is freed
      // below on both paths.
      ok = av_interleaved_write_frame(context, packet) >= 0;
    }
    av_packet_free(&packet);
  }
  if (ok) ok = av_write_trailer(context) >= 0;
  // Freeing the context does not close the output, so it is closed first, also after a failure.
  if (context->pb != nullptr) avio_closep(&context->pb);
  avformat_free_context(context);
  return ok;
}

}  // namespace library_fixtures
