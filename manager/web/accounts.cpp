/*
 * Reads and replaces the remote access accounts, checks Basic credentials against them and slows
 * down addresses that fail. ReadAccountsFileChecked does the reading for the two other readers,
 * which differ in how they pass on a refusal. An entry stays one "name:record" string and is split
 * where it is compared. For a login the caller asks LoginThrottle::Reserve for a turn, waits for
 * it, runs CheckBasicCredentials and then reports Succeeded or Failed; the throttle keeps its
 * counts per address under its own mutex.
 */
#include "manager/web/accounts.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/util/trim.h"
#include "manager/web/ascii_text.h"
#include "manager/web/handler.h"
#include "manager/web/password_hash.h"
#include "manager/web/web_settings.h"

namespace {


}  // namespace

AccountList ParseAccountsText(std::string_view text) {
  AccountList entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The comment is cut before the colon is looked for, so "#ann:x" gives no entry, and neither a
    // name nor a record can hold a "#".
    line = line.substr(0, line.find('#'));
    line = TrimText(line);
    if (line.find(':') != std::string_view::npos) entries.emplace_back(line);
  }
  return entries;
}

AccountsFileRead ReadAccountsFileChecked(const std::string& path) {
  AccountsFileRead read;
  // The checks below ask this descriptor, so they describe the very file that is read even if the
  // path is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return read;
    read.result = AccountsFileRead::kRefused;
    read.message = "the accounts file " + path + " cannot be opened: " + std::strerror(errno);
    return read;
  }
  // Refusal is the starting point; only a complete read without an error turns it into kRead.
  read.result = AccountsFileRead::kRefused;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    read.message = "the accounts file " + path + " is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    read.message = "the accounts file " + path + " belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    read.message = "the accounts file " + path + " may be written by other users";
  } else if (static_cast<uint64_t>(st.st_size) > kAccountsFileMaxBytes) {
    read.message = "the accounts file " + path + " is larger than 1 MiB";
  } else {
    std::string text;
    char block[8192];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      // The size is checked again while reading because the file can grow after fstat. The max
      // turns a failed read's -1 into 0 before the unsigned cast.
      if (n < 0 || text.size() + static_cast<size_t>(std::max<ssize_t>(n, 0)) > kAccountsFileMaxBytes) ok = false;
      if (n <= 0 || !ok) break;
      text.append(block, static_cast<size_t>(n));
    }
    if (ok) {
      read.result = AccountsFileRead::kRead;
      read.accounts = ParseAccountsText(text);
    } else {
      read.message = "the accounts file " + path + " cannot be read";
    }
  }
  ::close(fd);
  return read;
}

AccountList ReadAccountsFile(const std::string& path) { return ReadAccountsFileChecked(path).accounts; }

std::optional<AccountList> LoadAccountsFile(const std::string& path) {
  AccountsFileRead read = ReadAccountsFileChecked(path);
  if (read.result == AccountsFileRead::kRefused) return std::nullopt;
  return std::move(read.accounts);
}

bool WriteAccountsFile(const std::string& path, const AccountList& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  std::random_device random;
  const std::string temporary = path + ".new" + std::to_string(random() % 1000000);
  // O_EXCL makes the open fail if the name is already there, so a file of someone else's is never
  // written into.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename, so a crash cannot leave the path naming a file
  // whose contents were lost.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool AccountsFilePath(WebSettings& settings, std::string& path) {
  std::string folder;
  if (!settings.ReadString("Gen_AppDataDir", folder)) return false;
  path = folder + "/" + kAccountsFileName;
  return true;
}

std::string RealmHeader(const std::string& server_title) {
  return "WWW-Authenticate: Basic realm=\"" + SanitizeHeaderValue(server_title) + " HTTP Server\"\r\n";
}

namespace {

// A hashed record that stands in for a missing account; made once, with the usual cost.
const std::string& UnknownAccountRecord() {
  // Made on first use; the language lets concurrent first callers wait until it is ready.
  static const std::string record = HashPassword("no account has this record");
  return record;
}

}  // namespace

std::string CheckBasicCredentials(const HttpRequest& request, const AccountList& accounts,
                                  const std::string& server_title) {
  auto it = request.Headers.find("authorization");
  if (it == request.Headers.end()) {
    throw HttpException(401, RealmHeader(server_title),
                        "<h2>Authorization failed.</h2><p>No authorization data found in HTTP headers.</p>");
  }
  const std::string& value = it->second;
  if (value.compare(0, 6, "Basic ") != 0) {
    throw HttpException(
        401, RealmHeader(server_title),
        "<h2>Authorization failed.</h2><p>This Zintaro server only supports Basic HTTP Authentication.</p>");
  }
  std::string decoded;
  // The true makes the source pump everything within its constructor, so decoded is complete on
  // the next line. The source owns the decoder and sink given to it.
  CryptoPP::StringSource source(value.substr(6), true,
                                new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));

  // Credentials holding a NUL are refused, never cut: a cut name or password could match another one.
  size_t colon = decoded.find(':');
  std::string_view password;
  bool hashed_run = false;
  // The first colon splits, so "ann:a:b" means user "ann" with password "a:b".
  if (colon != std::string::npos && decoded.find('\0') == std::string::npos) {
    std::string_view user(decoded.data(), colon);
    password = std::string_view(decoded).substr(colon + 1);
    for (const std::string& entry : accounts) {
      size_t split = entry.find(':');
      // A wrong password does not end the loop, so a name listed twice can match by either record.
      if (split == std::string::npos || std::string_view(entry).substr(0, split) != user) continue;
      const std::string_view record = std::string_view(entry).substr(split + 1);
      hashed_run = hashed_run || IsHashedPasswordRecord(record);
      if (VerifyPassword(record, password)) return entry.substr(0, split);
    }
  }
  // A refusal costs one password hash whether or not the name has an account, so that the time of
  // the answer does not tell which names exist.
  if (!hashed_run) VerifyPassword(UnknownAccountRecord(), password);
  throw LoginRefusal(server_title);
}

HttpException LoginRefusal(const std::string& server_title) {
  return HttpException(401, RealmHeader(server_title),
                       "<h2>Authorization failed.</h2><p>Your username and password do not match any accounts set "
                       "up on this Zintaro server.</p>");
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::Reserve(const std::string& address,
                                                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() > 4096) {
    // Addresses idle for a minute start afresh.
    std::erase_if(entries_, [now](const auto& entry) { return entry.second.next_turn + std::chrono::minutes(1) < now; });
  }
  auto it = entries_.find(address);
  if (it == entries_.end() || it->second.failures == 0) return now;
  Entry& entry = it->second;
  // Turns queue up: after one failure at 0 ms, two requests at 100 ms get the turns 250 and 500.
  const Clock::time_point turn = std::max(now, entry.next_turn);
  // Leaving before next_turn is moved means that refused requests do not push the queue further
  // out.
  if (turn - now > kLongestWait) return std::nullopt;
  entry.next_turn = turn + Interval(entry.failures);
  return turn;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[address];
  // The cap keeps the counter from overflowing; the interval has stopped growing long before.
  if (entry.failures < 1000) ++entry.failures;
  // Takes the later time, so that turns already reserved are not handed out again.
  entry.next_turn = std::max(entry.next_turn, now + Interval(entry.failures));
}

LoginThrottle::Clock::duration LoginThrottle::Interval(int failures) {
  // One to five failures give 250, 500, 1000, 2000 and 4000 ms; more stay at 4000.
  const int doublings = std::clamp(failures - 1, 0, 4);
  return std::min<Clock::duration>(kLongestInterval, kFirstInterval * (1 << doublings));
}

void LoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}
