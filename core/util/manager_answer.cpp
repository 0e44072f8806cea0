#include "core/util/manager_answer.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "compat/ipc/runtime_dir.h"
#include "compat/win/window_registry.h"
#include "core/util/edition.h"

namespace {

std::filesystem::path AskingPath(int32_t pid) {
  return compat::RuntimeDir() / ("manager-asking-" + std::to_string(pid));
}

}  // namespace

int32_t WindowOwnerPid(compat::Hwnd window) {
  try {
    const compat::WindowRegistry registry(compat::RuntimeDir() / "ferrow-windows");
    if (const std::optional<compat::WindowEntry> entry = registry.Read(window)) return entry->pid;
  } catch (const std::exception&) {
    // No registry to read: the owner is not known.
  }
  return 0;
}

bool ProcessStopped(int32_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "PID (COMM) S ...": the command may hold spaces and parentheses, the state follows the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state == 'T' || state == 't';
}

bool ManagerAsking(int32_t pid) {
  if (pid <= 0) return false;
  try {
    std::error_code error;
    return std::filesystem::exists(AskingPath(pid), error);
  } catch (const std::exception&) {
    return false;
  }
}

std::string ManagerSilence::Text() const { return Text(theEdition.ManagerTitle); }

std::string ManagerSilence::Text(const std::string& manager_title) const {
  std::string text = manager_title;
  if (pid != 0) text += " (pid " + std::to_string(pid) + ")";
  text += " does not answer";
  if (stopped) return text + ": it is stopped (resume it with fg on its terminal, or kill -CONT " + std::to_string(pid) + ")";
  return text + ": it runs but did not answer in time (busy or hung)";
}

ManagerAnswerWatch::ManagerAnswerWatch(compat::Hwnd window, std::chrono::milliseconds limit)
    : pid_(WindowOwnerPid(window)), limit_(limit), since_(std::chrono::steady_clock::now()) {}

std::optional<ManagerSilence> ManagerAnswerWatch::Check() {
  if (ProcessStopped(pid_)) return ManagerSilence{pid_, true};
  const auto now = std::chrono::steady_clock::now();
  // A question its user answers may take long: the wait starts again once it is answered.
  if (ManagerAsking(pid_)) {
    since_ = now;
    return std::nullopt;
  }
  if (now - since_ >= limit_) return ManagerSilence{pid_, false};
  return std::nullopt;
}

namespace {

std::mutex asking_mutex;
int asking_depth = 0;

}  // namespace

AskingMark::AskingMark() {
  std::lock_guard<std::mutex> hold(asking_mutex);
  if (asking_depth++ != 0) return;
  try {
    const std::filesystem::path path = AskingPath(static_cast<int32_t>(::getpid()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  } catch (const std::exception&) {
    // No runtime folder: the waiting tools give up after their limit, as without the mark.
  }
}

AskingMark::~AskingMark() {
  std::lock_guard<std::mutex> hold(asking_mutex);
  if (--asking_depth != 0) return;
  try {
    std::error_code error;
    std::filesystem::remove(AskingPath(static_cast<int32_t>(::getpid())), error);
  } catch (const std::exception&) {
    // As above.
  }
}
