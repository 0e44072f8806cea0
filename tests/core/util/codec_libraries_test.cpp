// Loading the codec libraries from the shared settings: the real Debian libraries by soname, and
// every way a configuration can leave a library unavailable.
#include "core/util/codec_libraries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own settings store in a fresh temporary folder and installs it for the
// fixture's lifetime, so library paths set by one test do not reach the next.
class CodecLibrariesTest : public ::testing::Test {
 protected:
  CodecLibrariesTest() {
    std::string tmpl = (fs::temp_directory_path() / "codec-libraries-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    scoped_.emplace(store_);
    // Must come before SharedRegistryRoot is used: initialisation fills in the key that is created
    // here and that Configure writes under.
    theEdition.InitFromPath("/usr/bin/pemdok");
    EXPECT_EQ(store_->CreateKey(theEdition.SharedRegistryRoot), 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~CodecLibrariesTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Configure(const char* value, const std::string& path) {
    ASSERT_EQ(store_->Write(theEdition.SharedRegistryRoot, value, compat::SettingValue::MakeText(path)), 0);
  }

  // Members are destroyed in reverse, so the scope ends before the fixture lets go of the store it
  // installed.
  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
};

TEST_F(CodecLibrariesTest, ConfiguredSonamesLoadWithEveryFunction) {
  Configure(kFlacLibraryValue, kFlacLibraryFile);
  Configure(kOggLibraryValue, kOggLibraryFile);
  Configure(kVorbisLibraryValue, kVorbisLibraryFile);

  auto flac = LoadFlacLibrary();
  ASSERT_NE(flac, nullptr);
  FLAC__StreamDecoder* decoder = flac->FLAC__stream_decoder_new();
  ASSERT_NE(decoder, nullptr);
  // A new decoder that was never initialised has a known state, so the answer shows that the
  // pointer reached the right function.
  EXPECT_EQ(flac->FLAC__stream_decoder_get_state(decoder), FLAC__STREAM_DECODER_UNINITIALIZED);
  flac->FLAC__stream_decoder_delete(decoder);

  auto vorbis = LoadOggVorbisLibraries();
  ASSERT_NE(vorbis, nullptr);
  ogg_sync_state sync;
  EXPECT_EQ(vorbis->ogg_sync_init(&sync), 0);
  // The buffer belongs to the sync state; ogg_sync_clear frees it.
  EXPECT_NE(vorbis->ogg_sync_buffer(&sync, 4096), nullptr);
  EXPECT_EQ(vorbis->ogg_sync_clear(&sync), 0);
  vorbis_comment comment;
  vorbis->vorbis_comment_init(&comment);
  EXPECT_EQ(vorbis->vorbis_comment_query(&comment, "TITLE", 0), nullptr);
  vorbis->vorbis_comment_clear(&comment);
}

TEST_F(CodecLibrariesTest, MissingValuesMeanNotAvailable) {
  EXPECT_EQ(LoadFlacLibrary(), nullptr);
  EXPECT_EQ(LoadOggVorbisLibraries(), nullptr);
  // One of the two Vorbis values is not enough.
  Configure(kOggLibraryValue, kOggLibraryFile);
  EXPECT_EQ(LoadOggVorbisLibraries(), nullptr);
  // An empty path counts as unavailable, even with a valid Ogg value beside it.
  Configure(kVorbisLibraryValue, "");
  EXPECT_EQ(LoadOggVorbisLibraries(), nullptr);
}

TEST_F(CodecLibrariesTest, UnloadableOrWrongLibrariesAreRefused) {
  // Has a library's name but plain text inside, so loading fails on the content and not on a
  // missing file.
  const fs::path notALibrary = root_ / "libFLAC.so.12";
  std::ofstream(notALibrary) << "not an ELF file";
  struct Case {
    const char* flac;
    const char* ogg;
    const char* vorbis;
  };
  const Case cases[] = {
      {"/nonexistent/libFLAC.so.12", "/nonexistent/libogg.so.0", "/nonexistent/libvorbis.so.0"},
      {notALibrary.c_str(), kOggLibraryFile, notALibrary.c_str()},
      // Real libraries that lack the functions: each configured as the other.
      {kOggLibraryFile, kVorbisLibraryFile, kOggLibraryFile},
  };
  // The second case pairs a real Ogg library with a bad Vorbis one: a single good library must not
  // yield a half-filled result.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadFlacLibraryFrom(c.flac), nullptr) << c.flac;
    EXPECT_EQ(LoadOggVorbisLibrariesFrom(c.ogg, c.vorbis), nullptr) << c.ogg << " " << c.vorbis;
  }
}

}  // namespace
