// OruChannelFlash: the base of the channels of the flash-memory players. The player lists its files one at
// a time (command 0x69), and the class part of its file descriptors holds fixed 64-byte texts:
//
//   72 16-byte identifier "rid"   120 "fid_generation"   128 "directory"   192 "name"   256 "title"
//   320 "artist"   384 "source"   448 "misc"   (texts zero-terminated within their 64 bytes)
//
// Written texts are UTF-8 (flag 0x01000000) on players with UTF-8 support, else Latin-1. Read texts are
// UTF-8 when the flag is set, or when a field is valid UTF-8 holding a character outside ASCII (older
// players write such titles without the flag); else Latin-1.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/beryl_channel.h"

namespace oru {

namespace flash_desc {
inline constexpr size_t kRid = 72;
inline constexpr size_t kRidSize = 16;
inline constexpr size_t kGeneration = 120;
inline constexpr size_t kDirectory = 128;
inline constexpr size_t kName = 192;
inline constexpr size_t kTitle = 256;
inline constexpr size_t kArtist = 320;
inline constexpr size_t kSource = 384;
inline constexpr size_t kMisc = 448;
inline constexpr size_t kTextSize = 64;
}  // namespace flash_desc

class OruChannelFlash : public OruChannelBeryl {
 public:
  using OruChannelBeryl::OruChannelBeryl;

  // Files by number until the player has no more (S_OK); S_FALSE when the callback stopped the walk.
  OruResult EnumFiles(uint16_t storage, OruEnumCallback* callback) override;
  // Compares title, artist and source as the player would store them; when they differ, `current`
  // receives `proposed`'s three tags in that stored form.
  OruResult FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) override;
  // An OruFileBeryl on a protocol of its own over this channel's connection; the channel must outlive it.
  OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) override;
  OruResult FileInfoFromDesc(OruInfoFile* info, const uint8_t* descriptor) override;
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override;
};

}  // namespace oru
