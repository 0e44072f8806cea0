// KernelDeviceOruSDK1: connection and identity.
#include "manager/oru1/oru_device.h"

#include <algorithm>

#include "core/device/audio_type.h"
#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "manager/app/connect_notice.h"
#include "manager/oru1/oru_driver.h"
#include "manager/oru1/oru_device_shared.h"
#include "orulib/transport/hardware_source.h"

namespace {

using oru::OruResult;
using oru1_shared::Narrow;

// Looks for the word anywhere in the name, in this exact case. Any other name, an empty one
// included, counts as the S-series.
bool IsZiduName(const std::string& model) { return model.find("Zidu") != std::string::npos; }

}  // namespace

KernelDeviceOruSDK1::KernelDeviceOruSDK1(KernelDriverOruSDK1* driver, const KernelId& driver_id,
                                         const KernelId& device_id) {
  Driver = driver;
  DriverId = driver_id;
  DeviceId = device_id;
}

// The upload worker uses this object's members, so they may not be destroyed before it ends.
KernelDeviceOruSDK1::~KernelDeviceOruSDK1() { WaitForUpload(); }

OruResult KernelDeviceOruSDK1::Progress(uint64_t done, uint64_t total) {
  // 512 of 2048 bytes reports 25, and fractions are cut off. The check for a zero total prevents a
  // division by zero.
  if (done != total && total != 0) {
    NotifyProgress(static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0));
  }
  return oru::ORU_S_OK;
}

// ---- Connection ----

void KernelDeviceOruSDK1::InvalidateTrackIndex() {
  // OpenDevice and CloseDevice call this while holding the same lock, so the device lock has to
  // allow one thread to take it again.
  auto hold = Hold();
  KernelDevice::InvalidateTrackIndex();
  info_stale_ = true;
}

void KernelDeviceOruSDK1::ShowInterfaceNotice() {
  ShowInfoOnClient("The players are reached through the Oru first-generation device interface.");
}

void KernelDeviceOruSDK1::OpenDevice(int32_t) {
  auto hold = Hold();
  // The running upload keeps its device object: opened again meanwhile, the player goes on with it.
  if (upload_busy_.load() && device_) {
    open_ = true;
    return;
  }
  // Closed until everything below has succeeded, so each early return leaves the player marked as
  // not open.
  open_ = false;
  // Also marks the identity stale, without which RefreshDeviceInfo below would keep the former
  // player's texts.
  InvalidateTrackIndex();
  // Why not is told on the console (and on a desktop as a notice), once for each reason.
  const auto tell = [this](oru::OruResult r) {
    TellNotConnected(not_connected_told_, NotConnectedText(oru::ConfiguredUsbVendorId(), false,
                                                           r == oru::ORU_E_ACCESSDENIED, static_cast<uint32_t>(r)));
  };
  oru::RefPtr<orucom::OruObjectCollection> list;
  const oru::OruResult listed = orucom::CreateOruObjectCollection(0, &list);
  if (listed != oru::ORU_S_OK || !list) return tell(listed);
  std::unique_ptr<orucom::OruSimpleDeviceImpl> device;
  // The first word of the device id is the player's index in the collection.
  const oru::OruResult got = list->GetDevice(static_cast<uint32_t>(DeviceId.Id[0]), &device);
  if (got != oru::ORU_S_OK || !device) return tell(got);
  // Forgets the last reason, so that the same failure is told again if it returns after a
  // successful open.
  not_connected_told_.clear();
  device_ = std::move(device);
  open_ = true;
  RebuildSegments();
  // Read now, so that requests served during an upload have the player's identity.
  RefreshDeviceInfo();
  // DetermineKind does nothing while a kind is set, so the old one is cleared first.
  kind_ = 0;
  DetermineKind();
}

void KernelDeviceOruSDK1::CloseDevice() {
  auto hold = Hold();
  kind_ = 0;
  KernelDevice::CloseDevice();
  InvalidateTrackIndex();
  // Makes the segment cache due for rebuilding at the next open.
  segments_stale_ = true;
  // Closed at once; the device object of a running upload goes once the upload ends (UploadWorker).
  if (open_.load()) {
    open_ = false;
    if (!upload_busy_.load()) device_.reset();
  }
}

void KernelDeviceOruSDK1::RefreshDeviceInfo() {
  // While an upload runs, the information read before stands.
  if (!info_stale_ || !device_ || upload_busy_.load()) return;
  orucom::PublicDeviceRecord record;
  // If an upload has just taken the API lock, Api throws; the stale flag then stays set and a
  // later call tries again.
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetDeviceInfo(&record); }) == oru::ORU_S_OK) {
    model_ = Narrow(record.name);
    second_ = Narrow(record.second);
    version_ = Narrow(record.version);
  }
  std::u16string owner;
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetOwnerName(&owner); }) == oru::ORU_S_OK) {
    owner_ = Narrow(owner);
  }
  // Cleared even when a call returned an error; the earlier texts then stand until the information
  // is marked stale again.
  info_stale_ = false;
}

// Any failure leaves the kind at 0, which means unknown, so a later call can try again.
void KernelDeviceOruSDK1::DetermineKind() {
  if (kind_ != 0) return;
  oru::RefPtr<orucom::OruObjectCollection> list;
  if (orucom::CreateOruObjectCollection(0, &list) != oru::ORU_S_OK || !list) return;
  std::unique_ptr<orucom::OruSimpleDeviceImpl> probe;
  if (list->GetDevice(static_cast<uint32_t>(DeviceId.Id[0]), &probe) != oru::ORU_S_OK || !probe) return;
  orucom::PublicDeviceRecord record;
  if (probe->GetDeviceInfo(&record) != oru::ORU_S_OK) return;
  kind_ = IsZiduName(Narrow(record.name)) ? kKindZidu : kKindSSeries;
}

// Returns 0 only when an opened player is of the other family than the driver, with both names
// filled in; a match gives 1.
int32_t KernelDeviceOruSDK1::VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) {
  auto hold = Hold();
  OpenDevice(0);
  // A player that cannot be opened is not reported as a mismatch.
  if (!open_.load()) return 1;
  // A first word of 1 stands for the Zidu driver, any other value for the S-series one.
  const bool want_zidu = driver.Id[0] == 1;
  const std::string model = GetModelName();
  if (IsZiduName(model) == want_zidu) return 1;
  expected.Assign(want_zidu ? "Oru Zidu" : "Vir OD");
  connected.Assign(model);
  return 0;
}

int32_t KernelDeviceOruSDK1::MatchesModelName(const char* model) {
  auto hold = Hold();
  if (!open_.load() || model == nullptr) return 0;
  try {
    RefreshDeviceInfo();
  } catch (const KernelDeviceException&) {
    // The model read before stands: a player does not change its model while connected.
  }
  const bool zidu = IsZiduName(model_);
  // Only the exact text "Zidu" asks for a Zidu; any other text matches each player that is not
  // one.
  return std::string_view(model) == "Zidu" ? (zidu ? 1 : 0) : (zidu ? 0 : 1);
}

std::string KernelDeviceOruSDK1::GetModelName() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return model_;
}

std::string KernelDeviceOruSDK1::GetHardwareVersion() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return second_;
}

std::string KernelDeviceOruSDK1::GetFirmwareVersion() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return version_;
}

std::string KernelDeviceOruSDK1::GetDeviceId() {
  auto hold = Hold();
  RefreshDeviceInfo();
  // With neither text known the id is empty rather than a lone space.
  if (model_.empty() && second_.empty()) return {};
  return model_ + " " + second_;
}

std::string KernelDeviceOruSDK1::GetOwnerName() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return owner_;
}

int32_t KernelDeviceOruSDK1::SetOwnerName(const char* name) {
  auto hold = Hold();
  // Set before the call, so that even after a refusal the next read asks the player which name it
  // really has.
  info_stale_ = true;
  // A null name is sent as an empty one.
  owner_ = name ? name : "";
  const std::u16string wide = oru::UTF16FromUTF8(owner_);
  return Api([&](orucom::OruSimpleDeviceImpl& d) { return d.SetOwnerName(wide); }) == oru::ORU_S_OK ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::Spare2120() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return 0;
}

// The argument is ignored, and no time is handed to SetTime. Returns 0 on success and 1 on
// failure, as SetOwnerName does.
int32_t KernelDeviceOruSDK1::SetDeviceClock(int32_t) {
  auto hold = Hold();
  return Api([](orucom::OruSimpleDeviceImpl& d) { return d.SetTime(); }) == oru::ORU_S_OK ? 0 : 1;
}
