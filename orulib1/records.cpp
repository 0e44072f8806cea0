/*
 * Translates between raw player blocks and the record structs, field by field at fixed offsets.
 * FileInfoFromDesc and FileDescFromInfo are the two directions for a file: the common header goes
 * through ReadHeader and WriteHeader, then the layout decides where the texts sit. A disk
 * descriptor embeds a 256-byte entry with the same offsets that LoadFromDiskDatabase uses on a
 * separate one. The descriptor writers zero the whole descriptor first, because the helpers leave
 * some bytes unwritten.
 */
#include "orulib1/records.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "orulib/channels/desc_fields.h"
#include "orulib/base/log.h"
#include "orulib/base/text.h"
#include "orulib/protocol/frames.h"

namespace orucom {
namespace {

using oru::ReadLE32;
using oru::WriteLE32;

uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct TypeName {
  uint32_t code;
  const char* text;
};
// Lookup for writing. It differs from the reading table below: i2c is accepted as text here, but a
// stored kTypeI2c code reads back as its four characters, ORUX, and pref is produced only on
// reading.
constexpr TypeName kTextToCode[] = {
    {kTypeMp3, "mp3"}, {kTypeWma, "wma"}, {kTypeAac, "aac"}, {kTypeI2c, "i2c"}, {kTypeBinary, "binary"}};
constexpr TypeName kCodeToText[] = {
    {kTypeMp3, "mp3"}, {kTypeWma, "wma"}, {kTypeAac, "aac"}, {kTypeBinary, "binary"}, {kTypePref, "pref"}};

const char* KnownText(uint32_t code) {
  for (const TypeName& t : kCodeToText) {
    if (t.code == code) return t.text;
  }
  return nullptr;
}

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

bool IsUtf8(const uint8_t* desc, bool utf8) { return utf8 || (ReadLE32(desc + 20) & kFileFlagUtf8) != 0; }

// Four ASCII digits, thousands first; zeros for a year of 0 or less.
void WriteYear(uint8_t* p, int32_t year) {
  // Nothing is written here, so the zeros come from the descriptor having been cleared beforehand.
  if (year <= 0) return;
  // Keeps four digits, so each byte stays within '0' to '9': 12024 is stored as 2024.
  const int32_t y = year % 10000;
  p[0] = static_cast<uint8_t>('0' + y / 1000);
  p[1] = static_cast<uint8_t>('0' + y / 100 % 10);
  p[2] = static_cast<uint8_t>('0' + y / 10 % 10);
  p[3] = static_cast<uint8_t>('0' + y % 10);
}

// The decimal value of the leading digits of the four characters.
int32_t ReadYear(const uint8_t* p) {
  int32_t year = 0;
  // Stops at the first character that is not a digit: "1987" gives 1987, "19" followed by zeros
  // gives 19, an empty field 0.
  for (int i = 0; i < 4 && p[i] >= '0' && p[i] <= '9'; ++i) year = year * 10 + (p[i] - '0');
  return year;
}

namespace entry {
// The name has two forms. The long one takes 32 bytes, 12 to 43; the short one takes 12 bytes, 12
// to 23, which leaves room for marker bytes at 24, 25, 26 and 43 and a 16-byte block at 27 to 42.
// The title starts at 44 in both.
constexpr size_t kFlags = 0, kIndex = 4, kName = 12, kShortMark0 = 24, kMark1 = 25, kMark2 = 26, kBlock = 27,
                 kShortMark3 = 43, kTitle = 44, kArtist = 92, kAlbum = 140, kGenre = 188, kYear = 210,
                 kTime = 216, kDuration = 236, kZero = 240, kSize = 244, kTrack = 249, kType = 252;
constexpr size_t kTextSize = 48, kGenreSize = 22, kShortName = 12, kLongName = 32;
}  // namespace entry

// Tells the two name forms apart. A long name such as "A Long Song Title.mp3" puts its thirteenth
// character, T, in byte 24, so the first test fails. Callers must ask before using the block
// bytes.
bool ShortForm(const uint8_t* e) {
  return e[entry::kShortMark0] == 0 && e[entry::kShortMark3] == 0 && e[entry::kMark1] == 29 &&
         e[entry::kMark2] == 29;
}

namespace disk {
constexpr size_t kGenre = 64, kTitle = 128, kArtist = 256, kAlbum = 352, kEntry = 512, kName = 768;
}

void WriteHeader(uint8_t* desc, const OruFileInfo& info, uint32_t flags, uint32_t code) {
  WriteLE32(desc + 0, static_cast<uint32_t>(info.m_index));
  WriteLE32(desc + 8, static_cast<uint32_t>(info.m_size));
  // Whole seconds only: 215999 ms is stored as 215, and ReadHeader returns 215000.
  WriteLE32(desc + 12, static_cast<uint32_t>(info.m_duration_ms / 1000));
  WriteLE32(desc + 16, static_cast<uint32_t>(info.m_download_time));
  WriteLE32(desc + 20, flags);
  WriteLE32(desc + 24, code);
  WriteLE16(desc + 34, static_cast<uint16_t>(info.m_channels));
  WriteLE32(desc + 36, static_cast<uint32_t>(info.m_samples_per_second));
  WriteLE32(desc + 40, static_cast<uint32_t>(info.m_average_bytes_per_second));
}

void ReadHeader(const uint8_t* desc, OruFileInfo* info) {
  info->m_index = static_cast<int32_t>(ReadLE32(desc + 0));
  info->m_size = static_cast<int32_t>(ReadLE32(desc + 8));
  // Unsigned arithmetic makes an oversized count of seconds wrap instead of overflowing a signed
  // int.
  info->m_duration_ms = static_cast<int32_t>(ReadLE32(desc + 12) * 1000u);
  info->m_download_time = static_cast<int32_t>(ReadLE32(desc + 16));
  info->m_flags = ReadLE32(desc + 20);
  info->m_type = TypeTextFromCode(ReadLE32(desc + 24));
  info->m_channels = ReadLE16(desc + 34);
  info->m_samples_per_second = static_cast<int32_t>(ReadLE32(desc + 36));
  info->m_average_bytes_per_second = static_cast<int32_t>(ReadLE32(desc + 40));
}

// Produces the short name form by writing the four markers, which is what makes ShortForm accept
// the block on reading. Expects zeroed bytes, since the index word, a missing year and the gaps
// between fields are left as they are.
void WriteDatabaseEntry(uint8_t* e, const OruFileInfo& info, uint32_t flags, uint32_t code, bool utf8) {
  WriteLE32(e + entry::kFlags, flags);
  WriteName(e + entry::kName, entry::kShortName, info.m_name, utf8);
  e[entry::kShortMark0] = 0;
  e[entry::kMark1] = 29;
  e[entry::kMark2] = 29;
  std::memcpy(e + entry::kBlock, info.m_block.data(), info.m_block.size());
  e[entry::kShortMark3] = 0;
  WriteText(e + entry::kTitle, entry::kTextSize, info.m_title.empty() ? info.m_name : info.m_title, utf8);
  WriteText(e + entry::kArtist, entry::kTextSize, info.m_artist, utf8);
  WriteText(e + entry::kAlbum, entry::kTextSize, info.m_album, utf8);
  WriteText(e + entry::kGenre, entry::kGenreSize, info.m_genre, utf8);
  WriteYear(e + entry::kYear, info.m_year);
  WriteLE32(e + entry::kTime, static_cast<uint32_t>(info.m_download_time));
  WriteLE32(e + entry::kDuration, static_cast<uint32_t>(info.m_duration_ms / 1000));
  WriteLE32(e + entry::kZero, 0);
  WriteLE32(e + entry::kSize, static_cast<uint32_t>(info.m_size));
  // Clamped to two digits: -1 becomes 0 and 150 becomes 99.
  e[entry::kTrack] = static_cast<uint8_t>(std::clamp(info.m_track_number, 0, 99));
  WriteLE32(e + entry::kType, code);
}

}  // namespace

uint32_t TypeCodeFromText(std::string_view text) {
  for (const TypeName& t : kTextToCode) {
    const std::string_view known(t.text);
    // Equal length is required before std::equal, which gets only a start for text and would
    // otherwise read past a shorter one; it also rejects longer texts such as "mp3x".
    if (known.size() != text.size()) continue;
    if (std::equal(known.begin(), known.end(), text.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return t.code;
    }
  }
  return 0;
}

// Tries the code as given, then byte-swapped, then as plain characters. 0x4D504733 and its reverse
// 0x3347504D both give mp3; 0x4F474700 matches neither way and gives "OGG", ending at the zero
// byte. Code 0 gives an empty text, and trailing spaces of an unknown code are kept.
std::string TypeTextFromCode(uint32_t code) {
  if (const char* known = KnownText(code)) return known;
  if (const char* known = KnownText(Swap32(code))) return known;
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(code >> shift);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

std::string ReadText(const uint8_t* field, size_t size, bool utf8) { return oru::FieldText(field, size, utf8); }

void WriteText(uint8_t* field, size_t size, const std::string& text, bool utf8) {
  oru::PutFieldText(field, size, text, utf8);
}

void WriteName(uint8_t* field, size_t size, const std::string& name, bool utf8) {
  if (size == 0) return;
  std::memset(field, 0, size);
  char* out = reinterpret_cast<char*>(field);
  if (utf8) {
    oru::ShortenKeepingExtensionUTF8(out, name.c_str(), size);
  } else {
    // Conversion comes before shortening because the size limit counts stored bytes, and a
    // character may take several bytes in UTF-8 but only one in Latin-1.
    oru::ShortenKeepingExtension(out, oru::LatinFromUTF8(name).c_str(), size);
  }
}

// The bytes print as hexadecimal, so 0x0215 gives 2.15 and 0x0A05 gives a.05.
std::string VersionText(uint16_t firmware) {
  return oru::StringPrintf("%x.%02x", firmware >> 8, firmware & 0xFF);
}

OruDeviceInfo DeviceInfoFromBlock(const uint8_t* block) {
  OruDeviceInfo info;
  // One word holds two numbers: 0x00010215 splits into firmware 0x0215 and version_high 1.
  const uint32_t version = ReadLE32(block + 4);
  info.firmware = static_cast<uint16_t>(version);
  info.version_high = static_cast<uint16_t>(version >> 16);
  info.flags = ReadLE32(block + 8);
  info.value12 = ReadLE32(block + 12);
  info.value16 = static_cast<uint16_t>(ReadLE32(block + 16));
  std::memcpy(info.field.data(), block + 96, info.field.size());
  // The flags have to be loaded before the names, whose encoding depends on them.
  const bool utf8 = (info.flags & kDeviceFlagUtf8) != 0;
  info.name = ReadText(block + 128, 64, utf8);
  info.second = ReadText(block + 192, 64, utf8);
  return info;
}

OruCodecInfo CodecFromBlock(const uint8_t* block) {
  OruCodecInfo codec;
  codec.code = ReadLE32(block);
  codec.type = TypeTextFromCode(codec.code);
  codec.name = ReadText(block + 32, 32, false);
  codec.vendor = ReadText(block + 64, 32, false);
  codec.version = ReadText(block + 96, 32, false);
  return codec;
}

OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint32_t index, uint32_t passed, uint32_t wanted) {
  OruStorageInfo info;
  info.index = index;
  const uint32_t id = ReadLE32(block + 4);
  info.kind = id >= 1 && id <= 3 ? id : kKindUnknown;
  info.name = ReadText(block + 64, 64, false);
  std::memcpy(info.second.data(), block + 128, info.second.size());
  info.size = ReadLE32(block + 16);
  info.used = ReadLE32(block + 20);
  info.free = ReadLE32(block + 24);
  info.bad = ReadLE32(block + 28);
  // Summed in 64 bits because the 32-bit counts could wrap. The check runs before rescaling, while
  // the figures are still in the player's own block units.
  const uint64_t used_bad = uint64_t{info.used} + info.bad;
  if (uint64_t{info.size} < used_bad + info.free) {
    oru::LogSite{__FILE__, __LINE__}.Printf("Player has given us dodgy storage values:\n");
    oru::LogSite{__FILE__, __LINE__}.Printf("  size=%u, used=%u, free=%u, bad=%u\n", info.size, info.used,
                                            info.free, info.bad);
    // Used and bad are taken as given. With size 1000, used 900, free 200 and bad 50, the
    // remainder makes free 50; with size 800 instead, used plus bad already exceed it, so free
    // becomes 0 and size 950.
    if (info.size < used_bad) {
      info.free = 0;
      info.size = static_cast<uint32_t>(std::min<uint64_t>(used_bad, UINT32_MAX));
    } else {
      info.free = static_cast<uint32_t>(info.size - used_bad);
    }
  }
  if (passed != 0 && wanted != 0) {
    // The factor is a whole number, so conversion is exact only when one size divides the other.
    // From 2048 to 512 bytes, 1000 blocks become 4000, capped at UINT32_MAX; from 512 to 2048,
    // 1003 become 250, each figure rounded down separately.
    if (wanted < passed) {
      const uint32_t f = passed / wanted;
      for (uint32_t* v : {&info.size, &info.used, &info.free, &info.bad}) {
        *v = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{*v} * f, UINT32_MAX));
      }
    } else if (passed < wanted) {
      const uint32_t f = wanted / passed;
      for (uint32_t* v : {&info.size, &info.used, &info.free, &info.bad}) *v /= f;
    }
  }
  info.block_size = wanted;
  return info;
}

namespace {
// Indexed together with the sizes below and with OruPrefsInfo::texts, so the three orders must
// stay in step; element 1, at 128, is the owner name.
constexpr size_t kPrefsOffsets[8] = {64, 128, 192, 256, 320, 384, 416, 448};
constexpr size_t kPrefsSizes[8] = {64, 64, 64, 64, 64, 32, 32, 64};
}  // namespace

OruPrefsInfo PrefsFromDesc(const uint8_t* desc, bool utf8) {
  OruPrefsInfo prefs;
  for (size_t i = 0; i < 8; ++i) prefs.texts[i] = ReadText(desc + kPrefsOffsets[i], kPrefsSizes[i], utf8);
  return prefs;
}

void PrefsDescFromInfo(uint8_t* desc, const OruPrefsInfo& info, bool utf8) {
  std::memset(desc, 0, kDescSize);
  for (size_t i = 0; i < 8; ++i) WriteText(desc + kPrefsOffsets[i], kPrefsSizes[i], info.texts[i], utf8);
}

OruFileInfo FileInfoFromDesc(const uint8_t* desc, DescLayout layout, bool utf8) {
  OruFileInfo info;
  ReadHeader(desc, &info);
  utf8 = IsUtf8(desc, utf8);
  // This branch fills no genre, year or track number, so these keep their defaults; the disk
  // branch likewise leaves m_second_name and m_misc empty.
  if (layout == DescLayout::kFlash) {
    info.m_name = ReadText(desc + 192, 64, utf8);
    info.m_second_name = ReadText(desc + 128, 64, utf8);
    info.m_title = ReadText(desc + 256, 64, utf8);
    info.m_artist = ReadText(desc + 320, 64, utf8);
    info.m_album = ReadText(desc + 384, 64, utf8);
    info.m_misc = ReadText(desc + 448, 64, utf8);
    std::memcpy(info.m_block.data(), desc + 72, info.m_block.size());
    return info;
  }
  const uint8_t* e = desc + disk::kEntry;
  info.m_name = ReadText(desc + disk::kName, 256, utf8);
  info.m_title = ReadText(desc + disk::kTitle, 128, utf8);
  info.m_artist = ReadText(desc + disk::kArtist, 96, utf8);
  info.m_album = ReadText(desc + disk::kAlbum, 96, utf8);
  info.m_genre = ReadText(desc + disk::kGenre, 64, utf8);
  // In the long form these bytes are part of a name, so m_block stays zero.
  if (ShortForm(e)) std::memcpy(info.m_block.data(), e + entry::kBlock, info.m_block.size());
  info.m_year = ReadYear(e + entry::kYear);
  // Replaces the download time that ReadHeader took from offset 16.
  info.m_download_time = static_cast<int32_t>(ReadLE32(e + entry::kTime));
  info.m_track_number = e[entry::kTrack];
  return info;
}

bool LoadFromDiskDatabase(const uint8_t* e, bool utf8, OruFileInfo* info) {
  const uint32_t flags = ReadLE32(e + entry::kFlags);
  // Returns before the reset, so an empty slot leaves *info as it was.
  if (flags == 0) return false;
  *info = OruFileInfo();
  info->m_index = static_cast<int32_t>(ReadLE32(e + entry::kIndex));
  info->m_size = static_cast<int32_t>(ReadLE32(e + entry::kSize));
  info->m_flags = flags | kFileFlagAudio;
  utf8 = utf8 || (flags & kFileFlagUtf8) != 0;
  const bool short_form = ShortForm(e);
  info->m_name = ReadText(e + entry::kName, short_form ? entry::kShortName : entry::kLongName, utf8);
  if (short_form) std::memcpy(info->m_block.data(), e + entry::kBlock, info->m_block.size());
  info->m_title = ReadText(e + entry::kTitle, entry::kTextSize, utf8);
  info->m_artist = ReadText(e + entry::kArtist, entry::kTextSize, utf8);
  info->m_album = ReadText(e + entry::kAlbum, entry::kTextSize, utf8);
  info->m_genre = ReadText(e + entry::kGenre, entry::kGenreSize, utf8);
  info->m_year = ReadYear(e + entry::kYear);
  info->m_type = TypeTextFromCode(ReadLE32(e + entry::kType));
  info->m_download_time = static_cast<int32_t>(ReadLE32(e + entry::kTime));
  info->m_duration_ms = static_cast<int32_t>(ReadLE32(e + entry::kDuration) * 1000u);
  info->m_track_number = e[entry::kTrack];
  return true;
}

void FileDescFromInfo(uint8_t* desc, const OruFileInfo& info, DescLayout layout, bool utf8) {
  std::memset(desc, 0, kDescSize);
  uint32_t flags = info.m_flags | (utf8 ? kFileFlagUtf8 : 0);
  const uint32_t code = TypeCodeFromText(info.m_type);
  if (code != 0) {
    // This constant is several bits, 0xA01, and includes kFileFlagAudio (0x800), so a recognised
    // type also marks the file as visible.
    flags |= kFileFlagKnownType;
  } else {
    oru::LogSite{__FILE__, __LINE__}.Printf("Unknown file type\n");
  }
  // The flags must be complete by now, because the header and the database entry each store them.
  WriteHeader(desc, info, flags, code);
  const std::string& title = info.m_title.empty() ? info.m_name : info.m_title;
  if (layout == DescLayout::kFlash) {
    std::memcpy(desc + 72, info.m_block.data(), info.m_block.size());
    WriteText(desc + 128, 64, info.m_second_name, utf8);
    WriteName(desc + 192, 64, info.m_name, utf8);
    WriteText(desc + 256, 64, title, utf8);
    WriteText(desc + 320, 64, info.m_artist, utf8);
    WriteText(desc + 384, 64, info.m_album, utf8);
    WriteText(desc + 448, 64, info.m_misc, utf8);
    return;
  }
  WriteText(desc + disk::kGenre, 64, info.m_genre, utf8);
  WriteText(desc + disk::kTitle, 128, title, utf8);
  WriteText(desc + disk::kArtist, 96, info.m_artist, utf8);
  WriteText(desc + disk::kAlbum, 96, info.m_album, utf8);
  WriteDatabaseEntry(desc + disk::kEntry, info, flags, code, utf8);
  WriteName(desc + disk::kName, 256, info.m_name, utf8);
}

}  // namespace orucom
