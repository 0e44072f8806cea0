/*
 * Exercises the record type and the helpers that fill, copy, compare or convert records. A record
 * is an ordered table of named values kept as text, and its typed getters parse that text on
 * reading. Copying goes through the virtual setters and the field type query, so small subclasses
 * here can narrow, retype or fail it. The later tests cover file type codes, the storage block
 * converted into record fields, tag comparison and the compact bitrate text.
 */
#include "orulib/device/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace oru {
namespace {

// Hands back a record whose single claim is already used, so a further ClaimOnce on it answers
// ORU_E_NOTIMPL. The checks are EXPECT because gtest's ASSERT macros need a function that returns
// void.
RefPtr<OruRecord> NewRecord() {
  RefPtr<OruRecord> r;
  EXPECT_EQ(CreateRecord(&r), ORU_S_OK);
  EXPECT_EQ(r->ClaimOnce(), ORU_S_OK);
  return r;
}

TEST(OruRecordTest, FieldTableOrderAndTypes) {
  auto r = NewRecord();
  EXPECT_EQ(r->ClaimOnce(), ORU_E_NOTIMPL);
  r->SetString("name", "first");
  r->SetInt("fid", 16);
  r->SetString("title", "x");
  r->SetString("name", "again");  // keeps its place
  EXPECT_EQ(r->FindField("name"), 0);
  EXPECT_EQ(r->FindField("fid"), 1);
  EXPECT_EQ(r->FindField("title"), 2);
  EXPECT_EQ(r->FindField("Title"), -1);  // names are case-sensitive
  EXPECT_EQ(r->GetFieldName(0), "name");
  // The second SetString of "name" added no field, so there are three and index 3 is the first one
  // out of range. Names out of range come back empty, while the type query below reports
  // ORU_E_BAD_INDEX.
  EXPECT_EQ(r->GetFieldName(3), "");
  EXPECT_EQ(r->GetFieldName(-1), "");
  EXPECT_EQ(r->GetString("name"), "again");

  int32_t type = 0;
  EXPECT_EQ(r->GetFieldTypeByIndex(1, &type), ORU_S_OK);
  // "fid" was set through SetInt and is still text: the setter's type is not remembered.
  EXPECT_EQ(type, kFieldTypeText);
  EXPECT_EQ(r->GetFieldTypeByIndex(3, &type), ORU_E_BAD_INDEX);
  EXPECT_EQ(r->GetFieldTypeByIndex(-1, &type), ORU_E_BAD_INDEX);
  EXPECT_EQ(r->GetFieldType("fid", &type), ORU_S_OK);
  EXPECT_EQ(r->GetFieldType("absent", &type), ORU_E_NOT_FOUND);

  // Flags live in the cursor slots.
  EXPECT_FALSE(r->IsMarked());
  r->Mark();
  EXPECT_TRUE(r->IsMarked());
  // Marking is visible through IsEOF too, so a marked record looks finished to code that walks it
  // as a cursor.
  EXPECT_TRUE(r->IsEOF());
  r->Unmark();
  EXPECT_FALSE(r->IsMarked());
  EXPECT_EQ(r->Update(), ORU_S_OK);
  EXPECT_EQ(r->Delete(false), ORU_E_NOTIMPL);
  EXPECT_EQ(r->GetText(), "");
}

TEST(OruRecordTest, TypedGettersAndSetters) {
  auto r = NewRecord();
  r->SetInt("fid", 16);
  EXPECT_EQ(r->GetString("fid"), "16");
  // One text with the results expected from the 32-bit and the 64-bit getter, which parse
  // differently.
  struct Case {
    const char* text;
    int32_t as_int;
    int64_t as_int64;
  };
  // GetInt takes a hex prefix only at the very start, so "0x10" is 16 but "  0x10" stops at the x
  // and gives 0. GetInt64 knows no hex and gives 0 for both. Decimal parsing skips leading spaces
  // and ends at the first other character, as in "  12abc". Values too wide for 32 bits are
  // clamped, not cut: 4294967295 reads as 2147483647 through GetInt.
  const std::vector<Case> cases = {
      {"0x10", 16, 0},           {"0X10", 16, 0},         {"42", 42, 42},
      {"-7", -7, -7},            {"4294967295", 2147483647, 4294967295LL},
      {"-4294967295", INT32_MIN, -4294967295LL},          {"  0x10", 0, 0},
      {"  12abc", 12, 12},       {"", 0, 0},              {"abc", 0, 0},
      {"123456789012", 2147483647, 123456789012LL},
  };
  for (const auto& c : cases) {
    r->SetString("v", c.text);
    EXPECT_EQ(r->GetInt("v"), c.as_int) << c.text;
    EXPECT_EQ(r->GetInt64("v"), c.as_int64) << c.text;
    EXPECT_EQ(r->GetIntByIndex(r->FindField("v")), c.as_int) << c.text;
  }
  r->SetInt64("big", -9000000000LL);
  EXPECT_EQ(r->GetString("big"), "-9000000000");
  EXPECT_EQ(r->GetInt64("big"), -9000000000LL);

  EXPECT_EQ(r->GetInt("absent"), 0);
  EXPECT_EQ(r->GetInt64("absent"), 0);
  EXPECT_EQ(r->GetString("absent"), "");
  // Starts at 99 so that the 0 below proves the length is written even when the field is missing.
  uint32_t length = 99;
  EXPECT_EQ(r->GetBinary("absent", &length), nullptr);
  EXPECT_EQ(length, 0u);

  // Zero bytes at the start and in the middle would shorten the value if it were handled as a C
  // string anywhere on the way.
  const uint8_t bytes[] = {0, 1, 0xFF, 0, 7};
  r->SetBinary("raw", bytes, sizeof bytes);
  const uint8_t* got = r->GetBinary("raw", &length);
  // Must stop the test on a mismatch, since memcmp below reads the full five bytes from the
  // returned pointer.
  ASSERT_EQ(length, sizeof bytes);
  EXPECT_EQ(memcmp(got, bytes, sizeof bytes), 0);

  const int32_t at = r->FindField("fid");
  EXPECT_EQ(r->SetIntByIndex(at, 99), ORU_S_OK);
  EXPECT_EQ(r->GetInt("fid"), 99);
  EXPECT_EQ(r->SetStringByIndex(100, "x"), ORU_E_BAD_INDEX);
  EXPECT_EQ(r->GetStringByIndex(100), "");
}

TEST(OruRecordTest, CloneIsIndependent) {
  auto r = NewRecord();
  r->SetString("a", "1");
  r->SetString("b", "2");
  r->Mark();
  RefPtr<OruRecord> copy;
  ASSERT_EQ(r->Clone(&copy), ORU_S_OK);
  // The clone belongs to the caller with a count of 1. Neither the mark nor the used claim of the
  // source comes along, so the ClaimOnce below succeeds on the copy although NewRecord claimed the
  // original.
  EXPECT_EQ(copy->RefCountForTesting(), 1);
  EXPECT_FALSE(copy->IsMarked());
  EXPECT_EQ(copy->ClaimOnce(), ORU_S_OK);
  EXPECT_EQ(copy->GetFieldName(1), "b");
  copy->SetString("a", "changed");
  EXPECT_EQ(r->GetString("a"), "1");
}

// A destination that knows only some names, like a database record.
class FixedFields : public OruRecord {
 public:
  explicit FixedFields(std::vector<std::string> known) : known_(std::move(known)) {}
  // The one place where names are filtered. The other setters turn their value into text and call
  // this one, so an unknown name gives ORU_E_NOT_FOUND whatever the type.
  OruResult SetString(std::string_view name, std::string_view text) override {
    for (const auto& k : known_) {
      if (k == name) return OruRecord::SetString(name, text);
    }
    return ORU_E_NOT_FOUND;
  }
  OruResult SetInt(std::string_view name, int32_t v) override { return SetString(name, std::to_string(v)); }
  OruResult SetInt64(std::string_view name, int64_t v) override { return SetString(name, std::to_string(v)); }
  OruResult SetBinary(std::string_view name, const void* b, uint32_t n) override {
    // The explicit length keeps zero bytes inside the value.
    return SetString(name, std::string_view(static_cast<const char*>(b), n));
  }

 private:
  std::vector<std::string> known_;
};

// A source with typed fields and an optional failure.
class TypedSource : public OruRecord {
 public:
  std::map<std::string, int32_t> types;
  OruResult GetFieldTypeByIndex(int32_t index, int32_t* type) override {
    // Types are looked up by name, so they stay right whatever the field order. A name without an
    // entry falls back to the base, which reports text or a bad index.
    const auto it = types.find(GetFieldName(index));
    if (it == types.end()) return OruRecord::GetFieldTypeByIndex(index, type);
    *type = it->second;
    return ORU_S_OK;
  }
};

// Fails with ORU_E_FAIL, not ORU_E_NOT_FOUND: a copy skips a name the destination does not know
// but has to pass on any real error.
class FailingSink : public OruRecord {
 public:
  OruResult SetString(std::string_view, std::string_view) override { return ORU_E_FAIL; }
};

TEST(CopyRecordTest, CopiesByTypeAndSkipsUnknownNames) {
  RefPtr<TypedSource> source(new TypedSource);
  source->SetString("title", "Song");
  source->SetString("fid", "0x20");
  // Too wide for 32 bits: copied through GetInt it would arrive as 2147483647, so the 64-bit type
  // has to be honoured.
  source->SetString("size", "123456789012");
  // The length is given because the literal begins with a zero byte and would otherwise count as
  // empty.
  source->SetBinary("raw", "\0\1\2", 3);
  source->SetString("secret", "s");
  source->types = {{"fid", kFieldTypeInt}, {"size", kFieldTypeInt64}, {"raw", kFieldTypeBinary}};

  RefPtr<FixedFields> dest(new FixedFields({"title", "fid", "size", "raw"}));
  // "secret" is refused by the destination with ORU_E_NOT_FOUND, and the copy still reports
  // success.
  EXPECT_EQ(CopyRecordFields(dest.get(), source.get()), ORU_S_OK);
  EXPECT_EQ(dest->GetString("title"), "Song");
  EXPECT_EQ(dest->GetString("fid"), "32");  // copied as an integer
  EXPECT_EQ(dest->GetString("size"), "123456789012");
  EXPECT_EQ(dest->GetString("raw"), std::string("\0\1\2", 3));
  EXPECT_EQ(dest->FindField("secret"), -1);

  auto plain = NewRecord();
  EXPECT_EQ(CopyRecordFieldsExcept(plain.get(), source.get(), {"secret", "raw"}), ORU_S_OK);
  // Five source fields less the two excluded leave title, fid and size.
  EXPECT_EQ(plain->FieldCount(), 3);
  auto only = NewRecord();
  EXPECT_EQ(CopyRecordFieldsOnly(only.get(), source.get(), {"secret"}), ORU_S_OK);
  EXPECT_EQ(only->FieldCount(), 1);
  EXPECT_EQ(only->GetString("secret"), "s");

  auto empty = NewRecord();
  EXPECT_EQ(CopyRecordFields(plain.get(), empty.get()), ORU_S_OK);

  // Type 9 has no copy rule. Unlike an unknown name, an unknown type fails the copy.
  source->types["title"] = 9;
  EXPECT_EQ(CopyRecordFields(plain.get(), source.get()), ORU_E_BAD_INDEX);
  // Back to plain text, so that the next failure comes from the sink and not from the type.
  source->types.erase("title");
  RefPtr<FailingSink> failing(new FailingSink);
  EXPECT_EQ(CopyRecordFields(failing.get(), source.get()), ORU_E_FAIL);
}

TEST(FileTypeTest, CodesBothWays) {
  std::string type, codec;
  struct Row {
    uint32_t code;
    const char* type;
    const char* codec;
  };
  // Code 0 is a success too and means a tune of unknown codec. Types other than "tune" clear the
  // codec, which matters here because both strings are reused from row to row.
  for (const Row& row : {Row{0, "tune", "unknown"}, Row{0x41414320, "tune", "aac"}, Row{0x41434C50, "tune", "aclp"},
                         Row{0x42494E20, "binary", ""}, Row{0x4D504733, "tune", "mp3"},
                         Row{0x504C5320, "playlist", ""}, Row{0x50524546, "preferences", ""},
                         Row{0x54415849, "taxi", ""}, Row{0x57415645, "tune", "wave"}, Row{0x574D4120, "tune", "wma"}}) {
    EXPECT_EQ(FileTypeFromCode(row.code, &type, &codec), ORU_S_OK);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(codec, row.codec);
  }
  // A marker value: a failed lookup must leave the output alone.
  type = "keep";
  EXPECT_EQ(FileTypeFromCode(0x4F525558, &type, &codec), ORU_E_FAIL);  // ORUX: name-to-code only
  EXPECT_EQ(type, "keep");

  EXPECT_EQ(FileTypeFromCodeAnyOrder(0x3347504D, &type, &codec), ORU_S_OK);  // "MPG3" reversed
  EXPECT_EQ(type, "tune");
  EXPECT_EQ(codec, "mp3");
  // A code found in neither byte order becomes its own type name, read from the high byte down: 41
  // 42 43 44 gives "ABCD".
  EXPECT_EQ(FileTypeFromCodeAnyOrder(0x41424344, &type, &codec), ORU_S_OK);
  EXPECT_EQ(type, "ABCD");
  EXPECT_EQ(codec, "");
  // The name ends at the first zero byte, so 41 42 00 44 gives "AB" and the last byte is dropped.
  EXPECT_EQ(FileTypeFromCodeAnyOrder(0x41420044, &type, &codec), ORU_S_OK);
  EXPECT_EQ(type, "AB");

  // Type and codec are both matched without regard to case.
  EXPECT_EQ(CodeFromFileType("TUNE", "MP3"), 0x4D504733u);
  EXPECT_EQ(CodeFromFileType("tune", "wma"), 0x574D4120u);
  EXPECT_EQ(CodeFromFileType("tune", "aac"), 0x41414320u);
  EXPECT_EQ(CodeFromFileType("tune", "aclp"), 0x41434C50u);
  // The two directions are not mirror images: "wave" and, below, "preferences" can be read from a
  // code but have none when written. The 0 returned then would read back as a tune of unknown
  // codec.
  EXPECT_EQ(CodeFromFileType("tune", "wave"), 0u);
  EXPECT_EQ(CodeFromFileType("i2c", ""), 0x4F525558u);
  EXPECT_EQ(CodeFromFileType("Binary", ""), 0x42494E20u);
  EXPECT_EQ(CodeFromFileType("playlist", ""), 0x504C5320u);
  EXPECT_EQ(CodeFromFileType("taxi", ""), 0x54415849u);
  EXPECT_EQ(CodeFromFileType("preferences", ""), 0u);
}

// Stores the lowest byte first whatever the host's byte order: 512 becomes 00 02 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(StorageInfoTest, BlockConversion) {
  // Block counts as they stand in the storage block, the block size they are counted in, the block
  // size wanted, and the counts expected in the record.
  struct Case {
    uint32_t size, used, free, bad, passed, ideal;
    int32_t want_size, want_used, want_free, want_bad;
  };
  // Counts are first made consistent, then rescaled. Row one has 60 used of 100, so 50 free is cut
  // to 40. In row two 60 used plus 5 bad exceed 50, so the size grows to 65 and nothing is free.
  // From 16384 to 512 the factor is 32, so 100 blocks become 3200, and the last row divides by the
  // same 32.
  const std::vector<Case> cases = {
      {100, 60, 50, 0, 512, 512, 100, 60, 40, 0},   // dodgy: free shrinks
      {50, 60, 0, 5, 512, 512, 65, 60, 0, 5},       // size below used + bad
      {100, 10, 20, 1, 512, 512, 100, 10, 20, 1},   // consistent values unchanged
      {100, 10, 20, 1, 16384, 512, 3200, 320, 640, 32},
      {3200, 320, 640, 32, 512, 16384, 100, 10, 20, 1},
  };
  for (const auto& c : cases) {
    uint8_t block[kStorageInfoSize] = {};
    PutLE32(block, 1);
    PutLE32(block + 4, 2);
    PutLE32(block + 16, c.size);
    PutLE32(block + 20, c.used);
    PutLE32(block + 24, c.free);
    PutLE32(block + 28, c.bad);
    memcpy(block + 64, "Internal", 8);
    // Bytes run 00, 11, 22 up to FF for the first sixteen, then wrap: 16 * 17 is 272, stored as 10
    // hex.
    for (int i = 0; i < 32; ++i) block[128 + i] = static_cast<uint8_t>(i * 17);
    auto r = NewRecord();
    ASSERT_EQ(OruStorageInfoToRS(r.get(), block, c.passed, c.ideal), ORU_S_OK);
    EXPECT_EQ(r->GetInt("size_in_blocks"), c.want_size);
    EXPECT_EQ(r->GetInt("used_in_blocks"), c.want_used);
    EXPECT_EQ(r->GetInt("free_in_blocks"), c.want_free);
    EXPECT_EQ(r->GetInt("bad_in_blocks"), c.want_bad);
    EXPECT_EQ(r->GetInt("block_size"), static_cast<int32_t>(c.ideal));
    EXPECT_EQ(r->GetInt64("size_in_bytes"), int64_t{c.want_size} * c.ideal);
    EXPECT_EQ(r->GetInt64("free_in_bytes"), int64_t{c.want_free} * c.ideal);
    EXPECT_EQ(r->GetInt("storage_type"), 2);
    EXPECT_EQ(r->GetString("name"), "Internal");
    // The text form covers only the first 16 bytes, as 32 hex digits, while serial_raw below keeps
    // all 32 bytes.
    EXPECT_EQ(r->GetString("serial"), "00112233445566778899aabbccddeeff");
    uint32_t length = 0;
    r->GetBinary("serial_raw", &length);
    EXPECT_EQ(length, 32u);
  }
  uint8_t block[kStorageInfoSize];
  memset(block, 'n', sizeof block);  // a name without a terminator stops at 64 bytes
  PutLE32(block + 4, 7);
  auto r = NewRecord();
  OruStorageInfoToRS(r.get(), block, 512, 512);
  EXPECT_EQ(r->GetString("name"), std::string(64, 'n'));
  // A storage type of 7 is reported as 0 instead of being passed through.
  EXPECT_EQ(r->GetInt("storage_type"), 0);
}

TEST(CompareFileTagsTest, DetectsAndCopies) {
  auto a = NewRecord();
  auto b = NewRecord();
  for (auto* r : {a.get(), b.get()}) {
    r->SetString("artist", "Band");
    r->SetString("title", "Song");
    r->SetInt("year", 1999);
  }
  a->SetString("comment", "mine");
  b->SetString("comment", "theirs");
  // Starts as true so that the false below shows the result was really written.
  bool differs = true;
  EXPECT_EQ(CompareFileTags(a.get(), b.get(), &differs), ORU_S_OK);
  EXPECT_FALSE(differs);  // "comment" is not a tag field
  b->SetString("genre", "Pop");  // missing on one side counts as equal
  EXPECT_EQ(CompareFileTags(a.get(), b.get(), &differs), ORU_S_OK);
  EXPECT_FALSE(differs);
  b->SetInt("year", 2000);
  EXPECT_EQ(CompareFileTags(a.get(), b.get(), &differs), ORU_S_OK);
  EXPECT_TRUE(differs);
  // A difference makes the first record take over the second one's tags. That includes "genre",
  // which did not count as a difference by itself, but not "comment", which is outside the
  // compared set.
  EXPECT_EQ(a->GetInt("year"), 2000);
  EXPECT_EQ(a->GetString("genre"), "Pop");
  EXPECT_EQ(a->GetString("comment"), "mine");
}

TEST(BitrateTest, ReadTable) {
  struct Case {
    const char* text;
    OruResult variable_result;
    bool variable;
    OruResult channels_result;
    int32_t channels;
    OruResult value_result;
    uint32_t value;
  };
  // The first letter gives fixed or variable, the second the channels, the rest thousands of bits
  // per second. Each part is judged alone, so "xsabc" still has 2 channels. Numbers follow C
  // prefixes: 0x80 is 128 and 010 is 8. A text with no number, such as "fs", fails all three
  // readers. 99999999 thousand does not fit 32 bits and is held at 4294967295.
  const std::vector<Case> cases = {
      {"fs128", ORU_S_OK, false, ORU_S_OK, 2, ORU_S_OK, 128000},
      {"VM64", ORU_S_OK, true, ORU_S_OK, 1, ORU_S_OK, 64000},
      {"fs0x80", ORU_S_OK, false, ORU_S_OK, 2, ORU_S_OK, 128000},
      {"fs010", ORU_S_OK, false, ORU_S_OK, 2, ORU_S_OK, 8000},
      {"f?128", ORU_S_OK, false, ORU_E_BAD_FORMAT, 0, ORU_S_OK, 128000},
      {"xsabc", ORU_E_BAD_FORMAT, false, ORU_S_OK, 2, ORU_E_BAD_FORMAT, 0},
      {"fs", ORU_E_BAD_FORMAT, false, ORU_E_BAD_FORMAT, 0, ORU_E_BAD_FORMAT, 0},
      {"fs99999999", ORU_S_OK, false, ORU_S_OK, 2, ORU_S_OK, 4294967295u},
  };
  for (const auto& c : cases) {
    bool variable = false;
    int32_t channels = 0;
    // Starts at 77 because BitrateValue writes 0 on failure; the other two readers' outputs are
    // compared only after success.
    uint32_t value = 77;
    EXPECT_EQ(BitrateIsVariable(c.text, &variable), c.variable_result) << c.text;
    if (c.variable_result == ORU_S_OK) {
      EXPECT_EQ(variable, c.variable) << c.text;
    }
    EXPECT_EQ(BitrateChannels(c.text, &channels), c.channels_result) << c.text;
    if (c.channels_result == ORU_S_OK) {
      EXPECT_EQ(channels, c.channels) << c.text;
    }
    EXPECT_EQ(BitrateValue(c.text, &value), c.value_result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(BitrateTest, Write) {
  std::string text = "vm";
  // The value is stored in thousands, so 96000 becomes "96", and the letters before it stay.
  SetBitrateValue(text, 96000);
  EXPECT_EQ(text, "vm96");
  text.clear();
  SetBitrateVariable(text, true);
  EXPECT_EQ(text, "v");
  SetBitrateValue(text, 64000);
  // Setting a later part first fills the gap with a question mark, which keeps every part at its
  // fixed position.
  EXPECT_EQ(text, "v?64");
  SetBitrateChannels(text, 2);
  EXPECT_EQ(text, "vs64");
  SetBitrateChannels(text, 5);
  // A channel count without a letter, here 5, turns the position back into a question mark.
  EXPECT_EQ(text, "v?64");
  SetBitrateVariable(text, false);
  EXPECT_EQ(text, "f?64");
  text.clear();
  SetBitrateChannels(text, 1);
  EXPECT_EQ(text, "?m");
}

}  // namespace
}  // namespace oru
