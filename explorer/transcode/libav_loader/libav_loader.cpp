// The steps on libav for the extension library: the module beside it, loaded on first use.
#include "core/util/beside_module.h"
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/libav_steps.h"

namespace {

// Forwards the conversion steps and codec questions to a separately loaded module through its
// table of function pointers. The functions have the same signatures as the libav implementations,
// so callers need not know which set they are linked with. The static module object is constructed
// at the first call of any of them and shared by all.
const LibavSteps* LoadedLibavSteps() {
  static BesideModule<const LibavSteps*> module(kLibavModule, kLibavModuleEntry,
                                                "no MP3 or WMA decoding, WMA encoding or sample conversion");
  return module.Get();
}

}  // namespace

int DecodeWithWmf(const std::string& source, const std::string& target, JobProgress& progress) {
  const LibavSteps* steps = LoadedLibavSteps();
  // Without the module the result is the code that the libav version gives for a source it has no
  // decoder for.
  return steps != nullptr ? steps->decode(source, target, progress) : -210;
}

int EncodeWmaWithWmf(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress) {
  const LibavSteps* steps = LoadedLibavSteps();
  // The same code as for a missing WMA encoder.
  return steps != nullptr ? steps->encodeWma(wav, target, vbr, value, progress) : -125;
}

int ConvertWithAcm(const std::string& source, const std::string& target, const WaveFormat& format,
                   JobProgress& progress) {
  const LibavSteps* steps = LoadedLibavSteps();
  // The same code as for a format that cannot be converted.
  return steps != nullptr ? steps->convert(source, target, format, progress) : -100;
}

int EncodeMp3WithAcm(const std::string& wav, const std::string& target, bool vbr, int32_t value,
                     JobProgress& progress) {
  const LibavSteps* steps = LoadedLibavSteps();
  return steps != nullptr ? steps->encodeMp3(wav, target, vbr, value, progress) : -100;
}

bool LibavDecodes(int type) {
  const LibavSteps* steps = LoadedLibavSteps();
  // Without the module the answer is no, so the probe needs no separate check for it.
  return steps != nullptr && steps->decodes(type);
}

bool LibavEncodesWma() {
  const LibavSteps* steps = LoadedLibavSteps();
  return steps != nullptr && steps->encodesWma();
}

// The module silences libav when it loads.
void QuietLibav() {}
