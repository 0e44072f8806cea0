// libFuzzer target: a mutated Kmfs image mounted and walked through the file-system core: every directory
// listed, every file opened and read whole, attributes asked, the bitmap check run, and a file created and
// written. Nothing may crash, hang or touch memory outside its buffers, whatever the image holds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orulib/base/log.h"
#include "orulib/kmfs/kmfs.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/platform.h"
#include "rplatform/shell.h"

namespace {

using namespace oru;

// A block device held in memory, through which the file-system core reads and writes the fuzz
// input. It keeps its own copy of the bytes, since the core may write to the disk and the fuzzer's
// input is const. The name and number passed to the base match the "FUZZ:0" given to Mount.
class FuzzDisk : public RegisteredBlockDevice {
 public:
  FuzzDisk(const uint8_t* data, size_t size) : RegisteredBlockDevice("FUZZ", 0), bytes(data, data + size) {
    // Rounds up to whole 512-byte sectors, padding with zeros: 1 byte becomes 512, 513 become
    // 1024, and empty input stays empty.
    bytes.resize((bytes.size() + 511) / 512 * 512);
  }
  uint64_t GetSize() override { return bytes.size(); }
  uint32_t GetSectorSize() override { return 512; }
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) override {
    // The position is tested first so that the subtraction cannot wrap. With 1024 bytes, a read of
    // 100 at 1000 fails because only 24 remain.
    if (position > bytes.size() || length > bytes.size() - position) return kBlockFailed;
    std::memcpy(buffer, bytes.data() + position, length);
    return kBlockOk;
  }
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t) override {
    if (position > bytes.size() || length > bytes.size() - position) return kBlockFailed;
    std::memcpy(bytes.data() + position, buffer, length);
    return kBlockOk;
  }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return kBlockUnsupported; }
  int64_t GetReadCost(uint64_t, uint32_t length, uint32_t) override { return length; }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return length; }
  uint8_t IsIdle() override { return 1; }
  std::vector<uint8_t> bytes;
};

// Builds the platform once per process and reuses it for every input, so each input has to unmount
// what it mounted.
FsCore* Core() {
  static FsCore* core = [] {
    // Log lines and traces of damaged images would only slow the run down.
    SetShellOutputForTesting([](std::string_view) {});
    SetDebugSinkHookForTesting([](const std::string&) {});
    CreateRPlatform(KmfsPlatformOptions());
    return CurrentFsCore();
  }();
  return core;
}

// The budget is shared by the whole recursion: starting from 2000, it allows at most 1999 ReadDir
// calls over the entire tree, which ends the walk even when a damaged directory never stops
// yielding entries.
void Walk(FsCore* core, RFSHandle* dir, int depth, int* budget) {
  char name[256];
  while (--*budget > 0 && core->ReadDir(dir, name, sizeof name, 0) == 0) {
    RFSHandle* child = nullptr;
    if (core->Open(&child, name, dir, kFsRead | kFsExactCase, nullptr) != 0) continue;
    uint32_t type = 0;
    core->GetAttr(child, kAttrType, &type, sizeof type, nullptr);
    uint64_t occupied = 0;
    core->GetAttr(child, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr);
    // The root is depth 0 and directories found at depth 8 are not entered, which bounds the stack
    // if a damaged directory leads back to itself.
    if (type == kFsDirectory && depth < 8) {
      Walk(core, child, depth + 1, budget);
    } else if (type == kFsFile) {
      std::vector<char> buffer(8192);
      uint32_t count = 0;
      // Stops after 64 reads of 8192 bytes, 512 KiB in all, whatever size the image claims for the
      // file.
      for (int i = 0; i < 64 && core->ReadFile(child, buffer.data(), 8192, &count, nullptr) == 0 && count > 0; ++i) {
      }
      KmfsExtentQuery query{4096, 0, 0};
      core->Debug(child, kKmfsDebugExtent, reinterpret_cast<uintptr_t>(&query), sizeof query);
    }
    core->Close(child, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 1 MiB are skipped; exactly 1 MiB still runs.
  if (size > (1 << 20)) return 0;
  FsCore* core = Core();
  auto* disk = new FuzzDisk(data, size);
  const KmfsMountOptions options;
  if (core->Mount("FUZZ:0", 0, disk->GetSize(), 0, &options, sizeof options) == 0) {
    char mount[256] = "";
    uintptr_t cursor = 0;
    // The cursor starts at 0 to fetch the first mount, whose name completes the root path. It is
    // this input's mount because the previous input ended with UnmountAll.
    core->GetMount(&cursor, nullptr, 0, mount, sizeof mount, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    const std::string root = std::string("/root/") + mount;
    RFSHandle* dir = nullptr;
    if (core->Open(&dir, root.c_str(), nullptr, kFsRead, nullptr) == 0) {
      int budget = 2000;
      Walk(core, dir, 0, &budget);
      core->Debug(dir, kKmfsDebugCheck, 0, 0);
      RFSHandle* file = nullptr;
      if (core->CreateFile(&file, "new", dir, kFsRead | kFsWrite, nullptr) == 0) {
        uint32_t count = 0;
        // 5000 bytes fill nine sectors and 392 bytes of a tenth, so the write ends inside a
        // sector.
        const std::string text(5000, 'w');
        core->WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), &count, nullptr);
        core->Close(file, nullptr);
        core->Remove("new", dir, nullptr);
      }
      core->Close(dir, nullptr);
    }
    // Has to come before the disk is deleted, because the core outlives this input and a remaining
    // mount would refer to a freed device.
    core->UnmountAll();
  }
  delete disk;
  return 0;
}
