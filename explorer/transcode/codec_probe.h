// Which decoders and encoders this machine offers for each audio type.
//
// WAV is always there ("Internal WAV Support"); every other type is asked of the installed probe,
// which the conversion jobs provide (they know their libraries). Without a probe only WAV is found.
// All functions may run on any thread.
#pragma once

#include <memory>
#include <string>

inline constexpr const char* kInternalWavSupport = "Internal WAV Support";

// The conversion jobs' view of their codecs. Each answer is taken afresh (a library that appears or
// goes away changes the next answer).
class CodecProbe {
 public:
  virtual ~CodecProbe() = default;
  // Whether a decoder of the audio type (never WAV) is available; `name` receives its name.
  virtual bool HasDecoder(int type, std::string& name) = 0;
  // Whether an encoder of the audio type (never WAV) is available; `name` receives its name.
  virtual bool HasEncoder(int type, std::string& name) = 0;
};

// Installs the probe (null: only WAV). The probe must be safe to call from any thread.
void SetCodecProbe(std::shared_ptr<CodecProbe> probe);

// 1 and the decoder's name when the audio type can be decoded, else 0 with `name` emptied.
int FindDecoder(int type, std::string& name);
// 1 and the encoder's name when the audio type can be encoded, else 0 with `name` emptied.
int FindEncoder(int type, std::string& name);

// Makes the system's codec drivers known to the process once. There are none to register here: the
// codecs are libraries the probe finds by itself, so this does nothing.
void EnumerateCodecs();
