// A walk's place in the device's lists (the in-memory device's own and the base's indexes and Active Queue),
// found again after other walks moved the position and the list changed around it: the walk goes on after its
// last item, or with the item that followed it when that one went, and gives what came after its place.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "testsupport/memory_device.h"

namespace {

// Walks a device list part of the way, saves the place with TellList, changes the list, starts
// another walk and then returns with SeekList to collect the rest. A table holds the list, its
// pair of first and next calls, the change and the items still expected. Stepping gives pairs over
// ids and pairs over names one common form with text items, so a single loop can run every row.
// The position of a walk lives in the device, which is why another walk disturbs it. A second test
// checks that a place also brings back the filter it was taken under.
const char* const kPlacesLibrary = R"({
  "tracks": [
    { "id": 1, "artist": "X", "album": "A1", "genre": "G1" }, { "id": 2, "artist": "X", "album": "A2", "genre": "G2" },
    { "id": 3, "artist": "X", "album": "A3", "genre": "G3" }, { "id": 4, "artist": "X", "album": "A4", "genre": "G1" },
    { "id": 5, "artist": "Y", "album": "A1", "genre": "G2" }, { "id": 6, "artist": "X", "album": "A2", "genre": "G2" },
    { "id": 7, "artist": "X", "album": "A5", "genre": "G3" }, { "id": 8, "artist": "Z", "album": "A1", "genre": "G1" }
  ],
  "queue": [1, 2, 3, 4, 2],
  "notes": [{ "name": "n1" }, { "name": "n2" }, { "name": "n3" }, { "name": "n4" }]
})";

using WalkStep = std::function<int32_t(MemoryDevice&, std::string&)>;

// These two overloads let Stepping turn either kind of item into text; the argument type picks the
// right one.
std::string ItemText(const KernelId& id) { return id.NumberText(); }
std::string ItemText(const FixedText& name) { return name.str(); }

// A step of a pair over ids (the item is the id's number) or names.
template <class Out>
WalkStep Stepping(std::function<int32_t(MemoryDevice&, Out&)> step) {
  // The step is captured by copy, because the returned function outlives this call.
  return [step](MemoryDevice& d, std::string& item) {
    // A new item for each step: nothing of the walk is carried in it, so the device alone knows
    // the position. The text is written even when the step answers 0, so callers check the answer
    // first.
    Out out;
    const int32_t more = step(d, out);
    item = ItemText(out);
    return more;
  };
}

_AUDIODATA TagsRecord(const char* artist, const char* album, const char* genre) {
  _AUDIODATA record;
  record.Artist.Assign(artist);
  record.Album.Assign(album);
  record.Genre.Assign(genre);
  return record;
}

void DeleteWhere(MemoryDevice& d, const std::function<bool(const _AUDIODATA&)>& which) {
  // Loops over a copy, since DeleteTrack changes the device's own list during the loop.
  for (const MemoryDevice::Track& t : std::vector<MemoryDevice::Track>(d.Tracks())) {
    if (which(t.Data)) d.DeleteTrack(t.Id);
  }
}

// Searches by walking the notes root, which moves the device's position in that list. Returns an
// empty id when no note has the name.
KernelId NoteNamed(MemoryDevice& d, const std::string& name) {
  KernelId id;
  for (int32_t more = d.FirstNote(d.NotesRoot(), id); more != 0; more = d.NextNote(d.NotesRoot(), id)) {
    if (d.GetNoteName(id) == name) return id;
  }
  return KernelId();
}

TEST(ListPlaces, AWalkGoesOnAfterItsPlaceWhateverChangedAroundIt) {
  struct Case {
    const char* what;
    DeviceList list;
    WalkStep first, next;
    int given;                               // items given before the change
    // Runs between saving the place and seeking it, and may itself move the list's position.
    std::function<void(MemoryDevice&)> change;
    std::vector<std::string> rest;           // what the walk gives after the change
  };
  const WalkStep first_track = Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.FirstTrack(id); });
  const WalkStep next_track = Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.NextTrack(id); });
  // In the queue row, id 2 stands second and last. Removing it takes out both entries, so the rest
  // is 3 and 4 with no 2 at the end.
  const Case cases[] = {
      {"tracks: the last two given go, one comes", DeviceList::Tracks, first_track, next_track, 3,
       [](MemoryDevice& d) {
         // Tracks 1, 2 and 3 have been given, so the next index is 3. After the two deletions the
         // list is 1, 4, 5, 6, 7, 8, 9, and index 3 would give 6, skipping 4 and 5; the place must
         // follow the items, not the index.
         d.DeleteTrack(KernelId(3));
         d.DeleteTrack(KernelId(2));
         d.AddTrack(TagsRecord("X", "A9", "G9"), -1, KernelId(9));
       },
       {"4", "5", "6", "7", "8", "9"}},
      {"an artist's tracks: the last two given go, one comes", DeviceList::MatchingTracks,
       Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.FirstTrackMatching(id, "X", "", ""); }),
       Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.NextTrackMatching(id); }), 3,
       [](MemoryDevice& d) {
         // Artist X has tracks 1, 2, 3, 4, 6 and 7. The new track 9 is also by X and so joins the
         // end of the filtered list.
         d.DeleteTrack(KernelId(3));
         d.DeleteTrack(KernelId(2));
         d.AddTrack(TagsRecord("X", "A9", "G9"), -1, KernelId(9));
       },
       {"4", "6", "7", "9"}},
      {"artists: the last one given goes, one comes before it", DeviceList::Artists,
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.FirstArtist(name); }),
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.NextArtist(name); }), 2,
       [](MemoryDevice& d) {
         // Y has only track 5, so deleting it removes the artist last given. Xa sorts between X
         // and Y, before the place, and is therefore not given; Z comes next.
         DeleteWhere(d, [](const _AUDIODATA& r) { return r.Artist.View() == "Y"; });
         d.AddTrack(TagsRecord("Xa", "A1", "G1"));
       },
       {"Z"}},
      {"an artist's albums: the last one given goes, one comes after it", DeviceList::Albums,
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.FirstAlbum(name, "X"); }),
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.NextAlbum(name); }), 2,
       [](MemoryDevice& d) {
         // Album A2 has tracks 2 and 6, and both must go before the name leaves the list. A2b
         // sorts just after it and so is the first item given.
         DeleteWhere(d, [](const _AUDIODATA& r) { return r.Album.View() == "A2"; });
         d.AddTrack(TagsRecord("X", "A2b", "G1"));
       },
       {"A2b", "A3", "A4", "A5"}},
      {"albums: the last one given goes", DeviceList::Albums,
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.FirstAlbum(name, ""); }),
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.NextAlbum(name); }), 3,
       [](MemoryDevice& d) { d.DeleteTrack(KernelId(3)); }, {"A4", "A5"}},
      {"genres: one comes before the place and one after", DeviceList::Genres,
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.FirstGenre(name); }),
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) { return d.NextGenre(name); }), 1,
       [](MemoryDevice& d) {
         // G0 sorts ahead of G1, the one genre given so far, and pushes it to index 1, where a
         // saved index would give it a second time. G4 comes after the place and is given.
         d.AddTrack(TagsRecord("X", "A1", "G0"));
         d.AddTrack(TagsRecord("X", "A1", "G4"));
       },
       {"G2", "G3", "G4"}},
      {"the Active Queue: the entry last given goes", DeviceList::Queue,
       Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.FirstQueueItem(id); }),
       Stepping<KernelId>([](MemoryDevice& d, KernelId& id) { return d.NextQueueItem(id); }), 2,
       [](MemoryDevice& d) { d.RemoveFromQueue(KernelId(2)); }, {"3", "4"}},
      {"notes: the last one given goes, one comes", DeviceList::Notes,
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) {
         KernelId id;
         const int32_t more = d.FirstNote(d.NotesRoot(), id);
         name.Assign(d.GetNoteName(id));
         return more;
       }),
       Stepping<FixedText>([](MemoryDevice& d, FixedText& name) {
         KernelId id;
         const int32_t more = d.NextNote(d.NotesRoot(), id);
         // At the end of the list there is no note to ask for, so the name is left empty.
         name.Assign(more != 0 ? d.GetNoteName(id) : "");
         return more;
       }),
       2,
       [](MemoryDevice& d) {
         // NoteNamed walks the same list that is being tested, which does no harm to the place, as
         // it has been saved by then.
         d.DeleteNote(NoteNamed(d, "n2"));
         KernelId made;
         d.CreateNote("n5", d.NotesRoot(), made);
       },
       {"n3", "n4", "n5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDevice d;
    d.LoadJson(kPlacesLibrary);
    std::string item;
    ASSERT_NE(c.first(d, item), 0);
    // Starts at 1 because the first call has already given one item.
    for (int n = 1; n < c.given; ++n) ASSERT_NE(c.next(d, item), 0);
    // Has to come before the change: the place must describe the list while the last item given is
    // still in it.
    const ListPlace place = d.TellList(c.list);
    c.change(d);
    // Moves the device's position back to the start, so without the seek the walk would go on from
    // the wrong item.
    c.first(d, item);  // another walk of the list
    ASSERT_TRUE(d.SeekList(c.list, place));
    std::vector<std::string> rest;
    while (c.next(d, item) != 0) rest.push_back(item);
    EXPECT_EQ(rest, c.rest);
  }
}

// A place tells the list its walk walks: an artist's albums, the tracks of a filter, a folder; seeking it
// puts that list back whatever list another walk chose since.
TEST(ListPlaces, APlaceNamesItsListAndSeekingItChoosesThatListAgain) {
  MemoryDevice d;
  d.LoadJson(kPlacesLibrary);
  FixedText name;
  KernelId id;
  ASSERT_NE(d.FirstAlbum(name, "X"), 0);
  const ListPlace albums = d.TellList(DeviceList::Albums);
  // An empty artist or genre filters nothing, so this list is every track on album A1: 1, 5 and 8,
  // with 1 already given.
  ASSERT_NE(d.FirstTrackMatching(id, "", "A1", ""), 0);
  const ListPlace matching = d.TellList(DeviceList::MatchingTracks);
  // Chooses other lists for both kinds, the albums of Z and the tracks of Y, so the seeks below
  // must restore the filter as well as the position.
  ASSERT_NE(d.FirstAlbum(name, "Z"), 0);
  ASSERT_NE(d.FirstTrackMatching(id, "Y", "", ""), 0);
  ASSERT_TRUE(d.SeekList(DeviceList::Albums, albums));
  ASSERT_TRUE(d.SeekList(DeviceList::MatchingTracks, matching));
  std::vector<std::string> names;
  while (d.NextAlbum(name) != 0) names.push_back(name.str());
  // These are X's remaining albums after A1; the list of Z has only A1 and would give nothing
  // more.
  EXPECT_EQ(names, (std::vector<std::string>{"A2", "A3", "A4", "A5"}));
  std::vector<int32_t> ids;
  while (d.NextTrackMatching(id) != 0) ids.push_back(id.Id[0]);
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 8}));
}

}  // namespace
