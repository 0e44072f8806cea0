// Audio files built byte by byte for the tag reader tests, the fuzz seeds and the benchmark: ID3v1
// and ID3v2 tags (2.2 to 2.4, UTF-16, compressed and unsynchronised frames), MPEG audio frames with
// Xing and VBRI headers, MP4 boxes and WAV chunks.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tag_fixtures {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void PutBig(Bytes& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
inline void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutSynchsafe(Bytes& out, uint32_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((value >> shift) & 0x7F));
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Append(out, part);
  return out;
}
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// --- ID3 text field payloads (encoding byte first) ---

inline Bytes Latin1Text(std::string_view latin1) {
  Bytes out = {0};
  Append(out, latin1);
  return out;
}
inline Bytes Utf8Text(std::string_view utf8) {
  Bytes out = {3};
  Append(out, utf8);
  return out;
}
// UTF-16 with a byte-order mark, little-endian or big-endian, from UTF-16 units.
inline Bytes Utf16Text(std::u16string_view units, bool littleEndian = true) {
  Bytes out = {1};
  out.push_back(littleEndian ? 0xFF : 0xFE);
  out.push_back(littleEndian ? 0xFE : 0xFF);
  for (char16_t u : units) {
    if (littleEndian) {
      PutLittle(out, u, 2);
    } else {
      PutBig(out, u, 2);
    }
  }
  return out;
}
// COMM: encoding, language, empty description, text (Latin-1).
inline Bytes CommentPayload(std::string_view text) {
  Bytes out = {0, 'e', 'n', 'g', 0};
  Append(out, text);
  return out;
}
// POPM: e-mail, rating, 32-bit counter.
inline Bytes PopularimeterPayload(uint8_t rating, uint32_t counter) {
  Bytes out;
  Append(out, std::string_view("me@example.org", 15));
  out.push_back(rating);
  PutBig(out, counter, 4);
  return out;
}
// RVA2: identification, then one channel (type 1, master) with its 16-bit adjustment and no peak.
inline Bytes RelativeVolumePayload(int16_t adjustment) {
  Bytes out = {'t', 'r', 'a', 'c', 'k', 0, 1};
  PutBig(out, static_cast<uint16_t>(adjustment), 2);
  out.push_back(0);
  return out;
}

// --- ID3v2 ---

class Id3v2 {
 public:
  explicit Id3v2(uint8_t major) : major_(major) {}

  // A frame with its payload as stored (flags as the version writes them).
  Id3v2& Frame(std::string_view id, const Bytes& payload, uint16_t flags = 0) {
    Append(frames_, id);
    if (major_ == 2) {
      PutBig(frames_, payload.size(), 3);
    } else if (major_ >= 4) {
      PutSynchsafe(frames_, static_cast<uint32_t>(payload.size()));
    } else {
      PutBig(frames_, payload.size(), 4);
    }
    if (major_ > 2) PutBig(frames_, flags, 2);
    Append(frames_, payload);
    return *this;
  }
  // A frame compressed with zlib: version 2.3 puts the inflated size first; version 2.4 flags a data
  // length indicator (synchsafe) as well.
  Id3v2& Compressed(std::string_view id, const Bytes& payload) {
    Bytes data;
    if (major_ >= 4) {
      PutSynchsafe(data, static_cast<uint32_t>(payload.size()));
    } else {
      PutBig(data, payload.size(), 4);
    }
    Append(data, Deflate(payload));
    return Frame(id, data, major_ >= 4 ? 0x0009 : 0x0080);
  }
  Id3v2& Padding(size_t bytes) {
    padding_ = bytes;
    return *this;
  }
  // Tag-level unsynchronisation (versions 2.2 and 2.3): every 0xFF is followed by an inserted 0x00
  // where the next byte would be 0x00 or start a false sync.
  Id3v2& Unsynchronised() {
    unsync_ = true;
    return *this;
  }
  // A version 2.3 extended header of 6 bytes (no CRC) and 4 of padding size.
  Id3v2& ExtendedHeader() {
    extended_ = true;
    return *this;
  }
  // Replaces the size the header states (hostile tags).
  Id3v2& StatedSize(uint32_t size) {
    statedSize_ = size;
    return *this;
  }

  Bytes Build() const {
    Bytes body;
    if (extended_) {
      PutBig(body, 6, 4);
      PutBig(body, 0, 2);
      PutBig(body, 0, 4);
    }
    Append(body, frames_);
    body.resize(body.size() + padding_, 0);
    uint8_t flags = 0;
    if (unsync_) {
      Bytes out;
      for (size_t i = 0; i < body.size(); ++i) {
        out.push_back(body[i]);
        if (body[i] == 0xFF && (i + 1 == body.size() || body[i + 1] == 0 || (body[i + 1] & 0xE0) == 0xE0)) {
          out.push_back(0);
        }
      }
      body = out;
      flags |= 0x80;
    }
    if (extended_) flags |= 0x40;
    Bytes tag = {'I', 'D', '3', major_, 0, flags};
    PutSynchsafe(tag, statedSize_ ? *statedSize_ : static_cast<uint32_t>(body.size()));
    Append(tag, body);
    return tag;
  }

 private:
  uint8_t major_;
  Bytes frames_;
  size_t padding_ = 0;
  bool unsync_ = false;
  bool extended_ = false;
  std::optional<uint32_t> statedSize_;
};

// --- ID3v1 (version 1.1 when track is not 0) ---

inline Bytes Id3v1(std::string_view title, std::string_view artist, std::string_view album, std::string_view year,
                   std::string_view comment, uint8_t track, uint8_t genre) {
  Bytes out = {'T', 'A', 'G'};
  auto field = [&](std::string_view text, size_t size) {
    Bytes f(size, 0);
    std::copy_n(text.begin(), std::min(size, text.size()), f.begin());
    Append(out, f);
  };
  field(title, 30);
  field(artist, 30);
  field(album, 30);
  field(year, 4);
  field(comment, track != 0 ? 28 : 30);
  if (track != 0) {
    out.push_back(0);
    out.push_back(track);
  }
  out.push_back(genre);
  return out;
}

// --- MPEG audio ---

// A layer III frame header: MPEG-1 (version bits 3) or MPEG-2 (2), bit-rate index, sample-rate index.
inline Bytes FrameHeader(int version, int rateIndex, int sampleIndex) {
  return {0xFF, static_cast<uint8_t>(0xE0 | (version << 3) | (1 << 1) | 1),
          static_cast<uint8_t>((rateIndex << 4) | (sampleIndex << 2)), 0x44};
}
// The length of a layer III frame without padding.
inline size_t FrameLength(int version, int rateIndex, int sampleIndex) {
  static const int kMpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kMpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kMpeg1Samples[] = {44100, 48000, 32000};
  static const int kMpeg2Samples[] = {22050, 24000, 16000};
  if (version == 3) return 144000 * kMpeg1Rates[rateIndex] / kMpeg1Samples[sampleIndex];
  return 72000 * kMpeg2Rates[rateIndex] / kMpeg2Samples[sampleIndex];
}
// `bytes` of audio: back-to-back frames (headers, silence), the last one cut at the end.
inline Bytes CbrAudio(size_t bytes, int version = 3, int rateIndex = 9, int sampleIndex = 0) {
  Bytes out(bytes, 0);
  const Bytes header = FrameHeader(version, rateIndex, sampleIndex);
  const size_t step = FrameLength(version, rateIndex, sampleIndex);
  for (size_t at = 0; at + 4 <= bytes; at += step) std::copy(header.begin(), header.end(), out.begin() + at);
  return out;
}
// `bytes` of 128 kbit/s audio whose first frame holds a Xing header (after 32 bytes of side
// information) or a VBRI header (32 bytes after the frame header) with the frame count given.
inline Bytes VbrAudio(size_t bytes, uint32_t frames, bool vbri = false, int sampleIndex = 0) {
  Bytes out = FrameHeader(3, 9, sampleIndex);
  out.resize(4 + 32, 0);
  if (vbri) {
    Append(out, "VBRI");
    PutBig(out, 1, 2);   // version
    PutBig(out, 0, 2);   // delay
    PutBig(out, 50, 2);  // quality
    PutBig(out, bytes, 4);
    PutBig(out, frames, 4);
  } else {
    Append(out, "Xing");
    PutBig(out, 3, 4);  // frames and bytes present
    PutBig(out, frames, 4);
    PutBig(out, bytes, 4);
  }
  const size_t first = std::min(bytes, FrameLength(3, 9, sampleIndex));
  out.resize(first, 0);
  Append(out, CbrAudio(bytes - first, 3, 9, sampleIndex));
  return out;
}

// --- MP4 boxes ---

inline Bytes Box(std::string_view type, const Bytes& content) {
  Bytes out;
  PutBig(out, content.size() + 8, 4);
  Append(out, type);
  Append(out, content);
  return out;
}
inline Bytes MovieHeader(uint32_t timeScale, uint64_t duration, bool version1 = false) {
  Bytes content = {static_cast<uint8_t>(version1 ? 1 : 0), 0, 0, 0};
  if (version1) {
    PutBig(content, 0, 8);  // creation
    PutBig(content, 0, 8);  // modification
    PutBig(content, timeScale, 4);
    PutBig(content, duration, 8);
  } else {
    PutBig(content, 0, 4);
    PutBig(content, 0, 4);
    PutBig(content, timeScale, 4);
    PutBig(content, duration, 4);
  }
  content.resize(content.size() + 80, 0);  // rate, volume, matrix, next track id
  return Box("mvhd", content);
}
// An item holding one "data" box: type word, locale word, value.
inline Bytes Item(std::string_view type, uint32_t dataType, const Bytes& value) {
  Bytes data;
  PutBig(data, dataType, 4);
  PutBig(data, 0, 4);
  Append(data, value);
  return Box(type, Box("data", data));
}
inline Bytes TextItem(std::string_view type, std::string_view text) {
  Bytes value;
  Append(value, text);
  return Item(type, 1, value);
}
inline Bytes PairItem(std::string_view type, uint16_t number, uint16_t count) {
  Bytes value = {0, 0};
  PutBig(value, number, 2);
  PutBig(value, count, 2);
  PutBig(value, 0, 2);
  return Item(type, 0, value);
}
inline Bytes NumberItem(std::string_view type, uint64_t number, int bytes) {
  Bytes value;
  PutBig(value, number, bytes);
  return Item(type, 21, value);
}
// udta { meta { hdlr, ilst { items }, free } }
inline Bytes UserData(const Bytes& items, bool withFree = true) {
  Bytes handler = {0, 0, 0, 0, 0, 0, 0, 0, 'm', 'd', 'i', 'r', 'a', 'p', 'p', 'l'};
  handler.resize(handler.size() + 9, 0);
  Bytes meta = {0, 0, 0, 0};
  Append(meta, Box("hdlr", handler));
  Append(meta, Box("ilst", items));
  if (withFree) Append(meta, Box("free", Zeros(16)));
  return Box("udta", Box("meta", meta));
}
// trak { mdia { mdhd, hdlr "soun", minf { stbl { stsd { mp4a { esds } } } } } }: an AAC track of the given
// length, as players and other libraries read it (the readers here do not).
inline Bytes AudioTrack(uint32_t sampleRate, uint32_t seconds, uint32_t bitrate) {
  Bytes mdhd = {0, 0, 0, 0};
  PutBig(mdhd, 0, 8);
  PutBig(mdhd, sampleRate, 4);
  PutBig(mdhd, uint64_t{sampleRate} * seconds, 4);
  PutBig(mdhd, 0x55C4, 2);
  PutBig(mdhd, 0, 2);
  Bytes hdlr = {0, 0, 0, 0, 0, 0, 0, 0, 's', 'o', 'u', 'n'};
  hdlr.resize(hdlr.size() + 13, 0);
  Bytes esds = {0, 0, 0, 0, 0x03, 25, 0, 1, 0, 0x04, 17, 0x40, 0x15, 0, 0, 0};
  PutBig(esds, bitrate, 4);
  PutBig(esds, bitrate, 4);
  Append(esds, Bytes{0x05, 2, 0x12, 0x10, 0x06, 1, 0x02});
  Bytes mp4a = Zeros(6);
  PutBig(mp4a, 1, 2);   // data reference
  PutBig(mp4a, 0, 8);   // version, revision, vendor
  PutBig(mp4a, 2, 2);   // channels
  PutBig(mp4a, 16, 2);  // sample size
  PutBig(mp4a, 0, 4);
  PutBig(mp4a, uint64_t{sampleRate} << 16, 4);
  Append(mp4a, Box("esds", esds));
  Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
  Append(stsd, Box("mp4a", mp4a));
  const Bytes minf = Box("minf", Concat({Box("smhd", Zeros(8)), Box("stbl", Box("stsd", stsd))}));
  return Box("trak", Box("mdia", Concat({Box("mdhd", mdhd), Box("hdlr", hdlr), minf})));
}

// ftyp, moov { mvhd, track, udta }, mdat; with `moovAtEnd` the mdat comes first.
inline Bytes Mp4File(const Bytes& movieHeader, const Bytes& userData, size_t audioBytes, bool moovAtEnd = false,
                     const Bytes& track = {}) {
  Bytes ftyp;
  Append(ftyp, "M4A ");
  PutBig(ftyp, 0, 4);
  Append(ftyp, "M4A mp42isom");
  const Bytes moov = Box("moov", Concat({movieHeader, track, userData}));
  const Bytes mdat = Box("mdat", Bytes(audioBytes, 0x55));
  return moovAtEnd ? Concat({Box("ftyp", ftyp), mdat, moov}) : Concat({Box("ftyp", ftyp), moov, mdat});
}

// --- WAV ---

inline Bytes Chunk(std::string_view id, const Bytes& content, bool pad = true) {
  Bytes out;
  Append(out, id);
  PutLittle(out, content.size(), 4);
  Append(out, content);
  if (pad && content.size() % 2 == 1) out.push_back(0);
  return out;
}
inline Bytes FormatChunkContent(uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
  Bytes out;
  PutLittle(out, 1, 2);
  PutLittle(out, channels, 2);
  PutLittle(out, rate, 4);
  PutLittle(out, uint64_t{rate} * channels * bits / 8, 4);
  PutLittle(out, channels * bits / 8, 2);
  PutLittle(out, bits, 2);
  out.resize(size, 0);
  return out;
}
inline Bytes RiffFile(const Bytes& chunks, std::optional<uint32_t> statedSize = std::nullopt) {
  Bytes out;
  Append(out, "RIFF");
  PutLittle(out, statedSize ? *statedSize : chunks.size() + 4, 4);
  Append(out, "WAVE");
  Append(out, chunks);
  return out;
}

}  // namespace tag_fixtures
