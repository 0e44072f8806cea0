/*
 * Checks the typed readers and writers for settings and the web port lookup, using a file-based
 * store in a temporary folder. Values go in either through the functions under test or directly
 * through the store, which allows types and contents the writers would not produce. Readers leave
 * the caller's default in place when a value is missing, of another type or too long, so most
 * tests preset a variable and look at it after the call.
 */
#include "core/util/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"

namespace fs = std::filesystem;
using compat::SettingValue;

namespace {

// The constructor creates no keys, so a test sees the missing-key behaviour until it calls
// CreateKeys.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    std::string tmpl = (fs::temp_directory_path() / "core-settings-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    store_ = std::make_shared<compat::FileSettingsStore>(root_);
    scoped_.emplace(store_);
    theEdition.InitFromPath("/usr/bin/pemdok");
  }
  ~SettingsTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // ASSERT macros need a function returning void. A failure leaves just this helper, not the test
  // that called it.
  void CreateKeys() {
    ASSERT_EQ(store_->CreateKey(theEdition.RegistryRoot), 0);
    ASSERT_EQ(store_->CreateKey(theEdition.SharedRegistryRoot), 0);
  }
  void Put(const char* name, const SettingValue& v) { ASSERT_EQ(store_->Write(theEdition.RegistryRoot, name, v), 0); }

  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
};

TEST_F(SettingsTest, MissingKeyLeavesDefaultsAndMakesWritesNoOps) {
  uint32_t number = 77;
  // A reader returns 0 when the key is missing and 1 when it exists, even if the value is absent
  // or has the wrong type. Callers must look at the variable to learn whether anything was read.
  EXPECT_EQ(ReadRegistryDword("Zev_InstallResult", number), 0);
  EXPECT_EQ(number, 77u);
  std::string text = "default";
  EXPECT_EQ(ReadRegistryString("Gen_TempPath", text), 0);
  EXPECT_EQ(ReadSharedRegistryString("Gen_TempPath", text), 0);
  EXPECT_EQ(text, "default");
  uint8_t buffer[4];
  uint32_t count = sizeof buffer;
  EXPECT_EQ(ReadRegistryBinary("Bytes", buffer, count), 0);
  EXPECT_EQ(count, 0u);

  WriteRegistryString("Gen_TempPath", "/tmp/x");
  EXPECT_EQ(WriteRegistryDword("Skr_PortF", 9000), compat::kSettingsNotFound);
  EXPECT_EQ(WriteRegistryBinary("Bytes", "ab", 2), compat::kSettingsNotFound);
  DeleteRegistryValue("Skr_PortF");
  // Neither writing nor deleting may create the key as a side effect.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(SettingsTest, ReadersReplaceOnlyValuesOfTheirOwnType) {
  CreateKeys();
  Put("AsText", SettingValue::MakeText("5"));
  Put("AsNumber", SettingValue::MakeNumber(5));
  Put("AsBinary", SettingValue::MakeBinary({1, 2, 3}));
  Put("AsExpand", SettingValue::MakeExpandText("$HOME/x"));

  uint32_t number = 1;
  EXPECT_EQ(ReadRegistryDword("AsText", number), 1);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(ReadRegistryDword("Missing", number), 1);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(ReadRegistryDword("AsNumber", number), 1);
  EXPECT_EQ(number, 5u);
  int32_t signedNumber = -1;
  // Writers return 0 for success, the opposite sense of the readers. The bits 0xFFFFFFFE come back
  // as -2 through the signed overload.
  EXPECT_EQ(WriteRegistryDword("Negative", 0xFFFFFFFEu), 0);
  EXPECT_EQ(ReadRegistryDword("Negative", signedNumber), 1);
  EXPECT_EQ(signedNumber, -2);

  std::string text = "keep";
  EXPECT_EQ(ReadRegistryString("AsNumber", text), 1);
  EXPECT_EQ(ReadRegistryString("AsBinary", text), 1);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(ReadRegistryString("AsExpand", text), 1);
  EXPECT_EQ(text, "$HOME/x");  // unexpanded
  EXPECT_EQ(ReadRegistryString("AsText", text), 1);
  EXPECT_EQ(text, "5");
}

TEST_F(SettingsTest, BinaryFitsOrGivesZeroCount) {
  CreateKeys();
  const uint8_t data[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(WriteRegistryBinary("Bytes", data, sizeof data), 0);
  uint8_t buffer[8] = {};
  // The count goes in as the buffer's capacity and comes out as the number of bytes read. Five
  // stored bytes fit capacities 8 and 5, while capacity 4 gives 0 and no partial copy.
  struct {
    uint32_t size;
    uint32_t expected;
    const char* name;
  } cases[] = {{8, 5, "Bytes"}, {5, 5, "Bytes"}, {4, 0, "Bytes"}, {8, 0, "Missing"}};
  for (const auto& c : cases) {
    uint32_t count = c.size;
    EXPECT_EQ(ReadRegistryBinary(c.name, buffer, count), 1);
    EXPECT_EQ(count, c.expected) << c.size;
  }
  Put("Text", SettingValue::MakeText("abc"));
  uint32_t count = 8;
  ReadRegistryBinary("Text", buffer, count);
  EXPECT_EQ(count, 0u);
  // The bytes from the first successful reads are still there, so the failed ones did not touch
  // the buffer.
  EXPECT_EQ(std::memcmp(buffer, data, 5), 0);
}

TEST_F(SettingsTest, StringsLongerThanTheBufferAreIgnored) {
  CreateKeys();
  // The longest accepted text has 1023 characters. One more and the default stays, with no
  // truncation. Empty text is a real value and replaces the default.
  struct {
    size_t length;
    bool replaces;
  } cases[] = {{0, true}, {1023, true}, {1024, false}, {2000, false}};
  for (const auto& c : cases) {
    WriteRegistryString("Long", std::string(c.length, 'x'));
    std::string text = "default";
    EXPECT_EQ(ReadRegistryString("Long", text), 1);
    EXPECT_EQ(text, c.replaces ? std::string(c.length, 'x') : "default") << c.length;
  }
  // Stored text with a zero inside: the reader sees the part before it.
  Put("Zero", SettingValue::MakeText(std::string("ab\0cd", 5)));
  std::string text;
  // The value was stored with an explicit length of 5, so the zero is part of it. The reader stops
  // there and returns "ab".
  ReadRegistryString("Zero", text);
  EXPECT_EQ(text, "ab");
}

TEST_F(SettingsTest, DefaultValueAndSharedKey) {
  CreateKeys();
  Put("", SettingValue::MakeText("/opt/ferrow"));
  ASSERT_EQ(store_->Write(theEdition.SharedRegistryRoot, "", SettingValue::MakeText("/opt/shared")), 0);
  std::string text;
  EXPECT_EQ(ReadRegistryString("", text), 1);
  EXPECT_EQ(text, "/opt/ferrow");
  // The third argument switches the same reader to the shared key.
  EXPECT_EQ(ReadRegistryString("", text, 1), 1);
  EXPECT_EQ(text, "/opt/shared");
  // Cleared so that the text left by the previous read cannot satisfy the next check.
  text.clear();
  EXPECT_EQ(ReadSharedRegistryString("", text), 1);
  EXPECT_EQ(text, "/opt/shared");

  WriteRegistryString("Gen_X", "one");
  DeleteRegistryValue("Gen_X");
  text = "gone";
  ReadRegistryString("Gen_X", text);
  EXPECT_EQ(text, "gone");
}

TEST_F(SettingsTest, EditionsHaveTheirOwnKeys) {
  CreateKeys();
  WriteRegistryDword("Skr_PortF", 1234);
  theEdition.InitFromPath("quodok");
  uint32_t port = 0;
  // Keys were made for the first edition only. After the switch RegistryRoot names another key, so
  // the reader reports it missing and the port keeps its preset 0.
  EXPECT_EQ(ReadRegistryDword("Skr_PortF", port), 0);
  EXPECT_EQ(port, 0u);
}

TEST_F(SettingsTest, EffectiveWebPortFallsBackOutsideTheRange) {
  EXPECT_EQ(EffectiveWebPort(), 8048);  // no key
  CreateKeys();
  EXPECT_EQ(EffectiveWebPort(), 8048);  // no value
  // Ports 1 to 65535 are accepted as stored. The value 65536 must not wrap to 0, and 0xFFFFFFFF
  // must not pass as a negative number; both give the default 8048.
  const struct {
    uint32_t stored;
    int expected;
  } cases[] = {{0, 8048}, {1, 1}, {8080, 8080}, {65535, 65535}, {65536, 8048}, {99999, 8048}, {0xFFFFFFFF, 8048}};
  for (const auto& c : cases) {
    ASSERT_EQ(WriteRegistryDword("Skr_PortF", c.stored), 0);
    EXPECT_EQ(EffectiveWebPort(), c.expected) << c.stored;
  }
  // Text is not converted to a number, even when it holds a valid port.
  Put("Skr_PortF", SettingValue::MakeText("9000"));
  EXPECT_EQ(EffectiveWebPort(), 8048);
  ASSERT_EQ(WriteRegistryDword("Flm_Port", 0), 0);
  // Another setting can bring its own fallback, and 0 counts as not set there too.
  EXPECT_EQ(EffectiveWebPort("Flm_Port", 8049), 8049);
  ASSERT_EQ(WriteRegistryDword("Flm_Port", 9000), 0);
  EXPECT_EQ(EffectiveWebPort("Flm_Port", 8049), 9000);
}

}  // namespace
