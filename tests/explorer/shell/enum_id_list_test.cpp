// The item enumerator: Next, Skip and Reset; the requests AddItem makes per item kind; track captions.

#include <gtest/gtest.h>

#include "core/util/settings.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/enum_id_list.h"
#include "namespace_harness.h"

namespace {

using shell_test::NamespaceTest;

class Enumerator : public NamespaceTest {
 protected:
  // An enumerator with `count` message lines (ordinals 0, 1, ...).
  CEnumIDList* Lines(int count) {
    auto* list = new CEnumIDList(compat::kShcontfNonFolders);
    for (int k = 0; k < count; ++k) list->AddItem(ItemKind::MessageLine, KernelId(), k, "line " + std::to_string(k), 0, "");
    return list;
  }
  static int32_t OrdinalOf(compat::ItemIdList* item) {
    const int32_t ordinal = CPidlLast(item).Ordinal();
    compat::ShellMalloc().Free(item);
    return ordinal;
  }
};

TEST_F(Enumerator, NextHandsOutCopiesUntilTheListRunsOut) {
  CEnumIDList* list = Lines(1);
  compat::ItemIdList* item = nullptr;
  EXPECT_EQ(list->Next(1, &item, nullptr), compat::kSOk);
  EXPECT_EQ(OrdinalOf(item), 0);
  item = nullptr;
  uint32_t fetched = 7;
  EXPECT_EQ(list->Next(1, &item, &fetched), compat::kSFalse);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(item, nullptr);
  compat::ItemIdList* three[3] = {};
  EXPECT_EQ(list->Next(3, three, nullptr), compat::kEInvalidArg);
  EXPECT_EQ(list->Next(0, nullptr, nullptr), compat::kSOk);
  list->Release();

  list = Lines(5);
  EXPECT_EQ(list->Next(3, three, &fetched), compat::kSOk);
  EXPECT_EQ(fetched, 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(OrdinalOf(three[k]), k);
  EXPECT_EQ(list->Next(3, three, &fetched), compat::kSFalse);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(OrdinalOf(three[0]), 3);
  EXPECT_EQ(OrdinalOf(three[1]), 4);
  list->Release();
}

// The enumerator keeps its items packed: each copy holds every byte of the item made, whether its texts
// fill their fields or are empty and whatever the runs of zeros between them, and however many items
// (a big folder's are packed in several blocks).
TEST_F(Enumerator, CopiesHoldEveryByteOfTheItemsMade) {
  auto* list = new CEnumIDList(compat::kShcontfFolders | compat::kShcontfNonFolders);
  std::vector<std::vector<uint8_t>> made;
  _AUDIODATA record;
  for (int k = 0; k < 1200; ++k) {
    record.Artist.Assign(std::string(static_cast<std::size_t>(k % 12 * 40), 'a'));
    record.Comment.Assign(std::string(static_cast<std::size_t>(k % 3) * 7, 'c'));
    record.TrackNumber = k * 65793;  // zero and non-zero bytes in turn
    record.Year = k;
    const std::string name(static_cast<std::size_t>(k * 60 % (kItemTextBytes + 40)), 'n');
    const compat::ItemIdList* item = list->AddItem(k % 2 ? ItemKind::Track : ItemKind::InfoRow, KernelId(k + 1), k,
                                                   name, k, std::string(static_cast<std::size_t>(k % 300), 'd'), &record);
    ASSERT_NE(item, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(item);
    made.emplace_back(bytes, bytes + kItemAllocationSize);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::vector<uint8_t>& expected : made) {
      compat::ItemIdList* item = nullptr;
      ASSERT_EQ(list->Next(1, &item, nullptr), compat::kSOk);
      const auto* bytes = reinterpret_cast<const uint8_t*>(item);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kItemAllocationSize), expected);
      compat::ShellMalloc().Free(item);
    }
    list->Reset();
  }
  list->Release();
}

TEST_F(Enumerator, SkipStopsAtTheEndAndResetStartsAgain) {
  CEnumIDList* list = Lines(3);
  EXPECT_EQ(list->Skip(2), compat::kSOk);
  compat::ItemIdList* item = nullptr;
  ASSERT_EQ(list->Next(1, &item, nullptr), compat::kSOk);
  EXPECT_EQ(OrdinalOf(item), 2);
  EXPECT_EQ(list->Skip(1), compat::kSFalse);
  EXPECT_EQ(list->Skip(0), compat::kSOk);
  list->Reset();
  EXPECT_EQ(list->Skip(5), compat::kSFalse);  // past the end: stays at the end
  EXPECT_EQ(list->Next(1, &item, nullptr), compat::kSFalse);
  EXPECT_EQ(list->Reset(), compat::kSOk);
  ASSERT_EQ(list->Next(1, &item, nullptr), compat::kSOk);
  EXPECT_EQ(OrdinalOf(item), 0);
  compat::IEnumIDList* clone = nullptr;
  EXPECT_EQ(list->Clone(&clone), compat::kENotImpl);
  EXPECT_EQ(clone, nullptr);
  void* asked = nullptr;
  EXPECT_EQ(list->QueryInterface(compat::kIidIShellFolder, &asked), compat::kENoInterface);
  list->Release();
}

TEST_F(Enumerator, RequestsPerItemKind) {
  struct Row {
    ItemKind kind;
    int32_t sub;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {ItemKind::SegmentFolder, 1, {"GetSegmentUsed", "GetSegmentFree", "GetSegmentCapacity", "GetSegmentItemCount"}},
      {ItemKind::FmTunerFolder, 99, {"FirstFmPreset"}},
      {ItemKind::TrackListFolder, 1, {"GetTracksSize", "GetTotalFree", "GetTotalCapacity", "FirstTrack"}},
      {ItemKind::TrackListFolder, 3, {}},
      {ItemKind::TrackListFolder, 4, {"FirstQueueItem"}},
      {ItemKind::TrackListFolder, 6, {}},
      {ItemKind::TrackListFolder, 8, {}},
      {ItemKind::TrackListFolder, 9, {"FirstTrack"}},
      {ItemKind::CategoryFolder, 2, {}},
      {ItemKind::PlaylistFolder, 40, {"FirstPlaylistTrack"}},
      {ItemKind::DeviceInfoFolder, 0, {}},
      {ItemKind::DataFolder, 12, {"GetDataFilesSize", "GetDataItemField7100"}},
      {ItemKind::NotesFolder, 12, {}},
      {ItemKind::Track, 5, {"HasTrackDatabase", "GetTrackInfo"}},
      {ItemKind::PlaylistEntry, 5, {"HasTrackDatabase", "GetTrackInfo"}},
      {ItemKind::QueueEntry, 5, {"HasTrackDatabase", "GetTrackInfo"}},
      {ItemKind::IndexEntry, 5, {"GetTrackPlaylistCount", "GetTrackPlaylistNames", "HasTrackDatabase", "GetTrackInfo"}},
      {ItemKind::DataFile, 13, {"GetDataItemField7110", "GetDataFileSize", "GetDataItemField7100"}},
      {ItemKind::FmPreset, 14, {}},
      {ItemKind::InfoRow, 0, {}},
      {ItemKind::ActionLine, 2099, {}},
      {ItemKind::Note, 15, {}},
      {ItemKind::Contact, 16, {}},
  };
  for (const Row& row : rows) {
    device_.calls.clear();
    const auto item = Item(row.kind, KernelId(row.sub), 0, "name", 0, "");
    std::vector<std::string> names;
    for (const auto& call : device_.calls) {
      names.push_back(call.name);
      for (const auto& arg : call.args) {
        if (arg.rfind("id:", 0) == 0) {
          EXPECT_EQ(arg, "id:" + std::to_string(row.sub) + "/0/0/0/") << call.name;
        }
      }
    }
    EXPECT_EQ(names, row.calls) << static_cast<int>(row.kind) << " " << row.sub;
  }
}

TEST_F(Enumerator, NumbersDetailAndTrackByKind) {
  theSearchResults.assign(3, KernelId(1));
  const auto search = Make(ItemKind::TrackListFolder, KernelId(3), 0, "Search", 77, "x");
  EXPECT_EQ(search->Number(4), 3);
  EXPECT_EQ(search->GetDetail(), "");
  EXPECT_EQ(search->ItemClass(), kItemClassContainer);
  theSearchResults.clear();

  const auto album = Item(ItemKind::TrackListFolder, KernelId(6), 2, "Album", 12, "Artist");
  EXPECT_EQ(CPidlLast(album.Get()).Number(4), 12);
  EXPECT_EQ(CPidlLast(album.Get()).GetDetail(), "Artist");

  const auto segment = Make(ItemKind::SegmentFolder, KernelId(1));
  EXPECT_EQ(segment->Number(1), RecordingDevice::IntSentinel(55));  // GetSegmentUsed
  EXPECT_EQ(segment->Number(2), RecordingDevice::IntSentinel(54));
  EXPECT_EQ(segment->Number(3), RecordingDevice::IntSentinel(53));
  EXPECT_EQ(segment->Number(4), RecordingDevice::IntSentinel(56));

  const auto file = Make(ItemKind::DataFile, KernelId(13), 13, "a.txt");
  EXPECT_EQ(file->ItemClass(), kItemClassDataFile);
  EXPECT_EQ(file->Number(2), RecordingDevice::IntSentinel(142));  // attribute bits
  EXPECT_EQ(file->Number(3), RecordingDevice::IntSentinel(138));  // size
  EXPECT_EQ(file->Number(4), RecordingDevice::IntSentinel(141));  // date

  const auto queue = Make(ItemKind::QueueEntry, KernelId(5), 0, "", -1);
  EXPECT_EQ(queue->Number(4), -1);
  EXPECT_EQ(queue->ItemClass(), kItemClassTrack);
  EXPECT_EQ(queue->Track().Title.str(), "title-out");  // the device's record
  EXPECT_EQ(queue->Number(3), 63);                      // its Size
  EXPECT_EQ(queue->GetName(), " -  - 00 - title-out");

  const auto index = Make(ItemKind::IndexEntry, KernelId(5));
  EXPECT_EQ(index->Number(4), RecordingDevice::IntSentinel(170));
  EXPECT_EQ(index->GetDetail(), "reply-GetTrackPlaylistNames");
}

TEST_F(Enumerator, TrackRecordInHandSavesTheRequest) {
  _AUDIODATA record;
  record.Artist.Assign("Ann");
  record.Title.Assign("Intro");
  record.TrackNumber = 7;
  record.Size = 4096;
  const auto item = Make(ItemKind::Track, KernelId(5), 5, "", 0, "", &record);
  ASSERT_EQ(device_.calls.size(), 1u);
  EXPECT_EQ(device_.calls[0].name, "HasTrackDatabase");
  EXPECT_EQ(item->Track().Artist.str(), "Ann");
  EXPECT_EQ(item->Number(3), 4096);
  EXPECT_EQ(item->GetName(), "Ann -  - 07 - Intro");
}

TEST_F(Enumerator, TracksWithoutADatabaseAskForNameLengthBitrateAndSize) {
  shell_test::NoDatabaseDevice plain;
  ScopedNamespaceDevice scoped(plain);
  _AUDIODATA record;
  record.Title.Assign("ignored");
  const auto item = Make(ItemKind::Track, KernelId(5), 0, "", 0, "", &record);
  std::vector<std::string> names;
  for (const auto& call : plain.calls) names.push_back(call.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HasTrackDatabase", "GetTrackName", "GetTrackLength", "GetTrackBitrate",
                                             "GetTrackSize"}));
  EXPECT_EQ(item->GetName(), "reply-GetTrackName");
  const _AUDIODATA track = item->Track();
  EXPECT_EQ(track.Length, RecordingDevice::IntSentinel(72));
  EXPECT_EQ(track.Bitrate, RecordingDevice::IntSentinel(73));
  EXPECT_EQ(track.FileType, 0);  // the rest stays zero
  EXPECT_TRUE(track.Title.empty());
  EXPECT_EQ(item->Number(3), RecordingDevice::IntSentinel(66));
}

TEST_F(Enumerator, AFailingRequestAddsNothing) {
  device_.hook = [](const std::string& name) {
    if (name == "GetSegmentFree") throw KernelDeviceException(5, "Device", "gone");
  };
  CEnumIDList* list = new CEnumIDList(compat::kShcontfFolders);
  EXPECT_THROW(list->AddItem(ItemKind::SegmentFolder, KernelId(1), 1, "Internal", 0, ""), KernelDeviceException);
  EXPECT_EQ(list->Count(), 0u);
  list->Release();
}

TEST_F(Enumerator, CaptionFormats) {
  _AUDIODATA track;
  track.Artist.Assign("Ann %Y");
  track.Album.Assign("Best");
  track.Title.Assign("Intro");
  track.Genre.Assign("Pop");
  track.TrackNumber = 7;
  track.Year = 999;
  track.FileType = AudioTypeFlac;
  struct Row {
    const char* format;  // null: the value is absent
    const char* caption;
  };
  const Row rows[] = {
      {nullptr, "Ann 0999 - Best - 07 - Intro"},  // the artist's "%Y" is replaced as well
      {"", "Ann 0999 - Best - 07 - Intro"},
      {"%N. %T", "07. Intro"},
      {"%A", "Ann 0999"},
      {"%G/%C/%Y/%Q", "Pop/flac/0999/%Q"},
      {"Same for all", "Same for all"},
  };
  for (const Row& row : rows) {
    if (row.format == nullptr) {
      DeleteRegistryValue("JB_TrackDisplayFormat");
    } else {
      WriteRegistryString("JB_TrackDisplayFormat", row.format);
    }
    EXPECT_EQ(FormatTrackDisplayName(track), row.caption) << (row.format ? row.format : "(absent)");
  }
  WriteRegistryString("JB_TrackDisplayFormat", std::string(250, 'x') + "%T%T%T");
  EXPECT_EQ(CPidlLast(Item(ItemKind::Track, KernelId(5), 0, "", 0, "", &track).Get()).GetName().size(), 256u);
}

}  // namespace
