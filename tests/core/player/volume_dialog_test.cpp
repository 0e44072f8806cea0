/*
 * Drives the volume dialog over a TrackDevice, which lists each volume it is sent in volumesSet.
 * Slider 1100 starts from the device's volume and sends its moves back at once, and button 1070
 * reaches Spare9060. The callback given to DoModal plays the user's actions.
 */
#include "core/player/volume_dialog.h"

#include <gtest/gtest.h>

#include "tests/core/player/track_device.h"

namespace {

using namespace compat;

TEST(VolumeDialogTest, TemplateAndStartPosition) {
  TrackDevice device;
  device.volume = 37;
  VolumeDialog dialog(device, kNoWindow);
  EXPECT_EQ(dialog.Template().id, 520);
  EXPECT_EQ(dialog.Template().caption, "On-Board Volume");
  EXPECT_EQ(dialog.Template().CaptionOf(1070), "Advanced Sound Settings...");
  dialog.Create();
  EXPECT_FALSE(dialog.GetControl(1070)->visible);
  EXPECT_EQ(dialog.GetControl(1100)->rangeMin, 0);
  EXPECT_EQ(dialog.GetControl(1100)->rangeMax, 100);
  EXPECT_EQ(dialog.GetPos(1100), 37);
  // Placing the slider at its start must not count as a move.
  EXPECT_TRUE(device.volumesSet.empty());

  TrackDevice loud;
  // 150 lies past the slider's range of 0 to 100 and is shown as 100.
  loud.volume = 150;
  VolumeDialog clamped(loud, kNoWindow);
  clamped.Create();
  EXPECT_EQ(clamped.GetPos(1100), 100);
}

TEST(VolumeDialogTest, EveryMoveSetsTheVolume) {
  TrackDevice device;
  device.volume = 50;
  VolumeDialog dialog(device, kNoWindow);
  const int result = dialog.DoModal([&](Dialog& d) {
    d.Scroll(1100, kSbThumbTrack, 60);
    d.Scroll(1100, kSbThumbTrack, 61);
    d.ReleaseThumb(1100);
    d.SliderKey(1100, kVkRight);
    d.Scroll(1100, kSbPageDown);
    d.Click(1070);
    d.PressEscape();
  });
  // Escape undoes nothing: the volumes were already sent. The key moved 61 to 62, and the page
  // step of 20 gives 82.
  EXPECT_EQ(result, kIdCancel);
  // Thumb moves, the release, the key (its notice, its move and the end of the move), the page step.
  EXPECT_EQ(device.volumesSet, (std::vector<int32_t>{60, 61, 61, 61, 62, 62, 82}));
  EXPECT_EQ(device.spareCalls, 1);
  EXPECT_EQ(dialog.GetPos(1100), 82);
}

TEST(VolumeDialogTest, AFailingDeviceLeavesTheSliderAtZeroAndTheDialogOpen) {
  TrackDevice device;
  device.failing = true;
  VolumeDialog dialog(device, kNoWindow);
  // Reading the volume, setting it and the button each throw in the device; none of that may leave
  // the dialog.
  EXPECT_NO_THROW(dialog.DoModal([&](Dialog& d) {
    EXPECT_EQ(d.GetPos(1100), 0);
    d.Scroll(1100, kSbLineDown);
    d.ReleaseThumb(1100);
    d.Click(1070);
    EXPECT_TRUE(d.IsOpen());
    d.Close();
  }));
  EXPECT_EQ(dialog.Result(), kIdCancel);
}

}  // namespace
