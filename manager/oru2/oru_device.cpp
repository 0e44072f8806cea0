// KernelDeviceOruSDK2: connection and identity.
#include "manager/oru2/oru_device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "manager/app/connect_notice.h"
#include "manager/app/request_service.h"
#include "manager/oru2/oru_driver.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/api/device_list.h"
#include "orulib/base/text.h"

namespace {

using oru::OruResult;

std::string Narrow(const std::u16string& text) { return oru::UTF8FromUTF16(text); }

// Shows the driver's progress window beside the tray during a connect, keeping the thread's windows alive:
// their waiting messages are handled before and after each touch of the window (without the pause of
// PumpMessages, which is for loops that wait: a connect does not wait on the window).
// Does nothing when Gen_DisableSystrayProgress is set or the driver has no window.
class AutoDlgSystrayProgress {
 public:
  AutoDlgSystrayProgress(KernelDevice& device, const std::string& text, int32_t range) {
    uint32_t disabled = 0;
    ReadRegistryDword("Gen_DisableSystrayProgress", disabled);
    if (disabled == 0 && device.Driver != nullptr) window_ = device.Driver->ProgressWindow.get();
    Begin(text, range);
  }
  // Ends the window on an early return too. LoadContents() also calls Finish() itself, so End() is
  // then called twice.
  ~AutoDlgSystrayProgress() { Finish(); }
  AutoDlgSystrayProgress(const AutoDlgSystrayProgress&) = delete;
  AutoDlgSystrayProgress& operator=(const AutoDlgSystrayProgress&) = delete;

  void Begin(const std::string& text, int32_t range) {
    Touch([&] { window_->Begin(text, range); });
  }
  void SetPosition(int32_t position) {
    Touch([&] { window_->SetPosition(position); });
  }
  void Step() {
    Touch([&] { window_->Step(); });
  }
  void Finish() {
    Touch([&] { window_->End(); });
  }

 private:
  template <class F>
  void Touch(F&& f) {
    // Returns before the pump: without a window no messages are handled here either.
    if (window_ == nullptr) return;
    compat::TheWindowSystem().PumpMessages();
    f();
    compat::TheWindowSystem().PumpMessages();
  }

  DlgSystrayProgress* window_ = nullptr;
};

// The model names of the tray's model numbers.
std::string ExpectedModel(int32_t number) {
  // The position is the model number, so the order matters and the bound 6 must follow the table's
  // length. A number outside it gives empty text, which VerifyDevice() turns into "SB".
  static const char* const kNames[] = {"Didi", "Varaz", "Zuri", "Dazazi", "Zezuv", "Dovev"};
  return number >= 0 && number < 6 ? kNames[number] : "";
}

}  // namespace

// Only notes the ids; the player is not looked for until OpenDevice() or LearnProductId(), which
// use DeviceId.Id[0] as the index in a new enumeration.
KernelDeviceOruSDK2::KernelDeviceOruSDK2(KernelDriverOruSDK2* driver, const KernelId& driver_id,
                                         const KernelId& device_id) {
  Driver = driver;
  DriverId = driver_id;
  DeviceId = device_id;
  for (int i = 0; i < kSegmentCount; ++i) segments_[i].Index = i;
}

// Work given to StartWorker() may still use this object, so it has to end before the members go.
// The cancel comes first so that the wait need not last for a whole download.
KernelDeviceOruSDK2::~KernelDeviceOruSDK2() {
  CancelDownload();
  WaitForTransfers();
}

void KernelDeviceOruSDK2::WaitForTransfers() { workers_.WaitAll(); }

void KernelDeviceOruSDK2::StartWorker(std::function<void()> work) { workers_.Start(std::move(work)); }

// Failure asks the running transfer to stop. Both flags must be set, so a cancel mark does not
// stop a transfer that is not a receive.
OruResult KernelDeviceOruSDK2::Progress(uint64_t, uint64_t) {
  return receiving_.load() && download_cancelled_.load() ? oru::ORU_E_FAIL : oru::ORU_S_OK;
}

// ---- Connection ----

void KernelDeviceOruSDK2::InvalidateTrackIndex() {
  auto hold = Hold();
  KernelDevice::InvalidateTrackIndex();
  device_info_stale_ = true;
  InvalidatePlaylistIndex();
}

// `found` is false while the player could not be listed or obtained and true from Configure on,
// which the text tells apart. The leading :: below is needed: without it the name would mean this
// method.
void KernelDeviceOruSDK2::TellNotConnected(oru::OruResult r, bool found) {
  ::TellNotConnected(not_connected_told_, NotConnectedText(oru::ConfiguredUsbVendorId(), found,
                                                           r == oru::ORU_E_ACCESSDENIED, static_cast<uint32_t>(r)));
}

// Failures are told to the user and not returned, so a caller has to look at open_ afterwards, as
// VerifyDevice() does.
void KernelDeviceOruSDK2::OpenDevice(int32_t) {
  // InvalidateTrackIndex() below takes the hold again on the same thread, so the lock behind it
  // must allow that.
  auto hold = Hold();
  if (open_.load()) return;
  InvalidateTrackIndex();
  // The device object outlives a failed Configure and CloseDevice(), so a later connect goes on
  // with it and skips the enumeration.
  if (!device_) {
    std::unique_ptr<oru::OruObjectCollection> list;
    const oru::OruResult listed = oru::EnumerateDevices(&list);
    if (oru::OruFailed(listed) || !list) return TellNotConnected(listed, false);
    std::unique_ptr<oru::OruSimpleDevice> device;
    const oru::OruResult got = list->GetDevice(static_cast<uint32_t>(DeviceId.Id[0]), &device);
    if (oru::OruFailed(got) || !device) return TellNotConnected(got, false);
    device_ = std::move(device);
  }
  // These are the three types LoadContents() sorts the files by.
  const oru::OruResult configured =
      Api([](oru::OruSimpleDevice& d) { return d.Configure({u"tune", u"playlist", u"taxi"}); });
  if (oru::OruFailed(configured)) return TellNotConnected(configured, true);
  // Configure does not reach the player; its information does (a device node the user may not open
  // fails here, not at the first command after the tray said "connected").
  const oru::OruResult reached = Api([&](oru::OruSimpleDevice& d) { return d.GetDeviceInfo(&device_info_); });
  if (oru::OruFailed(reached)) return TellNotConnected(reached, true);
  not_connected_told_.clear();
  // From here on nothing takes the connection back: a storage or file that cannot be read only
  // makes the lists shorter.
  open_ = true;
  // Known before the contents are read: the presence keys depend on the model.
  product_id_ = device_info_.product_id;
  LoadContents();
  // The read above got the information but not the preferences, and left the stale mark set; this
  // fetches both.
  RefreshDeviceInfo();
  product_id_ = device_info_.product_id;
}

// Reads the contents anew: each file goes by its type into its segment's tracks or data files, or
// into the playlists. It uses whatever the player answers and reports no failure.
void KernelDeviceOruSDK2::LoadContents() {
  AutoDlgSystrayProgress progress(*this, "Connecting...", 100);
  // The lists as read before: a walk across this reading goes on where it was when they keep their order.
  OrderedIds earlier[kSegmentCount][2];
  for (int i = 0; i < kSegmentCount; ++i) {
    // Taken out before the segment is replaced below; GoOnFrom() needs the old order once the new
    // lists are complete.
    earlier[i][0] = std::move(segments_[i].TrackIds);
    earlier[i][1] = std::move(segments_[i].DataFileIds);
    segments_[i] = OruSegment{i, {}, 0, {}, {}, 0, 0, std::nullopt};
  }
  playlists_.clear();
  // What the caches held may have changed on the player meanwhile: read again on first use.
  ForgetCaches();
  progress.Step();
  // Zeroed first, so a failed count leaves no storage to read.
  storage_count_ = 0;
  Api([&](oru::OruSimpleDevice& d) { return d.GetStorageCount(&storage_count_); });
  progress.Step();
  present_keys_.clear();
  // One "All Music" per player: an earlier storage's stays when a later one has none.
  all_music_ = {kAllMusicFid, 0};
  // At most two storages are read, though storage_count_ keeps the full number.
  for (uint32_t s = 0; s < storage_count_ && s < 2; ++s) {
    OruSegment& segment = segments_[s];
    oru::OruSimpleStorageInfo storage;
    if (oru::OruSucceeded(Api([&](oru::OruSimpleDevice& d) { return d.GetStorageInfo(s, &storage); }))) {
      segment.Name = Narrow(storage.name);
      segment.CapacityKB = storage.size_in_bytes / 1024;
      segment.UsableKB = storage.free_in_bytes / 1024;
    }
    segment.HoldsAllFiles = !TakesAnotherFile(s);
    progress.Step();
    uint32_t count = 0;
    Api([&](oru::OruSimpleDevice& d) { return d.GetFileCount(s, &count); });
    progress.Begin("Connecting...", static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      oru::OruSimpleFileInfo file;
      const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.GetFileInfo(s, i, &file); });
      // Each touch of the window pumps messages twice, so it moves only at every hundredth file:
      // 250 files give 100 and 200. Standing before the failure test, it counts unreadable files
      // too.
      if ((i + 1) % 100 == 0) progress.SetPosition(static_cast<int32_t>(i + 1));
      // An unreadable file is left out, so a position in the lists need not be the player's file
      // index; the ids carry the fid and its generation instead.
      if (oru::OruFailed(r)) continue;
      const KernelId id(static_cast<int32_t>(file.fid), static_cast<int32_t>(file.fid_generation), 0, 0);
      if (file.type == "tune") {
        segment.TrackIds.push_back(id);
        // Rounded down for each file, not for the sum: three tracks of 1,500 bytes add 3, though
        // together they have 4 whole kilobytes.
        segment.TracksKB += file.length >> 10;
        RememberPresence(file, file.fid);
      } else if (file.type == "taxi") {
        segment.DataFileIds.push_back(id);
        segment.DataKB += file.length >> 10;
      } else if (file.type == "playlist") {
        // This one is all_music_'s starting value already. A list with the title "All Music"
        // replaces that value, the last one found winning, and neither is put among playlists_.
        if (file.fid == kAllMusicFid && file.fid_generation == 0) continue;
        if (file.title == "All Music") {
          all_music_ = {file.fid, file.fid_generation};
        } else {
          playlists_.push_back(id);
        }
      }
    }
  }
  for (int i = 0; i < kSegmentCount; ++i) {
    segments_[i].TrackIds.GoOnFrom(earlier[i][0]);
    segments_[i].DataFileIds.GoOnFrom(earlier[i][1]);
  }
  progress.Finish();
}

// device_ stays, and the identity getters test it and not open_, so they can still ask the player
// after a disconnect. The progress window is ended by the destructor.
void KernelDeviceOruSDK2::CloseDevice() {
  auto hold = Hold();
  AutoDlgSystrayProgress progress(*this, "Disconnecting...", 100);
  progress.Step();
  KernelDevice::CloseDevice();
  InvalidateTrackIndex();
  open_ = false;
  progress.Step();
}

// The mark is cleared whether or not the two reads succeed, so a failed read is not repeated until
// something sets the mark again, such as InvalidateTrackIndex().
void KernelDeviceOruSDK2::RefreshDeviceInfo() {
  if (!device_ || !device_info_stale_) return;
  Api([&](oru::OruSimpleDevice& d) { return d.GetDeviceInfo(&device_info_); });
  Api([&](oru::OruSimpleDevice& d) { return d.GetDevicePrefs(&prefs_); });
  device_info_stale_ = false;
}

// Finds the product id without connecting. With no device object it asks through a temporary one,
// which is not kept. A failure leaves 0, so the next call tries again, while a known id is never
// asked for twice.
void KernelDeviceOruSDK2::LearnProductId() {
  if (product_id_ != 0) return;
  if (device_) {
    oru::OruSimpleDeviceInfo info;
    if (oru::OruSucceeded(Api([&](oru::OruSimpleDevice& d) { return d.GetDeviceInfo(&info); }))) {
      product_id_ = info.product_id;
    }
    return;
  }
  std::unique_ptr<oru::OruObjectCollection> list;
  if (oru::OruFailed(oru::EnumerateDevices(&list)) || !list) return;
  std::unique_ptr<oru::OruSimpleDevice> probe;
  if (oru::OruFailed(list->GetDevice(static_cast<uint32_t>(DeviceId.Id[0]), &probe)) || !probe) return;
  oru::OruSimpleDeviceInfo info;
  if (oru::OruSucceeded(probe->GetDeviceInfo(&info))) {
    device_info_ = info;
    product_id_ = info.product_id;
  }
}

// ---- Identity ----

int32_t KernelDeviceOruSDK2::MatchesModelName(const char* model) {
  auto hold = Hold();
  if (!open_.load() || model == nullptr) return 0;
  // "SB" is decided by the product id, 0x500D matching and 0x500E not; other names only have to
  // occur in the player's name, with the same upper and lower case.
  if (std::string_view(model) == "SB") return product_id_ < 0x500E ? 1 : 0;
  return Narrow(device_info_.name).find(model) != std::string::npos ? 1 : 0;
}

void KernelDeviceOruSDK2::ShowInterfaceNotice() {
  ShowInfoOnClient("The players are reached through the Oru device library.");
}

// Answers 0 only for a connected player that does not match, and only then are the two texts
// filled; a failed connect gives 1. Number 2 wants "Zuri" within the model name. A number outside
// the table matches nothing and reports "Oru SB".
int32_t KernelDeviceOruSDK2::VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) {
  auto hold = Hold();
  std::string wanted = ExpectedModel(driver.Id[0]);
  OpenDevice(0);
  if (!open_.load()) return 1;
  const std::string model = GetModelName();
  if (!wanted.empty() && model.find(wanted) != std::string::npos) return 1;
  if (wanted.empty()) wanted = "SB";
  expected.Assign("Oru " + wanted);
  connected.Assign(model);
  return 0;
}

std::string KernelDeviceOruSDK2::GetModelName() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return device_ ? Narrow(device_info_.name) : std::string();
}

std::string KernelDeviceOruSDK2::GetHardwareVersion() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return device_ ? Narrow(device_info_.manufacturer) : std::string();
}

std::string KernelDeviceOruSDK2::GetFirmwareVersion() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return device_ ? Narrow(device_info_.firmware_version) : std::string();
}

// With a device object the answer has exactly 32 characters: the digits and capitals A to F of the
// identity, other characters dropped. Longer ones keep their last 32, shorter ones get '1' in
// front: "00A1-7F" becomes 26 times '1' and then "00A17F".
std::string KernelDeviceOruSDK2::GetDeviceId() {
  auto hold = Hold();
  RefreshDeviceInfo();
  if (!device_) return {};
  std::string hex;
  for (char16_t c : device_info_.identity) {
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) hex.push_back(static_cast<char>(c));
  }
  if (hex.size() > 32) return hex.substr(hex.size() - 32);
  return std::string(32 - hex.size(), '1') + hex;
}

std::string KernelDeviceOruSDK2::GetOwnerName() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return device_ ? Narrow(prefs_.owner_name) : std::string();
}

int32_t KernelDeviceOruSDK2::SetOwnerName(const char* name) {
  auto hold = Hold();
  device_info_stale_ = true;
  // Changed in a copy, so that prefs_ keeps the old name when the player refuses; the other
  // preferences go back as last read. A null name is sent as empty.
  auto prefs = prefs_;
  prefs.owner_name = oru::UTF16FromUTF8(name ? name : "");
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.SetDevicePrefs(prefs); });
  // A mass-storage player keeps no preferences: its owner name can never change.
  if (r == oru::ORU_E_NOTIMPL) return kKernelCannotDo;
  if (r != oru::ORU_S_OK) return 1;
  prefs_ = prefs;
  return 0;
}

int32_t KernelDeviceOruSDK2::Spare2120() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return 0;
}

// The argument is not used: SetTime() is called without a time. A result other than ORU_S_OK gives
// 1.
int32_t KernelDeviceOruSDK2::SetDeviceClock(int32_t) {
  auto hold = Hold();
  return Api([](oru::OruSimpleDevice& d) { return d.SetTime(); }) == oru::ORU_S_OK ? 0 : 1;
}
