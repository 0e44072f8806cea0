// Database records turned into the library's file records, and the playlists of a content enumeration:
// entries checked against the database, playlists never nested, a root made up when there is none.
#include "orulib/msc/content_walk.h"

#include <gtest/gtest.h>

#include "orulib/memorydb/query.h"
#include "tests/orulib/msc/player_volume_fixture.h"

namespace oru {
namespace {

using testing::ImageBuilder;

// Packs each word low byte first, so 0x2FF becomes FF 02 00 00. Playlist bodies are built this
// way.
std::string Words(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
  }
  return bytes;
}

// Records what the walk reports; the cookie of a file is its FID plus 0x10000.
class Recorder : public OruContentCallback, public OruEnumCallback {
 public:
  bool OnStorage(const OruInfoStorage&) override { return true; }
  // The size is compared after the push, so stop_after = 2 declines on the second file. It is at
  // least 1 by then, so 0 never matches.
  bool OnFile(uint16_t, const OruInfoFile& info, uint32_t* cookie) override {
    files.push_back(info.GetUInt32("fid"));
    flags.push_back(info.GetString("flags"));
    has_playlist_field = has_playlist_field || info.GetRecord()->FindField("playlist") >= 0;
    *cookie = info.GetUInt32("fid") + 0x10000;
    return files.size() != stop_after;
  }
  bool OnRootPlaylist(uint16_t, const OruInfoFile& info, uint32_t* cookie) override {
    // The fid is read as text here and comes out in decimal: 0x100 is recorded as "256".
    roots.push_back(info.GetString("type") + " " + info.GetString("fid"));
    *cookie = info.GetUInt32("fid") + 0x10000;
    return true;
  }
  void OnPlaylist(uint32_t playlist, const std::vector<uint32_t>& entries) override {
    std::vector<uint32_t> fids;
    // Undoes the cookie offset. If the walk passed plain FIDs instead of the cookies it was given,
    // the subtraction would wrap to a huge number and the comparison would fail.
    for (uint32_t e : entries) fids.push_back(e - 0x10000);
    playlists.emplace_back(playlist - 0x10000, fids);
  }
  bool OnItem(const OruInfoBase& info) override {
    items.push_back(info.GetUInt32("fid"));
    return items.size() != stop_after;
  }

  size_t stop_after = 0;  // answer false for that call (0: never)
  std::vector<uint32_t> files, items;
  std::vector<std::string> flags, roots;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> playlists;
  bool has_playlist_field = false;
};

// Every record of the database through the walk, stopping at the first failure.
OruResult WalkAll(MemoryDB* db, ContentWalk* walk, bool emit) {
  RefPtr<Query> query;
  RefPtr<Recordset> rs;
  db->CreateQuery(&query);
  query->Execute(&rs);
  OruResult r = ORU_S_OK;
  // Playlists are emitted after the whole database has been added, because a playlist may name a
  // file whose record comes later, as the root 0x100 does with 0x300 below.
  for (; !rs->IsEOF() && OruSucceeded(r); rs->MoveNext()) r = walk->AddRecord(rs.get());
  return OruSucceeded(r) && emit ? walk->EmitPlaylists() : r;
}

// The generation is what a playlist in generation form must match; options holds the bits that
// become the flags text.
ImageBuilder& Track(ImageBuilder& b, int64_t fid, int64_t generation = 1, int64_t options = 0) {
  return b.Row({fid, generation, "tune", "t", "a", 0, "", options, 10, "", ""});
}
// The body's byte count goes in the column before the body, where a track has a fixed 10.
ImageBuilder& Playlist(ImageBuilder& b, int64_t fid, const std::string& body) {
  return b.Row({fid, 1, "playlist", "p", "", 0, "", 0, static_cast<int64_t>(body.size()), body, ""});
}

TEST(ContentWalkTest, OptionsAndFlagsMapOnlyTheAutosyncBit) {
  ImageBuilder b = PlayerImage();
  Track(b, 0x120, 1, 0x400);
  Track(b, 0x130, 1, 0x3FF);
  RefPtr<MemoryDB> db = testing::LoadDb(b);
  Recorder recorder;
  ContentWalk walk(&recorder, &recorder);
  ASSERT_EQ(WalkAll(db.get(), &walk, false), 0);
  // 0x400 alone gives the flag, while 0x3FF, with all ten lower bits set, gives an empty text.
  EXPECT_EQ(recorder.flags, (std::vector<std::string>{";autosync;", ""}));
  EXPECT_EQ(recorder.items, (std::vector<uint32_t>{0x120, 0x130}));
  EXPECT_FALSE(recorder.has_playlist_field);

  OruRecord file;
  file.SetString("flags", ";loud;autosync;");
  // Going back, the bit is merged into the old options: 0x3 becomes 0x403. Without the flag, 0x7FF
  // loses just that bit and becomes 0x3FF. The unknown "loud" changes nothing.
  EXPECT_EQ(FlagsToOptions(&file, 0x3), 0x403);
  file.SetString("flags", ";loud;");
  EXPECT_EQ(FlagsToOptions(&file, 0x7FF), 0x3FF);
}

TEST(ContentWalkTest, PlaylistEntriesMustNameACurrentFileAndNeverAPlaylist) {
  // After the leading 0x2FF come pairs of FID and generation. Of the six pairs 0x120 and 0x140
  // survive; 0x130 is dropped because its row has generation 2, not 7.
  const std::string generation_form = Words({0x2FF, 0x120, 1, 0x110, 1, 0x130, 7, 0x500, 1, 0x140, 1, 0x200, 1});
  ImageBuilder b = PlayerImage();
  Track(b, 0x120);
  Track(b, 0x130, 2);  // the playlist names generation 7: stale
  Track(b, 0x140);
  Playlist(b, 0x200, Words({0x140, 0x120, 0x999, 0x300}));  // list form: 0x999 unknown, 0x300 a playlist
  Playlist(b, 0x300, generation_form);                      // 0x110 invalid, 0x500 unknown, 0x200 a playlist
  Playlist(b, 0x400, Words({0x2FF, 0x140}).substr(0, 6));   // 6 bytes: no entries
  Playlist(b, 0x410, Words({0x2F, 0x120, 1, 0xABCD}));      // one pair and 4 ignored bytes
  RefPtr<MemoryDB> db = testing::LoadDb(b);
  Recorder recorder;
  // With the first callback null, the walk reports through the content callback alone.
  ContentWalk walk(nullptr, &recorder);
  ASSERT_EQ(WalkAll(db.get(), &walk, true), 0);
  using Entries = std::vector<uint32_t>;
  const std::vector<std::pair<uint32_t, Entries>> expected = {
      {0x200, {0x140, 0x120}}, {0x300, {0x120, 0x140}}, {0x400, {}}, {0x410, {0x120}},
      {0x100, {0x200, 0x300, 0x400, 0x410}},  // the made-up root lists every playlist
  };
  EXPECT_EQ(recorder.playlists, expected);
  // The database has no row for FID 0x100 here, so this root was made up; its playlist is emitted
  // after the others.
  EXPECT_EQ(recorder.roots, std::vector<std::string>{"playlist 256"});
}

TEST(ContentWalkTest, TheRootListsItsTracksThenEveryOtherPlaylist) {
  ImageBuilder b = PlayerImage();
  Track(b, 0x120);
  Track(b, 0x130);
  Playlist(b, 0x100, Words({0x2FF, 0x130, 1, 0x300, 1, 0x120, 1}));
  Playlist(b, 0x200, "");
  Playlist(b, 0x300, "");
  RefPtr<MemoryDB> db = testing::LoadDb(b);
  Recorder recorder;
  ContentWalk walk(nullptr, &recorder);
  ASSERT_EQ(WalkAll(db.get(), &walk, true), 0);
  EXPECT_EQ(recorder.roots, std::vector<std::string>{"playlist 256"});  // the database's own root
  ASSERT_EQ(recorder.playlists.size(), 3u);
  // Tracks keep the order of the body, 0x130 before 0x120. The body's own mention of 0x300 is
  // dropped as a playlist, and 0x300 then returns in the list of all other playlists, behind
  // 0x200.
  EXPECT_EQ(recorder.playlists[0], (std::pair<uint32_t, std::vector<uint32_t>>{0x100, {0x130, 0x120, 0x200, 0x300}}));
  // The root is missing here because it is reported through OnRootPlaylist instead.
  EXPECT_EQ(recorder.files, (std::vector<uint32_t>{0x120, 0x130, 0x200, 0x300}));
}

TEST(ContentWalkTest, ACallbackThatDeclinesStopsTheWalk) {
  ImageBuilder b = PlayerImage();
  Track(b, 0x120);
  Track(b, 0x130);
  Track(b, 0x140);
  RefPtr<MemoryDB> db = testing::LoadDb(b);
  // Runs once per kind of callback. Either way the second answer is false, so the third track is
  // never reported; the list of the unused callback stays empty, which is why the two sizes can be
  // added.
  for (bool content : {false, true}) {
    Recorder recorder;
    recorder.stop_after = 2;
    ContentWalk walk(content ? nullptr : &recorder, content ? &recorder : nullptr);
    EXPECT_EQ(WalkAll(db.get(), &walk, false), ORU_E_CALLBACK_STOP);
    EXPECT_EQ(recorder.items.size() + recorder.files.size(), 2u);
  }
}

}  // namespace
}  // namespace oru
