/*
 * Describes the emulated players other than the flash default, and builds the file data that two
 * of the families hold. PersonalityFor maps a product id to one of the makers here or to
 * FlashPersonality; each maker starts from a default PlayerPersonality and sets only the fields
 * its family needs. MakeGraniteFile lays one FileEntry out as a binary descriptor, while
 * SlateCatalogue passes a whole list through a SlateDatabase and returns the saved image. The
 * functions share no state and can be called in any order.
 */
#include "testsupport/oru/personalities.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "orulib/channels/slatedb/slate_database.h"
#include "orulib/device/record.h"
#include "orulib/protocol/frames.h"

namespace oru_test {

using namespace oru;

namespace {

constexpr uint32_t kCodeAac = 0x41414320;  // "AAC "

}  // namespace

PlayerPersonality RuvarePersonality(uint16_t product_id) {
  PlayerPersonality p;
  p.product_id = product_id;
  p.name = "ORU FLASH";
  p.firmware_bcd = 0x0210;
  p.generation = 1;
  p.capability_flags = 0x800 | 0x10000;  // read_content, file_replace
  p.serial = {0x01, 0x50, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};
  p.codecs = {kCodeMp3, kCodeWma};
  p.storages = {{"FLASH", 1, 32u << 20}, {"EXT", 3, 16u << 20}};
  p.id_list = {0x2001};
  return p;
}

PlayerPersonality GranitePersonality(uint16_t product_id) {
  PlayerPersonality p;
  p.product_id = product_id;
  p.name = "ORU DISK";
  p.firmware_bcd = 0x0305;
  p.generation = 3;
  p.capability_flags = 0x800 | 0x10000;
  p.serial = {0x02, 0x52, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D};
  p.codecs = {kCodeMp3, kCodeWma};
  // The suffix matters: 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold.
  p.storages = {{"DISK", 3, 0x80000000u}};
  p.storage_unit = 1024;
  p.disk_database = true;
  p.buttons = 0x20;
  return p;
}

PlayerPersonality DivozovaPersonality(uint16_t product_id) {
  PlayerPersonality p;
  p.product_id = product_id;
  p.name = "Vir OD 300 Digital Music Player";
  p.manufacturer = "S-series";
  p.firmware_bcd = 0x0112;
  p.generation = 2;
  p.capability_flags = 0x4000;  // UTF-8
  p.serial = {0x05, 0x50, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D};
  p.codecs = {kCodeMp3, kCodeWma};
  // Of the ids that share this personality in PersonalityFor, only 0x5005 refuses; the others
  // answer with the list above.
  p.codecs_refused = product_id == 0x5005;
  p.storages = {{"Internal", 1, 64u << 20}, {"SD Card", 3, 32u << 20}};
  p.cluster_size = 16384;
  p.classic_answers = true;
  return p;
}

PlayerPersonality SlatePersonality(uint16_t product_id) {
  PlayerPersonality p;
  p.product_id = product_id;
  p.name = "Oru Slate 20";
  p.firmware_bcd = 0x0104;
  p.generation = 4;
  // Together 0x3C800: both bits of the Ruvare and Granite players, the UTF-8 bit of the Divozova
  // ones, and two more.
  p.capability_flags = 0x800 | 0x4000 | 0x8000 | 0x10000 | 0x20000;
  p.serial = {0x20, 0x52, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D};
  p.codecs = {kCodeMp3, kCodeWma, kCodeAac};
  p.storages = {{"Hard Disk", 3, 0xF0000000u}};
  p.system_storage = 5;
  p.disk_serial = "ORU0001234";
  p.disk_firmware = "1.02";
  p.disk_model = "Oru Disk 20GB";
  // At 512 bytes a sector this is 20,003,880,960 bytes, which agrees with the 20GB in the model
  // text. The storage size above is a separate figure, kept below 2^32.
  p.disk_sectors = 39070080;
  p.slate_battery = {31, 4100, -250, 1200, 800, 400};
  p.slate_buttons = {0x10, 3, 1};
  return p;
}

// Ids that share a maker still differ in the product_id it stores. An id not listed gets the flash
// personality rather than an error.
PlayerPersonality PersonalityFor(uint16_t product_id) {
  switch (product_id) {
    case 0x5001: case 0x5002: case 0x5003: case 0x5008: return RuvarePersonality(product_id);
    case 0x5202: case 0x5801: return GranitePersonality(product_id);
    case 0x5005: case 0x5006: case 0x5007: case 0x5009: return DivozovaPersonality(product_id);
    case 0x5220: case 0x5221: return SlatePersonality(product_id);
    default: return FlashPersonality(product_id);
  }
}

// Writes the entry twice: as wide fields from offset 0, and as a compact 256-byte record at offset
// 512. Both copies take flags, code, length and duration from the same values, so a change to one
// belongs in the other.
EmulatedFile MakeGraniteFile(const FileEntry& entry) {
  EmulatedFile file;
  file.storage = 0;
  file.content = entry.content;
  uint8_t* d = file.descriptor.data();
  const bool tune = entry.type == "tune";
  const uint32_t length = static_cast<uint32_t>(file.content.size());
  // A UTF-8 tune gets 0x01000110 | 0xA01 = 0x01000B11; a file that is neither gets 0x110.
  const uint32_t flags = (entry.utf8 ? 0x01000110u : 0x00000110u) | (tune ? 0xA01u : 0u);
  // A code given in the entry wins, even 0; otherwise it follows from the type, with the codec
  // considered for tunes only.
  const uint32_t code = entry.codec_code.value_or(CodeFromFileType(entry.type, tune ? entry.codec : ""));
  WriteLE32(d + 0, entry.fid);
  WriteLE32(d + 8, length);
  WriteLE32(d + 12, entry.duration_ms / 1000);
  // A constant instead of the clock, so the same entry gives the same bytes on every run.
  WriteLE32(d + 16, 1700000000);
  WriteLE32(d + 20, flags);
  WriteLE32(d + 24, code);
  PutText(d + 64, 64, entry.genre);
  PutText(d + 128, 128, entry.title);
  PutText(d + 256, 96, entry.artist);
  PutText(d + 352, 96, entry.source);
  PutText(d + 768, 256, entry.name);

  // The last field ends at r + 256, exactly where the name at d + 768 begins.
  uint8_t* r = d + 512;
  WriteLE32(r + 0, flags);
  WriteLE32(r + 4, entry.fid);
  // The long form fills bytes 12 to 43 and so covers 25 and 26. The short form ends at byte 23,
  // which leaves those two free for the 0x1D marks.
  if (entry.long_name) {
    PutText(r + 12, 32, entry.name);
  } else {
    PutText(r + 12, 12, entry.name);
    r[25] = r[26] = 0x1D;
  }
  // These fields touch: 44 + 48 = 92, then 140, 188 and 210, where the year starts. Widening one
  // overwrites the next.
  PutText(r + 44, 48, entry.title);
  PutText(r + 92, 48, entry.artist);
  PutText(r + 140, 48, entry.source);
  PutText(r + 188, 22, entry.genre);
  // Year 0 writes nothing. Otherwise exactly four digits go in without a terminator: 987 becomes
  // "0987", and the remainder keeps 12024 to "2024".
  if (entry.year) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", entry.year % 10000);
    std::memcpy(r + 210, digits, 4);
  }
  WriteLE32(r + 216, 1700000000);
  WriteLE32(r + 236, entry.duration_ms / 1000);
  WriteLE32(r + 244, length);
  // Only the low byte fits: track 300 is stored as 44.
  r[249] = static_cast<uint8_t>(entry.tracknr);
  WriteLE32(r + 252, code);
  return file;
}

// All or nothing: a failure on any entry returns an empty vector, never a catalogue with files
// left out.
std::vector<uint8_t> SlateCatalogue(const std::vector<FileEntry>& files) {
  SlateDatabase database;
  if (OruFailed(database.Load(nullptr, 0))) return {};
  for (const FileEntry& entry : files) {
    RefPtr<OruRecord> record;
    if (OruFailed(CreateRecord(&record))) return {};
    record->SetInt64("fid", entry.fid);
    record->SetString("type", entry.type);
    record->SetString("codec", entry.type == "tune" ? entry.codec : "");
    // An entry without a title is listed under its name.
    record->SetString("title", entry.title.empty() ? entry.name : entry.title);
    record->SetString("artist", entry.artist);
    record->SetString("source", entry.source);
    record->SetString("genre", entry.genre);
    record->SetInt64("year", entry.year);
    record->SetInt64("tracknr", entry.tracknr);
    // For a playlist the length is that of the body built from its entries, not of `content`.
    record->SetInt64("length", static_cast<int64_t>(entry.playlist.empty() ? entry.content.size()
                                                                          : FidlstBody(entry.playlist).size()));
    record->SetInt64("duration", entry.duration_ms);
    record->SetInt64("fid_generation", entry.generation);
    record->SetString("bitrate", "fs128");
    if (OruFailed(database.AddFile(record.get()))) return {};
  }
  uint32_t size = 0;
  const uint8_t* image = nullptr;
  if (OruFailed(database.Save(&size, &image)) || !image) return {};
  // Save hands out a pointer, so the bytes are copied while `database` still exists.
  return std::vector<uint8_t>(image, image + size);
}

}  // namespace oru_test
