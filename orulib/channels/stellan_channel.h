// OruChannelStellan: the channel of the flash players built on Stellan chips (product ids 0x5005-0x5007,
// 0x5009, 0x500C-0x5010, 0x501C-0x501F). Files are named by their FID alone; the text encoding follows the
// player's "utf8" capability; content enumeration reads the player's FIDLST playlists and resolves their
// entries; a player that cannot list its codecs gets ";mp3;wma;"; the factory test operations are served.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/flash_channel.h"

namespace oru {

class OruChannelStellan : public OruChannelFlash {
 public:
  using OruChannelFlash::OruChannelFlash;

  // Storages, then the files of each storage, then every playlist (by storage and FID) with the cookies of
  // the files it names; entries whose file is missing or has another generation are left out. Playlists are
  // skipped altogether on a player without the "playlists" capability. A playlist whose body is not a FIDLST
  // body is reported with no entries.
  OruResult EnumContent(OruContentCallback* callback) override;
  OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) override;
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override;
  // Frequency at most 65535 Hz, duration at most 4000 ms, else ORU_E_BAD_INDEX with nothing sent.
  OruResult TestSound(uint32_t frequency_hz, uint32_t duration_ms, uint32_t option) override;
  // At most 65535, else ORU_E_BAD_INDEX.
  OruResult TestTuneFrequency(uint32_t frequency) override;
  OruResult DeleteUserSettings() override;

  OruResult DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) override;
  // Zero-filled descriptors with the FID at offset 0.
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) override;
  // The player's "utf8" capability.
  OruResult CheckUTF8Support(bool* utf8) override;
  OruResult BuildCodecList(OruProtocol* protocol, std::string* codecs) override;
};

}  // namespace oru
