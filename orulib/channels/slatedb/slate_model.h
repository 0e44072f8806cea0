// SlateDatabaseModel: a Slate player's catalogue in memory as plain records keyed by FID. It parses an
// image read from the player into records and builds a complete new image from the records; the records
// are the truth, the image is derived. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orulib/channels/slatedb/slate_image.h"

namespace oru {

// Result codes of the model.
inline constexpr int kSlateModelOk = 0;
inline constexpr int kSlateBadKind = 1;
inline constexpr int kSlateFidInUse = 3;
inline constexpr int kSlateNoRecord = 4;
inline constexpr int kSlateBadImage = 6;
inline constexpr int kSlateNoMemory = 7;  // also: the image would pass the 24-bit limits

// One field: the member its type names is used.
struct SlateField {
  std::string text;
  int32_t integer = 0;
  std::array<uint8_t, 16> bytes{};
};

using SlateTuneFields = std::array<SlateField, kSlateTuneFields>;
using SlateOtherFields = std::array<SlateField, kSlateOtherFields>;  // name, kind, length >> 20, length & 0xFFFFF

struct SlateTune {
  SlateTuneFields fields;
  std::array<uint32_t, 6> value_node{};  // as the last build placed them
  std::array<uint32_t, 6> group_node{};
  uint32_t position = kSlateNone;
};

struct SlateOther {
  SlateOtherFields fields;
  uint32_t value_node = kSlateNone;
  uint32_t group_node = kSlateNone;
  uint32_t position = kSlateNone;
};

// Text order of the indexes: leading characters that are not letters or digits are skipped, the rest
// compare upper-cased byte by byte with every other ASCII character counting as a space; bytes from 0x80
// count as letters and compare by their unsigned value. A text that ends first sorts first.
int SlateCompareText(std::string_view a, std::string_view b);
// The text as the indexes tell texts apart: two texts compare equal under SlateCompareText exactly when
// their keys are equal (the catalogue keeps one spelling for all of them).
std::string SlateTextKey(std::string_view text);
// The group key of a value of index i: first letter or digit upper-cased ("?" when there is none or when
// the first is not ASCII) for the text indexes 0, 1, 2, 6, 7; the decade ("1990s") of a year below 9999;
// empty otherwise.
std::string SlateGroupKey(int index, const SlateField& value);

class SlateDatabaseModel {
 public:
  SlateDatabaseModel() = default;
  SlateDatabaseModel(const SlateDatabaseModel&) = delete;
  SlateDatabaseModel& operator=(const SlateDatabaseModel&) = delete;

  // Empties the maps and releases the image.
  void Clear();

  // Replaces the contents with the records of `image` (size bytes; not kept). Checks the magic, the
  // version and that every count, reference and text start lies within `size`; returns kSlateBadImage
  // (model left empty) for an image that fails them.
  int Parse(const uint8_t* image, uint32_t size);

  // Builds a new image from the records and keeps it; *image stays valid until the next Build or Clear.
  // kSlateNoMemory when it cannot be allocated or would pass the 24-bit limits; the previous image is then
  // kept unchanged.
  int Build(const uint8_t** image, uint32_t* size);

  int AddTune(uint32_t fid, const SlateTuneFields& fields);
  int UpdateTune(uint32_t fid, const SlateTuneFields& fields);
  int AddOther(uint32_t fid, const SlateOtherFields& fields);
  int UpdateOther(uint32_t fid, const SlateOtherFields& fields);
  int DeleteRecord(uint32_t fid);
  // Whether one of the three maps holds this FID.
  bool HasRecord(uint32_t fid) const;

  const std::map<uint32_t, SlateTune>& tunes() const { return tunes_; }
  const std::map<uint32_t, SlateOther>& others(uint32_t kind) const {
    return kind == kSlateKindPlaylist ? playlists_ : files_;
  }

 private:
  std::map<uint32_t, SlateOther>* OthersOfKind(int32_t kind);

  std::vector<uint8_t> image_;
  std::map<uint32_t, SlateTune> tunes_;
  std::map<uint32_t, SlateOther> playlists_;
  std::map<uint32_t, SlateOther> files_;
};

}  // namespace oru
