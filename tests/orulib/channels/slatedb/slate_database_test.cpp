/*
 * Drives the catalogue codec through its public calls: records go in with AddFile, UpdateFile and
 * DeleteFiles or as an image through Load, and come out as bytes from Save or as records from
 * Enumerate. Two helpers carry most checks: Saved copies the image for byte comparison, and List
 * turns each enumerated record into a map of strings. A database is given a Load before it is
 * changed, where a null image of size 0 starts an empty catalogue. Failure cases compare the bytes
 * before and after a call, because a refused change must not reach the image.
 */
#include "orulib/channels/slatedb/slate_database.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_fixtures.h"

namespace oru {
namespace {

using Listing = std::vector<std::map<std::string, std::string>>;

// Enumerate callback that copies a record into a map. The fixed argument 0x1234 proves that
// Enumerate hands its third parameter through unchanged.
void Collect(void* context, void* argument, RefPtr<OruRecord> record) {
  auto* out = static_cast<Listing*>(context);
  EXPECT_EQ(argument, reinterpret_cast<void*>(0x1234));
  std::map<std::string, std::string> fields;
  // The record gives no field count here, so the first empty name ends the loop.
  for (int32_t i = 0; !record->GetFieldName(i).empty(); ++i) fields[record->GetFieldName(i)] = record->GetStringByIndex(i);
  out->push_back(fields);
}

// Records collected before a failure would still be returned; callers that expect one pass its
// code in place of ORU_S_OK.
Listing List(SlateDatabase& db, OruResult expected = ORU_S_OK) {
  Listing out;
  EXPECT_EQ(db.Enumerate(&Collect, &out, reinterpret_cast<void*>(0x1234)), expected);
  return out;
}

// Returns a copy, so a result taken before a change can be compared with one taken after it. A
// null image gives an empty vector, which is what a closed database saves.
std::vector<uint8_t> Saved(SlateDatabase& db) {
  uint32_t size = 0;
  const uint8_t* image = nullptr;
  EXPECT_EQ(db.Save(&size, &image), ORU_S_OK);
  return image ? std::vector<uint8_t>(image, image + size) : std::vector<uint8_t>();
}

// The smallest tune the tests add; title and FID tell the records apart, and tests override single
// fields such as codec or bitrate afterwards.
RefPtr<OruRecord> TuneRecord(int32_t fid, const std::string& title) {
  RefPtr<OruRecord> r;
  CreateRecord(&r);
  r->ClaimOnce();
  r->SetString("type", "tune");
  r->SetInt("fid", fid);
  r->SetString("title", title);
  r->SetString("codec", "mp3");
  return r;
}

// The file record whose stored form is the tune of ReferenceCatalogueBytes. Some values are
// deliberately finer than the image can hold: 59 seconds past hour 300 and 999 ms past second 180
// must both disappear.
RefPtr<OruRecord> ReferenceTrack() {
  RefPtr<OruRecord> r = TuneRecord(0x10, "Hello");
  r->SetString("source", "Best");
  r->SetString("artist", "Band");
  r->SetString("genre", "Pop");
  r->SetInt("year", 1999);
  r->SetInt("ctime", 300 * 3600 + 59);
  r->SetInt("tracknr", 3);
  r->SetInt64("length", 3LL << 20);
  r->SetInt("duration", 180999);
  r->SetString("bitrate", "fs128");
  r->SetInt("fid_generation", 1);
  r->SetString("rid", "");
  return r;
}

// A record for anything that is not a tune. The length is 64 bits wide so that tests can exceed
// one 20-bit part.
RefPtr<OruRecord> OtherRecord(int32_t fid, const std::string& type, const std::string& title, int64_t length) {
  RefPtr<OruRecord> r;
  CreateRecord(&r);
  r->SetString("type", type);
  r->SetInt("fid", fid);
  r->SetString("title", title);
  r->SetInt64("length", length);
  return r;
}

// Ties the three forms together: the same two files, given as records, must produce the
// hand-written bytes and then list back with the rounded values.
TEST(SlateDatabaseTest, ReferenceCatalogueFromFileRecords) {
  SlateDatabase db;
  ASSERT_EQ(db.Load(nullptr, 0), ORU_S_OK);
  EXPECT_EQ(Saved(db), testing::EmptyImageBytes());
  ASSERT_EQ(db.AddFile(ReferenceTrack().get()), ORU_S_OK);
  ASSERT_EQ(db.AddFile(OtherRecord(0x20, "playlist", "Mix", 100).get()), ORU_S_OK);
  EXPECT_EQ(Saved(db), testing::ReferenceCatalogueBytes());

  const Listing list = List(db);
  ASSERT_EQ(list.size(), 2u);
  // The whole map is compared, so an extra or missing field fails too. ctime returns as 300 * 3600
  // = 1080000, duration as 180 * 1000 = 180000, and the empty rid as 32 zero digits.
  const std::map<std::string, std::string> want_track = {
      {"fid", "16"},        {"year", "1999"},  {"tracknr", "3"},     {"ctime", "1080000"},
      {"duration", "180000"}, {"length", "3145728"}, {"title", "Hello"}, {"artist", "Band"},
      {"genre", "Pop"},     {"source", "Best"}, {"comment", ""},     {"bitrate", "fs128"},
      {"type", "tune"},     {"codec", "mp3"},   {"drm", ""},         {"fid_generation", "1"},
      {"rid", "00000000000000000000000000000000"}};
  EXPECT_EQ(list[0], want_track);
  // Unlike a tune, this record lists its title a second time as name and carries none of the tune
  // fields.
  const std::map<std::string, std::string> want_playlist = {
      {"fid", "32"}, {"title", "Mix"}, {"name", "Mix"}, {"type", "playlist"}, {"length", "100"}};
  EXPECT_EQ(list[1], want_playlist);
}

// Saving a loaded image must give identical bytes, so a load followed by a save changes nothing on
// the player.
TEST(SlateDatabaseTest, LoadParsesAndRebuilds) {
  const std::vector<uint8_t> image = testing::ReferenceCatalogueBytes();
  SlateDatabase db;
  ASSERT_EQ(db.Load(image.data(), static_cast<uint32_t>(image.size())), ORU_S_OK);
  EXPECT_EQ(Saved(db), image);
  EXPECT_EQ(List(db).size(), 2u);
}

TEST(SlateDatabaseTest, FieldConversions) {
  SlateDatabase db;
  db.Load(nullptr, 0);
  auto add = [&](RefPtr<OruRecord> r) { EXPECT_EQ(db.AddFile(r.get()), ORU_S_OK); };
  struct Case {
    const char* bitrate;
    uint32_t stored;
    uint32_t channels;
    const char* listed;
  };
  // In vm64 the v sets bit 23 beside 64 * 1000, and the m gives one channel. An unknown first
  // letter is not kept, so xs128 lists as fs128. A bare f stores no rate and no channels, which
  // lists as f?0.
  const std::vector<Case> cases = {{"vm64", 64000 | 0x800000, 1, "vm64"},
                                   {"xs128", 128000, 2, "fs128"},
                                   {"f", 0, 0, "f?0"}};
  int32_t fid = 0x10;
  for (const auto& c : cases) {
    RefPtr<OruRecord> r = TuneRecord(fid, c.bitrate);
    r->SetString("bitrate", c.bitrate);
    // Stored in whole hours and whole seconds: 7199 / 3600 = 1 hour lists as 3600, and 1999 ms
    // become 1 second, listed as 1000.
    r->SetInt("ctime", 7199);
    r->SetInt("duration", 1999);
    // Mixed-case digits check that hex is read in either case and listed in lower case.
    r->SetString("rid", "0102030405060708090a0B0c0d0e0f10");
    add(r);
    SlateValue v;
    ASSERT_EQ(db.image().GetField(static_cast<uint32_t>(fid), 11, &v), kSlateOk);
    EXPECT_EQ(v.integer, c.stored) << c.bitrate;
    ASSERT_EQ(db.image().GetField(static_cast<uint32_t>(fid), 12, &v), kSlateOk);
    EXPECT_EQ(v.integer, c.channels) << c.bitrate;
    ASSERT_EQ(db.image().GetField(static_cast<uint32_t>(fid), 5, &v), kSlateOk);
    EXPECT_EQ(v.integer, 1u);
    fid += 0x10;
  }
  RefPtr<OruRecord> short_rid = TuneRecord(0x100, "short rid");
  // An odd digit count: ab gives the byte 0xAB, the lone c gives 0x0C, and the remaining 14 bytes
  // stay zero.
  short_rid->SetString("rid", "abc");
  add(short_rid);
  const Listing list = List(db);
  ASSERT_EQ(list.size(), 4u);
  // Looked up by title, which equals the bitrate text, so the checks do not depend on the listing
  // order.
  std::map<std::string, std::map<std::string, std::string>> by_title;
  for (const auto& f : list) by_title[f.at("title")] = f;
  for (const auto& c : cases) {
    const auto& f = by_title.at(c.bitrate);
    EXPECT_EQ(f.at("bitrate"), c.listed);
    EXPECT_EQ(f.at("ctime"), "3600");
    EXPECT_EQ(f.at("duration"), "1000");
    EXPECT_EQ(f.at("rid"), "0102030405060708090a0b0c0d0e0f10");
  }
  EXPECT_EQ(by_title.at("short rid").at("rid"), "ab0c0000000000000000000000000000");
}

TEST(SlateDatabaseTest, EveryTypeCode) {
  struct Row {
    const char* codec;
    const char* drm;
    uint32_t code;
  };
  // Codec names match in any case. The drm text matters for wma alone, where it turns code 1 into
  // 2; unknown and empty codecs share code 10.
  for (const Row& row : {Row{"mp3", "", 0}, Row{"MP3", "x", 0}, Row{"wma", "", 1}, Row{"WMA", "msasf", 2},
                         Row{"aac", "", 3}, Row{"AcLp", "", 4}, Row{"ogg", "", 10}, Row{"", "", 10}}) {
    EXPECT_EQ(SlateTypeCode(row.codec, row.drm), row.code) << row.codec;
  }
  struct Names {
    uint32_t code;
    const char* type;
    const char* codec;
    const char* drm;
  };
  const std::vector<Names> table = {{0, "tune", "mp3", ""},   {1, "tune", "wma", ""},  {2, "tune", "wma", "msasf"},
                                    {3, "tune", "aac", ""},   {4, "tune", "aclp", ""}, {5, "", "", ""},
                                    {6, "binary", "", ""},    {7, "playlist", "", ""}, {8, "taxi", "", ""},
                                    {9, "preferences", "", ""}, {10, "", "", ""},      {11, "", "", ""},
                                    {0xFFFFFF, "", "", ""}};
  // Listed back from an image whose tunes carry every code.
  SlateDatabaseModel model;
  for (const auto& n : table) {
    // The code doubles as the title, which is how each listed record is matched to its row below.
    SlateTuneFields f = testing::Tune(std::to_string(n.code), "", "", "", 0, 0, 0);
    f[13].integer = static_cast<int32_t>(n.code);
    // The remainder keeps FIDs small and distinct: codes 0 to 11 give 16 to 192, and 0xFFFFFF
    // gives 16 * (215 + 1) = 3456.
    model.AddTune(16 * (n.code % 1000 + 1), f);
  }
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(model.Build(&image, &size), kSlateModelOk);
  SlateDatabase db;
  ASSERT_EQ(db.Load(image, size), ORU_S_OK);
  std::map<std::string, std::map<std::string, std::string>> by_title;
  for (const auto& f : List(db)) by_title[f.at("title")] = f;
  for (const auto& n : table) {
    std::string type, codec, drm;
    SlateTypeNames(n.code, &type, &codec, &drm);
    EXPECT_EQ(type, n.type) << n.code;
    EXPECT_EQ(codec, n.codec) << n.code;
    EXPECT_EQ(drm, n.drm) << n.code;
    const auto& f = by_title.at(std::to_string(n.code));
    EXPECT_EQ(f.at("type"), n.type) << n.code;
    EXPECT_EQ(f.at("codec"), n.codec) << n.code;
    EXPECT_EQ(f.at("drm"), n.drm) << n.code;
  }
}

TEST(SlateDatabaseTest, ListingOfTypesAndOthers) {
  SlateDatabase db;
  db.Load(nullptr, 0);
  RefPtr<OruRecord> wma = TuneRecord(0x10, "protected");
  wma->SetString("codec", "WMA");
  // Any non-empty drm text is reduced to the type code, so the listing shows msasf and the
  // original word is lost.
  wma->SetString("drm", "scheme");
  ASSERT_EQ(db.AddFile(wma.get()), ORU_S_OK);
  RefPtr<OruRecord> ogg = TuneRecord(0x20, "vorbis");
  ogg->SetString("codec", "ogg");
  ASSERT_EQ(db.AddFile(ogg.get()), ORU_S_OK);
  ASSERT_EQ(db.AddFile(OtherRecord(0x30, "binary", "data.bin", (5LL << 20) + 7).get()), ORU_S_OK);
  ASSERT_EQ(db.AddFile(OtherRecord(0x40, "playlist", "Mix", 1).get()), ORU_S_OK);

  const Listing list = List(db);
  ASSERT_EQ(list.size(), 4u);
  // Tunes come first, then playlists, then the rest, whatever the order of adding: the binary went
  // in before the playlist but is listed last, and as taxi.
  EXPECT_EQ(list[0].at("title"), "protected");
  EXPECT_EQ(list[0].at("codec"), "wma");
  EXPECT_EQ(list[0].at("drm"), "msasf");
  EXPECT_EQ(list[1].at("type"), "");
  EXPECT_EQ(list[1].at("codec"), "");
  EXPECT_EQ(list[2].at("type"), "playlist");
  EXPECT_EQ(list[3].at("type"), "taxi");
  EXPECT_EQ(list[3].at("title"), "data.bin");
  EXPECT_EQ(list[3].at("name"), "data.bin");
  // The length is stored as 5 whole MiB and a remainder of 7, and must be joined again without
  // loss.
  EXPECT_EQ(list[3].at("length"), std::to_string((5LL << 20) + 7));
}

TEST(SlateDatabaseTest, AddingTheSameRecordTwiceStoresItOnce) {
  SlateDatabase db;
  db.Load(nullptr, 0);
  RefPtr<OruRecord> r = TuneRecord(0x10, "once");
  ASSERT_EQ(db.AddFile(r.get()), ORU_S_OK);
  EXPECT_TRUE(r->IsMarked());
  EXPECT_EQ(db.AddFile(r.get()), ORU_S_OK);  // marked: only rebuilds
  EXPECT_EQ(List(db).size(), 1u);
  // A fresh record with a FID in use is refused and leaves the image as it was.
  const std::vector<uint8_t> before = Saved(db);
  RefPtr<OruRecord> clash = TuneRecord(0x10, "clash");
  EXPECT_EQ(db.AddFile(clash.get()), ORU_E_FAIL);
  EXPECT_FALSE(clash->IsMarked());
  EXPECT_EQ(Saved(db), before);
  // Updating needs a FID that is already present; it does not fall back to adding.
  EXPECT_EQ(db.UpdateFile(TuneRecord(0x50, "absent").get()), ORU_E_FAIL);
  RefPtr<OruRecord> renamed = TuneRecord(0x10, "renamed");
  EXPECT_EQ(db.UpdateFile(renamed.get()), ORU_S_OK);
  EXPECT_EQ(List(db)[0].at("title"), "renamed");
}

TEST(SlateDatabaseTest, DeleteStopsAtTheFirstUnknownFid) {
  SlateDatabase db;
  db.Load(nullptr, 0);
  ASSERT_EQ(db.AddFile(TuneRecord(0x10, "a").get()), ORU_S_OK);
  ASSERT_EQ(db.AddFile(TuneRecord(0x20, "b").get()), ORU_S_OK);
  const std::vector<uint8_t> before = Saved(db);
  // The known FID stands first on purpose: it is removed from the working records before 0x990
  // fails the call, while the image is not rebuilt.
  const uint32_t fids[] = {0x10, 0x990};
  EXPECT_EQ(db.DeleteFiles(fids, 2), ORU_E_FAIL);
  EXPECT_EQ(Saved(db), before);  // unchanged until the next successful change
  EXPECT_EQ(List(db).size(), 2u);
  const uint32_t second[] = {0x20};
  EXPECT_EQ(db.DeleteFiles(second, 1), ORU_S_OK);
  EXPECT_TRUE(List(db).empty());  // 0x10 went with the failed call
}

TEST(SlateDatabaseTest, RefusedImageIsNeverWrittenBack) {
  std::vector<uint8_t> good = testing::ReferenceCatalogueBytes();
  std::vector<std::vector<uint8_t>> bad_images;
  bad_images.emplace_back(good.begin(), good.begin() + 300);  // truncated
  std::vector<uint8_t> magic = good;
  // The first byte belongs to the leading word 0x819A55, so zeroing it breaks the signature.
  magic[0] = 0;
  bad_images.push_back(magic);
  std::vector<uint8_t> garbage(450);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 31);
  bad_images.push_back(garbage);
  std::vector<uint8_t> table_beyond = good;  // FID table reference beyond the size
  // Bytes 6 and 7 are the low part of the third word. They now read 0x0120 = 288, while the image
  // has only 150 words.
  table_beyond[6] = 0x20;
  table_beyond[7] = 0x01;
  bad_images.push_back(table_beyond);

  for (const auto& bad : bad_images) {
    SlateDatabase db;
    // A good catalogue is loaded first, to show that a refused image also blocks what was held
    // before it.
    ASSERT_EQ(db.Load(good.data(), static_cast<uint32_t>(good.size())), ORU_S_OK);
    EXPECT_EQ(db.Load(bad.data(), static_cast<uint32_t>(bad.size())), ORU_E_FAIL);
    EXPECT_TRUE(db.refused());
    // Values no call would return, so the checks below prove that a failing Save clears both
    // outputs.
    uint32_t size = 99;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(db.Save(&size, &image), ORU_E_FAIL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(db.AddFile(TuneRecord(0x10, "new").get()), ORU_E_FAIL);
    const uint32_t fid = 0x10;
    EXPECT_EQ(db.DeleteFiles(&fid, 1), ORU_E_FAIL);
    List(db, ORU_E_FAIL);
    // Asked again after the add and the delete, since neither may lift the refusal.
    EXPECT_EQ(db.Save(&size, &image), ORU_E_FAIL);
    // A format loads no image: the database is empty and writable again.
    ASSERT_EQ(db.Load(nullptr, 0), ORU_S_OK);
    EXPECT_FALSE(db.refused());
    EXPECT_EQ(Saved(db), testing::EmptyImageBytes());
  }
}

TEST(SlateDatabaseTest, TwoDatabasesKeepTheirOwnImages) {
  SlateDatabase first, second;
  first.Load(nullptr, 0);
  second.Load(nullptr, 0);
  ASSERT_EQ(first.AddFile(TuneRecord(0x10, "first").get()), ORU_S_OK);
  ASSERT_EQ(second.AddFile(TuneRecord(0x10, "second").get()), ORU_S_OK);
  EXPECT_EQ(List(first)[0].at("title"), "first");
  EXPECT_EQ(List(second)[0].at("title"), "second");
  // Closing one database must leave the other's records intact, which would fail if they shared a
  // buffer.
  second.Close();
  EXPECT_EQ(List(first)[0].at("title"), "first");
  EXPECT_TRUE(Saved(second).empty());
}

}  // namespace
}  // namespace oru
