// The device API on an emulated Stellan flash player (0x500E) found through discovery, on the virtual clock,
// with the player's flash file system counting whole clusters as the Stellan predictor does. The player
// holds, on storage 0: three tunes, a tune without a generation, a data file ("binary"), a "taxi" file and
// a playlist of the three tunes; on storage 1: one tune. Helpers take a snapshot of everything a device
// object reports, so that a device's caches can be compared with a fresh enumeration. Byte helpers
// (Content, Source, Written) are the channel tests'.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orulib/api/device_list.h"
#include "orulib/api/simple_device.h"
#include "orulib/base/text.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/transport/hardware_source.h"
#include "tests/orulib/channels/channel_fixture.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {

// Fids of the player's files.
inline constexpr uint32_t kTuneA = 0x10, kTuneB = 0x20, kTuneC = 0x30, kTuneNoGen = 0x40, kData = 0x50,
                          kTaxi = 0x60, kList = 0x70, kCardTune = 0x4010;
inline constexpr uint32_t kStellanCluster = 16384;

inline PlayerPersonality ApiPersonality() {
  PlayerPersonality p = FlashPersonality(0x500E);
  p.cluster_size = kStellanCluster;
  return p;
}

inline void AddApiFiles(EmulatedPlayer& player) {
  const auto tune = [](uint32_t fid, uint32_t generation, const char* title, size_t size) {
    FileEntry f;
    f.fid = fid;
    f.generation = generation;
    f.name = std::string(title) + ".mp3";
    f.title = title;
    f.artist = "Artist";
    f.source = "Album";
    f.directory = "\\Music";
    f.duration_ms = 183000;
    f.content = Content(size, static_cast<uint8_t>(fid));
    return f;
  };
  player.AddFile(MakeFlashFile(tune(kTuneA, 5, "Alpha", 20000)));
  player.AddFile(MakeFlashFile(tune(kTuneB, 6, "Beta", 5000)));
  player.AddFile(MakeFlashFile(tune(kTuneC, 7, "Gamma", 40000)));
  player.AddFile(MakeFlashFile(tune(kTuneNoGen, 0, "Delta", 1000)));
  FileEntry data;
  data.fid = kData;
  data.generation = 0;
  data.type = "binary";
  data.name = "notes.txt";
  data.content = Content(3000, 1);
  player.AddFile(MakeFlashFile(data));
  FileEntry taxi = data;
  taxi.fid = kTaxi;
  taxi.type = "taxi";
  taxi.name = "contacts.vcf";
  player.AddFile(MakeFlashFile(taxi));
  FileEntry list;
  list.fid = kList;
  list.generation = 9;
  list.type = "playlist";
  list.name = "Mix";
  list.playlist = {{kTuneA, 5}, {kTuneB, 6}, {kTuneC, 7}};
  player.AddFile(MakeFlashFile(list));
  FileEntry card = tune(kCardTune, 3, "Card", 17000);
  card.storage = 1;
  player.AddFile(MakeFlashFile(card));
}

// The three types the Manager lists.
inline const std::vector<std::u16string> kManagerTypes = {u"tune", u"playlist", u"taxi"};

// Everything a device object reports: storages, listed files per storage, and every listed playlist's
// entries.
struct Snapshot {
  std::vector<oru::OruSimpleStorageInfo> storages;
  std::vector<std::vector<oru::OruSimpleFileInfo>> files;
  std::map<uint32_t, std::vector<oru::OruFileRef>> playlists;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline Snapshot Take(oru::OruSimpleDevice& device) {
  Snapshot s;
  uint32_t storages = 0;
  EXPECT_EQ(device.GetStorageCount(&storages), oru::ORU_S_OK);
  for (uint32_t i = 0; i < storages; ++i) {
    oru::OruSimpleStorageInfo info;
    EXPECT_EQ(device.GetStorageInfo(i, &info), oru::ORU_S_OK);
    s.storages.push_back(info);
    uint32_t count = 0;
    EXPECT_EQ(device.GetFileCount(i, &count), oru::ORU_S_OK);
    s.files.emplace_back();
    for (uint32_t j = 0; j < count; ++j) {
      oru::OruSimpleFileInfo file;
      EXPECT_EQ(device.GetFileInfo(i, j, &file), oru::ORU_S_OK);
      s.files.back().push_back(file);
      if (file.type == "playlist") {
        EXPECT_EQ(device.GetPlaylist(file.fid, file.fid_generation, &s.playlists[file.fid]), oru::ORU_S_OK);
      }
    }
  }
  return s;
}

inline std::string Describe(const Snapshot& s) {
  std::string out;
  for (size_t i = 0; i < s.storages.size(); ++i) {
    out += oru::StringPrintf("storage %zu: used %llu free %llu\n", i,
                             static_cast<unsigned long long>(s.storages[i].used_in_bytes),
                             static_cast<unsigned long long>(s.storages[i].free_in_bytes));
    for (const auto& f : s.files[i]) {
      out += oru::StringPrintf("  %#x/%u %s len %u %s\n", f.fid, f.fid_generation,
                               f.type.c_str(), f.length, f.title.c_str());
    }
  }
  for (const auto& [fid, entries] : s.playlists) {
    out += oru::StringPrintf("playlist %#x:", fid);
    for (const auto& e : entries) out += oru::StringPrintf(" %#x/%u", e.fid, e.fid_generation);
    out += "\n";
  }
  return out;
}

// Records every progress call; `answer` (when set) decides the answer.
class RecordingProgress : public oru::OruSimpleProgress {
 public:
  oru::OruResult Progress(uint64_t done, uint64_t total) override {
    calls.emplace_back(done, total);
    return answer ? answer(done, total) : oru::ORU_S_OK;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::function<oru::OruResult(uint64_t, uint64_t)> answer;
};

class ApiTest : public ::testing::Test {
 protected:
  ApiTest() : player_(std::make_shared<EmulatedPlayer>("emu:api", ApiPersonality())) {
    AddApiFiles(*player_);
    InstallEmulatedPlayers({player_});
  }
  ~ApiTest() override {
    player_->Resume();
    oru::ResetHardwareSources();
  }

  // A new device object on the player through the enumeration entry.
  std::unique_ptr<oru::OruSimpleDevice> OpenDevice(const std::vector<std::u16string>& types = kManagerTypes) {
    std::unique_ptr<oru::OruObjectCollection> list;
    EXPECT_EQ(oru::EnumerateDevices(&list), oru::ORU_S_OK);
    std::unique_ptr<oru::OruSimpleDevice> device;
    if (list) {
      EXPECT_EQ(list->GetDevice(0, &device), oru::ORU_S_OK);
    }
    if (device && !types.empty()) {
      EXPECT_EQ(device->Configure(types), oru::ORU_S_OK);
    }
    return device;
  }

  // What a fresh device object reads from the player.
  Snapshot Fresh() {
    auto device = OpenDevice();
    return device ? Take(*device) : Snapshot{};
  }

  // The caches of `device` describe the player exactly as a fresh enumeration does.
  void ExpectCachesTrue(oru::OruSimpleDevice& device) {
    const Snapshot cached = Take(device);
    const Snapshot fresh = Fresh();
    EXPECT_TRUE(cached == fresh) << "cached:\n" << Describe(cached) << "fresh:\n" << Describe(fresh);
  }

  // The player is left as a clean host leaves it.
  void ExpectPlayerClean() {
    EXPECT_TRUE(player_->IsIdle());
    EXPECT_EQ(player_->LockCount(), 0);
    EXPECT_FALSE(player_->IsOpen());
    EXPECT_EQ(player_->ProtocolErrors(), std::vector<std::string>{});
  }

  ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
};

}  // namespace oru_test
