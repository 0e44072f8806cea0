#include "explorer/tags/mp4_reader.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/device/audio_type.h"
#include "explorer/tags/id3_fields.h"

namespace {

constexpr size_t kScanBlock = 5000;
constexpr size_t kFirstBlock = 5024;
constexpr int64_t kMovieHeaderTail = 500000;
constexpr int64_t kUserDataTail = 1000000;
constexpr size_t kMaxItemContent = 1024;

struct Box {
  int64_t start = 0;  // the size field
  int64_t size = 0;   // header included
  int64_t End() const { return start + size; }
};

int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The first offset in `blocks` blocks of `blockBytes` (each overlapping the last by 4) from `start`
// where `pattern` stands and `accept` agrees.
std::optional<int64_t> FindPattern(const AudioFile& file, int64_t start, int blocks, size_t blockBytes,
                                   std::string_view pattern, const std::function<bool(int64_t)>& accept) {
  int64_t offset = start;
  for (int block = 0; block < blocks; ++block) {
    const std::vector<uint8_t> bytes = file.Read(offset, blockBytes);
    if (bytes.size() < 5) break;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      if (HasPatternAt(bytes, i, pattern) && accept(offset + static_cast<int64_t>(i))) {
        return offset + static_cast<int64_t>(i);
      }
    }
    if (bytes.size() < blockBytes) break;
    offset += static_cast<int64_t>(bytes.size()) - 4;
  }
  return std::nullopt;
}

// The box whose type stands at `typeAt`, when its size is at least `minSize` and it lies in the file.
std::optional<Box> BoxAt(const AudioFile& file, int64_t typeAt, int64_t minSize) {
  uint8_t size[4];
  if (typeAt < 4 || file.ReadAt(typeAt - 4, size, 4) != 4) return std::nullopt;
  const Box box{typeAt - 4, BigEndian32(size)};
  if (box.size < std::max<int64_t>(8, minSize) || box.End() > file.Size()) return std::nullopt;
  return box;
}

struct MovieHeader {
  uint32_t timeScale = 0;
  uint64_t duration = 0;
};

// "mvhd" at `typeAt`: version 0 holds 32-bit times, version 1 64-bit ones.
std::optional<MovieHeader> MovieHeaderAt(const AudioFile& file, int64_t typeAt) {
  const std::optional<Box> box = BoxAt(file, typeAt, 32);
  if (!box) return std::nullopt;
  const std::vector<uint8_t> bytes = file.Read(typeAt, 36);
  if (bytes.size() < 24) return std::nullopt;
  MovieHeader header;
  if (bytes[4] == 0 && box->size >= 28) {
    header.timeScale = BigEndian32(bytes.data() + 16);
    header.duration = BigEndian32(bytes.data() + 20);
  } else if (bytes[4] == 1 && box->size >= 40 && bytes.size() >= 36) {
    header.timeScale = BigEndian32(bytes.data() + 24);
    header.duration = BigEndian64(bytes.data() + 28);
  } else {
    return std::nullopt;
  }
  return header;
}

std::optional<MovieHeader> FindMovieHeader(const AudioFile& file) {
  std::optional<MovieHeader> header;
  auto accept = [&](int64_t at) { return (header = MovieHeaderAt(file, at)).has_value(); };
  if (FindPattern(file, 0, 1, kFirstBlock, "mvhd", accept)) return header;
  // 101 overlapping blocks reach the end of the last 500000 bytes (100 would leave out the last 400).
  if (FindPattern(file, std::max<int64_t>(0, file.Size() - kMovieHeaderTail), 101, kScanBlock, "mvhd", accept)) {
    return header;
  }
  return std::nullopt;
}

// "udta": first one whose first child is "meta" or "hnti" in the tail (or the whole of a small file),
// then any one from the start.
std::optional<Box> FindUserData(const AudioFile& file) {
  std::optional<Box> box;
  auto withMeta = [&](int64_t at) {
    box = BoxAt(file, at, 16);
    if (!box) return false;
    const std::vector<uint8_t> type = file.Read(at + 8, 4);
    return HasPatternAt(type, 0, "meta") || HasPatternAt(type, 0, "hnti");
  };
  const int64_t tail = file.Size() >= kUserDataTail ? file.Size() - kUserDataTail : 0;
  if (FindPattern(file, tail, 201, kScanBlock, "udta", withMeta)) return box;
  auto any = [&](int64_t at) { return (box = BoxAt(file, at, 8)).has_value(); };
  if (FindPattern(file, 0, 200, kScanBlock, "udta", any)) return box;
  return std::nullopt;
}

// A box header (size, type) at `at` inside `parentEnd`; std::nullopt when it does not fit there.
std::optional<std::pair<Box, std::string>> ChildAt(const AudioFile& file, int64_t at, int64_t parentEnd) {
  const std::vector<uint8_t> header = file.Read(at, 8);
  if (header.size() < 8 || at + 8 > parentEnd) return std::nullopt;
  const Box box{at, BigEndian32(header.data())};
  if (box.size < 8 || box.End() > parentEnd) return std::nullopt;
  return std::make_pair(box, std::string(reinterpret_cast<const char*>(header.data()) + 4, 4));
}

// One item of the list; `value` is its content past the "data" box header, type and locale words.
void ReadItem(const std::string& type, const std::vector<uint8_t>& value, _AUDIODATA& record) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  auto word = [&](size_t at) -> std::optional<uint16_t> {
    if (at + 2 > value.size()) return std::nullopt;
    return BigEndian16(value.data() + at);
  };
  static const std::pair<const char*, FixedText _AUDIODATA::*> kTexts[] = {
      {"\251nam", &_AUDIODATA::Title},    {"\251ART", &_AUDIODATA::Artist},   {"\251alb", &_AUDIODATA::Album},
      {"\251wrt", &_AUDIODATA::Composer}, {"\251grp", &_AUDIODATA::Grouping}, {"\251cmt", &_AUDIODATA::Comment},
      {"\251gen", &_AUDIODATA::Genre},
  };
  for (const auto& [name, field] : kTexts) {
    if (type == name) (record.*field).Assign(text.substr(0, text.find('\0')));
  }
  if (type == "\251day") record.Year = LeadingNumber(text);
  if (type == "gnre") {
    const std::optional<uint16_t> number = word(0);
    const char* name = number && *number >= 1 && *number <= 148 ? Id3v1GenreName(*number - 1) : nullptr;
    record.Genre.Assign(name != nullptr ? name : "");
  }
  if (type == "trkn" || type == "disk") {
    int32_t& number = type == "trkn" ? record.TrackNumber : record.DiscNumber;
    int32_t& count = type == "trkn" ? record.TrackCount : record.DiscCount;
    if (const std::optional<uint16_t> n = word(2)) number = *n;
    if (const std::optional<uint16_t> c = word(4)) count = *c;
  }
  if (type == "tmpo") {
    if (const std::optional<uint16_t> bpm = word(0)) record.Bpm = *bpm;
  }
  if (type == "cpil" && !value.empty()) record.Compilation = value[0];
}

// The items from `at` on, up to the end of the user data.
int ReadItems(const AudioFile& file, int64_t at, int64_t userDataEnd, _AUDIODATA& record) {
  while (at + 8 <= userDataEnd) {
    const std::optional<std::pair<Box, std::string>> item = ChildAt(file, at, userDataEnd);
    if (!item) return 0;
    const auto& [box, type] = *item;
    if (type == "free") {
      if (record.FileType == AudioTypeM4b) record.Genre.Assign("Audiobook");
      return 1;
    }
    const int64_t content = box.size - 8;
    if (type != "covr" && content <= static_cast<int64_t>(kMaxItemContent)) {
      const std::vector<uint8_t> bytes = file.Read(box.start + 8, static_cast<size_t>(content));
      if (bytes.size() >= 16) ReadItem(type, std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), record);
    }
    at = box.End();
  }
  return 1;
}

}  // namespace

int ReadMp4Info(const AudioFile& file, _AUDIODATA& record) {
  const int64_t size = file.Size();
  const std::optional<MovieHeader> movie = FindMovieHeader(file);
  if (!movie) return 0;
  const int64_t length = static_cast<int64_t>(movie->duration / (movie->timeScale == 0 ? 1 : movie->timeScale));
  record.Length = Clamp32(length);
  const int64_t divisor = std::max<int64_t>(record.Length, 1);
  record.Bitrate = Clamp32(size * 8 / 1000 / divisor);

  const std::optional<Box> userData = FindUserData(file);
  if (!userData) return 0;
  // The bit rate without the user data and about 300 bytes of other boxes per second.
  const int64_t audio = std::max<int64_t>(0, size - int64_t{record.Length} * 300 - userData->size);
  record.Bitrate = Clamp32(audio * 8 / 1000 / divisor);
  if (record.FileType == AudioTypeM4p && record.Bitrate < 135) record.Bitrate = 128;

  // The user data's children up to "meta" (a full box: 4 more bytes), its handler, the item list header.
  int64_t at = userData->start + 8;
  std::optional<std::pair<Box, std::string>> meta;
  for (;;) {
    meta = ChildAt(file, at, userData->End());
    if (!meta) return 0;
    if (meta->second == "meta") break;
    at = meta->first.End();
  }
  const int64_t metaEnd = meta->first.End();
  const std::optional<std::pair<Box, std::string>> handler = ChildAt(file, at + 12, metaEnd);
  if (!handler) return 0;
  at = handler->first.End();
  if (at + 8 > metaEnd) return 0;
  return ReadItems(file, at + 8, userData->End(), record);
}

int ReadMp4Info(const std::string& path, _AUDIODATA& record) {
  AudioFile file;
  return file.Open(path) ? ReadMp4Info(file, record) : 0;
}
