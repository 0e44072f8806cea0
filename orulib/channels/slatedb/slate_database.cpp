/*
 * Translates between file records and the player's catalogue image. Load parses an image into
 * model_, the editable form, and Rebuild turns the model into a new image held by current_.
 * Storing and deleting change model_ and must end in Rebuild, because Save and the enumerations
 * read only current_. An image that cannot be parsed sets refused_, and saving, storing, deleting
 * and enumerating then fail until another Load gets past parsing.
 */
#include "orulib/channels/slatedb/slate_database.h"

#include <new>
#include <strings.h>

#include "compat/base/hex_digit.h"
#include "orulib/base/log.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// 16 bytes from hexadecimal digit pairs; bytes the text does not reach stay 0.
std::array<uint8_t, 16> RidBytes(const std::string& text) {
  std::array<uint8_t, 16> out{};
  size_t at = 0;
  // Each byte takes up to two digits, and the first character that is not a digit ends the text.
  // "1a2b" gives 0x1a, 0x2b, while "1a2" gives 0x1a, 0x02. Digits after the sixteenth byte are
  // ignored.
  for (auto& byte : out) {
    int value = 0, digits = 0;
    while (digits < 2 && at < text.size() && compat::HexDigit(text[at]) >= 0) {
      value = value * 16 + compat::HexDigit(text[at++]);
      ++digits;
    }
    if (digits == 0) break;
    byte = static_cast<uint8_t>(value);
  }
  return out;
}

}  // namespace

// Case does not matter, and drm counts only for wma, where any text gives 2. A codec not named
// here gives 10, for which SlateTypeNames returns empty texts.
uint32_t SlateTypeCode(const std::string& codec, const std::string& drm) {
  if (strcasecmp(codec.c_str(), "mp3") == 0) return 0;
  if (strcasecmp(codec.c_str(), "wma") == 0) return drm.empty() ? 1 : 2;
  if (strcasecmp(codec.c_str(), "aac") == 0) return 3;
  if (strcasecmp(codec.c_str(), "aclp") == 0) return 4;
  return 10;
}

void SlateTypeNames(uint32_t code, std::string* type, std::string* codec, std::string* drm) {
  static const char* const kRows[10][3] = {
      {"tune", "mp3", ""}, {"tune", "wma", ""}, {"tune", "wma", "msasf"}, {"tune", "aac", ""},
      {"tune", "aclp", ""}, {"", "", ""},       {"binary", "", ""},       {"playlist", "", ""},
      {"taxi", "", ""},     {"preferences", "", ""}};
  // Codes come from the player's image, so those past the table are caught here and give three
  // empty texts.
  if (code < 10) {
    *type = kRows[code][0];
    *codec = kRows[code][1];
    *drm = kRows[code][2];
  } else {
    type->clear();
    codec->clear();
    drm->clear();
  }
}

// The allocation may give null without throwing; the methods that need the model test for it.
SlateDatabase::SlateDatabase() : model_(new (std::nothrow) SlateDatabaseModel) {}

SlateDatabase::~SlateDatabase() { Close(); }

// Has to follow each change of the model, or Save and the enumerations would go on giving the
// image from before it.
OruResult SlateDatabase::Rebuild() {
  if (!model_) return ORU_E_FAIL;
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  if (model_->Build(&image, &size) != kSlateModelOk) return ORU_E_FAIL;
  if (current_.SetCurrent(image, size) != kSlateOk) return ORU_E_FAIL;
  return ORU_S_OK;
}

OruResult SlateDatabase::Load(const uint8_t* image, uint32_t size) {
  if (!model_) return ORU_E_FAIL;
  // The old image goes first, so a failed load leaves nothing of the previous catalogue to save.
  current_.SetCurrent(nullptr, 0);
  if (image == nullptr) {
    // No image means a new, empty catalogue; the Rebuild below still makes an image for it.
    model_->Clear();
  } else if (model_->Parse(image, size) != kSlateModelOk) {
    // Only a parse failure counts as a refusal. The caller tells it by refused() from failures
    // such as a missing model, after which loading again may help.
    refused_ = true;
    LogSite{"../orucom/slate_database", __LINE__}.Printf("catalogue image refused (%u bytes)\n", size);
    return ORU_E_FAIL;
  }
  refused_ = false;
  return Rebuild();
}

OruResult SlateDatabase::Save(uint32_t* size, const uint8_t** image) {
  *size = 0;
  *image = nullptr;
  if (refused_) return ORU_E_FAIL;
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
  // Without a current image the call still succeeds, with a null image and size 0, so callers must
  // check for that before sending.
  if (current_.GetCurrent(&data) == kSlateOk && current_.GetSize(&bytes) == kSlateOk) {
    *image = data;
    *size = bytes;
  }
  return ORU_S_OK;
}

OruResult SlateDatabase::StoreRecord(OruRecord* record, bool adding) {
  if (refused_ || !model_) return ORU_E_FAIL;
  // A marked record is already in the model, so storing it again only repeats the rebuild, which
  // may have failed the first time.
  if (record->IsMarked()) return Rebuild();
  const uint32_t fid = static_cast<uint32_t>(record->GetInt("fid"));
  const uint64_t length = static_cast<uint64_t>(record->GetInt64("length"));
  int result;
  if (record->GetString("type") == "tune") {
    // The field numbers are the catalogue's own and must match those read in EnumerateTunes.
    SlateTuneFields f;
    f[0].text = record->GetString("title");
    f[1].text = record->GetString("source");
    f[2].text = record->GetString("artist");
    f[3].text = record->GetString("genre");
    f[7].text = record->GetString("comment");
    f[4].integer = record->GetInt("year");
    // Kept in whole units of 3600: a ctime of 9000 is stored as 2 and comes back as 7200.
    f[5].integer = static_cast<int32_t>(record->GetInt64("ctime") / 3600);
    f[6].integer = record->GetInt("tracknr");
    // The fields hold 32-bit integers, so the length is split at bit 20. A length of 5000000
    // becomes 4 and 805696, since 4 * 1048576 + 805696 = 5000000.
    f[8].integer = static_cast<int32_t>(length >> 20);
    f[9].integer = static_cast<int32_t>(length & 0xFFFFF);
    // The remainder is dropped: 215480 is stored as 215 and read back as 215000.
    f[10].integer = static_cast<int32_t>(record->GetInt64("duration") / 1000);
    DebugSink(StringPrintf("FID duration is %u\n", static_cast<uint32_t>(f[10].integer)).c_str());
    const std::string bitrate = record->GetString("bitrate");
    uint32_t bits = 0;
    BitrateValue(bitrate, &bits);
    bool variable = false;
    // The variable flag shares the field with the bitrate value as one extra bit, which
    // EnumerateTunes takes out again.
    if (BitrateIsVariable(bitrate, &variable) == ORU_S_OK && variable) bits |= kSlateOtherBit;
    f[11].integer = static_cast<int32_t>(bits);
    int32_t channels = 0;
    if (BitrateChannels(bitrate, &channels) != ORU_S_OK) channels = 0;
    f[12].integer = channels;
    f[13].integer = static_cast<int32_t>(SlateTypeCode(record->GetString("codec"), record->GetString("drm")));
    f[14].integer = record->GetInt("fid_generation");
    f[15].bytes = RidBytes(record->GetString("rid"));
    result = adding ? model_->AddTune(fid, f) : model_->UpdateTune(fid, f);
  } else {
    SlateOtherFields f;
    f[0].text = record->GetString("title");
    f[1].integer = record->GetString("type") == "playlist" ? kSlateKindPlaylist : kSlateKindOther;
    f[2].integer = static_cast<int32_t>(length >> 20);
    f[3].integer = static_cast<int32_t>(length & 0xFFFFF);
    result = adding ? model_->AddOther(fid, f) : model_->UpdateOther(fid, f);
  }
  if (result != kSlateModelOk) return ORU_E_FAIL;
  // Marked once the model has accepted the record but before the rebuild, so a repeat after a
  // failed rebuild does not add it twice.
  record->Mark();
  return Rebuild();
}

OruResult SlateDatabase::AddFile(OruRecord* record) { return StoreRecord(record, true); }
OruResult SlateDatabase::UpdateFile(OruRecord* record) { return StoreRecord(record, false); }

OruResult SlateDatabase::DeleteFiles(const uint32_t* fids, uint32_t count) {
  if (refused_ || !model_) return ORU_E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    if (model_->DeleteRecord(fids[i]) != kSlateModelOk) return ORU_E_FAIL;
  }
  // One rebuild at the end serves the whole list.
  return Rebuild();
}

OruResult SlateDatabase::EnumerateTunes(SlateEnumerateCallback callback, void* context, void* argument) {
  // One record serves the whole walk and is overwritten for each tune, so a callback that keeps
  // data must copy it. Each pass sets the same fields, so nothing from the previous tune shows
  // through.
  RefPtr<OruRecord> record;
  if (OruFailed(CreateRecord(&record))) return ORU_E_FAIL;
  record->ClaimOnce();
  SlateIterator it;
  int r = current_.IterStart(&it, 1, 0);
  // No first entry means that there are no tunes, which is not a failure.
  if (r == kSlateAbsent) return ORU_S_OK;
  if (r != kSlateOk) return ORU_E_FAIL;
  for (; r == kSlateOk; r = current_.IterNext(&it)) {
    uint32_t fid = 0;
    if (current_.IterKey(it, &fid) != kSlateOk) return ORU_E_FAIL;
    SlateValue v[kSlateTuneFields];
    for (int f = 0; f < kSlateTuneFields; ++f) {
      if (current_.GetField(fid, f, &v[f]) != kSlateOk) return ORU_E_FAIL;
    }
    record->SetInt64("fid", fid);
    record->SetInt64("year", v[4].integer);
    record->SetInt64("tracknr", v[6].integer);
    record->SetInt64("ctime", int64_t{v[5].integer} * 3600);
    record->SetInt64("duration", int64_t{v[10].integer} * 1000);
    // Widened before the shift, so lengths of 2 GB and more survive: 4 and 805696 give 5000000
    // again.
    record->SetInt64("length", (int64_t{v[8].integer} << 20) + v[9].integer);
    record->SetString("title", v[0].text);
    record->SetString("artist", v[2].text);
    record->SetString("genre", v[3].text);
    record->SetString("source", v[1].text);
    record->SetString("comment", v[7].text);
    std::string bitrate;
    // The flag bit is reported apart from the value and masked out of it on the next line.
    SetBitrateVariable(bitrate, (v[11].integer & kSlateOtherBit) != 0);
    SetBitrateValue(bitrate, v[11].integer & ~kSlateOtherBit);
    SetBitrateChannels(bitrate, static_cast<int32_t>(v[12].integer));
    record->SetString("bitrate", bitrate);
    std::string type, codec, drm;
    SlateTypeNames(v[13].integer, &type, &codec, &drm);
    record->SetString("type", type);
    record->SetString("codec", codec);
    record->SetString("drm", drm);
    record->SetInt64("fid_generation", v[14].integer);
    std::string rid;
    // Two lower-case digits for each of the 16 bytes, so the text is 32 digits long whatever its
    // length was when stored.
    for (uint8_t b : v[15].bytes) rid += StringPrintf("%02x", b);
    record->SetString("rid", rid);
    callback(context, argument, record);
  }
  // The walk ends normally only when the iterator reports no further entry; any other result means
  // the image could not be read through.
  return r == kSlateAbsent ? ORU_S_OK : ORU_E_FAIL;
}

OruResult SlateDatabase::EnumerateOthers(SlateEnumerateCallback callback, void* context, void* argument) {
  RefPtr<OruRecord> record;
  if (OruFailed(CreateRecord(&record))) return ORU_E_FAIL;
  record->ClaimOnce();
  // The records that are not tunes are listed under these two indexes, the first walked to its end
  // before the second.
  for (int index : {6, 7}) {
    std::string type = "unknown";
    SlateIterator it;
    SlateValue head;
    // The type name is read from the image itself, once per index; if it cannot be found the files
    // are still listed, as "unknown".
    if (current_.IterStart(&it, 2, index) == kSlateOk && current_.IterValue(it, &head) == kSlateOk) {
      type = std::string(head.text);
    }
    int r = current_.IterStart(&it, 1, index);
    // An index without entries does not end the walk, as the other may have some.
    if (r == kSlateAbsent) continue;
    if (r != kSlateOk) return ORU_E_FAIL;
    for (; r == kSlateOk; r = current_.IterNext(&it)) {
      uint32_t fid = 0;
      SlateValue name, high, low;
      if (current_.IterKey(it, &fid) != kSlateOk || current_.GetField(fid, 0, &name) != kSlateOk ||
          current_.GetField(fid, 2, &high) != kSlateOk || current_.GetField(fid, 3, &low) != kSlateOk) {
        return ORU_E_FAIL;
      }
      record->SetInt64("fid", fid);
      record->SetString("title", name.text);
      // StoreRecord keeps only one text for these files, so it serves as both title and name.
      record->SetString("name", name.text);
      record->SetString("type", type);
      record->SetInt64("length", (int64_t{high.integer} << 20) + low.integer);
      callback(context, argument, record);
    }
    if (r != kSlateAbsent) return ORU_E_FAIL;
  }
  return ORU_S_OK;
}

OruResult SlateDatabase::Enumerate(SlateEnumerateCallback callback, void* context, void* argument) {
  if (refused_ || !model_) return ORU_E_FAIL;
  const OruResult r = EnumerateTunes(callback, context, argument);
  // A failure among the tunes ends the walk before the other files are reported, though the
  // callback has already seen the earlier tunes.
  if (OruFailed(r)) return r;
  return EnumerateOthers(callback, context, argument);
}

// May run twice, as when the owner closes the database and the destructor follows. It leaves
// refused_ as it was.
OruResult SlateDatabase::Close() {
  if (model_) model_->Clear();
  current_.SetCurrent(nullptr, 0);
  return ORU_S_OK;
}

}  // namespace oru
