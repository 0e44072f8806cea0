// The notification area as appindicator icons (StatusNotifierItem). An icon's menu is the one its
// window shows on a right click: the front asks the window for it as the shell would (the callback
// message with WM_RBUTTONDOWN) and keeps what the window hands to TrackPopupMenu; picking an item
// clicks again and answers the window's TrackPopupMenu with that item's command.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "compat/ui/gtk/gtk_internal.h"
#include "compat/win/window_system.h"

namespace compat::desktop {

namespace {

constexpr std::uint32_t kRightButtonDown = 0x0204;
constexpr auto kIconAnswerWait = std::chrono::milliseconds(5000);

}  // namespace

void WriteIconPicture(const std::string& folder, const std::string& name, std::int32_t icon) {
  const std::string path = folder + "/" + name + ".png";
  if (::access(path.c_str(), R_OK) == 0) return;
  // A player with its screen; the odd pictures of a pair are the connected state, drawn in colour.
  constexpr int kSize = 64;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const bool connected = (icon % 2) != 0;
  const double hue = ((icon - 193) / 2 % 5) / 5.0;
  const double r = connected ? 0.2 + 0.6 * hue : 0.55, g = connected ? 0.7 - 0.3 * hue : 0.55,
               b = connected ? 0.35 + 0.5 * (1 - hue) : 0.58;
  auto rounded = [cr](double x, double y, double w, double h, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
  };
  rounded(12, 2, 40, 60, 8);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 2.5);
  cairo_stroke(cr);
  rounded(18, 8, 28, 20, 3);
  cairo_set_source_rgb(cr, 0.92, 0.95, 0.98);
  cairo_fill(cr);
  cairo_arc(cr, 32, 46, 9, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_fill(cr);
  cairo_arc(cr, 32, 46, 3.5, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);
  cairo_destroy(cr);
  const std::string temporary = path + ".tmp";
  if (cairo_surface_write_to_png(surface, temporary.c_str()) == CAIRO_STATUS_SUCCESS) {
    ::rename(temporary.c_str(), path.c_str());
  } else {
    ::unlink(temporary.c_str());
  }
  cairo_surface_destroy(surface);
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
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
  }
};

TrayIcons::TrayIcons(std::string application, std::string icon_folder)
    : application_(std::move(application)), folder_(std::move(icon_folder)) {
  // An icon connects to the session bus and watches for the tray's watcher at once; when the watcher is
  // seen before the icon's own connection is there, the icon never registers. With the process's session
  // bus connected first, the icon has its connection before any answer about the watcher.
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

TrayIcons::~TrayIcons() {
  icons_.clear();
  if (session_bus_ != nullptr) g_object_unref(session_bus_);
}

std::string TrayIcons::IconName(std::int32_t icon) {
  const std::string name = (application_.empty() ? std::string("ferrow") : application_) + "-icon-" + std::to_string(icon);
  if (!folder_.empty()) WriteIconPicture(folder_, name, icon);
  return name;
}

void TrayIcons::Changed(int action, const NotifyIconData& icon) {
  const auto key = std::make_pair(icon.window, icon.id);
  if (action == kNimDelete) {
    icons_.erase(key);
    return;
  }
  auto found = icons_.find(key);
  if (found == icons_.end()) {
    auto made = std::make_unique<Indicator>();
    made->owner = this;
    made->data = icon;
    const std::string id = (application_.empty() ? std::string("ferrow") : application_) + "-" +
                           std::to_string(icon.window) + "-" + std::to_string(icon.id);
    made->indicator =
        app_indicator_new(id.c_str(), IconName(icon.icon).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!folder_.empty()) app_indicator_set_icon_theme_path(made->indicator, folder_.c_str());
    app_indicator_set_title(made->indicator, icon.tip.c_str());
    // The host shows no icon without a menu: an empty one until the window's is known.
    GtkWidget* empty = gtk_menu_new();
    app_indicator_set_menu(made->indicator, GTK_MENU(empty));
    app_indicator_set_status(made->indicator, APP_INDICATOR_STATUS_ACTIVE);
    found = icons_.emplace(key, std::move(made)).first;
  } else {
    Indicator& shown = *found->second;
    if (shown.data.icon != icon.icon) {
      app_indicator_set_icon_full(shown.indicator, IconName(icon.icon).c_str(), icon.tip.c_str());
    }
    if (shown.data.tip != icon.tip) app_indicator_set_title(shown.indicator, icon.tip.c_str());
    shown.data = icon;
  }
  RefreshMenu(*found->second);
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
