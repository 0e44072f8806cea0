"""The desktop the tests run on: a StatusNotifierWatcher of their own on the private session bus, the
accessibility bus to find and work windows, and screenshots of the X screen.

Run inside xvfb-run and dbus-run-session (run-desktop.sh starts them)."""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from free_port import free_port  # noqa: E402,F401 (the scenarios call ds.free_port)

DBusGMainLoop(set_as_default=True)

WATCHER = "org.kde.StatusNotifierWatcher"
DBUSMENU = "com.canonical.dbusmenu"
PATIENCE = 5.0  # how long a gesture's state is first waited for before the gesture is made again (doubling)
HANG = 120.0  # the bound of every gesture's wait: only a hang reaches it


class Watcher(dbus.service.Object):
    """Keeps the items that register, and says a host is there so that indicators show as items."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (bus name, object path)
        dbus.service.Object.__init__(self, dbus.service.BusName(WATCHER, bus), "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        # An item registers again when its menu or picture changes.
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(["%s%s" % item for item in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


NOTIFICATIONS = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    """A notification server of the test's own: keeps the (summary, body) of every notice shown, and the
    application name each came with."""

    def __init__(self, bus):
        self.shown = []
        self.applications = []
        dbus.service.Object.__init__(self, dbus.service.BusName(NOTIFICATIONS, bus), "/org/freedesktop/Notifications")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.shown.append((str(summary), str(body)))
        self.applications.append(str(app))
        return dbus.UInt32(len(self.shown))

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, notice):
        pass

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "ferrow", "1", "1.2")


def spin(seconds=0.05):
    """Lets the bus and the loop work for a moment."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_until(check, timeout=120.0, what="condition", state=None):
    """Waits until check() gives a true value and returns it; a check that finds no node yet (an
    AssertionError or a bus error) is tried again. The time-out only bounds a failure: on a loaded machine
    the programs may take many times their usual time. On a time-out, state() (when given) says what was
    seen instead."""
    end = time.monotonic() + timeout
    missing = None
    while time.monotonic() < end:
        try:
            value = check()
        except (AssertionError, GLib.Error) as e:  # not there yet: a window's parts reach the bus after it
            value, missing = None, e
        if value:
            return value
        spin(0.05)
    seen = "" if missing is None else "; last: " + str(missing)
    if state is not None:
        try:
            seen += "; seen: " + str(state())
        except Exception as e:  # noqa: BLE001 (the state is only told)
            seen += "; state unreadable: " + repr(e)
    raise AssertionError("timed out waiting for " + what + seen)


def wait_for(lookup, timeout=120.0, what="value", state=None):
    """Waits until lookup() finds something (any value but None, so also 0 or an empty text) and
    returns it."""
    found_value = []

    def ready():
        value = lookup()
        if value is None:
            return False
        found_value[:] = [value]
        return True

    wait_until(ready, timeout, what, state)
    return found_value[0]


class Item:
    """One registered StatusNotifierItem and its dbusmenu."""

    def __init__(self, bus, name, path):
        self.proxy = bus.get_object(name, path)
        self.bus = bus
        self.name = name

    def prop(self, key):
        return self.proxy.Get("org.kde.StatusNotifierItem", key, dbus_interface=dbus.PROPERTIES_IFACE)

    def layout(self):
        """The menu object, its layout's revision and the entries of its top level: [(id, label, enabled,
        toggle state, kind)]."""
        menu = self.bus.get_object(self.name, self.prop("Menu"))
        revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU)
        entries = []
        for child in layout[2]:
            item_id, props = int(child[0]), child[1]
            entries.append((item_id, str(props.get("label", "")).replace("_", ""), bool(props.get("enabled", True)),
                            int(props.get("toggle-state", -1)), str(props.get("type", "standard"))))
        return menu, int(revision), entries

    def menu(self):
        """[(id, label, enabled, toggle state, kind)] of the top level."""
        return self.layout()[2]

    def click(self, label, done, what=None, landed=None, patience=PATIENCE):
        """Clicks the item of that label to reach done(): clicked again while done() is absent (the menu
        read again: it is made anew when the icon changes, and a click on an item of the old one is
        lost); landed() (when given) is the click's first effect, after which only done() is waited for.
        A grey item is waited for on the first try; on a later one it is the state an earlier click
        brought, and it is left. done None: an item whose click shows nothing to wait for (one refused
        while a box is open), clicked once. Returns done()'s value."""
        tries = [0]

        def read():
            menu, revision, entries = self.layout()
            entry = next((e for e in entries if e[1] == label), None)
            if entry is None:
                raise AssertionError("no menu item " + label + " in " + repr(entries))
            return menu, revision, entry

        def make():
            tries[0] += 1
            if tries[0] == 1:
                # The menu's new layout reaches the bus after the state it shows (sent when idle).
                wait_until(lambda: read()[2][2], HANG, label + " enabled", state=self.menu)
            menu, _, entry = read()
            if not entry[2]:
                return
            try:
                menu.Event(dbus.Int32(entry[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                           dbus_interface=DBUSMENU)
            except dbus.exceptions.DBusException:
                return

        if done is None:
            make()
            return None
        return until(done, what or "the menu item " + label + " clicked", make, landed=landed, patience=patience)


# ---- Accessibility


def frames(app_name=None):
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or (app_name and app.get_name() != app_name):
            continue
        for k in range(app.get_child_count()):
            window = app.get_child_at_index(k)
            if window is not None:
                found.append(window)
    return found


def shown_window(title):
    """The window of that title on the screen, or None."""
    for w in frames():
        try:
            if w.get_name() == title and w.get_state_set().contains(Atspi.StateType.SHOWING):
                return w
        except GLib.Error:
            pass  # a window that went away meanwhile
    return None


def window(title, timeout=120.0):
    try:
        return wait_until(lambda: shown_window(title), timeout, "window " + title)
    except AssertionError:
        raise AssertionError("no window %r among %r" % (title, [(w.get_name(), w.get_role_name()) for w in frames()]))


def titled(title):
    """Whether a window has that title (one that goes away while it is asked has none)."""
    try:
        return any(w.get_name() == title for w in frames())
    except GLib.Error:
        return True


def shown_alert():
    """The message box on the screen, or None."""
    for w in frames():
        try:
            if w.get_role_name() == "alert" and w.get_state_set().contains(Atspi.StateType.SHOWING):
                return w
        except GLib.Error:
            pass  # a window that went away meanwhile
    return None


def alert(timeout=120.0):
    """The message box on the screen."""
    try:
        return wait_until(shown_alert, timeout, "a message box")
    except AssertionError:
        raise AssertionError("no message box among %r" % [(w.get_name(), w.get_role_name()) for w in frames()])


def descendants(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:  # gone while it was read
            continue
        if child is None:
            continue
        yield child
        yield from descendants(child)


def _window(root):
    """The window a lookup is below: a node, or a function that finds it again (None while it is not
    there)."""
    window = _node(root)
    if window is None:
        raise AssertionError("the window is not there")
    return window


def find(root, role, name=None, index=0, showing=True):
    """The index-th node of the role (and name) below root (a node, or a function that finds it)."""
    root = _window(root)
    matches = []
    for node in descendants(root):
        try:
            if node.get_role_name() != role or (name is not None and node.get_name() != name):
                continue
            if showing and not node.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
        except GLib.Error:
            continue
        matches.append(node)
    if index >= len(matches):
        raise AssertionError("no %s %r (#%d) in %s" % (role, name, index, root.get_name()))
    return matches[index]


def finder(root, role, name=None, index=0, showing=True):
    """A function that finds the node below root (find) again at each call: the target of an action,
    which a window that makes its controls anew between two tries would otherwise leave defunct. root
    is a window node, or a function that finds it (showing_window, shown_alert), found again too."""
    return lambda: find(root, role, name, index, showing)


def showing_window(title):
    """A function that finds the window of that title (or whose title passes title(), for a window that
    retitles itself) on the screen at each call: the window a check or an action is below, as it stands
    then; None while there is none."""
    if not callable(title):
        return lambda: shown_window(title)

    def lookup():
        for w in frames():
            try:
                if title(w.get_name()) and w.get_state_set().contains(Atspi.StateType.SHOWING):
                    return w
            except GLib.Error:
                pass  # a window that went away meanwhile
        return None
    return lookup


def shows(root, state=None):
    """Whether the window (a node, or a function that finds it) is on the screen now; with state, whether
    it also has that state."""
    try:
        window = _node(root)
    except (AssertionError, GLib.Error):
        return False
    return window is not None and has_state(window, Atspi.StateType.SHOWING) and (
        state is None or has_state(window, state))


def named(items, name):
    """A function that picks the node of that name among items(), read again at each call (a menu's items
    made anew)."""
    def pick():
        for node in items():
            if node.get_name() == name:
                return node
        raise AssertionError("no item %s" % name)
    return pick


def type_into(node, text):
    """Sets the text of an entry, again while the entry does not read it (a password entry reads as
    many bullets as it holds characters)."""
    hidden = node.get_role_name() == "password text"

    def make():
        node.get_editable_text_iface().set_text_contents(text)

    def typed():
        held = text_of(node)
        return len(held) == len(text) if hidden else held == text

    until(typed, "the text %r typed" % text, make, state=lambda: text_of(node))


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count())


def label_texts(root):
    return [n.get_name() for n in descendants(_window(root)) if n.get_role_name() == "label"]


def texts_when(root, check, what="the texts"):
    """The label texts below root once check(texts) holds: a window's labels reach the accessibility
    bus after the window itself."""
    seen = []

    def ready():
        seen[:] = [label_texts(root)]
        return check(seen[0])

    wait_until(ready, what=what, state=lambda: label_texts(root))
    return seen[0]


def switch_page(root, title):
    """Shows the page of the notebook below root, again while its tab is not the selected one."""
    def tab():
        tabs = find(root, "page tab list")
        for i in range(tabs.get_child_count()):
            page = tabs.get_child_at_index(i)
            if page is not None and page.get_name() == title:
                return tabs, i, page
        raise AssertionError("no page " + title)

    def make():
        tabs, i, _ = tab()
        tabs.get_selection_iface().select_child(i)

    until(lambda: has_state(tab()[2], Atspi.StateType.SELECTED), "the page " + title + " shown", make)


def screenshot(path):
    spin(0.4)  # the window draws itself first
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])


def private_world(build, prefix):
    """A temporary folder and the environment of a private installation in it (settings, the user's
    desktop configuration, working folders, runtime folder, object names); the screenshot folder of the
    build."""
    work = tempfile.mkdtemp(prefix="desktop-%s-" % prefix)
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, FERROW_SETTINGS_ROOT=os.path.join(work, "settings"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data-home"),
               FERROW_NAME_PREFIX="%s%d" % (prefix, os.getpid()))
    shots = os.path.join(build, "desktop-screenshots")
    os.makedirs(shots, exist_ok=True)
    return work, env, shots


def own_port(setup, env):
    """Sets the web server's port of the private installation to a free one and returns it."""
    port = free_port()
    subprocess.run([setup, "--edition", "pemdok", "set", "Skr_PortF", "--dword", str(port)], env=env, check=True)
    return port


def run_serving(command, env):
    """Runs a program to its end while the test's bus objects (watcher, notices) go on answering: the
    program may wait for a Manager that waits for them. Its exit status and what it printed."""
    with tempfile.TemporaryFile("w+") as out:
        program = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_until(lambda: program.poll() is not None, what="the end of " + os.path.basename(command[0]))
        out.seek(0)
        return program.returncode, out.read()


def start(command, env, log):
    return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def main_guard(run):
    try:
        run()
    except AssertionError as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
    sys.exit(0)



# ---- The folder window's list and tree


# The in-memory player with a track database (FERROW_MANAGER_FIXTURE of pemdok-fixture).
DATABASE_PLAYER = {
    "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
    "capabilities": {"HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                     "HasPlaylists": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1},
    "tracks": [
        {"id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1,
         "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3"},
        {"id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2,
         "length": 3725, "bitrate": 128, "samplerate": 48000, "size": 1048576, "codec": "wma"},
        {"id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3,
         "length": 65, "samplerate": 22050, "size": 500}],
    "playlists": [{"name": "Mix", "tracks": [7, 5]}],
    "queue": [5], "launcher_suffix": "cbim"}


class TableChanged(Exception):
    """The window changed a table's columns while it was read."""


def read_table(view):
    t = view.get_table_iface()
    columns = t.get_n_columns()
    headings = [t.get_column_header(c).get_name() for c in range(columns)]
    rows = [[t.get_accessible_at(r, c).get_name() for c in range(columns)] for r in range(t.get_n_rows())]
    # Each call is an answer of its own: the window may show another folder between them.
    if t.get_n_columns() != columns:
        raise TableChanged()
    return headings, rows


def table(view):
    """The column headings and the rows' texts of a tree view (read again when the window replaced its
    rows or columns while they were read)."""
    end = time.monotonic() + 120
    while time.monotonic() < end:
        try:
            return read_table(view)
        except (GLib.Error, AttributeError, TableChanged):
            spin(0.1)
    return read_table(view)


def center(node):
    """The middle of a node on the screen, once it is laid out and shown (a row of a list just made
    has no place yet)."""
    return place(node)


# ---- Gestures made where their target stands now, made again when their state does not come


def _node(target):
    """A target is a node, or a function that finds it (called again for each reading: a list filled
    again, or a menu made anew, has new nodes)."""
    return target() if callable(target) else target


def _box(node):
    """The node's box on the screen while it shows there, else None (a cell not laid out yet has no
    place: its extents are empty or the lowest integers)."""
    if node is None or not has_state(node, Atspi.StateType.SHOWING):
        return None
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    root = Gdk.get_default_root_window()
    if box.width <= 0 or box.height <= 0 or not (0 <= box.x < root.get_width() and 0 <= box.y < root.get_height()):
        return None
    return box


def _same(a, b):
    return a is not None and b is not None and (a.x, a.y, a.width, a.height) == (b.x, b.y, b.width, b.height)


def place(target, at=None, what=None, timeout=HANG):
    """The point of the screen a gesture on the target goes to, once the window has settled there: the
    node shows and two readings of its box agree. at(box) picks the point (default: the middle)."""
    last = [None]

    def settled():
        box = _box(_node(target))
        agreed = _same(box, last[0])
        last[0] = box
        return box if agreed else None

    def told():
        node = _node(target)
        return "%s at %s" % (node.get_name() if node is not None else None, _box_text(last[0]))

    box = wait_until(settled, timeout, (what or "the target") + " settled on the screen", state=told)
    return at(box) if at is not None else (box.x + box.width // 2, box.y + box.height // 2)


def _box_text(box):
    return None if box is None else (box.x, box.y, box.width, box.height)


def _holds(check):
    """check()'s value; False while it finds no node yet."""
    try:
        return check()
    except (AssertionError, GLib.Error):
        return False


def _within(check, seconds):
    """check()'s first true value within the seconds, else None."""
    end = time.monotonic() + seconds
    while True:
        value = _holds(check)
        if value:
            return value
        if time.monotonic() >= end:
            return None
        spin(0.05)


MODIFIER_BITS = {"Shift_L": 1 << 0, "Control_L": 1 << 2, "Alt_L": 1 << 3}


def modifiers_held():
    """The modifier keys' mask as the X server has it."""
    pointer()
    return _pointer[0].mask()[2]


def _keycode(name):
    keymap = Gdk.Keymap.get_for_display(Gdk.Display.get_default())
    return keymap.get_entries_for_keyval(Gdk.keyval_from_name(name))[1][0].keycode


def holding(modifiers, action):
    """Does action() while the modifier keys (Shift_L, Control_L, Alt_L; one name or several) are held
    down, each waited for until the X server has it down, and let go after."""
    if isinstance(modifiers, str):
        modifiers = (modifiers,)
    held = 0
    try:
        for name in modifiers:
            Atspi.generate_keyboard_event(_keycode(name), None, Atspi.KeySynthType.PRESS)
            held |= MODIFIER_BITS[name]
            wait_until(lambda: modifiers_held() & held == held, what=name + " held", state=modifiers_held)
        return action()
    finally:
        for name in reversed(modifiers):
            Atspi.generate_keyboard_event(_keycode(name), None, Atspi.KeySynthType.RELEASE)
        wait_until(lambda: modifiers_held() & held == 0, what="the modifiers let go", state=modifiers_held)


def _pointer_to(x, y, held=False, what="the pointer there"):
    Atspi.generate_mouse_event(x, y, "abs")
    _pointer_at(x, y, held, what)


_last_release = [0.0, None]  # when and where a button was last let go


def _released(x, y):
    _last_release[:] = [time.monotonic(), (x, y)]


def _apart(x, y):
    """Lets a press there wait until it makes no double click with the button's last release (GTK's
    default: within 400 ms and 5 pixels)."""
    when, point = _last_release
    if point is not None and abs(x - point[0]) <= 5 and abs(y - point[1]) <= 5:
        spin(max(when + 0.5 - time.monotonic(), 0))


def until(done, what, make, state=None, landed=None, undo=None, before=None, patience=PATIENCE):
    """Makes the gesture (make()) until done() holds, as a person tries again: after each one done() is
    waited for a while (patience, doubling), and while it is absent the gesture is made again, once
    undo() (when given) took back what a gesture that missed did; before() (when given) runs ahead of
    each (opens the menu an item is in, say). landed() (when given) tells that the gesture reached its
    target: from then on only its state is waited for. Returns done()'s value; the bound of it all only
    catches a hang."""
    end = time.monotonic() + HANG
    wait, tries = patience, 0
    while True:
        value = _holds(done)
        if value:
            return value
        if time.monotonic() >= end:
            break
        if tries:
            print("made again (try %d): %s" % (tries + 1, what), file=sys.stderr, flush=True)
        if before is not None:
            before()
        make()
        tries += 1
        seen = _within(lambda: _holds(done) or (landed is not None and _holds(landed) and "landed"),
                       min(wait, end - time.monotonic()))
        if seen == "landed":
            return wait_until(done, max(end - time.monotonic(), 1.0), what, state)
        if seen:
            return seen
        value = _holds(done)
        if value:
            return value
        if undo is not None:
            undo()
        wait *= 2
    told = ""
    if state is not None:
        try:
            told = "; seen: " + str(state())
        except Exception as e:  # noqa: BLE001 (the state is only told)
            told = "; state unreadable: " + repr(e)
    raise AssertionError("timed out waiting for %s after %d tries%s" % (what, tries, told))


def click(target, done, what, button=1, double=False, modifiers=(), at=None, landed=None, undo=None, before=None,
          state=None, patience=PATIENCE):
    """A click of the button (1 left, 3 right; double: a double click), the modifier keys held, on the
    target where it stands now (place), made to reach done(): made again while done() is absent (the
    place read again), undo() first when given (a menu that opened elsewhere closed, say). Returns
    done()'s value."""
    event = "b%d%s" % (button, "d" if double else "c")

    def make():
        x, y = place(target, at, what)
        _pointer_to(x, y)
        _apart(x, y)
        holding(modifiers, lambda: Atspi.generate_mouse_event(x, y, event))
        _released(x, y)

    return until(done, what, make, state, landed, undo, before, patience)


def close_popups(app, keep):
    """Closes with Escape the menus the application shows in windows other than the one titled keep:
    what a right click that missed opened."""
    def popups():
        return [w for w in frames() if w.get_parent() == app and w.get_name() != keep and
                has_state(w, Atspi.StateType.SHOWING) and
                any(n.get_role_name() == "menu item" for n in descendants(w))]
    if _holds(popups):
        key("Escape")
        wait_until(lambda: not popups(), what="the popup closed", state=lambda: [w.get_name() for w in popups()])


def press_key(node, name, done, what, modifiers=(), landed=None, state=None, patience=3 * PATIENCE):
    """A key (with the modifier keys held) typed into the node once it is given the focus and seen
    focused (the pointer moved onto it when it gets none); typed again while done() is absent. Returns
    done()'s value."""
    def make():
        if not focus(node):
            # Without a window manager the keys go to the window under the pointer.
            _pointer_to(*place(node, what=what))
            wait_until(lambda: focus(node), what=what + ": the focus", state=lambda: _node(node).get_name())
        holding(modifiers, lambda: key(name))

    return until(done, what, make, state, landed, patience=patience)


def focus(node):
    """Gives the node the keyboard's focus; whether it has it."""
    node = _node(node)
    if has_state(node, Atspi.StateType.FOCUSED):
        return True
    node.get_component_iface().grab_focus()
    return bool(_within(lambda: has_state(node, Atspi.StateType.FOCUSED), 1.0))


_last_pick = None


def pick(view, name, column=0):
    """Clicks a row of the view until it is the one selected, and gives the list the focus. A click
    where the last pick clicked goes a quarter of the cell's width aside: two picks of one row in quick
    succession would otherwise make a double click, which opens the row."""
    def aside(box):
        global _last_pick
        x, y = box.x + box.width // 2, box.y + box.height // 2
        if _last_pick is not None and abs(x - _last_pick[0]) <= 10 and abs(y - _last_pick[1]) <= 10:
            x -= max(box.width // 4, 11)
        _last_pick = (x, y)
        return x, y

    def alone():
        return has_state(cell(view, name, column), Atspi.StateType.SELECTED) and \
            len(view.get_table_iface().get_selected_rows()) == 1

    click(lambda: cell(view, name, column), alone, "the row %s selected" % name, at=aside, state=lambda: seen(rows=view))
    wait_until(lambda: focus(view), what="the list focused")


def open_folder(tree, name):
    """Clicks a folder of the tree until the window shows it (its title); a click that selected the
    folder's row is waited on, never made again."""
    return click(lambda: cell(tree, name), lambda: shown_window(name), "the folder %s opened" % name,
                 landed=lambda: has_state(cell(tree, name), Atspi.StateType.SELECTED),
                 state=lambda: seen(tree=tree))


def cell(view, name, column=0):
    """The cell of a row, found by its text in `column`, once the row is there: a list filled again (after
    a drop or a refresh) gets its rows one by one."""
    def lookup():
        t = view.get_table_iface()
        for r in range(t.get_n_rows()):
            node = t.get_accessible_at(r, column)
            if node is not None and node.get_name() == name:
                return node
        return None

    return wait_for(lookup, what="the row " + name, state=lambda: seen(rows=view))


def selected_rows(view):
    """The first cells' texts of the rows a view shows selected."""
    t = view.get_table_iface()
    cells = [t.get_accessible_at(r, 0) for r in range(t.get_n_rows())]
    return [c.get_name() for c in cells if c is not None and has_state(c, Atspi.StateType.SELECTED)]


def seen(**views):
    """What a failed wait in a window prints: the windows' titles, the rows of each view named and the
    ones it shows selected."""
    try:
        titles = [w.get_name() for w in frames()]
    except GLib.Error:
        titles = "?"
    shown = {}
    for name, view in views.items():
        shown[name] = table(view)[1]
        try:
            shown[name + " selected"] = selected_rows(view)
        except (GLib.Error, AttributeError):
            shown[name + " selected"] = "?"
    return dict(windows=titles, **shown)


def found(root, role, name):
    try:
        return find(root, role, name)
    except AssertionError:
        return None


_x11 = []


def xlib():
    """libX11, its calls the scenarios make declared once (a window's id is an unsigned long, a display
    a pointer)."""
    if _x11:
        return _x11[0]
    x11 = ctypes.CDLL("libX11.so.6")
    display, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
    x11.XOpenDisplay.restype = display
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [display]
    x11.XDefaultRootWindow.restype = window
    x11.XDefaultRootWindow.argtypes = [display]
    x11.XCreateSimpleWindow.restype = window
    x11.XCreateSimpleWindow.argtypes = [display, window] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
        [ctypes.c_ulong] * 2
    x11.XInternAtom.restype = atom
    x11.XInternAtom.argtypes = [display, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [display, window, atom, atom, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_int]
    x11.XSelectInput.argtypes = [display, window, ctypes.c_long]
    x11.XResizeWindow.argtypes = [display, window, ctypes.c_uint, ctypes.c_uint]
    x11.XQueryPointer.argtypes = [display, window] + [ctypes.c_void_p] * 7
    x11.XFlush.argtypes = [display]
    x11.XSync.argtypes = [display, ctypes.c_int]
    x11.XPending.argtypes = [display]
    x11.XNextEvent.argtypes = [display, ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    _x11.append(x11)
    return x11


class _Pointer:
    """The pointer as the X server reports it: position, buttons held, and the name of the cursor shown
    (a drag shows "dnd-none" until a target accepts it, then the accepted action's cursor)."""

    class CursorImage(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                    ("name", ctypes.c_char_p)]

    def __init__(self):
        self.x11 = xlib()
        self.fixes = ctypes.CDLL("libXfixes.so.3")
        self.fixes.XFixesGetCursorImage.restype = ctypes.POINTER(self.CursorImage)
        self.fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("the X display cannot be opened")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def mask(self):
        """(x, y, the mask of the keys and buttons held)."""
        window, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, wx, wy, mask = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        self.x11.XQueryPointer(self.display, self.root, ctypes.byref(window), ctypes.byref(child), ctypes.byref(x),
                               ctypes.byref(y), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return x.value, y.value, mask.value

    def state(self):
        """(x, y, button 1 held, cursor name)."""
        x, y, mask = self.mask()
        image = self.fixes.XFixesGetCursorImage(self.display)
        name = ""
        if image:
            name = (image.contents.name or b"").decode()
            self.x11.XFree(image)
        return x, y, bool(mask & (1 << 8)), name


_pointer = []


def pointer():
    if not _pointer:
        _pointer.append(_Pointer())
    return _pointer[0].state()


def _pointer_at(x, y, held, what):
    wait_until(lambda: pointer()[:3] == (x, y, held), what=what, state=pointer)


def _inside(point, target):
    box = _box(_node(target))
    return box is not None and box.x <= point[0] < box.x + box.width and box.y <= point[1] < box.y + box.height


def let_go(point):
    Atspi.generate_mouse_event(point[0], point[1], "b1r")
    _pointer_at(point[0], point[1], False, "the button let go")
    _released(*point)


def _press(x, y, what):
    """The button pressed there and held (no double click with the last release)."""
    _pointer_to(x, y, False, "the pointer at " + what)
    _apart(x, y)
    Atspi.generate_mouse_event(x, y, "b1p")
    _pointer_at(x, y, True, "the button held at " + what)


def drag_out(source, at=None, what="the drag", patience=PATIENCE):
    """Presses the button on the source where it stands now (place) and drags to the screen's corner,
    where no window takes drops, until the cursor says so. Each step waits until the X server reports
    the pointer there. A press that missed the source (it moved meanwhile) or started no drag is let go
    and made again."""
    root = Gdk.get_default_root_window()
    corner = root.get_width() - 1, root.get_height() - 1
    end = time.monotonic() + HANG
    wait = patience
    while time.monotonic() < end:
        sx, sy = place(source, at, what + "'s source")
        _press(sx, sy, "the drag's start")
        if not _inside((sx, sy), source):
            let_go((sx, sy))
            continue
        for step in range(1, 21):
            x, y = sx + (corner[0] - sx) * step // 20, sy + (corner[1] - sy) * step // 20
            _pointer_to(x, y, True, "the pointer at %d,%d in the drag" % (x, y))
        if _within(lambda: pointer()[3] == "dnd-none", wait):
            return
        let_go(corner)  # no drag: nothing there takes a drop
        wait *= 2
    raise AssertionError("no drag started from %s; the pointer: %s" % (what, pointer()))


def over(target, accepted=True, at=None, what="the drop's target"):
    """Moves the dragged pointer onto the target where it stands now, again while it moves, until the
    cursor says that the drop is accepted there (or refused, accepted False). Returns the point."""
    def there():
        x, y = place(target, at, what)
        if pointer()[:2] != (x, y):
            _pointer_to(x, y, True, "the pointer on " + what)
        name = pointer()[3]
        return (x, y) if name.startswith("dnd-") and (name != "dnd-none") == accepted else None

    return wait_until(there, HANG, "the drop %s on %s" % ("accepted" if accepted else "refused", what),
                      state=pointer)


def drag(source, target, done=None, what="the drop", source_at=None, target_at=None, hovering=None, before=None,
         patience=2 * PATIENCE):
    """A drag with the mouse from the source onto the target, each where it stands now (nodes, or
    functions that find them; at(box) picks a point other than the middle). The button is let go once
    the cursor shows that the target accepts the drop at its place (hovering(), when given, runs
    first). Made again while done() (when given) is absent, before() (when given) ahead of each (the
    rows dragged selected again, say); done()'s value is returned."""
    def make():
        drag_out(source, source_at, what)
        point = over(target, True, target_at, what)
        if hovering is not None:
            hovering()
        let_go(point)

    if done is None:
        if before is not None:
            before()
        make()
        return None
    return until(done, what, make, before=before, patience=patience)


def slide(node, to, done, what, at=None):
    """The button held on the middle of the node (or at(box): a slider, a heading or its edge: no drag
    and drop) where it stands now, moved to to(box) and let go there, in steps, each waited for where the
    X server reports the pointer; made again while done() is absent."""
    def make():
        box = place(node, lambda found: found, what)
        sx, sy = at(box) if at is not None else (box.x + box.width // 2, box.y + box.height // 2)
        tx, ty = to(box)
        _press(sx, sy, "the slide's start")
        for step in range(1, 11):
            _pointer_to(sx + (tx - sx) * step // 10, sy + (ty - sy) * step // 10, True, "the pointer in the slide")
        let_go((tx, ty))

    return until(done, what, make)


def key(name):
    Atspi.generate_keyboard_event(Gdk.keyval_from_name(name), None, Atspi.KeySynthType.SYM)
    spin(0.1)


def _live(node, sensitive=True):
    """Whether the node's widget is there (and, sensitive, takes actions), as the program says now (not
    the cache): a node of a bar or a list made anew meanwhile is defunct, and an action on it is lost."""
    try:
        node.clear_cache()
        states = node.get_state_set()
    except GLib.Error:
        return False
    if states.contains(Atspi.StateType.DEFUNCT):
        return False
    return not sensitive or states.contains(Atspi.StateType.SENSITIVE)


def _acting(target, pick, done, what, landed, undo, before, state, patience):
    """Calls the target's action that pick(action) chooses (its index) to reach done(), again while
    done() is absent, as until() makes a gesture again; the target is found again for each (a node, or a
    function that finds it). An action on a node that is defunct or grey (a bar made anew, a dialog
    closed) is lost: it is made again. landed() (when given) is the action's first effect (a prompt
    gone, a box shown, a check box's own state): once it holds only done() is waited for, so an action
    that must not be made twice (a toggle, a delete) is made again only while its first effect does not
    come. done None: an action whose effect shows nothing new (a refresh that reads the same rows again),
    made again only while it was lost."""
    # A node held from before the first try could not be found again once its window made it anew.
    if not callable(target):
        raise TypeError("the target of %s is a node: give a function that finds it (finder, named)" % what)
    reached = [False]
    lost_only = done is None
    if lost_only:
        done = lambda: reached[0]  # noqa: E731

    def make():
        reached[0] = False
        # (a target not there yet, or no longer: looked for a while, then its state waited for again)
        node = _within(lambda: _node(target), min(patience, 2.0))
        if not node or not _live(node):
            return
        action = node.get_action_iface()
        if action is not None:
            # An action on a node gone meanwhile says False (when the bridge still knows it) or nothing;
            # asked after the action, the program answers once it took it: a node still live had it.
            reached[0] = bool(action.do_action(pick(node, action))) and _live(node, sensitive=False)

    def taken():
        return (lost_only and reached[0]) or (landed is not None and landed())

    return until(done, what, make, state, taken, undo, before, patience)


def _named(names, first=False):
    """A pick of _acting: the first action of one of the names (first: else the node's first action)."""
    def pick(node, action):
        own = [action.get_action_name(i) for i in range(action.get_n_actions())]
        for i, name in enumerate(own):
            if name in names:
                return i
        if first and own:
            return 0
        raise AssertionError("no action %s of %s among %s" % ("/".join(names), node.get_name(), own))
    return pick


def press(target, done, what, landed=None, undo=None, before=None, state=None, patience=PATIENCE):
    """Presses a button, a check box or a popup's menu item through its action (click, press, activate
    or toggle; else its first) to reach done(): pressed again while done() is absent (see _acting:
    landed). Returns done()'s value."""
    return _acting(target, _named(("click", "press", "activate", "toggle"), first=True), done, what, landed,
                   undo, before, state, patience)


def act(target, name, done, what, landed=None, undo=None, before=None, state=None, patience=PATIENCE):
    """Calls the named action of the target (a row's activate, a tree row's expand or contract) to reach
    done(): called again while done() is absent (see _acting: landed). Returns done()'s value."""
    return _acting(target, _named((name,)), done, what, landed, undo, before, state, patience)


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def finish(programs, log, work):
    """Ends the programs a scenario started (the last first), shows the end of their log and removes
    the scenario's folder."""
    for program in reversed(programs):
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(HANG)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
    log.close()
    with open(log.name) as f:
        sys.stderr.write(f.read()[-3000:])
    shutil.rmtree(work, ignore_errors=True)


class Scenario:
    """The opening every scenario shares: a private installation (private_world), the programs it
    starts writing into one log, the Manager started on a player and waited for; at the end the programs
    ended, their log shown and the folder removed (finish). Used as a context manager."""

    def __init__(self, build, prefix):
        self.build = build
        self.work, self.env, self.shots = private_world(build, prefix)
        self.setup = os.path.join(build, "tools", "setup", "ferrow-setup")
        self.log = open(os.path.join(self.work, "programs.log"), "w")
        self.programs = []
        self.others = []  # ids of processes the programs started, killed at the end
        self.manager = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        finish(self.programs, self.log, self.work)
        for pid in self.others:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        return False

    def install(self, *arguments, web=True):
        """ferrow-setup install into the private installation; the web server on a free port of its own
        (returned), or off."""
        subprocess.run([self.setup, "--edition", "pemdok", "install", "--data-dir", os.path.join(self.work, "data")]
                       + list(arguments), env=self.env, check=True, stdout=subprocess.DEVNULL)
        if web:
            return own_port(self.setup, self.env)
        self.set_dword("Skr_Disable", 1)
        return None

    def set_dword(self, name, value):
        subprocess.run([self.setup, "--edition", "pemdok", "set", name, "--dword", str(value)], env=self.env,
                       check=True)

    def setting(self, name):
        out = subprocess.run([self.setup, "--edition", "pemdok", "get", name], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        return out.stdout.strip()

    def console(self):
        """What the programs printed so far."""
        with open(self.log.name) as f:
            return f.read()

    def dropped(self):
        """A check that holds once the test's drag source (drag_source.py) tells of one more drop taken
        than it told so far."""
        told = self.console().count("drag source: dropped\n")
        return lambda: self.console().count("drag source: dropped\n") > told

    def start(self, command, env=None):
        program = start(command, env or self.env, self.log)
        self.programs.append(program)
        return program

    def start_manager(self, player=None, variable="FERROW_MANAGER_FIXTURE", program="pemdok-fixture",
                      arguments=("--console",), env=None):
        """Starts the Manager (the player, when given, written as the fixture `variable` names) and waits
        until it says it runs."""
        env = dict(env or self.env)
        if player is not None:
            fixture = os.path.join(self.work, "player.json")
            with open(fixture, "w") as f:
                json.dump(player, f)
            env[variable] = fixture
        self.manager = self.start([os.path.join(self.build, "manager", program)] + list(arguments), env)
        wait_until(lambda: "is running." in self.console() or self.manager.poll() is not None, what="the Manager",
                   state=lambda: self.console()[-2000:])
        assert self.manager.poll() is None, "the Manager ended: " + self.console()[-2000:]
        return self.manager


def scenario(build, prefix):
    return Scenario(build, prefix)


# ---- The folder window's bars, columns and pixels


def status_texts(window):
    """The texts of the folder window's status bar."""
    return label_texts(find(window, "filler", "Status"))


def _bar_menu(window, top):
    """The menu bar's menu named `top` as it stands now, or None (the bar is a child of the window's
    outer box)."""
    try:
        root = _node(window)
        if root is None:  # the window is gone (a function that finds it found none)
            return None
        for box in descendants(root):
            if box.get_role_name() == "menu bar":
                return next((n for n in descendants(box) if n.get_role_name() == "menu" and n.get_name() == top), None)
    except GLib.Error:
        return None
    return None


def menu_bar_popup(window, top, timeout=HANG):
    """The popup of the menu bar named `top`, waited for."""
    return wait_until(lambda: _bar_menu(window, top), timeout, "the menu " + top)


def menu_bar_names(window, top):
    return [n.get_name() for n in descendants(menu_bar_popup(window, top)) if n.get_role_name() != "separator"]


def menu_bar_item(window, top, name):
    """The item of the menu bar's menu `top` on the bar that stands now, or None."""
    menu = _bar_menu(window, top)
    if menu is None:
        return None
    try:
        return next((n for n in descendants(menu)
                     if n.get_role_name() in ("menu item", "check menu item", "radio menu item") and
                     n.get_name() == name), None)
    except GLib.Error:
        return None


def choose(window, top, name, done, what=None, landed=None, state=None, patience=PATIENCE):
    """Chooses an item of the menu bar (its click action) to reach done(): chosen again while done() is
    absent, the item looked up for each try on the bar that stands now (the window makes its bar anew
    when an item becomes a check item or no longer is one); see _acting for landed. Returns done()'s
    value."""
    return _acting(lambda: menu_bar_item(window, top, name), _named(("click",)), done,
                   what or "%s > %s chosen" % (top, name), landed, None, None, state, patience)


def menu_item_state(window, top, name, state):
    """Whether the menu bar's item has the state; None while it is not found (the bar is made anew when
    an item becomes a check item or no longer is one, as Status Bar does)."""
    try:
        node = next((n for n in descendants(menu_bar_popup(window, top)) if n.get_name() == name), None)
        return None if node is None else has_state(node, state)
    except GLib.Error:
        return None


def status_bar_is(window, shown):
    """Whether the window's status bar is shown (or hidden) and View > Status Bar checked so: the model's
    state, read off the bar and the menu that stand now (the menu is made anew as the item's check comes
    and goes)."""
    bar = find(window, "filler", "Status", showing=False)
    return has_state(bar, Atspi.StateType.SHOWING) == shown and \
        menu_item_state(window, "View", "Status Bar", Atspi.StateType.CHECKED) is shown


def heading_room(view):
    """Each shown heading's width on the screen against the width its text needs in the font."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    t = view.get_table_iface()
    room = []
    for c in range(t.get_n_columns()):
        header = t.get_column_header(c)
        width = header.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width
        label = Gtk.Label(label=header.get_name())
        label.show()  # a hidden widget needs no width
        room.append((header.get_name(), width, label.get_preferred_width()[1]))
    return room


def pixel(x, y):
    """The colour of a point of the screen as (red, green, blue)."""
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(shot.get_pixels()[:3])


def resize(title, width, height):
    """Resizes the toplevel window of that title as a window manager would (there is none)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=120).stdout
    ids = [line.split()[0] for line in tree.splitlines() if ('"%s"' % title) in line and "1x1+" not in line]
    assert ids, "no window " + title
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    x11.XResizeWindow(display, int(ids[0], 16), width, height)
    x11.XCloseDisplay(display)  # flushes the request


def heading(view, name):
    """The column heading of that text of a tree view, once it is shown (None while it is not)."""
    try:
        t = view.get_table_iface()
        for c in range(t.get_n_columns()):
            header = t.get_column_header(c)
            if header is not None and header.get_name() == name and has_state(header, Atspi.StateType.SHOWING):
                return header
    except GLib.Error:
        return None
    return None


def heading_box(view, name):
    """Where the heading of that text stands on the screen now (x, y, width, height), waited for."""
    def placed():
        node = heading(view, name)
        if node is None:
            return None
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        return (box.x, box.y, box.width, box.height) if box.width > 0 and box.height > 0 else None
    return wait_until(placed, what="the heading %s shown" % name)
