// The web access page in one process: its settings and port range, the skin list, the accounts (colons
// stripped, blank names refused, Edit keeping the password, records stored hashed, comments dropped,
// mode 0600, an unreadable file or a missing data folder never written), View Log and Clear Log, and
// the server restarted on OK on the new port, checked with curl.
#include "manager/app/web_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>

#include "manager/web/edition_web.h"
#include "manager/web/http_server.h"
#include "manager/web/password_hash.h"
#include "manager/web/skins.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/window_harness.h"

namespace window_test {
namespace {

using manager_test::CurlStatus;

// These are dialog control ids of the page. Ids that a single test uses, such as 1001 or 1012,
// stand as numbers in that test.
constexpr int kAdd = 1038, kEdit = 1024, kDelete = 1025, kPort = 1002, kSkin = 1004, kDisabled = 1000;

// A listening socket on a port the system chose; the port is taken while it lives.
class TakenPort {
 public:
  // Port zero in the bind lets the system pick an unused port, so the number is known only after
  // getsockname reads the bound address back. Binding to every local address makes a server on the
  // same port collide with it.
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    // The size goes in as the buffer's capacity and comes back as the length written, so it must
    // be set before the call.
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { Free(); }
  // A test may free the port early and the destructor then calls this again. Setting the
  // descriptor to -1 makes the second call do nothing; closing the old number twice could hit a
  // descriptor opened since. port_ is kept, so Port() still answers afterwards.
  void Free() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class WebOptionsTest : public WindowFixture {
 protected:
  // The base SetUp must come first, because it makes root_ and the settings store. The fixture
  // also stores Skr_Disable as 1, so OK in the tests that run the page alone does not set this
  // server listening.
  void SetUp() override {
    WindowFixture::SetUp();
    HttpServerOptions options;
    options.settings = &settings_web_;
    options.access_log_path = (root_ / "state" / "httplog.html").string();
    server_ = std::make_unique<HttpServer>(nullptr, std::move(options));
  }
  // The server goes before the base class removes root_, the folder that holds its log path.
  void TearDown() override {
    server_.reset();
    WindowFixture::TearDown();
  }
  // The fixture stores root_/data as Gen_AppDataDir, and the page keeps its accounts directly in
  // that folder.
  std::filesystem::path AccountsFile() const { return root_ / "data" / "httpauth.txt"; }
  // Runs the page alone in a sheet with `script`.
  int Run(const std::function<void(SkerrinOptionsDlg&, compat::PropertySheet&)>& script) {
    // Each run builds a new page, so a second Run in a test starts from what is on disk and in the
    // store by then. The page is declared before the sheet that points to it and so outlives it.
    SkerrinOptionsDlg page(*server_, "Skr_PortF");
    compat::PropertySheet sheet("Pemmet Manager Options");
    sheet.SetApplyButton(false);
    sheet.AddPage(&page);
    return sheet.DoModal([&](compat::PropertySheet& s) { script(page, s); });
  }
  // The next account dialog gets these texts and OK.
  void TypeAccount(const std::string& user, const std::string& password) {
    // The script only waits here; it runs when a later click opens the dialog, so TypeAccount must
    // come before that click. The texts are captured by value because this function has returned
    // by then.
    compat::PushModalScript(kEditAccountTemplate, [user, password](compat::Dialog& dialog) {
      dialog.EditText(1036, user);
      dialog.EditText(1037, password);
      dialog.Click(compat::kIdOk);
    });
  }
  // Texts come in the order the boxes were shown. Comparing the whole list also proves that no
  // other box appeared.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& box : ui_->MessageBoxes()) out.push_back(box.text);
    return out;
  }
  // A missing file gives an empty list. Only the line feed is taken off, so a carriage return
  // written by the page would show up at the end of a line.
  std::vector<std::string> FileLines() {
    std::vector<std::string> lines;
    std::ifstream in(AccountsFile());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The server's options hold a pointer to this object, so it is declared before server_ and
  // destroyed after it.
  EditionWebSettings settings_web_;
  std::unique_ptr<HttpServer> server_;
};

// A colon separates name and hash in the file, so one inside a typed text would split the record
// wrongly. Here "an:na" becomes "anna" and "se:cr:et" becomes "secret".
TEST_F(WebOptionsTest, AddStripsColonsAndStoresOnlyAHash) {
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    TypeAccount("an:na", "se:cr:et");
    page.Click(kAdd);
    TypeAccount("bob", "pw");
    page.Click(kAdd);
    // New rows go to the top; the list shows asterisks.
    ASSERT_EQ(page.Accounts().size(), 2u);
    EXPECT_EQ(page.Accounts()[0].first, "bob");
    EXPECT_EQ(page.ListView(kAccountList)->ItemText(1, 0), "anna");
    EXPECT_EQ(page.ListView(kAccountList)->ItemText(1, 1), "********");
    sheet.PressOK();
  });
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start 0 can match only at the front of the line, so a result of 0 means the line
  // begins with this text.
  EXPECT_EQ(lines[0].rfind("bob:$pbkdf2-sha256$", 0), 0u) << lines[0];
  ASSERT_EQ(lines[1].rfind("anna:", 0), 0u);
  // The five characters skipped are "anna:"; what remains is the stored record.
  EXPECT_TRUE(VerifyPassword(lines[1].substr(5), "secret"));
  EXPECT_EQ(lines[1].find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(AccountsFile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Three attempts fail, each with the same message: a blank password, a name of colons only, and an
// edit that blanks the name. The last one also types a new password, and the final check shows
// that carol's old one survived.
TEST_F(WebOptionsTest, BlankNamesAndPasswordsAreRefused) {
  WriteText(AccountsFile(), "carol:" + HashPassword("x", 1000) + "\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    TypeAccount("dave", "");
    page.Click(kAdd);
    TypeAccount("::", "pw");  // nothing left once the colons are gone
    page.Click(kAdd);
    // Edit works on the selected row, so the row must be chosen first or no dialog would open.
    page.ListClick(kAccountList, 0);
    TypeAccount("", "new");
    page.Click(kEdit);
    EXPECT_EQ(page.Accounts().size(), 1u);
    EXPECT_EQ(page.Accounts()[0].first, "carol");
    sheet.PressOK();
  });
  EXPECT_EQ(BoxTexts(), std::vector<std::string>(3, "Username and password cannot be blank."));
  ASSERT_EQ(FileLines().size(), 1u);
  EXPECT_TRUE(VerifyPassword(FileLines()[0].substr(6), "x"));
}

TEST_F(WebOptionsTest, EditKeepsThePasswordUnlessANewOneIsTyped) {
  // The record is kept as text so that the saved line can be compared exactly. VerifyPassword
  // alone would also accept a fresh hash of the same password.
  const std::string record = HashPassword("old", 1000);
  WriteText(AccountsFile(), "erin:" + record + "\nfrank:" + HashPassword("f", 1000) + "\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    // Without a selection Edit does nothing.
    page.Click(kEdit);
    page.ListClick(kAccountList, 0);
    // This script is queued after the click without a selection, so it is the second Edit click
    // that uses it. The password field starts empty, and leaving it so means the old password
    // stays.
    compat::PushModalScript(kEditAccountTemplate, [](compat::Dialog& dialog) {
      EXPECT_EQ(dialog.GetItemText(1036), "erin");
      EXPECT_EQ(dialog.GetItemText(1037), "");
      dialog.EditText(1036, "er:ika");
      dialog.Click(compat::kIdOk);
    });
    page.Click(kEdit);
    // Renaming erin did not move her row, so frank is still row 1. His typed "n:ew" is stored as
    // the password "new".
    page.ListClick(kAccountList, 1);
    TypeAccount("frank", "n:ew");
    page.Click(kEdit);
    sheet.PressOK();
  });
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "erika:" + record);
  EXPECT_TRUE(VerifyPassword(lines[1].substr(6), "new"));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(WebOptionsTest, DeleteRemovesTheSelectedRows) {
  WriteText(AccountsFile(), "a:" + HashPassword("1", 1000) + "\nb:" + HashPassword("2", 1000) + "\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    // Rows follow the file's order here, so row 1 is "b" and "a" must remain.
    page.ListClick(kAccountList, 1);
    page.Click(kDelete);
    sheet.PressOK();
  });
  ASSERT_EQ(FileLines().size(), 1u);
  EXPECT_EQ(FileLines()[0].rfind("a:", 0), 0u);
}

TEST_F(WebOptionsTest, RewriteDropsCommentsAndHashesHandWrittenPasswords) {
  // Four cases in one file: a whole comment line, an account with leading blanks and a trailing
  // comment, an empty line and a line without a colon. Only gina's gives an account, and her
  // password keeps its inner space but loses the blank before the comment sign.
  WriteText(AccountsFile(), "# accounts\r\n  gina:plain pass # tail\r\n\r\nno colon here\r\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    ASSERT_EQ(page.Accounts().size(), 1u);
    // The page holds the password as it was written by hand; the hash takes its place when OK
    // saves the file.
    EXPECT_EQ(page.Accounts()[0].second, "plain pass");
    sheet.PressOK();
  });
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].rfind("gina:$pbkdf2-sha256$", 0), 0u) << lines[0];
  EXPECT_TRUE(VerifyPassword(lines[0].substr(5), "plain pass"));
}

TEST_F(WebOptionsTest, AccountsThatCannotBeWrittenSafelyAreLeftAlone) {
  // A file that cannot be read (here a folder in its place) is never replaced.
  std::filesystem::create_directories(AccountsFile());
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    EXPECT_EQ(page.Accounts().size(), 0u);
    // Disabled buttons keep the user from making changes that could not be saved.
    for (int id : {kAdd, kEdit, kDelete}) EXPECT_FALSE(page.GetControl(id)->enabled) << id;
    sheet.PressOK();
  });
  EXPECT_TRUE(std::filesystem::is_directory(AccountsFile()));
  // The folder has to go so that the last check of this test can tell whether the page created a
  // file there.
  std::filesystem::remove(AccountsFile());

  // Without a data folder nothing is written (its path would be "/httpauth.txt").
  store_->Delete(theEdition.RegistryRoot, "Gen_AppDataDir");
  // The root folder is not the test's own and may already hold such a file, so the test compares
  // before and after instead of expecting none.
  const bool existed = std::filesystem::exists("/httpauth.txt");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    EXPECT_FALSE(page.GetControl(kAdd)->enabled);
    sheet.PressOK();
  });
  EXPECT_EQ(std::filesystem::exists("/httpauth.txt"), existed);
  EXPECT_FALSE(std::filesystem::exists(AccountsFile()));
}

TEST_F(WebOptionsTest, SettingsAreWrittenAndThePortMustBeAPort) {
  SetDword("Skr_PortF", 100000);  // out of range: the page proposes 8048
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    EXPECT_EQ(page.GetItemText(kPort), "8048");
    EXPECT_EQ(page.IsChecked(kDisabled), 1);
    // 65536 is one above the highest port. A refused OK keeps the sheet open and puts the focus on
    // the field, so the same run goes on to try a text that is no number and then 65535, the
    // highest value accepted.
    page.EditText(kPort, "65536");
    page.Click(1001);
    page.Click(1011);
    EXPECT_FALSE(sheet.PressOK());
    EXPECT_EQ(page.Focus(), kPort);
    page.EditText(kPort, "x");
    EXPECT_FALSE(sheet.PressOK());
    page.EditText(kPort, "65535");
    EXPECT_TRUE(sheet.PressOK());
  });
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma between the two strings.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Please enter an integer between 1 and 65535.",
                                                  "Please enter an integer."}));
  EXPECT_EQ(Dword("Skr_PortF"), 65535u);
  EXPECT_EQ(Dword("Skr_Disable"), 1u);
  EXPECT_EQ(Dword("Skr_BlockRemote"), 1u);
  EXPECT_EQ(Dword("Skr_LogLocal"), 0u);
  EXPECT_EQ(Dword("Skr_LogRemote"), 0u);
  EXPECT_EQ(Dword("Skr_LogPages"), 1u);
  EXPECT_EQ(Text("Skr_Skin"), "Default");
  // Disabled: OK restarts nothing.
  EXPECT_FALSE(server_->Listening());
}

TEST_F(WebOptionsTest, SkinListHoldsFoldersAndSkinFilesSortedAndAStaleChoiceSelectsTheFirst) {
  const std::filesystem::path skins = root_ / "data" / "skins";
  for (const char* folder : {"Blue", "aqua"}) std::filesystem::create_directories(skins / folder);
  // The extension counts in either case, and notes.txt must not be listed.
  for (const char* file : {"Zed.psk", "Old.PSK", "notes.txt"}) WriteText(skins / file, "zip");
  SetText("Skr_Skin", "Gone");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    std::vector<std::string> entries;
    for (int i = 0; i < page.EntryCount(kSkin); ++i) entries.push_back(page.EntryText(kSkin, i));
    // Sorting ignores case: by byte value "Blue" would come before "aqua".
    EXPECT_EQ(entries, (std::vector<std::string>{"aqua", "Blue", "Old.PSK", "Zed.psk"}));
    EXPECT_EQ(page.GetItemText(kSkin), "aqua");
    // The server goes on with the stored name until the page is saved.
    EXPECT_EQ(SelectedSkinName(EditionSkinConfig()), "Gone");
    // Entry 3 is "Zed.psk", and the name is stored with its extension.
    page.SelectEntry(kSkin, 3);
    sheet.PressOK();
  });
  EXPECT_EQ(Text("Skr_Skin"), "Zed.psk");

  // No skins folder: an empty list, the accounts still there.
  std::filesystem::remove_all(skins);
  WriteText(AccountsFile(), "hal:" + HashPassword("h", 1000) + "\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    EXPECT_EQ(page.EntryCount(kSkin), 0);
    EXPECT_EQ(page.Accounts().size(), 1u);
    sheet.PressOK();
  });
  // With nothing to choose from, OK leaves the stored skin as it was instead of writing an empty
  // name.
  EXPECT_EQ(Text("Skr_Skin"), "Zed.psk");
}

TEST_F(WebOptionsTest, ViewLogOpensTheLogAndClearLogEmptiesIt) {
  const std::filesystem::path log = root_ / "state" / "httplog.html";
  // Opening a file for writing does not create its folder, so the folder is made first.
  std::filesystem::create_directories(log.parent_path());
  WriteText(log, "entry<br>\r\n");
  WriteText(root_ / "state" / "httplog.1.html", "old<br>\r\n");
  Run([&](SkerrinOptionsDlg& page, compat::PropertySheet& sheet) {
    page.Click(1012);
    page.Click(1006);
    // Leaving with Cancel shows that clearing takes effect at the click and does not wait for OK.
    sheet.PressCancel();
  });
  const auto opened = Opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, log.string());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Log cleared."});
  // The current log stays as an empty file, while the older numbered one is deleted.
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  EXPECT_FALSE(std::filesystem::exists(root_ / "state" / "httplog.1.html"));
}

TEST_F(WebOptionsTest, OkRestartsTheManagersServerOnTheNewPort) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | 0x20000);
  EXPECT_EQ(window.WebPort(), 0);  // Skr_Disable
  TakenPort free_port;
  const int port = free_port.Port();
  // The number was only borrowed to find an unused port. It must be free again before OK, or the
  // server would find it occupied.
  free_port.Free();
  // The function runs inside OnTrayCommand when the window opens its sheet, so it has to be set
  // before that call. Page 2 is the web page.
  front_->sheet = [&](compat::PropertySheet& sheet) {
    ASSERT_TRUE(sheet.SetActivePage(2));
    compat::PropertyPage& page = *sheet.ActivePage();
    // The fixture's Skr_Disable of 1 leaves this box checked, so one click clears it and lets the
    // server start.
    page.Click(kDisabled);
    page.EditText(kPort, std::to_string(port));
    sheet.PressOK();
  };
  window.LastMenuIconId = kDeviceSupportBit | 0x20000;
  window.OnTrayCommand(kTrayOptions);
  EXPECT_EQ(window.WebPort(), port);
  EXPECT_EQ(Dword("Skr_PortF"), static_cast<uint32_t>(port));
  const std::string status = CurlStatus("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(status.size(), 3u);
  // Curl reports 000 when it gets no HTTP answer. Any real status will do, since the test asks
  // only whether a server is there.
  EXPECT_NE(status, "000");

  // A port in use: the user is told, the setting is stored anyway and the server stays stopped.
  TakenPort taken;
  front_->sheet = [&](compat::PropertySheet& sheet) {
    sheet.SetActivePage(2);
    sheet.ActivePage()->EditText(kPort, std::to_string(taken.Port()));
    sheet.PressOK();
  };
  window.OnTrayCommand(kTrayOptions);
  // The list holds this one box, so the first restart showed none.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not start Zintaro HTTP server.  Port was already occupied."});
  EXPECT_EQ(Dword("Skr_PortF"), static_cast<uint32_t>(taken.Port()));
  EXPECT_EQ(window.WebPort(), 0);
  // The old port no longer answers either: the running server was stopped before the new port was
  // tried.
  EXPECT_EQ(CurlStatus("http://127.0.0.1:" + std::to_string(port) + "/"), "000");
}

}  // namespace
}  // namespace window_test
