// KernelDeviceOruSDK1: connection, identity, memory segments and tracks.
#include "manager/oru1/oru_device.h"

#include <algorithm>

#include "core/device/audio_type.h"
#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "manager/oru1/oru_driver.h"
#include "orulib/base/text.h"

namespace {

using oru::OruResult;

std::string Narrow(const std::u16string& text) { return oru::UTF8FromUTF16(text); }

bool IsZiduName(const std::string& model) { return model.find("Zidu") != std::string::npos; }

uint32_t Low32(int64_t value) { return static_cast<uint32_t>(value); }

// The delete's progress object: called by nobody, answers 0.
class OruSDK1DeleteProgress : public oru::OruSimpleProgress {
 public:
  OruResult Progress(uint64_t, uint64_t) override { return oru::ORU_S_OK; }
};

}  // namespace

KernelDeviceOruSDK1::KernelDeviceOruSDK1(KernelDriverOruSDK1* driver, const KernelId& driver_id,
                                         const KernelId& device_id) {
  Driver = driver;
  DriverId = driver_id;
  DeviceId = device_id;
}

KernelDeviceOruSDK1::~KernelDeviceOruSDK1() { WaitForUpload(); }

template <class Call>
OruResult KernelDeviceOruSDK1::Api(Call&& call) {
  if (!device_) return oru::ORU_E_FAIL;
  std::unique_lock<std::mutex> held(api_, std::try_to_lock);
  if (!held.owns_lock()) {
    throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                                request_channel::kReplyBusySource, request_channel::kReplyBusyDetail);
  }
  return call(*device_);
}

OruResult KernelDeviceOruSDK1::Progress(uint64_t done, uint64_t total) {
  if (done != total && total != 0) {
    NotifyProgress(static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0));
  }
  return oru::ORU_S_OK;
}

// ---- Connection ----

void KernelDeviceOruSDK1::InvalidateTrackIndex() {
  auto hold = Hold();
  KernelDevice::InvalidateTrackIndex();
  info_stale_ = true;
}

void KernelDeviceOruSDK1::ShowInterfaceNotice() {
  ShowInfoOnClient("The players are reached through the Oru first-generation device interface.");
}

void KernelDeviceOruSDK1::OpenDevice(int32_t) {
  auto hold = Hold();
  // The running upload keeps its device object: the player stays open as it is.
  if (upload_busy_.load() && open_.load()) return;
  open_ = false;
  InvalidateTrackIndex();
  oru::RefPtr<orucom::OruObjectCollection> list;
  if (orucom::CreateOruObjectCollection(0, &list) != oru::ORU_S_OK || !list) return;
  std::unique_ptr<orucom::OruSimpleDeviceImpl> device;
  if (list->GetDevice(static_cast<uint32_t>(DeviceId.Id[0]), &device) != oru::ORU_S_OK || !device) return;
  device_ = std::move(device);
  open_ = true;
  RebuildSegments();
  // Read now, so that requests served during an upload have the player's identity.
  RefreshDeviceInfo();
  kind_ = 0;
  DetermineKind();
}

void KernelDeviceOruSDK1::CloseDevice() {
  auto hold = Hold();
  kind_ = 0;
  KernelDevice::CloseDevice();
  InvalidateTrackIndex();
  segments_stale_ = true;
  // The device object of a running upload is kept until the upload ends.
  if (open_.load() && !upload_busy_.load()) {
    open_ = false;
    device_.reset();
  }
}

void KernelDeviceOruSDK1::RefreshDeviceInfo() {
  // While an upload runs, the information read before stands.
  if (!info_stale_ || !device_ || upload_busy_.load()) return;
  orucom::PublicDeviceRecord record;
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetDeviceInfo(&record); }) == oru::ORU_S_OK) {
    model_ = Narrow(record.name);
    second_ = Narrow(record.second);
    version_ = Narrow(record.version);
  }
  std::u16string owner;
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetOwnerName(&owner); }) == oru::ORU_S_OK) {
    owner_ = Narrow(owner);
  }
  info_stale_ = false;
}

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

int32_t KernelDeviceOruSDK1::VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) {
  auto hold = Hold();
  OpenDevice(0);
  if (!open_.load()) return 1;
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
  info_stale_ = true;
  owner_ = name ? name : "";
  const std::u16string wide = oru::UTF16FromUTF8(owner_);
  return Api([&](orucom::OruSimpleDeviceImpl& d) { return d.SetOwnerName(wide); }) == oru::ORU_S_OK ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::Spare2120() {
  auto hold = Hold();
  RefreshDeviceInfo();
  return 0;
}

int32_t KernelDeviceOruSDK1::SetDeviceClock(int32_t) {
  auto hold = Hold();
  return Api([](orucom::OruSimpleDeviceImpl& d) { return d.SetTime(); }) == oru::ORU_S_OK ? 0 : 1;
}

// ---- Memory segments ----

void KernelDeviceOruSDK1::RebuildSegments() {
  if (!segments_stale_ || !device_) return;
  segments_.clear();
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) {
    d.ResetCaches();
    return d.GetStorageCount(&count);
  });
  for (uint32_t i = 0; i < count; ++i) {
    orucom::PublicStorageRecord storage;
    uint32_t files = 0;
    Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageInfo(i, &storage); });
    Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetFileCount(i, &files); });
    SegmentInfo s;
    s.id = static_cast<int32_t>(i);
    s.total = storage.size / 1024;
    s.free = storage.free / 1024;
    s.used = storage.used / 1024;
    s.file_count = s.track_count = static_cast<int32_t>(files);
    s.name = Narrow(storage.name);
    segments_.push_back(s);
  }
  segments_stale_ = false;
}

KernelDeviceOruSDK1::SegmentInfo* KernelDeviceOruSDK1::Selected() {
  if (selected_ < 0 || static_cast<size_t>(selected_) >= segments_.size()) return nullptr;
  return &segments_[static_cast<size_t>(selected_)];
}

std::vector<KernelDeviceOruSDK1::SegmentInfo> KernelDeviceOruSDK1::Segments() {
  auto hold = Hold();
  return segments_;
}

int32_t KernelDeviceOruSDK1::HasMemorySegments() {
  auto hold = Hold();
  DetermineKind();
  return kind_ == kKindZidu ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::HasTrackDatabase() {
  auto hold = Hold();
  DetermineKind();
  return kind_ == kKindZidu ? 1 : 0;
}

int32_t KernelDeviceOruSDK1::FirstMemorySegment(KernelId& out) {
  auto hold = Hold();
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageCount(&count); });
  if (count == 0) return 0;
  out = KernelId(0);
  segment_counter_ = static_cast<int32_t>(count) - 1;
  return static_cast<int32_t>(count);
}

int32_t KernelDeviceOruSDK1::NextMemorySegment(KernelId& out) {
  auto hold = Hold();
  if (segment_counter_ <= 0) return 0;
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageCount(&count); });
  out = KernelId(static_cast<int32_t>(count) - segment_counter_);
  return segment_counter_--;
}

std::string KernelDeviceOruSDK1::GetMemorySegmentName(const KernelId& id) {
  auto hold = Hold();
  const int32_t at = id.Id[0];
  if (at < 0 || static_cast<size_t>(at) >= segments_.size()) return "Unknown Memory Segment";
  return segments_[static_cast<size_t>(at)].name;
}

int32_t KernelDeviceOruSDK1::SelectMemorySegment(const KernelId& id) {
  auto hold = Hold();
  DetermineKind();
  if (kind_ == kKindZidu) return selected_;
  selected_ = id.Id[0];
  return selected_;
}

int32_t KernelDeviceOruSDK1::FormatMemory() {
  auto hold = Hold();
  InvalidateTrackIndex();
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const OruResult r = Api([&](orucom::OruSimpleDeviceImpl& d) { return d.FormatStorage(segment, this); });
  // The emptied storage's figures are read again.
  if (r == oru::ORU_S_OK) segments_stale_ = true;
  return r == oru::ORU_S_OK ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::GetTotalCapacity() {
  auto hold = Hold();
  RebuildSegments();
  uint32_t sum = 0;
  for (const SegmentInfo& s : segments_) sum += Low32(s.total);
  return static_cast<int32_t>(sum);
}

int32_t KernelDeviceOruSDK1::GetTotalFree() {
  auto hold = Hold();
  RebuildSegments();
  uint32_t sum = 0;
  for (const SegmentInfo& s : segments_) sum += Low32(s.free);
  return static_cast<int32_t>(sum);
}

namespace {
template <class Field>
int32_t SegmentField(std::vector<KernelDeviceOruSDK1::SegmentInfo>& segments, const KernelId& id, Field field) {
  for (const auto& s : segments) {
    if (s.id == id.Id[0]) return static_cast<int32_t>(field(s));
  }
  return 0;
}
}  // namespace

int32_t KernelDeviceOruSDK1::GetSegmentCapacity(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.total); });
}

int32_t KernelDeviceOruSDK1::GetSegmentFree(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.free); });
}

int32_t KernelDeviceOruSDK1::GetSegmentUsed(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.used); });
}

int32_t KernelDeviceOruSDK1::GetSegmentItemCount(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return static_cast<uint32_t>(s.file_count); });
}

std::string KernelDeviceOruSDK1::GetLauncherSuffix(const KernelId& id) {
  auto hold = Hold();
  DetermineKind();
  if (kind_ == kKindZidu) return "rt";
  switch (id.Id[0]) {
    case 0: return "sbim";
    case 1: return "sbsd";
    default: return "misc";
  }
}

// ---- Tracks ----

bool KernelDeviceOruSDK1::Fetch(const KernelId& id) {
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const uint32_t index = static_cast<uint32_t>(id.Id[0]);
  orucom::PublicFileRecord record;
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetFileInfo(segment, index, &record); }) !=
      oru::ORU_S_OK) {
    return false;
  }
  current_ = record;
  return true;
}

int32_t KernelDeviceOruSDK1::GetTrackSize(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.size : 0;
}

std::string KernelDeviceOruSDK1::GetTrackArtist(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.artist) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackAlbum(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.album) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackTitle(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.title) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackGenre(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.genre) : std::string();
}

int32_t KernelDeviceOruSDK1::GetTrackNumber(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.track_number : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackFileType(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? AudioTypeFromExtension(Narrow(current_.type)) : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackLength(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.duration / 1000 : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackYear(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.year : 0;
}

std::string KernelDeviceOruSDK1::GetTrackFileName(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.name) : std::string();
}

int32_t KernelDeviceOruSDK1::FirstTrack(KernelId& out) {
  auto hold = Hold();
  RebuildSegments();
  const SegmentInfo* segment = Selected();
  if (segment == nullptr || segment->track_count <= 0) return 0;
  track_counter_ = segment->track_count;
  out = KernelId(0);
  return track_counter_--;
}

int32_t KernelDeviceOruSDK1::NextTrack(KernelId& out) {
  auto hold = Hold();
  const SegmentInfo* segment = Selected();
  if (track_counter_ <= 0 || segment == nullptr) return 0;
  out = KernelId(segment->track_count - track_counter_);
  return track_counter_--;
}

int32_t KernelDeviceOruSDK1::GetTracksSize() {
  auto hold = Hold();
  RebuildSegments();
  const SegmentInfo* segment = Selected();
  return segment ? static_cast<int32_t>(Low32(segment->used)) : 0;
}

int32_t KernelDeviceOruSDK1::DeleteTrack(const KernelId& id) {
  auto hold = Hold();
  InvalidateTrackIndex();
  const int64_t size = Fetch(id) ? current_.size : 0;
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const uint32_t index = static_cast<uint32_t>(id.Id[0]);
  OruSDK1DeleteProgress progress;
  const OruResult r = Api([&](orucom::OruSimpleDeviceImpl& d) { return d.DeleteFile(segment, index, &progress); });
  if (r != oru::ORU_S_OK) return 1;
  // The cache's figures follow the player only once it took the change.
  if (SegmentInfo* s = Selected()) {
    --s->file_count;
    --s->track_count;
    s->used -= size / 1024;
    s->free += size / 1024;
  }
  return 0;
}

int32_t KernelDeviceOruSDK1::IsTrackPresent(const KernelId& id) {
  auto hold = Hold();
  const SegmentInfo* segment = Selected();
  return segment != nullptr && id.Id[0] >= 0 && id.Id[0] < segment->file_count ? 1 : 0;
}

int32_t KernelDeviceOruSDK1::PlayTrack(const KernelId& id) {
  auto hold = Hold();
  Stopped = 0;
  CurrentTrack = id;
  return 0;
}

int32_t KernelDeviceOruSDK1::StopPlayback() {
  auto hold = Hold();
  Stopped = 1;
  return 0;
}
