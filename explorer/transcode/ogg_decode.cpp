// Ogg Vorbis into a WAV file through the configured libogg and libvorbis: the reference decoding loop,
// once per chained logical stream.
#include <cmath>
#include <vector>

#include "core/util/codec_libraries.h"
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/wav_io.h"

namespace {

// Bytes asked of the file per read. Run also compares against it: a shorter read means the file
// has ended.
constexpr int kReadSize = 4096;

// One logical stream's decoding state, cleared in reverse order of making.
class VorbisStream {
 public:
  // Makes no library call. With the three flags still false, the destructor of an object that
  // never reached Init clears nothing.
  explicit VorbisStream(const OggVorbisLibraries& lib) : lib_(lib) {}
  VorbisStream(const VorbisStream&) = delete;
  VorbisStream& operator=(const VorbisStream&) = delete;
  // Each flag covers the structures whose init has run, so an early return from DecodeStream
  // clears just those. The block goes before the dsp state it was made from, and info goes last
  // because the dsp state points to it.
  ~VorbisStream() {
    if (synthesis_) {
      lib_.vorbis_block_clear(&block);
      lib_.vorbis_dsp_clear(&dsp);
    }
    if (stream_) lib_.ogg_stream_clear(&stream);
    if (info_) {
      lib_.vorbis_comment_clear(&comment);
      lib_.vorbis_info_clear(&info);
    }
  }
  void Init(int serial) {
    lib_.ogg_stream_init(&stream, serial);
    stream_ = true;
    lib_.vorbis_info_init(&info);
    lib_.vorbis_comment_init(&comment);
    info_ = true;
  }
  // Needs info filled by all three header packets. When the block cannot be made, the dsp state is
  // cleared here, because synthesis_ is still false and the destructor would pass it by.
  bool StartSynthesis() {
    if (lib_.vorbis_synthesis_init(&dsp, &info) != 0) return false;
    if (lib_.vorbis_block_init(&dsp, &block) != 0) {
      lib_.vorbis_dsp_clear(&dsp);
      return false;
    }
    synthesis_ = true;
    return true;
  }

  ogg_stream_state stream{};
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};

 private:
  const OggVorbisLibraries& lib_;
  bool stream_ = false;
  bool info_ = false;
  bool synthesis_ = false;
};

class OggDecoder {
 public:
  OggDecoder(const OggVorbisLibraries& lib, std::FILE* in, int64_t length, WavWriter& out, JobProgress& progress)
      : lib_(lib), in_(in), length_(length), out_(out), progress_(progress) {
    lib_.ogg_sync_init(&sync_);
  }
  ~OggDecoder() { lib_.ogg_sync_clear(&sync_); }
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;

  // 0, or an error code.
  int Run() {
    for (;;) {
      // Each turn reads first, but 0 bytes is not yet the end: pages of the next chained stream
      // may still be waiting in sync_ from earlier reads.
      const long bytes = Read();
      if (bytes < 0) return -500;
      if (lib_.ogg_sync_pageout(&sync_, &page_) != 1) {
        // No page and a short read: success if at least one stream was decoded, so an empty file
        // gives -100. A full read without a page start also gives -100.
        if (bytes < kReadSize) return streams_ > 0 ? 0 : -100;  // the end of the chain
        return -100;
      }
      if (const int result = DecodeStream(); result != 0) return result;
      ++streams_;
    }
  }
  // Both are 0 until the first stream's headers are read. Later streams must match them, so after
  // Run they describe the whole output.
  int channels = 0;
  long rate = 0;

 private:
  // Gives the count read, 0 at the end of the file, or -1 on failure. The buffer belongs to sync_,
  // which learns through ogg_sync_wrote how much of it was filled.
  long Read() {
    char* buffer = lib_.ogg_sync_buffer(&sync_, kReadSize);
    if (buffer == nullptr) return -1;
    const size_t bytes = std::fread(buffer, 1, kReadSize, in_);
    if (std::ferror(in_)) return -1;
    lib_.ogg_sync_wrote(&sync_, static_cast<long>(bytes));
    return static_cast<long>(bytes);
  }

  // Expects the stream's first page in page_, where Run left it. Bytes after the stream's last
  // page stay in sync_ for the next call.
  int DecodeStream() {
    VorbisStream vorbis(lib_);
    vorbis.Init(lib_.ogg_page_serialno(&page_));
    if (lib_.ogg_stream_pagein(&vorbis.stream, &page_) < 0) return -200;
    ogg_packet packet;
    if (lib_.ogg_stream_packetout(&vorbis.stream, &packet) != 1) return -300;
    if (lib_.vorbis_synthesis_headerin(&vorbis.info, &vorbis.comment, &packet) < 0) return -400;
    // The comment and codebook headers.
    for (int headers = 0; headers < 2;) {
      while (headers < 2) {
        const int got = lib_.ogg_sync_pageout(&sync_, &page_);
        if (got == 0) break;
        // Skipped bytes are tolerated between header pages, while the audio loop below ends with
        // kJobStreamError on them.
        if (got < 0) continue;
        lib_.ogg_stream_pagein(&vorbis.stream, &page_);
        while (headers < 2) {
          const int out = lib_.ogg_stream_packetout(&vorbis.stream, &packet);
          if (out == 0) break;
          if (out < 0 || lib_.vorbis_synthesis_headerin(&vorbis.info, &vorbis.comment, &packet) < 0) return -500;
          ++headers;
        }
      }
      if (headers == 2) break;
      const long bytes = Read();
      if (bytes < 0) return -500;
      // The file ended before both remaining headers came. Without this the loop would never
      // finish.
      if (bytes == 0) return -600;
    }
    if (vorbis.info.channels < 1 || vorbis.info.rate < 1) return -500;
    // All chained streams share one WAV file with a single header, so a change of channels or rate
    // cannot be expressed and ends the job.
    if (channels != 0 && (vorbis.info.channels != channels || vorbis.info.rate != rate)) return kJobStreamError;
    channels = vorbis.info.channels;
    rate = vorbis.info.rate;
    if (!vorbis.StartSynthesis()) return -500;

    // The audio packets, up to the end-of-stream page.
    const int chunk = kReadSize / channels > 0 ? kReadSize / channels : 1;
    for (bool end = false; !end;) {
      for (;;) {
        const int got = lib_.ogg_sync_pageout(&sync_, &page_);
        if (got == 0) break;
        if (got < 0) return kJobStreamError;  // a hole in the data
        lib_.ogg_stream_pagein(&vorbis.stream, &page_);
        for (;;) {
          const int out = lib_.ogg_stream_packetout(&vorbis.stream, &packet);
          if (out == 0) break;
          if (out < 0) return kJobStreamError;
          // A packet that synthesis rejects adds no samples, but decoding goes on with the next
          // one.
          if (lib_.vorbis_synthesis(&vorbis.block, &packet) == 0)
            lib_.vorbis_synthesis_blockin(&vorbis.dsp, &vorbis.block);
          float** pcm = nullptr;
          // pcmout tells how many frames are ready without consuming them, so the loop repeats
          // until vorbis_synthesis_read has taken them all.
          for (int samples; (samples = lib_.vorbis_synthesis_pcmout(&vorbis.dsp, &pcm)) > 0;) {
            // With 2 channels chunk is 4096 / 2 = 2048 frames, so 5000 ready frames go out as
            // 2048, 2048 and 904. Its minimum of 1 keeps the loop advancing for very high channel
            // counts.
            const int frames = samples < chunk ? samples : chunk;
            if (!WriteSamples(pcm, frames)) return -500;
            lib_.vorbis_synthesis_read(&vorbis.dsp, frames);
          }
        }
        // Tested after the page's packets are drained, since the last page can carry audio too.
        if (lib_.ogg_page_eos(&page_)) {
          end = true;
          break;
        }
      }
      // Counts bytes read from the file, including those still buffered in sync_.
      progress_.Report(std::ftell(in_), length_);
      if (end) break;
      const long bytes = Read();
      if (bytes < 0) return -500;
      if (bytes == 0) return kJobTruncatedOgg;  // the file ends before the stream does
    }
    return 0;
  }

  // Turns one float array per channel into interleaved 16-bit samples. 0.5 becomes floor(16383.5 +
  // 0.5) = 16384, and 1.5 would be 49151 and is clamped to 32767.
  bool WriteSamples(float** pcm, int frames) {
    samples_.resize(static_cast<size_t>(frames) * channels);
    for (int channel = 0; channel < channels; ++channel) {
      for (int i = 0; i < frames; ++i) {
        const int value = static_cast<int>(std::floor(pcm[channel][i] * 32767.0f + 0.5f));
        // Frame 3 of channel 1 in stereo lands at 3 * 2 + 1 = 7.
        samples_[static_cast<size_t>(i) * channels + channel] =
            static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
      }
    }
    return out_.Write(samples_.data(), samples_.size() * sizeof(int16_t));
  }

  const OggVorbisLibraries& lib_;
  std::FILE* in_;
  int64_t length_;
  WavWriter& out_;
  JobProgress& progress_;
  ogg_sync_state sync_{};
  ogg_page page_{};
  int streams_ = 0;
  std::vector<int16_t> samples_;
};

}  // namespace

bool OggVorbisAvailable() { return LoadOggVorbisLibraries() != nullptr; }

int DecodeOggVorbis(const std::string& source, const std::string& target, JobProgress& progress) {
  // Declared before the decoder, and so destroyed after it: the decoder's destructor still calls
  // into these libraries and its streams read from `in`.
  const std::unique_ptr<OggVorbisLibraries> lib = LoadOggVorbisLibraries();
  if (lib == nullptr) return -50;
  FilePtr in(std::fopen(source.c_str(), "rb"));
  if (in == nullptr) return -74;
  WavWriter out;
  if (!out.Open(target)) return -75;
  if (std::fseek(in.get(), 0, SEEK_END) != 0) return -74;
  // Only the progress report uses the length; the decoding itself runs until the reads end.
  const int64_t length = std::ftell(in.get());
  std::rewind(in.get());

  OggDecoder decoder(*lib, in.get(), length, out, progress);
  // On an error Finish is not called, so the target keeps its zeroed header and whatever samples
  // were written.
  if (const int result = decoder.Run(); result != 0) return result;
  // The stream's own rate and channels (the job converts them when they are not the standard ones).
  WaveFormat format;
  format.FormatTag = 1;
  format.Channels = static_cast<uint16_t>(decoder.channels);
  format.SamplesPerSec = static_cast<uint32_t>(decoder.rate);
  // Two bytes per sample: stereo at 44100 Hz gives a BlockAlign of 4 and 176400 bytes per second.
  format.BlockAlign = static_cast<uint16_t>(decoder.channels * 2);
  format.AvgBytesPerSec = format.SamplesPerSec * format.BlockAlign;
  format.BitsPerSample = 16;
  return out.Finish(format) ? 0 : -500;
}
