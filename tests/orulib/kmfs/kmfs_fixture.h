// Kmfs tests: the file-system core with the Kmfs module over a disk in memory, and helpers that format,
// mount and reach files through the core's commands as every caller does.
#pragma once

#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "orulib/kmfs/kmfs_format.h"
#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {

// The parameters the player's own format uses: 8 KiB blocks, units of 64 KiB, two mirrors, 2 KiB metablocks.
inline constexpr uint32_t kPlayerBlockSize = 0x2000;
inline constexpr KmfsFormatOptions kPlayerFormat{0x10000, 2, 0x800};

inline uint64_t FixedClock() { return 0x0000018C00000000ull; }

class KmfsTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    SetKmfsClockForTesting(FixedClock);
  }
  void TearDown() override {
    SetKmfsClockForTesting(nullptr);
    FsTest::TearDown();
  }
  std::vector<const RFSModule*> Modules() override { return {&kKmfsModule}; }

  // A new disk "KD:<n>" of `size` bytes, of which only the first `kept` are held (all when 0).
  MemoryDisk* Disk(uint64_t size, uint32_t n = 1, uint64_t kept = 0) {
    disk_ = NewDisk("KD", n, kept ? kept : size);
    if (kept) disk_->reported_size = size;
    return disk_;
  }
  int32_t Format(uint64_t size, uint32_t block_size = kPlayerBlockSize, KmfsFormatOptions options = kPlayerFormat,
                 const char* name = "kmfs", uint64_t position = 0) {
    return core_->Format("KD:1", "KMFS", position, size, block_size, name, &options, sizeof options);
  }
  int32_t MountVolume(uint64_t size, uint32_t flags = 0, uint64_t position = 0) {
    const KmfsMountOptions options;
    return core_->Mount("KD:1", position, size, flags, &options, sizeof options);
  }
  int32_t Unmount() { return core_->Unmount("KD:1", 0, 0); }

  // Creates (or truncates nothing: creates) a file and writes `bytes` at position 0.
  int32_t Put(const std::string& path, const std::string& bytes) {
    RFSHandle* file = nullptr;
    int32_t result = core_->CreateFile(&file, path.c_str(), nullptr, kFsRead | kFsWrite, nullptr);
    if (result != 0) return result;
    uint32_t count = 0;
    result = core_->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &count, nullptr);
    core_->Close(file, nullptr);
    return result;
  }
  // The whole file, or "<error ...>".
  std::string Cat(const std::string& path) {
    RFSHandle* file = nullptr;
    int32_t result = core_->Open(&file, path.c_str(), nullptr, kFsRead, nullptr);
    if (result != 0) return "<open " + std::to_string(result) + ">";
    std::string out;
    char buffer[70000];
    for (;;) {
      uint32_t count = 0;
      result = core_->ReadFile(file, buffer, sizeof buffer, &count, nullptr);
      out.append(buffer, count);
      if (result != 0 || count == 0) break;
    }
    core_->Close(file, nullptr);
    return result == 0 || result == FS_END_OF_FILE ? out : "<read " + std::to_string(result) + ">";
  }
  // The events of the "fs" log lines printed since the last call, in order.
  std::vector<uint32_t> TakeEvents() {
    std::vector<uint32_t> events;
    const std::string shell = output_.TakeShell();
    size_t at = 0;
    while ((at = shell.find("[fs]", at)) != std::string::npos) {
      const size_t line = shell.rfind('\n', at);
      const size_t begin = line == std::string::npos ? 0 : line + 1;
      const std::string head = shell.substr(begin, at - begin);
      // "<date> <time> <event>  [fs] text": the event is the last word before the name.
      const size_t end = head.find_last_not_of(' ');
      const size_t start = head.find_last_of(' ', end);
      events.push_back(static_cast<uint32_t>(std::stoul(head.substr(start + 1, end - start), nullptr, 16)));
      ++at;
    }
    return events;
  }
  const uint8_t* At(uint64_t position) const { return disk_->bytes.data() + position; }

  MemoryDisk* disk_ = nullptr;
};

}  // namespace oru
