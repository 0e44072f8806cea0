// FLAC into a WAV file through the configured libFLAC's stream decoder.
#include <filesystem>
#include <vector>

#include "core/util/codec_libraries.h"
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/wav_io.h"

namespace {

// What the write callback needs: the target, the stream's format (from its first frame), and the
// job's own conversion buffer.
struct FlacTarget {
  WavWriter* out = nullptr;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint64_t samples = 0;  // per channel, written so far
  bool writeFailed = false;
  bool formatChanged = false;
  bool streamError = false;
  std::vector<uint8_t> buffer;
};

// Samples of 1 to 32 bits are written in whole bytes (8, 16, 24 or 32 bits, 8-bit ones unsigned),
// shifted up to fill them.
FLAC__StreamDecoderWriteStatus WriteFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto& target = *static_cast<FlacTarget*>(data);
  const FLAC__FrameHeader& header = frame->header;
  if (target.channels == 0) {
    target.channels = header.channels;
    target.rate = header.sample_rate;
    target.bits = header.bits_per_sample;
  } else if (header.channels != target.channels || header.sample_rate != target.rate ||
             header.bits_per_sample != target.bits) {
    target.formatChanged = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const uint32_t bytes = (target.bits + 7) / 8;
  const uint32_t shift = bytes * 8 - target.bits;
  target.buffer.resize(static_cast<size_t>(header.blocksize) * header.channels * bytes);
  uint8_t* out = target.buffer.data();
  for (uint32_t i = 0; i < header.blocksize; ++i) {
    for (uint32_t channel = 0; channel < header.channels; ++channel) {
      const uint32_t sample = static_cast<uint32_t>(buffer[channel][i]) << shift;
      if (bytes == 1) {
        *out++ = static_cast<uint8_t>(sample + 128);
      } else {
        for (uint32_t byte = 0; byte < bytes; ++byte) *out++ = static_cast<uint8_t>(sample >> (8 * byte));
      }
    }
  }
  if (!target.out->Write(target.buffer.data(), target.buffer.size())) {
    target.writeFailed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  target.samples += header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void IgnoreMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

// Lost sync is no error (junk such as an ID3v1 tag after the frames); a bad header or frame is.
void NoteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) static_cast<FlacTarget*>(data)->streamError = true;
}

}  // namespace

bool FlacAvailable() { return LoadFlacLibrary() != nullptr; }

int DecodeFlac(const std::string& source, const std::string& target, JobProgress& progress) {
  // 1. The library.
  const std::unique_ptr<FlacLibrary> flac = LoadFlacLibrary();
  if (flac == nullptr) return -50;

  // 2. The target and the decoder.
  WavWriter out;
  if (!out.Open(target)) return -200;
  FlacTarget client;
  client.out = &out;
  FLAC__StreamDecoder* decoder = flac->FLAC__stream_decoder_new();
  if (decoder == nullptr) return -100;
  struct Deleter {
    const FlacLibrary& flac;
    FLAC__StreamDecoder* decoder;
    ~Deleter() {
      flac.FLAC__stream_decoder_finish(decoder);
      flac.FLAC__stream_decoder_delete(decoder);
    }
  } deleter{*flac, decoder};
  if (flac->FLAC__stream_decoder_init_file(decoder, source.c_str(), WriteFrame, IgnoreMetadata, NoteError,
                                           &client) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return -300;

  // 3. One frame at a time until the end of the stream or an error.
  std::error_code error;
  const int64_t length = static_cast<int64_t>(std::filesystem::file_size(source, error));
  if (error) return -400;
  while (flac->FLAC__stream_decoder_process_single(decoder) &&
         flac->FLAC__stream_decoder_get_state(decoder) < FLAC__STREAM_DECODER_END_OF_STREAM) {
    FLAC__uint64 position = 0;
    if (flac->FLAC__stream_decoder_get_decode_position(decoder, &position))
      progress.Report(static_cast<int64_t>(position), length);
  }
  if (client.writeFailed) return -500;
  if (client.channels == 0 && !client.formatChanged) return -300;  // not a single frame: no FLAC stream
  const uint64_t total = flac->FLAC__stream_decoder_get_total_samples(decoder);
  if (client.formatChanged || client.streamError || client.channels == 0 ||
      flac->FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM ||
      (total != 0 && client.samples != total))
    return kJobStreamError;

  // 5. The header: the stream's own format (the job converts it when it is not the standard one).
  WaveFormat format;
  format.FormatTag = 1;
  format.Channels = static_cast<uint16_t>(client.channels);
  format.SamplesPerSec = client.rate;
  format.BlockAlign = static_cast<uint16_t>(client.channels * ((client.bits + 7) / 8));
  format.AvgBytesPerSec = client.rate * format.BlockAlign;
  format.BitsPerSample = static_cast<uint16_t>((client.bits + 7) / 8 * 8);
  return out.Finish(format) ? 0 : -500;
}
