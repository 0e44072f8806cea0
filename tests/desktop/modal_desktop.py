"""Questions, dialogs, sheets and pickers over the window they belong to, as a desktop user meets them.

   dovev:   the folder window on a player with a track database (pemdok-fixture's Dovev);
   zezuv:   the same on an emulated Oru Zezuv: the delete question closed with Escape or with the window
            manager's close (WM_DELETE_WINDOW) keeps the track, "No" too; the question, the option sheet,
            "Logs and Reports" and the tag editor are transient for the folder window (WM_TRANSIENT_FOR)
            and open centred over it; a click on the folder window, or a key typed into its list, while
            one of them is open has no effect, neither then nor once it closed; the folder picker opens
            over the window and is dismissed with Escape; File > Close through its accessibility action.
            The folder window runs under G_DEBUG=fatal-criticals: a GTK critical would end it.
   logs:    the finished transfer dialog's "View Logs" opens its menu, by a click and by the keyboard.
   manager: the Manager's option sheet: the account dialog opened from it is transient for it, a click on
            the sheet's Cancel while the account dialog is open has no effect, and the account added stays
            in the sheet, which stays open.

   modal_desktop.py BUILD_FOLDER dovev|zezuv|logs|manager"""

import ctypes
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build, part = sys.argv[1], sys.argv[2]
scene = ds.scenario(build, "modal" + part[:2])
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed
QUESTION = "Are you sure you want to delete the selected items?"

ZEZUV = {"players": [{"path": "emu:1", "name": "Oru Zezuv", "product_id": "0x5220", "files": [
    {"fid": 16, "generation": 1, "name": "one.mp3", "title": "One", "artist": "Ann", "source": "First",
     "genre": "Pop", "duration_ms": 200000, "size": 40000},
    {"fid": 32, "generation": 1, "name": "two.mp3", "title": "Two", "artist": "Ann", "source": "First",
     "genre": "Rock", "duration_ms": 180000, "size": 30000},
    {"fid": 48, "generation": 1, "name": "three.mp3", "title": "Three", "artist": "Bob", "source": "Second",
     "genre": "Pop", "duration_ms": 150000, "size": 20000}]}]}


# ---- X windows: their ids, WM_TRANSIENT_FOR, and the window manager's close

def x_window(title):
    """The X id of the shown toplevel window of that title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=WAIT).stdout
    ids = [line.split()[0] for line in tree.splitlines() if ('"%s"' % title) in line and "1x1+" not in line]
    assert ids, "no X window " + title
    return int(ids[0], 16)


def transient_for(title):
    """The X id that the window of that title names as WM_TRANSIENT_FOR, None without one."""
    out = subprocess.run(["xprop", "-id", hex(x_window(title)), "WM_TRANSIENT_FOR"], capture_output=True, text=True,
                         timeout=WAIT).stdout
    return int(out.split("#")[1].strip(), 16) if "#" in out else None


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def wm_close(title):
    """What a window manager's close box sends: WM_DELETE_WINDOW to the window of that title."""
    x11 = ds.xlib()
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    window = x_window(title)
    display = x11.XOpenDisplay(None)
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XCloseDisplay(display)  # flushes the request


# ---- What the screen shows

def now(window):
    """The node, or the window a function finds now (a failed wait's check while it is not there)."""
    node = window() if callable(window) else window
    assert node is not None, "the window is not on the screen"
    return node


def box_of(node):
    return now(node).get_component_iface().get_extents(Atspi.CoordType.SCREEN)


def centred_over(child, parent):
    """Whether the child window's centre is the parent's (within a title bar's height), on each axis where
    the screen leaves room for that (a window as tall as the screen stays on it); else how far apart."""
    c, p = box_of(child), box_of(parent)
    root = ds.Gdk.get_default_root_window()
    apart = []
    for start, size, middle, screen in ((c.x, c.width, p.x + p.width // 2, root.get_width()),
                                        (c.y, c.height, p.y + p.height // 2, root.get_height())):
        at_edge = start <= 0 or start + size >= screen
        apart.append(0 if at_edge else abs(start + size // 2 - middle))
    return True if max(apart) <= 40 else (apart, (c.x, c.y, c.width, c.height), (p.x, p.y, p.width, p.height))


def over_its_window(child, parent, what):
    """The child window is transient for the parent and centred over it (nodes, or functions that find
    them)."""
    ds.wait_until(lambda: transient_for(now(child).get_name()) == x_window(now(parent).get_name()), WAIT,
                  what + " transient for " + now(parent).get_name(),
                  state=lambda: (transient_for(now(child).get_name()), x_window(now(parent).get_name())))
    ds.wait_until(lambda: centred_over(child, parent) is True, WAIT, what + " centred over its window",
                  state=lambda: centred_over(child, parent))


def clicked_in_vain(target, what):
    """One real click on the target, made once (a click that must do nothing has no state to wait for)."""
    made = []

    def done():
        made.append(True)
        return len(made) > 1
    ds.click(target, done, what)


def typed_in_vain(node, window, name, what):
    """One key typed at the window once it is the active one with the node given the focus, made once,
    as clicked_in_vain. A list's focus shows on its cursor's cell, not always on the list itself: the
    active window is what the key goes to."""
    ds.focus(node)
    ds.wait_until(lambda: ds.shows(window, Atspi.StateType.ACTIVE), WAIT, what + ": the window active",
                  state=lambda: [(w.get_name(), ds.has_state(w, Atspi.StateType.ACTIVE)) for w in ds.frames()])
    ds.key(name)


def alerts():
    return [w for w in ds.frames() if w.get_role_name() == "alert" and ds.has_state(w, Atspi.StateType.SHOWING)]


def popup_items(app, title):
    """The menu items of the program's popups (its windows other than the one titled so)."""
    return [n for w in ds.frames() if w.get_parent() == app and w.get_name() != title and
            ds.has_state(w, Atspi.StateType.SHOWING)
            for n in ds.descendants(w) if n.get_role_name() == "menu item"]


def no_critical(host):
    told = scene.console()
    assert host.poll() is None, "the folder window ended: " + told[-3000:]
    assert "-CRITICAL" not in told, told[-3000:]


# ---- The folder window

def listing(model, path):
    out = subprocess.run([shell, "--console", "--model", model, "ls", path], env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=WAIT)
    return out.stdout


def folder_window(model):
    scene.install()
    if model == "Zezuv":
        scene.start_manager(ZEZUV, "FERROW_ORU_EMULATOR")
        code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Zezuv", "connect"], env)
        assert code == 0, said
        ds.wait_until(lambda: "Audio Tracks" in listing(model, "/"), WAIT, "the player connected")
    else:
        scene.start_manager(ds.DATABASE_PLAYER)
    host = scene.start([shell, "--model", model], dict(env, G_DEBUG="fatal-criticals"))
    return host, ds.window(model, WAIT).get_parent()


def folder_window_of(app):
    """A function that finds the program's folder window on the screen: its frame with a menu bar (its
    title is the folder's; a question, a sheet or the tag editor over it has no bar)."""
    def bar_in(node, depth):
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None and (child.get_role_name() == "menu bar" or depth > 1 and bar_in(child, depth - 1)):
                return True
        return False

    def lookup():
        for i in range(app.get_child_count()):
            w = app.get_child_at_index(i)
            try:
                if w is not None and w.get_role_name() == "frame" and ds.has_state(w, Atspi.StateType.SHOWING) and \
                        bar_in(w, 3):
                    return w
            except ds.GLib.Error:
                pass  # gone meanwhile
        return None
    return lookup


def tree_selection(tree):
    t = tree.get_table_iface()
    return [t.get_accessible_at(r, 0).get_name() for r in t.get_selected_rows()]


def question(view, victim, name_at):
    """Delete typed on the selected row, until the question is shown; the question."""
    ds.pick(view(), victim, name_at)
    ds.press_key(view, "Delete", lambda: alerts(), "the delete question",
                 state=lambda: (ds.table(view())[1], scene.console()[-1500:]))
    ds.texts_when(ds.shown_alert, lambda texts: QUESTION in texts, "the question's text")
    return ds.shown_alert


def folders(model):
    with scene:
        host, app = folder_window(model)
        window = folder_window_of(app)
        ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        view = ds.finder(window, "table", "Items")
        tree = ds.finder(window, "tree table", "Folders")
        toolbar = ds.finder(window, "tool bar", "Toolbar")
        ds.open_folder(tree(), "Audio Tracks")
        headings, rows = ds.wait_until(lambda: len(ds.table(view())[1]) == 3 and ds.table(view()), WAIT,
                                       "the tracks", state=lambda: ds.seen(rows=view()))
        name_at = headings.index("Name") if "Name" in headings else 0
        names = [r[name_at] for r in rows]
        victim = names[-1]

        def kept():
            return victim in listing(model, "/Audio Tracks") and victim in [r[name_at] for r in ds.table(view())[1]]

        # The question is over the folder window, which takes no click while it is open: Escape answers
        # No. (The next question shows that the command has ended.)
        box = question(view, victim, name_at)
        over_its_window(box, window, "the delete question")
        ds.screenshot(os.path.join(shots, "modal-%s-question.png" % part))
        clicked_in_vain(lambda: ds.cell(tree(), "Playlists"), "a click on the tree under the question")
        ds.press_key(ds.finder(box, "push button", "No"), "Escape", lambda: not alerts(), "the question closed")
        # Another row picked: the command has ended by then.
        ds.pick(view(), names[0], name_at)
        assert kept(), ("Escape deleted the track", listing(model, "/Audio Tracks"), ds.table(view())[1])
        assert tree_selection(tree()) == ["Audio Tracks"] and ds.titled("Audio Tracks"), \
            (tree_selection(tree()), [w.get_name() for w in ds.frames()])
        # The window manager's close box answers No as well.
        box = question(view, victim, name_at)
        title = now(box).get_name()
        ds.until(lambda: not alerts(), "the question closed by its close box", lambda: wm_close(title))
        ds.pick(view(), names[0], name_at)
        assert kept(), ("the close box deleted the track", listing(model, "/Audio Tracks"), ds.table(view())[1])
        box = question(view, victim, name_at)
        ds.press(lambda: ds.find(box, "push button", "No"), lambda: not alerts(), "the question answered No")

        # The option sheet, "Logs and Reports" and the tag editor: over the folder window, which takes
        # no click meanwhile, nor afterwards.
        def sheet_from_toolbar(name, title):
            ds.wait_until(lambda: ds.found(toolbar, "push button", name), WAIT, "the button " + name)
            ds.click(ds.finder(toolbar, "push button", name), lambda: ds.shown_window(title), "the window " + title)

        def tag_editor():
            ds.pick(view(), names[0], name_at)
            ds.press_key(view, "Return", lambda: ds.shown_window("Edit Track Information"), "the tag editor",
                         modifiers=("Alt_L",))

        for title, opened in (("Pemmet Explorer Options", lambda: sheet_from_toolbar("Pemmet Options",
                                                                                  "Pemmet Explorer Options")),
                              ("Logs and Reports", lambda: sheet_from_toolbar("Reports", "Logs and Reports")),
                              ("Edit Track Information", tag_editor)):
            if title == "Logs and Reports":
                # The window as wide as the screen shows the view's whole toolbar; lower than the screen,
                # its centre is not the screen's.
                ds.resize("Audio Tracks", 1280, 520)
            opened()
            shown = ds.showing_window(title)
            over_its_window(shown, window, title)
            ds.screenshot(os.path.join(shots, "modal-%s-%s.png" % (part, title.split()[0].lower())))
            clicked_in_vain(lambda: ds.cell(tree(), "Playlists"), "a click on the tree under " + title)
            if title == "Pemmet Explorer Options":
                # BackSpace in the list would go up to the player's root.
                typed_in_vain(view, window, "BackSpace", "BackSpace in the list under " + title)
                assert ds.titled("Audio Tracks") and len(ds.table(view())[1]) == 3, \
                    ([w.get_name() for w in ds.frames()], ds.table(view())[1])
            ds.press(lambda: ds.find(shown, "push button", "Cancel"), lambda: not ds.titled(title), title + " closed")
            # A row picked after it closed: the click made before would have been carried out by then.
            ds.pick(view(), names[1], name_at)
            assert tree_selection(tree()) == ["Audio Tracks"] and ds.titled("Audio Tracks"), \
                (tree_selection(tree()), [w.get_name() for w in ds.frames()])

        # The folder picker dismissed with Escape.
        chooser_title = "Select a folder to copy files to:"
        ds.press_key(view, "c", lambda: ds.shown_window(chooser_title), "the folder picker", modifiers=("Control_L",))
        chooser = ds.showing_window(chooser_title)
        over_its_window(chooser, window, "the folder picker")
        ds.press_key(ds.finder(chooser, "push button", "Cancel"), "Escape", lambda: not ds.titled(chooser_title),
                     "the picker dismissed")
        no_critical(host)

        # File > Close through its accessibility action ends the program, without a critical.
        # The window goes first; its program ends after. (A try made once it went finds no bar.)
        ds.choose(lambda: now(window), "File", "Close", lambda: host.poll() is not None, "the program ended",
                  landed=lambda: not ds.shows(window))
        assert host.wait(WAIT) == 0, (host.returncode, scene.console()[-3000:])
        assert "-CRITICAL" not in scene.console(), scene.console()[-3000:]
        assert victim in listing(model, "/Audio Tracks"), listing(model, "/Audio Tracks")


# ---- The finished transfer dialog

def songs(names):
    folder = os.path.join(work, "music")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"\x55" * 20000)
        paths.append(path)
    return paths


def logs():
    launcher = os.path.join(build, "tools", "bin", "ferrowcbim")
    with scene:
        scene.install(web=False)
        scene.start_manager({"model": "Zuri 20", "device_id": "LOG-1", "launcher_suffix": "cbim",
                             "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}})
        run = scene.start([launcher] + songs(["Band - One.mp3"]), dict(env, G_DEBUG="fatal-criticals"))
        dialog = ds.wait_until(lambda: next((w for w in ds.frames() if w.get_name().endswith("complete.")), None),
                               WAIT, "the finished transfer dialog")
        title = dialog.get_name()
        app = dialog.get_parent()
        dialog = ds.showing_window(title)
        ds.wait_until(lambda: ds.found(dialog, "push button", "View Logs"), WAIT, "the View Logs button")
        button = ds.finder(dialog, "push button", "View Logs")
        # By a click: the menu opens at it.
        items = ds.click(button, lambda: popup_items(app, title), "the logs' menu by a click",
                         undo=lambda: ds.close_popups(app, title), state=lambda: scene.console()[-1500:])
        names = [n.get_name() for n in items]
        assert names and all(names), names
        spot = box_of(button)
        menu = box_of(items[0].get_parent())
        assert abs(menu.x - (spot.x + spot.width // 2)) < spot.width and abs(menu.y - spot.y) < 3 * spot.height, \
            ((menu.x, menu.y), (spot.x, spot.y, spot.width, spot.height))
        ds.screenshot(os.path.join(shots, "modal-logs-menu.png"))
        ds.close_popups(app, title)
        # By the keyboard: the same menu, under the button.
        items = ds.press_key(button, "space", lambda: popup_items(app, title), "the logs' menu by the keyboard",
                             state=lambda: scene.console()[-1500:])
        assert [n.get_name() for n in items] == names, ([n.get_name() for n in items], names)
        menu = box_of(items[0].get_parent())
        assert abs(menu.y - (spot.y + spot.height)) < spot.height and abs(menu.x - spot.x) < spot.width, \
            ((menu.x, menu.y), (spot.x, spot.y, spot.width, spot.height))
        ds.close_popups(app, title)
        assert run.poll() is None, scene.console()[-3000:]
        # The dialog goes first; its program ends after.
        ds.press(ds.finder(dialog, "push button", "Close"), lambda: run.poll() is not None, "the program ended",
                 landed=lambda: not ds.shows(dialog))
        assert run.wait(WAIT) == 0, scene.console()[-3000:]
        assert "-CRITICAL" not in scene.console(), scene.console()[-3000:]


# ---- The Manager's option sheet and its account dialog

def manager():
    with scene:
        scene.install("--result", str(0x20000000 | 0x20000 | 0x2000))
        bus = ds.dbus.SessionBus()
        watcher = ds.Watcher(bus)
        scene.start_manager({"model": "Dovev", "open": False, "verify_model": 1}, arguments=(),
                            env=dict(env, G_DEBUG="fatal-criticals"))
        ds.wait_until(lambda: len(watcher.items) >= 2, WAIT, "two tray icons")
        dovev = next(i for i in (ds.Item(bus, name, path) for name, path in watcher.items)
                     if str(i.prop("Title")).endswith("Dovev"))
        dovev.click("Pemmet Manager Options...", lambda: ds.shown_window("Pemmet Manager Options"), "the options sheet")
        sheet = ds.showing_window("Pemmet Manager Options")
        ds.switch_page(sheet, "Zintaro HTTP Options")
        ds.wait_until(lambda: ds.found(sheet, "push button", "Add"), WAIT, "the Add button")
        ds.click(ds.finder(sheet, "push button", "Add"), lambda: ds.shown_window("Remote Access Account"),
                 "the account dialog")
        account = ds.showing_window("Remote Access Account")
        over_its_window(account, sheet, "the account dialog")
        ds.screenshot(os.path.join(shots, "modal-manager-account.png"))
        clicked_in_vain(ds.finder(sheet, "push button", "Cancel"), "the sheet's Cancel under the account dialog")

        def field(index):
            return [n for n in ds.descendants(now(account)) if n.get_role_name() in ("text", "password text")][index]
        ds.type_into(field(0), "visitor")
        ds.type_into(field(1), "secret")
        ds.wait_until(lambda: ds.text_of(field(0)) == "visitor", WAIT, "the name typed")
        ds.press(ds.finder(account, "push button", "OK"), lambda: not ds.titled("Remote Access Account"),
                 "the account dialog closed")
        assert ds.titled("Pemmet Manager Options"), "the sheet closed by the click made under the account dialog"
        accounts = next(n for n in ds.descendants(now(sheet)) if n.get_role_name() in ("table", "tree table"))
        ds.wait_until(lambda: "visitor" in [r[0] for r in ds.table(accounts)[1]], WAIT, "the account listed",
                      state=lambda: (ds.table(accounts)[1], [w.get_name() for w in ds.frames()]))
        assert ds.titled("Pemmet Manager Options"), [w.get_name() for w in ds.frames()]
        ds.press(lambda: ds.find(sheet, "push button", "Cancel"), lambda: not ds.titled("Pemmet Manager Options"),
                 "the sheet closed")
        assert scene.manager.poll() is None, scene.console()[-3000:]
        assert "-CRITICAL" not in scene.console(), scene.console()[-3000:]


def run():
    {"dovev": lambda: folders("Dovev"), "zezuv": lambda: folders("Zezuv"), "logs": logs, "manager": manager}[part]()


ds.main_guard(run)
