// be_encoder.so: the BladeEnc interface on libmp3lame.
//
// Streams are numbered from 1 and held in a table; each is used by one thread at a time, the table
// by any. The VBR header of the last closed VBR stream is kept for beWriteVBRHeader.
#include <lame/lame.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "explorer/transcode/be_encoder_api.h"

#define BE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Stream {
  lame_global_flags* lame = nullptr;
  int channels = 2;
  bool vbrHeader = false;
};

std::mutex theLock;
std::map<BeStream, Stream> theStreams;
BeStream theNextStream = 1;
std::vector<uint8_t> theLastVbrHeader;

// The lock covers the lookup, not the use of the pointer. That works because a std::map leaves its
// other entries in place when streams are added or erased, so the pointer lasts until
// beCloseStream erases this very stream.
Stream* Find(BeStream id) {
  std::lock_guard lock(theLock);
  auto it = theStreams.find(id);
  return it == theStreams.end() ? nullptr : &it->second;
}

// The output a chunk of `samples` per channel may need (LAME's bound, 1.25 x n + 7200).
uint32_t OutputBound(int samples) { return static_cast<uint32_t>(samples * 5 / 4 + 7200); }

// kBeVbrMethodNone and unknown numbers fall to LAME's default VBR mode; whether VBR is used at all
// is decided by EnableVbr in Configure.
vbr_mode VbrMode(int32_t method) {
  switch (method) {
    case kBeVbrMethodOld:
      return vbr_rh;
    case kBeVbrMethodAbr:
      return vbr_abr;
    case kBeVbrMethodNew:
    case kBeVbrMethodMtrh:
      return vbr_mtrh;
    default:
      return vbr_default;
  }
}

MPEG_mode LameMode(int32_t mode) {
  switch (mode) {
    case kBeModeStereo:
      return STEREO;
    case kBeModeDualChannel:
      return DUAL_CHANNEL;
    case kBeModeMono:
      return MONO;
    default:
      return JOINT_STEREO;
  }
}

// The setters just fill in the handle. lame_init_params checks and applies them, so it has to come
// last, and its negative result is what makes beInitStream refuse the configuration.
bool Configure(lame_global_flags* lame, const BeConfig& config, int channels) {
  lame_set_num_channels(lame, channels);
  lame_set_in_samplerate(lame, static_cast<int>(config.SampleRate));
  if (config.ReSampleRate != 0) lame_set_out_samplerate(lame, static_cast<int>(config.ReSampleRate));
  lame_set_mode(lame, LameMode(config.Mode));
  lame_set_copyright(lame, config.Copyright != 0);
  lame_set_original(lame, config.Original != 0);
  lame_set_error_protection(lame, config.Crc != 0);
  lame_set_extension(lame, config.Private != 0);
  lame_set_strict_ISO(lame, config.StrictIso != 0);
  lame_set_disable_reservoir(lame, config.NoReservoir != 0);
  lame_set_emphasis(lame, static_cast<int>(config.Emphasis));
  if (config.EnableVbr != 0) {
    lame_set_VBR(lame, VbrMode(config.VbrMethod));
    const int quality = config.VbrQuality < 0 ? 0 : config.VbrQuality > 9 ? 9 : config.VbrQuality;
    lame_set_VBR_q(lame, quality);
    if (config.Bitrate != 0) lame_set_VBR_min_bitrate_kbps(lame, static_cast<int>(config.Bitrate));
    if (config.MaxBitrate != 0) lame_set_VBR_max_bitrate_kbps(lame, static_cast<int>(config.MaxBitrate));
    // VbrAbrBps is in bit/s and LAME takes kbit/s, so 128000 becomes 128.
    if (config.VbrMethod == kBeVbrMethodAbr && config.VbrAbrBps != 0)
      lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>(config.VbrAbrBps / 1000));
  } else {
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, static_cast<int>(config.Bitrate));
  }
  // Set for constant bitrate too: LAME's tag is on by default and would otherwise put a
  // placeholder frame at the start of the output.
  lame_set_bWriteVbrTag(lame, config.EnableVbr != 0 && config.WriteVbrHeader != 0);
  return lame_init_params(lame) >= 0;
}

}  // namespace

BE_EXPORT BeError beInitStream(BeConfig* config, uint32_t* samples, uint32_t* bufferSize, BeStream* stream) {
  if (config == nullptr || samples == nullptr || bufferSize == nullptr || stream == nullptr)
    return kBeInvalidParameters;
  if (config->Config != kBeConfigLame || config->StructSize < sizeof(BeConfig)) return kBeInvalidFormat;
  const int channels = config->Mode == kBeModeMono ? 1 : 2;
  lame_global_flags* lame = lame_init();
  if (lame == nullptr) return kBeNoMoreHandles;
  if (!Configure(lame, *config, channels)) {
    lame_close(lame);
    return kBeInvalidParameters;
  }
  // The frame size depends on the output rate, so it is asked for after Configure. With 1152
  // samples per channel, stereo gives a chunk of 2304 samples and a buffer of 1152 * 5 / 4 + 7200
  // = 8640 bytes.
  const int frame = lame_get_framesize(lame);
  *samples = static_cast<uint32_t>(frame * channels);
  *bufferSize = OutputBound(frame);
  // Numbers count up and are not reused after a close, so a late call with a closed stream's
  // number gets kBeInvalidHandle.
  std::lock_guard lock(theLock);
  *stream = theNextStream++;
  theStreams[*stream] = Stream{lame, channels, lame_get_bWriteVbrTag(lame) != 0};
  return kBeSuccessful;
}

BE_EXPORT BeError beEncodeChunk(BeStream id, uint32_t count, const int16_t* samples, uint8_t* output,
                                uint32_t* written) {
  Stream* stream = Find(id);
  if (stream == nullptr) return kBeInvalidHandle;
  if (written == nullptr || output == nullptr || (samples == nullptr && count != 0)) return kBeInvalidParameters;
  const int perChannel = static_cast<int>(count) / stream->channels;
  // The output size is not a parameter, so the code relies on a buffer of the size beInitStream
  // gave, which is enough for one frame; a larger chunk is refused. A stereo count of 2304 is 1152
  // per channel.
  if (perChannel > lame_get_framesize(stream->lame)) return kBeInvalidParameters;
  const int bytes = stream->channels == 1
                        ? lame_encode_buffer(stream->lame, samples, samples, perChannel, output,
                                             static_cast<int>(OutputBound(perChannel)))
                        : lame_encode_buffer_interleaved(stream->lame, const_cast<int16_t*>(samples), perChannel,
                                                         output, static_cast<int>(OutputBound(perChannel)));
  // Zero bytes is a success, as LAME holds samples back until a frame is ready. A negative code
  // becomes kBeBufferTooSmall whatever its cause.
  if (bytes < 0) return kBeBufferTooSmall;
  *written = static_cast<uint32_t>(bytes);
  return kBeSuccessful;
}

BE_EXPORT BeError beDeinitStream(BeStream id, uint8_t* output, uint32_t* written) {
  Stream* stream = Find(id);
  if (stream == nullptr) return kBeInvalidHandle;
  if (written == nullptr || output == nullptr) return kBeInvalidParameters;
  const int bytes = lame_encode_flush(stream->lame, output, static_cast<int>(OutputBound(0)));
  if (bytes < 0) return kBeBufferTooSmall;
  *written = static_cast<uint32_t>(bytes);
  return kBeSuccessful;
}

BE_EXPORT BeError beCloseStream(BeStream id) {
  std::lock_guard lock(theLock);
  auto it = theStreams.find(id);
  if (it == theStreams.end()) return kBeInvalidHandle;
  // The tag frame has to be fetched before lame_close frees the state it is built from, and after
  // beDeinitStream, so that its totals include the flushed frames.
  if (it->second.vbrHeader) {
    std::vector<uint8_t> frame(2880);
    const size_t size = lame_get_lametag_frame(it->second.lame, frame.data(), frame.size());
    // A size above the buffer means LAME copied nothing; an empty header is kept then, which
    // beWriteVBRHeader refuses.
    frame.resize(size <= frame.size() ? size : 0);
    theLastVbrHeader = std::move(frame);
  }
  lame_close(it->second.lame);
  theStreams.erase(it);
  return kBeSuccessful;
}

BE_EXPORT BeError beWriteVBRHeader(const char* path) {
  std::vector<uint8_t> frame;
  {
    std::lock_guard lock(theLock);
    frame = theLastVbrHeader;
  }
  if (path == nullptr || frame.empty()) return kBeInvalidParameters;
  FILE* file = std::fopen(path, "r+b");
  if (file == nullptr) return kBeInvalidParameters;
  // The header frame is the first frame of the stream: after an ID3v2 tag when there is one.
  long offset = 0;
  // An ID3v2 size holds 7 bits a byte: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so the frame starts at
  // 267, or at 277 when the footer flag 0x10 is set.
  uint8_t id3[10];
  if (std::fread(id3, 1, sizeof(id3), file) == sizeof(id3) && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3')
    offset = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F)) +
             ((id3[5] & 0x10) != 0 ? 10 : 0);
  const bool ok = std::fseek(file, offset, SEEK_SET) == 0 &&
                  std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
  // fclose stands first so that the file is closed even after a failed write; as it flushes, its
  // own failure counts too.
  return std::fclose(file) == 0 && ok ? kBeSuccessful : kBeInvalidParameters;
}
