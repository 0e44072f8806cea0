// Tests of the mass-storage player's content: the channel's PlayerVolume (MakePlayerVolume) over a Kmfs
// volume mounted through FsVolume on a formatted disk image, and a decorator that makes chosen operations
// fail.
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
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/msc_channel.h"
#include "orulib/msc/player_volume.h"
#include "tests/orulib/msc/msc_fixture.h"
#include "tests/rplatform/fs/fs_fixture.h"
#include "testsupport/oru/image_builder.h"

namespace oru {

// Hands every operation to `inner`, except those told to fail: an operation named "open", "rename",
// "delete", "mkdir" or "space" on a path ("" for space) answers the given code; a write through a stream
// opened on a path fails once `write_limit` bytes went through it. `space` replaces the answer of GetSpace.
class FaultyVolume : public PlayerVolume {
 public:
  explicit FaultyVolume(PlayerVolume* inner) : inner_(inner) {}

  void Fail(const std::string& operation, const std::string& path, OruResult code) {
    failures_[operation + " " + path] = code;
  }
  void Clear() { failures_.clear(); }
  std::optional<VolumeSpace> space;
  std::map<std::string, uint32_t> write_limit;  // path -> bytes a stream on it takes before failing
  std::vector<std::string> log;                 // "open path", "rename target", "delete path"
  std::function<void(const std::string&)> on_open;  // called with the path before each open

  OruResult GetSpace(VolumeSpace* out) override {
    if (auto f = Failure("space", "")) return *f;
    if (space) {
      *out = *space;
      return ORU_S_OK;
    }
    return inner_->GetSpace(out);
  }
  OruResult OpenFile(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) override {
    log.push_back("open " + path);
    if (on_open) on_open(path);
    if (auto f = Failure("open", path)) return *f;
    RefPtr<SeekableStream> stream;
    const OruResult r = inner_->OpenFile(path, flags, &stream);
    if (OruFailed(r)) return r;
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
    if (auto f = Failure("mkdir", path)) return *f;
    return inner_->EnsureDirectory(path);
  }
  OruResult ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return inner_->ListDirectory(path, names);
  }

 private:
  class LimitedStream : public SeekableStream {
   public:
    LimitedStream(RefPtr<SeekableStream> inner, uint32_t limit) : inner_(std::move(inner)), left_(limit) {}
    OruResult Read(void* b, uint32_t n, uint32_t* c) override { return inner_->Read(b, n, c); }
    OruResult Write(const void* b, uint32_t n, uint32_t* c) override {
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

// A formatted and mounted 96 MiB Kmfs volume, the channel's PlayerVolume over it and a faulty view; the
// host's temporary folder is a private one.
class PlayerVolumeTest : public MscTest {
 protected:
  static constexpr uint64_t kVolumeSize = 96ull << 20;

  void SetUp() override {
    MscTest::SetUp();  // its image folder lies outside the host's private temporary folder
    disk_ = FormattedDisk("disk.img", kVolumeSize);
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", host_tmp_.Path().c_str(), 1);
    ASSERT_EQ(CreateFileSystem(disk_.get(), 2, &mounted_), 0);
    volume_ = MakePlayerVolume(mounted_.get());
    faulty_ = std::make_unique<FaultyVolume>(volume_.get());
    ASSERT_EQ(volume_->EnsureDirectory("var"), 0);
  }
  void TearDown() override {
    faulty_.reset();
    volume_.reset();
    mounted_.reset();
    MscTest::TearDown();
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
  std::string VolumeFile(const std::string& path) { return VolumeFileText(mounted_.get(), path.c_str()); }
  // Replaces the file's bytes.
  int32_t PutFile(const std::string& path, const std::string& bytes) {
    RefPtr<oru::VolumeFile> file;
    OruResult r = mounted_->OpenOrCreateFile(path.c_str(), kOpenWrite | kOpenCreate | kOpenReplace, &file);
    if (OruFailed(r)) return r;
    uint32_t written = 0;
    r = file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    return OruFailed(r) ? r : (written == bytes.size() ? 0 : ORU_E_FAIL);
  }

  TempFolder host_tmp_;
  std::optional<std::string> old_tmpdir_;
  std::unique_ptr<TestDisk> disk_;
  std::unique_ptr<FsVolume> mounted_;
  std::unique_ptr<PlayerVolume> volume_;
  std::unique_ptr<FaultyVolume> faulty_;
};

}  // namespace oru
