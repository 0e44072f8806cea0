// The user-interface services the code asks of the desktop: message boxes, folder and file pickers,
// the colour chooser, the shell's "open" and notices.
//
// Programs use ConsoleUiServices; tests install a ScriptedUiServices, which records every call and
// answers from a script. The process-wide instance is CurrentUiServices().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/win/window_system.h"

namespace compat {

// Message box flags and answers, with the Windows values.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbRetryCancel = 0x5;
inline constexpr std::uint32_t kMbTypeMask = 0xF;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbDefButton2 = 0x100;
inline constexpr std::uint32_t kMbDefButton3 = 0x200;
inline constexpr std::uint32_t kMbTopmost = 0x40000;

inline constexpr std::int32_t kIdOk = 1;
inline constexpr std::int32_t kIdCancel = 2;
inline constexpr std::int32_t kIdAbort = 3;
inline constexpr std::int32_t kIdRetry = 4;
inline constexpr std::int32_t kIdIgnore = 5;
inline constexpr std::int32_t kIdYes = 6;
inline constexpr std::int32_t kIdNo = 7;

// The answers a box of these flags offers, in button order.
std::vector<std::int32_t> MessageBoxButtons(std::uint32_t flags);
// The answer of the default button (kMbDefButton2/3 pick the second or third, when there is one).
std::int32_t DefaultMessageBoxAnswer(std::uint32_t flags);

// A colour as ChooseColour gives it (0x00BBGGRR), written as people read it: "#RRGGBB".
std::string ColourText(std::uint32_t colour);
// "#RRGGBB" (the '#' may be left out) as 0x00BBGGRR; std::nullopt for anything else.
std::optional<std::uint32_t> ParseColourText(std::string_view text);

// How a person changes a setting, in the words of each front: on a desktop through a control of an
// option page ("turn on \"Enable ...\" on the ... page of the Options"), on a console with a command
// ("run ferrow-setup set ... --dword 1"). Either is set into a sentence as it stands.
struct SettingChange {
  std::string desktop;
  std::string console;
};

// The files a desktop's clipboard holds, as a file manager's copy or cut put them there.
struct DesktopClipboardFiles {
  bool offered = false;            // it offers files (text/uri-list or x-special/gnome-copied-files)
  bool read = false;               // what it offers could be read
  std::vector<std::string> paths;  // the files of this computer among them, in order
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  // Shows a box and returns the chosen button (kIdOk ...).
  virtual std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                                  Hwnd owner) = 0;
  // A folder, or std::nullopt when the user cancels.
  virtual std::optional<std::string> PickFolder(const std::string& title, const std::string& initial, Hwnd owner) = 0;
  // A file to open (`save` false) or to save; `filter` is the Windows "Name|*.ext|" form.
  virtual std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                              const std::string& initial, Hwnd owner) = 0;
  // A colour as 0x00BBGGRR, or std::nullopt when the user cancels.
  virtual std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, Hwnd owner) = 0;
  // The shell's "open" of a file, program or address; returns whether it could be started.
  virtual bool ShellOpen(const std::string& file, const std::string& parameters) = 0;
  // ShellOpen of a document or address whose opener is watched: `ended` gets the opener's exit status
  // (not 0: it found nothing to open it with) once it ends, on any thread; a front that cannot watch
  // calls it with 0 once the opener started. Returns whether it could be started.
  virtual bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) {
    if (!ShellOpen(file, {})) return false;
    if (ended) ended(0);
    return true;
  }
  // A box that tells that what the user asked for failed: MessageBox's box, unless the front tells
  // failures its own way (a console on its error stream).
  virtual std::int32_t FailureBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                                  Hwnd owner) {
    return MessageBox(text, caption, flags, owner);
  }
  // A notice in the desktop's notification area that asks for nothing; any thread. A console has no
  // such area: the caller prints there what the console needs.
  virtual void Notice(const std::string& /*title*/, const std::string& /*text*/) {}
  // The words of `change` for the person at this front: the console's, unless a desktop shows it.
  virtual std::string HowTo(const SettingChange& change) const { return change.console; }
  // The files on the desktop's clipboard, read on the user-interface thread; std::nullopt where the front
  // has no clipboard of a desktop, or from another thread: the platform's own clipboard then serves
  // (compat/shell/clipboard.h).
  virtual std::optional<DesktopClipboardFiles> DesktopClipboard() { return std::nullopt; }
};

// Records every call and answers from queues; with an empty queue a message box gives its default
// button, a picker gives std::nullopt and ShellOpen gives the set result (true at first). Thread-safe.
class ScriptedUiServices : public UiServices {
 public:
  enum class Kind { kMessageBox, kPickFolder, kPickFile, kChooseColour, kShellOpen, kNotice };
  struct Call {
    Kind kind;
    std::string text;     // message text, picker title, file to open, notice text
    std::string caption;  // box caption, initial folder or file, parameters, notice title
    std::uint32_t flags = 0;  // box flags; 1 for a save picker; initial colour
    Hwnd owner = kNoWindow;
  };

  void QueueAnswer(std::int32_t answer);
  void QueueFolder(std::optional<std::string> folder);
  void QueueFile(std::optional<std::string> file);
  void QueueColour(std::optional<std::uint32_t> colour);
  void SetShellOpenResult(bool result);
  // HowTo gives the desktop's words (else the console's).
  void SetDesktopWords(bool desktop);

  std::vector<Call> Calls() const;
  std::vector<Call> MessageBoxes() const;  // only the boxes
  void Clear();

  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          Hwnd owner) override;
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial, Hwnd owner) override;
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, Hwnd owner) override;
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, Hwnd owner) override;
  bool ShellOpen(const std::string& file, const std::string& parameters) override;
  void Notice(const std::string& title, const std::string& text) override;
  std::string HowTo(const SettingChange& change) const override;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<std::int32_t> answers_;
  std::deque<std::optional<std::string>> folders_;
  std::deque<std::optional<std::string>> files_;
  std::deque<std::optional<std::uint32_t>> colours_;
  bool shellOpenResult_ = true;
  bool desktopWords_ = false;
};

// Boxes and questions on a text stream: the box is written to `out`; when `interactive`, the answer is
// read as a line from `in` (a button's name or its first letter; an empty line or the end of the input
// gives the default button), otherwise the default button is taken at once. Ctrl-C at a question
// answers Cancel, else No (Abort when it offers neither), and cancels a picker. With `echo` (the answers
// come from a file, not a terminal that shows what is typed) each answer read is written after its
// question, ending the question's line. ShellOpen goes to CurrentOpener() (compat/process). The streams
// must outlive the object.
class ConsoleUiServices : public UiServices {
 public:
  ConsoleUiServices(std::istream& in, std::ostream& out, bool interactive, bool echo = false);
  // A line answered to a question that names none of its buttons is given to `other` (a command for
  // the work that goes on while the question waits, such as a file dropped on a transfer); the question
  // is asked again either way. Set before the first question.
  void SetOtherLines(std::function<void(const std::string&)> other) { other_ = std::move(other); }

  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          Hwnd owner) override;
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial, Hwnd owner) override;
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, Hwnd owner) override;
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, Hwnd owner) override;
  bool ShellOpen(const std::string& file, const std::string& parameters) override;
  bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) override;

 private:
  // The line answered; std::nullopt without a person, at the end of the input or on Ctrl-C, which sets
  // `*interrupted` (when given: the caller names the answer it took; otherwise "Cancel" is printed).
  std::optional<std::string> AskLine(const std::string& prompt, bool* interrupted = nullptr);

  std::mutex mutex_;
  std::istream& in_;
  std::ostream& out_;
  bool interactive_;
  bool echo_;
  std::function<void(const std::string&)> other_;
};

// The process-wide services: the ones set last, else a ConsoleUiServices on standard input and
// standard error (interactive when standard input is a terminal). Thread-safe.
std::shared_ptr<UiServices> CurrentUiServices();
void SetCurrentUiServices(std::shared_ptr<UiServices> services);  // null restores the console

// Installs services for the life of the object and restores the previous ones afterwards.
class ScopedUiServices {
 public:
  explicit ScopedUiServices(std::shared_ptr<UiServices> services);
  ~ScopedUiServices();
  ScopedUiServices(const ScopedUiServices&) = delete;
  ScopedUiServices& operator=(const ScopedUiServices&) = delete;

 private:
  std::shared_ptr<UiServices> previous_;
};

}  // namespace compat
