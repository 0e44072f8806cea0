// What libav offers this machine's codec probe.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "core/device/audio_type.h"
#include "explorer/transcode/libav_steps.h"

// Answers by looking up codecs registered in the linked libavcodec, without opening one. For WMA
// it asks about version 2 alone; types other than MP3 and WMA get false.
bool LibavDecodes(int type) {
  if (type == AudioTypeMp3) return avcodec_find_decoder(AV_CODEC_ID_MP3) != nullptr;
  if (type == AudioTypeWma) return avcodec_find_decoder(AV_CODEC_ID_WMAV2) != nullptr;
  return false;
}

bool LibavEncodesWma() { return avcodec_find_encoder(AV_CODEC_ID_WMAV2) != nullptr; }

void QuietLibav() { av_log_set_level(AV_LOG_QUIET); }
