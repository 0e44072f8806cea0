/*
 * Runs one contact sync after the user's confirmation. RunSteps lists the device's contact ids,
 * ReadSource fills contacts_, and then the ids are deleted and contacts_ is created on the device
 * and committed. ReadSource returns false after showing its own message, while an exception leads
 * to the terminated message; on both paths Run logs off if still needed, closes the log and
 * finishes the dialog. Contacts and counters gather in the ContactSync object, so each run needs a
 * new one.
 */
#include "explorer/integrations/contact_sync.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "compat/ui/ui_services.h"
#include "core/device/contact_record.h"
#include "core/device/fixed_text.h"
#include "core/device/kernel_device.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "explorer/common/report_files.h"
#include "explorer/integrations/contact_source.h"
#include "explorer/session/namespace_device.h"
#include "explorer/common/command_dialogs.h"

namespace {

constexpr const char* kConfirm =
    "Synchronizing will clear all contacts entries on your device and\nrepopulate it with the current contents of "
    "your Microsoft Outlook\nContacts folder.  Do you wish to proceed?";
constexpr const char* kTerminated =
    "Microsoft Outlook terminated the connection before synchronization could complete.";
constexpr int32_t kContactsFolderKind = 10;

// Source property of each record field; -1 for the fields that stay empty.
constexpr int kFieldProperty[ContactRecord::kFieldCount] = {
    vcard::FirstName,
    vcard::LastName,
    vcard::NickName,
    vcard::CompanyName,
    vcard::JobTitle,
    vcard::HomeAddressPostOfficeBox,
    -1,
    vcard::HomeAddressStreet,
    vcard::HomeAddressCity,
    vcard::HomeAddressState,
    vcard::HomeAddressPostalCode,
    vcard::HomeAddressCountry,
    vcard::BusinessAddressPostOfficeBox,
    -1,
    vcard::BusinessAddressStreet,
    vcard::BusinessAddressCity,
    vcard::BusinessAddressState,
    vcard::BusinessAddressPostalCode,
    vcard::BusinessAddressCountry,
    vcard::BusinessTelephoneNumber,
    vcard::HomeTelephoneNumber,
    vcard::MobileTelephoneNumber,
    vcard::BusinessFaxNumber,
    vcard::HomeFaxNumber,
    vcard::BusinessHomePage,
    vcard::Email1Address,
    -1,
};

// `format` must hold exactly one %d; the 64-byte buffer cuts a longer result.
std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The name is kept beside the record because CreateContact takes it as a separate argument.
struct SourceContact {
  FixedText name;
  ContactRecord record;
};

// Thrown when the run ends with the terminated message.
struct Terminated {};

class ContactSync {
 public:
  explicit ContactSync(int chooseFolder) : choose_(chooseFolder != 0), dialog_(GetMessageOwnerWnd()) {}

  void Run() {
    try {
      RunSteps();
    } catch (const Terminated&) {
      Terminate();
    } catch (const std::exception& error) {
      // The reason is logged here, whereas the code that throws Terminated has already written its
      // own log line.
      log_.WriteString(error.what());
      Terminate();
    }
    // Still being logged on means that ReadSource left early after Logon: no folder, no items, an
    // abort or an exception. A completed read has already logged off.
    if (nameSpace_ && loggedOn_) nameSpace_->Logoff();
    log_.Close();
    dialog_.Finish();
  }

 private:
  void Terminate() { ShowMessage(kTerminated, compat::kMbIconInformation); }

  void Status(const std::string& text) { dialog_.SetText(text); }
  // A failure of the source: message and log, then "Quitting.".
  void Quit(const char* message) {
    ShowMessage(message, compat::kMbIconInformation);
    log_.WriteString(message);
    log_.WriteString("Quitting.");
  }

  void RunSteps() {
    log_.Begin();
    log_.WriteString("User confirmed sync, existing contacts on-board music device will be deleted.\n");
    log_.WriteString("Searching for existing contacts...");
    KernelDevice& device = NamespaceDevice();
    device.GetContactsRoot(root_);
    std::vector<KernelId> existing;
    KernelId child;
    // The ids are gathered before anything is deleted, which keeps deletions out of the
    // FirstContact/NextContact walk and gives the progress bar its range.
    for (int32_t more = device.FirstContact(root_, child); more != 0; more = device.NextContact(root_, child)) {
      existing.push_back(child);
    }
    log_.WriteString(Format("%d contacts found on device.", static_cast<int>(existing.size())));
    dialog_.Start("Synchronizing with Outlook...", static_cast<int>(existing.size()));

    // The deletions below depend on this gate: past it, contacts_ holds everything that will be
    // written, less the items skipped and those the user agreed to leave out.
    if (!ReadSource()) return;

    Status("Deleting existing contacts...");
    dialog_.SetRangeTo(static_cast<int>(existing.size()));
    dialog_.SetPosition(0);
    int refused = 0;
    for (const KernelId& id : existing) {
      // A refusal is counted and the loop goes on, so that contact stays beside the new ones. With
      // 5 found and 1 refused, the log reports 4 deleted.
      if (device.DeleteContact(id) != 0) ++refused;
      dialog_.Step();
    }
    log_.WriteString(Format("%d contacts deleted from device.", static_cast<int>(existing.size()) - refused));
    if (refused > 0) log_.WriteString(Format("The device refused to delete %d contacts.", refused));
    RefreshExplorerViews();

    dialog_.SetRangeTo(static_cast<int>(contacts_.size()));
    dialog_.SetPosition(0);
    int created = 0;
    int failed = 0;
    for (const SourceContact& contact : contacts_) {
      Status(contact.name.str());
      dialog_.Step();
      KernelId id;
      const int32_t status = device.CreateContact(contact.name.c_str(), contact.record, root_, id);
      if (status != 0) {
        log_.WriteString(Format("Could not create contact on device, error %d.", status));
        ++failed;
      } else {
        ++created;
      }
    }
    // One commit follows the whole loop, also when some creations failed.
    device.CommitChanges();
    log_.WriteString(Format("\n%d items created on device.", created));
    if (failed != 0) log_.WriteString(Format("%d contacts could not be created on device.", failed));
    if (unreadable_ != 0) log_.WriteString(Format("%d contacts could not be read.", unreadable_));
    log_.WriteString("Synchronization complete.");
    log_.Close();
    RefreshExplorerViews();
  }

  // Reaches the source and reads every contact into contacts_; false when the run ends here.
  bool ReadSource() {
    // Not done through Step, because the log line carries a leading line break that the status
    // text lacks.
    Status("Initializing connection to Outlook...");
    log_.WriteString("\nInitializing connection to Outlook...");
    dialog_.Step();
    application_ = CreateContactSource();
    if (!application_) {
      Quit("Could not initialize connection to Outlook.");
      return false;
    }
    nameSpace_ = application_->GetNamespace("MAPI");
    Status("Reading Outlook folder list.");
    log_.WriteString("Reading Outlook folder list.");
    dialog_.Step();
    if (!nameSpace_) {
      Quit("Could not read Outlook folder list.");
      return false;
    }
    Step("Logging onto Outlook.");
    nameSpace_->Logon();
    // Set right after Logon so that a later return or throw makes Run log off.
    loggedOn_ = true;
    Step("Logon complete.");
    std::unique_ptr<ContactSourceFolder> folder;
    if (choose_) {
      Step("Selecting Outlook folder.");
      folder = nameSpace_->PickFolder();
    } else {
      Step("Opening default Outlook Contacts folder.");
      folder = nameSpace_->GetDefaultFolder(kContactsFolderKind);
    }
    // Null covers a cancelled picker as well as a folder that could not be opened; the user sees
    // the same message for both.
    if (!folder) {
      Quit("Could not open selected Outlook Contacts folder.");
      return false;
    }
    log_.WriteString("Folder name: " + folder->Name());
    Status("Accessing Outlook Contacts items...");
    dialog_.Step();
    log_.WriteString("\nAccessing Outlook Contacts items...");
    std::unique_ptr<ContactSourceItems> items = folder->Items();
    if (!items) {
      Quit("Could not access Outlook Contacts items.");
      return false;
    }
    Step("Querying Outlook for count of Contacts items...");
    const int32_t count = items->Count();
    // The last digit of the millisecond clock, 0 to 9, becomes the digit of the check code.
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    Step(Format("%d items reported by Outlook.  Code ", count) +
         ContactCountCode(static_cast<int>(ticks.count() % 10), count) + ".");
    dialog_.SetRangeTo(count);
    dialog_.SetPosition(0);
    Status("Beginning synchronization.");
    dialog_.Step();
    log_.WriteString("\nBeginning synchronization.\n");

    for (int32_t index = 1; index <= count; ++index) {
      std::unique_ptr<ContactSourceItem> item = items->Item(index);
      // An item that cannot be fetched is skipped like a distribution list and is not counted in
      // unreadable_.
      if (!item || !item->IsContact()) {
        log_.WriteString("Non-Contact item, skipping.");
        continue;
      }
      // A failed read leaves contacts_ unchanged, so answering Yes drops this one contact and goes
      // on with the next.
      if (!ReadContact(*item)) {
        log_.WriteString("Could not read one of this contact's fields.");
        ++unreadable_;
        const int answer = ShowMessage(
            "One of your contacts could not be read from Outlook.\nWould you like to continue trying to synchronize?",
            compat::kMbYesNo | compat::kMbIconQuestion);
        if (answer != compat::kIdYes) {
          log_.WriteString("User aborted.");
          // Leaves while still logged on; Run catches it, shows the terminated message and logs
          // off.
          throw Terminated{};
        }
      }
    }
    // The source is finished with before the device is changed. Clearing loggedOn_ keeps Run from
    // logging off a second time.
    nameSpace_->Logoff();
    loggedOn_ = false;
    log_.WriteString("Logged off from Outlook.");
    return true;
  }

  // Stores the contact only after the full name and each mapped field were readable: a single
  // std::nullopt rejects the whole contact, while empty text counts as a valid value.
  bool ReadContact(ContactSourceItem& item) {
    const std::optional<std::string> name = item.Property(vcard::FullName);
    if (!name) return false;
    log_.WriteString("Found contact: " + *name);
    Status(*name);
    dialog_.Step();
    SourceContact contact;
    contact.name.Assign(*name);
    for (int field = 0; field < ContactRecord::kFieldCount; ++field) {
      if (kFieldProperty[field] < 0) continue;
      const std::optional<std::string> value = item.Property(static_cast<vcard::Property>(kFieldProperty[field]));
      if (!value) return false;
      contact.record.Fields[field].Assign(*value);
    }
    contacts_.push_back(contact);
    return true;
  }

  // Status, log and a step of the bar.
  void Step(const std::string& text) {
    Status(text);
    dialog_.Step();
    log_.WriteString(text);
  }

  bool choose_;
  CDeleteDialog dialog_;
  OutlookSyncLogFile log_;
  KernelId root_;
  // Declared before nameSpace_ and so destroyed after it, since members go in reverse order.
  std::unique_ptr<ContactSourceApplication> application_;
  std::unique_ptr<ContactSourceNameSpace> nameSpace_;
  bool loggedOn_ = false;
  std::vector<SourceContact> contacts_;
  int unreadable_ = 0;
};

}  // namespace

// For digit 3 and count 12: 12 * 7 + 3 = 87, which is 57 in hexadecimal, and 12 + 3 = 15 ends in
// 5, so the code is "3575". The mask keeps the middle part to four hexadecimal digits: count 10000
// gives 70003, cut to 4467 or 1173, and the code "311733". Unsigned arithmetic lets a large count
// wrap instead of overflowing.
std::string ContactCountCode(int digit, int count) {
  char text[48];
  const unsigned mixed = (static_cast<unsigned>(count) * 7u + static_cast<unsigned>(digit)) & 0xFFFFu;
  std::snprintf(text, sizeof text, "%d%X%d", digit, mixed, static_cast<int>((static_cast<unsigned>(count) + digit) % 10));
  return text;
}

void SyncOutlookContacts(int chooseFolder) {
  // RunSteps logs the user's consent without checking it, so a run must not start before this
  // question is answered with Yes.
  if (ShowMessage(kConfirm, compat::kMbYesNo | compat::kMbIconQuestion) != compat::kIdYes) return;
  ContactSync(chooseFolder).Run();
}

void SyncOutlookContactsFromDefaultFolder() { SyncOutlookContacts(0); }
void SyncOutlookContactsFromChosenFolder() { SyncOutlookContacts(1); }
