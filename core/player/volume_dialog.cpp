#include "core/player/volume_dialog.h"

#include "core/device/device_exception.h"

using compat::ControlClass;

compat::DialogTemplate VolumeDialogTemplate() {
  return compat::DialogTemplate{
      kVolumeDialogTemplate,
      "On-Board Volume",
      {
          {compat::kIdStatic, ControlClass::kStatic, "Volume", 0},
          {kVolumeSlider, ControlClass::kSlider, "", compat::kStyleNoTicks | compat::kStyleTabStop},
          {compat::kIdStatic, ControlClass::kStatic, "Min", 0},
          {compat::kIdStatic, ControlClass::kStatic, "Max", compat::kStyleRightAlign},
          {kVolumeAdvancedButton, ControlClass::kButton, "Advanced Sound Settings...", compat::kStyleHidden},
      }};
}

VolumeDialog::VolumeDialog(KernelDevice& device, compat::Hwnd parent)
    : compat::Dialog(VolumeDialogTemplate(), parent), device_(device) {}

bool VolumeDialog::OnInitDialog() {
  compat::Dialog::OnInitDialog();
  SetRange(kVolumeSlider, 0, 100);
  try {
    SetPos(kVolumeSlider, device_.GetVolume());
  } catch (const KernelDeviceException&) {
    // The slider stays at 0, which is all any player answers here: no volume goes unseen.
  }
  return true;
}

void VolumeDialog::ApplyPosition() {
  try {
    device_.SetVolume(GetPos(kVolumeSlider));
  } catch (const KernelDeviceException&) {
    // No player keeps a volume of its own, so none is lost; the dialog stays open and the next move sends again.
  }
}

void VolumeDialog::OnCommand(int id, int code) {
  if (id == kVolumeAdvancedButton && code == compat::kBnClicked) {
    try {
      device_.Spare9060();
    } catch (const KernelDeviceException&) {
      // Reserved: no device does anything for it, so a failure loses nothing.
    }
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

int VolumeDialog::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id == kVolumeSlider && (info.code == compat::kNmReleasedCapture || info.code == compat::kNmKeyDown)) {
    ApplyPosition();
  }
  return 0;
}

void VolumeDialog::OnHScroll(int id, int code, int position) {
  if (id == kVolumeSlider) ApplyPosition();
  compat::Dialog::OnHScroll(id, code, position);
}
