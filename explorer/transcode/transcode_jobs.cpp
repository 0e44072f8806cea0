/*
 * Keeps the installed jobs behind a mutex and forwards each start to them, turning a missing or
 * refusing implementation into a failure event on the calling thread.
 */
#include "explorer/transcode/transcode_jobs.h"

#include <mutex>

namespace {

std::mutex jobs_mutex;
std::shared_ptr<TranscodeJobs> installed_jobs;

// Returns a counted copy, so the lock is free again before a job starts and the object outlives
// the call even if SetTranscodeJobs replaces it meanwhile.
std::shared_ptr<TranscodeJobs> Jobs() {
  std::lock_guard lock(jobs_mutex);
  return installed_jobs;
}

}  // namespace

void SetTranscodeJobs(std::shared_ptr<TranscodeJobs> jobs) {
  std::lock_guard lock(jobs_mutex);
  installed_jobs = std::move(jobs);
}

void StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events, void* owner) {
  const std::shared_ptr<TranscodeJobs> jobs = Jobs();
  if (jobs == nullptr || !jobs->StartDecodeJob(source, wav, events, owner))
    events(owner, kTranscodeFailed, kTranscodeNoJobs, kTranscodeNoJobs);
}

void StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value,
                    TranscodeEventFn events, void* owner) {
  const std::shared_ptr<TranscodeJobs> jobs = Jobs();
  if (jobs == nullptr || !jobs->StartEncodeJob(wav, target, type, vbr, value, events, owner))
    events(owner, kTranscodeFailed, kTranscodeNoJobs, kTranscodeNoJobs);
}
