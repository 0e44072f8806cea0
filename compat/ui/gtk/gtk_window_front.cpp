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

void Later(std::weak_ptr<int> alive, std::function<void()> work) {
  struct Pending {
    std::weak_ptr<int> alive;
    std::function<void()> work;
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) {
    auto* pending = static_cast<Pending*>(p);
    if (!pending->alive.expired()) Guarded(pending->work);
    return G_SOURCE_REMOVE;
  }, new Pending{std::move(alive), std::move(work)}, [](gpointer p) { delete static_cast<Pending*>(p); });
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

WindowFront::WindowFront() : thread_(std::this_thread::get_id()) {}

WindowFront::~WindowFront() {
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
  for (auto& [dialog, window] : dialogs_) window->Detach();
}

GtkWindow* WindowFront::ActiveWindow() const {
  if (!sheets_.empty()) return GTK_WINDOW(sheets_.back()->Window());
  GtkWindow* found = nullptr;
  for (const auto& [dialog, window] : dialogs_) {
    if (window->Window() != nullptr && gtk_widget_get_visible(window->Window())) found = GTK_WINDOW(window->Window());
  }
  return found;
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
  RefreshAll();
  RunUntil([&dialog] { return !dialog.IsOpen(); });
}

bool WindowFront::WaitModeless(Dialog&, const std::function<bool()>& done) {
  RefreshAll();
  RunUntil(done);
  return true;
}

void WindowFront::RunSheet(PropertySheet& sheet) {
  SheetWindow window(*this, sheet);
  sheets_.push_back(&window);
  RunUntil([&sheet] { return !sheet.IsOpen(); });
  sheets_.erase(std::find(sheets_.begin(), sheets_.end(), &window));
}

void WindowFront::RefreshAll() {
  for (auto& [dialog, window] : dialogs_) window->Refresh();
  for (SheetWindow* sheet : sheets_) sheet->Refresh();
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
