// MP3 encoding through a library with the BladeEnc interface.
#include <algorithm>
#include <vector>

#include "core/util/auto_library.h"
#include "core/util/paths.h"
#include "explorer/transcode/be_encoder_api.h"
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/wav_io.h"

namespace {

// Closes an encoder stream once: on every way out, or earlier by hand.
class StreamCloser {
 public:
  // Takes over a stream that is already open. In EncodeMp3WithBe the closer is declared after the
  // library and so destroyed before it, while the close function can still be called.
  StreamCloser(BeCloseStreamFn close, BeStream stream) : close_(close), stream_(stream) {}
  // A copy would close the same stream a second time.
  StreamCloser(const StreamCloser&) = delete;
  StreamCloser& operator=(const StreamCloser&) = delete;
  ~StreamCloser() { Close(); }
  void Close() {
    if (close_ != nullptr) close_(stream_);
    // A cleared pointer marks the stream as closed, so the destructor does nothing after a Close
    // by hand.
    close_ = nullptr;
  }

 private:
  BeCloseStreamFn close_;
  BeStream stream_;
};

}  // namespace

std::string BeEncoderPath() { return GetSharedProgramFolder() + kProgramLibraryFolder + kBeEncoderLibrary; }

int EncodeMp3WithBe(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                    JobProgress& progress) {
  // 1. The library.
  AutoLibrary library;
  if (!library.Load(BeEncoderPath())) return -100;
  const auto initStream = reinterpret_cast<BeInitStreamFn>(library.Symbol("beInitStream"));
  const auto encodeChunk = reinterpret_cast<BeEncodeChunkFn>(library.Symbol("beEncodeChunk"));
  const auto deinitStream = reinterpret_cast<BeDeinitStreamFn>(library.Symbol("beDeinitStream"));
  const auto closeStream = reinterpret_cast<BeCloseStreamFn>(library.Symbol("beCloseStream"));
  const auto writeVbrHeader = reinterpret_cast<BeWriteVbrHeaderFn>(library.Symbol("beWriteVBRHeader"));
  // All five functions are required, even the VBR header one for a constant bitrate, so the rest
  // of the code can call them without checks.
  if (initStream == nullptr || encodeChunk == nullptr || deinitStream == nullptr || closeStream == nullptr ||
      writeVbrHeader == nullptr)
    return -200;

  // 2. The configuration.
  BeConfig config;
  config.Config = kBeConfigLame;
  config.StructVersion = 1;
  config.StructSize = sizeof(BeConfig);
  config.SampleRate = 44100;
  config.Mode = kBeModeJointStereo;
  config.Bitrate = static_cast<uint32_t>(value);
  config.Preset = kBeNoPreset;
  config.MpegVersion = kBeMpeg1;
  if (vbr) {
    // In VBR mode value is a quality and no longer a bitrate, so the bitrate set above is replaced
    // by a range from 32 to 320.
    config.Bitrate = 32;
    config.MaxBitrate = 320;
    config.WriteVbrHeader = 1;
    config.EnableVbr = 1;
    config.VbrMethod = kBeVbrMethodNew;
    config.VbrQuality = value;
  }

  // 3. The stream and its buffers.
  uint32_t samples = 0;
  uint32_t outputSize = 0;
  BeStream stream = 0;
  if (initStream(&config, &samples, &outputSize, &stream) != kBeSuccessful) return -300;
  StreamCloser closer(closeStream, stream);
  // The sizes come from the library and are checked before memory is reserved. Zero samples would
  // make the loop stop without encoding, and the limits are 1048576 samples and 16777216 bytes.
  // The closer already exists, so this return closes the stream too.
  if (samples == 0 || samples > (1u << 20) || outputSize > (1u << 24)) return -200;
  std::vector<int16_t> input(samples);
  std::vector<uint8_t> output(outputSize);

  // 4. The samples, a chunk at a time.
  WavSource in;
  if (!OpenWavSource(wav, in)) return -450;
  FilePtr out(std::fopen(target.c_str(), "wb"));
  if (out == nullptr) return -600;
  int64_t left = in.dataSize;
  while (left >= 2) {
    // Counted in single 16-bit samples, not stereo frames: with 1000 bytes left and a chunk of
    // 2304 samples, want is 500.
    const size_t want = static_cast<size_t>(std::min<int64_t>(left / 2, samples));
    const size_t got = std::fread(input.data(), 2, want, in.file.get());
    if (got == 0) break;
    left -= static_cast<int64_t>(got) * 2;
    uint32_t written = 0;
    if (encodeChunk(stream, static_cast<uint32_t>(got), input.data(), output.data(), &written) != kBeSuccessful)
      return -500;
    // The count is reported by the library, so it is compared with the buffer before that many
    // bytes are read from it.
    if (written > output.size() || std::fwrite(output.data(), 1, written, out.get()) != written) return -600;
    progress.Report(in.dataSize - left, in.dataSize);
  }
  if (std::ferror(in.file.get())) return -600;

  // 5. The end of the stream.
  uint32_t written = 0;
  // The encoder may still hold samples from earlier chunks; this gives out the last of the MP3
  // data, which must follow the other chunks in the file.
  if (deinitStream(stream, output.data(), &written) != kBeSuccessful) return -550;
  if (written > output.size() || std::fwrite(output.data(), 1, written, out.get()) != written) return -600;
  // Released from its owner and closed by hand, because the last buffered bytes may fail to be
  // written here. The file must also be closed before the VBR header is written to it by path.
  if (std::fclose(out.release()) != 0) return -600;

  // 6. The VBR header, once the stream is closed.
  closer.Close();
  if (vbr) writeVbrHeader(target.c_str());
  return 0;
}
