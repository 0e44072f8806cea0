#include "compat/ui/console_answer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <istream>
#include <mutex>
#include <ostream>

namespace compat {

namespace {

volatile std::sig_atomic_t theAnswerInterrupted = 0;
// While an answer is awaited: an open /dev/null, put in place of standard input on Ctrl-C, and the
// thread that reads.
volatile std::sig_atomic_t theEndedInput = -1;
pthread_t theAnswerReader{};

// The signal that passes Ctrl-C on to the reading thread: one whose default is to be ignored, so that it
// does no harm when it arrives after the answer (the reader may see the ended input and finish first).
constexpr int kAnswerWake = SIGURG;

// A read that waits is interrupted (on the reading thread itself, or by the wake another thread sends
// it); one that has yet to begin finds standard input ended.
void OnAnswerInterrupt(int) {
  theAnswerInterrupted = 1;
  if (theEndedInput < 0) return;
  ::dup2(theEndedInput, 0);
  if (::pthread_equal(::pthread_self(), theAnswerReader) == 0) ::pthread_kill(theAnswerReader, kAnswerWake);
}

void OnAnswerWake(int) {}

// Held while an answer's state is set up or taken down, so that a thread that passes Ctrl-C on finds
// it whole (the signal's handler, on the reading thread, needs no lock).
std::mutex theAnswerState;

}  // namespace

ConsoleReach TerminalReach(int fd) {
  if (::isatty(fd) != 1) return ConsoleReach::kNoTerminal;
  // -1 (not the controlling terminal) is no group of ours either.
  return ::tcgetpgrp(fd) == ::getpgrp() ? ConsoleReach::kForeground : ConsoleReach::kBackground;
}

ConsoleAnswer AskConsole(std::istream& in, std::ostream& out, const std::string& prompt, std::string& line) {
  // A question asked while another waits (a message pumped meanwhile) keeps the outer one's state.
  std::unique_lock<std::mutex> state(theAnswerState);
  const std::sig_atomic_t outerInterrupted = theAnswerInterrupted;
  const std::sig_atomic_t outerEnded = theEndedInput;
  const pthread_t outerReader = theAnswerReader;
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  const int ended = saved >= 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  theAnswerInterrupted = 0;
  theAnswerReader = ::pthread_self();
  theEndedInput = ended;
  struct sigaction action {};
  action.sa_handler = OnAnswerInterrupt;  // no SA_RESTART: a waiting read ends
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  const bool catching = ::sigaction(SIGINT, &action, &previous) == 0;
  struct sigaction wake {};
  wake.sa_handler = OnAnswerWake;  // no SA_RESTART either
  sigemptyset(&wake.sa_mask);
  struct sigaction previousWake {};
  const bool waking = ::sigaction(kAnswerWake, &wake, &previousWake) == 0;

  state.unlock();

  out << prompt << std::flush;
  const bool got = static_cast<bool>(std::getline(in, line));

  state.lock();
  if (catching) ::sigaction(SIGINT, &previous, nullptr);
  if (waking) ::sigaction(kAnswerWake, &previousWake, nullptr);
  const bool interrupted = theAnswerInterrupted != 0;
  theEndedInput = outerEnded;
  theAnswerReader = outerReader;
  theAnswerInterrupted = outerInterrupted;
  if (interrupted) {
    if (saved >= 0) ::dup2(saved, 0);
    ::clearerr(stdin);
    in.clear();
  }
  if (saved >= 0) ::close(saved);
  if (ended >= 0) ::close(ended);
  state.unlock();
  if (interrupted) return ConsoleAnswer::kInterrupted;
  if (!got) return ConsoleAnswer::kEnd;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ConsoleAnswer::kLine;
}

bool InterruptConsoleAnswer() {
  const std::lock_guard<std::mutex> state(theAnswerState);
  if (theEndedInput < 0) return false;
  OnAnswerInterrupt(SIGINT);
  return true;
}

}  // namespace compat
