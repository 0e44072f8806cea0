#include "orulib/device/stream.h"

namespace oru {
namespace {

// Rounds in a row that may move nothing before the loops give up.
constexpr int kIdleRounds = 3;

}  // namespace

OruResult Stream::EnsureRead(void* buffer, uint32_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  int idle = 0;
  while (done < length) {
    uint32_t n = 0;
    const OruResult r = Read(bytes + done, length - done, &n);
    if (OruFailed(r)) return r;
    if (n > length - done) return ORU_E_FAIL;  // a stream that claims more than it was asked for
    done += n;
    if (done == length) break;
    if (r == ORU_S_FALSE) return ORU_E_SHORT;
    idle = n == 0 ? idle + 1 : 0;
    if (idle == kIdleRounds) return ORU_E_SHORT;
  }
  return ORU_S_OK;
}

OruResult Stream::EnsureWrite(const void* buffer, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  int idle = 0;
  while (done < length) {
    uint32_t n = 0;
    const OruResult r = Write(bytes + done, length - done, &n);
    if (OruFailed(r)) return r;
    if (n > length - done) return ORU_E_FAIL;
    done += n;
    idle = n == 0 ? idle + 1 : 0;
    if (idle == kIdleRounds) return ORU_E_SHORT;
  }
  return ORU_S_OK;
}

}  // namespace oru
