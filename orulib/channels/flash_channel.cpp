/*
 * Lists a flash player's files and translates between its file descriptors and information
 * records. Both directions let the base class handle the common part, then handle the class part
 * with one shared table of text fields, so that what one writes the other can read. The tag
 * comparison runs both records through that same encoding, and so judges the stored form and not
 * the raw texts. Listing holds the protocol lock from before the first request until the walk
 * ends.
 */
#include "orulib/channels/flash_channel.h"

#include <cstring>
#include <new>

#include "orulib/channels/desc_fields.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

struct TextField {
  const char* name;
  size_t offset;
};
constexpr TextField kTextFields[] = {
    {"name", flash_desc::kName},     {"directory", flash_desc::kDirectory}, {"title", flash_desc::kTitle},
    {"artist", flash_desc::kArtist}, {"source", flash_desc::kSource},       {"misc", flash_desc::kMisc},
};

// A descriptor text: UTF-8 under the flag, or when it is valid UTF-8 with a character outside ASCII.
std::string ReadFlashText(const uint8_t* field, bool utf8_flag) {
  std::string text = FieldBytes(field, flash_desc::kTextSize);
  if (utf8_flag) return text;
  const int kind = ClassifyUTF8(text);
  // The bytes 43 61 66 E9 are not valid UTF-8, so they are converted as Latin-1 and give "Café";
  // with C3 A9 at the end the text is kept as it is.
  return kind == 1 || kind == 2 ? text : UTF8FromLatin(text);
}

}  // namespace

OruResult OruChannelFlash::EnumFiles(uint16_t storage, OruEnumCallback* callback) {
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint8_t descriptor[kOruFileDescSize];
  for (uint32_t number = 0;; ++number) {
    r = protocol.OruCommGetFileInfo(storage, number, descriptor);
    if (OruFailed(r)) break;
    OruInfoFile info;
    r = FileInfoFromDesc(&info, descriptor);
    if (OruFailed(r)) break;
    // The callback runs while the protocol lock is held. Like the failures above, a stop leaves by
    // break, so that the unlock below is reached.
    if (callback && !callback->OnItem(info)) {
      r = ORU_S_FALSE;
      break;
    }
  }
  protocol.OruCommUnlock();
  // The walk has no file count to go by: ORU_E_SHORT for the first number past the last file is
  // its normal end.
  return r == ORU_E_SHORT ? ORU_S_OK : r;
}

OruResult OruChannelFlash::FileInfoFromDesc(OruInfoFile* info, const uint8_t* descriptor) {
  OruResult r = FileInfoFromDescBase(info, descriptor);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info->GetRecord();
  const bool utf8 = (ReadLE32(descriptor + file_desc::kFlags) & kDescFlagUTF8) != 0;
  for (const TextField& field : kTextFields) {
    record->SetString(field.name, ReadFlashText(descriptor + field.offset, utf8));
  }
  record->SetString("rid", HexFromBytes(descriptor + flash_desc::kRid, flash_desc::kRidSize));
  record->SetInt64("fid_generation", ReadLE32(descriptor + flash_desc::kGeneration));
  return ORU_S_OK;
}

OruResult OruChannelFlash::FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) {
  bool utf8 = false;
  OruResult r = CheckUTF8Support(&utf8);
  if (OruFailed(r)) return r;
  r = FileDescFromInfoBase(descriptor, info);
  if (OruFailed(r)) return r;
  // The flag is OR-ed in after the base call so that the flags already in the word stay. It tells
  // FileInfoFromDesc to take the texts unconverted.
  if (utf8) WriteLE32(descriptor + file_desc::kFlags, ReadLE32(descriptor + file_desc::kFlags) | kDescFlagUTF8);

  const std::string name = info.GetString("name");
  char* name_field = reinterpret_cast<char*>(descriptor + flash_desc::kName);
  if (utf8) {
    ShortenKeepingExtensionUTF8(name_field, name.c_str(), flash_desc::kTextSize);
  } else {
    ShortenKeepingExtension(name_field, LatinFromUTF8(name).c_str(), flash_desc::kTextSize);
  }
  std::string title = info.GetString("title");
  if (title.empty()) title = name;
  PutFieldText(descriptor + flash_desc::kTitle, flash_desc::kTextSize, title, utf8);
  for (const TextField& field : kTextFields) {
    // Both fields are already written. A second pass would cut the name without regard to its
    // extension and replace a title taken from the name with an empty one.
    if (field.offset == flash_desc::kName || field.offset == flash_desc::kTitle) continue;
    PutFieldText(descriptor + field.offset, flash_desc::kTextSize, info.GetString(field.name), utf8);
  }
  BytesFromHex(info.GetString("rid"), descriptor + flash_desc::kRid, flash_desc::kRidSize);
  WriteLE32(descriptor + flash_desc::kGeneration, info.GetUInt32("fid_generation"));
  return ORU_S_OK;
}

OruResult OruChannelFlash::FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) {
  uint8_t first[kOruFileDescSize];
  uint8_t second[kOruFileDescSize];
  // Encoding both sides first makes texts equal when they differ only beyond what a 64-byte field
  // holds, or when an empty title stands against one equal to the file name.
  OruResult r = FileDescFromInfo(first, *current);
  if (OruSucceeded(r)) r = FileDescFromInfo(second, proposed);
  if (OruFailed(r)) return r;
  *differs = false;
  bool same = true;
  for (size_t offset : {flash_desc::kTitle, flash_desc::kArtist, flash_desc::kSource}) {
    same = same && std::memcmp(first + offset, second + offset, flash_desc::kTextSize) == 0;
  }
  if (same) return ORU_S_OK;
  *differs = true;
  // Only the three compared fields move into the current descriptor; decoding it then gives the
  // tags as they would be read back, cut and converted.
  for (size_t offset : {flash_desc::kTitle, flash_desc::kArtist, flash_desc::kSource}) {
    std::memcpy(first + offset, second + offset, flash_desc::kTextSize);
  }
  OruInfoFile stored;
  r = FileInfoFromDesc(&stored, first);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> target = current->GetRecord();
  RefPtr<OruRecord> source = stored.GetRecord();
  if (!target || !source) return ORU_E_OUTOFMEMORY;
  // The copy is limited to these names so that the other fields of `current`, such as its number
  // and length, are not replaced by decoded ones.
  return CopyRecordFieldsOnly(target.get(), source.get(), {"artist", "source", "title"});
}

OruResult OruChannelFlash::CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  return CreateBerylTransferFile(storage, file);
}

}  // namespace oru
