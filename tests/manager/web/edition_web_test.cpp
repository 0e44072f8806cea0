#include "manager/web/edition_web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "manager/web/http_server.h"
#include "web_test_util.h"

namespace {

class EditionWebTest : public testing::Test {
 protected:
  // Members are initialised in declaration order: dir_ gives store_ its root, and store_ is handed
  // to scoped_, so the three can't be reordered.
  EditionWebTest()
      : store_(std::make_shared<compat::FileSettingsStore>(dir_.Path() + "/settings")), scoped_(store_) {
    // theEdition is global and one test below switches it to another path, so the constructor sets
    // it again for each test of the fixture.
    theEdition.InitFromPath("/opt/ferrow/pemdok");
  }

  std::string IconValue(const std::string& class_id) {
    compat::ReadResult r = store_->Read("Software\\Classes\\CLSID\\" + class_id + "\\DefaultIcon", "");
    // The marker keeps a value that is absent apart from one that is present but empty.
    return r.status == compat::ReadStatus::Found ? r.value.text : "<missing>";
  }

  webtest::TempDir dir_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  compat::ScopedSettingsStore scoped_;
};

// RegisterDefaultIcon() keeps the text before the first comma and appends the new index:
// "icons.so,3" becomes "icons.so,19", and of "icons.dll,1,2" both old numbers go. Without a comma
// nothing is kept, so a bare path gives ",19" just as an empty or absent value does. The row with
// C: also shows that doubled backslashes in the stored text come back single.
TEST_F(EditionWebTest, DefaultIconKeepsTheFileAndChangesTheIndex) {
  const std::string key = "Software\\Classes\\CLSID\\{A}\\DefaultIcon";
  struct Case {
    const char* before;  // nullptr: no value
    const char* after;
  };
  const Case cases[] = {
      {"/opt/ferrow/icons.so,3", "/opt/ferrow/icons.so,19"},
      {"/opt/ferrow/icons.so", ",19"},
      {nullptr, ",19"},
      {"C:\\\\x\\\\icons.dll,1,2", "C:\\x\\icons.dll,19"},
      {"", ",19"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(store_->CreateKey(key), compat::kSettingsOk);
    // Removes what the row before left behind; otherwise the nullptr row would start with a value.
    store_->Delete(key, "");
    if (c.before != nullptr) store_->Write(key, "", compat::SettingValue::MakeText(c.before));
    RegisterDefaultIcon("{A}", 19);
    EXPECT_EQ(IconValue("{A}"), c.after) << (c.before ? c.before : "(none)");
  }
  // The key is created when it is missing.
  RegisterDefaultIcon("{NEW-CLASS}", 7);
  EXPECT_EQ(IconValue("{NEW-CLASS}"), ",7");
}

TEST_F(EditionWebTest, ServerReadsTheEditionsSettings) {
  ASSERT_EQ(store_->CreateKey(theEdition.RegistryRoot), compat::kSettingsOk);
  store_->Write(theEdition.RegistryRoot, "Skr_BlockRemote", compat::SettingValue::MakeNumber(1));
  // Gen_AppDataDir names the folder in which the server looks for httpauth.txt; the one account
  // found there is counted below.
  store_->Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText(dir_.Path()));
  webtest::WriteFile(dir_.File("httpauth.txt"), "alice:secret\n");

  EditionWebSettings settings;
  uint32_t value = 0;
  EXPECT_TRUE(settings.ReadDword("Skr_BlockRemote", value));
  EXPECT_EQ(value, 1u);
  std::string text;
  EXPECT_TRUE(settings.ReadString("Gen_AppDataDir", text));
  EXPECT_EQ(text, dir_.Path());

  WebIdentity identity = EditionWebIdentity();
  EXPECT_EQ(identity.manager_title, theEdition.ManagerTitle);
  EXPECT_EQ(identity.server_title, theEdition.ServerTitle);
  EXPECT_FALSE(identity.version.empty());

  HttpServerOptions options;
  options.listen_address = "127.0.0.1";
  options.identity = identity;
  options.settings = &settings;
  HttpServer server(nullptr, options);
  int port = server.StartOnAnyPort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(server.Accounts()->size(), 1u);
  std::string response = webtest::Exchange(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2");
  EXPECT_EQ(response.substr(0, response.find("\r\n")), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(response.find("Remote access is blocked."), std::string::npos);

  // Without the settings key there is nothing to read.
  theEdition.InitFromPath("/opt/ferrow/unknown-edition");
  // The same settings object must now look under the new root, so it has to consult theEdition at
  // each read. The check is made just when the store has no key for that root.
  if (!store_->KeyExists(theEdition.RegistryRoot)) {
    EXPECT_FALSE(settings.ReadDword("Skr_BlockRemote", value));
  }
}

// The server holds the settings key in memory; a change on disk, by another writer or an edit of the
// file in place, applies to the very next request.
TEST_F(EditionWebTest, ASettingChangedOnDiskAppliesToTheNextRequest) {
  ASSERT_EQ(store_->CreateKey(theEdition.RegistryRoot), compat::kSettingsOk);
  store_->Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText(dir_.Path()));
  webtest::WriteFile(dir_.File("httpauth.txt"), "alice:secret\n");
  EditionWebSettings settings;
  HttpServerOptions options;
  options.listen_address = "127.0.0.1";
  options.settings = &settings;
  HttpServer server(nullptr, options);
  const int port = server.StartOnAnyPort();
  ASSERT_GT(port, 0);
  // Looks for the body text, not the status: with an account set up, a remote request without
  // credentials gets 401 when unblocked too.
  const auto blocked = [&] {
    const std::string response = webtest::Exchange(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2");
    return response.find("Remote access is blocked.") != std::string::npos;
  };

  // Another writer (as another process writes: its own store on the same files), changes in quick
  // succession.
  compat::FileSettingsStore writer(store_->Root());
  for (uint32_t value : {0u, 1u, 0u, 1u, 1u, 0u}) {
    writer.Write(theEdition.RegistryRoot, "Skr_BlockRemote", compat::SettingValue::MakeNumber(value));
    EXPECT_EQ(blocked(), value == 1) << value;
  }
  // An edit in place that keeps the file's size.
  const auto edit_in_place = [&](uint32_t value) {
    const std::string content = compat::FormatSettingsFile(
        {{"Gen_AppDataDir", compat::SettingValue::MakeText(dir_.Path())},
         {"Skr_BlockRemote", compat::SettingValue::MakeNumber(value)}});
    // Opening for both reading and writing doesn't truncate, so the bytes are overwritten in
    // place. The stream closes at the end of the lambda, which puts the content on disk before the
    // next request.
    std::fstream file(*store_->KeyFile(theEdition.RegistryRoot), std::ios::in | std::ios::out | std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  };
  // One-digit values keep the length equal, so size alone can't reveal the change. The 2 shows
  // that a value other than zero blocks, not just 1.
  for (uint32_t value : {1u, 2u, 0u}) {
    edit_in_place(value);
    EXPECT_EQ(blocked(), value != 0) << value;
  }
  // The key removed: nothing blocks.
  edit_in_place(1);
  EXPECT_TRUE(blocked());
  std::filesystem::remove(*store_->KeyFile(theEdition.RegistryRoot));
  EXPECT_FALSE(blocked());
}

TEST(EditionAccessLog, InTheStateFolderUnderTheProductName) {
  // No fixture here, so the test has to set the edition itself before ProductName is read.
  theEdition.InitFromPath("/opt/ferrow/pemdok");
  EXPECT_EQ(EditionAccessLogPath(), AccessLogPath(theEdition.ProductName));
}

}  // namespace
