// A codec probe whose decoders and encoders the test names, installed for the life of the object.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "explorer/transcode/codec_probe.h"

namespace explorer_test {

class FakeCodecProbe : public CodecProbe {
 public:
  std::map<int, std::string> decoders;  // audio type -> name
  std::map<int, std::string> encoders;

  bool HasDecoder(int type, std::string& name) override { return Find(decoders, type, name); }
  bool HasEncoder(int type, std::string& name) override { return Find(encoders, type, name); }

 private:
  static bool Find(const std::map<int, std::string>& codecs, int type, std::string& name) {
    const auto it = codecs.find(type);
    if (it == codecs.end()) return false;
    name = it->second;
    return true;
  }
};

// Installs a fresh FakeCodecProbe and removes it again.
class ScopedFakeCodecProbe {
 public:
  ScopedFakeCodecProbe() : probe_(std::make_shared<FakeCodecProbe>()) { SetCodecProbe(probe_); }
  ~ScopedFakeCodecProbe() { SetCodecProbe(nullptr); }
  ScopedFakeCodecProbe(const ScopedFakeCodecProbe&) = delete;
  ScopedFakeCodecProbe& operator=(const ScopedFakeCodecProbe&) = delete;
  FakeCodecProbe* operator->() { return probe_.get(); }

 private:
  std::shared_ptr<FakeCodecProbe> probe_;
};

}  // namespace explorer_test
