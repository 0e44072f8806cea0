// The pieces of the desktop front, shared by its files. User-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/gtk/desktop_libraries.h"
#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/taskbar.h"

namespace compat::desktop {

// Runs the window system's loop and GTK's together until `done` gives true.
void RunUntil(const std::function<bool()>& done);
// Runs `work` and reports an exception on standard error: nothing may leave a GTK handler.
void Guarded(const std::function<void()>& work);
// Runs `work` (guarded) from the loop once the signal being handled has returned, while `alive` lives:
// an action may open a nested loop (a box), which must not run inside the handler of the event that
// asked for it (an accessibility request waits for that handler's answer).
void Later(std::weak_ptr<int> alive, std::function<void()> work);

// The click or key whose action runs now (Later), kept from when the action was asked for: a menu
// the action asks for opens where it was made. `event` is null outside such an action; `widget` (may be
// null) is the widget the key went to or the button was pressed on, while it lives.
struct LeadingInput {
  const GdkEvent* event = nullptr;
  GtkWidget* widget = nullptr;
};
LeadingInput Leading();

// Makes `window` transient for `parent` and opens it centred over it (over the screen without one).
void PlaceOver(GtkWidget* window, GtkWindow* parent);
// The program's own toplevel window that a person works now (the one with the focus, else the first
// shown), for a window opened above no dialog or sheet of the front; null when none is shown.
GtkWindow* ProgramWindow();

// Once `outer` is being destroyed, before its children are, disconnects the handlers that `owner`
// connected (with itself as their data) on the objects `instances` gives then (widgets inside `outer`,
// their selections, cells): none of them runs on a widget that is being destroyed.
void LetGoWhenDestroyed(GtkWidget* outer, gpointer owner, std::function<std::vector<gpointer>()> instances);

// Makes a toplevel window at least as wide as a title bar needs to show `title` whole (in the bold
// type title bars use, beside their buttons); a window only grows by it.
void FitTitle(GtkWidget* window, const std::string& title);
// The screen's work area (the primary monitor's, else the first's); empty when unknown.
GdkRectangle WorkArea();

// A row or column of widgets.
inline GtkWidget* Box(GtkOrientation orientation, int spacing) { return gtk_box_new(orientation, spacing); }
// "&Name" is a mnemonic; GTK writes it "_Name".
std::string Mnemonic(const std::string& text);

// A GTK menu of the items; `picked` gets the command of an activated item.
GtkWidget* BuildMenu(const std::vector<MenuItem>& items, const std::function<void(int)>& picked);
// Shows the menu at the pointer and returns the command picked, 0 when dismissed.
int PopupMenu(const Menu& menu);
// Keeps a right click on a dialog's list while the dialog handles it later: the popup menu that its
// handler asks for opens at it (PopupMenu). Null forgets it.
void KeepContextClick(const GdkEvent* event);
// Whether a modal dialog, sheet or box of another window holds the input: the widget's window then
// takes no command, one made through the accessibility bus neither (GTK's modality stops only pointer
// and key events), as a window under a modal dialog takes none.
bool HeldByModal(GtkWidget* widget);

class DialogWindow;
class SheetWindow;

// Windows for the dialogs and sheets of the model.
class WindowFront : public ModalFront {
 public:
  WindowFront();
  ~WindowFront() override;

  void RunDialog(Dialog& dialog) override;
  void RunSheet(PropertySheet& sheet) override;
  void DialogOpened(Dialog& dialog) override;
  void DialogClosed(Dialog& dialog) override;
  // A shown modeless dialog is a window already: the user works it until `done` holds.
  bool WaitModeless(Dialog& dialog, const std::function<bool()>& done) override;

  // Brings every window up to date with its model.
  void RefreshAll();
  // Whether a dialog's model was shown or hidden since its window last followed it.
  bool ShowingChanged() const;
  // The same, soon (after the handler that changed the model).
  void ScheduleRefresh();
  // The toplevel window that a new dialog, sheet, box or picker belongs to: the modal dialog or sheet
  // in front, else a shown dialog, else the program's window (ProgramWindow); may be null.
  GtkWindow* ActiveWindow() const;

 private:
  // The modal dialogs' and sheets' windows that run now, the innermost last.
  std::vector<GtkWidget*> modal_;
  std::map<Dialog*, std::unique_ptr<DialogWindow>> dialogs_;
  std::vector<SheetWindow*> sheets_;
  unsigned refresh_source_ = 0;
  std::thread::id thread_;
};

// The notification area's icons as indicators, each with its picture, title and menu.
// The icons register with the tray one after the other, in the order the program adds them.
class TrayIcons {
 public:
  TrayIcons(std::string application, std::string icon_folder);
  ~TrayIcons();
  void Changed(int action, const NotifyIconData& icon);
  // Whether a tray's watcher was on the session bus when the icons started.
  bool HostPresent() const { return host_present_; }

 private:
  struct Indicator;
  using Key = std::pair<Hwnd, std::uint32_t>;
  void RefreshMenu(Indicator& indicator);
  void Pick(Indicator& indicator, int command);
  std::string IconName(std::int32_t icon);
  void Create(const NotifyIconData& icon);
  // The previous icon registered (or will not): the next one waiting is made.
  void Registered();
  // The icon awaited is made again: it saw the watcher before it had its bus connection.
  void Remake();
  bool host_present_ = false;
  // The icon whose registration is awaited, and the icons added meanwhile (their last data), in order.
  Indicator* registering_ = nullptr;
  unsigned next_source_ = 0;  // the making of the next icon, pending
  unsigned remake_source_ = 0;  // the making again of the icon awaited, pending
  unsigned log_handler_ = 0;    // sees the tray library's failed watcher proxy
  int remade_ = 0;              // icons made again so far (each gets an id of its own)
  std::vector<NotifyIconData> waiting_;

  std::string application_;
  std::string folder_;
  // The session bus, connected before the first icon (held for the icons' life).
  GDBusConnection* session_bus_ = nullptr;
  std::map<std::pair<Hwnd, std::uint32_t>, std::unique_ptr<Indicator>> icons_;
};

// Adds a rectangle with rounded corners of `radius` to the path of `cr`.
void RoundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius);

// Writes the picture of an icon resource as "<folder>/<name>.png" (64 pixels) and in the sizes trays and
// menus ask for as the folder's "hicolor" theme (done once per name).
void WriteIconPicture(const std::string& folder, const std::string& name, std::int32_t icon);

}  // namespace compat::desktop
