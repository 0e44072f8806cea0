/*
 * Shows the program's dialogs, message boxes, pickers, menus, tray icons and notices through GTK.
 * StartDesktopFront builds a GtkSession, whose Install puts it in the process-wide slots and lends
 * GTK's main loop to the window system, so both are served by one thread. Modal boxes wait in
 * RunGtkDialog, which keeps that loop running. GTK belongs to the thread that built the session:
 * requests from other threads go to the earlier services, are queued, or come back empty.
 * Destroying the returned handle puts the earlier slots back.
 */
#include "compat/ui/gtk/desktop_front.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "compat/ipc/runtime_dir.h"
#include "compat/process/process.h"
#include "compat/ui/gtk/desktop_tray_libraries.h"
#include "compat/ui/gtk/gtk_desktop_reads.h"
#include "compat/ui/gtk/gtk_internal.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"

namespace compat {

bool DesktopFrontBuilt() { return true; }

namespace {

// The underscore marks the letter that works together with Alt.
const char* ButtonLabel(std::int32_t id) {
  switch (id) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdAbort: return "_Abort";
    case kIdRetry: return "_Retry";
    case kIdIgnore: return "_Ignore";
    case kIdYes: return "_Yes";
    case kIdNo: return "_No";
    default: return "?";
  }
}

const char* BoxIcon(std::uint32_t flags) {
  // The mask keeps only the icon's bits, so the button and topmost flags in the same word do not
  // disturb the match. Null means a box without an icon.
  switch (flags & 0xF0) {
    case kMbIconError: return "dialog-error";
    case kMbIconQuestion: return "dialog-question";
    case kMbIconWarning: return "dialog-warning";
    case kMbIconInformation: return "dialog-information";
    default: return nullptr;
  }
}

// Runs a GTK dialog until it answers, serving the window system meanwhile; returns the response
// (GTK_RESPONSE_NONE when the thread is to end first). A dialog that is not `closable` has no close box
// and ignores Escape: only its buttons answer it.
int RunGtkDialog(GtkWidget* dialog, bool closable = true) {
  // Lives on this call's stack and is written by the response handler. The starting
  // GTK_RESPONSE_NONE is what the caller gets when the loop ends with no answer.
  struct State {
    int response = GTK_RESPONSE_NONE;
    bool done = false;
    bool closable = true;
  } state;
  state.closable = closable;
  const gulong answered =
      g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog*, gint response, gpointer p) {
                         auto* s = static_cast<State*>(p);
                         // Dropping the response leaves done false, so the loop goes on and the
                         // box stays open.
                         if (response == GTK_RESPONSE_DELETE_EVENT && !s->closable) return;
                         s->response = response;
                         s->done = true;
                       })), &state);
  // GTK destroys a dialog closed by its close box or Escape once it has answered: this one is kept,
  // its caller destroys it.
  const gulong kept = g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                                         return TRUE;
                                       }), nullptr);
  gulong closed = 0;
  // A box that must be answered by a button is closed off in two more ways: the window loses its
  // close button, and the "close" signal that Escape raises is stopped before GTK's own handler
  // turns it into a close.
  if (!closable) {
    gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
    closed = g_signal_connect(dialog, "close", G_CALLBACK(+[](GtkDialog* d, gpointer) {
                                g_signal_stop_emission_by_name(d, "close");
                              }), nullptr);
  }
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  desktop::RunUntil([&state] { return state.done; });
  // The state goes with this call: no later signal may reach it.
  g_signal_handler_disconnect(dialog, answered);
  g_signal_handler_disconnect(dialog, kept);
  // GLib never gives out 0 as a handler id, so 0 means the close handler was not connected.
  if (closed != 0) g_signal_handler_disconnect(dialog, closed);
  return state.response;
}

// The answer of a box closed without a button (Escape, the close box): never its default button but
// what a person means by closing it: Cancel, else No, else a box's only button. None for a box whose
// every button goes on with something (Abort, Retry, Ignore): it answers by its buttons only.
std::optional<std::int32_t> ClosedBoxAnswer(const std::vector<std::int32_t>& buttons) {
  // The order decides: Yes, No and Cancel give Cancel, while Yes and No give No. A lone OK falls
  // through to the size test and gives OK.
  for (std::int32_t meant : {kIdCancel, kIdNo}) {
    if (std::find(buttons.begin(), buttons.end(), meant) != buttons.end()) return meant;
  }
  if (buttons.size() == 1) return buttons.front();
  return std::nullopt;
}

// "Name|*.a;*.b|Other|*.c|" as file filters.
void AddFilters(GtkFileChooser* chooser, const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A closing bar adds no empty part, since start then equals the size. "Text|*.txt;*.md|All|*|"
  // becomes four parts: Text, "*.txt;*.md", All and "*".
  while (start < filter.size()) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Parts are taken in pairs, and a last name without patterns is left out.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, parts[i].c_str());
    std::size_t from = 0;
    const std::string& patterns = parts[i + 1];
    while (from <= patterns.size()) {
      const std::size_t semi = patterns.find(';', from);
      const std::string one = patterns.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
      // Doubled or trailing semicolons yield empty pieces, which are skipped: "*.a;;*.b" adds two
      // patterns.
      if (!one.empty()) gtk_file_filter_add_pattern(f, one.c_str());
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// The desktop front of one thread: windows, boxes, pickers, tray icons and notices.
class GtkSession : public DesktopSession,
                   public UiServices,
                   public ModalFront,
                   public std::enable_shared_from_this<GtkSession> {
 public:
  explicit GtkSession(const DesktopOptions& options);
  ~GtkSession() override;

  void Install(const std::shared_ptr<GtkSession>& self);
  // Puts back what Install replaced; the model's slots let go of the session.
  void Uninstall();

  // DesktopSession and UiServices
  void Notice(const std::string& title, const std::string& text) override;
  std::string IconFolder() const override { return folder_; }
  // False without the tray option, and also while no host is there to show the icons.
  bool TrayShown() const override { return tray_ && tray_->HostPresent(); }

  // ModalFront
  void RunDialog(Dialog& dialog) override { windows_.RunDialog(dialog); }
  void RunSheet(PropertySheet& sheet) override { windows_.RunSheet(sheet); }
  void DialogOpened(Dialog& dialog) override { windows_.DialogOpened(dialog); }
  void DialogClosed(Dialog& dialog) override { windows_.DialogClosed(dialog); }
  bool WaitModeless(Dialog& dialog, const std::function<bool()>& done) override {
    return windows_.WaitModeless(dialog, done);
  }

  // UiServices
  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          Hwnd owner) override;
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial, Hwnd owner) override;
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, Hwnd owner) override;
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, Hwnd owner) override;
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    return CurrentOpener()->Open(file, parameters);
  }
  bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) override {
    return CurrentOpener()->OpenWatched(file, std::move(ended));
  }
  std::string HowTo(const SettingChange& change) const override { return change.desktop; }
  std::optional<DesktopClipboardFiles> DesktopClipboard() override {
    // The clipboard is read only on the session's thread; callers on other threads get no answer.
    if (!OnUiThread()) return std::nullopt;
    return desktop::ReadClipboardFiles();
  }

 private:
  // The session's thread is the one that ran the constructor, so StartDesktopFront must be called
  // on the thread that is to serve the windows.
  bool OnUiThread() const { return std::this_thread::get_id() == thread_; }
  void ShowNotice(const std::string& title, const std::string& text);
  std::optional<std::string> RunChooser(GtkFileChooserAction action, const std::string& title,
                                        const std::string& filter, const std::string& initial);

  DesktopOptions options_;
  std::thread::id thread_;
  std::string folder_;
  desktop::WindowFront windows_;
  std::unique_ptr<desktop::TrayIcons> tray_;
  // What was installed before, put back at the end.
  std::shared_ptr<ModalFront> previous_front_;
  // Also answers the boxes and pickers asked for from other threads while this session is
  // installed.
  std::shared_ptr<UiServices> previous_services_;
  MenuPicker previous_picker_;
  // True only once notify_init has succeeded. It gates both the notices and the matching
  // notify_uninit.
  bool notify_ = false;
  // Monotonic time in microseconds, shared by pump and wait.
  gint64 last_refresh_ = 0;
};

GtkSession::GtkSession(const DesktopOptions& options) : options_(options), thread_(std::this_thread::get_id()) {
  try {
    // A failure is logged and leaves the folder name empty; the front starts all the same.
    folder_ = EnsurePrivateDir(RuntimeDir() / "icons").string();
  } catch (const std::exception& e) {
    std::cerr << "desktop front: no icon folder: " << e.what() << std::endl;
  }
  const std::string& name = !options.title.empty() ? options.title : options.application;
  // libnotify refuses an empty name, so there is a fixed one for when neither title nor
  // application is given.
  notify_ = notify_init(name.empty() ? "ferrow" : name.c_str()) != FALSE;
}

GtkSession::~GtkSession() {
  tray_.reset();
  if (notify_) notify_uninit();
}

void GtkSession::Uninstall() {
  TheWindowSystem().ShareLoop(nullptr);
  SetDesktopGeometrySource(nullptr);
  // Install sets the observer only when it makes the tray icons, so only then is there one to
  // remove.
  if (tray_) SetNotifyAreaObserver(nullptr);
  SetMenuPicker(previous_picker_);
  SetModalFront(previous_front_);
  SetCurrentUiServices(previous_services_);
  previous_front_.reset();
  previous_services_.reset();
}

void GtkSession::Install(const std::shared_ptr<GtkSession>& self) {
  // The callbacks below hold only this weak reference. A strong one would let the loop or the
  // observer keep the session alive after its handle is gone.
  std::weak_ptr<GtkSession> weak = self;
  auto loop = std::make_shared<SharedLoop>();
  loop->pump = [weak] {
    std::size_t ran = 0;
    // Bounded: a stream of events never keeps the window system's own work waiting.
    while (ran < 64 && g_main_context_iteration(nullptr, FALSE)) ++ran;
    if (auto session = weak.lock()) {
      // Windows follow their models a few times a second while the thread is busy; a window shown or
      // hidden does so at once (a short connect or disconnect shows its progress window for its length).
      const gint64 now = g_get_monotonic_time();
      // At most one refresh per 50 ms unless a window was shown or hidden: 40000 microseconds
      // after the last one nothing is done, at 50001 the windows are refreshed.
      if (now - session->last_refresh_ > 50000 || session->windows_.ShowingChanged()) {
        session->last_refresh_ = now;
        session->windows_.RefreshAll();
      }
    }
    return ran;
  };
  loop->wait = [weak](int timeout_ms) {
    // Windows are brought up to date before the thread sleeps, whatever the time since the last
    // refresh, as nothing would redraw them during the wait. The strong reference ends with this
    // block and is not held while blocked.
    if (auto session = weak.lock()) {
      session->windows_.RefreshAll();
      session->last_refresh_ = g_get_monotonic_time();
    }
    bool timed_out = false;
    guint timer = 0;
    // A negative timeout sets no timer, so the wait lasts until an event or a wake-up.
    if (timeout_ms >= 0) {
      timer = g_timeout_add(static_cast<guint>(timeout_ms), [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      }, &timed_out);
    }
    const bool ran = g_main_context_iteration(nullptr, TRUE) != FALSE;
    // A timer that has not fired must go, as it would later write to a local that no longer
    // exists. One that has fired removed itself, and its id must not be removed again.
    if (timer != 0 && !timed_out) g_source_remove(timer);
    // The timer is itself an event of the main context, so its firing has to be told apart from
    // real work. If it fires, the result is false even when other events ran in the same round.
    return ran && !timed_out;
  };
  // Ends the blocking round in wait, so that another thread can get this one's attention.
  loop->wake = [] { g_main_context_wakeup(nullptr); };
  TheWindowSystem().ShareLoop(loop);

  // The old values are read before the setters below replace them; Uninstall puts them back.
  previous_front_ = CurrentModalFront();
  previous_services_ = CurrentUiServices();
  previous_picker_ = CurrentMenuPicker();
  SetModalFront(self);
  SetCurrentUiServices(self);
  // Windows beside the taskbar are placed on the real screen, beside its panel.
  SetDesktopGeometrySource([weak]() -> std::optional<DesktopGeometry> {
    auto session = weak.lock();
    if (!session || !session->OnUiThread()) return std::nullopt;
    return desktop::ReadDesktopGeometry();
  });
  // The earlier picker is copied into the callback because the member goes away with the session.
  // It serves other threads and calls made after the session has ended; without one the answer is
  // 0.
  SetMenuPicker([weak, previous = previous_picker_](const Menu& menu, Hwnd owner) {
    auto session = weak.lock();
    if (!session || !session->OnUiThread()) return previous ? previous(menu, owner) : 0;
    return desktop::PopupMenu(menu);
  });
  if (options_.tray) {
    // Made before the observer is set, since the observer uses the icons without testing for them.
    tray_ = std::make_unique<desktop::TrayIcons>(options_.application, folder_);
    SetNotifyAreaObserver([weak](int action, const NotifyIconData& icon) {
      auto session = weak.lock();
      if (!session) return;
      if (session->OnUiThread()) {
        session->tray_->Changed(action, icon);
        return;
      }
      // From another thread: the change is made on the user-interface thread.
      struct Change {
        // Weak, so a change still queued when the session ends is dropped.
        std::weak_ptr<GtkSession> session;
        int action;
        NotifyIconData icon;
      };
      // The queued change owns a copy of the icon, because the caller's reference may not outlast
      // this call. The last function frees it whether or not the session was still there.
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) {
        auto* change = static_cast<Change*>(p);
        if (auto s = change->session.lock()) s->tray_->Changed(change->action, change->icon);
        return G_SOURCE_REMOVE;
      }, new Change{session, action, icon}, [](gpointer p) { delete static_cast<Change*>(p); });
    });
  }
}

void GtkSession::Notice(const std::string& title, const std::string& text) {
  // Without a working libnotify the notice is dropped silently.
  if (!notify_) return;
  if (OnUiThread()) return ShowNotice(title, text);
  // From another thread (a device's connection): shown by the user-interface thread.
  struct Pending {
    std::weak_ptr<GtkSession> session;
    std::string title, text;
  };
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) {
    auto* pending = static_cast<Pending*>(p);
    if (auto s = pending->session.lock()) s->ShowNotice(pending->title, pending->text);
    // The title and text are copied for the queue. weak_from_this works only because the session
    // is owned by a shared pointer from the start.
    return G_SOURCE_REMOVE;
  }, new Pending{weak_from_this(), title, text}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void GtkSession::ShowNotice(const std::string& title, const std::string& text) {
  NotifyNotification* notice = notify_notification_new(title.c_str(), text.c_str(), "dialog-information");
  GError* error = nullptr;
  // A failure is logged only, so a desktop without a notification service does not disturb the
  // program.
  if (!notify_notification_show(notice, &error)) {
    std::cerr << "desktop front: no notice: " << (error != nullptr ? error->message : "?") << std::endl;
    if (error != nullptr) g_error_free(error);
  }
  // Gives up this process's object; the notification service goes on showing the notice.
  g_object_unref(notice);
}

std::int32_t GtkSession::MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                                    Hwnd owner) {
  if (!OnUiThread()) {
    // A box asked from another thread takes its default answer, as on a console without input.
    return previous_services_ ? previous_services_->MessageBox(text, caption, flags, owner)
                              : DefaultMessageBoxAnswer(flags);
  }
  // A topmost box is also a notice, seen where the box may be hidden.
  if ((flags & kMbTopmost) != 0) Notice(caption, text);
  GtkWidget* box = gtk_dialog_new();
  desktop::PlaceOver(box, windows_.ActiveWindow());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  desktop::FitTitle(box, caption);
  // The icon of the box's kind beside its text.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 16);
  if (const char* icon = BoxIcon(flags)) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // Long text wraps at about 80 characters instead of stretching the box across the screen.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE, 0);
  if ((flags & kMbTopmost) != 0) gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // Screen readers name the box by its caption and take it for an alert.
  AtkObject* accessible = gtk_widget_get_accessible(box);
  atk_object_set_name(accessible, caption.c_str());
  atk_object_set_role(accessible, ATK_ROLE_ALERT);
  const auto buttons = MessageBoxButtons(flags);
  for (std::int32_t answer : buttons) {
    // The answer's id doubles as GTK's response id, so a click comes back as the very value to
    // return.
    gtk_dialog_add_button(GTK_DIALOG(box), ButtonLabel(answer), answer);
  }
  const std::int32_t fallback = DefaultMessageBoxAnswer(flags);
  gtk_dialog_set_default_response(GTK_DIALOG(box), fallback);
  // The selectable label can take the keyboard focus, so it is given to the default button
  // explicitly.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), fallback)) gtk_widget_grab_focus(button);
  const std::optional<std::int32_t> closed = ClosedBoxAnswer(buttons);
  // When closing has no meaning for these buttons, the box is run as not closable.
  const int response = RunGtkDialog(box, closed.has_value());
  gtk_widget_destroy(box);
  // Only a response that is one of the buttons is returned as it is. Escape on a Yes and No box
  // gives GTK_RESPONSE_DELETE_EVENT, which matches no button, so the closing answer No is
  // returned.
  for (std::int32_t answer : buttons) {
    if (answer == response) return answer;
  }
  // Closed, or the thread is to end before an answer: Abort where closing means nothing else.
  return closed.value_or(kIdAbort);
}

std::optional<std::string> GtkSession::RunChooser(GtkFileChooserAction action, const std::string& title,
                                                  const std::string& filter, const std::string& initial) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  desktop::PlaceOver(chooser, windows_.ActiveWindow());
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  AddFilters(files, filter);
  if (!initial.empty()) {
    // A folder only sets where the chooser opens. For saving, the path is split, since the file
    // need not exist yet: "docs/a.txt" opens docs with a.txt as the proposed name. For opening,
    // the file itself is selected.
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER || g_file_test(initial.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, initial.c_str());
    } else if (save) {
      gchar* folder = g_path_get_dirname(initial.c_str());
      gchar* name = g_path_get_basename(initial.c_str());
      // A bare name such as "a.txt" has "." as its folder; the chooser then keeps its own starting
      // folder.
      if (std::strcmp(folder, ".") != 0) gtk_file_chooser_set_current_folder(files, folder);
      gtk_file_chooser_set_current_name(files, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(files, initial.c_str());
    }
  }
  std::optional<std::string> picked;
  if (RunGtkDialog(chooser) == GTK_RESPONSE_ACCEPT) {
    // GTK gives null for a choice without a local path, which then counts as nothing picked, like
    // a cancel.
    if (gchar* name = gtk_file_chooser_get_filename(files)) {
      picked = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
  return picked;
}

std::optional<std::string> GtkSession::PickFolder(const std::string& title, const std::string& initial, Hwnd owner) {
  // Without earlier services, a request from another thread looks like a cancelled one.
  if (!OnUiThread()) return previous_services_ ? previous_services_->PickFolder(title, initial, owner) : std::nullopt;
  return RunChooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "", initial);
}

std::optional<std::string> GtkSession::PickFile(bool save, const std::string& title, const std::string& filter,
                                                const std::string& initial, Hwnd owner) {
  if (!OnUiThread()) {
    return previous_services_ ? previous_services_->PickFile(save, title, filter, initial, owner) : std::nullopt;
  }
  return RunChooser(save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, title, filter, initial);
}

std::optional<std::uint32_t> GtkSession::ChooseColour(std::uint32_t initial, Hwnd owner) {
  if (!OnUiThread()) return previous_services_ ? previous_services_->ChooseColour(initial, owner) : std::nullopt;
  GtkWidget* chooser = gtk_color_chooser_dialog_new("Color", nullptr);
  desktop::PlaceOver(chooser, windows_.ActiveWindow());
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  // 0x00BBGGRR
  GdkRGBA rgba{(initial & 0xFF) / 255.0, ((initial >> 8) & 0xFF) / 255.0, ((initial >> 16) & 0xFF) / 255.0, 1.0};
  // The packed colour has no place for transparency, so the chooser does not offer it.
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
  std::optional<std::uint32_t> picked;
  // The colour chooser's confirming button answers OK, not ACCEPT as in the file choosers.
  if (RunGtkDialog(chooser) == GTK_RESPONSE_OK) {
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
    // Adding 0.5 rounds to the nearest step, so an unchanged colour survives the trip: 0x80
    // becomes 128 / 255 and comes back as 128. Clamping keeps each channel from spilling into its
    // neighbour.
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    picked = byte(rgba.red) | (byte(rgba.green) << 8) | (byte(rgba.blue) << 16);
  }
  gtk_widget_destroy(chooser);
  return picked;
}

// The session as the program holds it: its end uninstalls the front.
class SessionHandle : public DesktopSession {
 public:
  explicit SessionHandle(std::shared_ptr<GtkSession> session) : session_(std::move(session)) {}
  // The modal front and services slots share ownership of the session, so dropping the program's
  // own pointer would not end it. This handle is held by the program alone, and its end clears
  // those slots.
  ~SessionHandle() override { session_->Uninstall(); }
  void Notice(const std::string& title, const std::string& text) override { session_->Notice(title, text); }
  std::string IconFolder() const override { return session_->IconFolder(); }
  bool TrayShown() const override { return session_->TrayShown(); }

 private:
  std::shared_ptr<GtkSession> session_;
};

}  // namespace

std::unique_ptr<DesktopSession> StartDesktopFront(const DesktopOptions& options) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  // An empty variable counts as unset. With neither Wayland nor X11 named, this returns null
  // before any desktop library is loaded.
  if ((wayland == nullptr || *wayland == '\0') && (x11 == nullptr || *x11 == '\0')) return nullptr;
  // The libraries must be loaded before the first GTK call. gtk_init_check reports failure, where
  // gtk_init would end the program.
  if (!desktop::LoadDesktopLibraries() || !gtk_init_check(nullptr, nullptr)) return nullptr;
  auto session = std::make_shared<GtkSession>(options);
  // Install is a separate step because it hands out shared pointers to the session, which do not
  // exist yet inside the constructor.
  session->Install(session);
  return std::make_unique<SessionHandle>(std::move(session));
}

}  // namespace compat
