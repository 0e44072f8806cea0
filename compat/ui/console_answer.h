// A person's answer read on the console, where Ctrl-C is an answer too: the question's No or Cancel.
#pragma once

#include <iosfwd>
#include <string>

namespace compat {

enum class ConsoleAnswer { kLine, kEnd, kInterrupted };

// Whether a file descriptor (standard input) can carry a person's answer now: a terminal that has this
// process's group in its foreground; a terminal that has another group there (a read would stop this
// process, or this is not its controlling terminal, whose input belongs to another session's programs);
// no terminal.
enum class ConsoleReach { kForeground, kBackground, kNoTerminal };
ConsoleReach TerminalReach(int fd);
inline ConsoleReach StandardInputReach() { return TerminalReach(0); }

// Writes `prompt` to `out` and reads one line of `in` into `line` (a trailing CR removed): kLine, or
// kEnd at the end of the input. Ctrl-C (SIGINT) from the moment the prompt is written until the line
// is read ends the wait with kInterrupted, whether the read waits already or has yet to begin (standard
// input reads as ended until the wait is over); `in` and standard input can be read again afterwards.
// The signal's own handling is back when this returns.
ConsoleAnswer AskConsole(std::istream& in, std::ostream& out, const std::string& prompt, std::string& line);

// Ctrl-C taken by a thread that waits for SIGINT (a process that blocks it in every thread, so that the
// signal's handler never runs): ends the answer awaited now as Ctrl-C at it does. False when no answer
// is awaited, and then nothing is done.
bool InterruptConsoleAnswer();

}  // namespace compat
