// Item icons: the picture of each kind, the file-type cache (two requests per new type) and the
// pictures Extract hands out.

#include <gtest/gtest.h>

#include <thread>

#include "compat/shell/file_types.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/extract_icon.h"
#include "namespace_harness.h"

namespace {

using shell_test::NamespaceTest;

// Checks which picture each kind of item gets and what is drawn for it. Each test wraps one item
// in a CExtractIcon: Locate asks it for an index and flags, Pictures has it fill a large and a
// small icon and describes both. They share the process-wide theIconIndexCache, which the
// constructor cuts back, and a recording file-type service whose request list shows when a type
// was really looked up. For a file type without a fixed picture, location has to come before
// extraction, since locating appends its pictures to the cache.
class Icons : public NamespaceTest {
 protected:
  Icons() {
    std::lock_guard<std::mutex> hold(theIconIndexCache.Lock);  // every test starts from no cached type
    theIconIndexCache.Positions.clear();
    // Both lists are cut to the fixed pictures along with clearing Positions, because a position
    // is an index into both lists. A type appended by an earlier test would otherwise shift the
    // expected kItemPictureCount + n.
    theIconIndexCache.Small.Truncate(kItemPictureCount);
    theIconIndexCache.Large.Truncate(kItemPictureCount);
  }

  struct Location {
    compat::HRESULT result;
    int32_t index;
    uint32_t flags;
  };
  // The index goes in as well as out, so the returned Location shows either what GetIconLocation
  // wrote or the caller's value left as it was. The default of -7 matches no expected picture, so
  // an index that was not written stands out.
  Location Locate(const compat::OwnedItemIdList& item, int32_t index = -7) {
    CExtractIcon* icon = new CExtractIcon(item.Get());
    char file[300] = {};
    uint32_t flags = 0;
    const compat::HRESULT result = icon->GetIconLocation(0, file, sizeof file, &index, &flags);
    EXPECT_TRUE(result != compat::kSOk || file[0] == '/');  // the extension's own file
    icon->Release();
    return Location{result, index, flags};
  }
  std::pair<std::string, std::string> Pictures(const compat::OwnedItemIdList& item, uint32_t index) {
    CExtractIcon* icon = new CExtractIcon(item.Get());
    // Both icons start as "stale", so a result of "none" proves that Extract cleared them and did
    // not merely leave them alone.
    compat::Icon large{"stale", 1}, small{"stale", 1};
    EXPECT_EQ(icon->Extract("", index, &large, &small, 0), compat::kSOk);
    icon->Release();
    return {large.Describe(), small.Describe()};
  }
  compat::OwnedItemIdList Track(const char* name, uint8_t type, uint8_t locked = 0,
                                ItemKind kind = ItemKind::Track) {
    _AUDIODATA record;
    record.FileType = type;
    record.Locked = locked;
    return Item(kind, KernelId(5), 0, name, 0, "", &record);
  }

  // Declared before scoped_types_, which is built from it; members are made in this order and
  // destroyed in reverse, so the scope ends before this pointer goes.
  std::shared_ptr<compat::RecordingFileTypes> types_ = std::make_shared<compat::RecordingFileTypes>();
  compat::ScopedFileTypes scoped_types_{compat::FileTypes(), types_};
};

TEST_F(Icons, PictureOfEachKind) {
  struct Row {
    ItemKind kind;
    int32_t sub;
    int32_t index;
  };
  // Each row gives a kind, its sub-kind and the expected index. Some kinds depend on the sub-kind:
  // track lists 4 and 5 give 12 and 14, and data folder 7131 gives 10 where folder 12 gives 23.
  const Row rows[] = {
      {ItemKind::SegmentFolder, 1, 7},       {ItemKind::SegmentFolder, 2, 8},     {ItemKind::FmTunerFolder, 99, 8},
      {ItemKind::FmPreset, 3, 8},            {ItemKind::TrackListFolder, 1, 9},   {ItemKind::TrackListFolder, 3, 11},
      {ItemKind::TrackListFolder, 4, 12},    {ItemKind::TrackListFolder, 5, 14},  {ItemKind::TrackListFolder, 6, 15},
      {ItemKind::TrackListFolder, 7, 16},    {ItemKind::TrackListFolder, 8, 9},   {ItemKind::CategoryFolder, 1, 13},
      {ItemKind::CategoryFolder, 2, 14},     {ItemKind::CategoryFolder, 4, 16},   {ItemKind::CategoryFolder, 5, 14},
      {ItemKind::PlaylistFolder, 40, 17},    {ItemKind::DeviceInfoFolder, 0, 22}, {ItemKind::InfoRow, 0, 22},
      {ItemKind::DataFolder, 7131, 10},      {ItemKind::DataFolder, 12, 23},      {ItemKind::NotesFolder, 1, 32},
      {ItemKind::Note, 1, 32},               {ItemKind::ContactsFolder, 1, 31},   {ItemKind::Contact, 1, 31},
      {ItemKind::UtilitiesFolder, 0, 35},    {ItemKind::UtilityItem, 5010, 35},   {ItemKind::MessageTitle, 0, 25},
      {ItemKind::NoticeLine, 0, 20},         {ItemKind::HelpLink, 0, 24},         {ItemKind::ActionLine, 2055, 11},
      {ItemKind::ActionLine, 2056, 11},      {ItemKind::ActionLine, 2071, 13},    {ItemKind::ActionLine, 2072, 13},
      {ItemKind::ActionLine, 2081, 30},      {ItemKind::ActionLine, 2082, 30},    {ItemKind::ActionLine, 2083, 31},
      {ItemKind::ActionLine, 2084, 32},      {ItemKind::ActionLine, 3011, 10},    {ItemKind::ActionLine, 2099, 26},
      {ItemKind::ActionLine, 0, 24},         {ItemKind::ActionLine, 4022, 24},
  };
  for (const Row& row : rows) {
    const Location location = Locate(Item(row.kind, KernelId(row.sub)));
    EXPECT_EQ(location.result, compat::kSOk);
    EXPECT_EQ(location.index, row.index) << static_cast<int>(row.kind) << " " << row.sub;
    EXPECT_EQ(location.flags, compat::kGilNotFilename);
  }
  const Location line = Locate(Item(ItemKind::MessageLine, KernelId()), 123);
  EXPECT_EQ(line.index, 123);  // left as the caller passed it
  EXPECT_EQ(line.result, compat::kSOk);

  // With the GetDataRoot request failing, folder 7131 can no longer be matched to the data root.
  // The location still gives an index, 31, in place of 10.
  device_.hook = [](const std::string& op) {
    if (op == "GetDataRoot") throw KernelDeviceException(1, "Device", "gone");
  };
  EXPECT_EQ(Locate(Item(ItemKind::DataFolder, KernelId(7131))).index, 31);
  // None of the kinds above may reach the file-type service; their pictures come from the fixed
  // part of the lists.
  EXPECT_TRUE(types_->Requests().empty());
}

TEST_F(Icons, FileTypesAreAskedOnceAndShared) {
  const Location first = Locate(Track("x", AudioTypeMp3));
  EXPECT_EQ(first.index, kItemPictureCount);  // the first appended picture
  EXPECT_EQ(first.flags, compat::kGilNotFilename | compat::kGilSimulateDoc);
  // The service is asked about a made-up name, "a" plus the extension, and not about the track's
  // name "x". The two requests differ in the lowest flag bit alone, 0x110 and then 0x111.
  EXPECT_EQ(types_->Lines(), (std::vector<std::string>{"file-info a.mp3 attributes=0x80 flags=0x110",
                                                       "file-info a.mp3 attributes=0x80 flags=0x111"}));
  EXPECT_EQ(Locate(Track("y", AudioTypeMp3)).index, kItemPictureCount);  // same type, same picture
  EXPECT_EQ(types_->Requests().size(), 2u);
  // The same type as a playlist entry has a picture of its own, with the link overlay.
  EXPECT_EQ(Locate(Track("z", AudioTypeMp3, 0, ItemKind::PlaylistEntry)).index, kItemPictureCount + 1);
  // The playlist entry's requests carry 0x8000 on top of 0x110, which is why the cache holds it
  // apart from the plain .mp3.
  EXPECT_EQ(types_->Lines()[2], "file-info a.mp3 attributes=0x80 flags=0x8110");
  EXPECT_EQ(Pictures(Track("z", AudioTypeMp3, 0, ItemKind::PlaylistEntry), kItemPictureCount + 1),
            std::make_pair(std::string("type .mp3 link@32"), std::string("type .mp3 link@16")));
  EXPECT_EQ(Locate(Track("w", AudioTypeMp3, 1)).index, kLockedTrackPicture);
  EXPECT_EQ(Locate(Track("w", AudioTypeM4a)).index, 27);
  EXPECT_EQ(Locate(Track("w", AudioTypeM4p)).index, 28);
  EXPECT_EQ(Locate(Track("w", AudioTypeM4b)).index, 29);
  // Still four requests: two for the plain .mp3 and two for the linked one. The locked track and
  // the three M4 types have fixed pictures and cost none.
  EXPECT_EQ(types_->Requests().size(), 4u);

  // Data files go by their own name, as do tracks of devices without a track database.
  EXPECT_EQ(Locate(Item(ItemKind::DataFile, KernelId(3), 3, "notes.TXT")).index, kItemPictureCount + 2);
  shell_test::NoDatabaseDevice plain;
  // From here to the end of the test this device stands in. The track's stored name "ignored" goes
  // unused, and the name comes from the device's GetTrackName reply.
  ScopedNamespaceDevice scoped(plain);
  EXPECT_EQ(Locate(Item(ItemKind::Track, KernelId(4), 0, "ignored")).index, kItemPictureCount + 3);
  EXPECT_EQ(types_->Lines().back(), "file-info reply-GetTrackName attributes=0x80 flags=0x111");
  EXPECT_EQ(CachedFileTypePicture(""), kItemPictureCount + 3);  // a name without extension
}

TEST_F(Icons, ExtractGivesThePicturesOfThePosition) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(Pictures(Item(ItemKind::PlaylistFolder, KernelId(40)), 17), Pair("bitmap 503 cell 17@32", "bitmap 508 cell 17@16"));
  // The valid index 17 makes no difference: a message line has no picture, so both icons come back
  // empty while Extract still succeeds.
  EXPECT_EQ(Pictures(Item(ItemKind::MessageLine, KernelId()), 17), Pair("none", "none"));
  // A track finds its picture from its own record and not from the index passed: 3 is given, yet
  // the locked picture, cell 18, comes back.
  EXPECT_EQ(Pictures(Track("x", AudioTypeMp3, 1), 3), Pair("bitmap 503 cell 18@32", "bitmap 508 cell 18@16"));
  // The types with pictures of their own give the same ones GetIconLocation names.
  EXPECT_EQ(Pictures(Track("x", AudioTypeM4b), 0), Pair("bitmap 503 cell 29@32", "bitmap 508 cell 29@16"));
  // A type not yet located gives no icon; once located, its pictures.
  EXPECT_EQ(Pictures(Track("x", AudioTypeOgg), 0), Pair("none", "none"));
  const int32_t index = Locate(Track("x", AudioTypeOgg)).index;
  EXPECT_EQ(Pictures(Track("x", AudioTypeOgg), 0), Pair("type .ogg@32", "type .ogg@16"));
  // A help link has no type of its own, so here the caller's index decides, and it may point into
  // the appended part of the lists.
  EXPECT_EQ(Pictures(Item(ItemKind::HelpLink, KernelId()), static_cast<uint32_t>(index)),
            Pair("type .ogg@32", "type .ogg@16"));

  // Two zero bytes are just the terminator of an item list, so there is no last item. Both calls
  // answer kSFalse, even with null for the file buffer and the icons.
  const uint8_t empty[2] = {0, 0};
  CExtractIcon* icon = new CExtractIcon(compat::AsItemIdList(empty));
  int32_t at = 0;
  uint32_t flags = 0;
  EXPECT_EQ(icon->GetIconLocation(0, nullptr, 0, &at, &flags), compat::kSFalse);
  EXPECT_EQ(icon->Extract("", 0, nullptr, nullptr, 0), compat::kSFalse);
  icon->Release();
}

TEST_F(Icons, TwoThreadsAskingForNewTypesKeepTheListsInStep) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 50; ++k) {
        // Fifty steps modulo 20 take each thread through all 20 extensions. The start is shifted
        // by t, so neighbouring threads reach the same new type at nearly the same time.
        const std::string extension = ".t" + std::to_string((k + t) % 20);
        FileTypePicture(extension, "a" + extension, false);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(theIconIndexCache.Lock);
  EXPECT_EQ(theIconIndexCache.Positions.size(), 20u);
  EXPECT_EQ(theIconIndexCache.Small.Count(), kItemPictureCount + 20);
  EXPECT_EQ(theIconIndexCache.Large.Count(), kItemPictureCount + 20);
  // Two requests for each of 20 types. More would mean that two threads had both found a type
  // missing and both looked it up.
  EXPECT_EQ(types_->Requests().size(), 40u);
  // One position has to name the same type in both lists; appends from two threads that
  // interleaved would pair one type's large picture with another's small one.
  for (const auto& [key, position] : theIconIndexCache.Positions) {
    EXPECT_EQ(theIconIndexCache.Small.Get(position).Picture, "type " + key);
    EXPECT_EQ(theIconIndexCache.Large.Get(position).Picture, "type " + key);
  }
}

}  // namespace
