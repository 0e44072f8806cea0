// OruChannelGranite: the channel of the hard-disk players with product ids 0x5202 and 0x5801. The player
// lists its files as one database of 256-byte records (OruDiskDatabaseRecord) read with the database
// commands; a file is named by its position in that database. Its descriptors carry longer Latin-1 texts
// and embed a copy of the file's database record. One storage (a disk counted in 1024-byte blocks), no
// UTF-8, no "format" capability; the status comes from the buttons word.
//
// OruDiskDatabaseRecord (256 bytes, little-endian):
//   0 flags (0: empty record; 0x01000000: UTF-8 texts)   4 file index   12 name (32 bytes), or the short form:
//   12 name (12 bytes), 24 = 0, 25 = 26 = 0x1D, 27 identifier (16 bytes), 43 = 0
//   44 title (48)   92 artist (48)   140 album (48)   188 genre (22)   210 year (four ASCII digits)
//   216 creation time   236 duration (seconds)   240 = 0   244 length   249 track number   252 codec code
//
// Descriptor part: 64 genre (64)   128 title (128)   256 artist (96)   352 album (96)   512 the record
// (its file index at 516)   768 name (256).
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/beryl_channel.h"

namespace oru {

inline constexpr uint32_t kDiskRecordSize = 256;

namespace disk_record {
inline constexpr size_t kFlags = 0;
inline constexpr size_t kIndex = 4;
inline constexpr size_t kName = 12;
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kShortNameSize = 12;
inline constexpr size_t kShortZero = 24;
inline constexpr size_t kShortMark = 25;  // two bytes 0x1D
inline constexpr size_t kRid = 27;
inline constexpr size_t kRidSize = 16;
inline constexpr size_t kShortEnd = 43;
inline constexpr size_t kTitle = 44;
inline constexpr size_t kArtist = 92;
inline constexpr size_t kAlbum = 140;
inline constexpr size_t kTextSize = 48;
inline constexpr size_t kGenre = 188;
inline constexpr size_t kGenreSize = 22;
inline constexpr size_t kYear = 210;
inline constexpr size_t kCtime = 216;
inline constexpr size_t kDuration = 236;
inline constexpr size_t kZero = 240;
inline constexpr size_t kLength = 244;
inline constexpr size_t kTrack = 249;
inline constexpr size_t kCodec = 252;
}  // namespace disk_record

namespace granite_desc {
inline constexpr size_t kGenre = 64;
inline constexpr size_t kGenreSize = 64;
inline constexpr size_t kTitle = 128;
inline constexpr size_t kTitleSize = 128;
inline constexpr size_t kArtist = 256;
inline constexpr size_t kAlbum = 352;
inline constexpr size_t kArtistSize = 96;  // also the album's
inline constexpr size_t kRecord = 512;
inline constexpr size_t kName = 768;
inline constexpr size_t kNameSize = 256;
}  // namespace granite_desc

class OruChannelGranite : public OruChannelBeryl {
 public:
  using OruChannelBeryl::OruChannelBeryl;
  using OruChannelBeryl::SendFile;

  // Status word, then the buttons word: bit 0x08 off, bit 0x20 or 0x02 ready, else off. A player that has
  // gone away is DEVICE_NOT_FOUND, any other failure DEVICE_FOUND_UNAVAILABLE.
  OruDeviceStatus GetStatus() override;
  // Storage 0 only (else ORU_E_NO_STORAGE): the database records in order, empty ones skipped, each named
  // by its position. S_FALSE when the callback stopped the walk (the rest is still read).
  OruResult EnumFiles(uint16_t storage, OruEnumCallback* callback) override;
  // The storages, then the files; no playlists.
  OruResult EnumContent(OruContentCallback* callback) override;
  // The base's record with "name" "Oru Zidu" (0x5202) or "Oru Zudir" (0x5801).
  OruResult GetDeviceInfo(OruInfoDevice* info) override;
  // After the base send, reads the listing to learn where the player put the file: when that is not the
  // position the record's "fid" predicted, "fid" is set to the real position (so that a later delete names
  // this file). "fid_generation" becomes the listing's (the player keeps none), so the record names the
  // file as a later listing does. A file the listing does not show keeps both (logged).
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer) override;
  OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) override;
  // A simple predictor that may hand out index 0.
  OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) override;
  // ORU_E_NOTIMPL; *builder emptied.
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override;
  OruResult TestSound(uint32_t frequency_hz, uint32_t duration_ms, uint32_t option) override;

  // 1024-byte blocks, "storage_type" 6 (disk).
  OruResult DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) override;
  OruResult FileInfoFromDesc(OruInfoFile* info, const uint8_t* descriptor) override;
  // Zero-filled descriptors with the position at 516.
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) override;
  // "format" is taken off the base's capabilities.
  OruResult AddCapabilities(std::string* list) override;
  // Always false.
  OruResult CheckUTF8Support(bool* utf8) override;
  // Latin-1 texts and the embedded record in its short form (file index 0).
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override;

  // Fills `info` from a 256-byte database record. The album goes to "album" and to "source".
  OruResult LoadFromDiskDatabase(OruInfoFile* info, const uint8_t* record);
};

}  // namespace oru
