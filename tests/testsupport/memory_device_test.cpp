/*
 * Feeds JSON fixtures and direct edits to the in-memory device and checks what its enumerations,
 * getters and edit calls give back. Enumerations come in pairs: the First call returns 0 when
 * there is nothing, the Next call continues from state held in the device, and the id comes back
 * through a reference. Some getters and walks depend on earlier calls, such as the track walk
 * after a memory segment is chosen, so the order of steps inside a test matters. Tests that need a
 * known start load a fixture into a new device or load it again before each case.
 */
#include "testsupport/memory_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/device/device_exception.h"

namespace {

// The third track's id is 4294967301 = 1 * 2^32 + 5, so it needs both 32-bit words. It has a codec
// but no file, while track 12 has a file but no codec, which gives the file type lookup two
// different sources. Each track's "segment" is an index into "segments", and the playlists and the
// queue name tracks by id. Many expected values below are counted from this text, so a new track,
// playlist or note changes them.
const char* const kFixture = R"({
  "model": "Memory X1", "device_id": "SER-1", "owner": "Ann", "clock": 1000000,
  "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "9010": 1, "HasMemorySegments": 1 },
  "segments": [ { "name": "Internal Memory", "capacity": 4096, "free": 1536 },
                { "name": "SmartMedia Card", "capacity": 2048, "free": 2048 } ],
  "tracks": [
    { "id": 11, "file": "one.mp3", "artist": "A", "album": "B", "title": "C", "genre": "Rock",
      "comment": "c1", "composer": "Comp", "tracknum": 7, "year": 1999, "length": 200, "bitrate": 128,
      "size": 10485760, "rating": 99, "playcount": 4, "locked": 1, "segment": 0 },
    { "id": 12, "file": "two.flac", "artist": "A", "album": "D", "title": "E", "size": 2048, "segment": 1 },
    { "id": 4294967301, "artist": "Z", "title": "Big", "codec": "ogg", "segment": 0 }
  ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt", "size": 2097152, "date": 77, "attributes": 33 } ] },
            { "name": "b.bin", "size": 10 } ],
  "playlists": [ { "name": "mix", "tracks": [ 11, 12, 11 ] }, { "name": "empty" } ],
  "queue": [ 12, 11 ], "queue_position": 1,
  "notes": [ { "name": "todo", "text": "milk" }, { "name": "work", "children": [] } ],
  "contacts": [ { "name": "Bob", "fields": { "0": "Bob", "25": "bob@example.org" } } ],
  "fm_presets": [ 8750, 10800 ]
})";

// Collects the ids of one First/Next pair. Both calls must belong to the same enumeration, because
// the position lives in the device and not in the id passed along.
std::vector<KernelId> Walk(MemoryDevice& d, int32_t (MemoryDevice::*first)(KernelId&),
                           int32_t (MemoryDevice::*next)(KernelId&)) {
  std::vector<KernelId> ids;
  KernelId id;
  // First may return a count and Next a plain 1, so the loop tests only for nonzero. The id is
  // copied before the next call overwrites it.
  for (int32_t more = (d.*first)(id); more != 0; more = (d.*next)(id)) ids.push_back(id);
  return ids;
}

TEST(MemoryDevice, LoadsEveryPartOfTheFixture) {
  MemoryDevice d;
  d.LoadJson(kFixture);
  EXPECT_EQ(d.GetModelName(), "Memory X1");
  EXPECT_EQ(d.GetDeviceId(), "SER-1");
  EXPECT_EQ(d.GetDeviceClock(), 1000000);
  EXPECT_EQ(d.HasDeviceClock(), 1);
  EXPECT_EQ(d.HasTrackDatabase(), 1);
  EXPECT_EQ(d.CanPlayOnDevice(), 1);
  // The fixture does hold notes but does not list HasNotes under "capabilities", so content alone
  // does not switch a capability on.
  EXPECT_EQ(d.HasNotes(), 0);

  // All tracks while no segment is chosen; the 64-bit id keeps both words.
  std::vector<KernelId> tracks = Walk(d, &MemoryDevice::FirstTrack, &MemoryDevice::NextTrack);
  ASSERT_EQ(tracks.size(), 3u);
  // 4294967301 splits into low word 5 and high word 1; the low word comes first.
  EXPECT_EQ(tracks[2].Id[0], 5);
  EXPECT_EQ(tracks[2].Id[1], 1);
  // This track has no file name, so the type comes from its codec "ogg".
  EXPECT_EQ(d.GetTrackFileType(tracks[2]), 10);
  EXPECT_EQ(d.GetTrackFileType(tracks[1]), 11);  // from the file name

  // The whole record, the fields the query columns read included.
  _AUDIODATA record;
  d.GetTrackInfo(tracks[0], record);
  EXPECT_EQ(record.Artist.View(), "A");
  EXPECT_EQ(record.Composer.View(), "Comp");
  EXPECT_EQ(record.Rating, 99);
  EXPECT_EQ(record.PlayCount, 4);
  EXPECT_EQ(record.Locked, 1);
  EXPECT_EQ(record.TrackNumber, 7);
  // The name is built from the tags, with the track number 7 padded to 07. Of the stored file name
  // one.mp3 only the extension matches.
  EXPECT_EQ(d.GetTrackFileName(tracks[0]), "A - B - 07 - C.mp3");

  // Segments: the chosen one filters the track list and sizes.
  std::vector<KernelId> segments = Walk(d, &MemoryDevice::FirstMemorySegment, &MemoryDevice::NextMemorySegment);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(d.GetMemorySegmentName(segments[1]), "SmartMedia Card");
  // An id that matches no segment gives a fixed text instead of an error.
  EXPECT_EQ(d.GetMemorySegmentName(KernelId(999)), "Unknown Memory Segment");
  EXPECT_EQ(d.GetSegmentFree(segments[0]), 1536);
  // Segment 0 holds tracks 11 and 4294967301, segment 1 only track 12, so 2 shows that segment 0
  // is the chosen one here. The same walk gave 3 at the top of the test, which is why that check
  // has to run before any segment call.
  EXPECT_EQ(Walk(d, &MemoryDevice::FirstTrack, &MemoryDevice::NextTrack).size(), 2u);

  // Data tree.
  KernelId root;
  d.GetDataRoot(root);
  KernelId item;
  // The return value is the number of direct children, docs and b.bin; a.txt is not among them.
  EXPECT_EQ(d.FirstDataItem(root, item), 2);
  EXPECT_EQ(d.GetDataItemName(item), "docs");
  EXPECT_EQ(d.IsDataFolder(item), 1);
  KernelId inner;
  EXPECT_EQ(d.FirstDataItem(item, inner), 1);
  EXPECT_EQ(d.GetDataFileSize(inner), 2097152);
  EXPECT_EQ(d.GetDataItemField7100(inner), 77);
  EXPECT_EQ(d.GetDataItemField7110(inner), 33);
  // Counts files at every depth, a.txt and b.bin, but not the folder docs.
  EXPECT_EQ(d.GetDataFileCount(), 2);

  // Playlists in name order with entry positions in the fourth word.
  std::vector<KernelId> playlists = Walk(d, &MemoryDevice::FirstPlaylist, &MemoryDevice::NextPlaylist);
  ASSERT_EQ(playlists.size(), 2u);
  // The fixture lists mix first; sorting puts empty at index 0 and mix at index 1, which the entry
  // checks below rely on.
  EXPECT_EQ(d.GetPlaylistName(playlists[0]), "empty");
  KernelId entry;
  EXPECT_EQ(d.FirstPlaylistTrack(playlists[1], entry), 3);
  EXPECT_EQ(entry.Id[0], 11);
  EXPECT_EQ(d.NextPlaylistTrack(playlists[1], entry), 1);
  EXPECT_EQ(d.NextPlaylistTrack(playlists[1], entry), 1);
  EXPECT_EQ(entry.Id[0], 11);
  // Track 11 stands at positions 0 and 2 of mix. The first three words are the same for both, so
  // the position word is what tells the two entries apart.
  EXPECT_EQ(entry.Id[3], 2);
  EXPECT_EQ(d.FirstPlaylistTrack(playlists[0], entry), 0);

  EXPECT_EQ(d.Queue.size(), 2u);
  EXPECT_EQ(d.QueuePosition, 1);

  KernelId notes;
  d.GetNotesRoot(notes);
  KernelId note;
  EXPECT_EQ(d.FirstNote(notes, note), 2);
  EXPECT_EQ(d.GetNoteText(note), "milk");

  KernelId contacts;
  d.GetContactsRoot(contacts);
  KernelId contact;
  ASSERT_EQ(d.FirstContact(contacts, contact), 1);
  ContactRecord card;
  EXPECT_EQ(d.GetContact(contact, card), 0);
  // The fixture's field key "25" is the index that ContactEmailAddress names.
  EXPECT_EQ(card.Fields[ContactEmailAddress].View(), "bob@example.org");

  KernelId preset;
  EXPECT_EQ(d.FirstFmPreset(preset), 2);
  EXPECT_EQ(d.GetFmPresetFrequency(preset), 8750);
}

// A disconnect empties the indexes; the next connect builds them again from the tracks, as the Oru
// driver does.
TEST(MemoryDevice, AReconnectBuildsTheIndexesAgain) {
  MemoryDevice d;
  d.LoadJson(kFixture);
  d.OpenDevice(0);
  const auto names = [&](int32_t (KernelDevice::*first)(FixedText&), int32_t (KernelDevice::*next)(FixedText&)) {
    std::vector<std::string> all;
    FixedText name;
    for (int32_t more = (d.*first)(name); more != 0; more = (d.*next)(name)) all.push_back(name.str());
    return all;
  };
  // Albums need their own loop because FirstAlbum also takes an artist; an empty artist asks for
  // the albums of the whole library.
  const auto albums = [&] {
    std::vector<std::string> all;
    FixedText name;
    for (int32_t more = d.FirstAlbum(name, ""); more != 0; more = d.NextAlbum(name)) all.push_back(name.str());
    return all;
  };
  const std::vector<std::string> artists = names(&KernelDevice::FirstArtist, &KernelDevice::NextArtist);
  const std::vector<std::string> genres = names(&KernelDevice::FirstGenre, &KernelDevice::NextGenre);
  const std::vector<std::string> albumNames = albums();
  const std::size_t playlists = Walk(d, &MemoryDevice::FirstPlaylist, &MemoryDevice::NextPlaylist).size();
  // These checks stop the test if the first build came out empty; otherwise the comparisons below
  // would pass with empty lists on both sides.
  ASSERT_EQ(artists, (std::vector<std::string>{"A", "Z"}));
  ASSERT_FALSE(genres.empty());
  ASSERT_FALSE(albumNames.empty());
  ASSERT_EQ(playlists, 2u);

  // The second round closes a device that has itself been reopened, so a rebuild that works only
  // once is caught. The fixture is not loaded again, so the content has to survive the disconnect.
  for (int round = 0; round < 2; ++round) {
    d.CloseDevice();
    d.OpenDevice(0);
    EXPECT_EQ(names(&KernelDevice::FirstArtist, &KernelDevice::NextArtist), artists);
    EXPECT_EQ(names(&KernelDevice::FirstGenre, &KernelDevice::NextGenre), genres);
    EXPECT_EQ(albums(), albumNames);
    EXPECT_EQ(Walk(d, &MemoryDevice::FirstPlaylist, &MemoryDevice::NextPlaylist).size(), playlists);
  }
}

// Tracks deleted from the middle and the end, an id added twice, an id the device never had: every track
// left is found with its own record, and a delete of a track that is not there changes nothing.
TEST(MemoryDevice, TracksAreFoundAfterDeletesAndAdds) {
  MemoryDevice d;
  for (int32_t id = 1; id <= 9; ++id) {
    _AUDIODATA record;
    record.Title.Assign("T" + std::to_string(id));
    d.AddTrack(record, -1, KernelId(id));
  }
  _AUDIODATA again;
  again.Title.Assign("T4 again");
  d.AddTrack(again, -1, KernelId(4));
  // One call removes both entries with this id, the original and the one added again.
  EXPECT_EQ(d.DeleteTrack(KernelId(4)), 0);  // both of id 4
  EXPECT_EQ(d.DeleteTrack(KernelId(9)), 0);
  // Cleared by hand after the successful deletes, so that a set flag further down can only come
  // from the two deletes that find nothing.
  d.LibraryIndexStale = 0;
  EXPECT_EQ(d.DeleteTrack(KernelId(4)), 1);
  EXPECT_EQ(d.DeleteTrack(KernelId(77)), 1);
  EXPECT_EQ(d.LibraryIndexStale, 0) << "a delete that found nothing changed the index";
  _AUDIODATA added;
  added.Title.Assign("T10");
  d.AddTrack(added, -1, KernelId(10));
  // Deletes from the front part after an add, when the earlier deletes have already shifted the
  // tracks behind them.
  EXPECT_EQ(d.DeleteTrack(KernelId(2)), 0);
  std::vector<std::string> titles;
  for (const KernelId& id : Walk(d, &MemoryDevice::FirstTrack, &MemoryDevice::NextTrack)) {
    _AUDIODATA record;
    d.GetTrackInfo(id, record);
    // Id and title are joined so that a record returned for the wrong id shows up, not only a
    // wrong number of tracks.
    titles.push_back(std::to_string(id.Id[0]) + " " + record.Title.str());
  }
  // Nine tracks plus the second 4 make 10; minus both 4s and 9 leaves 7, plus 10 and minus 2 is 7
  // again.
  EXPECT_EQ(titles, (std::vector<std::string>{"1 T1", "3 T3", "5 T5", "6 T6", "7 T7", "8 T8", "10 T10"}));
  EXPECT_EQ(d.FindTrack(KernelId(4)), nullptr);
  EXPECT_EQ(d.FindTrack(KernelId(9)), nullptr);
}

TEST(MemoryDevice, EditsTheTreesAndRefusesTakenNames) {
  MemoryDevice d;
  d.LoadJson(kFixture);
  KernelId notes;
  d.GetNotesRoot(notes);
  KernelId created;
  EXPECT_EQ(d.CreateNote("todo", notes, created), MemoryDevice::kNameTaken);
  EXPECT_EQ(d.CreateNote("new", notes, created), 0);
  EXPECT_EQ(d.SetNoteText(created, "text"), 0);
  EXPECT_EQ(d.GetNoteText(created), "text");
  EXPECT_EQ(d.DeleteNote(created), 0);
  EXPECT_EQ(d.FindNode(created), nullptr);

  KernelId contacts;
  d.GetContactsRoot(contacts);
  ContactRecord card;
  card.Fields[ContactFirstName].Assign("Eve");
  KernelId eve;
  EXPECT_EQ(d.CreateContact("Eve", card, contacts, eve), 0);
  EXPECT_FALSE(eve.IsEmpty());
  ContactRecord back;
  d.GetContact(eve, back);
  EXPECT_EQ(back.Fields[ContactFirstName].View(), "Eve");

  KernelId existing;
  // A taken name is reported by the return code, and the id that comes back is that of the
  // playlist already there, as the next check shows.
  EXPECT_EQ(d.CreatePlaylist("mix", existing), MemoryDevice::kPlaylistExists);
  EXPECT_EQ(d.GetPlaylistName(existing), "mix");
}

TEST(MemoryDevice, MovesPlaylistRunsAndRefusesBadRanges) {
  MemoryDevice d;
  // Each load replaces the earlier content, so every case starts from 1 to 6 in order. The
  // playlist id is read after each load.
  const auto make = [&] {
    std::string json = R"({"tracks": [{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6}],
                           "playlists": [{"name":"p","tracks":[1,2,3,4,5,6]}]})";
    d.LoadJson(json);
    return d.DevicePlaylists()[0].Id;
  };
  const auto order = [&] {
    std::vector<int> ids;
    // Track ids 1 to 6 become 0 to 5, so each number is the entry's place before the move.
    for (const KernelId& e : d.DevicePlaylists()[0].Entries) ids.push_back(e.Id[0] - 1);
    return ids;
  };
  struct Case {
    int32_t destination;
    std::vector<int> expected;
  };
  // The run is entries 2 and 3. The destination is a gap counted in the list before the move: 0 is
  // before the first entry and 6 after the last. Gap 3 lies inside the run and gap 4 directly
  // behind it, so both leave the order as it was.
  for (const Case& c : std::vector<Case>{{0, {2, 3, 0, 1, 4, 5}},
                                         {6, {0, 1, 4, 5, 2, 3}},
                                         {3, {0, 1, 2, 3, 4, 5}},
                                         {4, {0, 1, 2, 3, 4, 5}}}) {
    KernelId p = make();
    EXPECT_EQ(d.MovePlaylistTracks(p, 2, c.destination, 2), 0);
    EXPECT_EQ(order(), c.expected) << "destination " << c.destination;
  }
  struct Bad {
    int32_t first, destination, count;
  };
  // In order: negative start, negative count, a run that ends at 5 + 2 = 7 of 6 entries, a
  // destination past gap 6, a negative destination, and a start whose sum with the count does not
  // fit in 32 bits.
  for (const Bad& b : std::vector<Bad>{{-1, 0, 1}, {0, 0, -1}, {5, 0, 2}, {0, 7, 1}, {0, -1, 1}, {2147483647, 0, 2}}) {
    KernelId p = make();
    EXPECT_THROW(d.MovePlaylistTracks(p, b.first, b.destination, b.count), KernelDeviceException);
    // A refused move must leave the list untouched, so the ranges have to be checked before any
    // entry is taken out.
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(MemoryDevice, RejectsMalformedFixturesClearly) {
  // Covers text that does not parse, a top level that is not an object, wrong value types, names
  // that are not capabilities, a playlist entry for a track that is not there and a repeated id. A
  // repeated id is refused here although AddTrack accepts one. The field keys "3x" and " 3" would
  // pass a lenient number parser as 3, so the whole key has to be a number.
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      R"({"model": 5})",
      R"({"tracks": [{"year": "x"}]})",
      R"({"capabilities": {"NoSuchThing": 1}})",
      R"({"capabilities": {"GetModelName": 1}})",
      R"({"playlists": [{"name": "p", "tracks": [99]}]})",
      R"({"tracks": [{"id": 1}, {"id": 1}]})",
      R"({"contacts": [{"name": "x", "fields": {"27": "y"}}]})",
      R"({"contacts": [{"name": "x", "fields": {"3x": "y"}}]})",
      R"({"contacts": [{"name": "x", "fields": {" 3": "y"}}]})",
      R"({"contacts": [{"name": "x", "fields": {"x": "y"}}]})",
  };
  for (const std::string& text : bad) {
    MemoryDevice d;
    EXPECT_THROW(d.LoadJson(text), std::runtime_error) << text;
  }
  // Ids that differ in their high word only are two tracks.
  MemoryDevice d;
  d.LoadJson(R"({"tracks": [{"id": 5}, {"id": 4294967301}, {"id": 6}]})");
  EXPECT_EQ(d.Tracks().size(), 3u);
}

TEST(MemoryDevice, LoadsAFixtureFile) {
  // The process id keeps test processes that run at the same time from writing the same file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("memory_device_" + std::to_string(::getpid()) + ".json");
  {
    // The inner block closes the stream, which writes out its buffer before LoadFile reads the
    // file.
    std::ofstream out(path);
    out << R"({"model": "From File", "tracks": [{"title": "t"}]})";
  }
  MemoryDevice d;
  d.LoadFile(path.string());
  // Removed before the checks, so a failed check leaves no file behind and the last check has a
  // path that no longer exists.
  std::filesystem::remove(path);
  EXPECT_EQ(d.GetModelName(), "From File");
  EXPECT_EQ(d.Tracks().size(), 1u);
  EXPECT_THROW(d.LoadFile(path.string()), std::runtime_error);
}

}  // namespace
