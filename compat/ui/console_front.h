// Dialogs and property sheets on a text console, for programs that a person runs.
//
// The front lists the controls of the dialog (or of the sheet's active page) with their ids and
// states, then reads commands line by line and works the controls as the user would, through the
// dialog's own event functions, so validation and handlers run as they do for a user:
//
//   show                 list the controls again
//   click ID             press a button, toggle a check box, choose a radio button
//   text ID TEXT...      type into an edit field (the rest of the line, may be empty)
//   select ID N          choose entry N (from 0) of a combo or list box
//   row ID N             select row N (from 0) of a list view alone, as a click does; -1 selects none
//   addrow ID N          add row N to the rows selected, as a Ctrl+click does
//   check ID N           tick or clear the check box of row N of a list view
//   menu ID N            right-click row N of a list view (-1: empty space); the menu that opens is
//                        listed and the next line picks a command by its number (anything else
//                        dismisses it); a popup menu that any other command opens (a button's) is
//                        picked so too
//   drop PATH...         drop files on the dialog (a path in double quotes may hold blanks); a dialog
//                        that takes no files now says so
//   key ID delete        press Delete in a list view
//   drag ID N TO         drag row N of a list view onto row TO: the lists that reorder their rows move
//                        it before that row (a TO that is no row is refused, with the rows there are)
//   open ID N            double-click row N of a list view or entry N of a list box
//   slide ID N           move a slider's thumb to N (one outside its range is refused, with the range)
//   page N               switch to page N (from 0) of a sheet
//   help                 a sheet's Help button, where it has one
//   ok | cancel          the dialog's or sheet's buttons
//
// A dialog with one edit box (a name it asks for) takes a line that is no command as that box's text; its
// prompt says so. The end of the input, or Ctrl-C at the prompt, cancels. While the dialog is busy with work of its own
// (Dialog::Busy), the front lets the thread's messages run and takes no command; it lists the controls
// again afterwards.
//
// A modeless dialog shown to the user (a progress window, Dialog::Show) is followed as it changes: a
// new entry of a list box is printed as a line, the caption is the status line (rewritten in place
// on a terminal). Ctrl-C presses Escape on it. When its code waits for the user, the front lists the
// controls and reads commands as above, where an empty line or "close" is the close box; without a
// user (the input is no terminal) it does not wait. A dialog that ends without that wait has its
// controls listed as it goes. While it runs, a line the user typed (a file dropped on a transfer) is
// taken at the dialog's next change.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "compat/ui/dialog.h"
#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"

namespace compat {

class ConsoleFront : public ModalFront {
 public:
  // The streams must outlive the front. `user`: a person answers on `in`; `terminal`: `out` is a
  // terminal. Not thread-safe: one dialog at a time.
  ConsoleFront(std::istream& in, std::ostream& out, bool user = true, bool terminal = false)
      : in_(in), out_(out), user_(user), terminal_(terminal) {}
  ~ConsoleFront() override;

  void RunDialog(Dialog& dialog) override;
  void RunSheet(PropertySheet& sheet) override;

  void ShowModeless(Dialog& dialog) override;
  void ModelessChanged(Dialog& dialog, int id) override;
  void HideModeless(Dialog& dialog) override;
  bool WaitModeless(Dialog& dialog, const std::function<bool()>& done) override;

  // A file drop typed while a question waits in the run of the shown modeless dialog ("drop PATH...", as
  // the desktop takes files dropped on the dialog while its question is open): worked on that dialog,
  // what became of it printed. False when the line is no drop or no dialog is shown.
  bool DropOnShown(const std::string& line);

  // A popup menu shown to the user: listed as DescribeMenu lists it, then the next line picks a command
  // by its number; anything else, or the end of the input, dismisses it (0).
  int PickFromMenu(const Menu& menu);

  // While it lives, every popup menu (TrackPopupMenu) is picked by the front; the picker before is put
  // back at its end.
  class MenusPicked {
   public:
    explicit MenusPicked(ConsoleFront& front);
    ~MenusPicked();
    MenusPicked(const MenusPicked&) = delete;
    MenusPicked& operator=(const MenusPicked&) = delete;

   private:
    MenuPicker previous_;
  };

 private:
  // One command on the dialog; false when the line is no dialog command.
  bool DialogCommand(Dialog& dialog, const std::string& verb, std::istream& args);
  bool ReadLine(std::string& line, const std::string& prompt = "> ");
  // Works the dialog with the input's lines until `done` holds or the input ends; with `closing` an
  // empty line or "close" is the close box.
  void WorkDialog(Dialog& dialog, const std::function<bool()>& done, bool closing);
  // Runs the thread's messages while the dialog is busy; true when it was.
  bool WaitWhileBusy(Dialog& dialog);
  // The new entries of list box `id` of the shown dialog, a line each.
  void PrintEntries(const Dialog& dialog, int id);
  void ShowStatus(const std::string& text);
  void EndStatus();
  void CatchInterrupt(bool on);
  // A whole line the user typed while the shown dialog runs, worked as a command on it.
  void TakeTypedLine(Dialog& dialog);

  std::istream& in_;
  std::ostream& out_;
  bool user_;
  bool terminal_;
  // The shown modeless dialog and what of it is printed.
  Dialog* shown_ = nullptr;
  std::map<int, int> printed_;
  std::string status_;
  bool statusOpen_ = false;
  bool described_ = false;  // its controls were listed at the wait
  bool acting_ = false;
  bool catching_ = false;
  int modal_ = 0;  // dialogs and sheets run by RunDialog and RunSheet, which read the input themselves
  std::optional<std::string> pending_;  // a line typed during a run that is not for the running dialog
};

// The controls of a dialog, one line each (hidden ones left out), as the front lists them.
std::string DescribeDialog(const Dialog& dialog);
// The menu, one line per item with its command id, "(checked)" where the item bears a check mark and
// "(grayed)" where it cannot be picked.
std::string DescribeMenu(const Menu& menu);

// Input from a file descriptor, read on a thread whose message loop goes on while the read waits. `idle`
// runs the thread's messages (it pumps them) and ends the input by returning false; it runs before every
// read of the descriptor, so input that keeps coming holds up none of the loop's work, and whenever the
// loop has work while the read waits: the wait ends at input or at the loop's work, whichever comes
// first. The thread's loop must not share a toolkit's loop (SharedLoop) while it reads here. Where the
// loop cannot be waited on so (a window system that cannot share its loops, a quit waiting), `idle` runs
// every `slice_ms` instead. After an end by `idle` the stream's state must be cleared before the next
// read. With `foreground_only` a terminal is read only while it has this process in its foreground:
// meanwhile the input waits as if nothing were typed (a read would stop the process until it is brought
// back), and the foreground is looked at again every `slice_ms`.
class WaitingInputBuffer : public std::streambuf {
 public:
  WaitingInputBuffer(int fd, std::function<bool()> idle, int slice_ms = 100, bool foreground_only = false);
  ~WaitingInputBuffer() override;
  WaitingInputBuffer(const WaitingInputBuffer&) = delete;
  WaitingInputBuffer& operator=(const WaitingInputBuffer&) = delete;

 protected:
  int_type underflow() override;
  // 1 when the descriptor has input now (a read would not wait), else 0.
  std::streamsize showmanyc() override;

 private:
  // Waits until the descriptor is readable, a signal arrives or the thread's loop has work; false when
  // the loop cannot be waited on together with the descriptor.
  bool WaitForInputOrLoop();

  int fd_;
  std::function<bool()> idle_;
  int slice_ms_;
  bool foreground_only_;
  // The loop that the thread's loop waits in while the read waits (made on first use).
  struct InputLoop;
  std::shared_ptr<InputLoop> loop_;
  int depth_ = 0;         // reads under way (the idle work may read too)
  bool sharing_ = false;  // the thread's loop waits in loop_
  char buffer_[4096];
};

}  // namespace compat
