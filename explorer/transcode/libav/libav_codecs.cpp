// The Windows Media Format runtime's place: MP3 and WMA decoding and WMA encoding on libavformat,
// libavcodec and libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>
#include <vector>

#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/wav_io.h"

namespace {

// Turns a compressed audio file into a WAV file, and a WAV file into WMA, through libav's send and
// receive calls. Decoding reads packets, hands those of the chosen audio stream to the codec, and
// Drain passes the frames to StandardPcmSink, which resamples them for the WavWriter. Encoding
// runs the other way, from 16-bit samples through float frames to packets in an ASF container.
// Both directions end with a null send that empties the codec before the output is finished. The
// deleter types release the libav objects on early returns.
struct InputCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
// Freeing the context does not close the file it writes to, so pb is closed first. Once
// EncodeWmaWithWmf has closed the file itself, pb is null and that step is skipped.
struct OutputCloser {
  void operator()(AVFormatContext* format) const {
    if (format->pb != nullptr) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFree {
  void operator()(SwrContext* swr) const { swr_free(&swr); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Decoded frames into the standard format, written to the WAV file. The resampler follows the
// frames' own format (made anew, after its rest is written, when that changes).
class StandardPcmSink {
 public:
  explicit StandardPcmSink(WavWriter& out) : out_(out) { av_channel_layout_default(&stereo_, 2); }
  ~StandardPcmSink() { av_channel_layout_uninit(&layout_); }

  // -220 no conversion from the frame's format, -500 a file error.
  int Write(const AVFrame& frame) {
    // The first frame comes here too, as swr_ is still null. A nonzero comparison counts as a
    // change, whether the layouts differ or could not be compared.
    if (swr_ == nullptr || frame.format != format_ || frame.sample_rate != rate_ ||
        av_channel_layout_compare(&frame.ch_layout, &layout_) != 0) {
      // Start replaces the resampler, so the samples it still holds must be written before that or
      // they would be lost.
      if (const int result = Flush(); result != 0) return result;
      if (const int result = Start(frame); result != 0) return result;
    }
    return Convert(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
  }
  // Null input makes swr_convert hand out the samples it has held back. Before the first frame
  // there is no resampler and nothing to write.
  int Flush() { return swr_ != nullptr ? Convert(nullptr, 0) : 0; }

 private:
  int Start(const AVFrame& frame) {
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) return -220;
    AVChannelLayout in;
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame.ch_layout) < 0)
      return -220;
    format_ = frame.format;
    rate_ = frame.sample_rate;
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &stereo_, AV_SAMPLE_FMT_S16, 44100, &in,
                                         static_cast<AVSampleFormat>(format_), rate_, 0, nullptr);
    av_channel_layout_uninit(&in);
    swr_.reset(raw);
    static constexpr double kMonoToStereo[] = {1.0, 1.0};  // mono at full level on both sides
    // The matrix has one row per output channel and one column for the single input, and must be
    // set before swr_init. A mono sample of 1000 comes out as 1000 on the left and on the right.
    if (made >= 0 && frame.ch_layout.nb_channels == 1) swr_set_matrix(raw, kMonoToStereo, 1);
    return made < 0 || swr_init(swr_.get()) < 0 ? (swr_.reset(), -220) : 0;
  }
  int Convert(const uint8_t** data, int samples) {
    // An upper bound that includes samples held from earlier calls; swr_convert returns the real
    // number. With room 1200 and made 1114, the buffer has 4800 bytes and 4456 of them are
    // written, at 4 bytes per 16-bit stereo frame.
    const int room = swr_get_out_samples(swr_.get(), samples);
    if (room < 0) return -220;
    buffer_.resize(static_cast<size_t>(room) * 4);
    uint8_t* planes[] = {buffer_.data()};
    const int made = swr_convert(swr_.get(), planes, room, data, samples);
    if (made < 0) return -220;
    return out_.Write(buffer_.data(), static_cast<size_t>(made) * 4) ? 0 : -500;
  }

  // Held by reference, so the writer must outlive the sink; Finish stays with the caller, after
  // the last Flush.
  WavWriter& out_;
  AVChannelLayout stereo_{};
  AVChannelLayout layout_{};
  int format_ = -1;
  int rate_ = 0;
  std::unique_ptr<SwrContext, SwrFree> swr_;
  std::vector<uint8_t> buffer_;
};

// Takes every frame the decoder has ready. End of data and "needs more input" are no error; an
// undecodable frame is skipped as players do.
int Drain(AVCodecContext& codec, AVFrame& frame, StandardPcmSink& sink) {
  for (;;) {
    // One packet may yield no frame or several, hence the loop. It ends with EAGAIN while packets
    // are still coming and with AVERROR_EOF after the null packet.
    const int got = avcodec_receive_frame(&codec, &frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got == AVERROR_INVALIDDATA) continue;
    if (got < 0) return kJobStreamError;
    const int written = sink.Write(frame);
    av_frame_unref(&frame);
    if (written != 0) return written;
  }
}

}  // namespace

int DecodeWithWmf(const std::string& source, const std::string& target, JobProgress& progress) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, source.c_str(), nullptr, nullptr) < 0) return -300;
  std::unique_ptr<AVFormatContext, InputCloser> input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return -300;
  const AVCodec* decoder = nullptr;
  // Picks the audio stream and its decoder in one call; packets of other streams, such as cover
  // art, are dropped in the loop below.
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) return -210;
  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
  if (codec == nullptr || avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    return -210;

  WavWriter out;
  // The target is opened only after the source has proved to have a working decoder, so a refused
  // source does not touch it.
  if (!out.Open(target)) return -500;
  StandardPcmSink sink(out);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (packet == nullptr || frame == nullptr) return -500;
  const int64_t size = input->pb != nullptr ? avio_size(input->pb) : 0;
  for (;;) {
    const int read = av_read_frame(input.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return kJobStreamError;
    int result = 0;
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(codec.get(), packet.get());
      // A packet the decoder calls invalid is passed over and decoding goes on. EAGAIN is not
      // expected here, because Drain has emptied the decoder after the packet before.
      if (sent < 0 && sent != AVERROR_INVALIDDATA) result = kJobStreamError;
      if (result == 0) result = Drain(*codec, *frame, sink);
    }
    // Released before the result is looked at, so that the packet is empty for the next read on
    // the normal path.
    av_packet_unref(packet.get());
    if (result != 0) return result;
    progress.Report(avio_tell(input->pb), size);
  }
  // The null packet tells the decoder that no more input comes, so that it gives out delayed
  // frames. The order matters: the decoder's last frames go into the sink, then the resampler's
  // rest into the file, then the header is completed.
  if (avcodec_send_packet(codec.get(), nullptr) < 0) return kJobStreamError;
  if (const int result = Drain(*codec, *frame, sink); result != 0) return result;
  if (const int result = sink.Flush(); result != 0) return result;
  return out.Finish(StandardPcmFormat()) ? 0 : -500;
}

int EncodeWmaWithWmf(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (encoder == nullptr) return -125;
  WavSource in;
  if (!OpenWavSource(wav, in)) return -2300;
  // The read loop takes 4 bytes as one stereo frame of two 16-bit samples at 44100 Hz, so other
  // formats must be turned away here.
  if (!SameWaveFormat(in.format, StandardPcmFormat())) return -1500;

  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(encoder));
  if (codec == nullptr) return -200;
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = 44100;
  av_channel_layout_default(&codec->ch_layout, 2);
  // vbr and value do no more than choose the bitrate. libav counts in bits per second, so a
  // bitrate of 128 becomes 128000.
  codec->bit_rate = static_cast<int64_t>(WmaFormatBitrate(WmaFormatIndex(vbr, value))) * 1000;
  // One tick is one sample frame, which lets the loop use its running frame count as the
  // timestamp.
  codec->time_base = AVRational{1, 44100};

  AVFormatContext* made = nullptr;
  if (avformat_alloc_output_context2(&made, nullptr, "asf", target.c_str()) < 0 || made == nullptr) return -1700;
  std::unique_ptr<AVFormatContext, OutputCloser> output(made);
  // Has to be set before avcodec_open2, since the encoder decides while opening where its header
  // data goes.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(codec.get(), encoder, nullptr) < 0) return -600;
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (stream == nullptr) return -900;
  stream->time_base = codec->time_base;
  if (avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0) return -900;
  if (avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE) < 0) return -1700;
  if (avformat_write_header(output.get(), nullptr) < 0) return -1800;

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (packet == nullptr || frame == nullptr) return -1900;
  // Sends one frame, or null to end the stream, and writes the packets that are ready. It returns
  // 0 when the encoder wants more input or is finished.
  const auto send = [&](const AVFrame* samples) {
    if (avcodec_send_frame(codec.get(), samples) < 0) return -2200;
    for (;;) {
      const int got = avcodec_receive_packet(codec.get(), packet.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
      if (got < 0) return -2200;
      // Writing the header may have changed the stream's time base, so the timestamps are
      // converted from the codec's.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The call takes over the packet's data and leaves the packet blank, so it needs no unref
      // before it is used again.
      if (av_interleaved_write_frame(output.get(), packet.get()) < 0) return -2200;
    }
  };

  // A frame size of 0 means that the encoder accepts varying lengths; 2048 then serves as the
  // chunk size.
  const int frameSize = codec->frame_size > 0 ? codec->frame_size : 2048;
  const bool padLast = (encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
  std::vector<int16_t> pcm(static_cast<size_t>(frameSize) * 2);
  int64_t left = in.dataSize;
  int64_t position = 0;
  while (left >= 4) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left / 4, frameSize));
    const size_t got = std::fread(pcm.data(), 4, want, in.file.get());
    if (got == 0) break;
    left -= static_cast<int64_t>(got) * 4;
    // An encoder that cannot take a short last frame gets a full one with silence at the end. With
    // a frame size of 2048 and 500 frames read, samples is 2048 and the last 1548 are zeros.
    const int samples = got < static_cast<size_t>(frameSize) && padLast ? frameSize : static_cast<int>(got);
    frame->nb_samples = samples;
    frame->format = codec->sample_fmt;
    frame->sample_rate = 44100;
    // av_frame_get_buffer works out the size from the sample count, format and layout set above.
    // The buffer is new for each frame because the encoder may still hold a reference to the
    // previous one.
    if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
      return -1900;
    auto* leftChannel = reinterpret_cast<float*>(frame->data[0]);
    auto* rightChannel = reinterpret_cast<float*>(frame->data[1]);
    for (int i = 0; i < samples; ++i) {
      const bool real = static_cast<size_t>(i) < got;
      // Interleaved 16-bit samples go into two float planes in the range -1.0 to just below 1.0:
      // -32768 becomes -1.0 and 16384 becomes 0.5.
      leftChannel[i] = real ? pcm[2 * i] / 32768.0f : 0.0f;
      rightChannel[i] = real ? pcm[2 * i + 1] / 32768.0f : 0.0f;
    }
    frame->pts = position;
    position += samples;
    const int sent = send(frame.get());
    av_frame_unref(frame.get());
    if (sent != 0) return sent;
    progress.Report(in.dataSize - left, in.dataSize);
  }
  // fread returns 0 both at the end of the file and on a failure; ferror tells them apart.
  if (std::ferror(in.file.get())) return -2300;
  if (const int sent = send(nullptr); sent != 0) return sent;
  if (av_write_trailer(output.get()) < 0) return -2300;
  // Closed by hand because buffered data may fail to be written at this point, and the deleter
  // would drop that result.
  return avio_closep(&output->pb) < 0 ? -2300 : 0;
}
