// A channel on an emulated player (the Stellan flash player 0x500E by default), on the virtual clock, with
// the helpers the channel tests share: memory streams, a recording observer and a connection whose control
// requests can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orulib/channels/stellan_channel.h"
#include "orulib/base/text.h"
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

// A memory source holding `bytes` whose Length announces `announced`.
class MisannouncedSource : public oru::BufferStream {
 public:
  explicit MisannouncedSource(uint32_t announced) : announced_(announced) {}
  oru::OruResult Length(uint32_t* length) override {
    *length = announced_;
    return oru::ORU_S_OK;
  }

 private:
  uint32_t announced_;
};

// A memory source whose reads fail from byte `good` on.
class FailingSource : public oru::BufferStream {
 public:
  explicit FailingSource(uint32_t good) : good_(good) {}
  oru::OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    uint32_t position = 0;
    GetPosition(&position);
    if (position >= good_) {
      *count = 0;
      return oru::OruFromErrno(5);
    }
    return BufferStream::Read(buffer, std::min(length, good_ - position), count);
  }

 private:
  uint32_t good_;
};

// `stream` holding `bytes`, at position 0.
template <class T>
oru::RefPtr<oru::BufferStream> Holding(T* stream, const Bytes& bytes) {
  oru::RefPtr<oru::BufferStream> held(stream);
  uint32_t count = 0;
  if (!bytes.empty()) held->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &count);
  held->Seek(0);
  return held;
}

// Collects the files of a listing as copies; stops after `keep` files when it is set.
class FileList : public oru::OruEnumCallback {
 public:
  bool OnItem(const oru::OruInfoBase& info) override {
    oru::OruInfoFile copy;
    copy = static_cast<const oru::OruInfoFile&>(info);
    files.push_back(copy);
    return keep < 0 || static_cast<int>(files.size()) < keep;
  }
  std::vector<uint32_t> Fids() const {
    std::vector<uint32_t> out;
    for (const auto& f : files) out.push_back(f.GetUInt32("fid"));
    return out;
  }
  std::vector<oru::OruInfoFile> files;
  int keep = -1;
};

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

// Writes every call as a line; cookies are 1000 + the FID.
class ContentRecorder : public oru::OruContentCallback {
 public:
  bool OnStorage(const oru::OruInfoStorage& info) override {
    events.push_back("storage " + info.GetString("name"));
    return storages_left < 0 || --storages_left > 0;
  }
  bool OnFile(uint16_t storage, const oru::OruInfoFile& info, uint32_t* cookie) override {
    const uint32_t fid = info.GetUInt32("fid");
    *cookie = 1000 + fid;
    events.push_back(oru::StringPrintf("file %u:%x %s", storage, fid, info.GetString("name").c_str()));
    return stop_at_fid != fid;
  }
  bool OnRootPlaylist(uint16_t, const oru::OruInfoFile&, uint32_t*) override {
    events.push_back("root playlist");
    return true;
  }
  void OnPlaylist(uint32_t playlist, const std::vector<uint32_t>& entries) override {
    std::string line = oru::StringPrintf("playlist %u:", playlist);
    for (uint32_t cookie : entries) line += oru::StringPrintf(" %u", cookie);
    events.push_back(line);
  }

  std::vector<std::string> events;
  int storages_left = -1;      // OnStorage answers false once this reaches 0
  uint32_t stop_at_fid = ~0u;  // OnFile answers false for this FID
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

  // A channel of class T (Stellan unless told) on its own opened connection (the player must not be open
  // elsewhere).
  template <class T = oru::OruChannelStellan>
  std::unique_ptr<T> Open() {
    auto hw = std::make_unique<HookedHardware>(player_);
    hardware_ = hw.get();
    EXPECT_EQ(hw->Open(), oru::ORU_S_OK);
    return std::make_unique<T>(std::move(hw), player_->ProductId());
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
