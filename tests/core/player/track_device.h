// A device with a few tracks for the track-name, stream and volume tests: the operations those use
// answer from the members; every other one records and answers as RecordingDevice does.
#pragma once

#include <map>
#include <string>

#include "core/device/device_exception.h"
#include "core/device/recording_device.h"

class TrackDevice : public RecordingDevice {
 public:
  struct Entry {
    _AUDIODATA data;
    std::string name;      // GetTrackName
    std::string localPath; // GetArtworkPath
  };
  std::map<int32_t, Entry> tracks;  // by the first id word
  int32_t hasDatabase = 1;
  int32_t playsOnComputer = 0;
  std::string code = "km";
  int32_t volume = 50;
  bool failing = false;         // every operation below throws
  int32_t failAfterInfos = -1;  // GetTrackInfo throws after this many calls (-1: never)
  std::vector<int32_t> volumesSet;
  int spareCalls = 0;

  static _AUDIODATA Record(const char* artist, const char* album, const char* title, int32_t number,
                           int32_t type = AudioTypeMp3) {
    _AUDIODATA r;
    r.Artist.Assign(artist);
    r.Album.Assign(album);
    r.Title.Assign(title);
    r.TrackNumber = number;
    r.FileType = static_cast<uint8_t>(type);
    return r;
  }

  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    Check();
    if (failAfterInfos == 0) Fail();
    if (failAfterInfos > 0) --failAfterInfos;
    auto it = tracks.find(id.Id[0]);
    if (it == tracks.end()) return 0;
    record = it->second.data;
    return 1;
  }
  int32_t HasTrackDatabase() override { Check(); return hasDatabase; }
  int32_t CanPlayOnComputer() override { Check(); return playsOnComputer; }
  std::string GetTrackName(const KernelId& id) override {
    Check();
    return tracks[id.Id[0]].name;
  }
  std::string GetArtworkPath(const KernelId& id) override {
    Check();
    return tracks[id.Id[0]].localPath;
  }
  std::string GetLauncherSuffix(const KernelId&) override { Check(); return code; }
  int32_t GetVolume() override { Check(); return volume; }
  int32_t SetVolume(int32_t value) override {
    Check();
    volumesSet.push_back(value);
    return 1;
  }
  void Spare9060() override {
    Check();
    ++spareCalls;
  }

 private:
  void Check() {
    if (failing) Fail();
  }
  [[noreturn]] static void Fail() { throw KernelDeviceException(0x80004005u, "Manager", "not running"); }
};
