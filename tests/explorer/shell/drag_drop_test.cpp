// Drag and drop of device items: the KernelId-list block, the data object's formats and its enumerator,
// the drop source, and the folder drop target's acceptance and drops (files handed to the launcher, ids
// queued, retagged, made into playlists), on a recording device.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "compat/process/process.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/memory_data_object.h"
#include "core/util/paths.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/dragdrop/drop_source.h"
#include "explorer/shell/dragdrop/drop_target.h"
#include "explorer/shell/dragdrop/kernel_id_block.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "tests/explorer/shell/namespace_harness.h"

namespace {

using Lines = std::vector<std::string>;

class DropDevice : public RecordingDevice {
 public:
  int32_t memory_segments = 0;
  int32_t playlists = 1;
  int32_t database = 1;
  std::vector<_AUDIODATA> written;

  int32_t HasMemorySegments() override {
    RecordingDevice::HasMemorySegments();
    return memory_segments;
  }
  int32_t HasPlaylists() override {
    RecordingDevice::HasPlaylists();
    return playlists;
  }
  int32_t HasTrackDatabase() override {
    RecordingDevice::HasTrackDatabase();
    return database;
  }
  std::string GetLauncherSuffix(const KernelId& id) override {
    RecordingDevice::GetLauncherSuffix(id);
    return "cbim";
  }
  int32_t SetTrackInfo(const KernelId& id, const _AUDIODATA& record) override {
    written.push_back(record);
    return RecordingDevice::SetTrackInfo(id, record);
  }
  // The player takes the playlists and entries it is asked for (0).
  int32_t CreatePlaylist(const char* name, KernelId& out) override {
    (void)RecordingDevice::CreatePlaylist(name, out);
    return 0;
  }
  int32_t AddListedTracksToPlaylist(const KernelId& playlist) override {
    (void)RecordingDevice::AddListedTracksToPlaylist(playlist);
    return 0;
  }
  // The calls of these names, "name arg arg".
  Lines Calls(std::initializer_list<const char*> names) const {
    Lines lines;
    for (const Call& call : calls) {
      for (const char* name : names) {
        if (call.name != name) continue;
        std::string line = call.name;
        for (const std::string& arg : call.args) line += " " + arg;
        lines.push_back(line);
      }
    }
    return lines;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DragDropTest : public shell_test::NamespaceTest {
 protected:
  DragDropTest() {
    // The installation folder the launcher is started from.
    settings_->Write(theEdition.RegistryRoot, "", compat::SettingValue::MakeText("/opt/ferrow"));
    // The working folder of the hand-off lists and copies: the test's own.
    std::filesystem::create_directories(compat::RuntimeDir() / "work");
    settings_->Write(theEdition.RegistryRoot, "Gen_TempPath",
                     compat::SettingValue::MakeText((compat::RuntimeDir() / "work").string()));
    DragOverOwnTarget = 0;
  }

  // A drop target on one item of the root.
  compat::IDropTarget* Target(ItemKind kind, const KernelId& id, std::string_view name = {}) {
    const compat::OwnedItemIdList item = Item(kind, id, 0, name);
    return new CDropTarget(item.Get());
  }
  // Enter, hover and drop; the effect the drop gives.
  uint32_t DragOnto(compat::IDropTarget* target, compat::IDataObject* data, uint32_t keys = compat::kMkLButton) {
    uint32_t effect = compat::kDropEffectCopy | compat::kDropEffectMove;
    EXPECT_EQ(target->DragEnter(data, keys, {}, &effect), compat::kSOk);
    EXPECT_EQ(target->DragOver(keys, {}, &effect), compat::kSOk);
    EXPECT_EQ(target->Drop(data, 0, {}, &effect), compat::kSOk);
    return effect;
  }
  static compat::IDataObject* Files(const Lines& paths) {
    return compat::CreateMemoryDataObject({{compat::kCfHDrop, compat::MakeDropFiles(paths)}});
  }
  static compat::IDataObject* Ids(const std::vector<KernelId>& ids) {
    return compat::CreateMemoryDataObject(
        {{NoTransferToSelfFormat(), {}}, {KernelIdListFormat(), MakeKernelIdBlock(ids)}});
  }
  Lines Boxes() const {
    Lines texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // The list file the last launcher start was given, and the program.
  std::pair<std::string, std::string> LastLaunch() const {
    for (const auto& call : ui_->Calls()) {
      if (call.kind != compat::ScriptedUiServices::Kind::kShellOpen) continue;
      const std::vector<std::string> arguments = compat::SplitParameters(call.caption);
      return {call.text, arguments.size() == 1 ? ReadFile(arguments[0]) : "arguments: " + call.caption};
    }
    return {};
  }

  DropDevice drop_device_;
  ScopedNamespaceDevice scoped_drop_device_{drop_device_};
};

TEST(KernelIdBlock, RecordsAreByteExactAndMalformedBlocksAreRefused) {
  const std::vector<KernelId> ids = {KernelId(0x1003, 2, -1, 4, "Track one"), KernelId(7)};
  const std::vector<uint8_t> block = MakeKernelIdBlock(ids);
  ASSERT_EQ(block.size(), 276u * 3);
  std::vector<uint8_t> expected(276 * 3, 0);
  expected[0] = 2;
  const uint8_t first[] = {0x03, 0x10, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0};
  std::memcpy(expected.data() + 276, first, sizeof first);
  std::memcpy(expected.data() + 276 + 16, "Track one", 9);
  expected[276 * 2] = 7;
  EXPECT_EQ(block, expected);
  const auto read = ReadKernelIdBlock(block.data(), block.size());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].Id[2], -1);
  EXPECT_EQ((*read)[0].NameView(), "Track one");
  EXPECT_EQ((*read)[1].Id[0], 7);

  // A count the block cannot hold, a block shorter than its count record: refused.
  std::vector<uint8_t> lying = block;
  lying[0] = 3;
  EXPECT_FALSE(ReadKernelIdBlock(lying.data(), lying.size()));
  lying[0] = 0x55, lying[3] = 0x01;  // a huge count
  EXPECT_FALSE(ReadKernelIdBlock(lying.data(), lying.size()));
  EXPECT_FALSE(ReadKernelIdBlock(block.data(), 275));
  EXPECT_FALSE(ReadKernelIdBlock(block.data(), 276 * 3 - 1));
  EXPECT_FALSE(ReadKernelIdBlock(nullptr, 0));
  // 0 and all ones give no ids.
  std::vector<uint8_t> none(276, 0);
  EXPECT_EQ(ReadKernelIdBlock(none.data(), none.size())->size(), 0u);
  std::memset(none.data(), 0xFF, 4);
  EXPECT_EQ(ReadKernelIdBlock(none.data(), none.size())->size(), 0u);
  // A name that fills its field without a terminator is cut inside it.
  std::vector<uint8_t> unterminated = block;
  std::memset(unterminated.data() + 276 + 16, 'x', 260);
  const auto forced = ReadKernelIdBlock(unterminated.data(), unterminated.size());
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)[0].NameView(), std::string(256, 'x'));
}

TEST_F(DragDropTest, DataObjectListsItsFormatsAndServesTheIdsOfDataItemsInOrder) {
  const compat::OwnedItemIdList data_folder = Item(ItemKind::DataFolder, KernelId(40));
  auto* owner = new CShellFolder(nullptr, data_folder.Get());
  const compat::OwnedItemIdList file = Item(ItemKind::DataFile, KernelId(41, 1, 0, 0, "a.txt"), 0, "a.txt");
  const compat::OwnedItemIdList sub1 = Item(ItemKind::DataFolder, KernelId(42), 0, "sub1");
  const compat::OwnedItemIdList sub2 = Item(ItemKind::DataFolder, KernelId(43), 0, "sub2");
  const compat::ItemIdList* items[] = {file.Get(), sub1.Get(), sub2.Get()};
  void* out = nullptr;
  ASSERT_EQ(owner->GetUIObjectOf(compat::kNoWindow, 3, items, compat::kIidIDataObject, nullptr, &out), compat::kSOk);
  owner->Release();
  auto* data = static_cast<compat::IDataObject*>(out);

  compat::FormatEtc asked;
  asked.Format = KernelIdListFormat();
  compat::StgMedium medium;
  ASSERT_EQ(data->GetData(&asked, &medium), compat::kSOk);
  EXPECT_EQ(medium.Tymed, compat::kTymedHGlobal);
  const std::vector<uint8_t> block = compat::GlobalBytes(medium.Global);
  compat::ReleaseStgMedium(&medium);
  ASSERT_EQ(block.size(), 276u * 4);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[276], 41);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 276 + 16), "a.txt");
  EXPECT_EQ(block[276 * 2], 42);
  EXPECT_EQ(block[276 * 3], 43);
  EXPECT_EQ(DragItemName(data, "fallback"), "a.txt");

  // The marker is listed first and never served; CF_HDROP is refused until copies exist.
  compat::IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(compat::kDataDirGet, &formats), compat::kSOk);
  compat::FormatEtc got[6];
  uint32_t fetched = 9;
  EXPECT_EQ(formats->Next(6, got, &fetched), compat::kSFalse);
  ASSERT_EQ(fetched, 4u);
  EXPECT_EQ((std::vector<uint16_t>{got[0].Format, got[1].Format, got[2].Format, got[3].Format}),
            (std::vector<uint16_t>{NoTransferToSelfFormat(), compat::kCfHDrop, KernelIdListFormat(), DragNameFormat()}));
  EXPECT_EQ(formats->Reset(), compat::kSOk);
  EXPECT_EQ(formats->Skip(4), compat::kSOk);  // exactly the rest
  EXPECT_EQ(formats->Skip(1), compat::kSFalse);
  EXPECT_EQ(formats->Next(1, got, &fetched), compat::kSFalse);
  EXPECT_EQ(formats->Next(1, nullptr, &fetched), compat::kEInvalidArg);
  formats->Reset();
  formats->Skip(1);
  compat::IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(formats->Clone(&clone), compat::kSOk);
  EXPECT_EQ(clone->Next(1, got, nullptr), compat::kSOk);
  EXPECT_EQ(got[0].Format, compat::kCfHDrop);  // the clone kept the position
  clone->Release();
  formats->Release();
  EXPECT_EQ(data->EnumFormatEtc(compat::kDataDirSet, &formats), compat::kOleSUseReg);

  asked.Format = NoTransferToSelfFormat();
  EXPECT_EQ(data->GetData(&asked, &medium), compat::kDvEFormatEtc);
  EXPECT_EQ(data->QueryGetData(&asked), compat::kDvEFormatEtc);
  asked.Format = compat::kCfHDrop;
  EXPECT_EQ(data->GetData(&asked, &medium), compat::kDvEFormatEtc);
  EXPECT_EQ(data->QueryGetData(&asked), compat::kSOk);  // what a folder asks before the drop
  asked.Format = KernelIdListFormat();
  EXPECT_EQ(data->QueryGetData(&asked), compat::kSOk);
  asked.Tymed = compat::kTymedFile;
  EXPECT_EQ(data->QueryGetData(&asked), compat::kDvETymed);
  asked.Tymed = compat::kTymedHGlobal;
  asked.Aspect = 2;
  EXPECT_EQ(data->QueryGetData(&asked), compat::kDvEDvAspect);
  asked.Format = 0xBEEF;
  asked.Aspect = compat::kDvAspectContent;
  EXPECT_EQ(data->QueryGetData(&asked), compat::kDvEFormatEtc);
  EXPECT_EQ(data->QueryGetData(nullptr), compat::kSFalse);
  EXPECT_EQ(data->GetData(nullptr, &medium), compat::kEInvalidArg);
  EXPECT_EQ(data->GetDataHere(&asked, &medium), compat::kENotImpl);
  EXPECT_EQ(data->GetDataHere(nullptr, &medium), compat::kEInvalidArg);
  compat::FormatEtc canonical;
  canonical.TargetDevice = &canonical;
  EXPECT_EQ(data->GetCanonicalFormatEtc(&asked, &canonical), compat::kDataSSameFormatEtc);
  EXPECT_EQ(canonical.TargetDevice, nullptr);
  EXPECT_EQ(data->SetData(&asked, &medium, 0), compat::kENotImpl);
  EXPECT_EQ(data->DAdvise(&asked, 0, nullptr, nullptr), compat::kOleEAdviseNotSupported);
  data->Release();
}

TEST_F(DragDropTest, WithoutPlaylistsAndTrackDatabaseNoIdListIsOffered) {
  drop_device_.playlists = 0;
  drop_device_.database = 0;
  const compat::OwnedItemIdList folder = Item(ItemKind::DataFolder, KernelId(40));
  auto* owner = new CShellFolder(nullptr, folder.Get());
  const compat::OwnedItemIdList file = Item(ItemKind::DataFile, KernelId(41));
  const compat::ItemIdList* items[] = {file.Get()};
  auto* data = new CDataObject(owner, 1, items);
  owner->Release();
  EXPECT_FALSE(OffersFormat(data, KernelIdListFormat()));
  EXPECT_TRUE(OffersFormat(data, NoTransferToSelfFormat()));  // listed
  data->Release();
}

TEST_F(DragDropTest, ElevenItemsSetTheTooManyFlagAndTenGoToTheCopy) {
  const compat::OwnedItemIdList folder = Item(ItemKind::TrackListFolder, KernelId(1), 0, "All Tracks");
  auto* owner = new CShellFolder(nullptr, folder.Get());
  std::vector<compat::OwnedItemIdList> tracks;
  std::vector<const compat::ItemIdList*> items;
  for (int i = 0; i < 11; ++i) {
    tracks.push_back(Item(ItemKind::Track, KernelId(100 + i), 0, "t" + std::to_string(i)));
    items.push_back(tracks.back().Get());
  }
  auto* eleven = new CDataObject(owner, 11, items.data());
  auto* ten = new CDataObject(owner, 10, items.data());
  owner->Release();
  const auto drop = [](CDataObject* data) {
    auto* source = new CDropSource(data);
    EXPECT_EQ(source->GiveFeedback(compat::kDropEffectCopy), compat::kDragDropSUseDefaultCursors);
    EXPECT_EQ(source->QueryContinueDrag(0, compat::kMkLButton), compat::kSOk);
    EXPECT_EQ(source->QueryContinueDrag(0, 0), compat::kDragDropSDrop);
    source->Release();
  };
  drop(eleven);
  EXPECT_TRUE(eleven->TooMany());
  drop(ten);
  EXPECT_FALSE(ten->TooMany());
  const std::string copies = GetTempFolder("tx2pc");
  EXPECT_EQ(copies.rfind((compat::RuntimeDir() / "work").string(), 0), 0u) << copies;
  EXPECT_TRUE(std::filesystem::is_empty(copies));  // made clean for the copies
  // Over an own target nothing is copied; Escape and a refused drop cancel.
  auto* source = new CDropSource(eleven);
  EXPECT_EQ(source->QueryContinueDrag(1, compat::kMkLButton), compat::kDragDropSCancel);
  EXPECT_EQ(source->QueryContinueDrag(0, 0), compat::kDragDropSCancel);  // no feedback yet: effect none
  source->Release();
  eleven->Release();
  ten->Release();
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DragDropTest, FilesDroppedOnASegmentOrDataFolderGoToTheLauncherWithTheirList) {
  compat::IDropTarget* segment = Target(ItemKind::SegmentFolder, KernelId(1, 0, 0, 0, "Card"), "SmartMedia Card");
  compat::IDataObject* files = Files({"/home/u/a song.mp3", "/home/u/" + std::string(300, 'b') + ".mp3"});
  EXPECT_EQ(DragOnto(segment, files), compat::kDropEffectCopy);
  const auto [program, list] = LastLaunch();
  EXPECT_EQ(program, "/opt/ferrow/bin/ferrowcbim");
  EXPECT_EQ(list, "/home/u/a song.mp3\r\n/home/u/" + std::string(300, 'b') + ".mp3\r\n");
  EXPECT_EQ(drop_device_.Calls({"GetLauncherSuffix"}), Lines{"GetLauncherSuffix id:1/0/0/0/Card"});
  segment->Release();

  ui_->Clear();
  compat::IDropTarget* data_folder = Target(ItemKind::DataFolder, KernelId(static_cast<int32_t>(3000000000u)));
  EXPECT_EQ(DragOnto(data_folder, files), compat::kDropEffectCopy);
  EXPECT_EQ(LastLaunch().second, "3000000000\r\n/home/u/a song.mp3\r\n/home/u/" + std::string(300, 'b') + ".mp3\r\n");
  EXPECT_TRUE(Boxes().empty());

  // A launcher that cannot be started is told, and nothing was dropped.
  ui_->Clear();
  ui_->SetShellOpenResult(false);
  EXPECT_EQ(DragOnto(data_folder, files), compat::kDropEffectNone);
  EXPECT_EQ(Boxes(), Lines{"Could not start the transfer program (/opt/ferrow/bin/ferrowcbim)."});
  data_folder->Release();
  files->Release();
}

TEST_F(DragDropTest, FilesDroppedOnAudioTracksOrPlaylistsNameNoMemorySegment) {
  drop_device_.memory_segments = 1;
  compat::IDataObject* files = Files({"/home/u/a.mp3"});
  // "Audio Tracks" and "Playlists" carry folder number 1, which is not the second memory segment.
  for (const auto& [kind, name] : {std::pair{ItemKind::TrackListFolder, "Audio Tracks"},
                                   std::pair{ItemKind::CategoryFolder, "Playlists"}}) {
    SCOPED_TRACE(name);
    drop_device_.calls.clear();
    compat::IDropTarget* folder = Target(kind, KernelId(1), name);
    EXPECT_EQ(DragOnto(folder, files), compat::kDropEffectCopy);
    EXPECT_EQ(drop_device_.Calls({"GetLauncherSuffix"}), Lines{"GetLauncherSuffix id:0/0/0/0/"});
    EXPECT_EQ(LastLaunch().second, "/home/u/a.mp3\r\n");
    folder->Release();
  }
  drop_device_.memory_segments = 0;
  files->Release();
}

TEST_F(DragDropTest, FilesOnTheRootOfAMultiMemoryDeviceAreRefused) {
  drop_device_.memory_segments = 1;
  auto* root = new CDropTarget(nullptr);
  compat::IDataObject* files = Files({"/home/u/a.mp3"});
  EXPECT_EQ(DragOnto(root, files), compat::kDropEffectNone);
  EXPECT_EQ(Boxes(), Lines{"Please drop directly to either Internal Memory or the SmartMedia card."});
  drop_device_.memory_segments = 0;
  ui_->Clear();
  EXPECT_EQ(DragOnto(root, files), compat::kDropEffectCopy);
  EXPECT_EQ(drop_device_.Calls({"GetLauncherSuffix"}), Lines{"GetLauncherSuffix id:0/0/0/0/"});
  root->Release();
  files->Release();
}

TEST_F(DragDropTest, IdsAreQueuedRetaggedAndMadeIntoPlaylists) {
  const std::vector<KernelId> ids = {KernelId(5), KernelId(6)};
  compat::IDataObject* data = Ids(ids);

  compat::IDropTarget* queue = Target(ItemKind::TrackListFolder, KernelId(4), "Active Queue");
  EXPECT_EQ(DragOnto(queue, data), compat::kDropEffectCopy);
  EXPECT_EQ(drop_device_.Calls({"AppendToQueue"}), (Lines{"AppendToQueue id:5/0/0/0/", "AppendToQueue id:6/0/0/0/"}));
  EXPECT_EQ(Boxes(), Lines{"2 tracks queued."});
  queue->Release();

  ui_->Clear();
  compat::IDropTarget* album = Target(ItemKind::TrackListFolder, KernelId(6), "Blue");
  ui_->QueueAnswer(compat::kIdNo);
  EXPECT_EQ(DragOnto(album, data), compat::kDropEffectNone);
  EXPECT_TRUE(drop_device_.written.empty());
  ui_->QueueAnswer(compat::kIdYes);
  EXPECT_EQ(DragOnto(album, data), compat::kDropEffectCopy);
  ASSERT_EQ(drop_device_.written.size(), 2u);
  EXPECT_EQ(drop_device_.written[1].Album.View(), "Blue");
  EXPECT_EQ(drop_device_.written[1].Title.View(), "title-out");  // the rest of the record kept
  EXPECT_EQ(Boxes(), (Lines{"This will change the album to 'Blue' on 2 tracks.  Are you sure?",
                            "This will change the album to 'Blue' on 2 tracks.  Are you sure?",
                            "Changed album to 'Blue' on 2 tracks."}));
  album->Release();

  ui_->Clear();
  drop_device_.calls.clear();
  compat::IDropTarget* playlists = Target(ItemKind::CategoryFolder, KernelId(1), "Playlists");
  compat::IDataObject* named = compat::CreateMemoryDataObject(
      {{KernelIdListFormat(), MakeKernelIdBlock({KernelId(9)})}, {DragNameFormat(), {'R', 'o', 'c', 'k', 0}}});
  EXPECT_EQ(DragOnto(playlists, named), compat::kDropEffectCopy);
  EXPECT_EQ(drop_device_.Calls({"CreatePlaylist", "AddToTrackList"}),
            (Lines{"CreatePlaylist text:Rock outid:0/0/0/0/", "AddToTrackList id:9/0/0/0/"}));
  EXPECT_EQ(Boxes(), Lines{"Playlist 'Rock' created with 1 track."});
  ui_->Clear();
  EXPECT_EQ(DragOnto(playlists, data), compat::kDropEffectCopy);  // another source: the default name
  EXPECT_EQ(Boxes(), Lines{"Playlist 'New Playlist' created with 2 tracks."});
  playlists->Release();
  named->Release();

  ui_->Clear();
  drop_device_.calls.clear();
  compat::IDropTarget* playlist = Target(ItemKind::PlaylistFolder, KernelId(77, 0, 0, 0, "Mix"), "Mix");
  EXPECT_EQ(DragOnto(playlist, data), compat::kDropEffectCopy);
  EXPECT_EQ(drop_device_.Calls({"AddToTrackList", "AddListedTracksToPlaylist"}),
            (Lines{"AddToTrackList id:5/0/0/0/", "AddToTrackList id:6/0/0/0/", "AddListedTracksToPlaylist id:77/0/0/0/Mix"}));
  playlist->Release();

  ui_->Clear();
  compat::IDropTarget* data_folder = Target(ItemKind::DataFolder, KernelId(12));
  EXPECT_EQ(DragOnto(data_folder, data), compat::kDropEffectNone);
  EXPECT_EQ(Boxes(), Lines{"Data files cannot be moved on this device."});
  data_folder->Release();
  data->Release();
}

TEST_F(DragDropTest, AcceptanceByTargetKindAndBadDropObjects) {
  compat::IDataObject* ids = Ids({KernelId(5)});
  compat::IDataObject* files = Files({"/a.mp3"});
  struct Case {
    ItemKind kind;
    int32_t sub;
    bool ids, files;
  };
  for (const Case& c : {Case{ItemKind::PlaylistFolder, 0, true, false}, Case{ItemKind::DataFolder, 0, true, true},
                        Case{ItemKind::TrackListFolder, 1, false, true}, Case{ItemKind::TrackListFolder, 5, true, true},
                        Case{ItemKind::CategoryFolder, 2, false, true}, Case{ItemKind::CategoryFolder, 5, true, true},
                        Case{ItemKind::SegmentFolder, 0, false, true}, Case{ItemKind::NotesFolder, 0, false, false}}) {
    compat::IDropTarget* target = Target(c.kind, KernelId(c.sub));
    uint32_t effect = 0;
    target->DragEnter(ids, 0, {}, &effect);
    target->DragOver(0, {}, &effect);
    EXPECT_EQ(effect, c.ids ? compat::kDropEffectCopy : compat::kDropEffectNone) << static_cast<int>(c.kind) << "/" << c.sub;
    target->DragEnter(files, 0, {}, &effect);
    target->DragOver(compat::kMkMButton, {}, &effect);
    EXPECT_EQ(effect, c.files ? compat::kDropEffectLink : compat::kDropEffectNone) << static_cast<int>(c.kind) << "/" << c.sub;
    target->DragLeave();
    EXPECT_EQ(DragOverOwnTarget.load(), 0);
    target->Release();
  }
  ids->Release();
  files->Release();

  compat::IDropTarget* queue = Target(ItemKind::TrackListFolder, KernelId(4));
  std::vector<uint8_t> lying = MakeKernelIdBlock({KernelId(5)});
  lying[0] = 2;
  compat::IDataObject* bad = compat::CreateMemoryDataObject({{KernelIdListFormat(), lying}});
  EXPECT_EQ(DragOnto(queue, bad), compat::kDropEffectNone);
  bad->Release();
  compat::IDataObject* empty = compat::CreateMemoryDataObject({{KernelIdListFormat(), MakeKernelIdBlock({})}});
  EXPECT_EQ(DragOnto(queue, empty), compat::kDropEffectNone);
  empty->Release();
  compat::IDataObject* broken = compat::CreateMemoryDataObject({{compat::kCfHDrop, {1, 2, 3}}});
  EXPECT_EQ(DragOnto(queue, broken), compat::kDropEffectNone);
  broken->Release();
  queue->Release();
  EXPECT_EQ(Boxes(), (Lines{"The drop object is invalid.", "The drop object contained no items.", "The drop object is invalid."}));
  EXPECT_TRUE(drop_device_.Calls({"AppendToQueue"}).empty());
}

}  // namespace
