// The one-call-at-a-time guard: every operation forwarded unchanged; a second call from another thread, or
// from inside a running call, refused at once with ORU_E_BUSY; the next call admitted after any result; and
// on the emulated player: a send paused inside the player refuses another thread's calls and finishes.
#include "orulib/api/device_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "tests/orulib/api/api_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

// Records each operation's name and first argument; `during` runs inside the next call.
class FakeDevice : public OruSimpleDevice {
 public:
  // The flag belongs to the caller and must outlive this object, because the destructor writes to
  // it.
  explicit FakeDevice(bool* destroyed) : destroyed_(destroyed) {}
  ~FakeDevice() override { *destroyed_ = true; }

  OruResult Configure(const std::vector<std::u16string>& types) override {
    return Call("Configure", types.size());
  }
  OruResult Close() override { return Call("Close", 0); }
  OruResult IsReady() override { return Call("IsReady", 0); }
  OruResult GetDeviceInfo(OruSimpleDeviceInfo* info) override {
    // Filling the output before recording the call lets the test see that the guard hands on the
    // caller's own pointer. The pointer must not be null here.
    info->product_id = 0x500E;
    return Call("GetDeviceInfo", 0);
  }
  OruResult GetStorageCount(uint32_t* count) override {
    *count = 2;
    return Call("GetStorageCount", 0);
  }
  OruResult GetStorageInfo(uint32_t storage, OruSimpleStorageInfo*) override { return Call("GetStorageInfo", storage); }
  OruResult GetFileCount(uint32_t storage, uint32_t*) override { return Call("GetFileCount", storage); }
  OruResult GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo*) override {
    // Two arguments are packed into one number so that a swapped pair shows: storage 1 and index 7
    // give 107, the reverse would give 701.
    return Call("GetFileInfo", storage * 100 + index);
  }
  OruResult GetFileInfoById(uint32_t fid, uint32_t generation, OruSimpleFileInfo*) override {
    return Call("GetFileInfoById", fid * 100 + generation);
  }
  OruResult GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo*) override {
    return Call("GetKeptFileInfo", info.fid);
  }
  OruResult CheckFileFits(uint32_t storage, const OruSimpleFileInfo&) override {
    return Call("CheckFileFits", storage);
  }
  OruResult FormatStorage(uint32_t storage, OruSimpleProgress*) override { return Call("FormatStorage", storage); }
  OruResult SendFile(uint32_t storage, SeekableStream*, OruSimpleFileInfo*, const std::u16string&,
                     OruSimpleProgress*, uint32_t*) override {
    return Call("SendFile", storage);
  }
  OruResult SendHostFile(uint32_t storage, const std::u16string& path, OruSimpleFileInfo*, const std::u16string&,
                         OruSimpleProgress*, uint32_t*) override {
    // The path is recorded by its length, so storage 1 with "/tmp/a" gives 106.
    return Call("SendHostFile", storage * 100 + path.size());
  }
  OruResult ReceiveFile(uint32_t fid, uint32_t, Stream*, OruSimpleProgress*) override {
    return Call("ReceiveFile", fid);
  }
  OruResult RewriteFileInfo(uint32_t fid, uint32_t, const OruSimpleFileInfo&) override {
    return Call("RewriteFileInfo", fid);
  }
  OruResult DeleteFile(uint32_t storage, uint32_t index, OruSimpleProgress*) override {
    return Call("DeleteFile", storage * 100 + index);
  }
  OruResult DeleteFileById(uint32_t fid, uint32_t, OruSimpleProgress*) override { return Call("DeleteFileById", fid); }
  OruResult GetDevicePrefs(OruSimpleDevicePrefs*) override { return Call("GetDevicePrefs", 0); }
  OruResult SetDevicePrefs(const OruSimpleDevicePrefs& prefs) override {
    return Call("SetDevicePrefs", prefs.owner_name.size());
  }
  OruResult SetTime() override { return Call("SetTime", 0); }
  OruResult GetPlaylist(uint32_t fid, uint32_t, std::vector<OruFileRef>*) override { return Call("GetPlaylist", fid); }
  OruResult CreatePlaylist(uint32_t storage, OruSimpleFileInfo*, const std::vector<OruFileRef>& entries,
                           OruSimpleProgress*) override {
    return Call("CreatePlaylist", storage * 100 + entries.size());
  }
  OruResult UpdatePlaylist(uint32_t fid, uint32_t, const std::vector<OruFileRef>& entries,
                           OruSimpleProgress*) override {
    return Call("UpdatePlaylist", fid * 100 + entries.size());
  }

  // Holds the calls that reached the device, in order. A call refused by the guard leaves no
  // entry, which is how the tests tell a refusal from a forwarded call that failed.
  std::vector<std::pair<std::string, uint64_t>> calls;
  std::function<void()> during;
  // Read after the hook has run, and kept for later calls until a test changes it.
  OruResult answer = ORU_S_OK;

 private:
  OruResult Call(const char* name, uint64_t argument) {
    calls.emplace_back(name, argument);
    // The exchange empties the hook before running it, so it fires for one call only. A nested
    // call that got through, or the next call from the test, would otherwise run it again.
    if (during) std::exchange(during, nullptr)();
    return answer;
  }
  bool* destroyed_;
};

// Puts a fake behind a guard that owns it. The raw pointer is for inspection and dangles once the
// guard is gone. The flag is declared before the guard so that it is still alive when the guard's
// destruction deletes the fake, and since the fake points at it, the struct has to stay where it
// was built.
struct Guarded {
  bool destroyed = false;
  FakeDevice* fake = nullptr;
  std::unique_ptr<OruSimpleDeviceGuard> guard;
  Guarded() {
    auto device = std::make_unique<FakeDevice>(&destroyed);
    fake = device.get();
    guard = std::make_unique<OruSimpleDeviceGuard>(std::move(device));
  }
};

TEST(DeviceGuard, ForwardsEveryOperationUnchanged) {
  Guarded g;
  OruSimpleDevice& d = *g.guard;
  OruSimpleDeviceInfo device_info;
  OruSimpleStorageInfo storage_info;
  OruSimpleFileInfo file_info;
  OruSimpleDevicePrefs prefs;
  // The size of this list is what the playlist calls record. The fake's GetPlaylist leaves it
  // alone, so it still has two entries when CreatePlaylist and UpdatePlaylist use it.
  std::vector<OruFileRef> entries = {{1, 2}, {3, 4}};
  uint32_t count = 0;
  EXPECT_EQ(d.Configure({u"tune", u"playlist"}), ORU_S_OK);
  EXPECT_EQ(d.Close(), ORU_S_OK);
  EXPECT_EQ(d.IsReady(), ORU_S_OK);
  EXPECT_EQ(d.GetDeviceInfo(&device_info), ORU_S_OK);
  EXPECT_EQ(device_info.product_id, 0x500E);
  EXPECT_EQ(d.GetStorageCount(&count), ORU_S_OK);
  EXPECT_EQ(count, 2u);
  d.GetStorageInfo(1, &storage_info);
  d.GetFileCount(1, &count);
  d.GetFileInfo(1, 7, &file_info);
  d.GetFileInfoById(5, 6, &file_info);
  file_info.fid = 3;
  OruSimpleFileInfo kept;
  d.GetKeptFileInfo(file_info, &kept);
  d.CheckFileFits(1, file_info);
  d.FormatStorage(1, nullptr);
  d.SendFile(1, nullptr, &file_info, u"", nullptr, nullptr);
  d.SendHostFile(1, u"/tmp/a", &file_info, u"", nullptr, nullptr);
  d.ReceiveFile(9, 1, nullptr, nullptr);
  d.RewriteFileInfo(8, 1, file_info);
  d.DeleteFile(1, 3, nullptr);
  d.DeleteFileById(7, 1, nullptr);
  d.GetDevicePrefs(&prefs);
  d.SetDevicePrefs({u"Owner"});
  d.SetTime();
  d.GetPlaylist(6, 1, &entries);
  d.CreatePlaylist(1, &file_info, entries, nullptr);
  d.UpdatePlaylist(4, 1, entries, nullptr);
  // Comparing the whole list checks order and number as well as arguments: an operation forwarded
  // twice, or to the wrong method, fails here. For example, fid 5 with generation 6 gives 506, and
  // fid 4 with two entries gives 402.
  const std::vector<std::pair<std::string, uint64_t>> want = {
      {"Configure", 2},      {"Close", 0},           {"IsReady", 0},         {"GetDeviceInfo", 0},
      {"GetStorageCount", 0}, {"GetStorageInfo", 1},  {"GetFileCount", 1},    {"GetFileInfo", 107},
      {"GetFileInfoById", 506}, {"GetKeptFileInfo", 3}, {"CheckFileFits", 1}, {"FormatStorage", 1},
      {"SendFile", 1},       {"SendHostFile", 106},
      {"ReceiveFile", 9},    {"RewriteFileInfo", 8}, {"DeleteFile", 103},    {"DeleteFileById", 7},
      {"GetDevicePrefs", 0}, {"SetDevicePrefs", 5},  {"SetTime", 0},         {"GetPlaylist", 6},
      {"CreatePlaylist", 102}, {"UpdatePlaylist", 402},
  };
  EXPECT_EQ(g.fake->calls, want);
}

TEST(DeviceGuard, AnyResultLeavesTheGuardFree) {
  Guarded g;
  // Failures and the non-error ORU_S_FALSE must both come back unchanged and release the guard. If
  // one left it held, the next round would get ORU_E_BUSY instead of its answer.
  for (OruResult answer : {ORU_E_FAIL, ORU_S_FALSE, ORU_E_BAD_INDEX, ORU_S_OK}) {
    g.fake->answer = answer;
    uint32_t count = 0;
    EXPECT_EQ(g.guard->GetFileCount(0, &count), answer);
  }
  EXPECT_EQ(g.fake->calls.size(), 4u);
}

TEST(DeviceGuard, ACallFromInsideACallIsRefused) {
  Guarded g;
  std::vector<OruResult> inner;
  // The hook runs on the calling thread while SendFile is still inside the guard, so the guard
  // must refuse re-entry by the same thread rather than wait for itself.
  g.fake->during = [&] {
    uint32_t count = 0;
    inner.push_back(g.guard->GetStorageCount(&count));
    inner.push_back(g.guard->Close());
  };
  EXPECT_EQ(g.guard->SendFile(0, nullptr, nullptr, u"", nullptr, nullptr), ORU_S_OK);
  EXPECT_EQ(inner, (std::vector<OruResult>{ORU_E_BUSY, ORU_E_BUSY}));
  // Only SendFile reached the fake. The Close after this line shows that the refused inner calls
  // did not leave the guard held.
  EXPECT_EQ(g.fake->calls.size(), 1u);
  EXPECT_EQ(g.guard->Close(), ORU_S_OK);
}

TEST(DeviceGuard, AnotherThreadIsRefusedAtOnceWhileACallRuns) {
  Guarded g;
  // One promise reports that the first call is inside the fake, the other keeps it there. Without
  // the first, the calls below could arrive before FormatStorage and be admitted.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  g.fake->during = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread first([&] { EXPECT_EQ(g.guard->FormatStorage(0, nullptr), ORU_S_OK); });
  entered.get_future().wait();
  uint32_t count = 0;
  OruSimpleFileInfo info;
  EXPECT_EQ(g.guard->GetStorageCount(&count), ORU_E_BUSY);
  EXPECT_EQ(g.guard->GetFileInfo(0, 0, &info), ORU_E_BUSY);
  EXPECT_EQ(g.guard->SetTime(), ORU_E_BUSY);
  // Must come before the join, since the first thread waits for it inside the fake.
  release.set_value();
  first.join();
  EXPECT_EQ(g.guard->GetStorageCount(&count), ORU_S_OK);
  // The two entries are FormatStorage and the last GetStorageCount; the three refused calls added
  // none.
  EXPECT_EQ(g.fake->calls.size(), 2u);
}

TEST(DeviceGuard, DestructionDeletesTheDevice) {
  Guarded g;
  g.guard.reset();
  // The flag lives in the struct, not in the fake, so it can be read after the deletion.
  EXPECT_TRUE(g.destroyed);
}

// ---- On the emulated player ----

using GuardOnPlayer = ApiTest;

TEST_F(GuardOnPlayer, ASendPausedInThePlayerRefusesOtherThreadsAndFinishes) {
  auto device = OpenDevice();
  uint32_t before = 0;
  ASSERT_EQ(device->GetFileCount(0, &before), ORU_S_OK);

  // This is 49252 bytes, three whole clusters and 100 bytes more, so the content does not end on a
  // cluster boundary.
  const Bytes content = Content(3 * 16384 + 100, 7);
  player_->PauseWriteAfterBlocks(1);
  // Starts as a failure so that the check after the join passes only if SendFile returned success.
  // The sender thread writes this and the file info, so both are read only after the join.
  OruResult sent = ORU_E_FAIL;
  OruSimpleFileInfo info;
  info.name = info.title = "Paused";
  info.type = "tune";
  info.codec = "mp3";
  info.length = static_cast<uint32_t>(content.size());
  // The temporary returned by Source lives until the end of the full expression, which covers the
  // whole SendFile call.
  std::thread sender([&] { sent = device->SendFile(0, Source(content).get(), &info, u"", nullptr, nullptr); });
  // The refusals below prove something only while the send is known to be held inside the player.
  ASSERT_TRUE(player_->WaitUntilPaused(std::chrono::minutes(2)));

  uint32_t count = 0;
  OruSimpleFileInfo other;
  EXPECT_EQ(device->GetStorageCount(&count), ORU_E_BUSY);
  EXPECT_EQ(device->GetFileInfo(0, 0, &other), ORU_E_BUSY);
  EXPECT_EQ(device->DeleteFile(0, 0, nullptr), ORU_E_BUSY);
  // The sender cannot finish while the player is paused, so resuming has to precede the join.
  player_->Resume();
  sender.join();

  EXPECT_EQ(sent, ORU_S_OK);
  ASSERT_TRUE(player_->FindFile(info.fid).has_value());
  EXPECT_EQ(player_->FindFile(info.fid)->content, content);
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  // Exactly one more file shows that the refused DeleteFile removed nothing and that the device's
  // count includes the new file.
  EXPECT_EQ(count, before + 1);
  ExpectPlayerClean();
  ExpectCachesTrue(*device);
}

TEST_F(GuardOnPlayer, AProgressCallbackCallingBackInIsRefusedAndTheSendGoesOn) {
  auto device = OpenDevice();
  RecordingProgress progress;
  std::vector<OruResult> inner;
  // The callback runs while SendFile holds the guard. It answers ORU_S_OK whatever the inner call
  // returned, so a refusal inside the callback does not by itself stop the send.
  progress.answer = [&](uint64_t, uint64_t) {
    uint32_t count = 0;
    inner.push_back(device->GetStorageCount(&count));
    return ORU_S_OK;
  };
  OruSimpleFileInfo info;
  info.name = info.title = "Called back";
  info.type = "tune";
  info.codec = "mp3";
  info.length = 40000;
  const Bytes content = Content(40000, 3);
  ASSERT_EQ(device->SendFile(0, Source(content).get(), &info, u"", &progress, nullptr), ORU_S_OK);
  // Without this check, a send that reported no progress would pass the next comparison with two
  // empty lists.
  ASSERT_FALSE(inner.empty());
  // The number of progress calls is not fixed, so the expected list takes its size from what was
  // recorded, and each entry must be ORU_E_BUSY.
  EXPECT_EQ(inner, std::vector<OruResult>(inner.size(), ORU_E_BUSY));
  EXPECT_EQ(player_->FindFile(info.fid)->content, content);
  ExpectPlayerClean();
}

}  // namespace
}  // namespace oru_test
