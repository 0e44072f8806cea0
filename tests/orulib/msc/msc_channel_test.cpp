// The mass-storage channel against an emulated player over a disk image: the lazy open order, the
// database commit and rebuild, files end to end, and the refusals that touch nothing.
#include "orulib/msc/msc_channel.h"

#include <gtest/gtest.h>

#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/platform_bridge.h"
#include "tests/orulib/msc/emulated_player_fixture.h"

namespace oru_test {
namespace {

using oru::OruResult;

class Recorder : public oru::OruEnumCallback {
 public:
  bool OnItem(const oru::OruInfoBase& info) override {
    fids.push_back(info.GetUInt32("fid"));
    return true;
  }
  std::vector<uint32_t> fids;
};

oru::RefPtr<oru::BufferStream> Source(const std::string& bytes) {
  auto s = oru::MakeRef<oru::BufferStream>();
  uint32_t n = 0;
  s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  s->Seek(0);
  return s;
}

oru::OruInfoFile Track(uint32_t fid, size_t length) {
  oru::OruInfoFile info;
  info.SetInt("fid", static_cast<int32_t>(fid));
  info.GetRecord()->SetString("type", "tune");
  info.GetRecord()->SetString("title", "Song");
  info.SetInt("length", static_cast<int32_t>(length));
  return info;
}

class MscChannelTest : public EmulatedPlayerTest {
 protected:
  void SetUp() override {
    EmulatedPlayerTest::SetUp();
    image_ = folder_ + "/disk.img";
    MakeSparseImage(image_, 128 * kMiB);
    LayOutPlayerDisk(image_, 128 * kMiB);
    player_ = std::make_shared<EmulatedMscPlayer>("emu:msc", image_, kMscProductId);
    auto hardware = std::make_unique<EmulatedHardware>(player_);
    ASSERT_EQ(hardware->Open(), oru::ORU_S_OK);
    channel_ = std::make_unique<oru::OruChannelMsc>(std::move(hardware), kMscProductId);
  }
  void TearDown() override {
    channel_.reset();
    oru::ReleaseRPlatform();
    EmulatedPlayerTest::TearDown();
  }
  void PutDatabase() { ASSERT_EQ(WriteVolumeFile(image_, 2, "var/smalldb", DefaultDatabaseImage()), 0); }
  // The custom commands of the transcript ("CUSTOM 4" ...), and whether any sector was read or written.
  std::vector<std::string> Customs() {
    std::vector<std::string> out;
    for (const MscCommand& c : player_->CommandLog()) {
      if (c.kind == MscCommand::kCustom) out.push_back("CUSTOM " + std::to_string(c.code));
      if (c.kind == MscCommand::kScsi && (c.code == 0x28 || c.code == 0x2A) &&
          (out.empty() || out.back() != "sectors")) {
        out.push_back("sectors");
      }
    }
    return out;
  }

  std::unique_ptr<oru::OruChannelMsc> channel_;
};

TEST_F(MscChannelTest, StatusPingsWithoutTakingTheDiskAndRefusalsSendNothing) {
  EXPECT_EQ(channel_->GetStatus(), oru::DEVICE_FOUND_READY);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 4"});
  EXPECT_FALSE(player_->BusHeld());
  player_->ClearLog();
  oru::OruInfoPrefs prefs;
  std::vector<uint32_t> list;
  oru::OruInfoBase info;
  oru::BufferStream sink;
  EXPECT_EQ(channel_->GetDevicePrefs(&prefs), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->SetDevicePrefs(prefs), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->TestTuneFrequency(9000), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->Spare27(1), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->GetIdList(&list), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->SendAndConfirm(1, 2), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->GetDiskIdentity(&info), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->ReadRawDatabase(&sink), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->Spare40(0), 0);
  EXPECT_TRUE(player_->CommandLog().empty());

  player_->Unplug();
  EXPECT_EQ(channel_->GetStatus(), oru::DEVICE_NOT_FOUND);
}

TEST_F(MscChannelTest, FilesGoThroughTheDatabaseAndACommitReachesThePlayer) {
  PutDatabase();
  Recorder files;
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_TRUE(files.fids.empty());
  // The bus is taken before the first sector moves; the database needed no rebuild.
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 1", "sectors"}));
  EXPECT_TRUE(channel_->BusHeld());

  const std::string content(70000, 'm');
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, content.size()), Source(content).get(), nullptr), 0);
  EXPECT_EQ(channel_->SendFile(0, Track(0x120, content.size()), Source(content).get(), nullptr),
            oru::ORU_E_FILE_EXISTS);
  EXPECT_EQ(channel_->SendFile(1, Track(0x130, 1), Source("x").get(), nullptr), oru::ORU_E_BAD_INDEX);
  oru::OruInfoFile empty;
  EXPECT_EQ(channel_->SendFile(0, empty, Source("").get(), nullptr), oru::ORU_E_BAD_INDEX);
  EXPECT_TRUE(channel_->Database().IsDirty());
  ASSERT_EQ(channel_->Commit(true), 0);
  EXPECT_FALSE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->BusHeld());

  // A change left dirty: the destructor commits it (sectors), gives the bus back (CUSTOM 2) and then
  // closes the connection.
  ASSERT_EQ(channel_->SendFile(0, Track(0x130, 3), Source("abc").get(), nullptr), 0);
  player_->ClearLog();
  channel_.reset();
  EXPECT_EQ(Customs(), (std::vector<std::string>{"sectors", "CUSTOM 2"}));
  EXPECT_FALSE(player_->IsOpen());
  oru::ReleaseRPlatform();
  EXPECT_EQ(ReadVolumeFile(image_, 2, "fids0/_00000/120"), std::vector<uint8_t>(content.begin(), content.end()));
  EXPECT_EQ(ReadVolumeFile(image_, 2, "fids0/_00000/131"),
            [] { const std::string t = "fid=304\ntype=tune\ntitle=Song\nlength=3\n"; return std::vector<uint8_t>(t.begin(), t.end()); }());
  EXPECT_FALSE(ReadVolumeFile(image_, 2, "var/smalldbtemp"));
  const auto image = ReadVolumeFile(image_, 2, "var/smalldb");
  ASSERT_TRUE(image);
  auto db = oru::MakeRef<oru::MemoryDB>(8, 3);
  ASSERT_EQ(db->Load(Source(std::string(image->begin(), image->end())).get(), false), 0);
  for (int32_t fid : {0x120, 0x130}) {
    oru::RefPtr<oru::Recordset> rs;
    EXPECT_EQ(db->GetRecord(&rs, fid), 0) << fid;
  }
}

TEST_F(MscChannelTest, AMissingDatabaseIsRebuiltOnceByThePlayer) {
  Recorder files;
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_EQ(player_->Rebuilds(), 1);
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 1", "sectors", "CUSTOM 2", "CUSTOM 12", "CUSTOM 1",
                                                 "sectors"}));
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_EQ(player_->Rebuilds(), 1);
}

TEST_F(MscChannelTest, AFailedCommitIsReportedAndKeepsTheDisk) {
  PutDatabase();
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, 5), Source("hello").get(), nullptr), 0);
  MscFaults faults;
  faults.fail[0x2A] = 1000;  // every WRITE(10)
  player_->SetFaults(faults);
  EXPECT_LT(channel_->Commit(false), 0);
  EXPECT_TRUE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->BusHeld());
  EXPECT_LT(channel_->Close(), 0);
  EXPECT_LT(channel_->Reopen(0), 0);
  EXPECT_TRUE(channel_->VolumeInstalled());
  EXPECT_LT(channel_->EnableExternalHardwareAccess(true), 0);
  EXPECT_TRUE(player_->IsOpen());
}

TEST_F(MscChannelTest, TakingTheHardwareBackTriesFifteenTimes) {
  ASSERT_EQ(channel_->EnableExternalHardwareAccess(true), 0);
  EXPECT_FALSE(player_->IsOpen());
  EmulatedHardware other(player_);
  ASSERT_EQ(other.Open(), oru::ORU_S_OK);
  const int64_t before = oru::CurrentOruClock().Now().ToMilliseconds();
  EXPECT_EQ(channel_->EnableExternalHardwareAccess(false), oru::ORU_E_BUSY);
  EXPECT_EQ(oru::CurrentOruClock().Now().ToMilliseconds() - before, 14 * 200);
  other.Close();
  EXPECT_EQ(channel_->EnableExternalHardwareAccess(false), 0);
  EXPECT_TRUE(player_->IsOpen());
}

}  // namespace
}  // namespace oru_test
