// The Manager's Oru driver and device object on an emulated Stellan player (0x500E) in this process: the
// player holds, on storage 0, two tunes, a data file, a playlist "Mix" and the "All Music" playlist, and
// on storage 1 one tune. Progress and done messages go to a window of the fake window system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"
#include "manager/oru2/oru_device.h"
#include "manager/oru2/oru_driver.h"
#include "orulib/api/device_list.h"
#include "compat/settings/settings_store.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/transport/usb_backend.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// What these tests wait for (an upload of a few kilobytes to the emulated player) takes milliseconds: past
// this it hangs, however busy the machine.
constexpr auto kOruFarTooLate = 120s;
using oru_test::EmulatedPlayer;
using oru_test::FileEntry;

constexpr uint32_t kAlpha = 0x10, kBeta = 0x20, kData = 0x30, kMix = 0x40, kAllMusic = 0x50, kCard = 0x4010;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

std::shared_ptr<EmulatedPlayer> MakePlayer(const std::string& path, const std::string& name = "Oru Mirel") {
  oru_test::PlayerPersonality personality = oru_test::FlashPersonality(0x500E);
  personality.name = name;
  personality.cluster_size = 16384;
  personality.storages[0].size_bytes = 4 * 1024 * 1024;
  personality.storages[1].size_bytes = 1024 * 1024;
  auto player = std::make_shared<EmulatedPlayer>(path, personality);
  const auto tune = [](uint16_t storage, uint32_t fid, uint32_t generation, const char* title, size_t size) {
    FileEntry f;
    f.storage = storage;
    f.fid = fid;
    f.generation = generation;
    f.name = std::string(title) + ".mp3";
    f.title = title;
    f.artist = "Artist";
    f.source = "Album";
    f.duration_ms = 183000;
    f.content = Pattern(size, static_cast<uint8_t>(fid));
    return oru_test::MakeFlashFile(f);
  };
  player->AddFile(tune(0, kAlpha, 5, "Alpha", 20000));
  player->AddFile(tune(0, kBeta, 6, "Beta", 5000));
  player->AddFile(tune(1, kCard, 7, "Card", 40000));
  FileEntry data;
  data.fid = kData;
  data.generation = 0;
  data.type = "taxi";
  data.name = data.title = "contacts.vcf";
  data.content = Pattern(3000, 1);
  player->AddFile(oru_test::MakeFlashFile(data));
  FileEntry mix;
  mix.fid = kMix;
  mix.generation = 9;
  mix.type = "playlist";
  mix.name = mix.title = "Mix";
  mix.playlist = {{kAlpha, 5}, {kBeta, 6}};
  player->AddFile(oru_test::MakeFlashFile(mix));
  FileEntry all = mix;
  all.fid = kAllMusic;
  all.generation = 3;
  all.name = all.title = kAllMusicTitle;
  all.playlist = {{kMix, 9}};
  player->AddFile(oru_test::MakeFlashFile(all));
  return player;
}

// Keeps every end of a download.
class Completions : public DownloadCompletion {
 public:
  void DownloadEnded(const std::string& path, bool completed) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ended.emplace_back(path, completed);
  }
  std::vector<std::pair<std::string, bool>> ended;

 private:
  std::mutex mutex_;
};

class OruDeviceTest : public ::testing::Test {
 protected:
  OruDeviceTest() : player_(MakePlayer("emu:m")) {
    oru_test::InstallEmulatedPlayers({player_});
    EXPECT_TRUE(windows_.RegisterClass("Progress", {}));
    window_ = windows_.CreateWindow("Progress", compat::kNoWindow,
                                    [](compat::Hwnd, uint32_t, uint32_t, int32_t) { return 0; });
    dir_ = fs::temp_directory_path() / ("oru2-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    device_ = static_cast<KernelDeviceOruSDK2*>(driver_.CreateDevice(KernelId(5), KernelId(0)));
  }
  ~OruDeviceTest() override {
    player_->Resume();
    device_->WaitForTransfers();
    oru::ResetHardwareSources();
    fs::remove_all(dir_);
  }

  std::string HostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static _AUDIODATA Track(const char* artist, const char* album, int number, const char* title, int size) {
    _AUDIODATA t;
    t.Artist.Assign(artist);
    t.Album.Assign(album);
    t.TrackNumber = number;
    t.Title.Assign(title);
    t.Genre.Assign("Jazz");
    t.Size = size;
    t.Length = 215;
    t.Bitrate = 128;
    t.Year = 2001;
    return t;
  }
  // Starts an upload of four blocks ("Long") that pauses in the player after its first block.
  void StartPausedUpload() {
    player_->PauseWriteAfterBlocks(1);
    KernelId out;
    ASSERT_EQ(device_->UploadTrack(HostFile("long.mp3", Pattern(4 * 16384, 2)).c_str(),
                                   Track("Ann", "", 1, "Long", 4 * 16384), out),
              0);
    ASSERT_TRUE(player_->WaitUntilPaused(kOruFarTooLate));
  }
  // Pumps this thread's messages until `done` holds (at most kOruFarTooLate).
  template <class F>
  bool WaitUntilDone(F done) {
    const auto end = std::chrono::steady_clock::now() + kOruFarTooLate;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      windows_.PumpMessages();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // The messages the progress window received, posted or sent, in order.
  std::vector<compat::FakeWindowSystem::Record> Notices() {
    std::vector<compat::FakeWindowSystem::Record> notices;
    for (const auto& r : windows_.Records()) {
      if (r.window == window_) notices.push_back(r);
    }
    return notices;
  }
  // What a new device object of the device API reads from the player now.
  oru::OruSimpleFileInfo PlayerFile(uint32_t fid, uint32_t generation) {
    std::unique_ptr<oru::OruObjectCollection> list;
    std::unique_ptr<oru::OruSimpleDevice> device;
    oru::OruSimpleFileInfo info;
    EXPECT_EQ(oru::EnumerateDevices(&list), oru::ORU_S_OK);
    EXPECT_EQ(list->GetDevice(0, &device), oru::ORU_S_OK);
    EXPECT_EQ(device->GetFileInfoById(fid, generation, &info), oru::ORU_S_OK) << std::hex << fid;
    return info;
  }
  // The free kilobytes a new device object of the device API reads from the player now: what an upload
  // can use.
  int32_t PlayerFreeKB(uint32_t storage) {
    std::unique_ptr<oru::OruObjectCollection> list;
    std::unique_ptr<oru::OruSimpleDevice> device;
    oru::OruSimpleStorageInfo info;
    EXPECT_EQ(oru::EnumerateDevices(&list), oru::ORU_S_OK);
    EXPECT_EQ(list->GetDevice(0, &device), oru::ORU_S_OK);
    EXPECT_EQ(device->GetStorageInfo(storage, &info), oru::ORU_S_OK);
    return static_cast<int32_t>(info.free_in_bytes / 1024);
  }
  std::vector<oru::OruFileRef> PlayerPlaylist(uint32_t fid, uint32_t generation) {
    std::unique_ptr<oru::OruObjectCollection> list;
    std::unique_ptr<oru::OruSimpleDevice> device;
    std::vector<oru::OruFileRef> entries;
    EXPECT_EQ(oru::EnumerateDevices(&list), oru::ORU_S_OK);
    EXPECT_EQ(list->GetDevice(0, &device), oru::ORU_S_OK);
    device->Configure({u"tune", u"playlist", u"taxi"});
    EXPECT_EQ(device->GetPlaylist(fid, generation, &entries), oru::ORU_S_OK);
    return entries;
  }

  oru_test::ScopedVirtualClock clock_;
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_{windows_};
  compat::Hwnd window_ = compat::kNoWindow;
  std::shared_ptr<EmulatedPlayer> player_;
  fs::path dir_;
  KernelDriverOruSDK2 driver_;
  KernelDeviceOruSDK2* device_ = nullptr;
};

TEST(OruDriver, NamesCountsAndServesTheFirstPlayer) {
  oru_test::ScopedVirtualClock clock;
  KernelDriverOruSDK2 driver;
  EXPECT_EQ(driver.GetDriverName(), "Oru Audio Driver");
  EXPECT_EQ(driver.GetDriverText(), "");
  EXPECT_EQ(driver.Initialize(), 1);
  oru_test::InstallEmulatedPlayers({});
  EXPECT_EQ(driver.GetDeviceCount(), 0);
  EXPECT_EQ(driver.IsDevicePresent(), 0);
  uint32_t kept = 99;
  ASSERT_NE(driver.DeviceList(), nullptr);
  EXPECT_EQ(driver.DeviceList()->GetCount(&kept), oru::ORU_S_OK);
  EXPECT_EQ(kept, 0u);

  oru_test::InstallEmulatedPlayers({MakePlayer("emu:a", "Oru First"), MakePlayer("emu:b", "Oru Second")});
  EXPECT_EQ(driver.GetDeviceCount(), 2);
  KernelDevice* device = driver.CreateDevice(KernelId(5), KernelId(0));
  ASSERT_EQ(driver.Devices, std::vector<KernelDevice*>{device});
  EXPECT_EQ(device->IsOpen(), 0);
  device->OpenDevice(0);
  EXPECT_EQ(device->IsOpen(), 1);
  EXPECT_EQ(device->GetModelName(), "Oru First");
  oru::ResetHardwareSources();
}

TEST_F(OruDeviceTest, ConnectReadsSegmentsTracksDataFilesAndPlaylists) {
  // Before the first connect the capabilities learn the product id from a passing device object.
  EXPECT_EQ(device_->HasPlaylists(), 1);
  EXPECT_EQ(device_->HasDataFiles(), 0);  // 0x500E is below 0x5010
  EXPECT_EQ(device_->HasMemorySegments(), 1);
  device_->OpenDevice(0);
  ASSERT_EQ(device_->IsOpen(), 1);
  device_->OpenDevice(0);  // a second connect does nothing
  EXPECT_EQ(device_->StorageCount(), 2u);
  EXPECT_EQ(device_->GetModelName(), "Oru Mirel");
  EXPECT_EQ(device_->GetDeviceId().size(), 32u);
  EXPECT_EQ(device_->GetMemorySegmentName(KernelId(0)), "Internal Memory");
  EXPECT_EQ(device_->GetMemorySegmentName(KernelId(2)), "Unknown Memory Segment");
  EXPECT_EQ(device_->GetMemorySegmentName(KernelId(7)), "Unknown Memory Segment");
  EXPECT_EQ(device_->GetSegmentCapacity(KernelId(0)), 4096);
  EXPECT_EQ(device_->GetSegmentCapacity(KernelId(1)), 1024);
  EXPECT_EQ(device_->GetTotalCapacity(), 5120);
  // Used: the tracks' and data files' lengths in whole kilobytes.
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), 20000 / 1024 + 5000 / 1024 + 3000 / 1024);
  // Free: what the player lets an upload use, which its whole clusters make less than the capacity less
  // the lengths.
  EXPECT_EQ(device_->GetSegmentFree(KernelId(1)), PlayerFreeKB(1));
  EXPECT_LT(device_->GetSegmentFree(KernelId(1)), 1024 - 40000 / 1024);
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(0)), 3);
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(0)), "cbim");
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(1)), "cbsd");
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(2)), "cb");

  KernelId id;
  ASSERT_EQ(device_->FirstTrack(id), 2);
  EXPECT_EQ(id, KernelId(kAlpha, 5, 0, 0));
  EXPECT_EQ(device_->GetTrackTitle(id), "Alpha");
  EXPECT_EQ(device_->GetTrackAlbum(id), "Album");
  EXPECT_EQ(device_->GetTrackLength(id), 183);
  EXPECT_EQ(device_->GetTrackSize(id), 20000);
  EXPECT_EQ(device_->GetTrackFileType(id), AudioTypeMp3);
  ASSERT_EQ(device_->NextTrack(id), 1);
  EXPECT_EQ(id, KernelId(kBeta, 6, 0, 0));
  EXPECT_EQ(device_->NextTrack(id), 0);
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(1)), 1);
  ASSERT_EQ(device_->FirstTrack(id), 1);
  EXPECT_EQ(device_->GetTrackTitle(id), "Card");
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(5)), 1) << "an index of 5 or more is refused";
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(0)), 0);

  ASSERT_EQ(device_->FirstDataItem(KernelId(), id), 1);
  EXPECT_EQ(device_->GetDataItemName(id), "contacts.vcf");
  EXPECT_EQ(device_->GetDataFileSize(id), 3000);
  // The data files are the selected segment's, as its folder lists them with its tracks: the card has none.
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(1)), 1);
  EXPECT_EQ(device_->FirstDataItem(KernelId(), id), 0);
  EXPECT_EQ(device_->GetDataFileCount(), 0);
  EXPECT_EQ(device_->GetDataFilesSize(), 0);
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(1)), 1);
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(0)), 0);

  // "All Music" on storage 0 is kept although storage 1 has none, and is not listed.
  EXPECT_EQ(device_->AllMusic(), (oru::OruFileRef{kAllMusic, 3}));
  ASSERT_EQ(device_->FirstDevicePlaylist(id), 1);
  EXPECT_EQ(id, KernelId(kMix, 9, 0, 0));
  EXPECT_EQ(device_->GetPlaylistName(id), "Mix");
  KernelId entry;
  ASSERT_EQ(device_->FirstDevicePlaylistTrack(id, entry), 2);
  EXPECT_EQ(entry, KernelId(kAlpha, 5, 0, 0));
  ASSERT_EQ(device_->NextDevicePlaylistTrack(id, entry), 1);
  EXPECT_EQ(entry, KernelId(kBeta, 6, 0, 1));
  EXPECT_TRUE(device_->HasPresenceKey(KernelDeviceOruSDK2::PresenceKey("Artist", "Album", "Alpha")));

  // The driver's progress window beside the tray showed the connect and shows the disconnect.
  EXPECT_EQ(driver_.ProgressWindow->Text(), "Connecting...");
  EXPECT_FALSE(driver_.ProgressWindow->IsVisible());
  device_->CloseDevice();
  EXPECT_EQ(driver_.ProgressWindow->Text(), "Disconnecting...");
  EXPECT_FALSE(driver_.ProgressWindow->IsVisible());
  EXPECT_EQ(device_->IsOpen(), 0);
  device_->OpenDevice(0);
  EXPECT_EQ(device_->IsOpen(), 1);
  EXPECT_EQ(device_->GetTrackTitle(KernelId(kCard, 7, 0, 0)), "Card");
}

TEST_F(OruDeviceTest, VerifyConnectsAndComparesTheModel) {
  FixedText expected, connected;
  // Model number 7 names no model: "SB" is expected and the answer is 0 whatever the model is.
  EXPECT_EQ(device_->VerifyDevice(KernelId(7), expected, connected), 0);
  EXPECT_EQ(device_->IsOpen(), 1);
  EXPECT_EQ(expected.str(), "Oru SB");
  EXPECT_EQ(connected.str(), "Oru Mirel");
  EXPECT_EQ(device_->VerifyDevice(KernelId(1), expected, connected), 0);
  EXPECT_EQ(expected.str(), "Oru Varaz");
  EXPECT_EQ(device_->MatchesModelName("Mirel"), 1);
  EXPECT_EQ(device_->MatchesModelName("SB"), 0) << "0x500E is not below 0x500E";
  // The identity's digits and upper-case hexadecimal letters, padded with '1' in front to 32.
  const std::string id = device_->GetDeviceId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST_F(OruDeviceTest, UploadSendsTheFileAndReportsTheNewFid) {
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const std::vector<uint8_t> bytes = Pattern(70000, 9);
  const std::string path = HostFile("new song.mp3", bytes);
  const _AUDIODATA track = Track("Ann", "Road", 3, "Sunrise", 70000);
  const int32_t used = device_->GetSegmentUsed(KernelId(0));
  KernelId out;
  ASSERT_EQ(device_->UploadTrack(path.c_str(), track, out), 0);
  device_->WaitForTransfers();

  const auto sent = Notices();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message, kKernelProgressMessage);
  EXPECT_EQ(sent[0].wparam, 100u);
  EXPECT_EQ(sent[0].kind, compat::FakeWindowSystem::Kind::kPosted) << "nothing waits on its answer";
  EXPECT_EQ(sent[1].message, kKernelDoneMessage);
  EXPECT_EQ(sent[1].kind, compat::FakeWindowSystem::Kind::kSent);
  EXPECT_EQ(sent[1].lparam, 0);
  const uint32_t fid = sent[1].wparam;
  ASSERT_TRUE(player_->FindFile(fid).has_value());
  EXPECT_EQ(player_->FindFile(fid)->content, bytes);
  EXPECT_NE(player_->FindFile(fid)->descriptor[20 + 3] & 0x01, 0) << "texts are UTF-8";
  const oru::OruSimpleFileInfo stored = PlayerFile(fid, device_->Segment(0).TrackIds.back().Id[1]);
  EXPECT_EQ(stored.codec, "mp3");
  EXPECT_EQ(stored.type, "tune");
  EXPECT_EQ(stored.title, "Sunrise");
  EXPECT_EQ(stored.artist, "Ann");
  EXPECT_EQ(stored.source, "Road");
  EXPECT_EQ(stored.name, "new song.mp3");
  EXPECT_EQ(stored.duration, 215000u);
  EXPECT_EQ(device_->Segment(0).TrackIds.back().Id[0], static_cast<int32_t>(fid));
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used + 70000 / 1024);

  // The same track again, a type the player cannot name, and a file larger than the free space.
  EXPECT_EQ(device_->UploadTrack(path.c_str(), track, out), kUploadAlreadyThere);
  EXPECT_EQ(device_->UploadTrack(HostFile("a.ogg", bytes).c_str(), Track("B", "", 1, "Ogg", 100), out),
            kUploadUnsupported);
  EXPECT_EQ(device_->UploadTrack(HostFile("a.wav", bytes).c_str(), Track("B", "", 1, "Wav", 100), out),
            kUploadUnsupported);
  const int32_t free_kb = device_->GetSegmentFree(KernelId(0));
  EXPECT_EQ(device_->UploadTrack(path.c_str(), Track("B", "", 1, "Big", (free_kb - 9) * 1024), out),
            kUploadNoSpace);
  EXPECT_EQ(Notices().size(), 2u) << "refusals start nothing";

  // Deleting the track lets the same upload in again.
  EXPECT_EQ(device_->DeleteTrack(device_->Segment(0).TrackIds.back()), 0);
  EXPECT_FALSE(player_->FindFile(fid).has_value());
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used);
  EXPECT_EQ(device_->UploadTrack(path.c_str(), track, out), 0);
  device_->WaitForTransfers();
}

// The duplicate check compares what the flash player keeps: an untagged file by the name it keeps as the
// title, a title by the 63 bytes it keeps, and two tracks of one title by their durations (it keeps no
// number). IsTrackOnDevice answers as the upload does, before and after a reconnect.
TEST_F(OruDeviceTest, DuplicatesAreFoundByWhatTheFlashPlayerKeeps) {
  device_->OpenDevice(0);
  const std::string long_title = "A title of seventy bytes, longer than the sixty-three the player keeps";
  struct Upload {
    const char* name;
    _AUDIODATA track;
    int32_t length;
    int32_t first;  // the result before the reconnect; after it, every upload is already there
  };
  const auto track = [](const char* artist, const char* album, int number, const std::string& title) {
    return Track(artist, album, number, title.c_str(), 3000);
  };
  const Upload uploads[] = {
      {"untagged.mp3", track("", "", 0, ""), 215, 0},
      {"untagged.mp3", track("", "", 0, ""), 215, kUploadAlreadyThere},
      {"other.mp3", track("", "", 0, ""), 215, 0},
      {"long.mp3", track("Ann", "Road", 1, long_title), 215, 0},
      {"long.mp3", track("Ann", "Road", 1, long_title.substr(0, 63) + " and more"), 215, kUploadAlreadyThere},
      {"one.mp3", track("Ann", "Road", 5, "Interlude"), 215, 0},
      {"two.mp3", track("Ann", "Road", 7, "Interlude"), 100, 0},
      {"three.mp3", track("Ann", "Road", 9, "Interlude"), 100, kUploadAlreadyThere},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first connection" : "after a reconnect");
    for (const Upload& upload : uploads) {
      _AUDIODATA record = upload.track;
      record.Length = upload.length;
      const std::string path = HostFile(upload.name, Pattern(3000, 8));
      record.FileName.Assign(path);
      SCOPED_TRACE(std::string(upload.name) + " " + record.Title.str());
      const int32_t expected = round == 0 ? upload.first : kUploadAlreadyThere;
      EXPECT_EQ(device_->IsTrackOnDevice(record), expected == kUploadAlreadyThere ? 1 : 0);
      KernelId out;
      EXPECT_EQ(device_->UploadTrack(path.c_str(), record, out), expected);
      device_->WaitForTransfers();
    }
    device_->CloseDevice();
    device_->OpenDevice(0);
  }
  EXPECT_EQ(device_->Segment(0).TrackIds.size(), 2u + 5);
  // A track's tags changed on the player are compared as it keeps them.
  const std::vector<KernelId>& ids = device_->Segment(0).TrackIds.Ids();
  const auto shorter = std::find_if(ids.begin(), ids.end(), [&](const KernelId& id) {
    return device_->GetTrackTitle(id) == "Interlude" && device_->GetTrackLength(id) == 100;
  });
  ASSERT_NE(shorter, ids.end());
  ASSERT_EQ(device_->SetTrackTitle(*shorter, (long_title + " again").c_str()), 0);
  _AUDIODATA again = track("Ann", "Road", 0, long_title + " and again");
  again.FileName.Assign(HostFile("again.mp3", Pattern(3000, 8)));
  again.Length = 100;
  EXPECT_EQ(device_->IsTrackOnDevice(again), 1);
}

// The duplicate check compares a track's number only where the player keeps one: a flash player reads
// every number back as 0, so a song it holds is skipped after a reconnect whatever the file's number; a
// catalogue player keeps them, so the same song under another number is another track.
TEST_F(OruDeviceTest, ASongOnThePlayerIsSkippedAfterAReconnectAsFarAsItKeepsTheNumber) {
  struct Case {
    const char* player;
    oru_test::PlayerPersonality personality;
    int32_t another_number;  // the result of the same song numbered 4
  };
  const Case cases[] = {{"flash", oru_test::FlashPersonality(0x500E), kUploadAlreadyThere},
                        {"catalogue", oru_test::SlatePersonality(0x5220), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.player);
    oru_test::InstallEmulatedPlayers({std::make_shared<EmulatedPlayer>("emu:" + std::string(c.player), c.personality)});
    KernelDriverOruSDK2 driver;
    auto* device = static_cast<KernelDeviceOruSDK2*>(driver.CreateDevice(KernelId(0), KernelId(0)));
    device->OpenDevice(0);
    ASSERT_EQ(device->IsOpen(), 1);
    const std::string path = HostFile(std::string(c.player) + ".mp3", Pattern(3000, 4));
    KernelId out;
    ASSERT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 3, "Sunrise", 3000), out), 0);
    device->WaitForTransfers();
    EXPECT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 3, "Sunrise", 3000), out), kUploadAlreadyThere);
    for (int reconnect = 0; reconnect < 2; ++reconnect) {
      device->CloseDevice();
      device->OpenDevice(0);
      EXPECT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 3, "Sunrise", 3000), out), kUploadAlreadyThere);
      EXPECT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 0, "Sunrise", 3000), out), kUploadAlreadyThere);
    }
    EXPECT_EQ(device->Segment(0).TrackIds.size(), 1u);
    EXPECT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 4, "Sunrise", 3000), out), c.another_number);
    device->WaitForTransfers();
    EXPECT_EQ(device->UploadTrack(path.c_str(), Track("Ann", "Road", 3, "Sunset", 3000), out), 0);
    device->WaitForTransfers();
    device->CloseDevice();
  }
}

// The storage figures count what the player stored, not the Size the client's record claims (the free
// figure what the player lets the next upload use), so a delete brings them back to where they were.
TEST_F(OruDeviceTest, StorageFiguresFollowTheStoredLengthOfAnUpload) {
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const int32_t used = device_->GetSegmentUsed(KernelId(0));
  const int32_t free_kb = device_->GetSegmentFree(KernelId(0));
  const int32_t data_kb = device_->GetDataFilesSize();
  struct Case {
    const char* name;
    int claimed;  // the record's Size
  };
  for (const Case& c : {Case{"small claim.mp3", 2000}, Case{"no claim.mp3", 0}, Case{"large claim.mp3", 300000}}) {
    SCOPED_TRACE(c.name);
    const std::string path = HostFile(c.name, Pattern(70000, 4));
    KernelId out;
    ASSERT_EQ(device_->UploadTrack(path.c_str(), Track("Ann", "Claims", 1, c.name, c.claimed), out), 0);
    device_->WaitForTransfers();
    const KernelId added = device_->Segment(0).TrackIds.back();
    EXPECT_EQ(device_->GetTrackSize(added), 70000);
    EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used + 70000 / 1024);
    EXPECT_EQ(device_->GetSegmentFree(KernelId(0)), PlayerFreeKB(0));
    EXPECT_LE(device_->GetSegmentFree(KernelId(0)), free_kb - 70000 / 1024);
    ASSERT_EQ(device_->DeleteTrack(added), 0);
    EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used);
    EXPECT_EQ(device_->GetSegmentFree(KernelId(0)), free_kb);
  }
  // A data file the same way.
  KernelId out;
  ASSERT_EQ(device_->UploadDataFile(HostFile("notes.txt", Pattern(9000, 2)).c_str(), KernelId(), out), 0);
  device_->WaitForTransfers();
  EXPECT_EQ(device_->GetDataFilesSize(), data_kb + 9000 / 1024);
  ASSERT_EQ(device_->DeleteDataFile(device_->Segment(0).DataFileIds.back()), 0);
  EXPECT_EQ(device_->GetDataFilesSize(), data_kb);
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used);
}

// The transfer engine starts its next upload as soon as the done message of the last one arrives, while
// that worker is still inside its notification.
// Each upload's done message starts the next one. A next upload that waited for the last one's worker
// would wait until that worker's send of the done message timed out (a minute): the chain of five would take
// four, past the bound below.
TEST_F(OruDeviceTest, TheNextUploadStartsFromTheDoneMessage) {
  constexpr std::size_t kUploads = 5;
  device_->OpenDevice(0);
  const std::size_t before = device_->Segment(0).TrackIds.size();
  std::vector<int32_t> started;
  std::vector<uint32_t> done;
  compat::Hwnd engine = compat::kNoWindow;
  engine = windows_.CreateWindow("Progress", compat::kNoWindow, [&](compat::Hwnd, uint32_t message, uint32_t wparam, int32_t) {
    if (message != kKernelDoneMessage) return 0;
    done.push_back(wparam);
    if (done.size() < kUploads) {
      device_->SetProgressWindow(engine);
      const int n = static_cast<int>(done.size()) + 1;
      const std::string next = HostFile("next" + std::to_string(n) + ".mp3", Pattern(3000, static_cast<uint8_t>(5 + n)));
      KernelId out;
      const std::string title = "Next " + std::to_string(n);
      started.push_back(device_->UploadTrack(next.c_str(), Track("Ann", "", n, title.c_str(), 3000), out));
    }
    return 0;
  });
  ASSERT_EQ(device_->SetProgressWindow(engine), 1);
  KernelId out;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(device_->UploadTrack(HostFile("first.mp3", Pattern(3000, 5)).c_str(), Track("Ann", "", 1, "First", 3000), out), 0);
  ASSERT_TRUE(WaitUntilDone([&] { return done.size() == kUploads; })) << done.size() << " done";
  device_->WaitForTransfers();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kOruFarTooLate);
  EXPECT_EQ(started, std::vector<int32_t>(kUploads - 1, 0));
  ASSERT_EQ(done.size(), kUploads);
  for (const uint32_t file : done) EXPECT_TRUE(player_->FindFile(file).has_value()) << file;
  EXPECT_EQ(device_->Segment(0).TrackIds.size(), before + kUploads);
}

TEST_F(OruDeviceTest, DataFilesGoToSegmentZero) {
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SelectMemorySegment(KernelId(1)), 1);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const std::vector<uint8_t> bytes = Pattern(5000, 3);
  KernelId out;
  ASSERT_EQ(device_->UploadDataFile(HostFile("notes.txt", bytes).c_str(), KernelId(), out), 0);
  device_->WaitForTransfers();
  EXPECT_EQ(device_->GetDataFileCount(), 0);  // the card's folder lists its own data files only
  ASSERT_EQ(device_->SelectMemorySegment(KernelId(0)), 0);
  ASSERT_EQ(device_->GetDataFileCount(), 2);
  const uint32_t fid = Notices().back().wparam;
  EXPECT_EQ(player_->FindFile(fid)->storage, 0);
  EXPECT_EQ(player_->FindFile(fid)->content, bytes);
  EXPECT_EQ(device_->Segment(0).DataFileIds.back().Id[0], static_cast<int32_t>(fid));

  KernelRequest record;
  device_->Request = &record;
  EXPECT_EQ(device_->UploadDataFile((dir_ / "missing.txt").c_str(), KernelId(), out), kUploadUnreadable);
  EXPECT_NE(record.TransferErrorCode, 0);
  EXPECT_EQ(device_->DeleteDataFile(device_->Segment(0).DataFileIds.back()), 0);
  EXPECT_FALSE(player_->FindFile(fid).has_value());
  EXPECT_EQ(device_->GetDataFileCount(), 1);
  device_->Request = &device_->OwnRequest;
}

TEST_F(OruDeviceTest, AnUploadWhileOneRunsIsRefusedAndAnUnplugFailsTheRunningOne) {
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const std::vector<KernelId> tracks = device_->Segment(0).TrackIds.Ids();
  const int32_t used = device_->GetSegmentUsed(KernelId(0));
  const std::string path = HostFile("long.mp3", Pattern(5 * 16384, 4));
  KernelId out;
  player_->PauseWriteAfterBlocks(1);
  ASSERT_EQ(device_->UploadTrack(path.c_str(), Track("Ann", "", 1, "Long", 5 * 16384), out), 0);
  ASSERT_TRUE(player_->WaitUntilPaused(kOruFarTooLate));

  KernelRequest record;
  device_->Request = &record;
  EXPECT_EQ(device_->UploadTrack(HostFile("other.mp3", Pattern(100, 1)).c_str(), Track("Bo", "", 1, "Other", 100), out),
            kUploadUnreadable);
  EXPECT_EQ(record.TransferErrorText.str(), kTransferRunningText);
  EXPECT_NE(record.TransferErrorCode, 0);
  // The running upload's own track is already there.
  EXPECT_EQ(device_->UploadTrack(path.c_str(), Track("Ann", "", 1, "Long", 5 * 16384), out), kUploadAlreadyThere);
  device_->Request = &device_->OwnRequest;
  // Answers from the records need no player.
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used);

  player_->Unplug();
  player_->Resume();
  device_->WaitForTransfers();
  const auto sent = Notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, kKernelDoneMessage);
  EXPECT_NE(sent[0].lparam, 0) << "the failure travels with the done message";
  EXPECT_EQ(sent[0].wparam, 0u);
  EXPECT_EQ(device_->Segment(0).TrackIds.Ids(), tracks);
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used);
  EXPECT_FALSE(device_->HasPresenceKey(KernelDeviceOruSDK2::PresenceKey("Ann", "", "Long")));
}

// A walk's place in the tracks, the data files, a playlist's entries and the segments is found again after
// other walks moved the position and the lists changed: it goes on after its last item, or with the item
// that followed it when that one went; likewise after a reconnect whose reading keeps the order.
TEST_F(OruDeviceTest, AWalkFindsItsPlaceAgainAfterDeletesUploadsAndAReconnect) {
  device_->OpenDevice(0);
  KernelId out;
  for (const char* title : {"One", "Two", "Three"}) {
    ASSERT_EQ(device_->UploadTrack(HostFile(std::string(title) + ".mp3", Pattern(1000, 3)).c_str(),
                                   Track("Ann", "Road", 1, title, 1000), out),
              0);
    device_->WaitForTransfers();
  }
  ASSERT_EQ(device_->UploadDataFile(HostFile("notes.txt", Pattern(100, 5)).c_str(), KernelId(), out), 0);
  device_->WaitForTransfers();
  const std::vector<KernelId> tracks = device_->Segment(0).TrackIds.Ids();
  ASSERT_EQ(tracks.size(), 5u);  // Alpha, Beta, One, Two, Three
  // Steps of a walk from `place`, with another walk's First in between.
  const auto steps = [&](DeviceList list, ListPlace& place, int count, auto first, auto next) {
    std::vector<int32_t> fids;
    for (int n = 0; n < count; ++n) {
      KernelId other;
      first(other);
      if (!device_->SeekList(list, place)) {
        fids.push_back(-1);
        break;
      }
      KernelId id;
      if (next(id) == 0) break;
      fids.push_back(id.Id[0]);
      place = device_->TellList(list);
    }
    return fids;
  };
  const auto first_track = [&](KernelId& id) { return device_->FirstTrack(id); };
  const auto next_track = [&](KernelId& id) { return device_->NextTrack(id); };
  const auto fid = [&](std::size_t k) { return tracks[k].Id[0]; };

  ListPlace walk;
  ASSERT_EQ(device_->FirstTrack(out), 5);
  walk = device_->TellList(DeviceList::Tracks);
  EXPECT_EQ(steps(DeviceList::Tracks, walk, 1, first_track, next_track), std::vector<int32_t>{fid(1)});
  // The track it was given last goes, and one after the next: it goes on with the next.
  ASSERT_EQ(device_->DeleteTrack(tracks[1]), 0);
  ASSERT_EQ(device_->DeleteTrack(tracks[3]), 0);
  EXPECT_EQ(steps(DeviceList::Tracks, walk, 1, first_track, next_track), std::vector<int32_t>{fid(2)});
  // A reconnect reads the lists anew: the walk goes on after its track, which the player still has...
  ListPlace gone = walk;
  device_->CloseDevice();
  device_->OpenDevice(0);
  const std::vector<KernelId>& reread = device_->Segment(0).TrackIds.Ids();
  std::vector<int32_t> after;
  for (auto it = std::find(reread.begin(), reread.end(), tracks[2]) + 1; it < reread.end(); ++it) after.push_back(it->Id[0]);
  ASSERT_EQ(reread.size(), 3u);
  EXPECT_EQ(steps(DeviceList::Tracks, walk, 3, first_track, next_track), after);
  // ... and a walk whose track went meanwhile goes on with the track after it, as the reading kept the order.
  ASSERT_EQ(device_->DeleteTrack(tracks[2]), 0);
  device_->CloseDevice();
  device_->OpenDevice(0);
  EXPECT_EQ(steps(DeviceList::Tracks, gone, 1, first_track, next_track), std::vector<int32_t>{fid(4)});

  // The data files: the walk's file goes, and the one after it is its next.
  ASSERT_EQ(device_->FirstDataItem(KernelId(), out), 2);
  const KernelId data = out;
  ListPlace files = device_->TellList(DeviceList::DataItems);
  ASSERT_EQ(device_->DeleteDataFile(data), 0);
  EXPECT_EQ(steps(DeviceList::DataItems, files, 2, [&](KernelId& id) { return device_->FirstDataItem(KernelId(), id); },
                  [&](KernelId& id) { return device_->NextDataItem(KernelId(), id); }),
            std::vector<int32_t>{device_->Segment(0).DataFileIds[0].Id[0]});

  // A playlist's entries and the segments, by position.
  const KernelId mix(kMix, 9, 0, 0);
  std::vector<int32_t> mix_entries;
  for (int32_t more = device_->FirstDevicePlaylistTrack(mix, out); more != 0; more = device_->NextDevicePlaylistTrack(mix, out))
    mix_entries.push_back(out.Id[0]);
  ASSERT_FALSE(mix_entries.empty());
  ASSERT_NE(device_->FirstDevicePlaylistTrack(mix, out), 0);
  ListPlace entries = device_->TellList(DeviceList::PlaylistTracks);
  EXPECT_EQ(steps(DeviceList::PlaylistTracks, entries, 3,
                  [&](KernelId& id) { return device_->FirstDevicePlaylistTrack(KernelId(kAllMusic, 3, 0, 0), id); },
                  [&](KernelId& id) { return device_->NextDevicePlaylistTrack(mix, id); }),
            std::vector<int32_t>(mix_entries.begin() + 1, mix_entries.end()));
  ASSERT_EQ(device_->FirstMemorySegment(out), 2);
  ListPlace segments = device_->TellList(DeviceList::MemorySegments);
  EXPECT_EQ(steps(DeviceList::MemorySegments, segments, 2, [&](KernelId& id) { return device_->FirstMemorySegment(id); },
                  [&](KernelId& id) { return device_->NextMemorySegment(id); }),
            std::vector<int32_t>{1});
}

TEST_F(OruDeviceTest, DownloadsCopyThePlayersContentAndACancelledOneLeavesNoFile) {
  device_->OpenDevice(0);
  Completions completions;
  device_->SetDownloadCompletion(&completions);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const std::string copy = (dir_ / "copy.mp3").string();
  ASSERT_EQ(device_->DownloadTrack(KernelId(kAlpha, 5, 0, 0), copy.c_str()), 0);
  device_->WaitForTransfers();
  EXPECT_EQ(ReadFile(copy), player_->FindFile(kAlpha)->content);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].message, kKernelDoneMessage);
  EXPECT_EQ(Notices()[0].wparam, kAlpha);
  EXPECT_EQ(Notices()[0].lparam, 0);
  EXPECT_EQ(device_->GetDownloadState(), 0);

  // A download held in the player: a second start is told to try again; the cancel ends the copy and
  // removes the partial file.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  player_->SetStepHook([&](int64_t) {
    std::unique_lock<std::mutex> hold(mutex);
    if (released) return;
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
  });
  const std::string partial = (dir_ / "partial.mp3").string();
  ASSERT_EQ(device_->StartDownload(KernelId(kCard, 7, 0, 0), partial.c_str(), 0), 0);
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, kOruFarTooLate, [&] { return entered; }));
  }
  EXPECT_EQ(device_->IsDownloadBusy(), 1);
  EXPECT_EQ(device_->StartDownload(KernelId(kBeta, 6, 0, 0), (dir_ / "b.mp3").c_str(), 0), kDownloadTryAgain);
  device_->CancelDownload();
  {
    std::lock_guard<std::mutex> hold(mutex);
    released = true;
  }
  changed.notify_all();
  device_->WaitForTransfers();
  player_->SetStepHook(nullptr);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(dir_ / "b.mp3"));
  EXPECT_EQ(device_->IsDownloadBusy(), 0);
  ASSERT_EQ(Notices().size(), 1u) << "the window was forgotten after the first done message";
  ASSERT_EQ(completions.ended.size(), 2u);
  EXPECT_EQ(completions.ended[0], std::make_pair(copy, true));
  EXPECT_EQ(completions.ended[1], std::make_pair(partial, false));
  device_->SetDownloadCompletion(nullptr);
}

TEST_F(OruDeviceTest, TagsAndPlaylistsChangeThePlayerAndAllMusicFollows) {
  device_->OpenDevice(0);
  const KernelId alpha(kAlpha, 5, 0, 0), beta(kBeta, 6, 0, 0), mix(kMix, 9, 0, 0);
  EXPECT_EQ(device_->SetTrackTitle(alpha, "Alpha Two"), 0);
  EXPECT_EQ(PlayerFile(kAlpha, 5).title, "Alpha Two");
  EXPECT_EQ(device_->GetTrackTitle(alpha), "Alpha Two");
  EXPECT_TRUE(device_->HasPresenceKey(KernelDeviceOruSDK2::PresenceKey("Artist", "Album", "Alpha Two")));
  // This flash player keeps no track number, genre or year: a record that asks for them is refused whole.
  _AUDIODATA tags = Track("New Artist", "New Album", 4, "Fourth", 0);
  try {
    device_->SetTrackInfo(beta, tags);
    ADD_FAILURE() << "taken";
  } catch (const KernelDeviceException& refused) {
    EXPECT_EQ(refused.Detail(), "This player cannot keep the track's track number, genre or year: nothing was changed.");
  }
  EXPECT_EQ(PlayerFile(kBeta, 6).artist, "Artist");
  tags.TrackNumber = 0;
  tags.Genre.Assign("");
  tags.Year = 0;
  EXPECT_EQ(device_->SetTrackInfo(beta, tags), 0);
  EXPECT_EQ(PlayerFile(kBeta, 6).artist, "New Artist");
  EXPECT_EQ(PlayerFile(kBeta, 6).title, "Fourth");
  EXPECT_THROW(device_->SetTrackComment(beta, "x"), KernelDeviceException);
  EXPECT_EQ(device_->SetTrackTitle(KernelId(0x999, 1, 0, 0), "Nobody"), 1) << "no such track";

  KernelId road;
  ASSERT_EQ(device_->CreatePlaylist("Road", road), 0);
  EXPECT_EQ(device_->PlaylistIds(), (std::vector<KernelId>{mix, road}));
  EXPECT_EQ(PlayerPlaylist(kAllMusic, 3),
            (std::vector<oru::OruFileRef>{{kMix, 9}, {static_cast<uint32_t>(road.Id[0]), static_cast<uint32_t>(road.Id[1])}}));

  device_->WorkingIds = {alpha, beta, alpha};
  EXPECT_EQ(device_->AddListedTracksToPlaylist(road), 0);
  EXPECT_EQ(PlayerPlaylist(road.Id[0], road.Id[1]),
            (std::vector<oru::OruFileRef>{{kAlpha, 5}, {kBeta, 6}, {kAlpha, 5}}));
  EXPECT_EQ(device_->MovePlaylistTracks(road, 2, 0, 1), 0);
  EXPECT_EQ(PlayerPlaylist(road.Id[0], road.Id[1]),
            (std::vector<oru::OruFileRef>{{kAlpha, 5}, {kAlpha, 5}, {kBeta, 6}}));
  EXPECT_EQ(device_->MovePlaylistTracks(road, 0, 1, 1), 0) << "a destination inside the run moves nothing";
  EXPECT_THROW(device_->MovePlaylistTracks(road, 2, 0, 5), KernelDeviceException);
  // Removing by position: of the two entries of Alpha only the listed one (position 1) goes.
  device_->WorkingIds = {KernelId(kAlpha, 5, 0, 1)};
  EXPECT_EQ(device_->RemoveListedTracksFromPlaylist(road), 0);
  EXPECT_EQ(PlayerPlaylist(road.Id[0], road.Id[1]), (std::vector<oru::OruFileRef>{{kAlpha, 5}, {kBeta, 6}}));
  EXPECT_EQ(device_->ShufflePlaylist(road), 0);
  EXPECT_EQ(PlayerPlaylist(road.Id[0], road.Id[1]).size(), 2u);

  // Ids that are no playlist of the Manager's are refused and the player keeps the files.
  for (const KernelId& other : {alpha, KernelId(kData, 0, 0, 0), KernelId(kAllMusic, 3, 0, 0), KernelId(0x999, 1, 0, 0)}) {
    SCOPED_TRACE(other.Id[0]);
    EXPECT_NE(device_->DeletePlaylist(other), 0);
  }
  EXPECT_TRUE(player_->FindFile(kAlpha).has_value());
  EXPECT_TRUE(player_->FindFile(kData).has_value());
  EXPECT_TRUE(player_->FindFile(kAllMusic).has_value());
  EXPECT_EQ(device_->GetTrackTitle(alpha), "Alpha Two");
  EXPECT_EQ(device_->PlaylistIds(), (std::vector<KernelId>{mix, road}));

  EXPECT_EQ(device_->DeletePlaylist(mix), 0);
  EXPECT_FALSE(player_->FindFile(kMix).has_value());
  EXPECT_EQ(device_->PlaylistIds(), std::vector<KernelId>{road});
  EXPECT_EQ(PlayerPlaylist(kAllMusic, 3),
            (std::vector<oru::OruFileRef>{{static_cast<uint32_t>(road.Id[0]), static_cast<uint32_t>(road.Id[1])}}));
}

// A rename after an addition keeps the added entries: the playlist's record that the rename writes
// back is the one the addition left (its length), not the one read before it.
TEST_F(OruDeviceTest, ARenameAfterAnAdditionKeepsTheAddedEntries) {
  device_->OpenDevice(0);
  const KernelId alpha(kAlpha, 5, 0, 0), beta(kBeta, 6, 0, 0), mix(kMix, 9, 0, 0);
  EXPECT_EQ(device_->GetPlaylistName(mix), "Mix");  // the record as read before the addition
  device_->ClearTrackList();
  device_->AddToTrackList(beta);
  device_->AddToTrackList(alpha);
  ASSERT_EQ(device_->AddListedTracksToPlaylist(mix), 0);
  ASSERT_EQ(device_->RenamePlaylist(mix, "Mix Two"), 0);
  EXPECT_EQ(PlayerFile(kMix, 9).title, "Mix Two");
  const std::vector<oru::OruFileRef> entries{{kAlpha, 5}, {kBeta, 6}, {kBeta, 6}, {kAlpha, 5}};
  EXPECT_EQ(PlayerPlaylist(kMix, 9), entries);
  device_->CloseDevice();
  device_->OpenDevice(0);
  KernelId entry;
  EXPECT_EQ(device_->FirstDevicePlaylistTrack(mix, entry), 4);
  EXPECT_EQ(device_->GetPlaylistName(mix), "Mix Two");
}

TEST_F(OruDeviceTest, AQuestionForThePlayerWaitsForARunningTransfer) {
  device_->OpenDevice(0);
  ASSERT_NO_FATAL_FAILURE(StartPausedUpload());
  std::atomic<bool> answered{false};
  std::string title;
  std::thread asker([&] {
    title = device_->GetTrackTitle(KernelId(kCard, 7, 0, 0));
    answered = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(answered.load());
  player_->Resume();
  asker.join();
  EXPECT_EQ(title, "Card");
  device_->WaitForTransfers();
}

// An upload that ends while a download holds the player: its end asks the player for the stored record
// without holding the device, and gives up waiting for it (the record as sent stands in) rather than
// failing the Manager; requests are answered meanwhile.
TEST_F(OruDeviceTest, AnUploadEndingWhileADownloadHoldsThePlayerHoldsUpNoRequest) {
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  const int32_t used = device_->GetSegmentUsed(KernelId(0));
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id uploader;
  bool entered = false, released = false;
  const auto release = [&] {
    {
      std::lock_guard<std::mutex> hold(mutex);
      released = true;
    }
    changed.notify_all();
  };
  // The first step after the hook is set is the upload's; the first step of another thread (the
  // download, once the upload's send is over) waits until it is released.
  const auto hook = [&](int64_t) {
    std::unique_lock<std::mutex> hold(mutex);
    if (uploader == std::thread::id{}) uploader = std::this_thread::get_id();
    if (released || std::this_thread::get_id() == uploader) return;
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
  };
  struct Unwind {
    std::function<void()> run;
    ~Unwind() { run(); }
  } unwind{[&] {
    release();
    if (device_->Lock().HeldByCurrentThread()) device_->Lock().ReleaseAll();
  }};

  // The device lock held here keeps the upload's end back until the download has the player.
  device_->Lock().lock();
  ASSERT_NO_FATAL_FAILURE(StartPausedUpload());
  const std::string copy = (dir_ / "card.mp3").string();
  ASSERT_EQ(device_->StartDownload(KernelId(kCard, 7, 0, 0), copy.c_str(), 1), 0);
  player_->SetStepHook(hook);
  player_->Resume();
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, kOruFarTooLate, [&] { return entered; }));
  }
  device_->Lock().unlock();

  // The upload ends, and requests are answered, while the download still holds the player.
  const auto done = [&] {
    const auto notices = Notices();
    return std::any_of(notices.begin(), notices.end(), [](const auto& r) { return r.message == kKernelDoneMessage; });
  };
  ASSERT_TRUE(WaitUntilDone(done));
  EXPECT_EQ(device_->GetSegmentUsed(KernelId(0)), used + 64);
  const KernelId added = device_->Segment(0).TrackIds.back();
  EXPECT_EQ(Notices().back().wparam, static_cast<uint32_t>(added.Id[0]));
  EXPECT_EQ(Notices().back().lparam, 0);
  release();
  device_->WaitForTransfers();
  player_->SetStepHook(nullptr);
  EXPECT_EQ(ReadFile(copy), player_->FindFile(kCard)->content);
}

}  // namespace

// A USB stack with no devices.
class EmptyUsb : public oru::UsbBackend {
 public:
  int ListDevices(std::vector<oru::UsbDeviceEntry>* devices) override {
    devices->clear();
    return 0;
  }
  int Open(const oru::UsbDeviceEntry&, std::unique_ptr<oru::UsbDeviceHandle>*) override { return -4; }  // NO_DEVICE
};

// A connection that fails says why on the console, once per reason: no vendor id is set, or no player
// of that vendor is on the USB.
// The driver on settings of their own under the test's key (in place of the one the driver names when
// it is made), with a virtual clock.
struct DriverOnOwnSettings {
  explicit DriverOnOwnSettings(const std::string& name)
      : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        store(std::make_shared<compat::FileSettingsStore>(root)),
        scoped(store) {
    oru::SetOruSettingsKey("Software\\Test");
    store->CreateKey("Software\\Test");
  }
  ~DriverOnOwnSettings() {
    oru::ResetHardwareSources();
    fs::remove_all(root);
  }
  oru_test::ScopedVirtualClock clock;
  fs::path root;
  std::shared_ptr<compat::FileSettingsStore> store;
  compat::ScopedSettingsStore scoped;
  KernelDriverOruSDK2 driver;
};

TEST(OruDriver, AFailedConnectionSaysWhy) {
  DriverOnOwnSettings own("oru2-why");
  KernelDriverOruSDK2& driver = own.driver;
  auto& store = own.store;
  EmptyUsb usb;
  oru::SetHardwareSources({std::make_shared<oru::UsbBusSource>(&usb)});
  KernelDevice* device = driver.CreateDevice(KernelId(5), KernelId(0));
  const auto told = [&] {
    testing::internal::CaptureStderr();
    device->OpenDevice(0);
    return testing::internal::GetCapturedStderr();
  };
  const std::string none = told();
  EXPECT_NE(none.find("cannot connect: no player is looked for: no USB vendor id is set."), std::string::npos) << none;
  EXPECT_NE(none.find("ferrow-setup install --usb-vendor 0xvvvv"), std::string::npos) << none;
  EXPECT_EQ(told(), "");  // told once

  store->Write("Software\\Test", oru::kUsbVendorIdValue, compat::SettingValue::MakeNumber(0x1234));
  const std::string missing = told();
  EXPECT_NE(missing.find("no player of USB vendor id 0x1234 was found"), std::string::npos) << missing;
  EXPECT_NE(missing.find("orulist --all"), std::string::npos) << missing;
  EXPECT_EQ(device->IsOpen(), 0);
}

// A USB stack with one player of vendor 0x1234 whose device node the user may not open.
class DeniedUsb : public oru::UsbBackend {
 public:
  explicit DeniedUsb(std::string path) : path_(std::move(path)) {}
  int ListDevices(std::vector<oru::UsbDeviceEntry>* devices) override {
    *devices = {{path_, 0x1234, 0x500E}};
    return 0;
  }
  int Open(const oru::UsbDeviceEntry&, std::unique_ptr<oru::UsbDeviceHandle>*) override {
    ++opens;
    return -3;  // LIBUSB_ERROR_ACCESS
  }
  std::atomic<int> opens{0};

 private:
  std::string path_;
};

// The player is there but its device node is not the user's: the reason names the udev rule.
TEST(OruDriver, ADeniedDeviceNodeSaysToInstallTheUdevRule) {
  DriverOnOwnSettings own("oru2-denied");
  KernelDriverOruSDK2& driver = own.driver;
  own.store->Write("Software\\Test", oru::kUsbVendorIdValue, compat::SettingValue::MakeNumber(0x1234));
  // A path of this process's own: no other test's device lock is on it.
  DeniedUsb usb("usb:9-" + std::to_string(::getpid()));
  oru::SetHardwareSources({std::make_shared<oru::UsbBusSource>(&usb)});
  KernelDevice* device = driver.CreateDevice(KernelId(5), KernelId(0));
  auto ui = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_ui(ui);
  testing::internal::CaptureStderr();
  device->OpenDevice(0);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_GE(usb.opens.load(), 1);
  EXPECT_EQ(device->IsOpen(), 0);
  EXPECT_NE(told.find("cannot connect: no permission to open the player's USB device node."), std::string::npos)
      << told;
  EXPECT_NE(told.find("ferrow-setup udev-rule --output 70-oru-players.rules"), std::string::npos) << told;
  // The same reason as a notice on a desktop, once.
  device->OpenDevice(0);
  const auto calls = ui->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, compat::ScriptedUiServices::Kind::kNotice);
  EXPECT_EQ(calls[0].caption, theEdition.ManagerTitle + ": cannot connect");
  EXPECT_EQ(calls[0].text.rfind("no permission to open the player's USB device node.", 0), 0u) << calls[0].text;
}
