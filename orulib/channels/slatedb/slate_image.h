// The Slate players' catalogue image: a sequence of 24-bit words (3 bytes each, least significant first)
// holding a header, eight sorted and grouped indexes, the track, playlist and other-file records and the
// FID table. SlateImage is a read-only view of one image, bound to the object that owns the image (there
// is no process-wide current image). Every read is bounded by the image's end: a word beyond it reads as
// none, a text is cut at the end, a 16-byte value beyond it reads as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace oru {

inline constexpr uint32_t kSlateNone = 0xFFFFFF;
inline constexpr uint32_t kSlateMagic = 0x819A55;
inline constexpr uint32_t kSlateVersion = 3;
inline constexpr uint32_t kSlateMaxWords = 0xFFFFFF;  // references are 24 bits; 0xFFFFFF means none
inline constexpr uint32_t kSlateOtherBit = 0x800000;  // FID table entry of a playlist or other-file record
inline constexpr uint32_t kSlateHeaderWords = 20;
inline constexpr int kSlateIndexCount = 8;
inline constexpr int kSlateTuneFields = 16;
inline constexpr int kSlateOtherFields = 4;
inline constexpr uint32_t kSlateKindPlaylist = 6;
inline constexpr uint32_t kSlateKindOther = 7;

// Result codes of the reading functions.
inline constexpr int kSlateOk = 0;
inline constexpr int kSlateOutOfRange = 1;
inline constexpr int kSlateWrongMode = 2;
inline constexpr int kSlateAbsent = 4;
inline constexpr int kSlateInvalid = 6;

// Head names of the eight indexes, in index order.
inline constexpr std::array<const char*, kSlateIndexCount> kSlateIndexNames = {
    "title", "source", "artist", "genre", "year", "date", "playlist", "taxi"};

// Whether index i holds integers (year, date) rather than texts.
constexpr bool SlateIndexIsInteger(int index) { return index == 4 || index == 5; }

enum class SlateFieldType { kText, kInteger, kBytes16 };
// Type of tune field f (0 to 15): 0-3 and 7 text, 15 the 16-byte value, the rest integers.
SlateFieldType SlateTuneFieldType(int field);

// Bounded word access over `words` words at `data`.
struct SlateWords {
  const uint8_t* data = nullptr;
  uint32_t words = 0;

  uint32_t Word(uint64_t index) const;
  // The text at word `index`, up to its zero byte or the image's end.
  std::string_view Text(uint64_t index) const;
  // Words a text of `length` bytes takes.
  static uint32_t TextWords(size_t length) { return static_cast<uint32_t>(length / 3 + 1); }
  std::array<uint8_t, 16> Bytes16(uint64_t index) const;
};

// A field or node value: the member the value's type names is set.
struct SlateValue {
  uint32_t integer = 0;
  std::string_view text;  // points into the image
  std::array<uint8_t, 16> bytes{};
};

struct SlateIterator {
  uint32_t node = kSlateNone;
  uint32_t position = 0;  // within the node's FID list
  int index = 0;
  int mode = 0;
};

class SlateImage {
 public:
  // Makes `image` (size bytes, size / 3 words; not owned, must outlive its use) the image of this view.
  // Returns kSlateInvalid when the pointer is null or the magic or version is wrong (the image is set all
  // the same, but every read refuses it). (nullptr, 0) clears the view.
  int SetCurrent(const uint8_t* image, uint32_t size);
  int GetCurrent(const uint8_t** image) const;
  int GetSize(uint32_t* size) const;
  bool valid() const { return valid_; }

  // The FID table entry of FID / 16 (the FID's low 4 bits are ignored), or none.
  uint32_t FindRecord(uint32_t fid) const;
  // Field `field` of the FID's record (0 to 15 for tracks, 0 to 3 for the others).
  int GetField(uint32_t fid, int field, SlateValue* out) const;

  // Mode 0: value nodes of the index; mode 1: every FID of its value nodes; mode 2: head, then groups.
  int IterStart(SlateIterator* it, int mode, int index) const;
  int IterNext(SlateIterator* it) const;
  int IterKey(const SlateIterator& it, uint32_t* fid) const;
  int IterValue(const SlateIterator& it, SlateValue* out) const;

 private:
  void NodeValue(uint32_t node, int index, SlateValue* out) const;

  SlateWords image_;
  bool valid_ = false;
};

}  // namespace oru
