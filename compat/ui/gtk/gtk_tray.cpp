// The notification area as appindicator icons (StatusNotifierItem). An icon's menu is the one its
// window shows on a right click: the front asks the window for it as the shell would (the callback
// message with WM_RBUTTONDOWN) and keeps what the window hands to TrackPopupMenu; picking an item
// clicks again and answers the window's TrackPopupMenu with that item's command.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string_view>

#include "compat/ui/gtk/desktop_tray_libraries.h"
#include "compat/ui/gtk/gtk_internal.h"
#include "compat/win/window_system.h"

namespace compat::desktop {

namespace {

constexpr std::uint32_t kRightButtonDown = 0x0204;
constexpr auto kIconAnswerWait = std::chrono::milliseconds(5000);
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The sizes of the theme's pictures: a menu's, the trays' and a large one.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48};

// A model's colour (red, green, blue), by the pair of pictures its icon numbers make.
struct ModelColour {
  double r, g, b;
};
constexpr ModelColour kModelColours[] = {
    {0.85, 0.33, 0.10},  // orange
    {0.15, 0.45, 0.85},  // blue
    {0.60, 0.25, 0.75},  // purple
    {0.10, 0.62, 0.55},  // teal
    {0.80, 0.15, 0.35},  // crimson
};

// A player drawn in a square of `size` pixels. Each model has its colour and its number of keys below
// the screen (one to five); the idle picture is the player greyed with a dark screen, the connected one
// in full colour with a lit screen and a green badge with a tick.
void DrawPlayer(cairo_t* cr, int size, std::int32_t icon) {
  const bool connected = (icon % 2) != 0;
  const int model = static_cast<int>(((icon - 193) / 2 % 5 + 5) % 5);
  const ModelColour own = kModelColours[model];
  const auto grey = [](double value) { return 0.55 + 0.25 * (value - 0.5); };
  const double r = connected ? own.r : grey(own.r), g = connected ? own.g : grey(own.g),
               b = connected ? own.b : grey(own.b);
  cairo_scale(cr, size / 64.0, size / 64.0);
  RoundedRectangle(cr, 12, 2, 40, 60, 8);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  RoundedRectangle(cr, 18, 8, 28, 22, 3);
  if (connected) {
    cairo_set_source_rgb(cr, 0.92, 0.97, 1.0);
  } else {
    cairo_set_source_rgb(cr, 0.18, 0.18, 0.2);
  }
  cairo_fill(cr);
  // The model's keys.
  const double step = 28.0 / (model + 1);
  for (int key = 0; key <= model; ++key) {
    cairo_arc(cr, 18 + step * (key + 0.5), 42, std::min(4.0, step / 2 - 0.5), 0, 2 * G_PI);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_fill(cr);
  }
  if (!connected) return;
  cairo_arc(cr, 46, 50, 12, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0.1, 0.65, 0.2);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  cairo_move_to(cr, 40, 50);
  cairo_line_to(cr, 44.5, 55);
  cairo_line_to(cr, 52.5, 45);
  cairo_set_line_width(cr, 3.5);
  cairo_stroke(cr);
}

// Writes the player of `icon` as a PNG file of `size` pixels (atomically).
void WritePlayer(const std::string& path, int size, std::int32_t icon) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  DrawPlayer(cr, size, icon);
  cairo_destroy(cr);
  const std::string temporary = path + ".tmp";
  if (cairo_surface_write_to_png(surface, temporary.c_str()) == CAIRO_STATUS_SUCCESS) {
    ::rename(temporary.c_str(), path.c_str());
  } else {
    ::unlink(temporary.c_str());
  }
  cairo_surface_destroy(surface);
}

// What GIO says when the tray library asks for the watcher's proxy before it has its bus connection.
constexpr const char* kNoConnectionProxy = "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";

// Whether a tray's watcher is on the bus now. The bus answers at once unless it hangs: a slow answer on a
// busy machine is waited for (taken for "no watcher", the icons would not register one at a time).
bool WatcherPresent(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  constexpr int kBusHangMs = 120000;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusHangMs, nullptr,
                                                 nullptr);
  if (answer == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned != FALSE;
}

}  // namespace

void RoundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void WriteIconPicture(const std::string& folder, const std::string& name, std::int32_t icon) {
  const std::string path = folder + "/" + name + ".png";
  if (::access(path.c_str(), R_OK) == 0) return;
  const std::string theme = folder + "/hicolor";
  std::string directories;
  for (const int size : kThemeSizes) {
    const std::string sized = std::to_string(size) + "x" + std::to_string(size) + "/apps";
    directories += (directories.empty() ? "" : ",") + sized;
    g_mkdir_with_parents((theme + "/" + sized).c_str(), 0700);
    WritePlayer(theme + "/" + sized + "/" + name + ".png", size, icon);
  }
  const std::string index = theme + "/index.theme";
  if (::access(index.c_str(), R_OK) != 0) {
    std::string text = "[Icon Theme]\nName=hicolor\nComment=Tray pictures\nDirectories=" + directories + "\n";
    for (const int size : kThemeSizes) {
      text += "\n[" + std::to_string(size) + "x" + std::to_string(size) + "/apps]\nSize=" + std::to_string(size) +
              "\nContext=Applications\nType=Fixed\n";
    }
    g_file_set_contents(index.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
  }
  WritePlayer(path, 64, icon);
}

struct TrayIcons::Indicator {
  TrayIcons* owner = nullptr;
  NotifyIconData data;
  AppIndicator* indicator = nullptr;
  unsigned menu_source = 0;  // a pending menu refresh
  std::string described;     // the menu shown, as items and flags
  ~Indicator() {
    if (menu_source != 0) g_source_remove(menu_source);
    if (indicator != nullptr) {
      g_signal_handlers_disconnect_by_data(indicator, this);
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
  }
};

TrayIcons::TrayIcons(std::string application, std::string icon_folder)
    : application_(std::move(application)), folder_(std::move(icon_folder)) {
  // An icon connects to the session bus and watches for the tray's watcher at once; when the watcher is
  // seen before the icon's own connection is there, the icon never registers. With the process's session
  // bus connected first, the icon's connection is mostly there first; but it still comes from a worker
  // thread, and on a busy machine the watcher's answer may come before it. The library then makes no
  // proxy for the watcher and says so on the log: the icon is then made again.
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  host_present_ = WatcherPresent(session_bus_);
  log_handler_ = g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, [](const gchar* domain, GLogLevelFlags level,
                                                                        const gchar* message, gpointer self) {
    auto* icons = static_cast<TrayIcons*>(self);
    // Told on only when it is not the lost icon that is made again here.
    if (message == nullptr || std::string_view(message) != kNoConnectionProxy ||
        !g_main_context_is_owner(g_main_context_default()) || icons->registering_ == nullptr) {
      g_log_default_handler(domain, level, message, nullptr);
      return;
    }
    if (icons->remake_source_ != 0) return;
    icons->remake_source_ = g_idle_add(+[](gpointer p) {
      auto* owner = static_cast<TrayIcons*>(p);
      owner->remake_source_ = 0;
      owner->Remake();
      return G_SOURCE_REMOVE;
    }, icons);
  }, this);
}

TrayIcons::~TrayIcons() {
  g_log_remove_handler("GLib-GIO", log_handler_);
  if (next_source_ != 0) g_source_remove(next_source_);
  if (remake_source_ != 0) g_source_remove(remake_source_);
  registering_ = nullptr;
  icons_.clear();
  if (session_bus_ != nullptr) g_object_unref(session_bus_);
}

std::string TrayIcons::IconName(std::int32_t icon) {
  const std::string name = (application_.empty() ? std::string("ferrow") : application_) + "-icon-" + std::to_string(icon);
  if (!folder_.empty()) WriteIconPicture(folder_, name, icon);
  return name;
}

void TrayIcons::Changed(int action, const NotifyIconData& icon) {
  const Key key = std::make_pair(icon.window, icon.id);
  const auto queued = std::find_if(waiting_.begin(), waiting_.end(), [&key](const NotifyIconData& waiting) {
    return waiting.window == key.first && waiting.id == key.second;
  });
  if (action == kNimDelete) {
    if (queued != waiting_.end()) waiting_.erase(queued);
    const auto found = icons_.find(key);
    if (found == icons_.end()) return;
    const bool awaited = found->second.get() == registering_;
    icons_.erase(found);
    if (awaited) Registered();
    return;
  }
  auto found = icons_.find(key);
  if (found == icons_.end()) {
    // A new icon waits while an earlier one registers: the tray gets them in their order.
    if (queued != waiting_.end()) {
      *queued = icon;
    } else if (registering_ != nullptr) {
      waiting_.push_back(icon);
    } else {
      Create(icon);
    }
    return;
  }
  Indicator& shown = *found->second;
  if (shown.data.icon != icon.icon) {
    app_indicator_set_icon_full(shown.indicator, IconName(icon.icon).c_str(), icon.tip.c_str());
  }
  if (shown.data.tip != icon.tip) app_indicator_set_title(shown.indicator, icon.tip.c_str());
  shown.data = icon;
  RefreshMenu(shown);
}

void TrayIcons::Create(const NotifyIconData& icon) {
  auto made = std::make_unique<Indicator>();
  made->owner = this;
  made->data = icon;
  // An icon made again has an id of its own: the one given up keeps its object on the bus.
  const std::string id = (application_.empty() ? std::string("ferrow") : application_) + "-" +
                         std::to_string(icon.window) + "-" + std::to_string(icon.id) +
                         (remade_ > 0 ? "-" + std::to_string(remade_) : std::string());
  made->indicator = app_indicator_new(id.c_str(), IconName(icon.icon).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!folder_.empty()) app_indicator_set_icon_theme_path(made->indicator, folder_.c_str());
  // The tip is the icon's title and its picture's description.
  app_indicator_set_icon_full(made->indicator, IconName(icon.icon).c_str(), icon.tip.c_str());
  app_indicator_set_title(made->indicator, icon.tip.c_str());
  // Without a watcher nothing registers: the icons are made at once (a later watcher takes them all).
  if (host_present_) {
    registering_ = made.get();
    g_signal_connect(made->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer p) {
                       auto* indicator = static_cast<Indicator*>(p);
                       TrayIcons* owner = indicator->owner;
                       if (!connected || owner->registering_ != indicator || owner->next_source_ != 0) return;
                       // The next icon is made from the loop, not inside this icon's signal.
                       owner->next_source_ = g_idle_add(+[](gpointer self) {
                         auto* icons = static_cast<TrayIcons*>(self);
                         icons->next_source_ = 0;
                         icons->Registered();
                         return G_SOURCE_REMOVE;
                       }, owner);
                     }),
                     made.get());
  }
  // The host shows no icon without a menu: an empty one until the window's is known.
  GtkWidget* empty = gtk_menu_new();
  app_indicator_set_menu(made->indicator, GTK_MENU(empty));
  app_indicator_set_status(made->indicator, APP_INDICATOR_STATUS_ACTIVE);
  Indicator& shown = *icons_.emplace(std::make_pair(icon.window, icon.id), std::move(made)).first->second;
  RefreshMenu(shown);
}

void TrayIcons::Remake() {
  if (registering_ == nullptr) return;
  const NotifyIconData data = registering_->data;
  registering_ = nullptr;
  icons_.erase(std::make_pair(data.window, data.id));
  ++remade_;
  std::cerr << "Tray: an icon saw the tray before its bus connection and is made again" << std::endl;
  Create(data);
}

void TrayIcons::Registered() {
  registering_ = nullptr;
  while (registering_ == nullptr && !waiting_.empty()) {
    const NotifyIconData next = waiting_.front();
    waiting_.erase(waiting_.begin());
    Create(next);
  }
}

void TrayIcons::RefreshMenu(Indicator& indicator) {
  // Later, from the loop: the window may be in the middle of the change that brought us here.
  if (indicator.menu_source != 0) return;
  indicator.menu_source = g_idle_add([](gpointer p) {
    auto* shown = static_cast<Indicator*>(p);
    shown->menu_source = 0;
    Guarded([shown] {
      std::optional<Menu> captured;
      const MenuPicker previous = CurrentMenuPicker();
      SetMenuPicker([&captured](const Menu& menu, Hwnd) {
        captured = menu;
        return 0;
      });
      try {
        TheWindowSystem().SendMessage(shown->data.window, shown->data.callbackMessage, shown->data.id,
                                      static_cast<std::int32_t>(kRightButtonDown), kIconAnswerWait);
      } catch (...) {
        SetMenuPicker(previous);
        throw;
      }
      SetMenuPicker(previous);
      if (!captured) return;
      // The same menu stays: an open menu is not taken away under the pointer.
      std::string described;
      for (const std::string& line : captured->Lines()) described += line + '\n';
      for (const MenuItem& item : captured->Items()) described += std::to_string(item.command) + ':' + std::to_string(item.flags) + ' ';
      if (described == shown->described) return;
      shown->described = described;
      TrayIcons* owner = shown->owner;
      const auto key = std::make_pair(shown->data.window, shown->data.id);
      GtkWidget* menu = BuildMenu(captured->Items(), [owner, key](int command) {
        auto found = owner->icons_.find(key);
        if (found != owner->icons_.end()) owner->Pick(*found->second, command);
      });
      app_indicator_set_menu(shown->indicator, GTK_MENU(menu));
    });
    return G_SOURCE_REMOVE;
  }, &indicator);
}

void TrayIcons::Pick(Indicator& indicator, int command) {
  // The window opens its menu again and gets the item as the user's pick.
  const MenuPicker previous = CurrentMenuPicker();
  SetMenuPicker([command](const Menu& menu, Hwnd) { return menu.Pickable(command) ? command : 0; });
  const NotifyIconData data = indicator.data;
  try {
    TheWindowSystem().SendMessage(data.window, data.callbackMessage, data.id, static_cast<std::int32_t>(kRightButtonDown),
                                  kIconAnswerWait);
  } catch (...) {
    SetMenuPicker(previous);
    throw;
  }
  SetMenuPicker(previous);
  auto found = icons_.find({data.window, data.id});
  if (found != icons_.end()) RefreshMenu(*found->second);
}

}  // namespace compat::desktop
