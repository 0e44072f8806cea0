// The contact sync through the shell host (tools/ferrow-shell) against the Manager's test build: with
// no contacts file set, the source cannot be reached and the player's contacts stay; with a vCard file
// set, they are replaced by its contacts; a named pipe set is no source. The log is in the reports folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WriteText;

constexpr const char* kEntry = "Microsoft Outlook (Default Contact Folder)";

class ContactSyncHostTest : public manager_test::ManagerFixture {
 protected:
  std::string Log() {
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "cache")) {
      if (entry.path().filename() == "_outlsynclog.txt") return ReadText(entry.path());
    }
    return "<no log>";
  }
};

TEST_F(ContactSyncHostTest, WithoutASourceTheContactsStayWithAVCardFileTheyAreReplaced) {
  Install();
  UseFixture(R"({ "model": "Dovev", "capabilities": { "HasContacts": 1 },
                  "contacts": [ { "name": "Old One" }, { "name": "Old Two" } ] })");
  StartServing();
  const std::string before = "Name\tContains\nOld One\t\nOld Two\t\n";
  EXPECT_EQ(RunShellHost({"ls", "/Contacts"}, "").second, before);

  const auto [code, out] = RunShellHost({"invoke", "/", "Contacts", kEntry}, "Yes\n");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Do you wish to proceed?"), std::string::npos) << out;
  EXPECT_NE(out.find("Could not initialize connection to Outlook."), std::string::npos) << out;
  EXPECT_EQ(RunShellHost({"ls", "/Contacts"}, "").second, before);
  std::string log = Log();
  EXPECT_NE(log.find("2 contacts found on device.\r\n\r\nInitializing connection to Outlook...\r\n"
                     "Could not initialize connection to Outlook.\r\nQuitting.\r\n"),
            std::string::npos)
      << log;

  WriteText(root_ / "people.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Zo\xC3\xAB Roe\r\nTEL;TYPE=cell:555\r\nEND:VCARD\r\n");
  store_->Write(edition_.RegistryRoot, "ContactsVCardFile", compat::SettingValue::MakeText((root_ / "people.vcf").string()));
  const auto [synced, text] = RunShellHost({"invoke", "/", "Contacts", kEntry}, "Yes\n");
  EXPECT_EQ(synced, 0) << text;
  EXPECT_EQ(RunShellHost({"ls", "/Contacts"}, "").second, "Name\tContains\nJane Doe\t\nZo\xC3\xAB Roe\t\n");
  log = Log();
  EXPECT_NE(log.find("Folder name: people.vcf\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2 contacts deleted from device.\r\n\r\n2 items created on device.\r\nSynchronization complete."),
            std::string::npos)
      << log;
}

// A contacts file that is a named pipe is no source: the sync ends at once and the contacts stay.
TEST_F(ContactSyncHostTest, APipeAsTheContactsFileIsNoSource) {
  Install();
  UseFixture(R"({ "model": "Dovev", "capabilities": { "HasContacts": 1 }, "contacts": [ { "name": "Old One" } ] })");
  StartServing();
  ASSERT_EQ(::mkfifo((root_ / "people.vcf").c_str(), 0600), 0);
  store_->Write(edition_.RegistryRoot, "ContactsVCardFile", compat::SettingValue::MakeText((root_ / "people.vcf").string()));
  const auto [code, out] = RunShellHost({"invoke", "/", "Contacts", kEntry}, "Yes\n");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Could not initialize connection to Outlook."), std::string::npos) << out;
  EXPECT_EQ(RunShellHost({"ls", "/Contacts"}, "").second, "Name\tContains\nOld One\t\n");
}

}  // namespace
