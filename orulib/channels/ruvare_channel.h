// OruChannelRuvare: the channel of the first flash players (product ids 0x5001, 0x5002, 0x5003, 0x5008),
// also used for firmware sent to a 0x5202 player. The player never takes UTF-8: descriptor texts are
// Latin-1, but a title outside ASCII goes to the player as UTF-8 with a rendered title bitmap (OruBitmap)
// that the player shows instead; artist and album texts outside ASCII are left empty. Storages and player
// names are fixed by product id; a file is deleted by finding its descriptor in the player's list.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/flash_channel.h"

namespace oru {

class OruChannelRuvare : public OruChannelFlash {
 public:
  using OruChannelFlash::OruChannelFlash;

  // The storages, then every storage's files; no playlists.
  OruResult EnumContent(OruContentCallback* callback) override;
  // The base's record with "name" by product id: 0x5001 "Roz 600", 0x5002 "Oru 800", 0x5003
  // "Strider psa[play", 0x5008 "Oru 900".
  OruResult GetDeviceInfo(OruInfoDevice* info) override;
  // A simple predictor that never hands out index 0.
  OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) override;
  // ORU_E_NOTIMPL; *builder emptied.
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override;
  OruResult TestSound(uint32_t frequency_hz, uint32_t duration_ms, uint32_t option) override;

  // Counts in 512-byte blocks; storage 0 "Internal Memory" (flash), storage 1 "MultiMediaCard (MMC)" on a
  // 0x5003, else "Backpack"; later storages as the player names them.
  OruResult DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) override;
  // The descriptor in the player's list whose FID is `index`; ORU_E_NOT_FOUND when there is none.
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  // The FID, the name and the directory (Latin-1).
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) override;
  // Always false.
  OruResult CheckUTF8Support(bool* utf8) override;
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override;
};

}  // namespace oru
