/*
 * Answers requests for boxes, pickers, colours and shell opens in two ways: from queues filled
 * beforehand, with each request recorded, or by questions on a pair of streams. Both take a box's
 * buttons and its default from the same two functions, so they agree on what a set of flags means.
 * Callers reach the services through one process-wide slot, which makes a console instance when it
 * is found empty. Each object guards its own state with its mutex, and the slot has another.
 */
#include "compat/ui/ui_services.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string_view>

#include "compat/base/hex_digit.h"
#include "compat/process/process.h"
#include "compat/ui/console_answer.h"

namespace compat {

// Red is the lowest byte, so the bytes are written from the low end up: 0x000080FF gives
// "#FF8000". The top byte is ignored, and the seven characters with their terminator fill the
// buffer exactly.
std::string ColourText(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFFu, (colour >> 8) & 0xFFu, (colour >> 16) & 0xFFu);
  return text;
}

std::optional<std::uint32_t> ParseColourText(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint32_t rgb = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<std::uint32_t>(digit);
  }
  // Swaps red and blue and leaves green in place: "FF8000" is read as 0xFF8000 and becomes
  // 0x000080FF. Six digits fill 24 bits at most, so the last shift leaves red alone.
  return ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | (rgb >> 16);
}

std::vector<std::int32_t> MessageBoxButtons(std::uint32_t flags) {
  switch (flags & kMbTypeMask) {
    case kMbOkCancel: return {kIdOk, kIdCancel};
    case kMbAbortRetryIgnore: return {kIdAbort, kIdRetry, kIdIgnore};
    case kMbYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo: return {kIdYes, kIdNo};
    case kMbRetryCancel: return {kIdRetry, kIdCancel};
    // Covers kMbOk and any unknown type, so the list is never empty and its first button can be
    // taken unchecked.
    default: return {kIdOk};
  }
}

std::int32_t DefaultMessageBoxAnswer(std::uint32_t flags) {
  auto buttons = MessageBoxButtons(flags);
  // The third button is tested first and wins when both flags are set. An index past the end falls
  // back to the first button: kMbYesNo with kMbDefButton3 gives index 2 of two buttons, hence Yes.
  size_t index = (flags & kMbDefButton3) ? 2 : (flags & kMbDefButton2) ? 1 : 0;
  return buttons[index < buttons.size() ? index : 0];
}

// ScriptedUiServices

void ScriptedUiServices::QueueAnswer(std::int32_t answer) {
  std::lock_guard<std::mutex> g(mutex_);
  answers_.push_back(answer);
}
void ScriptedUiServices::QueueFolder(std::optional<std::string> folder) {
  std::lock_guard<std::mutex> g(mutex_);
  folders_.push_back(std::move(folder));
}
void ScriptedUiServices::QueueFile(std::optional<std::string> file) {
  std::lock_guard<std::mutex> g(mutex_);
  files_.push_back(std::move(file));
}
void ScriptedUiServices::QueueColour(std::optional<std::uint32_t> colour) {
  std::lock_guard<std::mutex> g(mutex_);
  colours_.push_back(colour);
}
void ScriptedUiServices::SetShellOpenResult(bool result) {
  std::lock_guard<std::mutex> g(mutex_);
  shellOpenResult_ = result;
}
void ScriptedUiServices::SetDesktopWords(bool desktop) {
  std::lock_guard<std::mutex> g(mutex_);
  desktopWords_ = desktop;
}

std::string ScriptedUiServices::HowTo(const SettingChange& change) const {
  std::lock_guard<std::mutex> g(mutex_);
  return desktopWords_ ? change.desktop : change.console;
}

std::vector<ScriptedUiServices::Call> ScriptedUiServices::Calls() const {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

std::vector<ScriptedUiServices::Call> ScriptedUiServices::MessageBoxes() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<Call> boxes;
  for (const auto& c : calls_) {
    if (c.kind == Kind::kMessageBox) boxes.push_back(c);
  }
  return boxes;
}

// Forgets the recorded calls only; queued answers and the set results stay for later requests.
void ScriptedUiServices::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.clear();
}

namespace {
// Takes the oldest queued answer, or the fallback when none is left. The caller holds the mutex. A
// queued std::nullopt is taken like any other answer, so a script can cancel one picker and answer
// the next.
template <typename T>
T TakeOr(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}
}  // namespace

std::int32_t ScriptedUiServices::MessageBox(const std::string& text, const std::string& caption,
                                            std::uint32_t flags, Hwnd owner) {
  // Recording and answering share one lock, so with several threads the n-th recorded box is also
  // the one that got the n-th queued answer.
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back({Kind::kMessageBox, text, caption, flags, owner});
  return TakeOr(answers_, DefaultMessageBoxAnswer(flags));
}

std::optional<std::string> ScriptedUiServices::PickFolder(const std::string& title, const std::string& initial,
                                                          Hwnd owner) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back({Kind::kPickFolder, title, initial, 0, owner});
  return TakeOr(folders_, std::optional<std::string>());
}

std::optional<std::string> ScriptedUiServices::PickFile(bool save, const std::string& title, const std::string&,
                                                        const std::string& initial, Hwnd owner) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back({Kind::kPickFile, title, initial, save ? 1u : 0u, owner});
  return TakeOr(files_, std::optional<std::string>());
}

std::optional<std::uint32_t> ScriptedUiServices::ChooseColour(std::uint32_t initial, Hwnd owner) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back({Kind::kChooseColour, {}, {}, initial, owner});
  return TakeOr(colours_, std::optional<std::uint32_t>());
}

bool ScriptedUiServices::ShellOpen(const std::string& file, const std::string& parameters) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back({Kind::kShellOpen, file, parameters, 0, kNoWindow});
  // The result is a standing one, not taken from a queue: it serves every open until it is set
  // again.
  return shellOpenResult_;
}

void ScriptedUiServices::Notice(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> g(mutex_);
  // The text goes first, the reverse of the parameters, so that it lands in the same field as a
  // message box's text.
  calls_.push_back({Kind::kNotice, text, title, 0, kNoWindow});
}

// ConsoleUiServices

namespace {
const char* ButtonName(std::int32_t id) {
  switch (id) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdAbort: return "Abort";
    case kIdRetry: return "Retry";
    case kIdIgnore: return "Ignore";
    case kIdYes: return "Yes";
    case kIdNo: return "No";
    default: return "?";
  }
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char of a non-ASCII
  // byte can be, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

ConsoleUiServices::ConsoleUiServices(std::istream& in, std::ostream& out, bool interactive, bool echo)
    : in_(in), out_(out), interactive_(interactive), echo_(echo) {}

// The callers hold mutex_, so a prompt and its answer are not mixed with another question's.
// Without a person the prompt is still printed, and `*interrupted` is left untouched, so the
// caller must set it to false first.
std::optional<std::string> ConsoleUiServices::AskLine(const std::string& prompt, bool* interrupted) {
  if (!interactive_) {
    out_ << prompt << "\n" << std::flush;
    return std::nullopt;
  }
  std::string line;
  const ConsoleAnswer answer = AskConsole(in_, out_, prompt, line);
  if (echo_ && answer == ConsoleAnswer::kLine) out_ << line << "\n" << std::flush;
  if (echo_ && answer == ConsoleAnswer::kEnd) out_ << "\n" << std::flush;
  if (interrupted != nullptr) *interrupted = answer == ConsoleAnswer::kInterrupted;
  // With `interrupted` given the line is left open after "Ctrl-C: ", and the caller completes it
  // with the answer it chose.
  if (answer == ConsoleAnswer::kInterrupted) out_ << "\nCtrl-C: " << (interrupted != nullptr ? "" : "Cancel\n") << std::flush;
  if (answer != ConsoleAnswer::kLine) return std::nullopt;
  return line;
}

std::int32_t ConsoleUiServices::MessageBox(const std::string& text, const std::string& caption,
                                           std::uint32_t flags, Hwnd) {
  // Held until the box is answered: questions from several threads are asked one after another.
  std::lock_guard<std::mutex> g(mutex_);
  auto buttons = MessageBoxButtons(flags);
  std::int32_t fallback = DefaultMessageBoxAnswer(flags);
  out_ << "[" << caption << "] " << text << "\n";
  // A box with one button leaves nothing to choose, so it does not wait for a line even when
  // interactive.
  if (buttons.size() == 1) {
    out_ << std::flush;
    return fallback;
  }
  std::string prompt = "(";
  for (size_t i = 0; i < buttons.size(); ++i) prompt += std::string(i ? "/" : "") + ButtonName(buttons[i]);
  // For kMbYesNo without a default flag the whole prompt reads "(Yes/No) [Yes] ".
  prompt += std::string(") [") + ButtonName(fallback) + "] ";
  for (;;) {
    bool interrupted = false;
    auto line = AskLine(prompt, &interrupted);
    if (interrupted) {
      // Ctrl-C: the answer that stops what the question would lead to.
      std::int32_t refusal = fallback;
      // Tried in this order, so kMbYesNoCancel gives Cancel, kMbYesNo gives No and
      // kMbAbortRetryIgnore gives Abort. Each box with more than one button offers at least one of
      // the three.
      for (std::int32_t id : {kIdCancel, kIdNo, kIdAbort}) {
        if (std::find(buttons.begin(), buttons.end(), id) != buttons.end()) {
          refusal = id;
          break;
        }
      }
      out_ << ButtonName(refusal) << "\n" << std::flush;
      return refusal;
    }
    // The end of the input must leave the loop here, or the question would be asked again without
    // end.
    if (!line || line->empty()) return fallback;
    std::string answer = Lower(*line);
    for (auto id : buttons) {
      std::string name = Lower(ButtonName(id));
      // One letter is enough because no box offers two buttons with the same initial: "r" is
      // Retry, and "n" is No.
      if (answer == name || (answer.size() == 1 && answer[0] == name[0])) return id;
    }
    // Gets the line as typed, not in lower case. It runs with mutex_ held, so it must not ask a
    // question through this object.
    if (other_) other_(*line);
  }
}

std::optional<std::string> ConsoleUiServices::PickFolder(const std::string& title, const std::string& initial, Hwnd) {
  std::lock_guard<std::mutex> g(mutex_);
  auto line = AskLine(title + " [" + initial + "] folder: ");
  if (!line) return std::nullopt;
  // An empty line accepts the folder shown in the brackets; only a missing line counts as
  // cancelled.
  return line->empty() ? initial : *line;
}

std::optional<std::string> ConsoleUiServices::PickFile(bool save, const std::string& title, const std::string&,
                                                       const std::string& initial, Hwnd) {
  std::lock_guard<std::mutex> g(mutex_);
  auto line = AskLine(title + " [" + initial + "] " + (save ? "save as: " : "open: "));
  if (!line) return std::nullopt;
  return line->empty() ? initial : *line;
}

std::optional<std::uint32_t> ConsoleUiServices::ChooseColour(std::uint32_t initial, Hwnd) {
  std::lock_guard<std::mutex> g(mutex_);
  // Asks until the line is a colour, is empty (the initial colour, unchanged) or is missing
  // (cancelled).
  for (;;) {
    auto line = AskLine("colour as #RRGGBB [" + ColourText(initial) + "]: ");
    if (!line) return std::nullopt;
    if (line->empty()) return initial;
    if (const std::optional<std::uint32_t> colour = ParseColourText(*line)) return colour;
    out_ << "not a colour: " << *line << " (six hex digits, red green blue, as #E6FFE6)\n" << std::flush;
  }
}

bool ConsoleUiServices::ShellOpen(const std::string& file, const std::string& parameters) {
  // Takes no lock, so a file can be opened while a question waits on another thread.
  return CurrentOpener()->Open(file, parameters);
}

bool ConsoleUiServices::ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) {
  return CurrentOpener()->OpenWatched(file, std::move(ended));
}

// The process-wide instance.

namespace {
std::mutex& ServicesMutex() {
  static std::mutex m;
  return m;
}
// A local static is made at first use, so the slot is ready even for a call during static
// initialisation. The reference may be used only with ServicesMutex held.
std::shared_ptr<UiServices>& ServicesSlot() {
  static std::shared_ptr<UiServices> slot;
  return slot;
}
}  // namespace

std::shared_ptr<UiServices> CurrentUiServices() {
  std::lock_guard<std::mutex> g(ServicesMutex());
  // Made on the first request and kept, so later callers share one object and its mutex. The
  // caller's shared pointer keeps it alive even if the slot is replaced meanwhile.
  if (!ServicesSlot()) ServicesSlot() = std::make_shared<ConsoleUiServices>(std::cin, std::cerr, ::isatty(0) == 1);
  return ServicesSlot();
}

void SetCurrentUiServices(std::shared_ptr<UiServices> services) {
  std::lock_guard<std::mutex> g(ServicesMutex());
  ServicesSlot() = std::move(services);
}

ScopedUiServices::ScopedUiServices(std::shared_ptr<UiServices> services) {
  std::lock_guard<std::mutex> g(ServicesMutex());
  // Reads the slot itself, not CurrentUiServices, so an empty slot is restored as empty and no
  // console is made for it. Nested scopes must end in reverse order, or an older value is put back
  // over a newer one.
  previous_ = ServicesSlot();
  ServicesSlot() = std::move(services);
}

ScopedUiServices::~ScopedUiServices() { SetCurrentUiServices(std::move(previous_)); }

}  // namespace compat
