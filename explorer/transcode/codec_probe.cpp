/*
 * Answers codec questions from one process-wide probe: Find settles WAV itself and passes the
 * other types on, and FindDecoder and FindEncoder differ in the member function they hand it.
 */
#include "explorer/transcode/codec_probe.h"

#include <mutex>

#include "core/device/audio_type.h"

namespace {

std::mutex theProbeLock;
std::shared_ptr<CodecProbe> theProbe;

std::shared_ptr<CodecProbe> CurrentProbe() {
  std::lock_guard<std::mutex> guard(theProbeLock);
  return theProbe;
}

int Find(int type, std::string& name, bool (CodecProbe::*has)(int, std::string&)) {
  EnumerateCodecs();
  name.clear();
  if (type == AudioTypeWav) {
    name = kInternalWavSupport;
    return 1;
  }
  // This copy keeps the probe alive during the call even if SetCodecProbe replaces it meanwhile,
  // and the call runs without the lock.
  const std::shared_ptr<CodecProbe> probe = CurrentProbe();
  if (probe == nullptr || type < AudioTypeWav || type > AudioTypeFlac) return 0;
  std::string found;
  if (!((*probe).*has)(type, found)) return 0;
  name = std::move(found);
  return 1;
}

}  // namespace

void SetCodecProbe(std::shared_ptr<CodecProbe> probe) {
  std::lock_guard<std::mutex> guard(theProbeLock);
  theProbe = std::move(probe);
}

int FindDecoder(int type, std::string& name) { return Find(type, name, &CodecProbe::HasDecoder); }

int FindEncoder(int type, std::string& name) { return Find(type, name, &CodecProbe::HasEncoder); }

void EnumerateCodecs() {}
