// Every command against a player that answers with random bytes: each ends with a result code, within
// bounded (virtual) time, and never reads or writes outside its buffers (run under the sanitizers).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "orulib/protocol/protocol.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {
namespace {

using namespace oru;

// Answers control requests with random replies and reads with random frames of random length; takes every
// write. Now and then a step fails or times out.
class RandomPeer : public OruHardware {
 public:
  // The seed alone decides the whole conversation: replies, frame lengths and failures are drawn
  // from one generator, so a seed that fails can be run again with the same outcome as long as the
  // order of the calls stays the same.
  explicit RandomPeer(uint32_t seed) : random_(seed) {}

  OruResult Open() override { return ORU_S_OK; }
  OruResult Close() override { return ORU_S_OK; }
  // Fills all twelve bytes first and then overwrites a part in three of four cases. Byte() % 4 ==
  // 3 leaves the noise as it is, and the other cases still leave random bytes around the word they
  // set, so a good first word can come with a meaningless second one.
  OruResult ControlRequest(uint8_t request, uint16_t, uint16_t, uint8_t reply[12]) override {
    // Leaves before the reply is touched, so the caller's reply buffer keeps whatever it held.
    if (Chance(20)) return ORU_E_DEVICE_GONE;
    for (int i = 0; i < 12; ++i) reply[i] = Byte();
    switch (Byte() % 4) {  // often a meaningful word
      case 0: WriteLE32(reply, 1); break;
      // Imitates a player that echoes the setup block: 0xC0 followed by the request number.
      case 1: reply[0] = 0xC0, reply[1] = request; break;
      case 2: WriteLE32(reply + 4, 0x80000101); break;
    }
    return ORU_S_OK;
  }
  OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override {
    *count = 0;
    // The time-out has to cost virtual time. A command that retries until a deadline would
    // otherwise spin here without the clock moving, and a time-out of 0 is raised to the minimum
    // for the same reason.
    if (Chance(30)) {
      OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
      return ORU_E_TIMEOUT;
    }
    static const char* const kFrames[] = {"SORUDATA", "SORUDONE", "SORURDY.", "SORUCRCF", "SORUFULL", "SORUPR5",
                                          "SORUDBSE", "SORUNOFL", "P50", "%", "$", "SORUFMTD"};
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The draw is 1 to 70000 bytes, capped by the size asked for. A 64-byte read is therefore
    // nearly always filled, while a 16384-byte read is cut short more often.
    const uint32_t n = std::min<uint32_t>(size, 1 + random_() % 70000);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = Byte();
    if (Chance(2)) {
      const char* frame = kFrames[random_() % std::size(kFrames)];
      // Copies the text without its terminator over the noise, so "$" is followed by a random
      // state byte and "P50" by random characters. With n = 5, "SORUDATA" arrives as "SORUD".
      std::memcpy(bytes, frame, std::min<size_t>(n, strlen(frame)));
    }
    *count = n;
    return Chance(40) ? ORU_S_FALSE : ORU_S_OK;
  }
  // The two draws are independent: a write can succeed with a count of 0, or time out although the
  // full size is reported as taken.
  OruResult Send(const void*, uint32_t size, uint32_t* count, uint32_t) override {
    *count = Chance(10) ? 0 : size;
    return Chance(40) ? ORU_E_TIMEOUT : ORU_S_OK;
  }
  std::unique_ptr<OruHardware> Clone() override { return nullptr; }
  OruResult GetProductId(uint32_t* id) override {
    *id = 0x500E;
    return ORU_S_OK;
  }
  std::string GetName() override { return "Win32@random"; }
  std::string GetPath() override { return "random"; }

 private:
  uint8_t Byte() { return static_cast<uint8_t>(random_()); }
  // True once in one_in draws on average; one_in must not be 0, as it is the divisor.
  bool Chance(int one_in) { return random_() % one_in == 0; }
  std::mt19937 random_;
};

TEST(ProtocolGarbage, EveryCommandEndsWithAResult) {
  ScopedVirtualClock clock;
  // One buffer is both source and destination for the commands, so it must hold the largest block
  // among them. It is not cleared in between: later commands send what earlier ones have read.
  std::vector<uint8_t> buffer(kOruFileBlockSize, 0);
  uint32_t word = 0;
  int32_t state = 0;
  char nugget[5];
  uint8_t* b = buffer.data();
  const std::vector<std::function<OruResult(OruProtocol&)>> commands = {
      [&](OruProtocol& p) { return p.OruWaitReady(); },
      [&](OruProtocol& p) { return p.OruGetResponse(nugget, 5000); },
      [&](OruProtocol& p) { return p.OruCheckResponse("SORURDY", 5000); },
      [&](OruProtocol& p) { return p.OruCommGetStatus(&word); },
      [&](OruProtocol& p) { return p.OruCommGetDeviceInfo(b); },
      [&](OruProtocol& p) { return p.OruCommGetCodecInfo(1, b); },
      [&](OruProtocol& p) { return p.OruCommLock(); },
      [&](OruProtocol& p) { return p.OruCommUnlock(); },
      [&](OruProtocol& p) { return p.OruCommGetStorageInfo(0, b); },
      [&](OruProtocol& p) { return p.OruCommGetFileInfo(0, 3, b); },
      [&](OruProtocol& p) { return p.OruCommFormat(0); },
      [&](OruProtocol& p) { return p.OruCommWriteFileStart(0); },
      [&](OruProtocol& p) { return p.OruCommReplaceFileStart(0); },
      [&](OruProtocol& p) { return p.OruCommRewriteFileInfo(0); },
      [&](OruProtocol& p) { return p.OruCommReadFileStart(0, b); },
      [&](OruProtocol& p) { return p.OruCommGetButtons(&word); },
      [&](OruProtocol& p) { return p.OruCommDeleteFile(0, b); },
      [&](OruProtocol& p) { return p.OruCommSetPrefs(b); },
      [&](OruProtocol& p) { return p.OruCommGetPrefs(b); },
      [&](OruProtocol& p) { return p.OruCommGetIdList(b, 128); },
      [&](OruProtocol& p) { return p.OruCommGetBattery(&word); },
      [&](OruProtocol& p) { return p.OruCommSendAndConfirm(1, 2); },
      [&](OruProtocol& p) { return p.OruCommGetDiskIdentity(b); },
      [&](OruProtocol& p) { return p.OruCommGetPowerOnTime(&word); },
      [&](OruProtocol& p) { return p.OruCommDisplayString("text", 1); },
      [&](OruProtocol& p) { return p.OruCommWriteFileBlock(b); },
      [&](OruProtocol& p) { return p.OruCommWriteFileBlockWithLength(b, 9000); },
      [&](OruProtocol& p) { return p.OruCommWriteFileInfo(b); },
      [&](OruProtocol& p) { return p.OruCommStopWrite(); },
      [&](OruProtocol& p) { return p.OruCommReadFileBlock(b); },
      [&](OruProtocol& p) { return p.OruCommWaitFormatUpdate(&word); },
      [&](OruProtocol& p) { return p.OruCommReadDatabaseStart(&word); },
      [&](OruProtocol& p) { return p.OruCommReadDatabaseBlock(b, &word); },
      [&](OruProtocol& p) { return p.OruCommWriteDatabaseBlock(b, 500); },
      [&](OruProtocol& p) { return p.OruCommWriteDatabaseClose(); },
      [&](OruProtocol& p) { return p.OruCommWriteFirmwareStart(9000, &state, nullptr); },
      [&](OruProtocol& p) { return p.OruCommWriteFirmwareBlock(b, &state); },
  };
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    // The peer must be declared before the protocol. The protocol's destructor still sends unlock
    // requests for locks it holds, so the peer has to be destroyed last.
    RandomPeer peer(seed);
    OruProtocol protocol(&peer);
    // The commands share one protocol object, so locks taken by one command carry over to the
    // next, and the order of the list is part of what a seed replays.
    for (const auto& command : commands) {
      const OruResult r = command(protocol);
      EXPECT_TRUE(r == ORU_S_OK || r == ORU_S_FALSE || OruFailed(r)) << r;
    }
    EXPECT_LE(word, 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace oru_test
