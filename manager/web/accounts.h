// The remote access accounts ("httpauth.txt": one "username:password-record" entry per line, "#" starts a
// comment) and the Basic credential check that remote page requests must pass.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <cstdint>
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

// The largest accounts file that is read.
inline constexpr uint64_t kAccountsFileMaxBytes = 1u << 20;

// An accounts file looked at and read. It is read only when it is a regular file owned by this user,
// writable by no one else (group or others), of at most kAccountsFileMaxBytes; the open does not wait,
// so a named pipe never holds the reader.
struct AccountsFileRead {
  enum Result { kRead, kMissing, kRefused } result = kMissing;
  AccountList accounts;  // kRead only
  std::string message;   // kRefused: why, naming the path
};
AccountsFileRead ReadAccountsFileChecked(const std::string& path);

// The entries of the file; a missing, refused or unreadable file gives none.
AccountList ReadAccountsFile(const std::string& path);

// The entries of the file for editing: none when the file is missing, std::nullopt when it exists but
// is refused or cannot be read (so that an editor does not replace accounts it could not see).
std::optional<AccountList> LoadAccountsFile(const std::string& path);

// Replaces the file by the entries, one "username:record" line each and nothing else: written to a new
// file of mode 0600 beside it, then renamed over it. False on any error; the old file then stays.
bool WriteAccountsFile(const std::string& path, const AccountList& entries);

// The accounts file's path: the Gen_AppDataDir folder + "/httpauth.txt". False when the settings key is
// missing (no accounts then).
bool AccountsFilePath(WebSettings& settings, std::string& path);

// The realm header line of the 401 answers.
std::string RealmHeader(const std::string& server_title);

// The 401 answer to credentials that match no account.
HttpException LoginRefusal(const std::string& server_title);

// Checks the request's Basic credentials against the accounts (at least one) and returns the matching
// entry's user name; throws HttpException 401 with the realm header otherwise.
std::string CheckBasicCredentials(const HttpRequest& request, const AccountList& accounts,
                                  const std::string& server_title);

// Failed logins by client address. After a failure, each password check of that address takes a turn: one
// check per interval, and none within the interval after a failure; the interval is 250 ms after the
// first failure and doubles with each further one up to 4 s. A success forgets the address. Thread-safe.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstInterval{250};
  static constexpr std::chrono::milliseconds kLongestInterval{4000};
  // A turn further away than this is not given.
  static constexpr std::chrono::milliseconds kLongestWait{10000};

  // Reserves the next turn of `address`: the time its password check may run (`now` when the address has
  // no failures), or nullopt when that is more than kLongestWait away (refuse without a check).
  std::optional<Clock::time_point> Reserve(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point next_turn;
  };
  static Clock::duration Interval(int failures);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};
