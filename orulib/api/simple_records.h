// Conversions between the channels' records (UTF-8 fields of OruInfoDevice, OruInfoStorage, OruInfoFile)
// and the device API's structures (wide texts, numbers). Pure functions of their arguments.
//
// File records carry "name", "type", "codec", "title", "artist", "source", "genre", "length", "duration",
// "offset", "year", "tracknr", "ctime", "fid", "fid_generation" and the bit-rate text "bitrate" (record.h:
// "f"/"v", then "m"/"s"/"?", then kbit/s); the device API adds "storage_index".
#pragma once

#include <cstdint>

#include "orulib/api/simple_device.h"
#include "orulib/device/info.h"

namespace oru {

// Name, manufacturer and firmware version; the identity "ORU" + "rns_prefix" + "serial"; the product id
// from "device_id".
void DeviceInfoFromRecord(const OruInfoDevice& record, OruSimpleDeviceInfo* info);

// The four 64-bit sizes, the name and the type text of "storage_type" (1 "flash", 2 "mmc", 3 "sd",
// 4 "backpack", 5 "smartmedia", 6 "disk", any other "unknown").
void StorageInfoFromRecord(const OruInfoStorage& record, OruSimpleStorageInfo* info);

// Every field of the structure; the VBR flag, channels and bit rate are read from the bit-rate text each on
// its own, 0 when that reading fails.
void FileInfoFromRecord(const OruInfoFile& record, OruSimpleFileInfo* info);

// Writes the structure's fields into the record (a new record gets "type" first): texts, "length",
// "duration", "offset", "year", "tracknr", the bit-rate text, and "ctime" (the structure's, or `now` when it
// is 0). Fid and generation are not written; fields the structure does not carry stay as they are.
OruResult FileInfoToRecord(const OruSimpleFileInfo& info, int32_t now, OruInfoFile* record);

}  // namespace oru
