// The conversion jobs a transfer starts: decoding a file to WAV and encoding a WAV into a target
// type, each on a worker thread that reports through a TranscodeEventFn. (The tag write into the
// converted file is the watched write of core/player/watched_tag_write.h.)
//
// The codec side installs its jobs; without them every job fails at once (kTranscodeNoJobs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "explorer/transcode/transcode_event.h"

// The error code of a job that could not start (no jobs installed, or the job refused to start).
inline constexpr int32_t kTranscodeNoJobs = -1;

class TranscodeJobs {
 public:
  virtual ~TranscodeJobs() = default;
  // Starts decoding `source` into the WAV file `wav`; false when no job was started (no event then).
  virtual bool StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events,
                              void* owner) = 0;
  // Starts encoding `wav` into `target` of the audio type, VBR with quality `value` or CBR at `value`
  // kbit/s; false when no job was started.
  virtual bool StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value,
                              TranscodeEventFn events, void* owner) = 0;
};

// Installs the jobs (null: none). They must be safe to call from any thread.
void SetTranscodeJobs(std::shared_ptr<TranscodeJobs> jobs);

// The installed jobs' operations. A job that cannot start reports kTranscodeFailed with
// kTranscodeNoJobs to `events` before the call returns, so a caller always gets one end event.
void StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events, void* owner);
void StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value,
                    TranscodeEventFn events, void* owner);
