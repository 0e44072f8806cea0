// The remote access accounts ("httpauth.txt": one "username:password-record" entry per line, "#" starts a
// comment) and the Basic credential check that remote page requests must pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/web/http_request.h"

class WebSettings;

// Account entries "username:record" in file order.
using AccountList = std::vector<std::string>;

inline constexpr const char kAccountsFileName[] = "httpauth.txt";

// The entries of an accounts file's text: each line cut at its first "#" and trimmed; lines holding a ":"
// are entries, all others are skipped. LF or CR LF line ends.
AccountList ParseAccountsText(std::string_view text);

// The entries of the file; a missing or unreadable file gives the entries read so far (none).
AccountList ReadAccountsFile(const std::string& path);

// The entries of the file for editing: none when the file is missing, std::nullopt when it exists but
// cannot be read (so that an editor does not replace accounts it could not see).
std::optional<AccountList> LoadAccountsFile(const std::string& path);

// Replaces the file by the entries, one "username:record" line each and nothing else: written to a new
// file of mode 0600 beside it, then renamed over it. False on any error; the old file then stays.
bool WriteAccountsFile(const std::string& path, const AccountList& entries);

// The accounts file's path: the Gen_AppDataDir folder + "/httpauth.txt". False when the settings key is
// missing (no accounts then).
bool AccountsFilePath(WebSettings& settings, std::string& path);

// The realm header line of the 401 answers.
std::string RealmHeader(const std::string& server_title);

// Checks the request's Basic credentials against the accounts (at least one) and returns the matching
// entry's user name; throws HttpException 401 with the realm header otherwise.
std::string CheckBasicCredentials(const HttpRequest& request, const AccountList& accounts,
                                  const std::string& server_title);
