/*
 * Runs the property page that edits the web server's settings, remote accounts and access log, and
 * the small dialog for one account. The constructor loads the stored settings into the members,
 * OnInitDialog fills the skin and account controls, and DoDataExchange moves values between the
 * two and stores them when saving. An account row shows only a mask; its password record lies in
 * records_ at the index held as the row's item data. OnApply saves once more, stops the server and
 * starts it again unless it is disabled.
 */
#include "manager/app/web_options.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "manager/web/access_log.h"
#include "manager/web/accounts.h"
#include "manager/web/edition_web.h"
#include "manager/web/http_server.h"
#include "manager/web/password_hash.h"
#include "manager/web/skins.h"

namespace {

using compat::ControlClass;

// The templates, DoDataExchange and OnCommand find a control by these ids, so the ids on one page
// must stay distinct.
constexpr int kDisabled = 1000, kBlockRemote = 1001, kPort = 1002, kSkin = 1004, kClearLog = 1006;
constexpr int kLogLocal = 1009, kLogRemote = 1010, kLogPages = 1011, kViewLog = 1012;
constexpr int kEdit = 1024, kDelete = 1025, kUserName = 1036, kPassword = 1037, kAdd = 1038;
// The same eight characters for each account, so a row does not show how long its password is.
// SaveAccounts takes the record from records_ and never this text.
constexpr const char* kMaskedPassword = "********";
constexpr const char* kBlankAccount = "Username and password cannot be blank.";

// The skin box sorts its entries, so a name's position is not the order in which it was added;
// FillSkins looks the chosen name up again after filling.
compat::DialogTemplate PageTemplate() {
  return {kWebOptionsTemplate,
          "Zintaro HTTP Options",
          {
              {compat::kIdStatic, ControlClass::kGroupBox, "General", 0},
              {kDisabled, ControlClass::kCheckBox, "Disable Zintaro completely.", compat::kStyleTabStop},
              {compat::kIdStatic, ControlClass::kStatic, "Port:", 0},
              {kPort, ControlClass::kEdit, "", 0},
              {compat::kIdStatic, ControlClass::kStatic, "Skin:", 0},
              {kSkin, ControlClass::kComboBox, "", compat::kStyleSorted | compat::kStyleDropDownList},
              {kBlockRemote, ControlClass::kCheckBox, "Disable remote access.", 0},
              {compat::kIdStatic, ControlClass::kStatic,
               "Remote access is plain HTTP: user names, passwords and pages cross the network unencrypted. "
               "Remote clients play streams without credentials unless remote access is disabled.",
               0},
              {compat::kIdStatic, ControlClass::kGroupBox, "Remote Access Accounts", 0},
              {kAccountList, ControlClass::kListView, "", 0},
              {kAdd, ControlClass::kButton, "Add", 0},
              {kEdit, ControlClass::kButton, "Edit", 0},
              {kDelete, ControlClass::kButton, "Delete", 0},
              {compat::kIdStatic, ControlClass::kGroupBox, "Access Logging", 0},
              {kLogLocal, ControlClass::kCheckBox, "Log local accesses.", 0},
              {kLogRemote, ControlClass::kCheckBox, "Log remote accesses.", 0},
              {kLogPages, ControlClass::kCheckBox, "Log page accesses.", 0},
              {kViewLog, ControlClass::kButton, "View Log", 0},
              {kClearLog, ControlClass::kButton, "Clear Log", 0},
          }};
}

compat::DialogTemplate AccountTemplate() {
  return {kEditAccountTemplate,
          "Remote Access Account",
          {
              {compat::kIdStatic, ControlClass::kStatic, "Username:", 0},
              {kUserName, ControlClass::kEdit, "", compat::kStyleTabStop},
              {compat::kIdStatic, ControlClass::kStatic, "Password:", 0},
              {kPassword, ControlClass::kEdit, "", compat::kStylePassword},
              {compat::kIdOk, ControlClass::kButton, "OK", 0},
              {compat::kIdCancel, ControlClass::kButton, "Cancel", 0},
          }};
}

// The text without colons (Basic credentials split at the first one); a user name also loses what
// would end or cut its line in the accounts file.
std::string CleanAccountText(const std::string& text, bool user_name) {
  std::string out;
  for (char c : text) {
    // Plain char may be signed: without the cast, bytes of UTF-8 letters could be negative and be
    // dropped as control characters.
    const auto byte = static_cast<unsigned char>(c);
    // As a user name "a:b#c" becomes "abc", as a password "ab#c". A password may keep '#' because
    // only its hash reaches the file.
    if (c == ':' || (user_name && (c == '#' || byte < 0x20 || byte == 0x7F))) continue;
    out += c;
  }
  return out;
}

}  // namespace

EditAccountDlg::EditAccountDlg(std::string user_name, std::string password)
    : compat::Dialog(AccountTemplate()), UserName(std::move(user_name)), Password(std::move(password)) {}

// Blank fields are not refused here: AddAccount and EditAccount judge the texts after the dialog
// has closed with OK.
void EditAccountDlg::DoDataExchange(compat::DataExchange& dx) {
  dx.Text(kUserName, UserName);
  dx.Text(kPassword, Password);
}

SkerrinOptionsDlg::SkerrinOptionsDlg(HttpServer& server, std::string port_value)
    : compat::PropertyPage(PageTemplate()), server_(server), port_value_(std::move(port_value)) {
  ReadRegistryDword("Skr_Disable", Disabled);
  // Reads the member, since the parameter has already been moved from. DoDataExchange writes the
  // port back under this same name.
  Port = EffectiveWebPort(port_value_);
  ReadRegistryString("Skr_Skin", SkinName);
  ReadRegistryDword("Skr_BlockRemote", BlockRemote);
  ReadRegistryDword("Skr_LogLocal", LogLocal);
  ReadRegistryDword("Skr_LogRemote", LogRemote);
  ReadRegistryDword("Skr_LogPages", LogPages);
  if (SkinName.empty()) SkinName = "Default";
}

bool SkerrinOptionsDlg::OnInitDialog() {
  compat::PropertyPage::OnInitDialog();
  FillSkins();
  FillAccounts();
  return true;
}

// Offers the selectable names in the skins folder and selects the current one. Without a folder
// the box stays empty and SkinName is left as it was.
void SkerrinOptionsDlg::FillSkins() {
  const SkinConfig config = EditionSkinConfig();
  const std::string folder = GetSkinsFolder(config);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  // The error_code forms keep a failing walk from throwing; it just ends, and the names found so
  // far stay in the box.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsSelectableSkin(config, name)) AddString(kSkin, name);
  }
  const int found = FindStringExact(kSkin, -1, SkinName);
  if (found >= 0) {
    SetCurSel(kSkin, found);
  } else if (EntryCount(kSkin) > 0) {
    // A skin that is gone: the first one is proposed (the server keeps the stored name until saved).
    SetCurSel(kSkin, 0);
    // Keeps the member in step with the selection just made.
    SkinName = EntryText(kSkin, 0);
  }
}

void SkerrinOptionsDlg::FillAccounts() {
  compat::ListViewModel& list = *ListView(kAccountList);
  list.InsertColumn(0, {"Username", 100});
  list.InsertColumn(1, {"Password", 100});
  EditionWebSettings settings;
  std::string path, folder;
  std::optional<AccountList> entries;
  // `entries` stays without a value if there is no path or the file cannot be read. A file read as
  // an empty list does have a value, so accounts can still be added to it.
  if (AccountsFilePath(settings, path)) {
    ReadRegistryString("Gen_AppDataDir", folder);
    entries = LoadAccountsFile(path);
    for (const std::string& entry : entries.value_or(AccountList())) {
      // Splits at the first colon, so a record may hold colons itself: "ann:x:y" gives user "ann"
      // and record "x:y".
      const size_t colon = entry.find(':');
      InsertRow(list.ItemCount(), entry.substr(0, colon), entry.substr(colon + 1));
    }
  }
  // Accounts are written only into the data folder, and never over a file that could not be read.
  if (entries && !folder.empty()) {
    // Set nowhere else: a path here is what permits SaveAccounts to write.
    accounts_path_ = path;
  } else {
    // Without a path SaveAccounts writes nothing, so changes typed here would be lost; the buttons
    // are switched off instead.
    for (int id : {kAdd, kEdit, kDelete}) EnableItem(id, false);
  }
}

// The record goes to the end of records_ and the row remembers its index, so rows can be inserted
// or deleted anywhere without renumbering. After two loaded accounts, a new one at row 0 carries
// index 2.
int SkerrinOptionsDlg::InsertRow(int index, const std::string& user, std::string record) {
  records_.push_back(std::move(record));
  compat::ListItem item;
  item.texts = {user, kMaskedPassword};
  item.data = static_cast<std::intptr_t>(records_.size() - 1);
  return ListView(kAccountList)->InsertItem(index, std::move(item));
}

std::vector<std::pair<std::string, std::string>> SkerrinOptionsDlg::Accounts() const {
  std::vector<std::pair<std::string, std::string>> rows;
  // The cast is needed because ListView is called on a non-const page; the list is only read here.
  compat::ListViewModel& list = *const_cast<SkerrinOptionsDlg*>(this)->ListView(kAccountList);
  for (int i = 0; i < list.ItemCount(); ++i) rows.emplace_back(list.ItemText(i, 0), records_[list.ItemData(i)]);
  return rows;
}

void SkerrinOptionsDlg::DoDataExchange(compat::DataExchange& dx) {
  dx.Check(kDisabled, Disabled);
  dx.Int(kPort, Port);
  // Port 0 and numbers above 65535 are outside the accepted range.
  dx.MinMaxInt(kPort, Port, 1, 65535);
  dx.ComboText(kSkin, SkinName);
  dx.Check(kBlockRemote, BlockRemote);
  dx.Check(kLogLocal, LogLocal);
  dx.Check(kLogRemote, LogRemote);
  dx.Check(kLogPages, LogPages);
  // Past this point the values have come from the controls; when the controls are merely being
  // filled, nothing may be stored.
  if (!dx.Saving()) return;
  WriteRegistryDword("Skr_Disable", Disabled);
  WriteRegistryDword(port_value_, Port);
  WriteRegistryString("Skr_Skin", SkinName);
  WriteRegistryDword("Skr_BlockRemote", BlockRemote);
  WriteRegistryDword("Skr_LogLocal", LogLocal);
  WriteRegistryDword("Skr_LogRemote", LogRemote);
  WriteRegistryDword("Skr_LogPages", LogPages);
  SaveAccounts();
}

void SkerrinOptionsDlg::SaveAccounts() {
  if (accounts_path_.empty()) return;
  compat::ListViewModel& list = *ListView(kAccountList);
  AccountList entries;
  for (int i = 0; i < list.ItemCount(); ++i) {
    // A reference, so the hash replaces the plain text in records_ too. A later save then finds a
    // hashed record and does not hash it a second time.
    std::string& record = records_[list.ItemData(i)];
    // A plain password from a hand-written line is stored hashed from now on.
    if (!IsHashedPasswordRecord(record)) record = HashPassword(record);
    // User names typed here have lost their colons, so the first colon still parts name and record
    // when FillAccounts reads the line back.
    entries.push_back(list.ItemText(i, 0) + ":" + record);
  }
  WriteAccountsFile(accounts_path_, entries);
}

void SkerrinOptionsDlg::OnCommand(int id, int code) {
  // Only clicks are handled here; other notifications from the same controls go to the base class.
  if (code != compat::kBnClicked) return compat::PropertyPage::OnCommand(id, code);
  switch (id) {
    case kAdd: AddAccount(); break;
    case kEdit: EditAccount(); break;
    case kDelete: DeleteAccounts(); break;
    case kViewLog: ViewLog(); break;
    case kClearLog: ClearLog(); break;
    default: compat::PropertyPage::OnCommand(id, code); break;
  }
}

void SkerrinOptionsDlg::AddAccount() {
  EditAccountDlg dialog("", "");
  if (dialog.DoModal() != compat::kIdOk) return;
  // Cleaned before the blank check, so a name of nothing but colons counts as blank.
  const std::string user = CleanAccountText(dialog.UserName, true);
  const std::string password = CleanAccountText(dialog.Password, false);
  if (user.empty() || password.empty()) {
    ShowMessage(kBlankAccount, compat::kMbIconInformation);
    return;
  }
  // The new account goes on top and exists only in the list until the page is next saved.
  InsertRow(0, user, HashPassword(password));
}

void SkerrinOptionsDlg::EditAccount() {
  compat::ListViewModel& list = *ListView(kAccountList);
  // The search starts before the first row, so with several rows selected only the topmost is
  // edited; a negative result means none is.
  const int row = list.NextItem(-1, compat::kItemSelected);
  if (row < 0) return;
  // The password field opens empty rather than showing the stored record. Left empty, it means the
  // password stays as it is.
  EditAccountDlg dialog(list.ItemText(row, 0), "");
  if (dialog.DoModal() != compat::kIdOk) return;
  const std::string user = CleanAccountText(dialog.UserName, true);
  const std::string password = CleanAccountText(dialog.Password, false);
  if (user.empty()) {
    ShowMessage(kBlankAccount, compat::kMbIconInformation);
    return;
  }
  list.SetItemText(row, 0, user);
  // Overwrites the record in place, so the row's index remains valid.
  if (!password.empty()) records_[list.ItemData(row)] = HashPassword(password);
}

void SkerrinOptionsDlg::DeleteAccounts() {
  compat::ListViewModel& list = *ListView(kAccountList);
  const std::vector<int> selected = list.SelectedItems();
  // Goes from the last selected row to the first, because a deletion moves the rows below it up:
  // with rows 1 and 3 selected, removing 3 first leaves 1 where it was. The records stay in
  // records_, since erasing one would shift the indices other rows hold.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) list.DeleteItem(*it);
}

void SkerrinOptionsDlg::ViewLog() {
  AccessLog* log = server_.AccessLogFile();
  // Brings lines still held in memory into the file before it is opened.
  if (log != nullptr) log->Flush();
  ShellOpenDocument(log != nullptr ? log->Path() : EditionAccessLogPath());
}

void SkerrinOptionsDlg::ClearLog() {
  AccessLog* log = server_.AccessLogFile();
  // Without a log object the user gets the same warning as after a failed clear.
  if (log != nullptr && log->Clear()) {
    ShowMessage("Log cleared.", compat::kMbIconInformation);
  } else {
    ShowMessage("The log could not be cleared.", compat::kMbIconWarning);
  }
}

std::string ServerListensText(int port) {
  return theEdition.ServerTitle + " listens on http://localhost:" + std::to_string(port) + "/";
}

bool SkerrinOptionsDlg::OnApply() {
  // OK: the values are taken (and written) once more, then the server starts again with them.
  if (!UpdateData(true)) return false;
  // Comes before the check of Disabled, so that ticking the box also stops a running server, and
  // before Start, so that the old listener has let go of the port.
  server_.Shutdown();
  if (Disabled != 0) return true;
  // A failed start still lets the page close: the settings are already stored, and the server
  // stays stopped.
  if (server_.Start(Port)) {
    std::cout << ServerListensText(server_.Port()) << std::endl;
  } else {
    ShowMessage("Could not start Zintaro HTTP server.  Port was already occupied.", compat::kMbIconInformation);
  }
  return true;
}
