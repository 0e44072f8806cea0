/*
 * Translates between the records of named fields that the channels use and the plain structures of
 * the API. Device, storage and file records are read into structures, with text widened to UTF-16
 * for devices and storages but left as it is for files. Only files also go the other way, for
 * sending and rewriting. Nothing is kept between calls.
 */
#include "orulib/api/simple_records.h"

#include "orulib/device/record.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

std::u16string Wide(const OruInfoBase& record, const char* name) { return UTF16FromUTF8(record.GetString(name)); }

uint64_t Size(const OruInfoBase& record, const char* name) {
  return static_cast<uint64_t>(record.GetInt64(name));
}

// A number outside the table gives "unknown", so the storage type text is never empty.
const char16_t* StorageTypeText(int32_t type) {
  switch (type) {
    case 1: return u"flash";
    case 2: return u"mmc";
    case 3: return u"sd";
    case 4: return u"backpack";
    case 5: return u"smartmedia";
    case 6: return u"disk";
    default: return u"unknown";
  }
}

}  // namespace

void DeviceInfoFromRecord(const OruInfoDevice& record, OruSimpleDeviceInfo* info) {
  info->name = Wide(record, "name");
  info->manufacturer = Wide(record, "manufacturer");
  info->firmware_version = Wide(record, "firmware_version");
  // The parts are joined without separators: prefix "X" and serial "123" give "ORUX123".
  info->identity = UTF16FromUTF8("ORU" + record.GetString("rns_prefix") + record.GetString("serial"));
  info->product_id = record.GetInt("device_id");
}

void StorageInfoFromRecord(const OruInfoStorage& record, OruSimpleStorageInfo* info) {
  info->size_in_bytes = Size(record, "size_in_bytes");
  info->free_in_bytes = Size(record, "free_in_bytes");
  info->bad_in_bytes = Size(record, "bad_in_bytes");
  info->used_in_bytes = Size(record, "used_in_bytes");
  info->name = Wide(record, "name");
  info->storage_type = StorageTypeText(record.GetInt("storage_type"));
}

void FileInfoFromRecord(const OruInfoFile& record, OruSimpleFileInfo* info) {
  info->name = record.GetString("name");
  info->type = record.GetString("type");
  info->codec = record.GetString("codec");
  info->title = record.GetString("title");
  info->artist = record.GetString("artist");
  info->source = record.GetString("source");
  info->genre = record.GetString("genre");
  info->length = record.GetUInt32("length");
  info->duration = record.GetUInt32("duration");
  info->offset = record.GetInt("offset");
  info->year = record.GetInt("year");
  info->track_number = record.GetInt("tracknr");
  info->ctime = record.GetInt("ctime");
  info->fid = record.GetUInt32("fid");
  info->fid_generation = record.GetUInt32("fid_generation");

  // One text field holds three values, and each is parsed on its own: a part that cannot be read
  // becomes 0 without spoiling the others.
  const std::string bitrate = record.GetString("bitrate");
  bool variable = false;
  info->vbr = OruSucceeded(BitrateIsVariable(bitrate, &variable)) && variable ? 1 : 0;
  int32_t channels = 0;
  info->channels = OruSucceeded(BitrateChannels(bitrate, &channels)) ? channels : 0;
  uint32_t bits = 0;
  info->bitrate = OruSucceeded(BitrateValue(bitrate, &bits)) ? bits : 0;
}

// Overwrites just the fields the structure carries. Others already in the record survive, which
// RewriteFileInfo relies on, and the fid and generation are left for the caller to set.
OruResult FileInfoToRecord(const OruSimpleFileInfo& info, int32_t now, OruInfoFile* record) {
  RefPtr<OruRecord> r = record->GetRecord();
  if (!r) return ORU_E_OUTOFMEMORY;
  if (r->FindField("type") < 0) r->SetString("type", "tune");
  r->SetString("type", info.type);
  r->SetString("name", info.name);
  r->SetString("codec", info.codec);
  r->SetString("title", info.title);
  r->SetString("artist", info.artist);
  r->SetString("source", info.source);
  r->SetString("genre", info.genre);
  r->SetInt64("length", info.length);
  r->SetInt64("duration", info.duration);
  r->SetInt("offset", info.offset);
  r->SetInt("year", info.year);
  r->SetInt("tracknr", info.track_number);
  // The three setters edit the same string in turn, building the single field that
  // FileInfoFromRecord takes apart again.
  std::string bitrate;
  SetBitrateVariable(bitrate, info.vbr != 0);
  SetBitrateValue(bitrate, info.bitrate);
  SetBitrateChannels(bitrate, info.channels);
  r->SetString("bitrate", bitrate);
  // A ctime of 0 counts as not given and becomes `now`; any other value is kept.
  return r->SetInt("ctime", info.ctime != 0 ? info.ctime : now);
}

}  // namespace oru
