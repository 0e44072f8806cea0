// The classic Manager's driver and device object on emulated first-generation players in this process:
// an S-series player (0x5005, two storages) and a Zidu (0x5202). Progress and done messages go to a
// window of the fake window system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "compat/win/fake_window_system.h"
#include "core/device/device_exception.h"
#include "explorer/transfer/transfer_engine.h"
#include "manager/oru1/oru_device.h"
#include "manager/oru1/oru_driver.h"
#include "orulib/transport/hardware_source.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oru_test::EmulatedPlayer;

// Builds the two-storage player. Its 4 MiB and 1 MiB storages are what the tests read back as 4096
// and 1024 KiB, 5120 together, and both of its tracks lie on storage 0, so segment 1 starts empty.
std::shared_ptr<EmulatedPlayer> SSeries() {
  oru_test::PlayerPersonality p = oru_test::DivozovaPersonality(0x5005);
  p.name = "Vir OD 300";
  p.storages[0].size_bytes = 4 << 20;
  p.storages[1].size_bytes = 1 << 20;
  auto player = std::make_shared<EmulatedPlayer>("emu:s", p);
  for (uint32_t i = 0; i < 2; ++i) {
    oru_test::FileEntry f;
    // The shift binds looser than the plus and tighter than the or, so the two fids are 0x13 and
    // 0x23. The tests address the tracks by list position 0 and 1 instead.
    f.fid = (i + 1) << 4 | 3;
    f.name = "Track" + std::to_string(i) + ".mp3";
    f.title = "Title " + std::to_string(i);
    f.artist = "Artist";
    f.source = "Album";
    f.duration_ms = 183000;
    f.content = std::vector<uint8_t>(20000 + i, 7);
    player->AddFile(oru_test::MakeFlashFile(f));
  }
  return player;
}

std::shared_ptr<EmulatedPlayer> Zidu() {
  oru_test::PlayerPersonality p = oru_test::GranitePersonality(0x5202);
  p.name = "Oru Zidu 20";
  return std::make_shared<EmulatedPlayer>("emu:z", p);
}

// The size is only what the record claims. It is independent of the length of the host file, which
// lets a test claim a huge track with a tiny file on disk.
_AUDIODATA Track(const char* title, int size, int type = AudioTypeMp3) {
  _AUDIODATA t;
  t.Artist.Assign("Band");
  t.Album.Assign("Record");
  t.Title.Assign(title);
  t.Size = size;
  t.Length = 60;
  t.FileType = static_cast<uint8_t>(type);
  return t;
}

class ClassicDeviceTest : public ::testing::Test {
 protected:
  // Each test calls this first, since device_ is null until then. The emulated player is installed
  // before the driver makes its device, and the window class is registered before a window of that
  // class is created.
  void Use(std::shared_ptr<EmulatedPlayer> player) {
    player_ = std::move(player);
    oru_test::InstallEmulatedPlayers({player_});
    EXPECT_TRUE(windows_.RegisterClass("Progress", {}));
    window_ = windows_.CreateWindow("Progress", compat::kNoWindow,
                                    [](compat::Hwnd, uint32_t, uint32_t, int32_t) { return 0; });
    // The cast is unchecked and relies on this driver making that device type. The fixture keeps
    // the pointer but does not delete the object.
    device_ = static_cast<KernelDeviceOruSDK1*>(driver_.CreateDevice(KernelId(), KernelId()));
  }
  // Waits for a running upload before the hardware sources and the host files go, because the
  // worker may still be using both. The null check covers a test that ended before Use().
  void TearDown() override {
    if (device_) device_->WaitForUpload();
    oru::ResetHardwareSources();
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of its statement, so the file is complete on disk
  // before its path is handed to an upload.
  std::string HostFile(const std::string& name, size_t size) {
    fs::create_directories(dir_);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }
  // Returns copies of the messages sent to the progress window, in order. Posted messages and
  // those for other windows are left out.
  std::vector<compat::FakeWindowSystem::Record> Sent() {
    std::vector<compat::FakeWindowSystem::Record> sent;
    for (const auto& r : windows_.Records()) {
      if (r.kind == compat::FakeWindowSystem::Kind::kSent && r.window == window_) sent.push_back(r);
    }
    return sent;
  }

  // scoped_ is built from windows_, so windows_ has to be declared before it. Members are
  // destroyed in reverse order, so the driver goes before the window system.
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_{windows_};
  compat::Hwnd window_ = compat::kNoWindow;
  std::shared_ptr<EmulatedPlayer> player_;
  KernelDriverOruSDK1 driver_;
  KernelDeviceOruSDK1* device_ = nullptr;
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Tests in one process share the name, and TearDown empties it between them.
  fs::path dir_ = fs::temp_directory_path() / ("oru1-" + std::to_string(::getpid()));
};

TEST_F(ClassicDeviceTest, SSeriesSegmentsTracksAndIdentity) {
  Use(SSeries());
  EXPECT_EQ(driver_.GetDeviceCount(), 1);
  EXPECT_EQ(device_->IsOpen(), 0);
  device_->OpenDevice(0);
  ASSERT_EQ(device_->IsOpen(), 1);
  EXPECT_EQ(device_->GetModelName(), "Vir OD 300");
  EXPECT_EQ(device_->GetFirmwareVersion(), "1.12");
  EXPECT_EQ(device_->GetDeviceId(), "Vir OD 300 S-series");
  EXPECT_EQ(device_->HasMemorySegments(), 1);
  EXPECT_EQ(device_->HasTrackDatabase(), 0);
  KernelId id;
  // First and Next return how many items are left including the one just given, so two segments
  // count 2, 1, 0, and 0 means that no item was given. The track walk below counts the same way.
  EXPECT_EQ(device_->FirstMemorySegment(id), 2);
  EXPECT_EQ(id.Id[0], 0);
  EXPECT_EQ(device_->NextMemorySegment(id), 1);
  EXPECT_EQ(id.Id[0], 1);
  EXPECT_EQ(device_->NextMemorySegment(id), 0);
  EXPECT_EQ(device_->GetMemorySegmentName(KernelId(1)), "SD Card");
  EXPECT_EQ(device_->GetMemorySegmentName(KernelId(2)), "Unknown Memory Segment");
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(0)), "sbim");
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(1)), "sbsd");
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(2)), "misc");
  EXPECT_EQ(device_->GetSegmentCapacity(KernelId(0)), 4096);
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(0)), 2);
  EXPECT_EQ(device_->GetTotalCapacity(), 5120);
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(0)), 0);
  EXPECT_EQ(device_->FirstTrack(id), 2);
  EXPECT_EQ(id.Id[0], 0);
  EXPECT_EQ(device_->NextTrack(id), 1);
  EXPECT_EQ(id.Id[0], 1);
  EXPECT_EQ(device_->NextTrack(id), 0);
  EXPECT_EQ(device_->GetTrackTitle(KernelId(1)), "Title 1");
  EXPECT_EQ(device_->GetTrackFileType(KernelId(1)), AudioTypeMp3);
  // The player holds 183000 ms and the device answers in whole seconds.
  EXPECT_EQ(device_->GetTrackLength(KernelId(1)), 183);
  EXPECT_EQ(device_->GetTrackBitrate(KernelId(1)), 0);
  EXPECT_EQ(device_->IsTrackLocked(KernelId(1)), 0);
  EXPECT_EQ(device_->IsTrackPresent(KernelId(1)), 1);
  EXPECT_EQ(device_->IsTrackPresent(KernelId(2)), 0);
  // A position past the end gives an empty text, not an exception, while the player is idle.
  EXPECT_EQ(device_->GetTrackTitle(KernelId(7)), "");
  EXPECT_EQ(device_->MatchesModelName("SB"), 1);
  EXPECT_EQ(device_->MatchesModelName("Zidu"), 0);

  // Connect from the Zidu icon with an S-series attached.
  FixedText expected, actual;
  EXPECT_EQ(device_->VerifyDevice(KernelId(1), expected, actual), 0);
  EXPECT_EQ(expected.str(), std::string("Oru Zidu"));
  EXPECT_EQ(actual.str(), std::string("Vir OD 300"));
  EXPECT_EQ(device_->VerifyDevice(KernelId(0), expected, actual), 1);

  ASSERT_EQ(device_->DeleteTrack(KernelId(0)), 0);
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(0)), 1);
  // Asks the player itself, so the delete is proved there and not just in the device's own count.
  EXPECT_EQ(player_->Files(0).size(), 1u);
  device_->CloseDevice();
  EXPECT_EQ(device_->IsOpen(), 0);
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(ClassicDeviceTest, ZiduIgnoresSegmentChoice) {
  Use(Zidu());
  device_->OpenDevice(0);
  ASSERT_EQ(device_->IsOpen(), 1);
  EXPECT_EQ(device_->HasMemorySegments(), 0);
  EXPECT_EQ(device_->HasTrackDatabase(), 1);
  EXPECT_EQ(device_->GetLauncherSuffix(KernelId(1)), "rt");
  // With no segments to choose from, asking for segment 3 still answers 0.
  EXPECT_EQ(device_->SelectMemorySegment(KernelId(3)), 0);
  EXPECT_EQ(device_->MatchesModelName("Zidu"), 1);
  EXPECT_EQ(device_->MatchesModelName("SB"), 0);
}

TEST_F(ClassicDeviceTest, UploadRefusalsProgressAndBusy) {
  Use(SSeries());
  device_->OpenDevice(0);
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  KernelId out;
  EXPECT_EQ(device_->UploadTrack(HostFile("a.ogg", 100).c_str(), Track("Ogg", 100, AudioTypeOgg), out), 13);
  EXPECT_EQ(device_->Request->TransferErrorText.str(), std::string(kRefusedTypeDescription));
  // Space: the size in KiB plus 10 must be free in the selected segment.
  device_->SelectMemorySegment(KernelId(1));
  const int32_t free_kib = device_->GetSegmentFree(KernelId(1));
  // The claimed size is one KiB too much: with 1000 KiB free it is 991, and 991 plus 10 is 1001.
  // The host file has only 10 bytes, so the refusal comes from the record's size.
  EXPECT_EQ(device_->UploadTrack(HostFile("big.mp3", 10).c_str(), Track("Big", (free_kib - 9) * 1024), out), 8);

  // Has to be set before the upload starts, so that the transfer is sure to be still running
  // during the checks below.
  player_->PauseWriteAfterBlocks(1);
  const std::string path = HostFile("song.mp3", 40000);
  // Zero means the upload was started, not that it has finished.
  ASSERT_EQ(device_->UploadTrack(path.c_str(), Track("Song", 40000), out), 0);
  // The worker's progress messages are answered while this thread pumps.
  // Two minutes only bound a failure: the pause comes within milliseconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!player_->WaitUntilPaused(1ms) && std::chrono::steady_clock::now() < end) windows_.PumpMessages();
  // Tells a real pause from a loop that ended because its time ran out.
  ASSERT_TRUE(player_->WaitUntilPaused(0ms));
  // Meanwhile: a second upload is refused, the caches answer, the player is busy.
  EXPECT_EQ(device_->UploadTrack(path.c_str(), Track("Song", 40000), out), 11);
  EXPECT_EQ(device_->Request->TransferErrorText.str(), std::string(kClassicTransferRunningText));
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(1)), 0);  // changes only after success
  EXPECT_EQ(device_->GetModelName(), "Vir OD 300");
  // Segment 1 is still empty, and an idle player would give an empty text for a missing track, so
  // the exception comes from the running transfer.
  EXPECT_THROW(device_->GetTrackTitle(KernelId(0)), KernelDeviceException);
  device_->OpenDevice(0);
  EXPECT_EQ(device_->IsOpen(), 1);
  // The worker stays paused until this call, so waiting for the upload first would block.
  player_->Resume();
  device_->WaitForUpload();
  EXPECT_EQ(device_->GetSegmentItemCount(KernelId(1)), 1);
  // 40000 bytes are 39 whole KiB.
  EXPECT_EQ(device_->GetSegmentFree(KernelId(1)), free_kib - 39);
  EXPECT_EQ(player_->Files(1).size(), 1u);
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().message, kKernelDoneMessage);
  // The done message carries the result in lparam, and 0 is success.
  EXPECT_EQ(static_cast<int32_t>(sent.back().lparam), 0);
  bool progressed = false;
  for (const auto& r : sent) progressed |= r.message == kKernelProgressMessage;
  EXPECT_TRUE(progressed);
  EXPECT_EQ(player_->LockCount(), 0);
}

// Calls Progress directly, without opening the device. 50 of 200 is sent as 25 percent, while 200
// of 200 sends nothing, which leaves a single message.
TEST_F(ClassicDeviceTest, ProgressPercentages) {
  Use(SSeries());
  ASSERT_EQ(device_->SetProgressWindow(window_), 1);
  device_->Progress(50, 200);
  device_->Progress(200, 200);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, kKernelProgressMessage);
  EXPECT_EQ(sent[0].wparam, 25u);
}

// The player is unplugged after the device object exists. Opening then fails quietly, and the
// getters of a closed device answer with an empty text or 0.
TEST_F(ClassicDeviceTest, NoPlayerLeavesTheDeviceClosed) {
  Use(SSeries());
  player_->Unplug();
  device_->OpenDevice(0);
  EXPECT_EQ(device_->IsOpen(), 0);
  EXPECT_EQ(device_->GetModelName(), "");
  EXPECT_EQ(device_->GetTrackSize(KernelId(0)), 0);
}

}  // namespace
