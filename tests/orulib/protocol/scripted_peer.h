// A scripted player for the protocol's unit tests: an OruHardware that plays a script of steps in order
// and checks every byte the host writes. A control request or a write that differs from the script is a
// test failure; a read past the script times out (on the library's clock).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "orulib/device/timeval.h"
#include "orulib/protocol/frames.h"
#include "orulib/transport/hardware.h"

namespace oru_test {

using Bytes = std::vector<uint8_t>;

// A 64-byte frame holding `text` (zero-filled).
inline Bytes TextFrame64(const std::string& text) {
  Bytes f(64, 0);
  std::memcpy(f.data(), text.data(), std::min<size_t>(text.size(), 64));
  return f;
}

// A 12-byte control reply with the two words.
inline std::array<uint8_t, 12> Reply(uint32_t word, uint32_t second = 0) {
  std::array<uint8_t, 12> r{};
  oru::WriteLE32(r.data(), word);
  oru::WriteLE32(r.data() + 4, second);
  return r;
}

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

class ScriptedPeer : public oru::OruHardware {
 public:
  struct Step {
    enum Kind { kControl, kWrite, kRead } kind = kControl;
    uint8_t request = 0;
    uint16_t value = 0, index = 0;
    std::array<uint8_t, 12> reply{};
    Bytes bytes;
    size_t done = 0;
    oru::OruResult result = oru::ORU_S_OK;
  };

  // The host sends vendor request `request` with `value` and `index`; the player answers `reply`.
  ScriptedPeer& Control(uint8_t request, uint16_t value, uint16_t index, std::array<uint8_t, 12> reply) {
    Step s;
    s.kind = Step::kControl;
    s.request = request, s.value = value, s.index = index, s.reply = reply;
    steps_.push_back(s);
    return *this;
  }
  ScriptedPeer& Control(uint8_t request, uint16_t value = 0, uint16_t index = 0, uint32_t word = 1) {
    return Control(request, value, index, Reply(word));
  }
  // The host sends vendor request `request`; the connection fails with `result`.
  ScriptedPeer& ControlFails(uint8_t request, uint16_t value, uint16_t index, oru::OruResult result) {
    Control(request, value, index, Reply(0));
    steps_.back().result = result;
    return *this;
  }
  // The ready poll answered "ready".
  ScriptedPeer& Ready() { return Control(oru::kCmdWaitReady); }
  // The host writes exactly these bytes (in one or more calls).
  ScriptedPeer& Write(Bytes bytes) {
    Step s;
    s.kind = Step::kWrite;
    s.bytes = std::move(bytes);
    steps_.push_back(s);
    return *this;
  }
  ScriptedPeer& WriteFrame(const std::string& text) { return Write(TextFrame64(text)); }
  // The player sends these bytes.
  ScriptedPeer& Read(Bytes bytes) {
    Step s;
    s.kind = Step::kRead;
    s.bytes = std::move(bytes);
    steps_.push_back(s);
    return *this;
  }
  ScriptedPeer& ReadFrame(const std::string& text) { return Read(TextFrame64(text)); }
  // The next read fails with `result` (a time-out sleeps its time first).
  ScriptedPeer& ReadFails(oru::OruResult result) {
    Step s;
    s.kind = Step::kRead;
    s.result = result;
    steps_.push_back(s);
    return *this;
  }

  bool Finished() const { return steps_.empty(); }
  size_t Left() const { return steps_.size(); }
  int Controls() const { return controls_; }

  oru::OruResult Open() override { return oru::ORU_S_OK; }
  oru::OruResult Close() override { return oru::ORU_S_OK; }
  std::unique_ptr<oru::OruHardware> Clone() override { return nullptr; }
  oru::OruResult GetProductId(uint32_t* id) override {
    *id = 0x500E;
    return oru::ORU_S_OK;
  }
  std::string GetName() override { return "Win32@scripted"; }
  std::string GetPath() override { return "scripted"; }

  oru::OruResult ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override {
    ++controls_;
    if (steps_.empty() || steps_.front().kind != Step::kControl) {
      ADD_FAILURE() << "unexpected control request 0x" << std::hex << int(request) << " (" << Expecting() << ")";
      return oru::ORU_E_FAIL;
    }
    Step s = steps_.front();
    steps_.pop_front();
    EXPECT_EQ(s.request, request) << "control request";
    EXPECT_EQ(s.value, value) << "value of request 0x" << std::hex << int(request);
    EXPECT_EQ(s.index, index) << "index of request 0x" << std::hex << int(request);
    std::memcpy(reply, s.reply.data(), 12);
    return s.result;
  }

  oru::OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override {
    *count = 0;
    last_read_timeout_ = timeout_ms;
    if (steps_.empty()) {
      oru::OruSleep(std::max(timeout_ms, oru::kMinimumTimeoutMs));
      return oru::ORU_E_TIMEOUT;
    }
    Step& s = steps_.front();
    if (s.kind != Step::kRead) {
      ADD_FAILURE() << "unexpected read (" << Expecting() << ")";
      return oru::ORU_E_FAIL;
    }
    if (s.result != oru::ORU_S_OK) {
      const oru::OruResult r = s.result;
      steps_.pop_front();
      if (r == oru::ORU_E_TIMEOUT) oru::OruSleep(std::max(timeout_ms, oru::kMinimumTimeoutMs));
      return r;
    }
    const size_t n = std::min<size_t>(size, s.bytes.size() - s.done);
    std::memcpy(buffer, s.bytes.data() + s.done, n);
    s.done += n;
    *count = static_cast<uint32_t>(n);
    if (s.done == s.bytes.size()) steps_.pop_front();
    return oru::ORU_S_OK;
  }

  oru::OruResult Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override {
    *count = 0;
    last_write_timeout_ = timeout_ms;
    if (steps_.empty() || steps_.front().kind != Step::kWrite) {
      ADD_FAILURE() << "unexpected write of " << size << " bytes (" << Expecting() << ")";
      return oru::ORU_E_FAIL;
    }
    Step& s = steps_.front();
    const size_t n = std::min<size_t>(size, s.bytes.size() - s.done);
    if (std::memcmp(buffer, s.bytes.data() + s.done, n) != 0 || n < size) {
      ADD_FAILURE() << "written bytes differ from the script at offset " << s.done;
      steps_.pop_front();
      return oru::ORU_E_FAIL;
    }
    s.done += n;
    *count = static_cast<uint32_t>(n);
    if (s.done == s.bytes.size()) steps_.pop_front();
    return oru::ORU_S_OK;
  }

  uint32_t LastReadTimeout() const { return last_read_timeout_; }
  uint32_t LastWriteTimeout() const { return last_write_timeout_; }

 private:
  std::string Expecting() const {
    if (steps_.empty()) return "script finished";
    const Step& s = steps_.front();
    if (s.kind == Step::kControl) return "expecting control 0x" + ToHex(s.request);
    return s.kind == Step::kWrite ? "expecting a write" : "expecting a read";
  }
  static std::string ToHex(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
  }

  std::deque<Step> steps_;
  int controls_ = 0;
  uint32_t last_read_timeout_ = 0;
  uint32_t last_write_timeout_ = 0;
};

}  // namespace oru_test
