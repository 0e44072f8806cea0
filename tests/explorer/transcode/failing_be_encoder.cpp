// A BladeEnc encoder library whose streams open but fail their first chunk. Each call appends its
// name and a newline to the file named by FERROW_TEST_BE_LOG.
#include <cstdio>
#include <cstdlib>

#include "explorer/transcode/be_encoder_api.h"

#define BE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char* call) {
  if (const char* path = std::getenv("FERROW_TEST_BE_LOG")) {
    if (std::FILE* file = std::fopen(path, "a")) {
      std::fprintf(file, "%s\n", call);
      std::fclose(file);
    }
  }
}

}  // namespace

BE_EXPORT BeError beInitStream(BeConfig*, uint32_t* samples, uint32_t* bufferSize, BeStream* stream) {
  Log("init");
  *samples = 2304;
  *bufferSize = 16384;
  *stream = 7;
  return kBeSuccessful;
}

BE_EXPORT BeError beEncodeChunk(BeStream, uint32_t, const int16_t*, uint8_t*, uint32_t*) {
  Log("chunk");
  return kBeInvalidParameters;
}

BE_EXPORT BeError beDeinitStream(BeStream, uint8_t*, uint32_t* written) {
  Log("deinit");
  *written = 0;
  return kBeSuccessful;
}

BE_EXPORT BeError beCloseStream(BeStream) {
  Log("close");
  return kBeSuccessful;
}

BE_EXPORT BeError beWriteVBRHeader(const char*) {
  Log("vbrheader");
  return kBeSuccessful;
}
