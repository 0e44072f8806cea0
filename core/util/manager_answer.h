// Whether a Manager that keeps a tool waiting can still answer: its process (the one the window system
// knows to own the Manager's window) stopped or not, and whether it waits on its user's answer to a
// question or connects a player (marks the Manager keeps in the runtime folder while a box, dialog or
// sheet is open, or while the tray's Connect runs, each held by a lock of its process, so that a mark left
// by a process that ended counts for nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "compat/win/window_system.h"

// How long a tool waits on a Manager that neither answers nor shows that it waits on its user: the
// request channel's own time for a request to be taken.
inline constexpr std::chrono::milliseconds kManagerAnswerLimit{7000};
// The longest a tool waits on a Manager that waits on its user's answer or connects a player.
inline constexpr std::chrono::milliseconds kManagerQuestionLimit{std::chrono::minutes(10)};

// What a tool can tell about a Manager that does not answer.
struct ManagerSilence {
  int32_t pid = 0;       // 0: not known
  bool stopped = false;     // stopped by a signal (Ctrl-Z) or a debugger
  bool connecting = false;  // still connecting a player past kManagerQuestionLimit
  // "Pemmet Manager (pid 12345) does not answer: it is stopped (...)", with the current edition's
  // Manager title or `managerTitle`.
  std::string Text() const;
  std::string Text(const std::string& managerTitle) const;
};

// The one test by which a tool gives up waiting on its Manager, whatever it waits on (a send to the
// Manager's window, a request on the channel, an upload's completion): the Manager's process is stopped
// (told at once), or it was silent for the watch's limit while it waited on no question of its user and
// connected no player (a question its user answers, or a connect that runs, starts the limit again, up to
// kManagerQuestionLimit). The watch's clock
// starts when it is made. One thread uses a watch.
class ManagerAnswerWatch {
 public:
  // A limit of kNoLimit gives up on a stopped Manager only.
  static constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

  // `workLimit`: how long a question or a connect keeps the watch waiting.
  explicit ManagerAnswerWatch(std::chrono::milliseconds limit = kManagerAnswerLimit,
                              std::chrono::milliseconds workLimit = kManagerQuestionLimit);
  // Whether to give up on the Manager whose process is `pid` (0: not known) now; Silence() then says why.
  bool GiveUp(int32_t pid);
  // This watch as a window system's give-up test (compat::WindowSystem::SendMessage); the watch must
  // outlive the send.
  compat::GiveUpTest Test();
  // The Manager of `window` looked at now: why it cannot answer, else nullopt.
  std::optional<ManagerSilence> Check(compat::Hwnd window);
  // Why the last GiveUp gave up.
  const std::optional<ManagerSilence>& Silence() const { return silence_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds work_limit_;
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::time_point start_;
  std::optional<ManagerSilence> silence_;
};

// Whether the process is stopped (state T or t in /proc/PID/stat).
bool ProcessStopped(int32_t pid);

// Whether the Manager process `pid` waits on its user's answer now: its mark is there and held. A mark
// that no process holds is removed.
bool ManagerAsking(int32_t pid);

// Whether the Manager process `pid` connects a player now (its tray's Connect runs): its mark is there
// and held. A mark that no process holds is removed.
bool ManagerConnecting(int32_t pid);

// Removes the marks of the runtime folder that no process holds (a Manager ended with a box open, or
// while it connected).
void ClearStaleManagerMarks();

// Marks this process, for the life of the object, as doing what `kind` says; nests, any thread.
class ManagerMark {
 public:
  enum class Kind { kAsking, kConnecting };
  explicit ManagerMark(Kind kind);
  ~ManagerMark();
  ManagerMark(const ManagerMark&) = delete;
  ManagerMark& operator=(const ManagerMark&) = delete;

 private:
  Kind kind_;
};

// Marks this process as waiting on its user's answer.
class AskingMark : public ManagerMark {
 public:
  AskingMark() : ManagerMark(Kind::kAsking) {}
};

// Marks this process as connecting a player.
class ConnectingMark : public ManagerMark {
 public:
  ConnectingMark() : ManagerMark(Kind::kConnecting) {}
};
