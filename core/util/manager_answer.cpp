#include "core/util/manager_answer.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"
#include "core/util/edition.h"

namespace {

// The marks' names by kind (ManagerMark::Kind), each followed by the process number.
constexpr const char* kMarkPrefixes[] = {"manager-asking-", "manager-connecting-"};

std::filesystem::path MarkPath(ManagerMark::Kind kind, int32_t pid) {
  return compat::RuntimeDir() / (kMarkPrefixes[static_cast<int>(kind)] + std::to_string(pid));
}

// Removes a mark that no process holds. Whether it was held.
bool HeldOrCleared(const std::filesystem::path& path) {
  if (compat::FileLock::IsHeld(path)) return true;
  std::error_code error;
  std::filesystem::remove(path, error);
  return false;
}

bool MarkHeld(ManagerMark::Kind kind, int32_t pid) {
  if (pid <= 0) return false;
  try {
    const std::filesystem::path path = MarkPath(kind, pid);
    std::error_code error;
    return std::filesystem::exists(path, error) && HeldOrCleared(path);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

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

bool ManagerAsking(int32_t pid) { return MarkHeld(ManagerMark::Kind::kAsking, pid); }

bool ManagerConnecting(int32_t pid) { return MarkHeld(ManagerMark::Kind::kConnecting, pid); }

void ClearStaleManagerMarks() {
  try {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(compat::RuntimeDir(), error)) {
      const std::string name = item.path().filename().string();
      for (const char* prefix : kMarkPrefixes) {
        if (name.rfind(prefix, 0) == 0) HeldOrCleared(item.path());
      }
    }
  } catch (const std::exception&) {
    // No runtime folder to look at: no marks either.
  }
}

std::string ManagerSilence::Text() const { return Text(theEdition.ManagerTitle); }

std::string ManagerSilence::Text(const std::string& managerTitle) const {
  std::string text = managerTitle;
  if (pid != 0) text += " (pid " + std::to_string(pid) + ")";
  text += " does not answer";
  if (stopped) return text + ": it is stopped (resume it with fg on its terminal, or kill -CONT " + std::to_string(pid) + ")";
  if (connecting) return text + ": it still connects the player";
  return text + ": it runs but did not answer in time (busy or hung)";
}

ManagerAnswerWatch::ManagerAnswerWatch(std::chrono::milliseconds limit, std::chrono::milliseconds workLimit)
    : limit_(limit), work_limit_(workLimit), since_(std::chrono::steady_clock::now()), start_(since_) {}

bool ManagerAnswerWatch::GiveUp(int32_t pid) {
  if (ProcessStopped(pid)) {
    silence_ = ManagerSilence{pid, true};
    return true;
  }
  if (limit_ == kNoLimit) return false;
  const auto now = std::chrono::steady_clock::now();
  // A question its user answers, or a connect to a big player, may take long: the wait starts again
  // while it runs.
  const bool connecting = ManagerConnecting(pid);
  if (now - start_ < work_limit_ && (connecting || ManagerAsking(pid))) {
    since_ = now;
    return false;
  }
  if (now - since_ < limit_) return false;
  silence_ = ManagerSilence{pid, false, connecting};
  return true;
}

compat::GiveUpTest ManagerAnswerWatch::Test() {
  return [this](std::int32_t ownerProcess) { return GiveUp(ownerProcess); };
}

std::optional<ManagerSilence> ManagerAnswerWatch::Check(compat::Hwnd window) {
  if (GiveUp(compat::TheWindowSystem().WindowProcess(window))) return silence_;
  return std::nullopt;
}

namespace {

// What this process holds of one kind of mark.
struct HeldMark {
  std::mutex mutex;
  int depth = 0;
  std::optional<compat::FileLock> lock;
};

HeldMark& Held(ManagerMark::Kind kind) {
  static HeldMark marks[std::size(kMarkPrefixes)];
  return marks[static_cast<int>(kind)];
}

}  // namespace

ManagerMark::ManagerMark(Kind kind) : kind_(kind) {
  HeldMark& held = Held(kind_);
  std::lock_guard<std::mutex> hold(held.mutex);
  if (held.depth++ != 0) return;
  try {
    // The mark appears held: made and locked under another name, then renamed.
    const std::filesystem::path path = MarkPath(kind_, static_cast<int32_t>(::getpid()));
    std::filesystem::path making = path;
    making += ".new";
    held.lock = compat::FileLock::TryAcquire(making);
    std::error_code error;
    if (held.lock) std::filesystem::rename(making, path, error);
    if (error) {
      std::filesystem::remove(making, error);
      held.lock.reset();
    }
  } catch (const std::exception&) {
    // No runtime folder: the waiting tools give up after their limit, as without the mark.
    held.lock.reset();
  }
}

ManagerMark::~ManagerMark() {
  HeldMark& held = Held(kind_);
  std::lock_guard<std::mutex> hold(held.mutex);
  if (--held.depth != 0) return;
  try {
    std::error_code error;
    if (held.lock) std::filesystem::remove(MarkPath(kind_, static_cast<int32_t>(::getpid())), error);
  } catch (const std::exception&) {
    // As above.
  }
  held.lock.reset();
}
