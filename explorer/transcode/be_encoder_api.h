// The BladeEnc interface of MP3 encoder libraries: the configuration record and the five functions
// the encoding job resolves by name. Our own library on libmp3lame (be_encoder/) exports them.
//
// Records are laid out as the interface defines them (packed, little-endian); a stream handle is
// an opaque number the library hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr const char* kBeEncoderLibrary = "be_encoder.so";

using BeError = uint32_t;
using BeStream = uint64_t;

inline constexpr BeError kBeSuccessful = 0;
inline constexpr BeError kBeInvalidFormat = 1;
inline constexpr BeError kBeInvalidParameters = 2;
inline constexpr BeError kBeNoMoreHandles = 3;
inline constexpr BeError kBeInvalidHandle = 4;
inline constexpr BeError kBeBufferTooSmall = 5;

inline constexpr uint32_t kBeConfigLame = 256;  // BeConfig::Config: the LAME record follows
inline constexpr int32_t kBeModeStereo = 0;
inline constexpr int32_t kBeModeJointStereo = 1;
inline constexpr int32_t kBeModeDualChannel = 2;
inline constexpr int32_t kBeModeMono = 3;
inline constexpr uint32_t kBeMpeg2 = 0;
inline constexpr uint32_t kBeMpeg1 = 1;
inline constexpr int32_t kBeNoPreset = -1;
inline constexpr int32_t kBeVbrMethodNone = -1;
inline constexpr int32_t kBeVbrMethodDefault = 0;
inline constexpr int32_t kBeVbrMethodOld = 1;
inline constexpr int32_t kBeVbrMethodNew = 2;
inline constexpr int32_t kBeVbrMethodMtrh = 3;
inline constexpr int32_t kBeVbrMethodAbr = 4;

#pragma pack(push, 1)
// The LAME configuration record (structure version 1, 331 bytes with its kind).
struct BeConfig {
  uint32_t Config = 0;  // kBeConfigLame
  uint32_t StructVersion = 0;
  uint32_t StructSize = 0;  // sizeof(BeConfig)
  uint32_t SampleRate = 0;
  uint32_t ReSampleRate = 0;  // 0: the input rate
  int32_t Mode = 0;           // kBeMode...
  uint32_t Bitrate = 0;       // kbit/s; the minimum with VBR
  uint32_t MaxBitrate = 0;    // kbit/s, VBR only
  int32_t Preset = 0;
  uint32_t MpegVersion = 0;
  uint32_t PsyModel = 0;
  uint32_t Emphasis = 0;
  int32_t Private = 0;
  int32_t Crc = 0;
  int32_t Copyright = 0;
  int32_t Original = 0;
  int32_t WriteVbrHeader = 0;
  int32_t EnableVbr = 0;
  int32_t VbrQuality = 0;  // 0 (best) .. 9
  uint32_t VbrAbrBps = 0;
  int32_t VbrMethod = 0;
  int32_t NoReservoir = 0;
  int32_t StrictIso = 0;
  uint16_t Quality = 0;
  uint8_t Reserved[255 - 4 * 4 - 2] = {};
};
#pragma pack(pop)
static_assert(sizeof(BeConfig) == 331);
static_assert(offsetof(BeConfig, Mode) == 20);
static_assert(offsetof(BeConfig, WriteVbrHeader) == 64);
static_assert(offsetof(BeConfig, Quality) == 92);
static_assert(std::is_trivially_copyable_v<BeConfig>);

extern "C" {
// Opens a stream for `config`; `samples` receives how many 16-bit samples (all channels) a chunk
// takes, `bufferSize` the output buffer size a chunk or the end of the stream needs.
using BeInitStreamFn = BeError (*)(BeConfig* config, uint32_t* samples, uint32_t* bufferSize, BeStream* stream);
// Encodes `count` interleaved 16-bit samples (at most a chunk) into `output`; `written` receives
// the bytes.
using BeEncodeChunkFn = BeError (*)(BeStream stream, uint32_t count, const int16_t* samples, uint8_t* output,
                                    uint32_t* written);
// Flushes the stream's last frames into `output`.
using BeDeinitStreamFn = BeError (*)(BeStream stream, uint8_t* output, uint32_t* written);
// Frees the stream. Its VBR header is kept for beWriteVBRHeader.
using BeCloseStreamFn = BeError (*)(BeStream stream);
// Writes the last closed VBR stream's header frame over the first frame of the MP3 file `path`.
using BeWriteVbrHeaderFn = BeError (*)(const char* path);
}
