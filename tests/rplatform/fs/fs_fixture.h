// File-system tests: a runtime with injected ticks and a running file-system core, a disk in memory
// registered as a block device, and a private temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/fs_status.h"
#include "tests/rplatform/runtime_fixture.h"

namespace oru {

// A disk of `size` bytes in memory. Counts transfers; a transfer touching a failing range answers 2.
class MemoryDisk : public RegisteredBlockDevice {
 public:
  MemoryDisk(const char* kind, uint32_t number, uint64_t size, uint32_t sector = 512)
      : RegisteredBlockDevice(kind, number), bytes(size, 0), sector_(sector) {}

  uint64_t GetSize() override { return reported_size ? reported_size : bytes.size(); }
  uint32_t GetSectorSize() override { return sector_; }
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) override {
    ++reads;
    if (Fails(position, length, fail_reads_from) || position + length > bytes.size()) return kBlockFailed;
    std::memcpy(buffer, bytes.data() + position, length);
    return kBlockOk;
  }
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t flags) override {
    ++writes;
    last_write_flags = flags;
    if (Fails(position, length, fail_writes_from) || position + length > bytes.size()) return kBlockFailed;
    std::memcpy(bytes.data() + position, buffer, length);
    write_positions.push_back(position);
    if (after_write) after_write();
    return kBlockOk;
  }
  int32_t QueryInfo(uint32_t code, void* buffer, uint32_t capacity) override {
    return query ? query(code, buffer, capacity) : kBlockUnsupported;
  }
  int64_t GetReadCost(uint64_t, uint32_t length, uint32_t) override { return length; }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return 2 * int64_t{length}; }
  uint8_t IsIdle() override { return 1; }
  const void* DiskIdentity() const override { return disk ? disk : this; }

  std::vector<uint8_t> bytes;
  uint64_t reported_size = 0;  // a larger size than the bytes kept (only the start is ever touched)
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  uint32_t last_write_flags = 0;
  std::vector<uint64_t> write_positions;
  // Transfers that touch [from, from + 512) fail; UINT64_MAX: none.
  uint64_t fail_reads_from = UINT64_MAX;
  uint64_t fail_writes_from = UINT64_MAX;
  std::function<int32_t(uint32_t, void*, uint32_t)> query;
  std::function<void()> after_write;  // called after each write that went through
  const void* disk = nullptr;  // another device's disk, to stand for a second adapter over it

 private:
  static bool Fails(uint64_t position, uint32_t length, uint64_t from) {
    return from != UINT64_MAX && position < from + 512 && from < position + length;
  }
  uint32_t sector_;
};

// A folder under the temporary directory, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fs-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A runtime whose own file-system step is left out: the test starts and stops the core itself.
class FsTest : public RuntimeTest {
 protected:
  RPlatformOptions Options() override {
    RPlatformOptions options = ManualTickOptions();
    for (ConstructionStep& step : options.steps) {
      if (step.name == "IRFileSystem") step.run = [](IRPlatformImpl&) { return true; };
    }
    return options;
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    core_ = StartFsCore(platform_, Modules());
    ASSERT_NE(core_, nullptr);
  }
  void TearDown() override {
    StopFsCore();
    RuntimeTest::TearDown();
  }
  virtual std::vector<const RFSModule*> Modules() { return {}; }

  // A disk in memory; the runtime's stop deletes it with every device still registered.
  static MemoryDisk* NewDisk(const char* kind, uint32_t number, uint64_t size, uint32_t sector = 512) {
    return new MemoryDisk(kind, number, size, sector);
  }

  // Every name of a directory, in listing order.
  std::vector<std::string> List(const char* path) {
    RFSHandle* dir = nullptr;
    std::vector<std::string> names;
    if (core_->Open(&dir, path, nullptr, kFsRead, nullptr) != 0) return {"<open failed>"};
    char name[256];
    while (core_->ReadDir(dir, name, sizeof name, 0) == 0) names.emplace_back(name);
    core_->Close(dir, nullptr);
    return names;
  }

  FsCore* core_ = nullptr;
};

}  // namespace oru
