/*
 * Turns single bulk transfers, which may move fewer bytes than asked, into whole ones by repeating
 * them from where the last one stopped.
 */
#include "orulib/transport/hardware.h"

namespace oru {
namespace {

// Rounds in a row without a byte moved before a transfer counts as ended early.
constexpr int kIdleRounds = 3;

template <class Step>
OruResult MoveExact(uint32_t length, Step step) {
  uint32_t done = 0;
  int idle = 0;
  OruResult result = ORU_S_OK;
  while (done < length) {
    uint32_t count = 0;
    result = step(done, length - done, &count);
    if (result != ORU_S_OK) break;
    // Keeps a too large count from pushing done past length, where length - done would wrap
    // around.
    if (count > length - done) count = length - done;
    done += count;
    // Only empty rounds in a row count: 0, 0, 5, 0, 0, 0 stops at the sixth call, not the fourth.
    idle = count == 0 ? idle + 1 : 0;
    if (idle >= kIdleRounds) break;
  }
  if (OruFailed(result)) return result;
  return done < length ? ORU_E_SHORT : result;
}

}  // namespace

OruResult ReadExact(OruHardware* hardware, void* buffer, uint32_t length, uint32_t timeout_ms) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return MoveExact(length, [&](uint32_t done, uint32_t left, uint32_t* count) {
    return hardware->FillBuffer(bytes + done, left, count, timeout_ms);
  });
}

OruResult WriteExact(OruHardware* hardware, const void* buffer, uint32_t length, uint32_t timeout_ms) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return MoveExact(length, [&](uint32_t done, uint32_t left, uint32_t* count) {
    return hardware->Send(bytes + done, left, count, timeout_ms);
  });
}

}  // namespace oru
