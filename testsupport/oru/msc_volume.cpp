// The emulated mass-storage player's own work on its disk: the database it builds on request from the files
// under its FID folders, written into its data volume through the process's platform file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "orulib/device/record.h"
#include "orulib/kmfs/kmfs.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/msc/buffer_stream.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/fs_status.h"
#include "rplatform/fs/partition_table.h"
#include "testsupport/oru/image_builder.h"
#include "testsupport/oru/msc_player.h"

namespace oru_test {

using namespace oru;

namespace {

// The image file as a registered block device, for the time of one piece of work.
class ImageDisk : public RegisteredBlockDevice {
 public:
  // O_CREAT is left out, so a wrong path gives fd_ = -1 instead of a new empty image. OnImage
  // checks Valid() before it mounts anything.
  ImageDisk(uint32_t number, const std::string& path) : RegisteredBlockDevice("EMSC", number) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ImageDisk() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  // Asked of the file on each call rather than kept; 0 when fstat fails, as it does for an image
  // that did not open.
  uint64_t GetSize() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint32_t GetSectorSize() override { return 512; }
  // Only a full-length read succeeds: a range that runs past the end of the image comes back short
  // from pread and is reported as a device failure.
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) override {
    return ::pread(fd_, buffer, length, static_cast<off_t>(position)) == static_cast<ssize_t>(length)
               ? kBlockOk
               : kBlockDeviceFailure;
  }
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t) override {
    return ::pwrite(fd_, buffer, length, static_cast<off_t>(position)) == static_cast<ssize_t>(length)
               ? kBlockOk
               : kBlockDeviceFailure;
  }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return kBlockUnsupported; }
  // One per whole sector plus one for the request itself: 4096 bytes cost 9, and even a length of
  // 0 costs 1.
  int64_t GetReadCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  uint8_t IsIdle() override { return 1; }

 private:
  int fd_ = -1;
};

// Gives each ImageDisk its own number, and so its own device name. Atomic, so that calls on
// several threads cannot draw the same one.
std::atomic<uint32_t> g_next_disk{1};

// `root` must end with a slash, since `path` is appended to it as it stands. Returns 0 only when
// all of `bytes` went in, otherwise the first failing code.
int32_t WriteFile(FsCore* core, const std::string& root, const std::string& path, const std::vector<uint8_t>& bytes) {
  // Folders on the way, then the file afresh.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    RFSHandle* dir = nullptr;
    // Only the parts before a slash become folders: "var/smalldb" creates root + "var" and leaves
    // the last name for the file. A folder that is already there is no failure, and only a
    // successful call leaves a handle to close.
    const int32_t made = core->CreateDir(&dir, (root + path.substr(0, slash)).c_str(), nullptr, kFsRead, nullptr);
    if (made == 0) core->Close(dir, nullptr);
    else if (made != FS_EXISTS) return made;
  }
  const std::string file_path = root + path;
  // The result is dropped because on a first build there is no old file to remove.
  core->Remove(file_path.c_str(), nullptr, nullptr);
  RFSHandle* file = nullptr;
  int32_t result = core->CreateFile(&file, file_path.c_str(), nullptr, kFsRead | kFsWrite | kFsExactCase, nullptr);
  if (result != 0) return result;
  uint32_t count = 0;
  // Empty input skips the write and still leaves a file of length 0.
  if (!bytes.empty()) {
    result = core->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &count, nullptr);
    // A short write can come with result 0, so the count is compared too.
    if (result == 0 && count != bytes.size()) result = FS_DEVICE_ERROR;
  }
  core->Close(file, nullptr);
  return result;
}

// The names in a folder of the volume (none when it cannot be opened).
std::vector<std::string> Names(FsCore* core, const std::string& path) {
  std::vector<std::string> names;
  RFSHandle* dir = nullptr;
  // The listing is collected and the folder closed before the caller opens anything inside it. Any
  // nonzero code from ReadDir ends the list, so callers get the names read up to then.
  if (core->Open(&dir, path.c_str(), nullptr, kFsRead, nullptr) != 0) return names;
  char name[256];
  while (core->ReadDir(dir, name, sizeof name, 0) == 0) names.push_back(name);
  core->Close(dir, nullptr);
  return names;
}

// False when the file cannot be opened or a read fails; `bytes` may then hold the part read so
// far. A file of 5000 bytes arrives as 4096 and 904, and the next read ends the loop with a count
// of 0 or FS_END_OF_FILE, both taken as success.
bool ReadWhole(FsCore* core, const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  RFSHandle* file = nullptr;
  if (core->Open(&file, path.c_str(), nullptr, kFsRead, nullptr) != 0) return false;
  uint8_t buffer[4096];
  uint32_t count = 0;
  int32_t result = 0;
  while ((result = core->ReadFile(file, buffer, sizeof buffer, &count, nullptr)) == 0 && count > 0) {
    bytes->insert(bytes->end(), buffer, buffer + count);
  }
  core->Close(file, nullptr);
  return result == 0 || result == FS_END_OF_FILE;
}

// Takes exactly `digits` lowercase hex digits: with 3, "0a0" gives 160, while "0A0" and "a0" are
// refused. `value` may be partly filled after a refusal. Up to 8 digits fit the 32-bit value; the
// callers use 5 and 3.
bool HexDigits(const std::string& text, size_t digits, uint32_t* value) {
  if (text.size() != digits) return false;
  *value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// The database as the player builds it: one record per content file under "/fids0/_XXXXX/" that has its
// metadata file (FID | 1) beside it, with the metadata's "name=value" lines as fields, the content as the
// playlist body of a playlist, and a profile of 40 zero bytes. Empty when no such file exists.
std::vector<uint8_t> DatabaseFromFiles(FsCore* core, const std::string& root) {
  // The version pair must agree with the Schema(8, 3) call in DefaultDatabaseImage, whose image is
  // loaded here to give the database its fields.
  RefPtr<MemoryDB> db(new MemoryDB(8, 3));
  BufferStream schema;
  const std::vector<uint8_t> empty = DefaultDatabaseImage();
  uint32_t n = 0;
  // The stream is rewound after the write so that Load starts at the first byte of the image.
  if (OruFailed(schema.Write(empty.data(), static_cast<uint32_t>(empty.size()), &n)) || OruFailed(schema.Seek(0)) ||
      OruFailed(db->Load(&schema, false))) {
    // No bytes at all means failure, which WriteOnDisk turns into FS_DEVICE_ERROR. A volume
    // without files gives the bytes of the empty database instead.
    return {};
  }
  int records = 0;
  for (const std::string& folder : Names(core, root + "fids0")) {
    uint32_t high = 0;
    // The five digits after the underscore are the upper 20 bits of the FID; other names in
    // "fids0" are passed over.
    if (folder.size() != 6 || folder[0] != '_' || !HexDigits(folder.substr(1), 5, &high)) continue;
    const std::string dir = root + "fids0/" + folder + "/";
    for (const std::string& name : Names(core, dir)) {
      uint32_t low = 0;
      // The three digits are the lower 12 bits of the FID. Content files have a last digit of 0,
      // so "340" is taken here and its metadata file "341" is skipped as an entry of its own.
      if (!HexDigits(name, 3, &low) || (low & 0xF) != 0) continue;
      std::vector<uint8_t> content, metadata;
      char metadata_name[16];
      std::snprintf(metadata_name, sizeof metadata_name, "%03x", low | 1);
      if (!ReadWhole(core, dir + name, &content) || !ReadWhole(core, dir + metadata_name, &metadata)) continue;
      RefPtr<OruRecord> fields;
      if (OruFailed(CreateRecord(&fields))) continue;
      const std::string text(metadata.begin(), metadata.end());
      // The last line may lack its newline. Each line is split at its first '=', so "title=a=b"
      // sets title to "a=b"; a line with no '=' or with nothing before it is ignored.
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) fields->SetString(line.substr(0, equals), line.substr(equals + 1));
      }
      // Set after the metadata's lines, so that the FID comes from the path whatever they say:
      // folder "_00012" and file "340" give 0x12340.
      fields->SetInt("fid", static_cast<int32_t>((high << 12) | low));
      RefPtr<Recordset> rs;
      // AddNew starts the record and Update below stores it, so every field has to be set between
      // the two.
      if (OruFailed(db->OpenRecordset(&rs)) || OruFailed(rs->AddNew())) continue;
      CopyRecordFields(rs.get(), fields.get());
      const bool playlist = fields->GetString("type") == "playlist";
      // Other types get the field with length 0: their content is read but not stored.
      rs->SetBinary("playlist", content.data(), playlist ? static_cast<uint32_t>(content.size()) : 0);
      const std::vector<uint8_t> profile(40, 0);
      rs->SetBinary("profile", profile.data(), static_cast<uint32_t>(profile.size()));
      if (OruSucceeded(rs->Update())) ++records;
    }
  }
  // Without records the image loaded as the schema is returned unchanged, so the result equals
  // DefaultDatabaseImage() byte for byte.
  if (records == 0) return empty;
  BufferStream image;
  if (OruFailed(db->Rebuild(nullptr)) || OruFailed(db->Save(&image))) return {};
  uint32_t length = 0;
  image.Length(&length);
  std::vector<uint8_t> bytes(length);
  if (OruFailed(image.Seek(0)) || (length > 0 && OruFailed(image.EnsureRead(bytes.data(), length)))) return {};
  return bytes;
}

// Writes `bytes` as `path`, or with `rebuild` the database built from the volume's files.
int32_t WriteOnDisk(FsCore* core, const char* device, uint32_t partition, const std::string& path,
                    const std::vector<uint8_t>& bytes, bool rebuild) {
  PartitionEntry entry;
  int32_t result = core->ReadPart(&entry, device, partition);
  if (result != 0) return result;
  // An unused entry has no volume to mount, so this stops before Mount and nothing needs undoing.
  if (entry.type == kPartitionUnused) return FS_NOT_FOUND;
  const KmfsMountOptions options;
  result = core->Mount(device, entry.start, entry.size, 0, &options, sizeof options);
  if (result != 0) return result;
  char mount[256] = "";
  char name[64] = "";
  uintptr_t cursor = 0;
  bool found = false;
  // Mount does not tell where the volume went, so the mounts are walked until one carries this
  // device's name; `mount` then holds the folder name under "/root/". The device name is unique to
  // this call, so it cannot match another disk's volume.
  while (!found && core->GetMount(&cursor, name, sizeof name, mount, sizeof mount, nullptr, nullptr, nullptr, nullptr,
                                  0, nullptr) == 0) {
    found = std::string(name) == device;
  }
  const std::string root = "/root/" + std::string(mount) + "/";
  if (!found) {
    result = FS_NOT_FOUND;
  } else if (rebuild) {
    const std::vector<uint8_t> built = DatabaseFromFiles(core, root);
    result = built.empty() ? FS_DEVICE_ERROR : WriteFile(core, root, path, built);
  } else {
    result = WriteFile(core, root, path, bytes);
  }
  // Reached on every path after a successful Mount, failures included, because the caller deletes
  // the disk object next.
  core->Unmount(device, entry.start, entry.size);
  return result;
}

}  // namespace

// Serves both as the database of a player without files and as the schema that DatabaseFromFiles
// loads, so a field added here appears in both.
std::vector<uint8_t> DefaultDatabaseImage() {
  testing::ImageBuilder b;
  b.Schema(8, 3)
      .Field("fid", kDbInt32, kDbIndexed)
      .Field("fid_generation", kDbInt32)
      .Field("type", kDbText)
      .Field("name", kDbText)
      .Field("title", kDbText)
      .Field("artist", kDbText)
      .Field("source", kDbText)
      .Field("genre", kDbText)
      .Field("codec", kDbText)
      .Field("length", kDbInt32)
      .Field("duration", kDbInt32)
      .Field("year", kDbInt32)
      .Field("tracknr", kDbInt32)
      .Field("bitrate", kDbText)
      .Field("offset", kDbInt32)
      .Field("ctime", kDbInt32)
      .Field("options", kDbInt32)
      .Field("playlist", kDbBinary)
      .Field("profile", kDbBinary);
  return b.Build().bytes;
}

namespace {

// With `rebuild`, `bytes` is ignored and the content comes from the volume itself.
int32_t OnImage(const std::string& image_path, uint32_t partition, const std::string& path,
                const std::vector<uint8_t>& bytes, bool rebuild) {
  FsCore* core = CurrentFsCore();
  // A runtime that was already running belongs to the caller and is left up; only one made here is
  // destroyed at the end.
  const bool own_runtime = core == nullptr;
  if (own_runtime) {
    if (!CreateRPlatform(KmfsPlatformOptions())) return FS_NO_DEVICE;
    core = CurrentFsCore();
  }
  // Stays the answer when there is no file system core or the image does not open.
  int32_t result = FS_NO_DEVICE;
  if (core) {
    const uint32_t number = g_next_disk.fetch_add(1);
    // Made after the runtime's start-up (which mounts what it finds) and gone before its end (which deletes
    // what is still registered).
    auto* disk = new ImageDisk(number, image_path);
    // Has to spell the name under which ImageDisk registered itself: the prefix "EMSC", a colon
    // and the number.
    const std::string device = "EMSC:" + std::to_string(number);
    if (disk->Valid()) result = WriteOnDisk(core, device.c_str(), partition, path, bytes, rebuild);
    delete disk;
  }
  if (own_runtime) DestroyRPlatform();
  return result;
}

}  // namespace

int32_t WriteVolumeFile(const std::string& image_path, uint32_t partition, const std::string& path,
                        const std::vector<uint8_t>& bytes) {
  return OnImage(image_path, partition, path, bytes, false);
}

int32_t RebuildDatabaseOnImage(const std::string& image_path, uint32_t partition) {
  return OnImage(image_path, partition, "var/smalldb", {}, true);
}

}  // namespace oru_test
