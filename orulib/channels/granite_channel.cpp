/*
 * Drives a player whose files are listed as a database of fixed-size records, read block by block,
 * and not as one descriptor per file. A record's position in that database becomes the file's
 * "fid", which is also what a delete descriptor carries. Written descriptors hold a record of the
 * same layout inside them, and one decoder serves both. Sending relies on this: it decodes its own
 * descriptor to learn how the file will appear, then searches a fresh listing for it. Texts are
 * written in Latin-1, while reading follows the UTF-8 flag.
 */
#include "orulib/channels/granite_channel.h"

#include <cstring>
#include <new>
#include <vector>

#include "orulib/channels/desc_fields.h"
#include "orulib/channels/predictors/simple_predictor.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

constexpr uint32_t kGraniteOffMask = 0xF00;
constexpr uint32_t kButtonOff = 0x08;
constexpr uint32_t kButtonsReady = 0x20 | 0x02;
constexpr uint8_t kShortMark = 0x1D;
constexpr uint32_t kMaxTrack = 99;
constexpr uint32_t kCodeMp3 = 0x4D504733;  // "MPG3"
constexpr uint32_t kCodeWma = 0x574D4120;  // "WMA "

constexpr const char* kGraniteLogSource = "../orucom/oru_channel_granite";

// Tells the short record form, which has a shorter name field and an identifier "rid", from the
// form whose name takes the full kNameSize. All four marker bytes must match; one other byte in
// any of these places makes it the long form.
bool IsShortForm(const uint8_t* record) {
  return record[disk_record::kShortZero] == 0 && record[disk_record::kShortMark] == kShortMark &&
         record[disk_record::kShortMark + 1] == kShortMark && record[disk_record::kShortEnd] == 0;
}

// The decimal value of the year's four characters (digits up to the first other byte).
int32_t YearOf(const uint8_t* record) {
  int32_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = record[disk_record::kYear + i];
    // "1998" gives 1998, "19?8" gives 19, and four zero bytes give 0.
    if (c < '0' || c > '9') break;
    year = year * 10 + (c - '0');
  }
  return year;
}

// A Latin-1 text cut at size - 1 bytes and terminated.
void PutLatin(uint8_t* field, size_t size, const std::string& text) { PutFieldText(field, size, text, false); }

// A file name shortened keeping its extension, in Latin-1.
void PutName(uint8_t* field, size_t size, const std::string& name) {
  // Cleared first so that no old bytes remain behind a name shorter than its field.
  std::memset(field, 0, size);
  ShortenKeepingExtension(reinterpret_cast<char*>(field), LatinFromUTF8(name).c_str(), size);
}

// The sent file as the listing shows it.
struct ListedFile {
  std::string name, title, artist, album;
  uint32_t length = 0;
  bool operator==(const ListedFile&) const = default;
};

// Picks the values by which a sent file is recognized. The number is left out because it is what
// the search has to find; files alike in all five values are told apart by Finder.
ListedFile Listed(const OruInfoBase& info) {
  return {info.GetString("name"), info.GetString("title"), info.GetString("artist"), info.GetString("album"),
          info.GetUInt32("length")};
}

}  // namespace

OruDeviceStatus OruChannelGranite::GetStatus() {
  OruProtocol protocol(Connection());
  uint32_t word = 0;
  OruResult r = protocol.OruCommGetStatus(&word);
  if (r == ORU_E_DEVICE_GONE) return DEVICE_NOT_FOUND;
  if (OruFailed(r)) return DEVICE_FOUND_UNAVAILABLE;
  // All four bits must be set: 0xF00 means off, while 0x700 goes on to the button query.
  if ((word & kGraniteOffMask) == kGraniteOffMask) return DEVICE_FOUND_OFF;
  uint32_t buttons = 0;
  r = protocol.OruCommGetButtons(&buttons);
  if (r == ORU_E_DEVICE_GONE) return DEVICE_NOT_FOUND;
  if (OruFailed(r)) return DEVICE_FOUND_UNAVAILABLE;
  // The off bit wins over the ready bits: 0x0A is off, 0x02 or 0x20 alone is ready, and 0 is off
  // too.
  if (buttons & kButtonOff) return DEVICE_FOUND_OFF;
  return (buttons & kButtonsReady) ? DEVICE_FOUND_READY : DEVICE_FOUND_OFF;
}

OruResult OruChannelGranite::EnumFiles(uint16_t storage, OruEnumCallback* callback) {
  if (storage != 0) return ORU_E_NO_STORAGE;
  OruProtocol protocol(Connection());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint32_t size = 0;
  r = protocol.OruCommReadDatabaseStart(&size);
  if (OruFailed(r)) return r;
  std::vector<uint8_t> block(kOruFileBlockSize);
  uint32_t position = 0;
  // Once false, files are no longer reported, but the loop still reads and decodes up to the
  // zero-length block that ends the database. A failure after the callback's stop is therefore
  // still returned.
  bool reporting = callback != nullptr;
  for (;;) {
    uint32_t length = 0;
    r = protocol.OruCommReadDatabaseBlock(block.data(), &length);
    if (OruFailed(r) || length == 0) break;
    // Position counts records across blocks and is not reset for a new one. Bytes at the end of a
    // block that do not make a whole record are ignored.
    for (uint32_t at = 0; at + kDiskRecordSize <= length; at += kDiskRecordSize, ++position) {
      uint8_t* record = block.data() + at;
      // An empty slot is skipped but still counted by the loop step: with slot 3 empty, the record
      // in slot 4 keeps number 4.
      if (ReadLE32(record + disk_record::kFlags) == 0) continue;
      // LoadFromDiskDatabase takes "fid" from this field, so the position has to be in place
      // before the call.
      WriteLE32(record + disk_record::kIndex, position);
      OruInfoFile info;
      const OruResult loaded = LoadFromDiskDatabase(&info, record);
      if (OruFailed(loaded)) {
        r = loaded;
        break;
      }
      if (reporting && !callback->OnItem(info)) reporting = false;
    }
    if (OruFailed(r)) break;
  }
  if (OruFailed(r)) protocol.OruCommStopRead();  // no read left open on the player
  // A null callback also leaves `reporting` false, but that is a complete walk and not a stop.
  if (OruSucceeded(r) && callback && !reporting) r = ORU_S_FALSE;
  return r;
}

// Decodes one record, either from the listing or from inside a descriptor built by
// FileDescFromInfo. The caller provides the index field, which becomes "fid".
OruResult OruChannelGranite::LoadFromDiskDatabase(OruInfoFile* info, const uint8_t* record) {
  RefPtr<OruRecord> out = info->GetRecord();
  if (!out) return ORU_E_OUTOFMEMORY;
  const uint32_t flags = ReadLE32(record + disk_record::kFlags);
  out->SetInt64("fid", ReadLE32(record + disk_record::kIndex));
  out->SetInt64("length", ReadLE32(record + disk_record::kLength));
  std::string flag_names;
  if (flags & kDescFlagRecorded) SemicolonListAdd(flag_names, "recorded");
  if (flags & kDescFlagAutosync) SemicolonListAdd(flag_names, "autosync");
  out->SetString("flags", flag_names);
  const bool utf8 = (flags & kDescFlagUTF8) != 0;
  std::string name;
  if (IsShortForm(record)) {
    name = FieldText(record + disk_record::kName, disk_record::kShortNameSize, utf8);
    out->SetString("rid", HexFromBytes(record + disk_record::kRid, disk_record::kRidSize));
  } else {
    name = FieldText(record + disk_record::kName, disk_record::kNameSize, utf8);
  }
  out->SetString("name", name);
  out->SetString("title", FieldText(record + disk_record::kTitle, disk_record::kTextSize, utf8));
  out->SetString("artist", FieldText(record + disk_record::kArtist, disk_record::kTextSize, utf8));
  const std::string album = FieldText(record + disk_record::kAlbum, disk_record::kTextSize, utf8);
  out->SetString("album", album);
  // The record has a single field for both, and FileDescFromInfo fills it from "source".
  out->SetString("source", album);
  out->SetString("genre", FieldText(record + disk_record::kGenre, disk_record::kGenreSize, utf8));
  out->SetInt("year", YearOf(record));
  uint32_t code = ReadLE32(record + disk_record::kCodec);
  // A record without a codec code is judged by its file name; with another extension the code
  // stays 0.
  if (code == 0) {
    const std::string extension = FileExtension(name);
    if (extension == "mp3") code = kCodeMp3;
    if (extension == "wma") code = kCodeWma;
  }
  std::string type, codec;
  // An unknown code does not fail the listing: the file is reported with empty type and codec.
  if (OruFailed(FileTypeFromCode(code, &type, &codec))) type.clear(), codec.clear();
  out->SetString("type", type);
  out->SetString("codec", codec);
  out->SetInt64("ctime", ReadLE32(record + disk_record::kCtime));
  // The record holds a thousandth of "duration". Widening before the multiplication matters for
  // values above 4294967, whose product no longer fits in 32 bits.
  out->SetInt64("duration", int64_t{ReadLE32(record + disk_record::kDuration)} * 1000);
  out->SetInt("tracknr", record[disk_record::kTrack]);
  return ORU_S_OK;
}

OruResult OruChannelGranite::EnumContent(OruContentCallback* callback) { return EnumStoragesThenFiles(callback); }

OruResult OruChannelGranite::GetDeviceInfo(OruInfoDevice* info) {
  const OruResult r = OruChannelBeryl::GetDeviceInfo(info);
  if (OruFailed(r)) return r;
  const uint32_t id = info->GetUInt32("device_id");
  // These two ids get their names here; for other ids the name stays as the base call left it.
  if (id == 0x5202) info->GetRecord()->SetString("name", "Oru Zidu");
  if (id == 0x5801) info->GetRecord()->SetString("name", "Oru Zudir");
  return r;
}

OruResult OruChannelGranite::SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                      OruTransferObserver* observer) {
  const OruResult r = OruChannelBeryl::SendFile(storage, info, source, observer);
  if (OruFailed(r)) return r;

  // The file as the listing will show it: our own descriptor's embedded record, decoded.
  std::vector<uint8_t> descriptor(kOruFileDescSize);
  // The input record cannot be compared with the listing directly: the descriptor shortens texts,
  // converts them to Latin-1, puts the name in place of an empty title and stores "source" as the
  // album. Decoding it applies the same changes to the wanted values.
  OruResult found = FileDescFromInfo(descriptor.data(), info);
  if (OruFailed(found)) return found;
  OruInfoFile sent;
  found = LoadFromDiskDatabase(&sent, descriptor.data() + granite_desc::kRecord);
  if (OruFailed(found)) return found;
  const ListedFile wanted = Listed(sent);
  const uint32_t predicted = info.GetUInt32("fid");

  class Finder : public OruEnumCallback {
   public:
    Finder(const ListedFile& wanted, uint32_t predicted) : wanted_(wanted), predicted_(predicted) {}
    bool OnItem(const OruInfoBase& file) override {
      if (Listed(file) != wanted_) return true;
      const uint32_t fid = file.GetUInt32("fid");
      // A match at the predicted number is final; until then each later match replaces the one
      // before. With matches at 3, 7 and 9, a prediction of 7 gives 7, and a prediction of 5 gives
      // 9.
      if (at_predicted) return true;
      at_predicted = fid == predicted_;
      last = fid;
      generation = file.GetUInt32("fid_generation");
      seen = true;
      return true;
    }
    bool at_predicted = false, seen = false;
    uint32_t last = 0, generation = 0;

   private:
    const ListedFile& wanted_;
    uint32_t predicted_;
  } finder(wanted, predicted);
  found = EnumFiles(storage, &finder);
  if (OruFailed(found)) return found;
  if (!finder.seen) {
    // A file that is not found is only logged: the send still returns the base call's result, and
    // the record keeps its predicted "fid".
    LogSite{kGraniteLogSource, __LINE__}.Printf("Sent file 0x%x is not in the player's listing\n", predicted);
  } else {
    // The player keeps no generation: the record takes the one the listing shows.
    info.GetRecord()->SetInt64("fid", finder.last);
    info.GetRecord()->SetInt64("fid_generation", finder.generation);
  }
  return r;
}

OruResult OruChannelGranite::CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) {
  return CreateBerylTransferFile(storage, file);
}

OruResult OruChannelGranite::CreateStoragePredictor(uint16_t /*storage*/,
                                                    std::unique_ptr<OruStoragePredictor>* predictor) {
  return CreateOruStoragePredictorSimple(false, predictor);
}

OruResult OruChannelGranite::CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) {
  // Callers may rely on the builder being empty after a failure, so an earlier one is released
  // here.
  builder->Reset();
  return ORU_E_NOTIMPL;
}

OruResult OruChannelGranite::TestSound(uint32_t /*frequency_hz*/, uint32_t /*duration_ms*/, uint32_t /*option*/) {
  return ORU_E_NOTIMPL;
}

OruResult OruChannelGranite::DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  const OruResult r = OruStorageInfoToRS(record.get(), block, 1024, 1024);
  if (OruFailed(r)) return r;
  record->SetInt("storage_index", index);
  return record->SetInt("storage_type", 6);
}

OruResult OruChannelGranite::FileInfoFromDesc(OruInfoFile* info, const uint8_t* descriptor) {
  OruResult r = FileInfoFromDescBase(info, descriptor);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> out = info->GetRecord();
  const bool utf8 = (ReadLE32(descriptor + file_desc::kFlags) & kDescFlagUTF8) != 0;
  out->SetString("name", FieldText(descriptor + granite_desc::kName, granite_desc::kNameSize, utf8));
  out->SetString("title", FieldText(descriptor + granite_desc::kTitle, granite_desc::kTitleSize, utf8));
  out->SetString("artist", FieldText(descriptor + granite_desc::kArtist, granite_desc::kArtistSize, utf8));
  const std::string album = FieldText(descriptor + granite_desc::kAlbum, granite_desc::kArtistSize, utf8);
  out->SetString("album", album);
  out->SetString("source", album);
  out->SetString("genre", FieldText(descriptor + granite_desc::kGenre, granite_desc::kGenreSize, utf8));
  // Year, creation time, track number and "rid" are taken from the embedded record, the texts from
  // the descriptor's own fields.
  const uint8_t* record = descriptor + granite_desc::kRecord;
  if (IsShortForm(record)) out->SetString("rid", HexFromBytes(record + disk_record::kRid, disk_record::kRidSize));
  out->SetInt("year", YearOf(record));
  out->SetInt64("ctime", ReadLE32(record + disk_record::kCtime));
  out->SetInt("tracknr", record[disk_record::kTrack]);
  return ORU_S_OK;
}

// The file is named by its database position alone, the "fid" that EnumFiles reported; the rest of
// the descriptor is zero.
OruResult OruChannelGranite::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t /*storage*/, uint32_t index) {
  std::memset(descriptor, 0, kOruFileDescSize);
  WriteLE32(descriptor + granite_desc::kRecord + disk_record::kIndex, index);
  return ORU_S_OK;
}

OruResult OruChannelGranite::MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) {
  // Only "fid" is used, so a record whose number is out of date names whatever file now has that
  // position.
  return MakeFileInfoForDelete(descriptor, 0, info.GetUInt32("fid"));
}

OruResult OruChannelGranite::AddCapabilities(std::string* list) {
  const OruResult r = OruChannelBeryl::AddCapabilities(list);
  // The base list may offer formatting, which this class takes out again, whatever the base call
  // returned.
  SemicolonListRemove(*list, "format");
  return r;
}

// Answers without asking the player, which keeps written texts in Latin-1.
OruResult OruChannelGranite::CheckUTF8Support(bool* utf8) {
  *utf8 = false;
  return ORU_S_OK;
}

OruResult OruChannelGranite::FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) {
  bool utf8 = false;
  OruResult r = CheckUTF8Support(&utf8);
  if (OruFailed(r)) return r;
  // Must come before the embedded record is filled, because the flags are copied from the
  // descriptor's common part below.
  r = FileDescFromInfoBase(descriptor, info);
  if (OruFailed(r)) return r;

  const std::string name = info.GetString("name");
  std::string title = info.GetString("title");
  if (title.empty()) title = name;
  const std::string artist = info.GetString("artist");
  const std::string source = info.GetString("source");
  const std::string genre = info.GetString("genre");
  PutName(descriptor + granite_desc::kName, granite_desc::kNameSize, name);
  PutLatin(descriptor + granite_desc::kTitle, granite_desc::kTitleSize, title);
  PutLatin(descriptor + granite_desc::kArtist, granite_desc::kArtistSize, artist);
  // The album field takes "source", not "album"; on reading, its text comes back under both names.
  PutLatin(descriptor + granite_desc::kAlbum, granite_desc::kArtistSize, source);
  PutLatin(descriptor + granite_desc::kGenre, granite_desc::kGenreSize, genre);

  uint8_t* record = descriptor + granite_desc::kRecord;
  // The record decoder sees only the record, so flags such as "recorded" have to be repeated
  // inside it.
  WriteLE32(record + disk_record::kFlags, ReadLE32(descriptor + file_desc::kFlags));
  // Written in the short form: the name is limited to kShortNameSize, and the marker bytes that
  // follow are those IsShortForm checks. Without them the decoder would read a long name and no
  // "rid".
  PutName(record + disk_record::kName, disk_record::kShortNameSize, name);
  record[disk_record::kShortZero] = 0;
  record[disk_record::kShortMark] = kShortMark;
  record[disk_record::kShortMark + 1] = kShortMark;
  BytesFromHex(info.GetString("rid"), record + disk_record::kRid, disk_record::kRidSize);
  record[disk_record::kShortEnd] = 0;
  PutLatin(record + disk_record::kTitle, disk_record::kTextSize, title);
  PutLatin(record + disk_record::kArtist, disk_record::kTextSize, artist);
  PutLatin(record + disk_record::kAlbum, disk_record::kTextSize, source);
  PutLatin(record + disk_record::kGenre, disk_record::kGenreSize, genre);
  const int32_t year = info.GetInt("year");
  if (year > 0) {
    // Keeps the last four digits, with leading zeros: 2004 is written as "2004", 12004 also as
    // "2004", and 85 as "0085". A year of zero or less writes nothing here.
    const int32_t digits = year % 10000;
    for (int i = 0; i < 4; ++i) {
      static constexpr int32_t kPlace[] = {1000, 100, 10, 1};
      record[disk_record::kYear + i] = static_cast<uint8_t>('0' + digits / kPlace[i] % 10);
    }
  }
  WriteLE32(record + disk_record::kCtime, info.GetUInt32("ctime"));
  // The remainder is lost: 215500 is stored as 215 and reads back as 215000.
  WriteLE32(record + disk_record::kDuration, info.GetUInt32("duration") / 1000);
  WriteLE32(record + disk_record::kZero, 0);
  WriteLE32(record + disk_record::kLength, info.GetUInt32("length"));
  const uint32_t track = info.GetUInt32("tracknr");
  // Limited before the cast to one byte: 120 becomes 99, and 300 does too instead of wrapping to
  // 44.
  record[disk_record::kTrack] = static_cast<uint8_t>(track > kMaxTrack ? kMaxTrack : track);
  WriteLE32(record + disk_record::kCodec, CodeFromFileType(info.GetString("type"), info.GetString("codec")));
  return ORU_S_OK;
}

}  // namespace oru
