"""The progress window beside the tray: while the tray tool connects the Manager (on a desktop) to an
emulated player of 20,000 tracks, the Manager's window (its only one here) is mapped, its corner at
the end of the desktop's panel: the work area a window manager gives (here the test's own hints, a panel
40 pixels high along the bottom of the 1280 by 800 screen), 2 pixels in from the screen's edge. It is
gone once the player is connected. The tray's disconnect shows it again and hides it: the X server told of
both (a disconnect is too short to catch the window in a look).

   progress_desktop.py BUILD_FOLDER"""

import ctypes
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "progress")
tray = os.path.join(build, "tools", "tray", "ferrow-tray")
WORK_AREA = (0, 0, 1280, 760)  # x, y, width, height


def panel_hints(work):
    """The hints a window manager with a panel gives (_NET_SUPPORTING_WM_CHECK, _NET_SUPPORTED,
    _NET_WORKAREA): the work area `work`. The connection is kept: its check window lives while it is open."""
    x11 = ds.xlib()
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    check = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)

    def atom(name):
        return x11.XInternAtom(display, name.encode(), 0)

    def put(window, name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        x11.XChangeProperty(display, window, atom(name), kind, 32, 0, ctypes.cast(data, ctypes.c_void_p), len(values))

    window_type, atom_type, cardinal = 33, 4, 6
    put(check, "_NET_SUPPORTING_WM_CHECK", window_type, [check])
    put(root, "_NET_SUPPORTING_WM_CHECK", window_type, [check])
    put(root, "_NET_SUPPORTED", atom_type, [atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP")])
    put(root, "_NET_CURRENT_DESKTOP", cardinal, [0])
    put(root, "_NET_WORKAREA", cardinal, list(work))
    x11.XFlush(display)
    return display


def big_player(count):
    files = [{"fid": 16 * (i + 1), "generation": 1, "name": "T%d.mp3" % i, "title": "T%d" % i, "artist": "Ann",
              "source": "First", "size": 4000, "duration_ms": 180000} for i in range(count)]
    return {"players": [{"path": "emu:1", "product_id": "0x500E", "name": "Oru Dovev",
                         "storage_sizes": [17179869184], "files": files}]}


def manager_windows():
    """The Manager's toplevel windows (its X class), but the client leader's."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=120).stdout
    return [line.split()[0] for line in tree.splitlines()
            if '("pemdok-fixture" "Pemdok-fixture")' in line and " 10x10+" not in line]


def shown_box():
    """The box of the Manager's window that is mapped now (x, y, width, height), or None."""
    for window in manager_windows():
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=120).stdout
        if "IsViewable" not in info:
            continue
        field = {line.split(":")[0].strip(): line.split(":")[1].strip() for line in info.splitlines() if ":" in line}
        return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]), int(field["Width"]),
                int(field["Height"]))
    return None


class MapWatch:
    """The windows the X server maps and unmaps on the screen from now on, as it tells of them."""
    MAP_NOTIFY, UNMAP_NOTIFY, SUBSTRUCTURE_NOTIFY = 19, 18, 1 << 19

    def __init__(self):
        x11 = ds.xlib()
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        x11.XSelectInput(self.display, x11.XDefaultRootWindow(self.display), self.SUBSTRUCTURE_NOTIFY)
        x11.XSync(self.display, 0)

    def told(self):
        """(kind, window) of each map and unmap told since the last call: kind "map" or "unmap"."""
        self.x11.XSync(self.display, 0)
        events = []
        event = (ctypes.c_long * 24)()
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, event)
            kind = event[0] & 0xFFFFFFFF
            # Both events: type, serial, send_event, display, event (the root), window.
            if kind in (self.MAP_NOTIFY, self.UNMAP_NOTIFY):
                events.append(("map" if kind == self.MAP_NOTIFY else "unmap", event[5]))
        return events


def run():
    with scene:
        scene.install(web=False)
        hints = panel_hints(WORK_AREA)
        ds.Watcher(ds.dbus.SessionBus())
        scene.start_manager(big_player(20000), variable="FERROW_ORU_EMULATOR", arguments=())
        with open(os.path.join(scene.work, "connect.txt"), "w") as said:
            connect = subprocess.Popen([tray, "Dovev", "connect"], env=scene.env, stdout=said,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            # The Manager shows no other window on this desktop.
            box = ds.wait_until(lambda: shown_box() or connect.poll() is not None, what="the progress window")
            assert box is not True, "connected with no progress window shown"
            right, bottom = box[0] + box[2], box[1] + box[3]
            # Beside the panel's end: 2 pixels in from the screen's right edge, on the panel's top.
            assert (right, bottom) == (WORK_AREA[2] - 2, WORK_AREA[3]), box
            ds.wait_until(lambda: connect.poll() is not None, what="the connect")
        with open(os.path.join(scene.work, "connect.txt")) as f:
            out = f.read()
        assert connect.returncode == 0 and "Oru Dovev connected" in out, (connect.returncode, out)
        ds.wait_until(lambda: shown_box() is None, what="the progress window gone", state=shown_box)
        mine = {int(window, 16) for window in manager_windows()}
        watch = MapWatch()
        disconnect = subprocess.run([tray, "Dovev", "disconnect"], env=scene.env, capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=ds.HANG)
        assert disconnect.returncode == 0 and "Oru Dovev disconnected" in disconnect.stdout, disconnect
        told = []

        def shown_and_hidden():
            told.extend(kind for kind, window in watch.told() if window in mine)
            return told[:1] == ["map"] and told[-1:] == ["unmap"]

        # The Manager may answer the tray before its last request reaches the X server.
        ds.wait_until(shown_and_hidden, what="the progress window shown and hidden by the disconnect",
                      state=lambda: told)
        assert shown_box() is None, shown_box()
        del hints


ds.main_guard(run)
