// The emulated players' kept state: what a player took through the device API is saved in its folder at
// each change and put back into a new player of the same path; a save writes only new contents, and a save
// stopped part-way leaves the last state whole.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/orulib/api/api_fixture.h"
#include "testsupport/oru/emulator_state.h"

namespace oru_test {
namespace {

namespace fs = std::filesystem;
using namespace oru;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

bool SameFiles(const std::vector<EmulatedFile>& a, const std::vector<EmulatedFile>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].storage != b[i].storage || a[i].descriptor != b[i].descriptor || a[i].content != b[i].content) return false;
  }
  return true;
}

class KeptState : public ApiTest {
 protected:
  KeptState() {
    root_ = fs::temp_directory_path() / ("ferrow-kept-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = std::make_shared<EmulatorStateFolder>(root_ / "state");
  }
  ~KeptState() override { fs::remove_all(root_); }

  // A player as a new process makes it from the same configuration, with the folder's state put back.
  std::shared_ptr<EmulatedPlayer> Reloaded() {
    auto player = std::make_shared<EmulatedPlayer>("emu:api", ApiPersonality());
    AddApiFiles(*player);
    EmulatorStateFolder(root_ / "state").Restore({player});
    return player;
  }
  std::set<std::string> Contents() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "state")) {
      if (entry.path().extension() == ".bin") names.insert(entry.path().filename().string());
    }
    return names;
  }
  OruSimpleFileInfo SendTune(OruSimpleDevice& device, const char* title, size_t size) {
    OruSimpleFileInfo info;
    info.name = std::string(title) + ".mp3";
    info.title = title;
    info.type = "tune";
    info.codec = "mp3";
    info.length = static_cast<uint32_t>(size);
    auto source = Source(Content(size, 9));
    EXPECT_EQ(device.SendFile(0, source.get(), &info, u"", nullptr, nullptr), ORU_S_OK);
    return info;
  }

  fs::path root_;
  std::shared_ptr<EmulatorStateFolder> folder_;
};

TEST_F(KeptState, WhatThePlayerTookIsPutBackIntoANewPlayerOfThePath) {
  folder_->Restore({player_});  // nothing kept yet: the configuration stands
  EXPECT_EQ(player_->Files(0).size(), 7u);
  folder_->SaveEveryChange({player_});
  auto device = OpenDevice();
  const OruSimpleFileInfo sent = SendTune(*device, "Sent", 30000);
  ASSERT_EQ(device->DeleteFileById(kTuneB, 6, nullptr), ORU_S_OK);
  OruSimpleDevicePrefs prefs;
  prefs.owner_name = u"Someone";
  ASSERT_EQ(device->SetDevicePrefs(prefs), ORU_S_OK);
  device.reset();

  struct stat folder {};
  ASSERT_EQ(::stat((root_ / "state").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const auto again = Reloaded();
  EXPECT_TRUE(SameFiles(again->Files(0), player_->Files(0)));
  EXPECT_TRUE(SameFiles(again->Files(1), player_->Files(1)));
  EXPECT_TRUE(again->FindFile(sent.fid).has_value());
  EXPECT_FALSE(again->FindFile(kTuneB).has_value());
  EXPECT_EQ(again->Prefs(), player_->Prefs());
  EXPECT_EQ(again->Clock(), player_->Clock());

  // A start afresh forgets it all.
  folder_->Remove();
  EXPECT_FALSE(fs::exists(root_ / "state"));
  EXPECT_EQ(Reloaded()->Files(0).size(), 7u);
}

TEST_F(KeptState, ASaveWritesTheNewContentsOnlyAndDropsThoseNoLongerNamed) {
  folder_->Save({player_});
  const std::set<std::string> first = Contents();
  EXPECT_EQ(first.size(), 8u);
  folder_->SaveEveryChange({player_});
  auto device = OpenDevice();
  SendTune(*device, "Sent", 20000);
  std::set<std::string> now = Contents();
  EXPECT_EQ(now.size(), 9u);
  EXPECT_TRUE(std::includes(now.begin(), now.end(), first.begin(), first.end()));
  ASSERT_EQ(device->DeleteFileById(kTuneC, 7, nullptr), ORU_S_OK);
  EXPECT_EQ(Contents().size(), 8u);
  // A new folder object over the same folder knows what it holds: a save writes nothing again.
  device.reset();
  EmulatorStateFolder other(root_ / "state");
  const auto again = Reloaded();
  now = Contents();
  other.Restore({again});
  other.Save({again});
  EXPECT_EQ(Contents(), now);
}

// A stop after a content was written but before the index, or while the index was written, leaves the last
// index and every content it names; the next save removes what the stop left.
TEST_F(KeptState, AStopPartWayLeavesTheLastStateWhole) {
  folder_->Save({player_});
  WriteBytes(root_ / "state" / "999.bin", Content(100, 1));
  WriteBytes(root_ / "state" / "state.json.part", Content(10, 2));
  const auto again = Reloaded();
  EXPECT_TRUE(SameFiles(again->Files(0), player_->Files(0)));
  EmulatorStateFolder(root_ / "state").Save({again});
  EXPECT_FALSE(fs::exists(root_ / "state" / "999.bin"));
  EXPECT_FALSE(fs::exists(root_ / "state" / "state.json.part"));
}

TEST_F(KeptState, ABadStateOrAFolderOpenToOthersIsRefused) {
  folder_->Save({player_});
  const std::string index = ReadHostFile(root_ / "state" / "state.json");
  const auto content = index.find("\"content\": \"");
  ASSERT_NE(content, std::string::npos);
  const size_t name_at = content + 12;
  const std::string name = index.substr(name_at, index.find('"', name_at) - name_at);
  const struct {
    const char* what;
    std::string index;
  } kCases[] = {
      {"not JSON", "{"},
      {"no players", "{}"},
      {"a content outside the folder", std::string(index).replace(name_at, name.size(), "../x.bin")},
      {"a missing content", std::string(index).replace(name_at, name.size(), "12345.bin")},
      {"a short descriptor", std::string(index).replace(index.find("\"descriptor\": \"") + 15, 2, "")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBytes(root_ / "state" / "state.json", std::vector<uint8_t>(c.index.begin(), c.index.end()));
    EXPECT_THROW(Reloaded(), std::runtime_error);
  }
  fs::permissions(root_ / "state", fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_THROW(folder_->Save({player_}), std::runtime_error);
}

}  // namespace
}  // namespace oru_test
