// The desktop front: the UI model's dialogs, sheets, menus, message boxes and pickers as GTK 3
// windows, the notification area's icons as appindicator icons (StatusNotifierItem) and notices
// through libnotify. A program starts it on its user-interface thread; without a display, without
// GTK, or with "--console" on the command line the program keeps the console front.
//
// GTK runs in the thread's own message loop: the loop waits in GLib's and pumps it, so windows,
// timers, posted messages and requests of other processes are served together, also while a dialog,
// sheet or box waits for its user.
#pragma once

#include <memory>
#include <string>

namespace compat {

// Whether "--console" is one of the arguments.
bool ConsoleRequested(int argc, const char* const* argv);
// The same for the arguments of this process (for a library that is not given them).
bool ConsoleRequestedByProcess();
// Whether this process was given "--script FILE" (or "--script=FILE"): its standard input holds the
// answers of its questions and dialogs, on the console.
bool ScriptRequestedByProcess();

struct DesktopOptions {
  // The prefix of the tray icons' ids (and the notices' application name when `title` is empty).
  std::string application;
  // Shows the notification area's icons in the desktop's tray.
  bool tray = false;
  // The program's title: the application name its notices carry.
  std::string title;
};

// The front while it is installed; its end puts the previous model users back.
class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // A notice in the desktop's notification area (a balloon).
  virtual void Notice(const std::string& title, const std::string& text) = 0;
  // The folder that the tray icons' pictures are written to.
  virtual std::string IconFolder() const = 0;
  // Whether the desktop has a tray that shows the icons (a StatusNotifierWatcher on the session bus
  // when the front started); false for a front without `tray`.
  virtual bool TrayShown() const = 0;
};

// Installs the desktop front on the calling thread when a display is named (WAYLAND_DISPLAY or
// DISPLAY) and GTK starts there: the modal front, the UI services, the popup-menu picker and (with
// `tray`) the notification-area observer. Null otherwise: nothing is changed. The desktop libraries are
// loaded here, with a display only: a program on the console never loads them.
std::unique_ptr<DesktopSession> StartDesktopFront(const DesktopOptions& options);

// Whether this build carries the desktop front.
bool DesktopFrontBuilt();

}  // namespace compat
