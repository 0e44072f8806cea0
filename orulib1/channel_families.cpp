// The three player families' parts of the channel, and the choice of class by product id.
#include <cstring>

#include "orulib/base/log.h"
#include "orulib/base/text.h"
#include "orulib/protocol/frames.h"
#include "orulib/protocol/oru_bitmap.h"
#include "orulib1/channel.h"

namespace orucom {

using oru::ORU_S_OK;
using oru::ReadLE32;
using oru::WriteLE32;

// ---- Ruvare ----

std::unique_ptr<OruStoragePredictor> OruChannelRuvare::CreateStoragePredictor(uint16_t) {
  return std::make_unique<OruStoragePredictorSimple>(true);
}

OruStorageInfo OruChannelRuvare::StorageInfoFromBlock(const uint8_t* block, uint16_t index) {
  // Supplies the figures, and also the name and kind of a storage numbered 2 or higher. For 0 and
  // 1 the fixed values below replace name and kind.
  OruStorageInfo info = orucom::StorageInfoFromBlock(block, index, 1, 512);
  if (index == 0) {
    info.name = "Internal Memory";
    info.kind = kKindFlash;
  } else if (index == 1) {
    // Product 0x5003 takes a memory card as its second storage; the other products of this family
    // have the backpack there.
    const bool mmc = product_id_ == 0x5003;
    info.name = mmc ? "MultiMediaCard (MMC)" : "Backpack";
    info.kind = mmc ? kKindMmc : kKindBackpack;
  }
  return info;
}

// The common conversion runs first because it fills the descriptor that the later steps patch. A
// title beyond ASCII gets a rendered bitmap; if rendering fails, the descriptor goes out without
// one and the call still succeeds.
OruResult OruChannelRuvare::FileDescFromInfo(uint8_t* descriptor, const OruFileInfo& info) {
  orucom::FileDescFromInfo(descriptor, info, DescLayout::kFlash, false);
  if (oru::ClassifyUTF8(info.m_title) != 0) {
    oru::OruBitmap bitmap(product_id_);
    if (bitmap.Render(info.m_title)) bitmap.FillFileDesc(descriptor);
  }
  // Artist and album have no bitmap to fall back on, so when they are beyond ASCII a zero first
  // byte makes the field an empty string.
  if (oru::ClassifyUTF8(info.m_artist) != 0) descriptor[320] = 0;
  if (oru::ClassifyUTF8(info.m_album) != 0) descriptor[384] = 0;
  return ORU_S_OK;
}

// Searches by index word, not by list position. If the file with index word 7 is fourth in the
// list, n runs from 0 to 3 and the descriptor read last is left in the caller's buffer. On failure
// the buffer may hold some other file's descriptor.
OruResult OruChannelRuvare::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) {
  OruProtocol p(hardware_.get());
  OruResult r = p.OruCommLock();
  for (uint32_t n = 0; r == ORU_S_OK && n < 0x10000; ++n) {
    r = p.OruCommGetFileInfo(storage, n, descriptor);
    if (r != ORU_S_OK) break;
    oru::OruTrace("Checking against %d:%s", static_cast<int>(n), "");
    if (ReadLE32(descriptor) == index) return ORU_S_OK;
  }
  // Reaching the end of the list, by the player's answer or by the limit, means no such file. A
  // real communication failure keeps its own code, so callers can tell the two apart.
  return r == oru::ORU_E_SHORT || r == ORU_S_OK ? oru::ORU_E_NOT_FOUND : r;
}

// Builds the descriptor without reading the player's list, so here both names go in beside the
// index word. The zero fill leaves the remaining fields empty, whatever the caller's buffer held.
void OruChannelRuvare::MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) {
  std::memset(descriptor, 0, kDescSize);
  WriteLE32(descriptor, static_cast<uint32_t>(info.m_index));
  WriteText(descriptor + 192, 64, info.m_name, false);
  WriteText(descriptor + 128, 64, info.m_second_name, false);
}

// ---- Divozova ----

OruResult OruChannelDivozova::GetDeviceInfo(OruDeviceInfo* info) {
  const OruResult r = OruChannelBase::GetDeviceInfo(info);
  // The base call has already recorded rewrite_; this adds the text encoding from the same flags.
  // As the method is virtual, base operations such as GetName and RewriteDescriptor fill utf8_
  // too.
  if (r == ORU_S_OK && utf8_ < 0) utf8_ = (info->flags & kDeviceFlagUtf8) ? 1 : 0;
  return r;
}

OruResult OruChannelDivozova::EnumCodecs(const CodecCallback& callback) {
  const OruResult r = OruChannelBase::EnumCodecs(callback);
  // These two codes mean the player refused the request rather than that the connection broke, so
  // a fixed list stands in for its answer. Other failures are logged and returned.
  if (r == oru::ORU_E_COMMAND_FAILED || r == oru::ORU_E_COMMAND_IGNORED) {
    const OruCodecInfo built_in[] = {
        {kTypeMp3, "mp3", "MP3 decoder", "Oru Audio", "01/08/02"},
        {kTypeWma, "wma", "WMA decoder", "Oru Audio", "01/08/02"},
    };
    for (const OruCodecInfo& codec : built_in) {
      if (callback && !callback(codec)) break;
    }
    return ORU_S_OK;
  }
  if (oru::OruFailed(r)) {
    oru::LogSite{__FILE__, __LINE__}.Printf("Unexpected error from OruCommGetCodecInfo: 0x%08x\n",
                                            static_cast<uint32_t>(r));
  }
  return r;
}

std::unique_ptr<OruStoragePredictor> OruChannelDivozova::CreateStoragePredictor(uint16_t storage) {
  return std::make_unique<OruStoragePredictorCluster>(storage);
}

OruResult OruChannelDivozova::DeleteUserSettings() {
  OruProtocol p(hardware_.get());
  return p.OruCommDeleteUserSettings();
}

OruResult OruChannelDivozova::CheckUTF8Support(bool* utf8) {
  // Asks the player once; the record is dropped because GetDeviceInfo leaves the answer in utf8_.
  // If it fails, utf8_ stays -1, so the next call asks again, and *utf8 is not written.
  if (utf8_ < 0) {
    OruDeviceInfo info;
    const OruResult r = GetDeviceInfo(&info);
    if (r != ORU_S_OK) return r;
  }
  *utf8 = utf8_ == 1;
  return ORU_S_OK;
}

OruStorageInfo OruChannelDivozova::StorageInfoFromBlock(const uint8_t* block, uint16_t index) {
  return orucom::StorageInfoFromBlock(block, index, 1, 512);
}

// The index word is enough for this family, so no list is searched. It is not checked here, and an
// index that matches no file shows up in the player's answer to the delete.
OruResult OruChannelDivozova::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t, uint32_t index) {
  std::memset(descriptor, 0, kDescSize);
  WriteLE32(descriptor, index);
  return ORU_S_OK;
}

// Forwards to the index overload; the 0 fills the storage argument, which that overload does not
// use.
void OruChannelDivozova::MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) {
  MakeFileInfoForDelete(descriptor, 0, static_cast<uint32_t>(info.m_index));
}

// ---- Disk ----

int32_t OruChannelDisk::GetStatus() {
  const int32_t base = OruChannelBase::GetStatus();
  if (base != kStatusReady) return base;
  OruProtocol p(hardware_.get());
  uint32_t buttons = 0;
  if (p.OruCommGetButtons(&buttons) != ORU_S_OK) return kStatusUnavailable;
  // This bit is tested first and wins over the next two: 0x28 gives off, 0x22 gives ready. A word
  // with none of the three bits set also gives off.
  if (buttons & 0x8) return kStatusOff;
  if (buttons & 0x20) return kStatusReady;
  if (buttons & 0x2) return kStatusReady;
  return kStatusOff;
}

// Reads the database block by block and turns its entries into records. It ends with ORU_S_FALSE
// on success, so callers test for failure and not for ORU_S_OK.
OruResult OruChannelDisk::EnumFiles(uint16_t storage, const FileCallback& callback) {
  if (storage != 0) return oru::ORU_E_NO_STORAGE;
  OruProtocol p(hardware_.get());
  uint32_t size = 0;
  OruResult r = p.OruCommLock();
  if (r == ORU_S_OK) r = p.OruCommReadDatabaseStart(&size);
  if (r != ORU_S_OK) return r;
  oru::OruTrace("Database size is %d", static_cast<int>(size));
  std::vector<uint8_t> block(0x4000);
  uint32_t position = 0;
  uint64_t read = 0;
  // Once the callback answers false it is not called again, but the blocks are still read to the
  // end so that the transfer finishes in order.
  bool wanted = true;
  for (;;) {
    uint32_t length = 0;
    r = p.OruCommReadDatabaseBlock(block.data(), &length);
    if (r != ORU_S_OK) return r;
    if (length == 0) return oru::ORU_S_FALSE;  // "DONE": the normal end
    // Entries past the announced size are not the database's.
    const uint64_t valid = std::min<uint64_t>(length, size > read ? size - read : 0);
    read += length;
    // Offsets start at 0 in each block, so an entry lies within one block and a tail shorter than
    // an entry is left out.
    for (uint32_t at = 0; at + kDatabaseEntrySize <= valid; at += kDatabaseEntrySize, ++position) {
      uint8_t* entry = block.data() + at;
      // Empty slots are skipped, yet position still advances because the loop header does it.
      // Position is therefore the slot number in the database, not the count of files found.
      if (ReadLE32(entry) == 0) continue;
      // Written into the entry before decoding, so that the loader receives the slot number with
      // the rest of the data.
      WriteLE32(entry + 4, position);
      OruFileInfo info;
      if (!LoadFromDiskDatabase(entry, false, &info)) continue;
      if (wanted && callback) wanted = callback(info);
    }
    if (read >= size) {
      // The announced size is reached: one more request takes the player's "DONE"; whatever it
      // answers, nothing more is read.
      p.OruCommReadDatabaseBlock(block.data(), &length);
      return oru::ORU_S_FALSE;
    }
  }
}

std::unique_ptr<OruStoragePredictor> OruChannelDisk::CreateStoragePredictor(uint16_t) {
  return std::make_unique<OruStoragePredictorSimple>(false);
}

OruStorageInfo OruChannelDisk::StorageInfoFromBlock(const uint8_t* block, uint16_t index) {
  OruStorageInfo info = orucom::StorageInfoFromBlock(block, index, 1024, 1024);
  info.kind = kKindDisk;
  return info;
}

// Needs no list search. This layout holds the index word at byte 516, where the flash families
// have it at byte 0.
OruResult OruChannelDisk::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t, uint32_t index) {
  std::memset(descriptor, 0, kDescSize);
  WriteLE32(descriptor + 516, index);
  return ORU_S_OK;
}

void OruChannelDisk::MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) {
  MakeFileInfoForDelete(descriptor, 0, static_cast<uint32_t>(info.m_index));
}

// ---- Choice by product id ----

OruResult OpenChannelForId(uint32_t product_id, std::unique_ptr<oru::OruHardware> hardware,
                           std::unique_ptr<OruChannelBase>* channel) {
  // The class is chosen before any request, since reading the status already differs between
  // families. From here on the channel owns the connection.
  std::unique_ptr<OruChannelBase> made;
  switch (product_id) {
    case 0x5001: case 0x5002: case 0x5003: case 0x5008:
      made = std::make_unique<OruChannelRuvare>(std::move(hardware), product_id);
      break;
    case 0x5005: case 0x5006: case 0x5007: case 0x5009:
      made = std::make_unique<OruChannelDivozova>(std::move(hardware), product_id);
      break;
    case 0x5202: case 0x5801:
      made = std::make_unique<OruChannelDisk>(std::move(hardware), product_id);
      break;
    default:
      // No channel was made to close the connection, so it is done here.
      if (hardware) hardware->Close();
      return oru::ORU_E_UNSUPPORTED_PRODUCT;
  }
  // Returning destroys the channel, whose destructor closes the connection; *channel is left
  // untouched.
  if (made->GetStatus() != kStatusReady) return oru::ORU_E_NOT_READY;
  *channel = std::move(made);
  return ORU_S_OK;
}

}  // namespace orucom
