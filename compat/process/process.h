// Starting programs and opening documents, never through a shell.
//
// A program is started with posix_spawn and an argument vector; a document or an address is handed to
// the desktop's opener (xdg-open from Debian's xdg-utils). The opener is an interface so that tests
// can record what would be opened, or point the system opener at a stand-in for xdg-open.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace compat {

// Splits a parameter text into separate arguments by the Windows command-line rules: white space
// separates, double quotes group, 2n backslashes before a quote give n backslashes and a grouping
// quote, 2n+1 give n backslashes and a literal quote, "" inside quotes is a literal quote, other
// backslashes are literal.
std::vector<std::string> SplitParameters(std::string_view parameters);
// One argument written so that SplitParameters gives it back whole (blanks, quotes and backslashes kept).
std::string QuoteParameter(std::string_view argument);

// The full path of an executable named without a folder, searched on $PATH; empty when none.
std::string FindOnPath(std::string_view name);

struct SpawnResult {
  pid_t pid = -1;  // the child, or -1
  int error = 0;   // errno when the start failed
  bool Ok() const { return pid > 0; }
};

// Starts `program` (a path) with argv[0] = program followed by `args`, in the current environment.
// The child is not waited for: the caller waits for it, or calls ReapInBackground. `noInput` gives it
// /dev/null as standard input (a program a host opens for the user reads no one's terminal).
SpawnResult SpawnProgram(const std::string& program, const std::vector<std::string>& args, bool noInput = false);

// Waits for the child on a detached thread so that it leaves no zombie; `ended`, when given, gets its
// exit status there (128 + the signal that ended it).
void ReapInBackground(pid_t pid, std::function<void(int status)> ended = {});

// Opens files and addresses the way the shell's "open" verb does.
class Opener {
 public:
  virtual ~Opener() = default;
  // An executable file is started directly with the parameters split into arguments; a document,
  // a folder or an address (a text with "scheme:") is opened by the desktop. Returns whether the
  // program or the desktop's opener could be started (a missing file gives false). Thread-safe.
  virtual bool Open(std::string_view file, std::string_view parameters) = 0;
  // Open without parameters whose end is watched: `ended` gets the exit status of what was started
  // (for a document, the desktop's opener: not 0 when it found nothing to open it with) once it ends,
  // on any thread. An opener that cannot watch calls `ended` with 0 once it started. Returns whether it
  // could be started.
  virtual bool OpenWatched(std::string_view file, std::function<void(int status)> ended) {
    if (!Open(file, {})) return false;
    if (ended) ended(0);
    return true;
  }
};

// The real opener: posix_spawn for programs, `xdgOpen` (a path or a name on $PATH) for the rest.
class SystemOpener : public Opener {
 public:
  explicit SystemOpener(std::string xdgOpen = "xdg-open");
  bool Open(std::string_view file, std::string_view parameters) override;
  bool OpenWatched(std::string_view file, std::function<void(int status)> ended) override;

 private:
  SpawnResult Start(std::string_view file, std::string_view parameters) const;
  std::string xdgOpen_;
};

// The process-wide opener (a SystemOpener unless one was set). Thread-safe.
std::shared_ptr<Opener> CurrentOpener();
void SetCurrentOpener(std::shared_ptr<Opener> opener);  // null restores the system opener

}  // namespace compat
