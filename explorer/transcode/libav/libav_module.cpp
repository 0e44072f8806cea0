// ferrow_libav.so: the steps on libav for the extension library, which loads it on first use.
#include "explorer/transcode/codec_steps.h"
#include "explorer/transcode/libav_steps.h"

extern "C" __attribute__((visibility("default"))) const LibavSteps* FerrowLibavSteps() {
  static const LibavSteps steps = [] {
    QuietLibav();
    return LibavSteps{DecodeWithWmf, EncodeWmaWithWmf, ConvertWithAcm, EncodeMp3WithAcm, LibavDecodes,
                      LibavEncodesWma};
  }();
  return &steps;
}
