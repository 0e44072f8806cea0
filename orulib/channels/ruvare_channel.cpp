/*
 * Adapts the inherited channel to a family of players with up to two named storages, no playlists
 * and no UTF-8 support. Most overrides adjust what the base produced: device name, storage record
 * or file descriptor. Descriptors for deletion come about in two ways, either by searching the
 * player's own listing for a FID or by filling one from a file record without contacting the
 * player.
 */
#include "orulib/channels/ruvare_channel.h"

#include <cstring>
#include <utility>

#include "orulib/channels/desc_fields.h"
#include "orulib/channels/predictors/simple_predictor.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/protocol/oru_bitmap.h"

namespace oru {
namespace {

const char* PlayerName(uint32_t device_id) {
  switch (device_id) {
    case 0x5001: return "Roz 600";
    case 0x5002: return "Oru 800";
    case 0x5003: return "Strider psa[play";
    case 0x5008: return "Oru 900";
    // Null tells GetDeviceInfo to keep the name that the base set.
    default: return nullptr;
  }
}

}  // namespace

OruResult OruChannelRuvare::EnumContent(OruContentCallback* callback) { return EnumStoragesThenFiles(callback); }

OruResult OruChannelRuvare::GetDeviceInfo(OruInfoDevice* info) {
  const OruResult r = OruChannelBeryl::GetDeviceInfo(info);
  if (OruFailed(r)) return r;
  if (const char* name = PlayerName(info->GetUInt32("device_id"))) info->GetRecord()->SetString("name", name);
  return r;
}

OruResult OruChannelRuvare::CreateStoragePredictor(uint16_t /*storage*/,
                                                   std::unique_ptr<OruStoragePredictor>* predictor) {
  // With true, index 0 is reserved and the first FID handed out on an empty storage is 1.
  return CreateOruStoragePredictorSimple(true, predictor);
}

OruResult OruChannelRuvare::CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) {
  // Emptied before failing, so the caller is not left holding an earlier builder.
  builder->Reset();
  return ORU_E_NOTIMPL;
}

OruResult OruChannelRuvare::TestSound(uint32_t /*frequency_hz*/, uint32_t /*duration_ms*/, uint32_t /*option*/) {
  return ORU_E_NOTIMPL;
}

OruResult OruChannelRuvare::CheckUTF8Support(bool* utf8) {
  *utf8 = false;
  return ORU_S_OK;
}

OruResult OruChannelRuvare::DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  const OruResult r = OruStorageInfoToRS(record.get(), block, 1, 512);
  if (OruFailed(r)) return r;
  // Set after the conversion above, so these values stand. An index above 1 gets no name or type
  // here, only its "storage_index".
  if (index == 0) {
    record->SetString("name", "Internal Memory");
    record->SetInt("storage_type", 1);
  } else if (index == 1 && ProductId() == 0x5003) {
    record->SetString("name", "MultiMediaCard (MMC)");
    record->SetInt("storage_type", 2);
  } else if (index == 1) {
    record->SetString("name", "Backpack");
    record->SetInt("storage_type", 4);
  }
  return record->SetInt("storage_index", index);
}

// Walks the listing by position, because the player is asked by file number while `index` is a
// FID. The descriptor is written only on a match, as a full copy of the player's own.
OruResult OruChannelRuvare::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) {
  OruProtocol protocol(Connection());
  // One lock spans the whole walk, and both ways out of the loop lead to the unlock below.
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint8_t candidate[kOruFileDescSize];
  for (uint32_t number = 0;; ++number) {
    r = protocol.OruCommGetFileInfo(storage, number, candidate);
    if (OruFailed(r)) break;
    if (ReadLE32(candidate + file_desc::kFid) == index) {
      std::memcpy(descriptor, candidate, kOruFileDescSize);
      break;
    }
  }
  protocol.OruCommUnlock();
  // ORU_E_SHORT is taken as the end of the listing, meaning that no file had the FID; other
  // failures pass through unchanged.
  return r == ORU_E_SHORT ? ORU_E_NOT_FOUND : r;
}

OruResult OruChannelRuvare::MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) {
  // Cleared first, so that every field not filled below is zero and no old buffer content remains.
  std::memset(descriptor, 0, kOruFileDescSize);
  WriteLE32(descriptor + file_desc::kFid, info.GetUInt32("fid"));
  PutFieldText(descriptor + flash_desc::kName, flash_desc::kTextSize, info.GetString("name"), false);
  PutFieldText(descriptor + flash_desc::kDirectory, flash_desc::kTextSize, info.GetString("directory"), false);
  return ORU_S_OK;
}

OruResult OruChannelRuvare::FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) {
  const OruResult r = OruChannelFlash::FileDescFromInfo(descriptor, info);
  if (OruFailed(r)) return r;
  const std::string title = info.GetString("title");
  // Only a title outside ASCII gets a bitmap. The text is written even when rendering fails,
  // replacing what the base put in the field.
  if (ClassifyUTF8(title) != 0) {
    OruBitmap bitmap(ProductId());
    if (bitmap.Render(AnsiFromUTF8(title))) bitmap.FillFileDesc(descriptor);
    PutFieldText(descriptor + flash_desc::kTitle, flash_desc::kTextSize, title, true);
  }
  // The player could not show an artist or album outside ASCII: the field is left empty.
  for (const auto& [name, offset] : {std::pair{"artist", flash_desc::kArtist}, std::pair{"source", flash_desc::kSource}}) {
    // The whole field is zeroed, so nothing of the text that the base wrote remains.
    if (ClassifyUTF8(info.GetString(name)) != 0) std::memset(descriptor + offset, 0, flash_desc::kTextSize);
  }
  return ORU_S_OK;
}

}  // namespace oru
