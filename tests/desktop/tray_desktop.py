"""The Manager's tray icons as a desktop user tells them apart, with the settings of ferrow-setup install
and an emulated Oru Dovev.

  "tray": a tray's watcher is on the bus. The five models' icons register in the Manager's order, each
  with a picture of its own (idle and connected differ), written in the sizes trays and menus ask for,
  and with the tip as title and picture description.
  "latebus": as "tray", the first icon getting its bus connection only after it has seen the watcher
  (late_tray_bus.c preloaded into the Manager): the icon is made again and registers.
  "nohost": no watcher. The Manager says so once on its console and in a notice (under its title as
  the application name), prints its tray lines as on a console, and the tray tool connects the player.
  "zidu": the player is an Oru Zidu, which no icon of this Manager connects: Connect on the Dovev's icon
  shows a box that names the Manager whose icon connects it, as the tray tool does; a Connect while it is
  open shows no second one, and the folder window's listing names that Manager too.

   tray_desktop.py BUILD_FOLDER tray|latebus|nohost|zidu"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build, mode = sys.argv[1], sys.argv[2]
scene = ds.scenario(build, "tray" + mode[:2])
env = scene.env
tray_tool = os.path.join(build, "tools", "tray", "ferrow-tray")
WAIT = 120
MODELS = ["Dovev", "Zezuv", "Dazazi", "Zuri", "Varaz"]  # the Manager's order
IDLE = {"Dovev": 202, "Zezuv": 200, "Dazazi": 198, "Zuri": 196, "Varaz": 194}
PLAYER = {"players": [{"path": "emu:1", "name": "Oru Dovev", "files": []}]}
ZIDU = {"players": [{"path": "emu:1", "product_id": "0x5202", "name": "Oru Zidu", "files": []}]}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def console():
    return scene.console()


def run():
    with scene:
        scene.install()
        bus = ds.dbus.SessionBus()
        watcher = ds.Watcher(bus) if mode != "nohost" else None
        notices = ds.Notifications(bus)
        manager_env = dict(env)
        if mode == "latebus":
            manager_env["LD_PRELOAD"] = os.path.join(build, "tests", "desktop", "liblate_tray_bus.so")
        scene.start_manager(ZIDU if mode == "zidu" else PLAYER, "FERROW_ORU_EMULATOR", arguments=(), env=manager_env)
        if mode == "latebus":
            ds.wait_until(lambda: "is made again" in console(), WAIT, "the watcher seen first")
            assert "-CRITICAL" not in console(), console()
        if mode == "zidu":
            ds.wait_until(lambda: len(watcher.items) == len(MODELS), WAIT, "the five icons")
            dovev = next(ds.Item(bus, name, path) for name, path in watcher.items
                         if str(ds.Item(bus, name, path).prop("Title")).endswith("Oru Dovev"))
            dovev.click("Connect Oru Dovev", lambda: ds.shown_window("Pemmet Explorer"), "the box")
            box = ds.showing_window("Pemmet Explorer")
            told = "It is a 'Oru Zidu'.\nNo icon of Pemmet Manager (pemdok) connects it; pempdok serves it: start " \
                   "pempdok and connect it from its Zidu icon.\nThe 'Oru Zidu' is disconnected now."
            ds.texts_when(box, lambda texts: any(told in t for t in texts), "the box naming the Manager that serves it")
            ds.screenshot(os.path.join(scene.shots, "tray-zidu-box.png"))
            # Connect again while the box is open: no second box. The About sheet picked after it opens
            # once that Connect is done with, over the one box.
            # (the refused Connect shows nothing to wait for: clicked once)
            dovev.click("Connect Oru Dovev", None)
            dovev.click("About Pemmet Manager...", lambda: ds.shown_window("Pemmet Manager Options"), "About")
            about = ds.showing_window("Pemmet Manager Options")
            boxes = [w for w in ds.frames()
                     if w.get_role_name() == "alert" and ds.has_state(w, ds.Atspi.StateType.SHOWING)]
            assert len(boxes) == 1, [ds.label_texts(b) for b in boxes]
            ds.press(ds.finder(about, "push button", "OK"), lambda: not ds.titled("Pemmet Manager Options"),
                     "About closed")
            ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.titled("Pemmet Explorer"), "the box closed")
            # The folder window of the Dovev names the Manager that serves the player, as the box did.
            scene.start([os.path.join(build, "tools", "ferrow-shell", "ferrow-shell"), "--model", "Dovev"])
            window = ds.window("Dovev", WAIT)
            view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
            served = "No icon of Pemmet Manager (pemdok) connects it; pempdok serves it: start pempdok and connect " \
                     "it from its Zidu icon."
            ds.wait_until(lambda: [served] in [r[:1] for r in ds.table(view)[1]], WAIT, "the listing naming pempdok",
                          state=lambda: ds.table(view))
        elif mode != "nohost":
            ds.wait_until(lambda: len(watcher.items) == len(MODELS), WAIT, "the five icons")
            items = [ds.Item(bus, name, path) for name, path in watcher.items]
            titles = [str(i.prop("Title")) for i in items]
            assert titles == ["Pemmet Manager - Oru " + m for m in MODELS], titles
            for item, title in zip(items, titles):
                assert str(item.prop("IconAccessibleDesc")) == title, (item.prop("IconAccessibleDesc"), title)
            theme = str(items[0].prop("IconThemePath"))
            pictures = {m: read(os.path.join(theme, "pemdok-icon-%d.png" % IDLE[m])) for m in MODELS}
            assert len(set(pictures.values())) == len(MODELS), "two models share a picture"
            for size in (16, 22, 24, 32, 48):
                for m in MODELS:
                    path = os.path.join(theme, "hicolor", "%dx%d" % (size, size), "apps", "pemdok-icon-%d.png" % IDLE[m])
                    assert png_size(path) == (size, size), path
            assert os.path.exists(os.path.join(theme, "hicolor", "index.theme"))
            # Connected, the Dovev's picture is another.
            assert ds.run_serving([tray_tool, "Dovev", "connect"], env)[0] == 0
            ds.wait_until(lambda: str(items[0].prop("IconName")) == "pemdok-icon-201", WAIT, "the connected picture")
            connected = read(os.path.join(theme, "pemdok-icon-201.png"))
            assert connected != pictures["Dovev"] and connected not in pictures.values(), "connected looks idle"
        else:
            said = "This desktop has no tray (no StatusNotifierWatcher)"
            ds.wait_until(lambda: "Tray: Pemmet Manager - Oru Varaz [icon 194, disconnected]" in console(), WAIT, "the tray lines")
            assert console().count(said) == 1, console()
            ds.wait_until(lambda: notices.shown, WAIT, "the notice")
            assert notices.applications[0] == "Pemmet Manager", notices.applications
            assert notices.shown[0][0] == "Pemmet Manager" and said in notices.shown[0][1], notices.shown
            assert ds.run_serving([tray_tool, "Dovev", "connect"], env)[0] == 0
            ds.wait_until(lambda: "Tray: Pemmet Manager - Oru Dovev [icon 201, connected]" in console(), WAIT,
                          "the connected icon's line")
            assert len(notices.shown) == 1 and console().count(said) == 1, (notices.shown, console())


ds.main_guard(run)
