// Image files decoded through libavcodec and scaled through libswscale.
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "explorer/media/image_steps.h"

namespace {

// The libav free functions take the pointer's address and null it; here that is the deleter's own
// copy.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Each size test stands before the byte tests, so short data is not read past its end. Data of no
// known kind gives a codec id without a decoder, and DrawImage then returns false.
AVCodecID CodecFromContent(const std::vector<uint8_t>& data) {
  if (data.size() >= 8 && data[0] == 0x89 && std::memcmp(data.data() + 1, "PNG", 3) == 0) return AV_CODEC_ID_PNG;
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return AV_CODEC_ID_MJPEG;
  if (data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0) return AV_CODEC_ID_GIF;
  return AV_CODEC_ID_NONE;
}

}  // namespace

// Needs bitmap.Pixels already sized to Width x Height, as it is written in place.
bool DrawImage(const std::vector<uint8_t>& data, ArtBitmap& bitmap) {
  const AVCodec* codec = avcodec_find_decoder(CodecFromContent(data));
  if (codec == nullptr) return false;
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  // The bytes are copied because decoders may read a little past the end, and av_new_packet adds
  // the zeroed padding for that.
  if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return false;
  std::memcpy(packet->data, data.data(), data.size());
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return false;
  int got = avcodec_receive_frame(context.get(), frame.get());
  // A decoder may hold its picture back until the input ends; the null packet says so, and the
  // frame is asked for again.
  if (got == AVERROR(EAGAIN)) {
    avcodec_send_packet(context.get(), nullptr);
    got = avcodec_receive_frame(context.get(), frame.get());
  }
  if (got < 0 || frame->width <= 0 || frame->height <= 0) return false;
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), bitmap.Width, bitmap.Height,
                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) return false;
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(bitmap.Pixels.data()), nullptr, nullptr, nullptr};
  // Rows follow each other without gaps: a bitmap 200 wide has a stride of 800 bytes.
  const int strides[4] = {bitmap.Width * 4, 0, 0, 0};
  return sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) == bitmap.Height;
}
