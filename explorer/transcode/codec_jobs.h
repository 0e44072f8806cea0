// The conversion jobs on this machine's codecs: decoding any supported file to the intermediate WAV
// and encoding that WAV into the target type, each on a worker thread of its own, and the codec
// probe that tells which of them are available.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/transcode/codec_probe.h"
#include "explorer/transcode/transcode_event.h"
#include "explorer/transcode/transcode_jobs.h"

// The percent between progress reports of the jobs the transfer engine starts.
inline constexpr int kTranscodeProgressStep = 5;

struct DecodeJob {
  std::string source;
  std::string target;  // the WAV file
  TranscodeEventFn events = nullptr;
  void* owner = nullptr;
  int step = kTranscodeProgressStep;
};

struct EncodeJob {
  std::string source;  // the WAV file
  std::string target;
  int type = 0;  // the target's audio type
  bool vbr = false;
  int32_t value = 0;  // VBR quality or CBR kbit/s
  TranscodeEventFn events = nullptr;
  void* owner = nullptr;
  int step = kTranscodeProgressStep;
};

// The jobs' bodies, run on the calling thread: event 0, the codec steps by type, then event 2 (result
// 0 or above) or event 3 with the code. Return the result.
//
// Decoding: a WAV source is copied, MP3 and WMA go through libav, Ogg and FLAC through their
// libraries; a decoded stream of another rate, channel count or sample size is converted to the
// standard format through target + ".tmp". Encoding: a source not in the standard format is converted
// through target + ".tmp" first (kJobNormaliseFailed when that fails); MP3 goes through the encoder
// library and, when that fails, the compression manager; the ".tmp" file is always deleted.
int RunDecodeJob(const DecodeJob& job);
int RunEncodeJob(const EncodeJob& job);

// TranscodeJobs on worker threads (each job owns its record; nothing is shared between jobs).
class CodecJobs : public TranscodeJobs {
 public:
  bool StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events,
                      void* owner) override;
  bool StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value,
                      TranscodeEventFn events, void* owner) override;
};

// The codecs of this machine: MP3 and WMA decoding and WMA encoding on libav ("Windows Media
// Format"), Ogg Vorbis and FLAC when their configured libraries load, MP3 encoding when the encoder
// library loads. Each answer loads afresh and frees what it loaded.
class LibraryCodecProbe : public CodecProbe {
 public:
  bool HasDecoder(int type, std::string& name) override;
  bool HasEncoder(int type, std::string& name) override;
};

// Installs CodecJobs and LibraryCodecProbe for the process, and silences libav's own log.
void InstallCodecJobs();
