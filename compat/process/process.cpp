/*
 * Starts programs and hands documents to the desktop's opener. SystemOpener::Start chooses between
 * the two and ends in SpawnProgram; Open and OpenWatched then pass the child to ReapInBackground,
 * which waits for it on a thread of its own. QuoteParameter and SplitParameters are a pair: a
 * change to the quoting rules of one must be matched in the other. The process-wide opener sits in
 * a slot behind a mutex.
 */
#include "compat/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace compat {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// "https://x", "mailto:a@b": a scheme of two or more letters (a drive letter is no scheme).
bool IsAddress(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    // Any other character before the colon, such as the '/' in "docs/a:b", makes the text no
    // address.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                           c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Backslashes are only counted until the next character shows how to write them. One backslash and
// a quote become three backslashes and a quote, which SplitParameters reads as n = 3: one
// backslash and a literal quote.
std::string QuoteParameter(std::string_view argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand as they are.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + '"';
}

std::vector<std::string> SplitParameters(std::string_view p) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
    if (i >= p.size()) break;
    // Pushed even when it stays empty, so "" yields an empty argument. A quote left open runs to
    // the end of the text.
    std::string arg;
    bool quoted = false;
    while (i < p.size()) {
      char c = p[i];
      if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < p.size() && p[i] == '\\') {
          ++n;
          ++i;
        }
        // An even count leaves the quote in place for the grouping code below; an odd count takes
        // it as a literal here.
        if (i < p.size() && p[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < p.size() && p[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string FindOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  // Used only when PATH is unset; a PATH set to nothing finds nothing.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // A shell takes an empty entry as the current folder; here it is skipped.
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args, bool noInput) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `owned`, which must not change until posix_spawn has
  // returned.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  SpawnResult result;
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (noInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child starts with no signal blocked or ignored: a caller that leaves SIGTERM to one thread of
  // its own must not hand a program one that cannot be ended.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number and does not report through errno.
    result.error = rc;
    return result;
  }
  result.pid = pid;
  return result;
}

void ReapInBackground(pid_t pid, std::function<void(int status)> ended) {
  // A failed start arrives here as -1, which waitpid would take as any child of the process.
  // `ended` is not called then.
  if (pid <= 0) return;
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (!ended) return;
    // Reaped by another wait of the process: nothing is known of it.
    if (reaped != pid) return ended(0);
    // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
    ended(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }).detach();
}

SystemOpener::SystemOpener(std::string xdgOpen) : xdgOpen_(std::move(xdgOpen)) {}

bool SystemOpener::Open(std::string_view file, std::string_view parameters) {
  const SpawnResult r = Start(file, parameters);
  ReapInBackground(r.pid);
  return r.Ok();
}

bool SystemOpener::OpenWatched(std::string_view file, std::function<void(int status)> ended) {
  const SpawnResult r = Start(file, {});
  ReapInBackground(r.pid, std::move(ended));
  return r.Ok();
}

// An existing executable is run, a missing file that is no address is looked up on $PATH, and the
// rest goes to the opener, which does not get the parameters. The empty results have pid -1, so
// Ok() is false.
SpawnResult SystemOpener::Start(std::string_view fileView, std::string_view parameters) const {
  std::string file(fileView);
  if (file.empty()) return {};
  std::string program;
  struct stat st {};
  bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists && IsExecutableFile(file)) {
    program = file.find('/') == std::string::npos ? "./" + file : file;
  } else if (!exists && !IsAddress(file)) {
    program = FindOnPath(file);
    if (program.empty()) return {};  // neither a file, a program on $PATH nor an address
  }
  if (!program.empty()) return SpawnProgram(program, SplitParameters(parameters), true);
  std::string opener = xdgOpen_.find('/') == std::string::npos ? FindOnPath(xdgOpen_) : xdgOpen_;
  if (opener.empty()) return {};
  // A relative name that begins with '-' must not read as an option of the opener.
  return SpawnProgram(opener, {exists && file.front() == '-' ? "./" + file : file}, true);
}

namespace {
std::mutex& OpenerMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Opener>& OpenerSlot() {
  static std::shared_ptr<Opener> slot;
  return slot;
}
}  // namespace

// The caller gets its own reference, so an opener replaced meanwhile lives on until that caller is
// done with it.
std::shared_ptr<Opener> CurrentOpener() {
  std::lock_guard<std::mutex> guard(OpenerMutex());
  if (!OpenerSlot()) OpenerSlot() = std::make_shared<SystemOpener>();
  return OpenerSlot();
}

void SetCurrentOpener(std::shared_ptr<Opener> opener) {
  std::lock_guard<std::mutex> guard(OpenerMutex());
  // The old opener may be destroyed here with the mutex held, so an opener's destructor must not
  // call CurrentOpener or SetCurrentOpener. A null slot is filled again by the next CurrentOpener.
  OpenerSlot() = std::move(opener);
}

}  // namespace compat
