// The tray icons' and notices' libraries (libayatana-appindicator, libnotify) as desktop_libraries.h
// gives GTK: loaded with it when the front starts, each function called through its address.
#pragma once

#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "compat/ui/gtk/desktop_libraries.h"

#define app_indicator_new(...) FERROW_DESKTOP_FUNCTION(app_indicator_new)(__VA_ARGS__)
#define app_indicator_set_icon_full(...) FERROW_DESKTOP_FUNCTION(app_indicator_set_icon_full)(__VA_ARGS__)
#define app_indicator_set_icon_theme_path(...) FERROW_DESKTOP_FUNCTION(app_indicator_set_icon_theme_path)(__VA_ARGS__)
#define app_indicator_set_menu(...) FERROW_DESKTOP_FUNCTION(app_indicator_set_menu)(__VA_ARGS__)
#define app_indicator_set_status(...) FERROW_DESKTOP_FUNCTION(app_indicator_set_status)(__VA_ARGS__)
#define app_indicator_set_title(...) FERROW_DESKTOP_FUNCTION(app_indicator_set_title)(__VA_ARGS__)
#define notify_init(...) FERROW_DESKTOP_FUNCTION(notify_init)(__VA_ARGS__)
#define notify_notification_new(...) FERROW_DESKTOP_FUNCTION(notify_notification_new)(__VA_ARGS__)
#define notify_notification_show(...) FERROW_DESKTOP_FUNCTION(notify_notification_show)(__VA_ARGS__)
#define notify_uninit(...) FERROW_DESKTOP_FUNCTION(notify_uninit)(__VA_ARGS__)
