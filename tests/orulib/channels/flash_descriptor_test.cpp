// The flash file descriptor of the Stellan channel: the bytes written for tracks and data files, the text
// rules (UTF-8 or Latin-1, names kept with their extension, the title falling back to the name), the
// identifier, and reading descriptors back, including texts written without the UTF-8 flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "tests/orulib/channels/channel_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

// Goes through the record that info hands out, so later reads of info itself see the text.
void SetText(OruInfoFile& info, const char* name, const std::string& value) {
  info.GetRecord()->SetString(name, value);
}

// A tune whose values make conversions visible. The duration of 180999 ms is not a whole number of
// seconds, the flags stand in another order than the one read back, and the name, title and artist
// hold characters that take two bytes in UTF-8 but one in Latin-1.
OruInfoFile Track() {
  OruInfoFile info;
  info.SetInt("fid", 0x4005);
  info.SetInt("length", 40000);
  info.SetInt("duration", 180999);
  info.SetInt("ctime", 1700000000);
  info.SetInt("samplerate", 44100);
  info.SetInt("fid_generation", 7);
  SetText(info, "type", "tune");
  SetText(info, "codec", "mp3");
  SetText(info, "bitrate", "fs128");
  SetText(info, "flags", "autosync;recorded");
  SetText(info, "rid", "00112233445566778899aabbccddeeff");
  SetText(info, "name", "Ünder.mp3");
  SetText(info, "directory", "Music");
  SetText(info, "title", "Ünder the Sea");
  SetText(info, "artist", "Zoë");
  SetText(info, "source", "Deep");
  SetText(info, "misc", "x");
  return info;
}

// Builds the expected descriptor by hand, so the channel's encoder is not checked against itself.
// It starts zeroed, which makes each byte not set here an expected zero. The two variants differ
// only in the text flag and in the bytes of the three accented texts.
Descriptor Golden(bool utf8) {
  Descriptor d{};
  WriteLE32(d.data() + 0, 0x4005);
  WriteLE32(d.data() + 8, 40000);
  WriteLE32(d.data() + 12, 180);
  WriteLE32(d.data() + 16, 1700000000);
  // 0x08800000 comes from the two words in the track's flags text: a tune without flags gets just
  // 0xA01 | 0x110, as the unknown-type test below shows.
  WriteLE32(d.data() + 20, 0x08800000u | 0xA01 | 0x110 | (utf8 ? 0x01000000u : 0u));
  WriteLE32(d.data() + 24, 0x4D504733);  // "MPG3"
  d[34] = 2;
  WriteLE32(d.data() + 36, 44100);
  // The rate in "fs128" is stored in bytes per second: 128 * 1000 / 8 = 16000.
  WriteLE32(d.data() + 40, 16000);
  // Byte i is i * 0x11, so 0x00, 0x11 up to 0xFF, which are the 32 hex digits of the track's rid
  // read in pairs.
  for (int i = 0; i < 16; ++i) d[72 + i] = static_cast<uint8_t>(i * 0x11);
  WriteLE32(d.data() + 120, 7);
  // Copies no terminator; the zeroed array supplies it, and also the padding up to the next field
  // 64 bytes on.
  auto put = [&](size_t at, const std::string& text) { std::memcpy(d.data() + at, text.data(), text.size()); };
  put(128, "Music");
  // The escape ends after DC because 'n' is not a hex digit; a letter from a to f there would be
  // taken into it.
  put(192, utf8 ? "Ünder.mp3" : "\xDCnder.mp3");
  put(256, utf8 ? "Ünder the Sea" : "\xDCnder the Sea");
  put(320, utf8 ? "Zoë" : "Zo\xEB");
  put(384, "Deep");
  put(448, "x");
  return d;
}

using FlashDescriptorTest = ChannelTest;

TEST_F(FlashDescriptorTest, TrackBytesAsLaidOut) {
  auto channel = Open();
  Descriptor d{};
  // Filled with a nonzero pattern so that the comparison also proves that FileDescFromInfo writes
  // the unused bytes as zero.
  d.fill(0xEE);
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), Track()), ORU_S_OK);
  EXPECT_EQ(d, Golden(true));

  OruInfoFile back;
  ASSERT_EQ(channel->FileInfoFromDescriptor(&back, d.data()), ORU_S_OK);
  EXPECT_EQ(back.GetInt("fid"), 0x4005);
  EXPECT_EQ(back.GetInt("length"), 40000);
  // The descriptor holds whole seconds: 180999 ms is written as 180 and comes back as 180000.
  EXPECT_EQ(back.GetInt("duration"), 180000);
  EXPECT_EQ(back.GetInt("ctime"), 1700000000);
  EXPECT_EQ(back.GetInt("samplerate"), 44100);
  // The leading letter of "fs128" does not survive the round trip; a question mark takes its
  // place. The flags on the next line return in the decoder's own order with a separator at both
  // ends.
  EXPECT_EQ(back.GetString("bitrate"), "?s128");
  EXPECT_EQ(back.GetString("flags"), ";recorded;autosync;");
  EXPECT_EQ(back.GetString("type"), "tune");
  EXPECT_EQ(back.GetString("codec"), "mp3");
  EXPECT_EQ(back.GetString("rid"), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(back.GetInt("fid_generation"), 7);
  EXPECT_EQ(back.GetString("name"), "Ünder.mp3");
  EXPECT_EQ(back.GetString("title"), "Ünder the Sea");
  EXPECT_EQ(back.GetString("artist"), "Zoë");
  EXPECT_EQ(back.GetString("source"), "Deep");
  EXPECT_EQ(back.GetString("directory"), "Music");
  EXPECT_EQ(back.GetString("misc"), "x");
}

TEST_F(FlashDescriptorTest, DataFileBytes) {
  auto channel = Open();
  OruInfoFile info;
  info.SetInt("fid", 0x30);
  info.SetInt("length", 20);
  SetText(info, "type", "binary");
  SetText(info, "name", "notes.txt");
  Descriptor d{};
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), info), ORU_S_OK);
  Descriptor want{};
  WriteLE32(want.data() + 0, 0x30);
  WriteLE32(want.data() + 8, 20);
  // The text flag and 0x110 without the 0xA01 that a tune adds.
  WriteLE32(want.data() + 20, 0x01000110);
  WriteLE32(want.data() + 24, CodeFromFileType("binary", ""));
  std::memcpy(want.data() + 192, "notes.txt", 9);
  std::memcpy(want.data() + 256, "notes.txt", 9);  // the title falls back to the name
  EXPECT_EQ(d, want);
  // The expected code comes from the same library function the channel could use, so this rules
  // out that the comparison passed with zero on both sides.
  EXPECT_NE(ReadLE32(want.data() + 24), 0u);
}

// The same fixture on a player built by FlashWithout(0x4000). For it the channel writes Latin-1
// and leaves 0x01000000 clear.
class LatinFlashTest : public ChannelTest {
 protected:
  LatinFlashTest() : ChannelTest(FlashWithout(0x4000)) {}
};

TEST_F(LatinFlashTest, TextsAreLatin1WithoutTheFlag) {
  auto channel = Open();
  Descriptor d{};
  ASSERT_EQ(channel->FileDescFromInfo(d.data(), Track()), ORU_S_OK);
  EXPECT_EQ(d, Golden(false));
  OruInfoFile back;
  ASSERT_EQ(channel->FileInfoFromDesc(&back, d.data()), ORU_S_OK);
  // The flag is clear and 0xDC followed by 'n' is not valid UTF-8, so the reader takes the bytes
  // as Latin-1 and hands out UTF-8.
  EXPECT_EQ(back.GetString("title"), "Ünder the Sea");
  EXPECT_EQ(back.GetString("artist"), "Zoë");
}

TEST_F(FlashDescriptorTest, NamesTitlesAndIdentifiers) {
  auto channel = Open();
  struct Row {
    const char* name;
    const char* title;
    const char* rid;
    std::string name_field, title_field;
    std::vector<uint8_t> rid_bytes;
  };
  // 66 + 4 = 70 bytes for a field that keeps 63 and a zero. The extension stays, so the stem is
  // cut to 63 - 4 = 59 letters. This string and the next must outlive the rows, which hold bare
  // pointers into them.
  const std::string seventy = std::string(66, 'n') + ".mp3";
  const std::string long_title = std::string(61, 't') + "éé";  // the cut falls inside a character
  // The rid column shows how odd input is packed. "abc" gives 0xAB and then 0x0C, as a lone last
  // digit becomes a low half; the pairs "0g" and "zz" give 0x00, and the digits after them still
  // count.
  const Row rows[] = {
      {seventy.c_str(), "T", "", std::string(59, 'n') + ".mp3", "T", {}},
      {"a.wma", "", "abc", "a.wma", "a.wma", {0xAB, 0x0C}},
      {"b.mp3", long_title.c_str(), "0g1", "b.mp3", std::string(61, 't') + "é", {0x00, 0x01}},
      {"c.mp3", "C", "zz12", "c.mp3", "C", {0x00, 0x12}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OruInfoFile info;
    SetText(info, "type", "tune");
    SetText(info, "codec", "wma");
    SetText(info, "name", row.name);
    SetText(info, "title", row.title);
    SetText(info, "rid", row.rid);
    Descriptor d{};
    ASSERT_EQ(channel->FileDescFromInfo(d.data(), info), ORU_S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 192)), row.name_field);
    // The expected long title is 61 letters and one two-byte character, exactly 63 bytes, so no
    // half character is left and the last byte of the field stays zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 256)), row.title_field);
    std::vector<uint8_t> rid(16, 0);
    std::copy(row.rid_bytes.begin(), row.rid_bytes.end(), rid.begin());
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 72, d.begin() + 88), rid);
    EXPECT_EQ(d[255], 0);
    EXPECT_EQ(d[319], 0);
  }
}

TEST_F(FlashDescriptorTest, UnknownTypeIsLoggedAndWritesCodeZero) {
  auto channel = Open();
  std::vector<std::string> logged;
  // The hook captures a local vector by reference, so it has to be removed before the test
  // returns.
  SetDebugSinkHookForTesting([&](const std::string& line) { logged.push_back(line); });
  OruInfoFile info;
  SetText(info, "type", "tune");
  SetText(info, "codec", "ogg");
  SetText(info, "title", "Private Title");
  Descriptor d{};
  // EXPECT and not ASSERT: a fatal failure would return here and leave the hook installed with a
  // dangling reference.
  EXPECT_EQ(channel->FileDescFromInfo(d.data(), info), ORU_S_OK);
  SetDebugSinkHookForTesting({});
  EXPECT_EQ(ReadLE32(d.data() + 24), 0u);
  // The missing type code does not change the flags: 0x01000000 for UTF-8 plus the tune's 0xA01 |
  // 0x110.
  EXPECT_EQ(ReadLE32(d.data() + 20), 0x01000B11u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Unknown file type"), std::string::npos);
  EXPECT_EQ(logged[0].find("Private"), std::string::npos);
}

TEST_F(FlashDescriptorTest, ReadTextsByFlagOrByContent) {
  auto channel = Open();
  struct Row {
    bool flag;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {true, "Zo\xC3\xAB", "Zoë"},           // flagged UTF-8
      {false, "Zo\xC3\xAB", "Zoë"},          // valid UTF-8 with a non-ASCII character, flag clear
      {false, "\xE6\x9D\xB1", "東"},         // the same above U+00FF
      {false, "Zo\xEB", "Zoë"},              // Latin-1
      {false, "Zo\xC3", "Zo\xC3\x83"},       // malformed as UTF-8: Latin-1
      {false, "plain", "plain"},
      {true, std::string(64, 'a'), std::string(64, 'a')},  // a full field without terminator
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Descriptor d{};
    WriteLE32(d.data(), 1);
    WriteLE32(d.data() + 20, row.flag ? 0x01000110u : 0x110u);
    // Title and artist are neighbours, so in the row with 64 letters a reader that looked for a
    // terminator would run from the title into the artist and return more than 64.
    std::memcpy(d.data() + 256, row.bytes.data(), row.bytes.size());
    std::memcpy(d.data() + 320, row.bytes.data(), row.bytes.size());
    OruInfoFile info;
    info.GetRecord()->SetString("stale", "x");
    ASSERT_EQ(channel->FileInfoFromDesc(&info, d.data()), ORU_S_OK);
    EXPECT_EQ(info.GetString("title"), row.text);
    EXPECT_EQ(info.GetString("artist"), row.text);
    EXPECT_LT(info.GetRecord()->FindField("stale"), 0);  // the record was emptied first
  }
}

TEST_F(FlashDescriptorTest, AnyDescriptorDecodes) {
  auto channel = Open();
  // A fixed seed repeats the same 200 descriptors on each run. The bytes are taken from bit 16
  // upwards because the low bits of such a generator have short periods.
  uint32_t x = 7;
  for (int round = 0; round < 200; ++round) {
    Descriptor d;
    for (uint8_t& byte : d) {
      x = x * 214013 + 2531011;
      byte = static_cast<uint8_t>(x >> 16);
    }
    OruInfoFile info;
    ASSERT_EQ(channel->FileInfoFromDesc(&info, d.data()), ORU_S_OK);
    // 64 Latin-1 bytes grow to at most two UTF-8 bytes each. The rid is 16 bytes printed as 32
    // digits.
    EXPECT_LE(info.GetString("title").size(), 2u * 64);
    EXPECT_EQ(info.GetString("rid").size(), 32u);
    Descriptor again{};
    EXPECT_EQ(channel->FileDescFromInfo(again.data(), info), ORU_S_OK);
    EXPECT_EQ(ReadLE32(again.data()), ReadLE32(d.data()));
  }
}

TEST_F(FlashDescriptorTest, FileInfoDiffersComparesStoredTags) {
  auto channel = Open();
  OruInfoFile current = Track();
  OruInfoFile proposed = Track();
  SetText(proposed, "genre", "Jazz");
  // Starts as the opposite of the expected answer, so the check also proves that the value was
  // written. The genre has no place in this descriptor and therefore makes no difference.
  bool differs = true;
  ASSERT_EQ(channel->FileInfoDiffers(&current, proposed, &differs), ORU_S_OK);
  EXPECT_FALSE(differs);
  // Longer than the field: the current record receives the tags as the player keeps them.
  SetText(proposed, "artist", std::string(70, 'A'));
  ASSERT_EQ(channel->FileInfoDiffers(&current, proposed, &differs), ORU_S_OK);
  EXPECT_TRUE(differs);
  EXPECT_EQ(current.GetString("artist"), std::string(63, 'A'));
  EXPECT_EQ(current.GetString("title"), "Ünder the Sea");
  EXPECT_EQ(current.GetString("genre"), "");
  EXPECT_EQ(current.GetInt("fid"), 0x4005);
}

}  // namespace
}  // namespace oru_test
