// The desktop front's loop and its windows for the dialogs and sheets of the model (WindowFront).
#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "compat/ui/gtk/gtk_dialog_window.h"
#include "compat/ui/gtk/gtk_internal.h"
#include "compat/ui/gtk/gtk_sheet_window.h"
#include "compat/win/window_system.h"

namespace compat::desktop {

void Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "desktop front: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "desktop front: unknown error" << std::endl;
  }
}

namespace {

// The input of the action that runs now (Later). UI thread only.
LeadingInput theLeading;

bool IsPointerOrKey(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      return true;
    default:
      return false;
  }
}

// A click or key kept with an action that runs later; `widget` is cleared when it goes.
class KeptInput {
 public:
  KeptInput() {
    event_ = gtk_get_current_event();
    if (event_ == nullptr) return;
    if (!IsPointerOrKey(event_)) {
      gdk_event_free(event_);
      event_ = nullptr;
      return;
    }
    widget_ = gtk_get_event_widget(event_);
    const bool key = event_->type == GDK_KEY_PRESS || event_->type == GDK_KEY_RELEASE;
    if (key && widget_ != nullptr) {
      GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
      GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
      if (focus != nullptr) widget_ = focus;
    }
    if (widget_ != nullptr) g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  ~KeptInput() {
    if (widget_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    if (event_ != nullptr) gdk_event_free(event_);
  }
  KeptInput(const KeptInput&) = delete;
  KeptInput& operator=(const KeptInput&) = delete;
  LeadingInput Input() const { return {event_, widget_}; }

 private:
  GdkEvent* event_ = nullptr;
  GtkWidget* widget_ = nullptr;
};

}  // namespace

LeadingInput Leading() { return theLeading; }

void Later(std::weak_ptr<int> alive, std::function<void()> work) {
  struct Pending {
    std::weak_ptr<int> alive;
    std::function<void()> work;
    KeptInput input;
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) {
    auto* pending = static_cast<Pending*>(p);
    if (!pending->alive.expired()) {
      // The work may open a nested loop that runs other actions: each has its own input meanwhile.
      const LeadingInput outer = theLeading;
      theLeading = pending->input.Input();
      Guarded(pending->work);
      theLeading = outer;
    }
    return G_SOURCE_REMOVE;
  }, new Pending{std::move(alive), std::move(work), {}}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void PlaceOver(GtkWidget* window, GtkWindow* parent) {
  gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_set_position(GTK_WINDOW(window), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

GtkWindow* ProgramWindow() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWindow* window = GTK_WINDOW(at->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window))) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      found = window;
      break;
    }
    if (found == nullptr) found = window;
  }
  g_list_free(windows);
  return found;
}

void LetGoWhenDestroyed(GtkWidget* outer, gpointer owner, std::function<std::vector<gpointer>()> instances) {
  struct Held {
    gpointer owner;
    std::function<std::vector<gpointer>()> instances;
  };
  // Handlers of "destroy" run before the widget's own destroy, which destroys its children.
  g_signal_connect_data(outer, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
    const auto* held = static_cast<Held*>(p);
    for (gpointer instance : held->instances()) {
      if (instance != nullptr) g_signal_handlers_disconnect_by_data(instance, held->owner);
    }
  }), new Held{owner, std::move(instances)}, [](gpointer p, GClosure*) { delete static_cast<Held*>(p); },
                        static_cast<GConnectFlags>(0));
}

void FitTitle(GtkWidget* window, const std::string& title) {
  // The close, maximise and minimise buttons and the bar's margins.
  constexpr int kTitleBarButtons = 140;
  PangoLayout* layout = gtk_widget_create_pango_layout(window, nullptr);
  gchar* escaped = g_markup_escape_text(title.c_str(), -1);
  pango_layout_set_markup(layout, (std::string("<b>") + escaped + "</b>").c_str(), -1);
  g_free(escaped);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  int current = -1;
  gtk_widget_get_size_request(window, &current, nullptr);
  if (width + kTitleBarButtons > current) gtk_widget_set_size_request(window, width + kTitleBarButtons, -1);
}

GdkRectangle WorkArea() {
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void RunUntil(const std::function<bool()>& done) {
  WindowSystem& windows = TheWindowSystem();
  while (!done()) {
    windows.PumpMessages();
    // The thread is to end (PostQuitMessage): the waiting window gives up, as a modal loop does.
    if (done() || windows.QuitWaiting()) break;
    windows.WaitForMessage(WindowSystem::kInfinite);
  }
}

bool HeldByModal(GtkWidget* widget) {
  // A modal window on the screen holds GTK's grab (a menu open over it holds its own, and passes it back).
  GtkWidget* grab = gtk_grab_get_current();
  if (grab == nullptr) return false;
  GtkWidget* holder = gtk_widget_get_toplevel(grab);
  return GTK_IS_WINDOW(holder) && gtk_window_get_modal(GTK_WINDOW(holder)) &&
         holder != gtk_widget_get_toplevel(widget);
}

WindowFront::WindowFront() : thread_(std::this_thread::get_id()) {}

WindowFront::~WindowFront() {
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
  for (auto& [dialog, window] : dialogs_) window->Detach();
}

GtkWindow* WindowFront::ActiveWindow() const {
  for (auto at = modal_.rbegin(); at != modal_.rend(); ++at) {
    if (gtk_widget_get_visible(*at)) return GTK_WINDOW(*at);
  }
  for (const auto& [dialog, window] : dialogs_) {
    if (window->Window() != nullptr && gtk_widget_get_visible(window->Window())) return GTK_WINDOW(window->Window());
  }
  return ProgramWindow();
}

void WindowFront::DialogOpened(Dialog& dialog) {
  // A sheet's pages live in the sheet's window.
  if (dynamic_cast<PropertyPage*>(&dialog) != nullptr) return;
  if (std::this_thread::get_id() != thread_) return;
  auto window = std::make_unique<DialogWindow>(*this, dialog, true);
  dialogs_[&dialog] = std::move(window);
}

void WindowFront::DialogClosed(Dialog& dialog) {
  auto found = dialogs_.find(&dialog);
  if (found == dialogs_.end()) return;
  // The window may be in the middle of its own handler: it goes once that has returned.
  DialogWindow* window = found->second.release();
  dialogs_.erase(found);
  window->Detach();
  if (window->Window() != nullptr) gtk_widget_hide(window->Window());
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) {
    delete static_cast<DialogWindow*>(p);
    return G_SOURCE_REMOVE;
  }, window, nullptr);
}

void WindowFront::RunDialog(Dialog& dialog) {
  if (dialogs_.find(&dialog) == dialogs_.end()) DialogOpened(dialog);
  // Modal: the windows below take no click or key while it runs.
  const auto found = dialogs_.find(&dialog);
  GtkWidget* window = found != dialogs_.end() ? found->second->Window() : nullptr;
  if (window != nullptr) {
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    // Held: the window is destroyed once the dialog ends, maybe before this loop sees that.
    g_object_ref(window);
    modal_.push_back(window);
  }
  RefreshAll();
  RunUntil([&dialog] { return !dialog.IsOpen(); });
  if (window != nullptr) {
    modal_.erase(std::find(modal_.begin(), modal_.end(), window));
    g_object_unref(window);
  }
}

bool WindowFront::WaitModeless(Dialog&, const std::function<bool()>& done) {
  RefreshAll();
  RunUntil(done);
  return true;
}

void WindowFront::RunSheet(PropertySheet& sheet) {
  SheetWindow window(*this, sheet);
  sheets_.push_back(&window);
  gtk_window_set_modal(GTK_WINDOW(window.Window()), TRUE);
  modal_.push_back(window.Window());
  RunUntil([&sheet] { return !sheet.IsOpen(); });
  modal_.erase(std::find(modal_.begin(), modal_.end(), window.Window()));
  sheets_.erase(std::find(sheets_.begin(), sheets_.end(), &window));
}

void WindowFront::RefreshAll() {
  for (auto& [dialog, window] : dialogs_) window->Refresh();
  for (SheetWindow* sheet : sheets_) sheet->Refresh();
}

bool WindowFront::ShowingChanged() const {
  return std::any_of(dialogs_.begin(), dialogs_.end(), [](const auto& each) { return each.second->ShowingChanged(); });
}

void WindowFront::ScheduleRefresh() {
  if (refresh_source_ != 0) return;
  refresh_source_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer p) {
    auto* self = static_cast<WindowFront*>(p);
    self->refresh_source_ = 0;
    self->RefreshAll();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

}  // namespace compat::desktop
