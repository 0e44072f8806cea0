// What the option page tests share: a private world (settings store of the edition, working folder,
// XDG folders of the test's own), scripted boxes, menus and a device whose answers the test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/ui_services.h"
#include "core/device/recording_device.h"
#include "explorer/options/playback_software.h"
#include "explorer/session/namespace_device.h"
#include "tests/explorer/explorer_world.h"

namespace options_test {

using Lines = std::vector<std::string>;

// A device with settable capabilities and a track list for the album art scan.
class OptionsDevice : public RecordingDevice {
 public:
  // Each int is the answer of one capability query below, 1 for yes and 0 for no. A test changes
  // it before it builds the page that asks.
  int32_t database = 1, playOnDevice = 1, playOnComputer = 1, copyToComputer = 1, segments = 0;
  struct Track {
    std::string artist, album, title;
    int number;
    int art;
  };
  // A track's id is its position here plus one, so reordering the list changes the ids.
  std::vector<Track> tracks;
  std::vector<std::string> log;

  int32_t HasTrackDatabase() override { return database; }
  int32_t CanPlayOnDevice() override { return playOnDevice; }
  int32_t CanPlayOnComputer() override { return playOnComputer; }
  int32_t CanCopyToComputer() override { return copyToComputer; }
  int32_t HasMemorySegments() override { return segments; }
  // Rewinds the walk and hands out the first id, but returns the track count instead of 1. With
  // three tracks it returns 3 and sets id 1; NextTrack then gives 2 and 3, and then returns 0. An
  // empty list returns 0 and leaves the id untouched.
  int32_t FirstTrack(KernelId& out) override {
    log.push_back("FirstTrack");
    next_ = 0;
    return Step(out) != 0 ? static_cast<int32_t>(tracks.size()) : 0;
  }
  int32_t NextTrack(KernelId& out) override { return Step(out); }
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    // Ids start at 1. An id of 0 wraps to a huge index, so at() throws for it as it does for one
    // past the end.
    const Track& t = tracks.at(static_cast<std::size_t>(id.Id[0] - 1));
    record.Artist.Assign(t.artist);
    record.Album.Assign(t.album);
    record.Title.Assign(t.title);
    record.TrackNumber = t.number;
    return 1;
  }
  // The answer is the track's own art value, so a test decides track by track how the scan fares.
  int32_t UpdateTrackArtwork(const KernelId& id, int32_t) override {
    return tracks.at(static_cast<std::size_t>(id.Id[0] - 1)).art;
  }
  int32_t ClearArtworkDatabase() override {
    log.push_back("ClearArtworkDatabase");
    return 1;
  }
  int32_t CommitChanges() override {
    log.push_back("CommitChanges");
    return 1;
  }
  void ShowInterfaceNotice() override { log.push_back("ShowInterfaceNotice"); }

 private:
  // Both walk calls share this cursor. The increment comes first, so index 0 yields id 1.
  int32_t Step(KernelId& out) {
    if (next_ >= tracks.size()) return 0;
    out = KernelId(static_cast<int32_t>(++next_));
    return 1;
  }
  std::size_t next_ = 0;
};

class OptionsTest : public ::testing::Test {
 protected:
  // The old values are saved before the folders are redirected below the world's root.
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept apart from an empty one, so that TearDown can unset it again.
      saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("XDG_DATA_HOME", (world_.Root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (world_.Root() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (world_.Root() / "sysdata").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (world_.Root() / "sysconfig").c_str(), 1);
    SetPlaybackPrograms(nullptr);
    ui_ = std::make_shared<compat::ScriptedUiServices>();
    scopedUi_.emplace(ui_);
    scopedDevice_.emplace(device_);
    menus_.Install();
  }
  void TearDown() override {
    compat::SetMenuPicker(nullptr);
    compat::ClearSheetScripts();
    // The scopes end in the reverse order of SetUp, while the device and the box script they were
    // given still exist.
    scopedDevice_.reset();
    scopedUi_.reset();
    SetPlaybackPrograms(nullptr);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Every value of the edition key as "name=value" (numbers in decimal).
  std::map<std::string, std::string> Values() {
    // A key that can't be listed gives an empty map, the same as a key without values.
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : world_.Store().List(theEdition.RegistryRoot).value_or(
             std::vector<std::pair<std::string, compat::SettingValue>>{})) {
      // Number 1068 and text "1068" look alike here; a test that cares about the type must ask the
      // store itself.
      values[name] = value.type == compat::SettingType::Number ? std::to_string(value.number) : value.text;
    }
    return values;
  }
  std::string Value(const std::string& name) {
    const auto values = Values();
    const auto found = values.find(name);
    // The marker tells a missing value from an empty text.
    return found != values.end() ? found->second : "<none>";
  }

  // The texts of the boxes shown so far.
  Lines Boxes() const {
    Lines texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }

  // Runs a sheet of these pages with the script; returns the sheet's result.
  static int RunSheet(std::vector<compat::PropertyPage*> pages, const compat::PropertySheet::Script& script) {
    compat::PropertySheet sheet("Test Options");
    sheet.SetApplyButton(false);
    // The caller keeps the pages, so a test can still read their fields after the sheet has
    // closed. Their order sets the page indices.
    for (compat::PropertyPage* page : pages) sheet.AddPage(page);
    return sheet.DoModal(script);
  }
  // Saves the page with OK unless the act has already closed the sheet. A failed ASSERT inside the
  // act leaves only the act, so OK is still pressed.
  static int RunPage(compat::PropertyPage& page, const std::function<void(compat::PropertyPage&)>& act) {
    return RunSheet({&page}, [&](compat::PropertySheet& sheet) {
      act(page);
      if (sheet.IsOpen()) sheet.PressOK();
    });
  }

  // Declared first, so its folder exists before the other members and outlives them.
  explorer_test::World world_;
  OptionsDevice device_;
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  compat::ScriptedMenuPicker menus_;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::optional<compat::ScopedUiServices> scopedUi_;
  std::optional<ScopedNamespaceDevice> scopedDevice_;
};

}  // namespace options_test
