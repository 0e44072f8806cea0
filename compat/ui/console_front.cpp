#include "compat/ui/console_front.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "compat/ui/console_answer.h"
#include "compat/win/window_system.h"

namespace compat {

namespace {

const char* KindName(ControlClass kind) {
  switch (kind) {
    case ControlClass::kStatic: return "text";
    case ControlClass::kButton: return "button";
    case ControlClass::kCheckBox: return "check box";
    case ControlClass::kRadioButton: return "radio button";
    case ControlClass::kGroupBox: return "group";
    case ControlClass::kEdit: return "edit";
    case ControlClass::kComboBox: return "combo box";
    case ControlClass::kListBox: return "list box";
    case ControlClass::kListView: return "list";
    case ControlClass::kTreeView: return "tree";
    case ControlClass::kSlider: return "slider";
    case ControlClass::kProgress: return "progress";
    case ControlClass::kImage: return "image";
  }
  return "control";
}

void DescribeControl(const Control& c, std::ostream& out) {
  out << (c.id == kIdStatic ? std::string("    ") : "[" + std::to_string(c.id) + "]") << ' ' << KindName(c.kind);
  switch (c.kind) {
    case ControlClass::kCheckBox:
    case ControlClass::kRadioButton:
      out << ' ' << (c.check != 0 ? "[x]" : "[ ]") << " \"" << c.text << '"';
      break;
    case ControlClass::kComboBox:
    case ControlClass::kListBox:
      out << " \"" << (c.selection >= 0 ? c.entries[c.selection].text : c.text) << "\":";
      for (std::size_t i = 0; i < c.entries.size(); ++i) {
        out << (static_cast<int>(i) == c.selection ? " *" : " ") << i << '=' << c.entries[i].text;
      }
      break;
    case ControlClass::kListView: {
      out << ':';
      for (int col = 0; col < c.list.ColumnCount(); ++col) out << (col == 0 ? " " : " | ") << c.list.Column(col)->title;
      for (int row = 0; row < c.list.ItemCount(); ++row) {
        out << "\n      " << ((c.list.ItemState(row, kItemSelected) != 0) ? '*' : ' ') << row << ':';
        if ((c.style & kStyleCheckBoxes) != 0) out << (c.list.Checked(row) ? " [x]" : " [ ]");
        for (int col = 0; col < c.list.ColumnCount(); ++col) out << (col == 0 ? " " : " | ") << c.list.ItemText(row, col);
      }
      break;
    }
    case ControlClass::kSlider:
    case ControlClass::kProgress:
      out << ' ' << c.position << " of " << c.rangeMin << ".." << c.rangeMax;
      break;
    case ControlClass::kEdit:
      out << " \"" << ((c.style & kStylePassword) != 0 ? std::string(c.text.size(), '*') : c.text) << '"';
      break;
    default:
      if (!c.text.empty()) out << " \"" << c.text << '"';
      break;
  }
  if (!c.enabled) out << " (disabled)";
  out << '\n';
}

constexpr const char* kDialogVerbs =
    "click ID, text ID TEXT, select ID N, row ID N, addrow ID N, check ID N, menu ID N, drop PATH..., "
    "key ID delete, drag ID N TO, open ID N, slide ID N";

// A press on row `row` of list view `id`: the row is selected alone. The list hears of the click when
// the row was not selected before, or when `click` (a whole click, not the press of a drag).
void PressRow(Dialog& dialog, int id, int row, bool click = false) {
  ListViewModel* list = dialog.ListView(id);
  if (row < 0 || row >= list->ItemCount()) {
    throw ControlError("list " + std::to_string(id) + " has no row " + std::to_string(row));
  }
  for (int other : list->SelectedItems()) {
    if (other != row) dialog.ListSetItemState(id, other, 0, kItemSelected | kItemFocused);
  }
  if (click || list->ItemState(row, kItemSelected) == 0) dialog.ListClick(id, row);
}

// The id of the dialog's edit box when it has one alone (shown and enabled), else 0: the dialog asks
// for its text (a name), and a typed line that is no command is that text.
int OnlyEditBox(const Dialog& dialog) {
  int found = 0;
  for (const ControlTemplate& t : dialog.Template().controls) {
    const Control* c = t.id == kIdStatic ? nullptr : dialog.GetControl(t.id);
    if (c == nullptr || c->kind != ControlClass::kEdit || !c->visible || !c->enabled) continue;
    if (found != 0) return 0;
    found = t.id;
  }
  return found;
}

bool HasEntries(const Control& c) { return c.kind == ControlClass::kListBox || c.kind == ControlClass::kComboBox; }

// Ctrl-C while a modeless dialog is shown: noted here and acted on at the dialog's next change. A
// second one before that ends the program as usual.
volatile std::sig_atomic_t theInterrupt = 0;
struct sigaction thePreviousInterrupt {};

void OnInterrupt(int) {
  if (theInterrupt != 0) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    return;
  }
  theInterrupt = 1;
}

}  // namespace


std::string DescribeDialog(const Dialog& dialog) {
  std::ostringstream out;
  out << "== " << dialog.Caption() << " ==\n";
  // Controls in template order; static texts without an id come from the template.
  std::size_t index = 0;
  for (const ControlTemplate& t : dialog.Template().controls) {
    ++index;
    if (t.id == kIdStatic) {
      if ((t.style & kStyleHidden) == 0 && !t.caption.empty()) {
        out << "     " << (t.kind == ControlClass::kGroupBox ? "-- " : "") << t.caption << '\n';
      }
      continue;
    }
    const Control* c = dialog.GetControl(t.id);
    if (c != nullptr && c->visible) DescribeControl(*c, out);
  }
  return out.str();
}

namespace {

// Counts a dialog or sheet that reads the input while it runs.
struct ModalRun {
  int& count;
  explicit ModalRun(int& c) : count(c) { ++count; }
  ~ModalRun() { --count; }
  ModalRun(const ModalRun&) = delete;
  ModalRun& operator=(const ModalRun&) = delete;
};

// What a console shows of a dialog that ends: its summary line, else its controls.
std::string DialogEnd(const Dialog& dialog) {
  const std::string summary = dialog.ConsoleSummary();
  return summary.empty() ? DescribeDialog(dialog) : summary + "\n";
}

}  // namespace

std::string DescribeMenu(const Menu& menu) {
  std::ostringstream out;
  for (const MenuItem& item : menu.Items()) {
    if ((item.flags & kMenuSeparator) != 0) {
      out << "  ----\n";
      continue;
    }
    out << "  [" << item.command << "] " << item.text;
    if ((item.flags & kMenuChecked) != 0) out << " (checked)";
    if ((item.flags & kMenuGrayed) != 0) out << " (grayed)";
    out << '\n';
  }
  return out.str();
}

bool ConsoleFront::ReadLine(std::string& line, const std::string& prompt) {
  if (pending_) {
    line = *std::exchange(pending_, std::nullopt);
    return true;
  }
  switch (AskConsole(in_, out_, prompt, line)) {
    case ConsoleAnswer::kLine: return true;
    case ConsoleAnswer::kEnd: out_ << '\n'; return false;
    // Ctrl-C cancels as the end of the input does.
    case ConsoleAnswer::kInterrupted: out_ << "\nCtrl-C: cancel" << std::endl; return false;
  }
  return false;
}

int ConsoleFront::PickFromMenu(const Menu& menu) {
  out_ << DescribeMenu(menu);
  std::string line;
  if (!ReadLine(line)) return 0;
  std::istringstream answer(line);
  int command = 0;
  return answer >> command ? command : 0;
}

bool ConsoleFront::DropOnShown(const std::string& line) {
  std::istringstream args(line);
  std::string verb;
  args >> verb;
  if (verb != "drop" || shown_ == nullptr || !shown_->IsOpen()) return false;
  try {
    DialogCommand(*shown_, verb, args);
  } catch (const ControlError& e) {
    EndStatus();
    out_ << e.what() << '\n';
  }
  out_ << std::flush;
  return true;
}

ConsoleFront::MenusPicked::MenusPicked(ConsoleFront& front) : previous_(CurrentMenuPicker()) {
  SetMenuPicker([&front](const Menu& menu, Hwnd) { return front.PickFromMenu(menu); });
}

ConsoleFront::MenusPicked::~MenusPicked() { SetMenuPicker(previous_); }

bool ConsoleFront::DialogCommand(Dialog& dialog, const std::string& verb, std::istream& args) {
  // A menu that the command opens (a right click, a button's popup) is picked here.
  const MenusPicked picked(*this);
  int id = 0;
  if (verb == "click") {
    if (!(args >> id)) return false;
    dialog.Click(id);
  } else if (verb == "text") {
    if (!(args >> id)) return false;
    std::string text;
    std::getline(args >> std::ws, text);
    dialog.EditText(id, text);
  } else if (verb == "select") {
    int index = 0;
    if (!(args >> id >> index)) return false;
    dialog.SelectEntry(id, index);
  } else if (verb == "row" || verb == "addrow") {
    int row = 0;
    if (!(args >> id >> row)) return false;
    ListViewModel* list = dialog.ListView(id);
    if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list");
    if (row < 0 && verb == "row") {
      for (int selected : list->SelectedItems()) dialog.ListSetItemState(id, selected, 0, kItemSelected | kItemFocused);
    } else if (verb == "row") {
      PressRow(dialog, id, row, true);
    } else {
      // Ctrl+click: the row joins the rows selected.
      if (row < 0 || row >= list->ItemCount()) {
        throw ControlError("list " + std::to_string(id) + " has no row " + std::to_string(row));
      }
      dialog.ListClick(id, row);
    }
  } else if (verb == "check") {
    int row = 0;
    if (!(args >> id >> row)) return false;
    dialog.ListToggleCheck(id, row);
  } else if (verb == "drop") {
    std::vector<std::string> paths;
    std::string path;
    while (args >> std::quoted(path)) paths.push_back(path);
    if (paths.empty()) throw ControlError("drop needs the files to drop: drop PATH... (a path with blanks in double quotes)");
    if (!dialog.TakesDrops()) throw ControlError(dialog.DropRefusal());
    dialog.DropFiles(paths);
  } else if (verb == "key") {
    std::string key;
    if (!(args >> id >> key)) return false;
    if (key != "delete" && key != "Delete") throw ControlError("keys: delete");
    if (dialog.ListView(id) == nullptr) throw ControlError("control " + std::to_string(id) + " is no list");
    dialog.ListKeyDown(id, kVkDelete);
  } else if (verb == "drag") {
    int row = 0;
    int target = 0;
    if (!(args >> id >> row >> target)) return false;
    if (dialog.ListView(id) == nullptr) throw ControlError("control " + std::to_string(id) + " is no list");
    if (!dialog.ReordersRows(id)) throw ControlError("The rows of list " + std::to_string(id) + " are not reordered.");
    // The row is let go on a row, which it goes before: the mouse finds no row elsewhere.
    const int count = dialog.ListView(id)->ItemCount();
    if (target < 0 || target >= count) {
      throw ControlError("list " + std::to_string(id) + " has no row " + std::to_string(target) + " to drop on" +
                         (count == 0 ? std::string(": it has no rows")
                                     : " (rows 0 to " + std::to_string(count - 1) + ")"));
    }
    PressRow(dialog, id, row);
    dialog.ListBeginDrag(id, row);
    dialog.ListDrop(id, target);
  } else if (verb == "open") {
    int row = 0;
    if (!(args >> id >> row)) return false;
    const Control* c = dialog.GetControl(id);
    if (c != nullptr && c->kind == ControlClass::kListBox) {
      dialog.DoubleClickEntry(id, row);
    } else if (dialog.ListView(id) != nullptr) {
      // The first press of the double click selects the row.
      PressRow(dialog, id, row);
      dialog.ListActivate(id, row);
    } else {
      throw ControlError("control " + std::to_string(id) + " is no list");
    }
  } else if (verb == "slide") {
    int position = 0;
    if (!(args >> id >> position)) return false;
    const Control* c = dialog.GetControl(id);
    if (c == nullptr || c->kind != ControlClass::kSlider) {
      throw ControlError("control " + std::to_string(id) + " is no slider");
    }
    if (position < c->rangeMin || position > c->rangeMax) {
      throw ControlError("slider " + std::to_string(id) + " has no position " + std::to_string(position) +
                         " (it goes from " + std::to_string(c->rangeMin) + " to " + std::to_string(c->rangeMax) + ")");
    }
    dialog.Scroll(id, kSbThumbPosition, position);
    dialog.Scroll(id, kSbEndScroll, dialog.GetPos(id));
  } else if (verb == "menu") {
    int row = 0;
    if (!(args >> id >> row)) return false;
    ListViewModel* list = dialog.ListView(id);
    if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list");
    // A right click on a row that is not selected selects it alone.
    if (row >= 0 && list->ItemState(row, kItemSelected) == 0) dialog.ListClick(id, row);
    dialog.ListRightClick(id, row);
  } else {
    return false;
  }
  return true;
}

bool ConsoleFront::WaitWhileBusy(Dialog& dialog) {
  if (!dialog.IsOpen() || !dialog.Busy()) return false;
  WindowSystem& windows = TheWindowSystem();
  while (dialog.IsOpen() && dialog.Busy()) {
    windows.WaitForMessage(std::chrono::milliseconds(100));
    windows.PumpMessages();
  }
  windows.PumpMessages();
  return true;
}

void ConsoleFront::WorkDialog(Dialog& dialog, const std::function<bool()>& done, bool closing) {
  std::string line;
  while (!done()) {
    // What the dialog's own work changed is listed before the next command.
    if (WaitWhileBusy(dialog)) {
      if (done()) break;
      out_ << DescribeDialog(dialog);
    }
    const int edit = OnlyEditBox(dialog);
    if (!ReadLine(line, edit == 0 ? "> " : "text of [" + std::to_string(edit) + "], or a command> ")) break;
    std::istringstream args(line);
    std::string verb;
    args >> verb;
    try {
      if (closing && (verb.empty() || verb == "close")) {
        dialog.Close();
      } else if (verb.empty()) {
        continue;
      } else if (verb == "ok") {
        dialog.PressEnter();
      } else if (verb == "cancel") {
        dialog.PressEscape();
      } else if (verb != "show" && !DialogCommand(dialog, verb, args)) {
        if (edit != 0) {
          // No command: the dialog's one edit box takes the line.
          dialog.EditText(edit, line);
        } else {
          out_ << "commands: " << (closing ? "Enter or close, " : "")
               << "show, " << kDialogVerbs << ", ok, cancel\n";
          continue;
        }
      }
    } catch (const ControlError& e) {
      out_ << e.what() << '\n';
      continue;
    }
    if (!done()) out_ << DescribeDialog(dialog);
  }
}

void ConsoleFront::RunDialog(Dialog& dialog) {
  const ModalRun run(modal_);
  in_.clear();
  out_ << DescribeDialog(dialog);
  WorkDialog(dialog, [&] { return !dialog.IsOpen(); }, false);
}

void ConsoleFront::RunSheet(PropertySheet& sheet) {
  const ModalRun run(modal_);
  in_.clear();
  auto describe = [&] {
    out_ << "=== " << sheet.Caption() << " ===\n";
    for (int i = 0; i < sheet.PageCount(); ++i) {
      out_ << (i == sheet.ActiveIndex() ? " *" : "  ") << i << ' ' << sheet.Page(i)->Title() << '\n';
    }
    if (PropertyPage* page = sheet.ActivePage()) out_ << DescribeDialog(*page);
  };
  describe();
  std::string line;
  while (sheet.IsOpen() && ReadLine(line)) {
    std::istringstream args(line);
    std::string verb;
    args >> verb;
    try {
      if (verb.empty()) continue;
      int index = 0;
      if (verb == "ok") {
        sheet.PressOK();
      } else if (verb == "cancel") {
        sheet.PressCancel();
      } else if (verb == "help" && sheet.HasHelpButton()) {
        sheet.PressHelp();
      } else if (verb == "page" && (args >> index)) {
        sheet.SetActivePage(index);
      } else if (verb != "show" && (sheet.ActivePage() == nullptr || !DialogCommand(*sheet.ActivePage(), verb, args))) {
        out_ << "commands: show, page N, " << kDialogVerbs << ", ok, cancel" << (sheet.HasHelpButton() ? ", help" : "")
             << '\n';
        continue;
      }
    } catch (const ControlError& e) {
      out_ << e.what() << '\n';
      continue;
    }
    if (sheet.IsOpen()) describe();
  }
}

ConsoleFront::~ConsoleFront() { CatchInterrupt(false); }

void ConsoleFront::CatchInterrupt(bool on) {
  if (on == catching_) return;
  if (on) {
    theInterrupt = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    catching_ = ::sigaction(SIGINT, &action, &thePreviousInterrupt) == 0;
  } else {
    ::sigaction(SIGINT, &thePreviousInterrupt, nullptr);
    catching_ = false;
  }
}

void ConsoleFront::ShowStatus(const std::string& text) {
  if (terminal_) {
    out_ << '\r' << text << "\x1b[K" << std::flush;
    statusOpen_ = !text.empty();
  } else if (text != status_) {
    out_ << text << std::endl;
  }
  status_ = text;
}

void ConsoleFront::EndStatus() {
  if (!statusOpen_) return;
  out_ << '\n';
  statusOpen_ = false;
}

void ConsoleFront::PrintEntries(const Dialog& dialog, int id) {
  const Control* c = dialog.GetControl(id);
  if (c == nullptr || !HasEntries(*c) || !c->visible) return;
  int& printed = printed_[id];
  const int count = static_cast<int>(c->entries.size());
  if (printed > count) printed = 0;  // emptied: the next entries are new ones
  if (printed == count) return;
  EndStatus();
  for (; printed < count; ++printed) out_ << c->entries[printed].text << '\n';
  out_ << std::flush;
  if (terminal_) ShowStatus(status_);
}

void ConsoleFront::ShowModeless(Dialog& dialog) {
  if (shown_ != nullptr) HideModeless(*shown_);
  shown_ = &dialog;
  printed_.clear();
  described_ = false;
  status_ = dialog.Caption();
  out_ << "== " << status_ << " ==" << std::endl;
  for (int id : dialog.ControlIds()) PrintEntries(dialog, id);
  CatchInterrupt(true);
}

void ConsoleFront::ModelessChanged(Dialog& dialog, int id) {
  if (&dialog != shown_ || acting_) return;
  acting_ = true;
  try {
    if (theInterrupt != 0) {
      theInterrupt = 0;
      EndStatus();
      out_ << "Ctrl-C: cancelling" << std::endl;
      dialog.PressEscape();
    }
    if (id == kIdStatic) {
      ShowStatus(dialog.Caption());
    } else {
      PrintEntries(dialog, id);
    }
    TakeTypedLine(dialog);
  } catch (...) {
    acting_ = false;
    throw;
  }
  acting_ = false;
}

void ConsoleFront::HideModeless(Dialog& dialog) {
  if (&dialog != shown_) return;
  EndStatus();
  // Its last state, unless the wait for the user showed it.
  if (!described_) out_ << DialogEnd(dialog) << std::flush;
  CatchInterrupt(false);
  shown_ = nullptr;
  printed_.clear();
}

void ConsoleFront::TakeTypedLine(Dialog& dialog) {
  // Only a person's lines, typed while no other dialog reads them: input from a file holds the answers
  // of the dialogs that the run opens.
  if (!user_ || modal_ > 0 || !dialog.IsOpen() || in_.rdbuf()->in_avail() <= 0) return;
  if (pending_) return;
  std::string line;
  if (!std::getline(in_, line)) {
    in_.clear();
    return;
  }
  std::istringstream args(line);
  std::string verb;
  args >> verb;
  EndStatus();
  try {
    // The lines of the wait at the end (Enter, "close", "ok" ...) are kept for it; a line that is no
    // command says so, and the next lines are taken as they come.
    if (verb.empty() || verb == "close" || verb == "ok" || verb == "cancel" || verb == "show") {
      pending_ = line;
    } else if (!DialogCommand(dialog, verb, args)) {
      out_ << "commands while it runs: " << kDialogVerbs << "; at its end: Enter or close\n";
    } else if (dialog.IsOpen()) {
      out_ << DescribeDialog(dialog);
    }
  } catch (const ControlError& e) {
    out_ << e.what() << '\n';
  }
  out_ << std::flush;
  if (terminal_) ShowStatus(status_);
}

bool ConsoleFront::WaitModeless(Dialog& dialog, const std::function<bool()>& done) {
  // The run is over: Ctrl-C ends the program again.
  CatchInterrupt(false);
  EndStatus();
  out_ << DialogEnd(dialog) << std::flush;
  if (&dialog == shown_) described_ = true;
  if (!user_) return false;
  in_.clear();
  out_ << "Enter or \"close\" closes the dialog.\n";
  WorkDialog(dialog, [&] { return done() || !dialog.IsOpen(); }, true);
  return done();
}

// The loop that the thread's loop waits in while the buffer reads: a poll of an eventfd that the loop's
// wake writes to, and of the input while a read waits (not while the idle work waits in the loop). The
// object lives as long as its copies do: a wake may come from another thread after the read is over.
struct WaitingInputBuffer::InputLoop {
  int wake = -1;
  bool reading = false;  // a read waits on the input
  bool woke = false;     // the last wait of a read ended at the input or at a signal
  std::shared_ptr<SharedLoop> shared = std::make_shared<SharedLoop>();

  InputLoop() = default;
  InputLoop(const InputLoop&) = delete;
  InputLoop& operator=(const InputLoop&) = delete;
  ~InputLoop() {
    if (wake >= 0) ::close(wake);
  }
};

WaitingInputBuffer::WaitingInputBuffer(int fd, std::function<bool()> idle, int slice_ms, bool foreground_only)
    : fd_(fd), idle_(std::move(idle)), slice_ms_(slice_ms), foreground_only_(foreground_only) {}

WaitingInputBuffer::~WaitingInputBuffer() = default;

bool WaitingInputBuffer::WaitForInputOrLoop() {
  WindowSystem& windows = TheWindowSystem();
  // A waiting quit is work that a pump leaves alone: the loop would not wait.
  if (!idle_ || windows.QuitWaiting()) return false;
  if (!loop_) {
    auto loop = std::make_shared<InputLoop>();
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake < 0) return false;
    InputLoop* own = loop.get();
    const int fd = fd_;
    // On the reading thread only, while the object lives.
    loop->shared->wait = [own, fd](int timeout_ms) {
      pollfd fds[2] = {{own->wake, POLLIN, 0}, {fd, POLLIN, 0}};
      const int n = ::poll(fds, own->reading ? 2 : 1, timeout_ms);
      if (n > 0 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        if (::read(own->wake, &count, sizeof count) < 0) {
        }
      }
      if (!own->reading) return false;
      // A signal (Ctrl-C at a question) ends the read's wait too: the reader looks at its input again.
      own->woke = n < 0 || (n > 0 && fds[1].revents != 0);
      return own->woke;
    };
    std::weak_ptr<InputLoop> weak = loop;
    loop->shared->wake = [weak] {
      if (const std::shared_ptr<InputLoop> live = weak.lock()) {
        const std::uint64_t one = 1;
        if (::write(live->wake, &one, sizeof one) < 0) {
        }
      }
    };
    loop_ = std::move(loop);
  }
  // Shared until the outermost read returns: the idle work's own waits (a dialog busy meanwhile) wait
  // in it too, on the loop alone.
  if (!sharing_) {
    if (!windows.ShareLoop(loop_->shared)) return false;
    sharing_ = true;
  }
  loop_->reading = true;
  loop_->woke = false;
  const bool work = windows.WaitForMessage(WindowSystem::kInfinite);
  loop_->reading = false;
  // An end for neither: the loop is closed.
  return work || loop_->woke;
}

std::streamsize WaitingInputBuffer::showmanyc() {
  // Whether a read finds input at once (a terminal gives whole lines). The controlling terminal with
  // another process group in its foreground is not read: the read would stop this process.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground > 0 && foreground != ::getpgrp()) return 0;
  if (foreground_only_ && TerminalReach(fd_) == ConsoleReach::kBackground) return 0;
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0 ? 1 : 0;
}

WaitingInputBuffer::int_type WaitingInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The idle work may read from this buffer itself: the outermost read ends the sharing of the loop.
  struct Depth {
    WaitingInputBuffer& buffer;
    explicit Depth(WaitingInputBuffer& b) : buffer(b) { ++buffer.depth_; }
    ~Depth() {
      if (--buffer.depth_ == 0 && buffer.sharing_) {
        TheWindowSystem().ShareLoop(nullptr);
        buffer.sharing_ = false;
      }
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(*this);
  while (true) {
    if (idle_ && !idle_()) return traits_type::eof();
    // The idle work may have read from this buffer itself.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (foreground_only_ && TerminalReach(fd_) == ConsoleReach::kBackground) {
      // Waiting for the foreground: the loop is waited on for a slice, the terminal left alone.
      WindowSystem& windows = TheWindowSystem();
      if (idle_ && !windows.QuitWaiting()) {
        windows.WaitForMessage(std::chrono::milliseconds(slice_ms_));
      } else {
        ::poll(nullptr, 0, slice_ms_);
      }
      continue;
    }
    pollfd ready{fd_, POLLIN, 0};
    int n = ::poll(&ready, 1, 0);
    if (n == 0 && !WaitForInputOrLoop()) n = ::poll(&ready, 1, slice_ms_);
    if (n == 0) continue;
    if (n < 0 && errno != EINTR) return traits_type::eof();
    if (n < 0) continue;
    ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Sent to the background since the look (a process that blocks SIGTTIN is told so, not stopped).
    if (got < 0 && errno == EIO && foreground_only_ && TerminalReach(fd_) == ConsoleReach::kBackground) continue;
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }
}

}  // namespace compat
