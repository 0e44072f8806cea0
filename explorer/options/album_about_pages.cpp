/*
 * Builds the album art and about pages and runs the device work behind their buttons. The album
 * art page reads its settings on construction and writes them when a data exchange saves. Scan and
 * rebuild both go through RunOnDevice, which reports a failure and gives the buttons back. A scan
 * walks the device's tracks, has the artwork of each updated and leaves those without art in
 * theSearchResults; a rebuild clears the artwork database and then runs the same scan.
 */
#include <cstdio>
#include <exception>

#include "compat/ui/ui_services.h"
#include "core/device/audio_data.h"
#include "core/device/kernel_device.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/settings.h"
#include "core/util/version.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/options/option_pages.h"
#include "explorer/session/process_state.h"

namespace {

using compat::ControlClass;

// More tracks than any player holds: a device that never ends its enumeration is not followed further.
constexpr int kTrackLimit = 1 << 20;

compat::DialogTemplate AlbumArtTemplate() {
  return {kOptAlbumArtTemplate,
          "Album Art",
          {
              {1272, ControlClass::kCheckBox, "Enable album art support for iPod Photo.", compat::kStyleTabStop},
              {compat::kIdStatic, ControlClass::kStatic,
               "Embedded art is used for MP3, AAC/M4A and iTunes Music Store files. For files without embedded art, "
               "an artwork file of this name in the audio file's folder is used (for example cover.jpg, folder.png, "
               "artwork.gif):",
               0},
              {1278, ControlClass::kEdit, "", 0},
              {1273, ControlClass::kButton, "Scan Existing Tracks", 0},
              {1276, ControlClass::kButton, "Rebuild Database", 0},
              {1274, ControlClass::kProgress, "", 0},
              {1275, ControlClass::kStatic, "", 0},
          }};
}

compat::DialogTemplate AboutTemplate() {
  return {kOptAboutTemplate,
          "About",
          {
              {1071, ControlClass::kStatic, "", 0},
              {1072, ControlClass::kButton, "Driver Info...", compat::kStyleTabStop},
              {compat::kIdStatic, ControlClass::kGroupBox, "Libraries", 0},
              {compat::kIdStatic, ControlClass::kStatic,
               "This program uses TagLib, id3lib, libvorbis, libFLAC, FFmpeg and LAME (GNU LGPL), and zlib (zlib "
               "License).",
               0},
          }};
}


}  // namespace

// With 1 and 0 the text is "Scan complete.  All 1 track has embedded art."; with 3 and 2 it is
// "Scan complete.  3 tracks have embedded art." and a second line that points to the 2 others.
std::string AlbumArtScanText(int withArt, int withoutArt) {
  std::string text = "Scan complete.  " + std::string(withoutArt == 0 ? "All " : "") + std::to_string(withArt) +
                     " track" + (withArt == 1 ? "" : "s") + " " + (withArt == 1 ? "has" : "have") + " embedded art.";
  if (withoutArt > 0) text += "\nSee the Search folder for the " + std::to_string(withoutArt) + " without art.";
  return text;
}

OptAlbumArt::OptAlbumArt(KernelDevice& device) : compat::PropertyPage(AlbumArtTemplate()), device_(device) {
  ReadRegistryDword("JB_EnableAlbumArt", Enabled);
  ReadRegistryString("JB_AlbumArtFilename", ArtFile);
}

void OptAlbumArt::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(1272, Enabled);
  dx.Text(1278, ArtFile);
  if (!dx.Saving()) return;
  WriteRegistryDword("JB_EnableAlbumArt", static_cast<uint32_t>(Enabled));
  WriteRegistryString("JB_AlbumArtFilename", ArtFile);
}

void OptAlbumArt::OnCommand(int id, int code) {
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  switch (id) {
    // Saved at once, because Allowed asks the stored setting and not Enabled; otherwise a scan
    // right after ticking the box would be turned down.
    case 1272: UpdateData(true); return;
    case 1273: RunOnDevice("Could not scan the tracks for album art.", [this] { ScanTracks(); }); return;
    case 1276: RunOnDevice("Could not rebuild the artwork database.", [this] { RebuildDatabase(); }); return;
    default: compat::PropertyPage::OnCommand(id, code);
  }
}

// ScanTracks disables both buttons and an exception skips the lines that enable them again, so
// that is made up for here. A new device action should be started through this method too.
void OptAlbumArt::RunOnDevice(std::string_view failure, const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    // Told, and the page stays usable: the user may try again.
    ShowKernelError(failure, error);
    EnableItem(1273, true);
    EnableItem(1276, true);
  }
}

bool OptAlbumArt::Allowed() {
  uint32_t enabled = 0;
  ReadRegistryDword("JB_EnableAlbumArt", enabled);
  if (enabled == 0) Inform("Please enable album art support before running this function.");
  return enabled != 0;
}

void OptAlbumArt::ScanTracks() {
  if (!Allowed()) return;
  // Emptied before the first device call, so a scan that fails midway leaves just the tracks it
  // found itself.
  theSearchResults.clear();
  int withArt = 0;
  int withoutArt = 0;
  // PumpMessages lets clicks through during the loop; with the buttons disabled, no second scan or
  // rebuild can start inside this one.
  EnableItem(1273, false);
  EnableItem(1276, false);
  // Device failures reach the caller with the buttons disabled.
  KernelId id;
  const int32_t count = device_.FirstTrack(id);
  SetRange(1274, 0, count);
  if (compat::Control* bar = GetControl(1274)) bar->step = 1;
  SetPos(1274, 0);
  // The count from FirstTrack sets the bar's range and also starts the loop, so 0 means there is
  // nothing to scan. After that a 0 from NextTrack ends it, or kTrackLimit does after 1,048,576
  // tracks.
  for (int32_t more = count, seen = 0; more != 0 && seen < kTrackLimit; more = device_.NextTrack(id), ++seen) {
    _AUDIODATA record{};
    device_.GetTrackInfo(id, record);
    char line[1200];
    // The views are copied into strings because %s needs a terminating zero; the copies last until
    // the call returns. A line too long for the buffer is cut, and track 7 shows as 07.
    std::snprintf(line, sizeof line, "%s - %s - %02d - %s", std::string(record.Artist.View()).c_str(),
                  std::string(record.Album.View()).c_str(), static_cast<int>(record.TrackNumber),
                  std::string(record.Title.View()).c_str());
    SetItemText(1275, line);
    StepIt(1274);
    PumpMessages();
    if (device_.UpdateTrackArtwork(id, 0) != 0) {
      ++withArt;
    } else {
      // The id is kept for the Search folder that the closing message points to.
      theSearchResults.push_back(id);
      ++withoutArt;
    }
  }
  EnableItem(1273, true);
  EnableItem(1276, true);
  const std::string text = AlbumArtScanText(withArt, withoutArt);
  Inform(text);
  SetItemText(1275, text);
}

// ScanTracks asks Allowed again, which is needed for its own button. An exception from the
// clearing or the scan goes straight to RunOnDevice, so the commit is then skipped.
void OptAlbumArt::RebuildDatabase() {
  if (!Allowed()) return;
  SetItemText(1275, "Removing old artwork database...");
  // Gives the status text a chance to be painted before the clearing starts.
  PumpMessages();
  // What the answer means is the edition's Manager's own (the player families answer 0 alike): not read.
  (void)device_.ClearArtworkDatabase();
  ScanTracks();
  device_.CommitChanges();
}

OptAbout::OptAbout(KernelDevice& device)
    : compat::PropertyPage(AboutTemplate()),
      VersionText(theEdition.ExplorerTitle + " " + GetOwnVersionString()),
      device_(device) {}

// No setting stands behind this page, so a saving exchange writes nothing to the registry.
void OptAbout::DoDataExchange(compat::DataExchange& dx) { dx.Text(1071, VersionText); }

void OptAbout::OnCommand(int id, int code) {
  if (id == 1072 && code == compat::kBnClicked) {
    try {
      device_.ShowInterfaceNotice();
    } catch (const std::exception&) {
      // The client has shown what it could; a failed call says nothing more.
    }
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}
