"""Rows moved by a drag inside the folder window's list, and Enter on several rows, as a desktop user does
them with the pointer and the keys, on a player with a track database: a playlist's row dragged onto
another row goes before it, the dotted blue line along the top of the row under the pointer showing
where; Escape during the drag moves nothing; two rows of a playlist move together; the Active Queue's
rows move the same way, one at a time; Audio Tracks, which keeps its own order, refuses its own rows
(the no-drop cursor). Enter with two tracks selected runs the default action (here: queue on the
player, as a user can set it) on both. The player's order is read after each step with the
one-command host; each step waits on what the window or the player shows.

   shell_reorder_desktop.py BUILD_FOLDER"""

import ctypes
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "reorder")
work, env = scene.work, scene.env
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed
BLUE = (0, 0, 255)  # the insertion line's colour

ONE, TWO, THREE = "Ann - First - 01 - One", "Ann - Second - 02 - Two", "bob - First - 03 - Three"
PLAYER = dict(ds.DATABASE_PLAYER, playlists=[{"name": "Mix", "tracks": [7, 5, 6]}], queue=[5, 6])


def name_at(headings):
    """The column of the rows' names (a numbered folder's second), else the first."""
    return headings.index("Name") if "Name" in headings else 0


def names_in(path):
    """The names of a folder's rows as the one-command host lists them (the player's order)."""
    out = subprocess.run([shell, "--console", "--model", "Dovev", "ls", path], env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=WAIT)
    lines = [line.split("\t") for line in out.stdout.strip().split("\n")]
    at = name_at(lines[0])
    return [row[at] for row in lines[1:] if len(row) > at]


def shown_names(view):
    headings, rows = ds.table(view)
    at = name_at(headings)
    return [row[at] for row in rows]


def order_is(view, path, names):
    ds.wait_until(lambda: names_in(path) == names and shown_names(view) == names, WAIT, "the order %s" % names,
                  state=lambda: {"player": names_in(path), "window": shown_names(view)})


def name_cell(view, name):
    return ds.cell(view, name, name_at(ds.table(view)[0]))


def extents(node):
    return node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)


def line_on(view, name):
    """Whether the insertion line shows along the top of the row: blue points near the top edge of its
    name cell."""
    box = extents(name_cell(view, name))
    return any(ds.pixel(x, y) == BLUE for y in range(box.y - 2, box.y + 3) for x in range(box.x + 4, box.x + 12))


def low_in(view, name):
    """A point low in the row's name cell: the drag's picture of the row (the pointer at its middle) then
    leaves the row's top in sight."""
    box = extents(name_cell(view, name))
    return box.x + box.width // 2, box.y + box.height - 3


def to_corner(start):
    """Presses the button on the point and drags to the screen's corner, where nothing takes the drop,
    until the cursor says so (as ds.drag begins)."""
    sx, sy = start
    root = ds.Gdk.get_default_root_window()
    cx, cy = root.get_width() - 1, root.get_height() - 1
    Atspi.generate_mouse_event(sx, sy, "abs")
    ds.wait_until(lambda: ds.pointer()[:3] == (sx, sy, False), WAIT, "the pointer at the start", state=ds.pointer)
    Atspi.generate_mouse_event(sx, sy, "b1p")
    ds.wait_until(lambda: ds.pointer()[:3] == (sx, sy, True), WAIT, "the button held", state=ds.pointer)
    for step in range(1, 21):
        x, y = sx + (cx - sx) * step // 20, sy + (cy - sy) * step // 20
        Atspi.generate_mouse_event(x, y, "abs")
        ds.wait_until(lambda: ds.pointer()[:3] == (x, y, True), WAIT, "the pointer in the drag", state=ds.pointer)
    ds.wait_until(lambda: ds.pointer()[3] == "dnd-none", WAIT, "the drag over no target", state=ds.pointer)


def over(point, accepted):
    Atspi.generate_mouse_event(point[0], point[1], "abs")
    ds.wait_until(lambda: ds.pointer()[:3] == (point[0], point[1], True), WAIT, "the pointer there", state=ds.pointer)
    ds.wait_until(lambda: (ds.pointer()[3] != "dnd-none") == accepted and ds.pointer()[3].startswith("dnd-"), WAIT,
                  "the drop %s there" % ("accepted" if accepted else "refused"), state=ds.pointer)


def cancelled(point):
    """Escape ends the drag; the button is let go after."""
    ds.key("Escape")
    ds.wait_until(lambda: not ds.pointer()[3].startswith("dnd-"), WAIT, "the drag ended", state=ds.pointer)
    Atspi.generate_mouse_event(point[0], point[1], "b1r")
    ds.wait_until(lambda: not ds.pointer()[2], WAIT, "the button let go", state=ds.pointer)


def modifier_held(bit):
    """Whether the X server has the modifier of that mask bit down."""
    ds.pointer()
    x11 = ds._pointer[0]
    window, child = ctypes.c_ulong(), ctypes.c_ulong()
    x, y, wx, wy, mask = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
    x11.x11.XQueryPointer(x11.display, x11.root, ctypes.byref(window), ctypes.byref(child), ctypes.byref(x),
                          ctypes.byref(y), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
    return bool(mask.value & bit)


def select_two(window, view, first, second):
    """A click on the first row, then Shift+Down: the row below it (`second`) joins the selection. Each
    waits until the view has the selection (the status bar counts it)."""
    Atspi.generate_mouse_event(*ds.center(name_cell(view, first)), "b1c")
    counted(window, "1 file selected")
    view.get_component_iface().grab_focus()
    ds.wait_until(lambda: ds.has_state(view, Atspi.StateType.FOCUSED), WAIT, "the list focused")
    shift = ds.Gdk.Keymap.get_default().get_entries_for_keyval(ds.Gdk.KEY_Shift_L)[1][0].keycode
    Atspi.generate_keyboard_event(shift, None, Atspi.KeySynthType.PRESS)
    ds.wait_until(lambda: modifier_held(1), WAIT, "Shift held")
    ds.key("Down")
    Atspi.generate_keyboard_event(shift, None, Atspi.KeySynthType.RELEASE)
    ds.wait_until(lambda: not modifier_held(1), WAIT, "Shift let go")
    counted(window, "2 files selected")
    ds.wait_until(lambda: all(ds.has_state(name_cell(view, n), Atspi.StateType.SELECTED) for n in (first, second)),
                  WAIT, "both rows selected", state=lambda: ds.selected_rows(view))


def counted(window, text):
    ds.wait_until(lambda: any(t.startswith(text) for t in ds.status_texts(window)), WAIT, text,
                  state=lambda: ds.status_texts(window))


def answer_box(text):
    box = ds.alert(WAIT)
    ds.texts_when(box, lambda shown: any(text in t for t in shown), "the box's text")
    ds.press(ds.find(box, "push button", "OK"))
    ds.wait_until(lambda: not any(w.get_role_name() == "alert" and ds.has_state(w, Atspi.StateType.SHOWING)
                                  for w in ds.frames()), WAIT, "the box closed")


def open_folder(tree, window, name):
    ds.Atspi.generate_mouse_event(*ds.center(ds.cell(tree, name)), "b1c")
    ds.window(name, WAIT)


def run():
    with scene:
        scene.install()
        # Enter on tracks queues them on the player (the default action a user can choose).
        scene.set_dword("Gen_TrackDefaultAction", 3)
        scene.start_manager(PLAYER)
        scene.start([shell, "--model", "Dovev"])
        window = ds.window("Dovev", WAIT)
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        ds.wait_until(lambda: len(ds.table(tree)[1]) > 1, WAIT, "the player's folders")
        ds.act(ds.cell(tree, "Playlists"), "expand or contract")
        open_folder(tree, window, "Mix")
        order_is(view, "/Playlists/Mix", [THREE, ONE, TWO])

        # The last row dragged onto the first: while it is over the first, the line shows along its top
        # (and on no other row); let go, it goes before it.
        to_corner(ds.center(name_cell(view, TWO)))
        target = low_in(view, THREE)
        over(target, True)
        ds.wait_until(lambda: line_on(view, THREE), WAIT, "the insertion line on the first row")
        assert not line_on(view, ONE) and not line_on(view, TWO), "the line on another row"
        Atspi.generate_mouse_event(*target, "b1r")
        order_is(view, "/Playlists/Mix", [TWO, THREE, ONE])
        ds.wait_until(lambda: not line_on(view, TWO), WAIT, "no line after the drop")

        # Escape during the drag: the line goes and nothing moves. The next drag's result shows that the
        # cancelled one was never dropped (it would have moved One first).
        to_corner(ds.center(name_cell(view, ONE)))
        target = low_in(view, TWO)
        over(target, True)
        ds.wait_until(lambda: line_on(view, TWO), WAIT, "the insertion line")
        cancelled(target)
        ds.wait_until(lambda: not line_on(view, TWO), WAIT, "the line gone with the drag")
        ds.drag(ds.center(name_cell(view, THREE)), ds.center(name_cell(view, TWO)))
        order_is(view, "/Playlists/Mix", [THREE, TWO, ONE])

        # A row dropped on the row right after it: the view says it did not move.
        ds.drag(ds.center(name_cell(view, THREE)), ds.center(name_cell(view, TWO)))
        answer_box("Item was not moved.")
        order_is(view, "/Playlists/Mix", [THREE, TWO, ONE])

        # Two rows of a playlist move together.
        select_two(window, view, TWO, ONE)
        ds.drag(ds.center(name_cell(view, ONE)), low_in(view, THREE))
        order_is(view, "/Playlists/Mix", [TWO, ONE, THREE])

        # The Active Queue's rows move the same way, one at a time.
        open_folder(tree, window, "Active Queue")
        order_is(view, "/Active Queue", [ONE, TWO])
        ds.drag(ds.center(name_cell(view, TWO)), ds.center(name_cell(view, ONE)))
        order_is(view, "/Active Queue", [TWO, ONE])
        select_two(window, view, TWO, ONE)
        ds.drag(ds.center(name_cell(view, ONE)), low_in(view, TWO))
        answer_box("You can only reorder one track at a time.")
        order_is(view, "/Active Queue", [TWO, ONE])

        # Audio Tracks keeps its own order: its rows over its list get the no-drop cursor (after a
        # playlist of the tree took them), and Escape ends the drag.
        open_folder(tree, window, "Audio Tracks")
        tracks = ds.wait_until(lambda: len(shown_names(view)) == 3 and shown_names(view), WAIT, "the tracks")
        to_corner(ds.center(name_cell(view, tracks[2])))
        over(ds.center(ds.cell(tree, "Mix")), True)
        target = ds.center(name_cell(view, tracks[0]))
        over(target, False)
        cancelled(target)
        assert names_in("/Audio Tracks") == tracks, names_in("/Audio Tracks")

        # Enter on two selected tracks queues both (before: the first only).
        select_two(window, view, TWO, THREE)
        view.get_component_iface().grab_focus()
        ds.wait_until(lambda: ds.has_state(view, Atspi.StateType.FOCUSED), WAIT, "the list focused")
        ds.key("Return")
        ds.wait_until(lambda: len(names_in("/Active Queue")) == 4, WAIT, "both queued",
                      state=lambda: names_in("/Active Queue"))
        queue = names_in("/Active Queue")
        assert queue[:2] == [TWO, ONE] and sorted(queue[2:]) == sorted([TWO, THREE]), queue


ds.main_guard(run)
