// The contact sync on an in-memory device with a scripted contacts source, and with the vCard source
// named by the setting: the transcript of messages and log lines, and the device's contacts after each
// ending. The device is never touched before the source has been read.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "compat/shell/change_notify.h"
#include "compat/ui/dialog.h"
#include "compat/win/fake_window_system.h"
#include "core/device/kernel_device.h"
#include "core/util/settings.h"
#include "explorer/common/report_files.h"
#include "explorer/integrations/contact_source.h"
#include "explorer/integrations/contact_sync.h"
#include "tests/explorer/shell/namespace_harness.h"
#include "testsupport/memory_device.h"
#include "testsupport/scripted_contact_source.h"

namespace {

using Lines = std::vector<std::string>;

// Boxes() yields whole message texts and the tests compare them exactly, so the line breaks and
// double spaces in this wording count as much as the words.
constexpr const char* kConfirm =
    "Synchronizing will clear all contacts entries on your device and\nrepopulate it with the current contents of "
    "your Microsoft Outlook\nContacts folder.  Do you wish to proceed?";
constexpr const char* kTerminated =
    "Microsoft Outlook terminated the connection before synchronization could complete.";
constexpr const char* kFieldQuestion =
    "One of your contacts could not be read from Outlook.\nWould you like to continue trying to synchronize?";

// Makes an item with no name and no values. Both uses, a non-contact and a contact whose fetch
// fails, end in the same "Non-Contact item, skipping." log line.
ScriptedContactItem Other(bool contact, bool fetchFails) {
  ScriptedContactItem item;
  item.contact = contact;
  item.fetchFails = fetchFails;
  return item;
}

// The name is stored after the other values are passed in, so it replaces a FullName entry that a
// caller put in the map.
ScriptedContactItem Contact(std::string full, std::map<vcard::Property, std::string> values = {}) {
  ScriptedContactItem item;
  values[vcard::FullName] = std::move(full);
  item.values = std::move(values);
  return item;
}

// Gives each test a device holding two old contacts and a script that plays the contacts source. A
// test fills the script, runs Sync(), then compares the boxes, the log and the names left on the
// device.
class ContactSyncTest : public shell_test::NamespaceTest {
 protected:
  ContactSyncTest() {
    // setenv copies the string, so the temporary path may go away after the call; the last
    // argument replaces a value that is already set.
    setenv("XDG_CACHE_HOME", (compat::RuntimeDir() / "cache").c_str(), 1);
    memory_.LoadJson(R"({ "capabilities": { "HasContacts": 1 },
                          "contacts": [ { "name": "Old One" }, { "name": "Old Two" } ] })");
    // The factory and the tests work on the same script object. Change it through the pointer, as
    // the tests do; pointing script_ at a new object would leave the factory with the old one.
    SetContactSourceFactory(ScriptedContactSourceFactory(script_));
  }
  ~ContactSyncTest() override {
    // An empty factory takes the scripted source out again. The vCard test makes the same call to
    // bring in the source named by the setting.
    SetContactSourceFactory({});
    unsetenv("XDG_CACHE_HOME");
  }

  // Walks the contacts with the device's first/next calls until one returns 0. The names keep the
  // device's order, so comparisons against this list check the order too.
  Lines DeviceContacts() {
    Lines names;
    KernelId child;
    const KernelId root = memory_.ContactsRoot();
    for (int32_t more = memory_.FirstContact(root, child); more != 0; more = memory_.NextContact(root, child)) {
      names.push_back(memory_.GetContactName(child));
    }
    return names;
  }
  // Returns the first contact of that name. A missing name is a non-fatal failure and gives a
  // blank record, so the caller's remaining checks still run, against empty fields.
  ContactRecord DeviceContact(const std::string& name) {
    KernelId child;
    const KernelId root = memory_.ContactsRoot();
    for (int32_t more = memory_.FirstContact(root, child); more != 0; more = memory_.NextContact(root, child)) {
      if (memory_.GetContactName(child) == name) {
        ContactRecord record;
        memory_.GetContact(child, record);
        return record;
      }
    }
    ADD_FAILURE() << "no contact " << name;
    return {};
  }
  // The log without its time line, the item-count code replaced by "#".
  Lines Log() {
    // Binary mode keeps the "\r\n" pairs as written, which the splitting below searches for.
    std::ifstream in(GetOutlookSyncLogPath(), std::ios::binary);
    // A marker line lets a failed comparison tell a log that could not be opened from one that is
    // empty.
    if (!in) return {"<no log>"};
    std::stringstream text;
    text << in.rdbuf();
    Lines lines;
    std::string all = text.str();
    for (std::size_t pos = 0; pos < all.size();) {
      std::size_t end = all.find("\r\n", pos);
      // Handles a last line without a line end. For "A\r\nB" the first pass takes "A" and moves to
      // 3; the second finds no break, takes "B" up to 4 and moves to 6, which ends the loop.
      if (end == std::string::npos) end = all.size();
      // The code must start and end with a decimal digit, with at least one uppercase hex digit
      // between them: "Code 12A4." becomes "Code #.", while "Code 12." would stay as it is.
      lines.push_back(std::regex_replace(all.substr(pos, end - pos), std::regex("Code \\d[0-9A-F]+\\d\\."), "Code #."));
      pos = end + 2;
    }
    // Erasing from an empty vector is undefined, hence the test before the time line is dropped.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  Lines Boxes() const {
    Lines texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // Runs the sync, answering the confirmation and then each later question in turn.
  void Sync(int choose, std::vector<int32_t> answers = {compat::kIdYes}) {
    // The questions come up inside the sync call, so the answers have to be queued before it
    // starts.
    for (int32_t answer : answers) ui_->QueueAnswer(answer);
    SyncOutlookContacts(choose);
  }

  MemoryDevice memory_;
  // Members are destroyed in reverse order, so each scoped object must stay below the one it
  // refers to; otherwise it would outlive its target.
  ScopedNamespaceDevice scoped_memory_{memory_};
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_windows_{windows_};
  std::shared_ptr<compat::RecordingChangeNotifier> notices_ = std::make_shared<compat::RecordingChangeNotifier>();
  compat::ScopedChangeNotifySink scoped_notices_{compat::ChangeNotifications(), notices_};
  std::shared_ptr<ContactScript> script_ = std::make_shared<ContactScript>();
};

TEST_F(ContactSyncTest, ReplacesTheDeviceContactsWithTheSourceContacts) {
  // A street of 300 bytes whose cut would fall inside a two-byte character.
  const std::string street = std::string(259, 'a') + "\xC3\xA9" + std::string(39, 'b');
  // Four items are counted but only two can reach the device: the second is no contact and the
  // third cannot be fetched.
  script_->contents = {
      Contact("Ann Alder", {{vcard::FirstName, "Ann"},
                            {vcard::LastName, "Alder"},
                            {vcard::CompanyName, "Acme"},
                            {vcard::HomeAddressStreet, street},
                            {vcard::BusinessFaxNumber, "555-1"},
                            {vcard::Email1Address, "ann@example.org"}}),
      Other(false, false),
      Other(true, true),
      Contact("Bob Birch", {{vcard::MobileTelephoneNumber, "555-2"}}),
  };
  Sync(0);
  EXPECT_EQ(Boxes(), Lines{kConfirm});
  EXPECT_EQ(DeviceContacts(), (Lines{"Ann Alder", "Bob Birch"}));
  const ContactRecord ann = DeviceContact("Ann Alder");
  // The fields are read by position, so these checks fix the slot of each property: first name 0,
  // last name 1, company 3, home street 7, mobile 21, business fax 22 and first e-mail 25.
  EXPECT_EQ(ann.Fields[0].str(), "Ann");
  EXPECT_EQ(ann.Fields[1].str(), "Alder");
  EXPECT_EQ(ann.Fields[3].str(), "Acme");
  // The two-byte character fills bytes 260 and 261 of the street, so keeping 260 bytes would leave
  // half of it. Dropping it whole leaves the 259 letters.
  EXPECT_EQ(ann.Fields[7].str(), std::string(259, 'a'));  // cut before the character, not inside it
  EXPECT_EQ(ann.Fields[22].str(), "555-1");
  EXPECT_EQ(ann.Fields[25].str(), "ann@example.org");
  const ContactRecord bob = DeviceContact("Bob Birch");
  EXPECT_EQ(bob.Fields[21].str(), "555-2");
  // Bob has no e-mail address, and the empty field shows that Ann's was not carried over from the
  // record before.
  EXPECT_TRUE(bob.Fields[25].empty());
  // Items are fetched by numbers starting at 1, and one that is skipped does not stop the loop.
  // The log-off follows the last item.
  EXPECT_EQ(script_->calls, (Lines{"Create", "GetNamespace MAPI", "Logon", "GetDefaultFolder 10", "Items", "Count",
                                   "Item 1", "Item 2", "Item 3", "Item 4", "Logoff"}));
  // The order matters as much as the text: old contacts are counted before the source is opened,
  // but the deletion is reported only after the log-off. Of the 4 items, 2 are skipped and 2
  // created.
  EXPECT_EQ(Log(), (Lines{"User confirmed sync, existing contacts on-board music device will be deleted.",
                          "",
                          "Searching for existing contacts...",
                          "2 contacts found on device.",
                          "",
                          "Initializing connection to Outlook...",
                          "Reading Outlook folder list.",
                          "Logging onto Outlook.",
                          "Logon complete.",
                          "Opening default Outlook Contacts folder.",
                          "Folder name: Contacts",
                          "",
                          "Accessing Outlook Contacts items...",
                          "Querying Outlook for count of Contacts items...",
                          "4 items reported by Outlook.  Code #.",
                          "",
                          "Beginning synchronization.",
                          "",
                          "Found contact: Ann Alder",
                          "Non-Contact item, skipping.",
                          "Non-Contact item, skipping.",
                          "Found contact: Bob Birch",
                          "Logged off from Outlook.",
                          "2 contacts deleted from device.",
                          "",
                          "2 items created on device.",
                          "Synchronization complete."}));
}

TEST_F(ContactSyncTest, AnEmptyFolderClearsTheDeviceAndCompletes) {
  // The script's contents are left at their default, which gives a count of 0. That is not treated
  // as a failure, so the old contacts still go. The argument 1 takes the folder-selection path
  // instead of the default folder.
  Sync(1);
  EXPECT_TRUE(DeviceContacts().empty());
  const Lines log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "0 items reported by Outlook.  Code #."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Selecting Outlook folder."), log.end());
  EXPECT_EQ(log.back(), "Synchronization complete.");
}

TEST_F(ContactSyncTest, NoToTheQuestionLeavesEverythingUntouched) {
  Sync(0, {compat::kIdNo});
  EXPECT_EQ(Boxes(), Lines{kConfirm});
  EXPECT_EQ(DeviceContacts(), (Lines{"Old One", "Old Two"}));
  EXPECT_TRUE(script_->calls.empty());
  // Not even the log is started before the user agrees. The check relies on no log being at this
  // path when the test begins.
  EXPECT_FALSE(std::filesystem::exists(GetOutlookSyncLogPath()));
}

// Every way of not reaching the source: its message and log lines, and the device as it was.
TEST_F(ContactSyncTest, ASourceThatCannotBeReadLeavesTheDeviceContacts) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each can only change
    // the script it is handed.
    void (*setup)(ContactScript&);
    int choose;
    const char* message;
  };
  // The cases follow the steps of a run: reach the source, get its name space, open a folder, get
  // the items. Each switches off one step. The picker case passes 1 because only a chosen folder
  // involves the picker.
  const Case cases[] = {
      {"no source", [](ContactScript& s) { s.reachable = false; }, 0, "Could not initialize connection to Outlook."},
      {"no name space", [](ContactScript& s) { s.nameSpace = false; }, 0, "Could not read Outlook folder list."},
      {"cancelled picker", [](ContactScript& s) { s.pickerAnswers = false; }, 1,
       "Could not open selected Outlook Contacts folder."},
      {"no default folder", [](ContactScript& s) { s.folder = false; }, 0,
       "Could not open selected Outlook Contacts folder."},
      {"no items", [](ContactScript& s) { s.items = false; }, 0, "Could not access Outlook Contacts items."},
  };
  // The device is not reloaded between cases, so finding the old contacts after each one also
  // shows that no earlier case removed them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->Clear();
    *script_ = ContactScript{};
    // With a contact on offer, a run that wrongly went on would show up as "New" on the device.
    script_->contents = {Contact("New")};
    c.setup(*script_);
    Sync(c.choose);
    EXPECT_EQ(Boxes(), (Lines{kConfirm, c.message}));
    EXPECT_EQ(DeviceContacts(), (Lines{"Old One", "Old Two"}));
    const Lines log = Log();
    // Stops the test here, because stepping back two lines from the end of a shorter log would be
    // undefined.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{c.message, "Quitting."}));
    const bool loggedOn = std::find(script_->calls.begin(), script_->calls.end(), "Logon") != script_->calls.end();
    // A run that logged on must end with the log-off, and one that never got that far must not.
    // back() needs a non-empty list, so even the unreachable source has to record its attempt.
    EXPECT_EQ(loggedOn, script_->calls.back() == "Logoff");
  }
}

TEST_F(ContactSyncTest, AnUnreadableContactAsksWhetherToGoOn) {
  ScriptedContactItem broken = Contact("Broken");
  // Only this one property fails to read. The item itself is fetched and is a contact, so its name
  // is logged before the failure and the user is asked, unlike an item whose fetch fails.
  broken.unreadable = vcard::Email1Address;
  script_->contents = {broken, Contact("Good")};

  // Yes: the others are synchronised, the unreadable one counted apart.
  Sync(0, {compat::kIdYes, compat::kIdYes});
  EXPECT_EQ(Boxes(), (Lines{kConfirm, kFieldQuestion}));
  // Going on drops the whole contact, not just the field that failed, so "Broken" is not created
  // without its e-mail address.
  EXPECT_EQ(DeviceContacts(), Lines{"Good"});
  Lines log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Could not read one of this contact's fields."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "1 contacts could not be read."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "1 items created on device."), log.end());

  // No: the run ends before anything on the device is deleted.
  ui_->Clear();
  // The first run left "Good" on the device; loading it anew gives the second run an old contact
  // to keep.
  memory_.LoadJson(R"({ "capabilities": { "HasContacts": 1 }, "contacts": [ { "name": "Old One" } ] })");
  Sync(0, {compat::kIdYes, compat::kIdNo});
  EXPECT_EQ(Boxes(), (Lines{kConfirm, kFieldQuestion, kTerminated}));
  EXPECT_EQ(DeviceContacts(), Lines{"Old One"});
  log = Log();
  // An abort by the user ends the log with its own line, not with the "Quitting." that follows a
  // source failure.
  EXPECT_EQ(Lines(log.end() - 3, log.end()), (Lines{"Found contact: Broken", "Could not read one of this contact's fields.", "User aborted."}));
  EXPECT_EQ(script_->calls.back(), "Logoff");
}

TEST_F(ContactSyncTest, ACreateFailureIsLoggedAndCountedApart) {
  // The device takes the first "Same" and refuses the second. The run goes on to "Other", so the 3
  // contacts give 2 created and 1 counted as failed.
  script_->contents = {Contact("Same"), Contact("Same"), Contact("Other")};
  Sync(0);
  EXPECT_EQ(DeviceContacts(), (Lines{"Same", "Other"}));
  const Lines log = Log();
  const auto at = std::find(log.begin(), log.end(), "2 items created on device.");
  // The next check reads the line after this one, so the test must not continue if the line was
  // not found.
  ASSERT_NE(at, log.end());
  EXPECT_EQ(*(at + 1), "1 contacts could not be created on device.");
  // rfind with position 0 matches only at the start of the line, which leaves the error number at
  // its end open.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("Could not create contact on device, error ", 0) == 0; }),
            1);
}

// The vCard file named by the setting is the default folder; without the setting nothing is reached.
TEST_F(ContactSyncTest, TheVCardFileOfTheSettingIsTheSource) {
  SetContactSourceFactory({});
  Sync(0);
  EXPECT_EQ(Boxes(), (Lines{kConfirm, "Could not initialize connection to Outlook."}));
  EXPECT_EQ(DeviceContacts(), (Lines{"Old One", "Old Two"}));

  const std::filesystem::path file = compat::RuntimeDir() / "people.vcf";
  // The unnamed stream is closed at the end of this statement, so the whole file is on disk before
  // the sync reads it. The second card is a group and must come out as a non-contact.
  std::ofstream(file) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n"
                         "EMAIL;TYPE=INTERNET:jane@example.org\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Friends\r\nEND:VCARD\r\n";
  WriteRegistryString(kContactsFileValue, file.string());
  ui_->Clear();
  Sync(0);
  EXPECT_EQ(Boxes(), Lines{kConfirm});
  EXPECT_EQ(DeviceContacts(), Lines{"Jane Doe"});
  EXPECT_EQ(DeviceContact("Jane Doe").Fields[25].str(), "jane@example.org");
  const Lines log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Folder name: people.vcf"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Non-Contact item, skipping."), log.end());

  // A file that is not a vCard file: the source cannot be reached.
  std::ofstream(file, std::ios::trunc) << "not a card\n";
  ui_->Clear();
  Sync(0);
  EXPECT_EQ(Boxes(), (Lines{kConfirm, "Could not initialize connection to Outlook."}));
  // Jane comes from the run before; the refused file has not cleared her.
  EXPECT_EQ(DeviceContacts(), Lines{"Jane Doe"});
}

}  // namespace
