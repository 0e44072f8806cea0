// The first-generation players' fixed blocks and the library's records of them: the 256-byte device and
// storage blocks, the 128-byte codec block, the 2048-byte file and preferences descriptors (flash and disk
// layouts) and the 256-byte entries of the disk player's track database.
//
// All numbers in the blocks are 32-bit little-endian unless a width is given; texts are fixed fields,
// zero-terminated within the field. The records hold UTF-8; a player stores Latin-1 unless it reports
// UTF-8 support. Conversions never fail: texts that do not fit are shortened, unknown codes give 0 or the
// code's four characters. Every reader takes a whole block of its size and reads nothing beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orucom {

inline constexpr uint32_t kDeviceBlockSize = 256;
inline constexpr uint32_t kStorageBlockSize = 256;
inline constexpr uint32_t kCodecBlockSize = 128;
inline constexpr uint32_t kDescSize = 2048;
inline constexpr uint32_t kDatabaseEntrySize = 256;

// Flags word of a file descriptor.
inline constexpr uint32_t kFileFlagAudio = 0x800;         // audio or database file (the visible files)
inline constexpr uint32_t kFileFlagKnownType = 0xA01;     // set with a known type code
inline constexpr uint32_t kFileFlagBitmap = 0x400000;     // a title bitmap is present
inline constexpr uint32_t kFileFlagUtf8 = 0x1000000;      // texts are UTF-8
// Flags of the device block.
inline constexpr uint32_t kDeviceFlagRewrite = 0x8000;
inline constexpr uint32_t kDeviceFlagUtf8 = 0x4000;

// Type codes, four characters most significant first.
inline constexpr uint32_t kTypeMp3 = 0x4D504733;     // 'MPG3'
inline constexpr uint32_t kTypeWma = 0x574D4120;     // 'WMA '
inline constexpr uint32_t kTypeAac = 0x41414320;     // 'AAC '
inline constexpr uint32_t kTypeBinary = 0x42494E20;  // 'BIN '
inline constexpr uint32_t kTypeI2c = 0x4F525558;     // 'ORUX'
inline constexpr uint32_t kTypePref = 0x50524546;    // 'PREF'

struct OruFileInfo {
  int32_t m_index = 0;
  int32_t m_size = 0;
  int32_t m_duration_ms = 0;
  int32_t m_channels = 0;
  int32_t m_average_bytes_per_second = 0;
  int32_t m_samples_per_second = 0;
  int32_t m_data_offset = 0;
  uint32_t m_flags = 0;
  int32_t m_year = 0;
  int32_t m_track_number = 0;
  int32_t m_download_time = 0;
  std::string m_type;
  std::string m_name;
  std::string m_second_name;
  std::string m_title;
  std::string m_artist;
  std::string m_album;
  std::string m_misc;
  std::string m_genre;
  std::array<uint8_t, 16> m_block{};
};

// Storage kinds.
enum OruStorageKind : uint32_t {
  kKindUnknown = 0, kKindFlash = 1, kKindMmc = 2, kKindSd = 3, kKindBackpack = 4, kKindSmartMedia = 5,
  kKindDisk = 6,
};

struct OruStorageInfo {
  uint32_t index = 0;
  uint32_t size = 0;  // in blocks
  uint32_t free = 0;
  uint32_t bad = 0;
  uint32_t used = 0;
  uint32_t block_size = 0;  // bytes
  uint32_t kind = kKindUnknown;
  std::string name;
  std::array<uint8_t, 64> second{};
};

struct OruDeviceInfo {
  std::string name;
  std::string second;  // the second identity text
  std::array<uint8_t, 16> field{};
  uint16_t firmware = 0;  // major in the high byte, minor in the low byte
  uint16_t version_high = 0;
  uint32_t value12 = 0;
  uint16_t value16 = 0;
  uint32_t flags = 0;
};

struct OruCodecInfo {
  uint32_t code = 0;
  std::string type, name, vendor, version;
};

// The eight texts of the preferences descriptor; the second is the owner name.
struct OruPrefsInfo {
  std::array<std::string, 8> texts;
  std::string& Owner() { return texts[1]; }
  const std::string& Owner() const { return texts[1]; }
};

enum class DescLayout { kFlash, kDisk };

// "mp3", "wma", "aac", "i2c", "binary" (case-blind, whole text); 0 for anything else.
uint32_t TypeCodeFromText(std::string_view text);
// The table's text; else the byte-swapped code's; else the code's characters up to a zero byte.
std::string TypeTextFromCode(uint32_t code);

// Fixed text fields: read up to the first zero within `size` (Latin-1 converted unless `utf8`); written
// zero-filled and terminated, cut to whole characters (UTF-8) or converted to Latin-1 (0xBF for what it
// cannot hold).
std::string ReadText(const uint8_t* field, size_t size, bool utf8);
void WriteText(uint8_t* field, size_t size, const std::string& text, bool utf8);
// A file name in a field of `size` bytes, keeping its extension when it has to be shortened.
void WriteName(uint8_t* field, size_t size, const std::string& name, bool utf8);

// "%x.%02x" of the major and minor byte.
std::string VersionText(uint16_t firmware);

OruDeviceInfo DeviceInfoFromBlock(const uint8_t* block);
OruCodecInfo CodecFromBlock(const uint8_t* block);
// Loads a storage block counted in blocks of `passed` bytes into blocks of `wanted` bytes; inconsistent
// figures (size below used + free + bad) are mended first (logged).
OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint32_t index, uint32_t passed, uint32_t wanted);

OruPrefsInfo PrefsFromDesc(const uint8_t* desc, bool utf8);
// A zeroed descriptor with the record's texts.
void PrefsDescFromInfo(uint8_t* desc, const OruPrefsInfo& info, bool utf8);

// Texts are read as UTF-8 when `utf8` or the descriptor's flags carry kFileFlagUtf8.
OruFileInfo FileInfoFromDesc(const uint8_t* desc, DescLayout layout, bool utf8);
// A track-database entry; its index word names the file. False for an empty slot (flags 0).
bool LoadFromDiskDatabase(const uint8_t* entry, bool utf8, OruFileInfo* info);
// Zeroes `desc` and writes the record in `layout` (the disk layout carries its database entry at 512).
void FileDescFromInfo(uint8_t* desc, const OruFileInfo& info, DescLayout layout, bool utf8);

}  // namespace orucom
