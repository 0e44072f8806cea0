// The player's information texts and the storage and device records made of them.
#include "orulib/msc/device_info.h"

#include <gtest/gtest.h>

#include "orulib/device/record.h"

namespace oru {
namespace {

// The record's fields as "name=value|" in order.
std::string Fields(OruRecord& record) {
  std::string out;
  for (int32_t i = 0; !record.GetFieldName(i).empty(); ++i) {
    out += record.GetFieldName(i) + "=" + record.GetStringByIndex(i) + "|";
  }
  return out;
}

TEST(InfoTextTest, LinesBecomeTextFields) {
  struct Case {
    const char* text;
    const char* fields;
  };
  // A line splits at its first '=', and one without '=' is dropped. Quotes count only when they
  // enclose the value: inside them, escapes are undone and a newline is data. A lone quote or
  // quotes in mid-value stay as they are, and so does a carriage return.
  const Case cases[] = {
      {"a=1\nb=two", "a=1|b=two|"},
      {"novalue\na=\n\n", "a=|"},
      {"x=a=b\n", "x=a=b|"},
      {"r=v\r\n", "r=v\r|"},
      {"q=\"say \\\"hi\\\" \\\\ok\"\n", "q=say \"hi\" \\ok|"},
      {"m=\"line1\nline2\"\nn=3", "m=line1\nline2|n=3|"},
      {"s=\"\"\nt=\"", "s=|t=\"|"},
      {"u=in \"the\" middle\n", "u=in \"the\" middle|"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OruRecord record;
    EXPECT_EQ(ParseInfoText(&record, c.text), 0);
    EXPECT_EQ(Fields(record), c.fields);
  }
}

TEST(InfoTextTest, StorageTextWithABlockSizeIsComplete) {
  OruRecord record;
  OruResult result = -1;
  std::string name = kDefaultStorageName;
  EXPECT_TRUE(StorageFromInfoText(&record, "block_size=4096\nsize_in_blocks=1000\nfree_in_blocks=3000000000\n",
                                  &result, &name));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record.GetInt64("size_in_bytes"), 4096000);
  // 3,000,000,000 is above the signed 32-bit maximum of 2,147,483,647 and would turn negative if
  // read that way.
  EXPECT_EQ(record.GetInt64("free_in_bytes"), 3000000000ll * 4096);  // counts are unsigned
  EXPECT_EQ(record.GetString("used_in_bytes"), "0");
  EXPECT_EQ(record.FindField("storage_type"), -1);

  OruRecord partial;
  // A block size of 0 leaves the record incomplete, yet the name is still taken from the text.
  EXPECT_FALSE(StorageFromInfoText(&partial, "block_size=0\nname=Music disk\n", &result, &name));
  EXPECT_EQ(name, "Music disk");
}

TEST(InfoTextTest, TheVolumeAnswerKeepsTenMebibytesInReserve) {
  struct Case {
    VolumeSpace space;
    int64_t free, used;
  };
  // Ten mebibytes are 2560 blocks of 4096 bytes: 3000 - 2560 leaves 440 free, and 5000 - 440
  // counts as used. With 100 free blocks the result stops at 0. Blocks of 0x2000 bytes need 1280.
  const Case cases[] = {
      {{4096, 5000, 3000}, 440, 4560},
      {{4096, 5000, 100}, 0, 5000},
      {{0x2000, 100000, 90000}, 90000 - 1280, 100000 - 88720},
  };
  for (const Case& c : cases) {
    OruRecord record;
    EXPECT_EQ(StorageFromVolume(&record, c.space, 0, "Hard disk"), 0);
    EXPECT_EQ(record.GetInt64("free_in_blocks"), c.free);
    EXPECT_EQ(record.GetInt64("used_in_blocks"), c.used);
    EXPECT_EQ(record.GetInt64("free_in_bytes"), c.free * c.space.block_size);
    EXPECT_EQ(record.GetInt64("size_in_bytes"), int64_t{c.space.total_blocks} * c.space.block_size);
    EXPECT_EQ(record.GetString("bad_in_blocks"), "0");
    EXPECT_EQ(record.GetString("storage_type"), "1");
    EXPECT_EQ(record.GetString("storage_index"), "0");
    EXPECT_EQ(record.GetString("name"), "Hard disk");
  }
}

TEST(InfoTextTest, DeviceRecordsGetListsAndSerials) {
  OruRecord recovering;
  ParseInfoText(&recovering, "recovery=1\ncapabilities=music\nserial=S1\n");
  NormalizeCapabilities(&recovering);
  CompleteSerial(&recovering);
  // The recovery field is what adds "firmware" here. Lists are wrapped in semicolons, so a missing
  // one becomes a single ";" below.
  EXPECT_EQ(recovering.GetString("capabilities"), ";music;firmware;");
  EXPECT_EQ(recovering.GetString("serial_raw"), "S1");

  OruRecord normal;
  ParseInfoText(&normal, "serial=S2\nserial_raw=raw\n");
  NormalizeCapabilities(&normal);
  CompleteSerial(&normal);
  EXPECT_EQ(normal.GetString("capabilities"), ";");
  // The serial fills serial_raw only where the text gave none; a given value is kept.
  EXPECT_EQ(normal.GetString("serial_raw"), "raw");
}

}  // namespace
}  // namespace oru
