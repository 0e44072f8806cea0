/*
 * Runs the conversions: a job picks its codec steps by audio type, hands them one JobProgress and
 * ends in Finish, which sends the closing event. RunDecodeJob and RunEncodeJob work on the calling
 * thread; CodecJobs wraps them in detached threads that own a copy of the job, so the outcome
 * reaches the caller through the event function alone. LibraryCodecProbe answers which codecs can
 * be used here, and InstallCodecJobs puts both objects in place for the process.
 */
#include "explorer/transcode/codec_jobs.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "core/device/audio_type.h"
#include "core/util/auto_library.h"
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/libav_steps.h"

namespace fs = std::filesystem;

namespace {

// A failure carries its code in both numbers: an unknown type arrives as kTranscodeFailed, -61,
// -61. The jobs send no event after this one.
int Finish(TranscodeEventFn events, void* owner, int result) {
  if (events != nullptr) {
    if (result >= 0)
      events(owner, kTranscodeDone, 100, 100);
    else
      events(owner, kTranscodeFailed, result, result);
  }
  return result;
}

bool CopyWav(const std::string& source, const std::string& target) {
  std::error_code error;
  return fs::copy_file(source, target, fs::copy_options::overwrite_existing, error) && !error;
}

// A decoded file whose header is not the standard format, converted to it through ".tmp".
int Normalise(const std::string& wav) {
  WaveFormat format;
  int64_t offset = 0;
  ReadWavFormat(wav, &format, &offset);
  if (SameWaveFormat(format, StandardPcmFormat())) return 0;
  const std::string temporary = wav + ".tmp";
  std::error_code error;
  // The result has to end up under the name it is read from, so the decoded file moves aside
  // first; if that fails, nothing is converted. Progress stays quiet because the decoder has
  // already reported its percent.
  fs::rename(wav, temporary, error);
  JobProgress quiet;
  const int result = error ? -1 : ConvertWithAcm(temporary, wav, StandardPcmFormat(), quiet);
  fs::remove(temporary, error);
  return result < 0 ? kJobNormaliseFailed : 0;
}

}  // namespace

int RunDecodeJob(const DecodeJob& job) {
  EnumerateCodecs();
  if (job.events != nullptr) job.events(job.owner, kTranscodeStarted, 0, 100);
  JobProgress progress(job.events, job.owner, job.step);
  int result = 0;
  switch (AudioTypeFromPath(job.source)) {
    case AudioTypeWav:
      result = CopyWav(job.source, job.target) ? 0 : kJobWavCopyFailed;
      break;
    case AudioTypeMp3:
    case AudioTypeWma:
      result = DecodeWithWmf(job.source, job.target, progress);
      break;
    case AudioTypeOgg:
      result = DecodeOggVorbis(job.source, job.target, progress);
      // Runs after a successful decode, and its result replaces the decoder's.
      if (result >= 0) result = Normalise(job.target);
      break;
    case AudioTypeFlac:
      result = DecodeFlac(job.source, job.target, progress);
      if (result >= 0) result = Normalise(job.target);
      break;
    default:
      result = kJobUnknownType;
      break;
  }
  return Finish(job.events, job.owner, result);
}

int RunEncodeJob(const EncodeJob& job) {
  EnumerateCodecs();
  WaveFormat format;
  int64_t offset = 0;
  ReadWavFormat(job.source, &format, &offset);
  const std::string temporary = job.target + ".tmp";
  std::string source = job.source;
  int result = 0;
  if (!SameWaveFormat(format, StandardPcmFormat())) {
    JobProgress quiet;
    source = temporary;
    // A failure here skips the switch below but still reaches Finish, so the started event is
    // followed by a failed one.
    if (ConvertWithAcm(job.source, temporary, StandardPcmFormat(), quiet) < 0) result = kJobNormaliseFailed;
  }
  if (job.events != nullptr) job.events(job.owner, kTranscodeStarted, 0, 100);
  JobProgress progress(job.events, job.owner, job.step);
  if (result == 0) {
    switch (job.type) {
      case AudioTypeWav:
        result = CopyWav(source, job.target) ? 0 : kJobWavCopyFailed;
        break;
      case AudioTypeMp3:
        result = EncodeMp3WithBe(source, job.target, job.vbr, job.value, progress);
        // Both encoders share one progress, so the percent does not fall back when the second
        // starts over. Its result replaces the first: -500 and then -100 is reported as -100.
        if (result < 0) result = EncodeMp3WithAcm(source, job.target, job.vbr, job.value, progress);
        break;
      case AudioTypeWma:
        result = EncodeWmaWithWmf(source, job.target, job.vbr, job.value, progress);
        break;
      default:
        result = kJobUnknownType;
        break;
    }
  }
  Finish(job.events, job.owner, result);
  std::error_code ignored;
  // Done whether or not a conversion took place; a missing file is no error for fs::remove.
  fs::remove(temporary, ignored);
  return result;
}

bool CodecJobs::StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events,
                               void* owner) {
  try {
    // The closure holds its own copies of the strings, so the caller's may go at once. The owner
    // is a bare pointer and has to last until the done or failed event.
    std::thread([job = DecodeJob{source, wav, events, owner}] { RunDecodeJob(job); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool CodecJobs::StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr,
                               int32_t value, TranscodeEventFn events, void* owner) {
  try {
    std::thread([job = EncodeJob{wav, target, type, vbr, value, events, owner}] { RunEncodeJob(job); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The name is set even when the answer is no; FindDecoder drops it in that case.
bool LibraryCodecProbe::HasDecoder(int type, std::string& name) {
  bool found = false;
  switch (type) {
    case AudioTypeMp3:
      found = LibavDecodes(type);
      name = "Windows Media Format";
      break;
    case AudioTypeWma:
      found = LibavDecodes(type);
      name = "Windows Media Format";
      break;
    case AudioTypeOgg:
      found = OggVorbisAvailable();
      name = "Ogg Vorbis Dynamic Library";
      break;
    case AudioTypeFlac:
      found = FlacAvailable();
      name = "FLAC Dynamic Library";
      break;
    default:
      break;
  }
  return found;
}

bool LibraryCodecProbe::HasEncoder(int type, std::string& name) {
  if (type == AudioTypeMp3) {
    AutoLibrary library;
    name = "BE Compatible Library";
    return library.Load(BeEncoderPath());  // the compression manager has no MP3 driver
  }
  if (type == AudioTypeWma) {
    name = "Windows Media Format";
    return LibavEncodesWma();
  }
  return false;
}

void InstallCodecJobs() {
  QuietLibav();
  SetTranscodeJobs(std::make_shared<CodecJobs>());
  SetCodecProbe(std::make_shared<LibraryCodecProbe>());
}
