// Whether a Manager that keeps a tool waiting can still answer: its process (found through its window's
// entry in the window registry) stopped or not, and whether it waits on its user's answer to a question
// (a mark the Manager keeps in the runtime folder while a box, dialog or sheet is open).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "compat/win/window_system.h"

// How long a tool waits on a Manager that neither answers nor shows that it waits on its user: the
// request channel's own time for a request to be taken.
inline constexpr std::chrono::milliseconds kManagerAnswerLimit{7000};

// The process that owns a window (of any process of this user); 0 when it is not known.
int32_t WindowOwnerPid(compat::Hwnd window);

// What a tool can tell about a Manager that does not answer.
struct ManagerSilence {
  int32_t pid = 0;       // 0: not known
  bool stopped = false;  // stopped by a signal (Ctrl-Z) or a debugger
  // "Pemmet Manager (pid 12345) does not answer: it is stopped (...)", with the current edition's
  // Manager title or `manager_title`.
  std::string Text() const;
  std::string Text(const std::string& manager_title) const;
};

// The state of a waiting tool's Manager: std::nullopt while it may still answer (it runs, and the wait
// is within `limit` or the Manager waits on its user), else why it does not.
class ManagerAnswerWatch {
 public:
  explicit ManagerAnswerWatch(compat::Hwnd window, std::chrono::milliseconds limit = kManagerAnswerLimit);
  // Looks again; a stopped process is told at once.
  std::optional<ManagerSilence> Check();

 private:
  int32_t pid_ = 0;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point since_;
};

// Whether the process is stopped (state T or t in /proc/PID/stat).
bool ProcessStopped(int32_t pid);

// Whether the Manager process `pid` waits on its user's answer now.
bool ManagerAsking(int32_t pid);

// Marks this process as waiting on its user's answer for the life of the object; nests, any thread.
class AskingMark {
 public:
  AskingMark();
  ~AskingMark();
  AskingMark(const AskingMark&) = delete;
  AskingMark& operator=(const AskingMark&) = delete;
};
