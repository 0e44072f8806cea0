// A Stellan channel on an emulated flash player (0x500E by default), on the virtual clock, with the helpers
// the channel tests share: memory streams, a recording observer and a connection whose control requests can
// be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orulib/channels/stellan_channel.h"
#include "orulib/msc/buffer_stream.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Content(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

// A memory source holding `bytes`, at position 0.
inline oru::RefPtr<oru::BufferStream> Source(const Bytes& bytes) {
  oru::RefPtr<oru::BufferStream> stream(new oru::BufferStream());
  uint32_t count = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &count);
  stream->Seek(0);
  return stream;
}

// The bytes written to a memory sink.
inline Bytes Written(oru::BufferStream* sink) {
  uint32_t length = 0;
  sink->Length(&length);
  Bytes out(length);
  sink->Seek(0);
  if (length) sink->EnsureRead(out.data(), length);
  return out;
}

// The flash player without the capability flags `cleared` (0x4000 utf8, 0x10000 file_replace, 0x20000
// playlists).
inline PlayerPersonality FlashWithout(uint32_t cleared) {
  PlayerPersonality p = FlashPersonality();
  p.capability_flags &= ~cleared;
  return p;
}

// Records every progress call; `answer` decides the answer by call number (0 when not set).
class RecordingObserver : public oru::OruTransferObserver {
 public:
  oru::OruResult Progress(uint32_t done, uint32_t total) override {
    calls.emplace_back(done, total);
    return answer ? answer(calls.size()) : oru::ORU_S_OK;
  }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  std::function<oru::OruResult(size_t call)> answer;
};

// An emulated connection whose control requests answer `control_failure` while it is set.
class HookedHardware : public EmulatedHardware {
 public:
  using EmulatedHardware::EmulatedHardware;
  oru::OruResult ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override {
    if (control_failure) return *control_failure;
    return EmulatedHardware::ControlRequest(request, value, index, reply);
  }
  std::optional<oru::OruResult> control_failure;
};

class ChannelTest : public ::testing::Test {
 protected:
  explicit ChannelTest(PlayerPersonality personality = FlashPersonality())
      : player_(std::make_shared<EmulatedPlayer>("emu:1", std::move(personality))) {}

  // A Stellan channel on its own opened connection (the player must not be open elsewhere).
  std::unique_ptr<oru::OruChannelStellan> Open() {
    auto hw = std::make_unique<HookedHardware>(player_);
    hardware_ = hw.get();
    EXPECT_EQ(hw->Open(), oru::ORU_S_OK);
    return std::make_unique<oru::OruChannelStellan>(std::move(hw), player_->ProductId());
  }

  // The player is left as a clean host leaves it: nothing open, no lock, no protocol error.
  void ExpectClean() {
    EXPECT_TRUE(player_->IsIdle());
    EXPECT_EQ(player_->LockCount(), 0);
    EXPECT_EQ(player_->ProtocolErrors(), std::vector<std::string>{});
  }

  ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
  HookedHardware* hardware_ = nullptr;  // the last opened channel's connection
};

}  // namespace oru_test
