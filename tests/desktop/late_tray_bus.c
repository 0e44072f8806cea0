// Preloaded into the Manager: the tray library's first session-bus connection reaches it only after
// the library has seen the tray's watcher, the order a busy machine may give (the connection comes
// from a worker thread, the watcher's answer from the bus).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
typedef void (*ProxyNew)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
                         const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);

static struct {
  int taken;     // the library's first connection is held
  int seen;      // the library asked for the watcher's proxy without a connection
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;  // the connection, once made
} held;

static int FromTrayLibrary(const void* address) {
  Dl_info info;
  return dladdr(address, &info) && info.dli_fname != NULL && strstr(info.dli_fname, "appindicator") != NULL;
}

static void DeliverWhenDue(void) {
  if (!held.seen || held.result == NULL || held.callback == NULL) return;
  GAsyncReadyCallback callback = held.callback;
  held.callback = NULL;
  callback(held.source, held.result, held.data);
  g_object_unref(held.result);
  held.result = NULL;
}

static void Made(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  held.source = source;
  held.result = g_object_ref(result);
  DeliverWhenDue();
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  static BusGet real;
  if (real == NULL) real = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
  if (!held.taken && FromTrayLibrary((const void*)callback)) {
    held.taken = 1;
    held.callback = callback;
    held.data = data;
    real(type, cancellable, Made, NULL);
    return;
  }
  real(type, cancellable, callback, data);
}

void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info, const gchar* name,
                      const gchar* path, const gchar* interface, GCancellable* cancellable, GAsyncReadyCallback callback,
                      gpointer data) {
  static ProxyNew real;
  if (real == NULL) real = (ProxyNew)dlsym(RTLD_NEXT, "g_dbus_proxy_new");
  real(connection, flags, info, name, path, interface, cancellable, callback, data);
  if (connection == NULL && held.taken && !held.seen) {
    held.seen = 1;
    DeliverWhenDue();
  }
}
