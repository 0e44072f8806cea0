// Conversions between the channels' records and the device API's structures: the bit-rate text read field by
// field, storage type texts, the identity text, wide texts, and the record written from a file structure.
#include "orulib/api/simple_records.h"

#include <gtest/gtest.h>

#include "orulib/device/record.h"

namespace oru {
namespace {

TEST(SimpleRecords, BitrateTextReadFieldByField) {
  struct Case {
    const char* text;
    uint8_t vbr;
    int32_t channels;
    uint32_t bitrate;
  } cases[] = {
      {"vm64", 1, 1, 64000},
      {"f?128", 0, 0, 128000},  // "?" channels fail on their own
      {"VS64", 1, 2, 64000},
      {"fs0x10", 0, 2, 16000},   // strtoul base 0: hexadecimal
      {"fs010", 0, 2, 8000},     // and octal
      {"xs96", 0, 2, 96000},     // an unknown rate kind fails alone
      {"fsabc", 0, 2, 0},        // no number
      {"vs", 0, 0, 0},           // fewer than three characters: every reading fails
      {"", 0, 0, 0},
      {"fs4294968", 0, 2, 4294967295u},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OruInfoFile record;
    record.GetRecord()->SetString("bitrate", c.text);
    OruSimpleFileInfo info;
    info.vbr = 9;
    info.channels = 9;
    info.bitrate = 9;
    FileInfoFromRecord(record, &info);
    EXPECT_EQ(info.vbr, c.vbr);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitrate, c.bitrate);
  }
}

TEST(SimpleRecords, StorageTypesAndSizes) {
  const std::pair<int32_t, std::u16string> types[] = {
      {1, u"flash"}, {2, u"mmc"}, {3, u"sd"}, {4, u"backpack"}, {5, u"smartmedia"},
      {6, u"disk"},  {0, u"unknown"}, {7, u"unknown"}, {9, u"unknown"}, {-1, u"unknown"},
  };
  for (const auto& [type, text] : types) {
    OruInfoStorage record;
    record.SetInt("storage_type", type);
    OruSimpleStorageInfo info;
    StorageInfoFromRecord(record, &info);
    EXPECT_EQ(info.storage_type, text) << type;
  }
  OruInfoStorage record;
  record.GetRecord()->SetString("name", "Karte ü");
  record.SetInt64("size_in_bytes", int64_t{64} << 30);
  record.SetInt64("free_in_bytes", (int64_t{64} << 30) - 512);
  record.SetInt64("used_in_bytes", 512);
  record.SetInt64("bad_in_bytes", 0);
  OruSimpleStorageInfo info;
  StorageInfoFromRecord(record, &info);
  EXPECT_EQ(info.name, u"Karte ü");
  EXPECT_EQ(info.size_in_bytes, uint64_t{64} << 30);
  EXPECT_EQ(info.free_in_bytes, (uint64_t{64} << 30) - 512);
  EXPECT_EQ(info.used_in_bytes, 512u);
}

TEST(SimpleRecords, DeviceIdentity) {
  OruInfoDevice record;
  RefPtr<OruRecord> fields = record.GetRecord();
  fields->SetString("name", "Oru Mirel");
  fields->SetString("manufacturer", "Oru");
  fields->SetString("firmware_version", "1.23");
  fields->SetString("rns_prefix", "80105");
  fields->SetString("serial", "0e5000");
  fields->SetInt("device_id", 0x500E);
  OruSimpleDeviceInfo info;
  DeviceInfoFromRecord(record, &info);
  EXPECT_EQ(info.identity, u"ORU801050e5000");
  EXPECT_EQ(info.firmware_version, u"1.23");
  EXPECT_EQ(info.product_id, 0x500E);
}

TEST(SimpleRecords, FileRecordsBothWays) {
  OruSimpleFileInfo info;
  info.name = "Café.mp3";
  info.type = "tune";
  info.codec = "mp3";
  info.title = "Титул";
  info.artist = "A";
  info.source = "B";
  info.genre = "C";
  info.year = 1999;
  info.track_number = 3;
  info.length = 0xFFFFFFF0u;
  info.duration = 0x80000001u;
  info.bitrate = 128000;
  info.channels = 2;
  info.offset = -5;
  info.ctime = 0;
  info.fid = 0x12;  // neither fid nor generation is written
  info.fid_generation = 7;

  OruInfoFile record;
  ASSERT_EQ(FileInfoToRecord(info, 1700000000, &record), ORU_S_OK);
  RefPtr<OruRecord> fields = record.GetRecord();
  EXPECT_EQ(fields->GetFieldName(0), "type");  // a new record begins with the type
  EXPECT_EQ(record.GetString("bitrate"), "fs128");
  EXPECT_EQ(record.GetInt("ctime"), 1700000000);  // 0 becomes now
  EXPECT_LT(fields->FindField("fid"), 0);
  EXPECT_LT(fields->FindField("fid_generation"), 0);

  OruSimpleFileInfo back;
  FileInfoFromRecord(record, &back);
  OruSimpleFileInfo want = info;
  want.ctime = 1700000000;
  want.fid = 0;
  want.fid_generation = 0;
  EXPECT_EQ(back, want);

  // Over an existing record: the structure's fields change, the others and the order stay.
  fields->SetString("directory", "\\Music");
  info.vbr = 1;
  info.channels = 1;
  info.bitrate = 64000;
  info.ctime = 1600000000;
  ASSERT_EQ(FileInfoToRecord(info, 1700000000, &record), ORU_S_OK);
  EXPECT_EQ(record.GetString("bitrate"), "vm64");
  EXPECT_EQ(record.GetInt("ctime"), 1600000000);
  EXPECT_EQ(record.GetString("directory"), "\\Music");
  EXPECT_EQ(fields->GetFieldName(0), "type");
}

}  // namespace
}  // namespace oru
