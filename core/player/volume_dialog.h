// The "On-Board Volume" dialog: a slider that sets the player's own playback volume as it moves.
#pragma once

#include "compat/ui/dialog.h"
#include "core/device/kernel_device.h"

inline constexpr int kVolumeDialogTemplate = 520;
inline constexpr int kVolumeSlider = 1100;
inline constexpr int kVolumeAdvancedButton = 1070;

// Template 520: "Volume", the slider 1100 (0 to 100), "Min", "Max" and the hidden button 1070.
compat::DialogTemplate VolumeDialogTemplate();

// Works on any device (not owned; it must outlive the dialog). Every slider move sends the position
// to KernelDevice::SetVolume at once; a failed device request is dropped and the dialog stays open.
class VolumeDialog : public compat::Dialog {
 public:
  VolumeDialog(KernelDevice& device, compat::Hwnd parent);

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnHScroll(int id, int code, int position) override;

 private:
  void ApplyPosition();

  KernelDevice& device_;
};
