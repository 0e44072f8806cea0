// The codec steps of the conversion jobs: each turns one file into another and reports progress
// through the job's event function. Each returns 0 or a negative error code, runs on the job's
// worker thread and touches only its own files.
//
// Decoders write the intermediate WAV: StandardPcmFormat under a 44-byte header.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/tags/wav_reader.h"
#include "explorer/transcode/transcode_event.h"

// Failure codes of the jobs themselves (the steps have their own).
inline constexpr int kJobWavCopyFailed = -60;
inline constexpr int kJobUnknownType = -61;
inline constexpr int kJobNormaliseFailed = -62;
inline constexpr int kJobStreamError = -63;  // a decoder error in the middle of the stream
inline constexpr int kJobTruncatedOgg = -64;

// PCM, 2 channels, 44100 Hz, 176400 bytes per second, block align 4, 16 bits.
WaveFormat StandardPcmFormat();
bool SameWaveFormat(const WaveFormat& a, const WaveFormat& b);

// Reports a step's progress: event 1 with the percent of `total` that `done` is, rounded down to a
// multiple of the step, whenever that grows (input read in large blocks would skip most multiples).
// Without an event function it reports nothing.
class JobProgress {
 public:
  JobProgress() = default;
  JobProgress(TranscodeEventFn events, void* owner, int step) : events_(events), owner_(owner), step_(step) {}
  void Report(int64_t done, int64_t total);

 private:
  TranscodeEventFn events_ = nullptr;
  void* owner_ = nullptr;
  int step_ = 5;
  int last_ = 0;
};

// Converts the PCM WAV `source` (8, 16, 24 or 32-bit integer or 32-bit float samples, any rate, 1 to
// 8 channels) into a WAV of `format` (16-bit PCM, 1 or 2 channels) at `target`. -100: no conversion
// between the formats (any compressed target: there is no MP3 driver); -400 the conversion failed;
// -500 a file error.
int ConvertWithAcm(const std::string& source, const std::string& target, const WaveFormat& format,
                   JobProgress& progress);
// The compression manager's MP3 encoding: builds the MPEG layer 3 format of the bitrate (VBR: the
// quality index 0..13 picks it) and converts to it, which no driver here accepts: -100.
int EncodeMp3WithAcm(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress);
// The bitrate of the compression manager's VBR quality index 0..13 (320 down to 32), 0 outside.
int32_t AcmVbrBitrate(int32_t index);

// MP3 or WMA (anything libavformat reads) into the intermediate WAV. -300 the source cannot be
// opened, -210 it has no audio stream that can be decoded, -220 no conversion to the standard format,
// -500 a file error, kJobStreamError a read or decode failure before the end of the stream.
int DecodeWithWmf(const std::string& source, const std::string& target, JobProgress& progress);

// The Windows Media format index of a target: VBR by quality (10->5, 25->4, 75->2, 90->1, 98->0,
// else 3), CBR by kbit/s (32->33, 48->32, 64->31, 80->30, 96->29, 160->27, 192->26, 256->25,
// 320->24, else 28).
int WmaFormatIndex(bool vbr, int32_t value);
// The constant bitrate in kbit/s of a format index (0..5 and 24..33), 0 for any other.
int32_t WmaFormatBitrate(int index);
// A standard WAV into a WMA (version 2, constant bitrate of the format index) file. -125 no WMA
// encoder, -600 the encoder refuses the format, -1500 a source that is not in the standard format,
// -1700 the target cannot be created, -1800 or -2200 the writer fails, -2300 a file error.
int EncodeWmaWithWmf(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress);

// The MP3 encoder library (kBeEncoderLibrary in the shared program folder's lib folder). -100 it does
// not load, -200 a function is missing, -300 the stream does not open, -450 the source cannot be
// read, -500 a chunk fails, -550 the end of the stream fails, -600 a file error.
int EncodeMp3WithBe(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                    JobProgress& progress);
// Where EncodeMp3WithBe loads the library from.
std::string BeEncoderPath();

// Ogg Vorbis (every stream of a chain) into a WAV of the stream's rate and channels, 16-bit.
// -50 libogg or libvorbis not available, -74 the source or -75 the target cannot be opened, -100 not
// Ogg, -200 to -600 a bad first stream header, kJobStreamError a hole in the data or a chained stream
// of another format, kJobTruncatedOgg the file ends inside a stream, -500 a file error.
int DecodeOggVorbis(const std::string& source, const std::string& target, JobProgress& progress);
bool OggVorbisAvailable();

// FLAC into a WAV of the stream's rate and channels, samples in whole bytes. -50 libFLAC not
// available, -200 the target cannot be created, -100 no decoder, -300 the source does not open as
// FLAC, -400 its length cannot be had, kJobStreamError a decoding error or fewer samples than the
// stream declares, -500 a file error.
int DecodeFlac(const std::string& source, const std::string& target, JobProgress& progress);
bool FlacAvailable();
