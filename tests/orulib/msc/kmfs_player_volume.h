// Tests of the mass-storage player's content: a PlayerVolume over a Kmfs volume mounted by the file-system
// core (a formatted disk in memory), reached through the core's commands as the host volume does, and a
// decorator that makes chosen operations fail.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orulib/device/host_file.h"
#include "orulib/msc/player_volume.h"
#include "tests/orulib/memorydb/image_builder.h"
#include "rplatform/fs/fs_status.h"
#include "tests/orulib/kmfs/kmfs_fixture.h"

namespace oru {

// A code for which the table has no entry comes back as 0, which would look like success, so it is
// turned into the general failure.
inline OruResult MapFs(int32_t code) {
  if (code == 0) return ORU_S_OK;
  const uint32_t mapped = FsCodeToLibraryResult(code);
  return mapped ? static_cast<OruResult>(mapped) : ORU_E_FAIL;
}

// A stream over an open file handle of the core; closes it when destroyed.
class CoreFileStream : public SeekableStream {
 public:
  // Takes over the open handle. The core is only pointed to and must outlive the stream, since the
  // destructor closes the handle through it.
  CoreFileStream(FsCore* core, RFSHandle* handle) : core_(core), handle_(handle) {}
  ~CoreFileStream() override { core_->Close(handle_, nullptr); }

  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    *count = 0;
    const int32_t r = core_->ReadFile(handle_, buffer, length, count, nullptr);
    // The end of the file is an answer of its own and not an error, so it is sorted out before the
    // mapping.
    if (r == FS_END_OF_FILE) return ORU_S_FALSE;
    if (r != 0) return MapFs(r);
    // No bytes for a request that wanted some also means the end. A request for 0 bytes is plain
    // success.
    return *count == 0 && length > 0 ? ORU_S_FALSE : ORU_S_OK;
  }
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    *count = 0;
    const int32_t r = core_->WriteFile(handle_, buffer, length, count, nullptr);
    if (r != 0) return MapFs(r);
    // A write that moved nothing is a failure, but a partial one succeeds, so the caller has to
    // compare the count.
    return *count == 0 && length > 0 ? ORU_E_FAIL : ORU_S_OK;
  }
  OruResult GetPosition(uint32_t* position) override {
    uint64_t at = 0;
    // Moving by 0 from the current place changes nothing and reports the position, which is then
    // cut to 32 bits.
    const int32_t r = core_->Seek(handle_, 0, kSeekCurrent, &at);
    *position = static_cast<uint32_t>(at);
    return MapFs(r);
  }
  OruResult Seek(uint32_t position) override {
    uint64_t at = 0;
    return MapFs(core_->Seek(handle_, position, kSeekSet, &at));
  }
  OruResult SeekRelative(int32_t delta) override {
    uint64_t at = 0;
    // The offset is passed as an unsigned number, so the sign is widened first: -100 becomes
    // 0xFFFFFFFFFFFFFF9C, which steps back when added modulo 2^64.
    return MapFs(core_->Seek(handle_, static_cast<uint64_t>(int64_t{delta}), kSeekCurrent, &at));
  }
  OruResult Length(uint32_t* length) override {
    uint64_t size = 0;
    const int32_t r = core_->GetAttr(handle_, kAttrSize, &size, sizeof size, nullptr);
    *length = static_cast<uint32_t>(size);
    return MapFs(r);
  }
  OruResult SetLength(uint32_t length) override {
    const uint64_t size = length;
    return MapFs(core_->SetAttr(handle_, kAttrSize, &size, sizeof size, nullptr, 0, nullptr));
  }

 private:
  FsCore* core_;
  RFSHandle* handle_;
};

// The data volume mounted at `root` ("/root/<volume name>/").
class KmfsPlayerVolume : public PlayerVolume {
 public:
  // `root` must end in "/", because Full joins it to a path without adding one.
  KmfsPlayerVolume(FsCore* core, std::string root) : core_(core), root_(std::move(root)) {}

  OruResult GetSpace(VolumeSpace* space) override {
    RFSHandle* handle = nullptr;
    if (core_->Open(&handle, root_.c_str(), nullptr, kFsRead, nullptr) != 0) return ORU_E_FAIL;
    uint32_t block_size = 0;
    uint64_t usage[3] = {};
    // The second query runs only if the first succeeded, and the handle is closed before the
    // result is looked at, so a failure does not leave it open.
    int32_t r = core_->GetAttr(handle, kAttrBlockSize, &block_size, sizeof block_size, nullptr);
    if (r == 0) r = core_->GetAttr(handle, kKmfsAttrUsage, usage, sizeof usage, nullptr);
    core_->Close(handle, nullptr);
    if (r != 0) return MapFs(r);
    space->block_size = block_size;
    // The first usage value is the total and the second the used part, both in bytes. With blocks
    // of 4096, a total of 40960 and 12288 used give 10 blocks, 7 of them free.
    space->total_blocks = static_cast<uint32_t>(usage[0] / block_size);
    space->free_blocks = static_cast<uint32_t>((usage[0] - usage[1]) / block_size);
    return ORU_S_OK;
  }
  OruResult OpenFile(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) override {
    const std::string full = Full(path);
    uint32_t mode = kFsExactCase;
    if (flags & kHostOpenRead) mode |= kFsRead;
    // Write or create access brings read access with it, so the same stream can be read back.
    if (flags & (kHostOpenWrite | kHostOpenCreate)) mode |= kFsRead | kFsWrite;
    // Truncating is done by removing the file, so the create flag is needed too, or the open below
    // finds nothing. The result is ignored because the file may not exist yet.
    if (flags & kHostOpenTruncate) core_->Remove(full.c_str(), nullptr, nullptr);
    RFSHandle* handle = nullptr;
    int32_t r = core_->Open(&handle, full.c_str(), nullptr, mode, nullptr);
    // Creation is tried only after opening failed, so an existing file keeps its contents. If both
    // fail, the caller gets the error of the creation.
    if (r != 0 && (flags & kHostOpenCreate)) r = core_->CreateFile(&handle, full.c_str(), nullptr, mode, nullptr);
    if (r != 0) return MapFs(r);
    *out = MakeRef<CoreFileStream>(core_, handle);
    return ORU_S_OK;
  }
  // As the channel's volume: an existing file is replaced in one step.
  OruResult RenameOver(const std::string& target, const std::string& source) override {
    // The target is named first and the source second, here and in the core's calls.
    int32_t r = core_->Replace(Full(target).c_str(), nullptr, Full(source).c_str(), nullptr, nullptr);
    // Where the core cannot replace the target directly, it is removed first. Setting the code to
    // FS_NOT_FOUND then leads into the plain rename below, the same path that is taken when no
    // target existed.
    if (r == FS_NOT_SUPPORTED || r == FS_NOT_A_FILE) {
      core_->Remove(Full(target).c_str(), nullptr, nullptr);
      r = FS_NOT_FOUND;
    }
    if (r == FS_NOT_FOUND) r = core_->Rename(Full(target).c_str(), nullptr, Full(source).c_str(), nullptr, nullptr);
    // The exact reason is dropped: every failure of a rename becomes the general error.
    return r == 0 ? ORU_S_OK : ORU_E_FAIL;
  }
  OruResult DeletePath(const std::string& path) override {
    return MapFs(core_->Remove(Full(path).c_str(), nullptr, nullptr));
  }
  OruResult EnsureDirectory(const std::string& path) override {
    RFSHandle* handle = nullptr;
    int32_t r = core_->Open(&handle, Full(path).c_str(), nullptr, kFsRead, nullptr);
    // Creation is tried only if the open failed, so calling this for a directory that exists
    // succeeds and changes nothing.
    if (r != 0) r = core_->CreateDir(&handle, Full(path).c_str(), nullptr, 0x201, nullptr);
    if (r == 0) core_->Close(handle, nullptr);
    return MapFs(r);
  }
  OruResult ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    // Cleared before anything can fail, so the caller does not keep the names of an earlier
    // listing.
    names->clear();
    RFSHandle* handle = nullptr;
    const int32_t r = core_->Open(&handle, Full(path).c_str(), nullptr, kFsRead, nullptr);
    if (r != 0) return MapFs(r);
    char name[256];
    while (core_->ReadDir(handle, name, sizeof name, 0) == 0) names->push_back(name);
    core_->Close(handle, nullptr);
    return ORU_S_OK;
  }

  // One leading "/" is dropped, so "/var/a" and "var/a" both become "/root/kmfs/var/a" under the
  // fixture's root. An empty path gives the root itself.
  std::string Full(const std::string& path) const {
    return root_ + (!path.empty() && path[0] == '/' ? path.substr(1) : path);
  }

 private:
  FsCore* core_;
  std::string root_;
};

// Hands every operation to `inner`, except those told to fail: an operation named "open", "rename",
// "delete", "mkdir" or "space" on a path ("" for space) answers the given code; a write through a stream
// opened on a path fails once `write_limit` bytes went through it. `space` replaces the answer of GetSpace.
class FaultyVolume : public PlayerVolume {
 public:
  // `inner` is not owned and must stay alive as long as this object.
  explicit FaultyVolume(PlayerVolume* inner) : inner_(inner) {}

  void Fail(const std::string& operation, const std::string& path, OruResult code) {
    // Operation and path form one key, as in "open var/a". The path must be spelled as the caller
    // spells it: "/var/a" would not match. The failure repeats on every call until Clear, and a
    // second Fail for the same key replaces the code.
    failures_[operation + " " + path] = code;
  }
  // Forgets only the failures; `space`, `write_limit`, `log` and `on_open` stay as they are.
  void Clear() { failures_.clear(); }
  std::optional<VolumeSpace> space;
  std::map<std::string, uint32_t> write_limit;  // path -> bytes a stream on it takes before failing
  std::vector<std::string> log;                 // "open path", "rename target", "delete path"
  std::function<void(const std::string&)> on_open;  // called with the path before each open

  OruResult GetSpace(VolumeSpace* out) override {
    // A failure that was asked for wins over a replaced answer.
    if (auto f = Failure("space", "")) return *f;
    if (space) {
      *out = *space;
      return ORU_S_OK;
    }
    return inner_->GetSpace(out);
  }
  OruResult OpenFile(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) override {
    // Logged before the failure is looked up, so attempts that fail are listed as well. The hook
    // also runs before the lookup, which lets it call Fail for the very open that is under way.
    log.push_back("open " + path);
    if (on_open) on_open(path);
    if (auto f = Failure("open", path)) return *f;
    RefPtr<SeekableStream> stream;
    const OruResult r = inner_->OpenFile(path, flags, &stream);
    if (OruFailed(r)) return r;
    // The limit is read once, at the open: a later change does not reach a stream that is already
    // open, and every new open starts with the full amount.
    auto limit = write_limit.find(path);
    *out = limit == write_limit.end() ? stream : RefPtr<SeekableStream>(new LimitedStream(stream, limit->second));
    return r;
  }
  OruResult RenameOver(const std::string& target, const std::string& source) override {
    log.push_back("rename " + target);
    if (auto f = Failure("rename", target)) return *f;
    return inner_->RenameOver(target, source);
  }
  OruResult DeletePath(const std::string& path) override {
    log.push_back("delete " + path);
    if (auto f = Failure("delete", path)) return *f;
    return inner_->DeletePath(path);
  }
  OruResult EnsureDirectory(const std::string& path) override {
    // Creating a directory can fail on request but is not logged.
    if (auto f = Failure("mkdir", path)) return *f;
    return inner_->EnsureDirectory(path);
  }
  OruResult ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return inner_->ListDirectory(path, names);
  }

 private:
  // Counts only what is written. Reads, seeks and length changes pass straight through, and
  // seeking back does not give any of the allowance back.
  class LimitedStream : public SeekableStream {
   public:
    LimitedStream(RefPtr<SeekableStream> inner, uint32_t limit) : inner_(std::move(inner)), left_(limit) {}
    OruResult Read(void* b, uint32_t n, uint32_t* c) override { return inner_->Read(b, n, c); }
    OruResult Write(const void* b, uint32_t n, uint32_t* c) override {
      // A write that does not fit is refused whole and uses up nothing. With a limit of 10, a
      // write of 6 leaves 4; a write of 5 then fails, but one of 4 still goes through.
      if (n > left_) return OruCode(0xC004A009u);
      left_ -= n;
      return inner_->Write(b, n, c);
    }
    OruResult GetPosition(uint32_t* p) override { return inner_->GetPosition(p); }
    OruResult Seek(uint32_t p) override { return inner_->Seek(p); }
    OruResult SeekRelative(int32_t d) override { return inner_->SeekRelative(d); }
    OruResult Length(uint32_t* l) override { return inner_->Length(l); }
    OruResult SetLength(uint32_t l) override { return inner_->SetLength(l); }

   private:
    RefPtr<SeekableStream> inner_;
    uint32_t left_;
  };

  // Gives no value when nothing was set, so callers can return the code directly or go on to
  // `inner_`.
  std::optional<OruResult> Failure(const std::string& operation, const std::string& path) {
    auto found = failures_.find(operation + " " + path);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
  }

  PlayerVolume* inner_;
  std::map<std::string, OruResult> failures_;
};

// The player's schema as the tests use it (schema 8, version 3).
inline testing::ImageBuilder PlayerImage() {
  testing::ImageBuilder b;
  // Of all these fields, only `fid` is indexed.
  b.Field("fid", kDbInt32, kDbIndexed)
      .Field("fid_generation", kDbInt32)
      .Field("type", kDbText)
      .Field("title", kDbText)
      .Field("artist", kDbText)
      .Field("tracknr", kDbInt32)
      .Field("comment", kDbText)
      .Field("options", kDbInt32)
      .Field("length", kDbInt32)
      .Field("playlist", kDbBinary)
      .Field("profile", kDbBinary);
  return b;
}

// A formatted and mounted 24 MiB Kmfs volume "kmfs" with 4 KiB blocks, its PlayerVolume and a faulty view;
// the host's temporary folder is a private one.
class PlayerVolumeTest : public KmfsTest {
 protected:
  static constexpr uint64_t kVolumeSize = 24ull << 20;

  void SetUp() override {
    // TMPDIR belongs to the whole process, so the old value is kept for TearDown. It is copied
    // into a string because the pointer may no longer be valid after setenv.
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", host_tmp_.Path().c_str(), 1);
    KmfsTest::SetUp();
    Disk(kVolumeSize);
    ASSERT_EQ(Format(kVolumeSize, 4096, KmfsFormatOptions{4096, 2, 1024}), 0);
    ASSERT_EQ(MountVolume(kVolumeSize), 0);
    volume_ = std::make_unique<KmfsPlayerVolume>(core_, "/root/kmfs/");
    faulty_ = std::make_unique<FaultyVolume>(volume_.get());
    // PutDatabase writes into this directory, so it has to exist before a test begins.
    ASSERT_EQ(volume_->EnsureDirectory("var"), 0);
  }
  void TearDown() override {
    // `faulty_` points to `volume_`, which points to the core, so they are taken down in that
    // order before the base class follows.
    faulty_.reset();
    volume_.reset();
    KmfsTest::TearDown();
    // An empty optional means that the variable was not set at all; it is then removed, not set to
    // an empty text.
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // The names of the files in the host's temporary folder.
  std::vector<std::string> HostFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_tmp_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Writes the image of `b` as the player's database file.
  void PutDatabase(const testing::ImageBuilder& b) {
    const auto& bytes = b.Build().bytes;
    ASSERT_EQ(PutFile("var/smalldb", std::string(bytes.begin(), bytes.end())), 0);
  }

  // The file's bytes on the volume, or "<missing>".
  std::string VolumeFile(const std::string& path) {
    const std::string text = Cat(volume_->Full(path));
    // Cat answers a failed open with a text that begins with "<open", so a test file must not
    // begin that way itself.
    return text.rfind("<open", 0) == 0 ? "<missing>" : text;
  }
  // Replaces the file's bytes.
  int32_t PutFile(const std::string& path, const std::string& bytes) {
    // Removed first so that a shorter text leaves no tail of the old one. A missing file is fine,
    // so the result is ignored.
    core_->Remove(volume_->Full(path).c_str(), nullptr, nullptr);
    return Put(volume_->Full(path), bytes);
  }

  TempFolder host_tmp_;
  std::optional<std::string> old_tmpdir_;
  std::unique_ptr<KmfsPlayerVolume> volume_;
  std::unique_ptr<FaultyVolume> faulty_;
};

}  // namespace oru
