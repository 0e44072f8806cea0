// The options page of the Manager's web access (SkerrinOptionsDlg) and the dialog in which one remote
// access account is typed (EditAccountDlg).
//
// The page edits Skr_Disable, the port, Skr_Skin, Skr_BlockRemote, Skr_LogLocal, Skr_LogRemote and
// Skr_LogPages and the accounts file; it writes them whenever its values are taken from its controls
// (leaving the page, OK) and restarts the server on OK. Passwords typed here are stored only hashed; an
// accounts file that could not be read when the page opened is never replaced. User-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/property_sheet.h"

class HttpServer;

// The console's line for a web server that listens: "... listens on http://localhost:PORT/".
std::string ServerListensText(int port);

inline constexpr int kEditAccountTemplate = 205;
inline constexpr int kWebOptionsTemplate = 142;
inline constexpr int kAccountList = 1035;

class EditAccountDlg : public compat::Dialog {
 public:
  EditAccountDlg(std::string user_name, std::string password);

  std::string UserName;
  std::string Password;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

class SkerrinOptionsDlg : public compat::PropertyPage {
 public:
  // `server` must outlive the page; `port_value` names the setting that holds the port.
  SkerrinOptionsDlg(HttpServer& server, std::string port_value);

  int Disabled = 0;
  int Port = 8048;
  std::string SkinName;
  int BlockRemote = 0;
  int LogLocal = 0;
  int LogRemote = 0;
  int LogPages = 0;

  // The account rows: user name and password record, top to bottom.
  std::vector<std::pair<std::string, std::string>> Accounts() const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  bool OnApply() override;

 private:
  void FillSkins();
  void FillAccounts();
  void SaveAccounts();
  void AddAccount();
  void EditAccount();
  void DeleteAccounts();
  void ViewLog();
  void ClearLog();
  int InsertRow(int index, const std::string& user, std::string record);

  HttpServer& server_;
  std::string port_value_;
  // Where the accounts are written; empty when they may not be (no settings key, no data folder,
  // or a file that could not be read).
  std::string accounts_path_;
  // Password records by the rows' item data.
  std::vector<std::string> records_;
};
