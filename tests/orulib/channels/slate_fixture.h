// A Slate channel on the emulated catalogue player (0x5220), with the helpers the Slate tests share: file
// records, the player's files and catalogue, and the catalogue the player holds, read back with the codec.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/channels/slate_channel.h"
#include "orulib/device/record.h"
#include "tests/orulib/channels/channel_fixture.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {

// A tune's record as the device API hands it to the channel.
inline oru::OruInfoFile SlateTune(uint32_t fid, size_t length, const std::string& title) {
  oru::OruInfoFile info;
  oru::RefPtr<oru::OruRecord> r = info.GetRecord();
  r->SetInt64("fid", fid);
  r->SetInt64("length", static_cast<int64_t>(length));
  r->SetInt64("fid_generation", 9);
  r->SetString("type", "tune");
  r->SetString("codec", "mp3");
  r->SetString("name", title + ".mp3");
  r->SetString("title", title);
  r->SetString("artist", "Artist");
  r->SetString("source", "Album");
  r->SetString("bitrate", "fs128");
  return info;
}

// One record of a catalogue as the codec lists it.
struct Listed {
  uint32_t fid;
  std::string title, type;
  int64_t length;
  bool operator==(const Listed&) const = default;
};

inline void PrintTo(const Listed& l, std::ostream* os) {
  *os << "{0x" << std::hex << l.fid << std::dec << " " << l.title << " " << l.type << " " << l.length << "}";
}

// The records of a catalogue image in the codec's order; fails the test when the image is refused.
inline std::vector<Listed> CatalogueOf(const std::vector<uint8_t>& image) {
  oru::SlateDatabase database;
  EXPECT_EQ(database.Load(image.data(), static_cast<uint32_t>(image.size())), oru::ORU_S_OK);
  std::vector<Listed> out;
  database.Enumerate(
      [](void* context, void*, oru::RefPtr<oru::OruRecord> r) {
        static_cast<std::vector<Listed>*>(context)->push_back(
            {static_cast<uint32_t>(r->GetInt64("fid")), r->GetString("title"), r->GetString("type"),
             r->GetInt64("length")});
      },
      &out, nullptr);
  return out;
}

// Collects the files of a listing.
class SlateFiles : public oru::OruEnumCallback {
 public:
  bool OnItem(const oru::OruInfoBase& info) override {
    listed.push_back({info.GetUInt32("fid"), info.GetString("title"), info.GetString("type"), info.GetInt64("length")});
    return stop_after < 0 || static_cast<int>(listed.size()) < stop_after;
  }
  std::vector<Listed> listed;
  int stop_after = -1;
};

class SlateTest : public ChannelTest {
 protected:
  explicit SlateTest(PlayerPersonality p = SlatePersonality()) : ChannelTest(std::move(p)) {}

  std::unique_ptr<oru::OruChannelSlate> OpenSlate() { return Open<oru::OruChannelSlate>(); }

  // A file on the player and, unless `catalogued` is false, in the catalogue it starts with.
  void AddFile(const FileEntry& entry, bool catalogued = true) {
    player_->AddFile(MakeFlashFile(entry));
    if (catalogued) catalogued_.push_back(entry);
    player_->SetDatabase(SlateCatalogue(catalogued_));
  }
  FileEntry Entry(uint16_t storage, uint32_t fid, const std::string& title, const std::string& type = "tune") {
    FileEntry s;
    s.storage = storage, s.fid = fid, s.name = title, s.title = title, s.type = type;
    s.content = Content(1000 + fid % 1000, static_cast<uint8_t>(fid));
    return s;
  }
  std::vector<Listed> PlayerCatalogue() { return CatalogueOf(player_->Database()); }

  std::vector<FileEntry> catalogued_;
};

}  // namespace oru_test
