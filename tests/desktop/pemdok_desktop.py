"""The Manager on a desktop: its tray icons registered with their titles, pictures and menus, a message
box answered, Connect, Open (the player's folder window, which a Disconnect leaves disconnected until
Connect), Browse (the desktop's opener with the web address), the option sheet worked as a window (page, check box, port) and its OK writing the settings
and moving the web server, Disconnect, Connect from the tray tool, About, and Exit from the menu with its question. GTK reports no
critical faults on the Manager's standard error meanwhile.

   pemdok_desktop.py BUILD_FOLDER"""

import os
import signal
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "pemdok")
work, env, shots = scene.work, scene.env, scene.shots
tray_program = os.path.join(build, "tools", "tray", "ferrow-tray")


def setting(name):
    return scene.setting(name)


def served(port):
    """Whether the Manager's web server answers on `port` (refused at once when nothing listens; a
    server that listens has minutes to answer)."""
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=120)
        return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def opener(work):
    """A desktop opener of the test's own on $PATH: it notes what it was asked to open."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    noted = os.path.join(work, "opened")
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >> '%s'\n" % noted)
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    return folder, noted


def opened(noted):
    try:
        with open(noted) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def page_seen(sheet, control, tell=False):
    """Whether the buttons of the page that holds `control` lie inside the page's shown part and on the
    screen (with `tell`: their boxes and the part's)."""
    pane = control
    while pane.get_role_name() != "scroll pane":
        pane = pane.get_parent()
    screen = ds.Gdk.get_default_root_window().get_height()
    shown = pane.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
    boxes = {}
    for name in ("Add", "Edit", "Delete", "View Log", "Clear Log"):
        b = ds.find(sheet, "push button", name, showing=False).get_component_iface().get_extents(
            ds.Atspi.CoordType.SCREEN)
        boxes[name] = (b.y, b.height)
        if not (shown.y <= b.y and b.y + b.height <= min(shown.y + shown.height, screen)):
            return (boxes, (shown.y, shown.height), screen) if tell else False
    return (boxes, (shown.y, shown.height), screen) if tell else True


def run():
    with scene:
        # Device support and the Dovev and Varaz icons; the emulated player is a Dovev. A port of the
        # test's own: other Managers may hold the default one.
        first_port = scene.install("--result", str(0x20000000 | 0x20000 | 0x2000))
        bus = ds.dbus.SessionBus()
        watcher = ds.Watcher(bus)
        bin_folder, noted = opener(work)
        manager = scene.start_manager({"model": "Dovev", "open": False, "verify_model": 1}, arguments=(),
                                      env=dict(env, PATH=bin_folder + os.pathsep + env["PATH"]))
        ds.wait_until(lambda: len(watcher.items) >= 2, what="two tray icons")
        # The icons register in no fixed order.
        items = sorted((ds.Item(bus, name, path) for name, path in watcher.items), key=lambda i: str(i.prop("Title")))
        titles = [str(i.prop("Title")) for i in items]
        assert titles == ["Pemmet Manager - Oru Dovev", "Pemmet Manager - Oru Varaz"], titles
        dovev, varaz = items
        assert str(dovev.prop("IconName")) == "pemdok-icon-202", dovev.prop("IconName")
        theme = str(dovev.prop("IconThemePath"))
        assert os.path.getsize(os.path.join(theme, "pemdok-icon-202.png")) > 0
        assert os.path.getsize(os.path.join(theme, "pemdok-icon-194.png")) > 0

        # The menu as the window builds it: grey items while no player is connected.
        menu = ds.wait_until(lambda: len(varaz.menu()) > 1 and varaz.menu(), what="Varaz menu")
        shown = [(label, enabled) for _, label, enabled, _, kind in menu if kind != "separator"]
        assert shown == [("Connect Oru Varaz", True), ("Disconnect Oru Varaz", False),
                         ("Open Pemmet Explorer Varaz...", False), ("Pemmet Manager Options...", True),
                         ("About Pemmet Manager...", True), ("Exit Pemmet Manager", True)], shown
        assert [kind for _, _, _, _, kind in menu].count("separator") == 3

        # Connect from the wrong icon: the box with its text (what becomes of the player), answered with OK.
        varaz.click("Connect Oru Varaz", lambda: ds.shown_window("Pemmet Explorer"), "the box")
        box = ds.showing_window("Pemmet Explorer")
        told = "The device currently connected is not a Oru Varaz.\nIt is a 'Dovev'.\nPlease use the appropriate " \
               "systray icon to connect.\nThe 'Dovev' is disconnected now; an open folder window of it connects it " \
               "again at once."
        ds.texts_when(box, lambda texts: any(told in t for t in texts), "the box's text")
        ds.screenshot(os.path.join(shots, "pemdok-message-box.png"))
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.titled("Pemmet Explorer"), "box closed")

        # From its own icon it connects: the picture changes and Disconnect is no longer grey.
        dovev.click("Connect Oru Dovev", lambda: str(dovev.prop("IconName")) == "pemdok-icon-201", "connected picture")
        ds.wait_until(lambda: ("Disconnect Oru Dovev", True) in [(m[1], m[2]) for m in dovev.menu()],
                      what="Disconnect enabled")

        # Open: the player's folder in a window of the shell host the Manager starts.
        folder = dovev.click("Open Pemmet Explorer Dovev...", lambda: ds.shown_window("Dovev"), "the folder window")
        shell = folder.get_parent().get_process_id()
        scene.others.append(shell)
        view = ds.wait_until(lambda: ds.found(folder, "table", "Items"), what="the folder's view")
        ds.screenshot(os.path.join(shots, "pemdok-open.png"))

        # Disconnect while the window is open: its views are cleared and read again, and the player stays
        # disconnected for the window, whose F5 lists why, until Connect from the tray.
        dovev.click("Disconnect Oru Dovev", lambda: str(dovev.prop("IconName")) == "pemdok-icon-202",
                    "the idle picture")

        def not_connected():
            return any("cannot currently establish communication" in text for row in ds.table(view)[1] for text in row)
        ds.press_key(view, "F5", not_connected, "the not-connected listing", state=lambda: ds.seen(rows=view))
        assert str(dovev.prop("IconName")) == "pemdok-icon-202", dovev.prop("IconName")
        dovev.click("Connect Oru Dovev", lambda: str(dovev.prop("IconName")) == "pemdok-icon-201", "connected again")
        os.kill(shell, signal.SIGTERM)
        ds.wait_until(lambda: not alive(shell), what="the shell host ended")

        # Browse: the web server's address through the desktop's opener.
        address = dovev.click("Browse Pemmet Zintaro Dovev...", lambda: opened(noted), "the opener started")
        assert address == ["http://127.0.0.1:%d/" % first_port], address
        assert served(first_port), address

        # The option sheet: the web page, web access on, a new port, OK.
        port = ds.free_port()
        dovev.click("Pemmet Manager Options...", lambda: ds.shown_window("Pemmet Manager Options"), "the option sheet")
        sheet = ds.showing_window("Pemmet Manager Options")
        ds.screenshot(os.path.join(shots, "pemdok-options-general.png"))
        ds.switch_page(sheet, "Zintaro HTTP Options")
        disable_box = ds.finder(sheet, "check box", "Disable Zintaro completely.")
        ds.wait_until(disable_box, what="web page")
        # The page is seen whole, on the screen: its last buttons are not cut by the sheet's edge.
        ds.wait_until(lambda: page_seen(sheet, disable_box()), what="the web page whole on the screen",
                      state=lambda: page_seen(sheet, disable_box(), True))
        ds.press(disable_box, lambda: not ds.has_state(disable_box(), ds.Atspi.StateType.CHECKED), "web access on")
        edit = ds.finder(sheet, "text", index=0)
        # A port that is no number: the box the model asks for, and the sheet stays open.
        ds.type_into(edit(), "80x")
        ds.press(ds.finder(sheet, "push button", "OK"), ds.shown_alert, "the refusal")
        refusal = ds.shown_alert
        ds.texts_when(refusal, lambda texts: "Please enter an integer." in texts, "the refusal's text")
        ds.screenshot(os.path.join(shots, "pemdok-options-refused.png"))
        ds.press(ds.finder(refusal, "push button", "OK"), lambda: ds.has_state(edit(), ds.Atspi.StateType.FOCUSED),
                 "focus on the port", landed=lambda: not ds.shows(refusal))
        assert ds.shows(sheet)
        ds.type_into(edit(), str(port))
        ds.screenshot(os.path.join(shots, "pemdok-options-web.png"))
        ds.press(ds.finder(sheet, "push button", "OK"),
                 lambda: setting("Skr_PortF").endswith(str(port)) or setting("Skr_PortF") == hex(port),
                 "Skr_PortF written", landed=lambda: not ds.titled("Pemmet Manager Options"),
                 state=lambda: setting("Skr_PortF"))
        ds.wait_until(lambda: served(port), what="web server on the new port")
        dovev.click("Browse Pemmet Zintaro Dovev...", lambda: len(opened(noted)) == 2, "the opener started again")
        assert opened(noted)[1] == "http://127.0.0.1:%d/" % port, opened(noted)

        # Disconnect: the idle picture, and Connect in place of Disconnect, Open and Browse.
        dovev.click("Disconnect Oru Dovev", lambda: str(dovev.prop("IconName")) == "pemdok-icon-202",
                    "the idle picture")
        # The menu's new layout reaches the bus after the picture (the menu library sends it when idle).
        def first_four():
            return [(m[1], m[2]) for m in dovev.menu() if m[4] != "separator"][:4]
        ds.wait_until(lambda: first_four() == [("Connect Oru Dovev", True), ("Disconnect Oru Dovev", False),
                                               ("Open Pemmet Explorer Dovev...", False),
                                               ("Browse Pemmet Zintaro Dovev...", False)],
                      what="the menu of a disconnected player", state=first_four)

        # The tray tool works the same icons on a desktop: its right-click opens no menu on the screen
        # (nothing was clicked there), its Connect connects.
        code, said = ds.run_serving([tray_program, "Dovev", "connect"], env)
        assert code == 0, said
        ds.wait_until(lambda: str(dovev.prop("IconName")) == "pemdok-icon-201", what="connected by the tray tool")

        # About: its own sheet.
        dovev.click("About Pemmet Manager...", lambda: ds.shown_window("Pemmet Manager Options"), "About")
        about = ds.showing_window("Pemmet Manager Options")
        ds.screenshot(os.path.join(shots, "pemdok-about.png"))
        ds.press(ds.finder(about, "push button", "OK"), lambda: not ds.titled("Pemmet Manager Options"), "About closed")

        # Exit asks first; Yes ends the Manager.
        dovev.click("Exit Pemmet Manager", lambda: ds.shown_window("Pemmet Explorer"), "the question")
        question = ds.showing_window("Pemmet Explorer")
        ds.press(ds.finder(question, "push button", "Yes"), lambda: manager.poll() is not None, "the Manager ended",
                 landed=lambda: not ds.titled("Pemmet Explorer"))
        code = manager.wait(ds.HANG)
        assert code == 0, code
        told = scene.console()
        assert "-CRITICAL" not in told and "Gtk-WARNING" not in told, told


ds.main_guard(run)
