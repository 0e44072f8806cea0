/*
 * Checks how a track record becomes a file name, a caption or a stream name. The fixture gives
 * each test a settings folder of its own and sets the edition whose root key holds the user
 * templates. Tests put templates there and tracks into TrackDevice, then call the formatters,
 * which find a track by its id. ExpandTrackTemplate and EscapeStreamName are also called directly,
 * with no device involved.
 */
#include "core/player/track_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "tests/core/player/track_device.h"

namespace fs = std::filesystem;

namespace {

class TrackNamesTest : public ::testing::Test {
 protected:
  TrackNamesTest() {
    std::string tmpl = (fs::temp_directory_path() / "track-names-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    root_ = ::mkdtemp(tmpl.data());
    store_ = std::make_shared<compat::FileSettingsStore>(root_);
    scoped_.emplace(store_);
    // The edition is set before RegistryRoot is first read; Put later writes under the key created
    // here.
    theEdition.InitFromPath("/usr/bin/pemdok");
    store_->CreateKey(theEdition.RegistryRoot);
  }
  ~TrackNamesTest() override {
    // The scoped store goes before the folder under it. With an error code, a failed removal is
    // not thrown out of the destructor.
    scoped_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A failed ASSERT here ends Put only; the calling test goes on.
  void Put(const char* name, const char* text) {
    ASSERT_EQ(store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(text)), 0);
  }
  // Adding an id again replaces its entry. The artwork path stays empty.
  void Add(int32_t id, _AUDIODATA record, std::string name = {}) {
    device_.tracks[id] = TrackDevice::Entry{record, std::move(name), {}};
  }

  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
  TrackDevice device_;
};

// Traced for the first case: " AC/DC " loses its blanks and slash, 3 is padded to "03", and
// "Intro..." loses its final dots, so only the template's own dot stands before mp3. Unknown codes
// and "%%" stay as written, and types 0 and 12 give no extension.
TEST_F(TrackNamesTest, TemplateCodesAndFieldCleaning) {
  _AUDIODATA r = TrackDevice::Record(" AC/DC ", "Back\\In Black", "Intro...", 3);
  r.Genre.Assign("Rock");
  r.Year = 0;
  struct Case {
    const char* templ;
    uint8_t type;
    const char* expected;
  } cases[] = {
      {"%A - %L - %N - %T.%C", AudioTypeMp3, "ACDC - BackIn Black - 03 - Intro.mp3"},
      {"%N %Y.%C", AudioTypeMp3, "03 0000.mp3"},
      {"%G|%G|%X|%%", AudioTypeFlac, "Rock|Rock|%X|%%"},
      {"fixed name", AudioTypeMp3, "fixed name"},
      {"[%C]", 0, "[]"},
      {"[%C]", 12, "[]"},
      {"[%C]", AudioTypeM4b, "[m4b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    r.FileType = c.type;
    EXPECT_EQ(ExpandTrackTemplate(c.templ, r), c.expected);
  }
}

// " / " is empty once cleaned and so counts as unknown. The title "%G" goes in before the genre
// code is replaced, which is why it turns into "Jazz".
TEST_F(TrackNamesTest, EmptyFieldsBecomeUnknownAndLaterCodesInTagsExpand) {
  _AUDIODATA r = TrackDevice::Record("", " / ", "%G", 12);
  r.Genre.Assign("Jazz");
  EXPECT_EQ(ExpandTrackTemplate("%A - %L - %T", r), "Unknown - Unknown - Jazz");
  r.Year = 1999;
  r.TrackNumber = 123;
  // Two digits are a minimum: 123 is kept whole.
  EXPECT_EQ(ExpandTrackTemplate("%Y-%N", r), "1999-123");
}

TEST_F(TrackNamesTest, UserTemplatesDefaultsAndTheNoDatabaseFallback) {
  Add(5, TrackDevice::Record("Artist", "Album", "Title", 7), "device name.mp3");
  const KernelId id(5);
  EXPECT_EQ(FormatTransferToPcFileName(device_, id), "Artist - Album - 07 - Title.mp3");
  EXPECT_EQ(FormatTrackCaption(device_, id), "Artist - Album - 07 - Title");
  Put("JB_TrackDisplayFormat", "%T (%A)");
  Put("JB_Tx2PC_FilenameFormat", "");
  EXPECT_EQ(FormatTrackCaption(device_, id), "Title (Artist)");
  // A stored but empty template counts as none, so the default applies.
  EXPECT_EQ(FormatTransferToPcFileName(device_, id), "Artist - Album - 07 - Title.mp3");

  device_.hasDatabase = 0;
  EXPECT_EQ(FormatTrackCaption(device_, id), "device name.mp3");

  device_.failing = true;
  // What the device throws ends inside the formatters, which then give an empty name.
  EXPECT_EQ(FormatTrackCaption(device_, id), "");
  EXPECT_EQ(FormatStreamUrlName(device_, id), "");
}

TEST_F(TrackNamesTest, StreamNamesAreEscapedWithoutSlashesAndIgnoreTheUserTemplate) {
  Put("JB_Tx2PC_FilenameFormat", "%T");
  Add(1, TrackDevice::Record("AC/DC", "Live #1", "Hells Bells?", 2));
  // Cleaning drops "/", "#" and "?" before the escaping, which then only has blanks to turn into
  // "%20".
  EXPECT_EQ(FormatStreamUrlName(device_, KernelId(1)), "ACDC%20-%20Live%201%20-%2002%20-%20Hells%20Bells.mp3");
  Add(2, TrackDevice::Record("Björk", "Post", "Army of Me", 1));
  EXPECT_EQ(FormatStreamUrlName(device_, KernelId(2)), "Bj%C3%B6rk%20-%20Post%20-%2001%20-%20Army%20of%20Me.mp3");
}

TEST(StreamNameEscapeTest, CutsBetweenWholeEscapedCharacters) {
  // The escape itself keeps a slash; stream names lose theirs earlier, when the fields are
  // cleaned.
  EXPECT_EQ(EscapeStreamName("a-b_c.d~e/f g"), "a-b_c.d~e/f%20g");
  // 86 "é" need 516 bytes escaped: 43 whole characters fit in 260 (258 bytes).
  std::string accents;
  for (int i = 0; i < 86; ++i) accents += "\xC3\xA9";
  const std::string cut = EscapeStreamName(accents);
  EXPECT_EQ(cut.size(), 258u);
  EXPECT_EQ(cut.substr(cut.size() - 6), "%C3%A9");
  // An escape never splits: 259 plain bytes and a blank give the 259 bytes.
  const std::string plain(259, 'x');
  EXPECT_EQ(EscapeStreamName(plain + " y"), plain);
  EXPECT_EQ(EscapeStreamName(std::string(300, 'z')).size(), 260u);
}

}  // namespace
