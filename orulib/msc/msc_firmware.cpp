// The mass-storage channel's firmware send: the package deciphered into memory, its system files onto the
// system volume, the raw image into the sectors before the partitions, then the player's upgrade command.
#include <algorithm>
#include <memory>
#include <new>

#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/copy_tree.h"
#include "orulib/msc/device_info.h"
#include "orulib/msc/msc_channel.h"
#include "orulib/msc/package_archive.h"
#include "orulib/msc/package_cipher.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/volume_file_stream.h"

namespace oru {
namespace {

constexpr uint32_t kDecipherBlock = 0x10000;
constexpr uint32_t kBlockSectors = kFirmwareBlock / kSectorSize;
constexpr const char* kSystemTree = "system/";
constexpr const char* kImagePath = "/firmware/firmware.lok";

// Every member of the system tree takes at least its entry's blocks on the system volume.
constexpr uint32_t kMaxSystemMembers = static_cast<uint32_t>(kFreshSystemVolumeBlocks / kEntryBlocks);
// The largest package there can be: a system tree that fills the system volume and the largest image, each
// member with a tar header and its last block's padding, and a record of closing blocks.
constexpr uint32_t kTarBlock = 512;
constexpr uint64_t kMaxPackageSize =
    kSystemSize + kFirmwareImageMax + (uint64_t{kMaxSystemMembers} + 4) * 2 * kTarBlock + 20 * kTarBlock;
static_assert(kMaxPackageSize < UINT32_MAX);

// A sink that refuses (ORU_E_BAD_INDEX) to take more than kMaxPackageSize bytes in all.
class PackageSink : public Stream {
 public:
  explicit PackageSink(BufferStream* package) : package_(package) {}
  OruResult Read(void*, uint32_t, uint32_t*) override { return ORU_E_NOTIMPL; }
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    if (taken_ + length > kMaxPackageSize) return ORU_E_BAD_INDEX;
    const OruResult r = package_->Write(buffer, length, count);
    if (OruSucceeded(r)) taken_ += *count;
    return r;
  }

 private:
  BufferStream* package_;
  uint64_t taken_ = 0;
};

// What the install will write, checked before anything is: a "system" directory whose tree the copy takes
// (names, kinds), within the member bound and the fresh system volume's blocks, and the image a file within
// its limit. 0, or the refusal.
OruResult CheckPackage(FileSystem* archive) {
  TreeSurvey survey;
  OruResult r = SurveyTree(archive, kSystemTree, kMaxSystemMembers, &survey);
  if (r == ORU_E_NOTIMPL) return ORU_E_BAD_FORMAT;  // a link, a device or a FIFO
  if (OruFailed(r)) return r;
  if (FreshVolumeBlocks(survey.directories, survey.file_sizes) > kFreshSystemVolumeBlocks) return ORU_E_NO_SPACE;
  RefPtr<VolumeObject> image;
  r = archive->OpenExisting(kImagePath, &image);
  FsStat stat;
  if (OruSucceeded(r)) r = image->Stat(&stat);
  if (OruFailed(r)) return r;
  if (stat.kind != kStatFile) return ORU_E_WRONG_KIND;
  return stat.size > kFirmwareImageMax ? ORU_E_BAD_INDEX : ORU_S_OK;
}

// Reports to an observer that may be absent; the answer is not used.
void Report(OruTransferObserver* observer, uint32_t done, uint32_t total) {
  if (observer) observer->Progress(done, total);
}

// Fills `buffer` from `image` up to `wanted` bytes: the bytes read into *filled; *ended when the image
// ended (a read answered 1 or delivered nothing). A failing read's code.
OruResult FillBlock(SeekableStream* image, uint8_t* buffer, uint32_t wanted, uint32_t* filled, bool* ended) {
  *filled = 0;
  while (*filled < wanted) {
    uint32_t count = 0;
    const OruResult r = image->Read(buffer + *filled, wanted - *filled, &count);
    if (OruFailed(r)) return r;
    *filled += count;
    if (r == ORU_S_FALSE || count == 0) {
      *ended = true;
      break;
    }
  }
  return ORU_S_OK;
}

}  // namespace

OruResult OruChannelMsc::CheckSafeForFirmware() {
  OruResult r = OpenBlockDevice();
  std::string text;
  if (OruSucceeded(r)) r = device_->GetDeviceInfoText(&text);
  RefPtr<OruRecord> record;
  if (OruSucceeded(r)) r = CreateRecord(&record);
  if (OruSucceeded(r)) r = ParseInfoText(record.get(), text);
  if (OruFailed(r)) return r;
  std::string capabilities = record->GetString("capabilities");
  SemicolonListNormalize(capabilities);
  if (SemicolonListContains(capabilities, "firmware")) return ORU_S_OK;
  return record->GetInt("recovery") != 0 ? ORU_S_OK : ORU_E_FIRMWARE_DENIED;
}

OruResult OruChannelMsc::SendFirmware(SeekableStream* source, uint32_t flags, OruTransferObserver* observer) {
  OruResult r = CheckSafeForFirmware();
  if (OruFailed(r)) return r;
  PackageKey key;
  if (!ConfiguredPackageKey(&key)) return ORU_E_NO_PACKAGE_KEY;
  uint32_t source_length = 0;
  r = source->Length(&source_length);
  if (OruFailed(r)) return r;
  if (source_length > kMaxPackageSize) return ORU_E_BAD_INDEX;
  BufferStream package;
  r = source->Seek(0);
  if (OruSucceeded(r)) {
    // A source that gives more than it said still ends at the limit.
    PackageCipherStream deciphered(source, kPackageDecipher, key);
    PackageSink sink(&package);
    r = CopyStream(&deciphered, &sink, kDecipherBlock);
  }
  if (OruSucceeded(r)) r = IsTarPackage(&package);
  if (OruFailed(r)) return r;
  if (r == ORU_S_OK) {
    uint32_t length = 0;
    std::unique_ptr<FileSystem> archive;
    r = package.Length(&length);
    if (OruSucceeded(r)) r = CreatePackageArchive(package.Data(), length, &archive);
    return OruFailed(r) ? r : InstallFirmwarePackage(archive.get(), flags, observer);
  }
  // An older package is the raw image itself, sent as the caller gave it.
  if (!(flags & kFirmwareAllowRawImage)) return ORU_E_RAW_FIRMWARE_REFUSED;
  r = source->Seek(0);
  return OruFailed(r) ? r : SendROMImage(source, flags, observer);
}

OruResult OruChannelMsc::InstallFirmwarePackage(FileSystem* archive, uint32_t flags, OruTransferObserver* observer) {
  // A package the install would refuse half-way is refused before the disk is touched.
  OruResult r = CheckPackage(archive);
  if (OruFailed(r)) return r;
  // The data volume and a dirty database go first: a whole-disk format must not pull the disk from under
  // them, and a failed commit stops the install before anything is formatted.
  r = AcquireBus();
  if (OruFailed(r)) return r;
  r = Kmfs::Format(device_.get(), Kmfs::kSystemVolume);
  if (r == ORU_E_UNEXPECTED_PARTITIONS && (flags & kFirmwareAllowDiskFormat)) {
    r = Kmfs::Format(device_.get(), Kmfs::kWholeDisk);
  }
  if (OruFailed(r)) return r;
  {
    std::unique_ptr<FsVolume> system;
    r = CreateFileSystem(device_.get(), 1, &system);
    if (OruFailed(r)) return r;
    ObserverProgress relay(observer);
    r = CopyTree(archive, kSystemTree, system.get(), "/", observer ? &relay : nullptr);
    // Unmounted here, so that what its cache holds reaches the disk while the bus is still held.
    const OruResult unmounted = system->UnmountVolume();
    if (OruSucceeded(r)) r = unmounted;
    if (OruFailed(r)) return r;
  }
  RefPtr<SeekableStream> image;
  r = OpenVolumeFile(archive, kImagePath, kOpenRead, &image);
  return OruFailed(r) ? r : SendROMImage(image.get(), flags, observer);
}

OruResult OruChannelMsc::SendROMImage(SeekableStream* image, uint32_t flags, OruTransferObserver* observer) {
  uint32_t length = 0;
  OruResult r = image->Length(&length);
  if (OruFailed(r)) return r;
  if (length > kFirmwareImageMax) return ORU_E_BAD_INDEX;
  r = AcquireBus();
  if (OruFailed(r)) return r;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFirmwareBlock]);
  if (!buffer) r = ORU_E_OUTOFMEMORY;
  uint32_t sector = kFirmwareFirstSector;
  uint32_t done = 0;
  bool ended = false;
  // The image is read no further than its length: a stream that grows cannot reach the partitions.
  while (OruSucceeded(r) && !ended && done < length) {
    Report(observer, done, length);
    uint32_t filled = 0;
    r = FillBlock(image, buffer.get(), std::min(kFirmwareBlock, length - done), &filled, &ended);
    if (OruFailed(r) || filled == 0) break;
    std::fill(buffer.get() + filled, buffer.get() + kFirmwareBlock, uint8_t{0});
    r = device_->WriteSectors(0, sector, kBlockSectors, buffer.get());
    done += filled;
    sector += kBlockSectors;
  }
  Report(observer, done, length);
  buffer.reset();
  if (OruFailed(r)) {
    if (OruSucceeded(device_->ReleaseBus())) bus_held_ = false;
    return r;
  }
  if ((flags & kFirmwareCheckVolume) && OruSucceeded(InstallVolume())) {
    ObserverProgress relay(observer);
    volume_->Check(observer ? &relay : nullptr);  // a volume that cannot be repaired does not stop the upgrade
    r = AcquireBus();
    if (OruFailed(r)) return r;
  }
  r = device_->ReleaseBus();
  if (OruFailed(r)) return r;
  bus_held_ = false;
  return device_->UpgradeFirmware();
}

}  // namespace oru
