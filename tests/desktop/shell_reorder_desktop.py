"""Rows moved by a drag inside the folder window's list, and Enter on several rows, as a desktop user does
them with the pointer and the keys, on a player with a track database: a playlist's row dragged onto
another row goes before it, the dotted blue line along the top of the row under the pointer showing
where; Escape during the drag moves nothing; two rows of a playlist move together; the Active Queue's
rows move the same way, one at a time; Audio Tracks, which keeps its own order, refuses its own rows
(the no-drop cursor). Enter with two tracks selected runs the default action (here: queue on the
player, as a user can set it) on both. The player's order is read after each step with the
one-command host; each step waits on what the window or the player shows.

   shell_reorder_desktop.py BUILD_FOLDER"""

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


def low(box):
    """A point low in a row's name cell: the drag's picture of the row (the pointer at its middle) then
    leaves the row's top in sight."""
    return box.x + box.width // 2, box.y + box.height - 3


def cancelled(point):
    """Escape ends the drag; the button is let go after."""
    ds.key("Escape")
    ds.wait_until(lambda: not ds.pointer()[3].startswith("dnd-"), WAIT, "the drag ended", state=ds.pointer)
    ds.let_go(point)


def select_two(window, view, first, second):
    """A click on the first row, then Shift+Down: the row below it (`second`) joins the selection. Each
    waits until the view has the selection (the status bar counts it)."""
    ds.pick(view, first, name_at(ds.table(view)[0]))
    counted(window, "1 file selected")
    ds.press_key(view, "Down", lambda: both_selected(view, first, second), "both rows selected",
                 modifiers=("Shift_L",), state=lambda: ds.selected_rows(view))
    counted(window, "2 files selected")


def both_selected(view, first, second):
    return all(ds.has_state(name_cell(view, n), Atspi.StateType.SELECTED) for n in (first, second))


def in_order(view, path, names):
    return names_in(path) == names and shown_names(view) == names


def counted(window, text):
    ds.wait_until(lambda: any(t.startswith(text) for t in ds.status_texts(window)), WAIT, text,
                  state=lambda: ds.status_texts(window))


def answer_box(text):
    ds.alert(WAIT)
    box = ds.shown_alert
    ds.texts_when(box, lambda shown: any(text in t for t in shown), "the box's text")
    ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.shows(box), "the box closed")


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
        ds.act(lambda: ds.cell(tree, "Playlists"), "expand or contract",
               lambda: "Mix" in [r[0] for r in ds.table(tree)[1]], "the playlists in the tree",
               landed=lambda: ds.has_state(ds.cell(tree, "Playlists"), Atspi.StateType.EXPANDED))
        ds.open_folder(tree, "Mix")
        order_is(view, "/Playlists/Mix", [THREE, ONE, TWO])

        def row(name):
            return lambda: name_cell(view, name)

        def moved(path, names, before=None):
            """The drag's state: the rows in that order (and, when given, the rows dragged selected
            again ahead of each try)."""
            return dict(done=lambda: in_order(view, path, names), what="the order %s" % names, before=before)

        # The last row dragged onto the first: while it is over the first, the line shows along its top
        # (and on no other row); let go, it goes before it.
        def line_on_first():
            ds.wait_until(lambda: line_on(view, THREE), WAIT, "the insertion line on the first row")
            assert not line_on(view, ONE) and not line_on(view, TWO), "the line on another row"
        ds.drag(row(TWO), row(THREE), target_at=low, hovering=line_on_first,
                **moved("/Playlists/Mix", [TWO, THREE, ONE]))
        order_is(view, "/Playlists/Mix", [TWO, THREE, ONE])
        ds.wait_until(lambda: not line_on(view, TWO), WAIT, "no line after the drop")

        # Escape during the drag: the line goes and nothing moves. The next drag's result shows that the
        # cancelled one was never dropped (it would have moved One first).
        ds.drag_out(row(ONE))
        target = ds.over(row(TWO), at=low)
        ds.wait_until(lambda: line_on(view, TWO), WAIT, "the insertion line")
        cancelled(target)
        ds.wait_until(lambda: not line_on(view, TWO), WAIT, "the line gone with the drag")
        ds.drag(row(THREE), row(TWO), **moved("/Playlists/Mix", [THREE, TWO, ONE]))
        order_is(view, "/Playlists/Mix", [THREE, TWO, ONE])

        # A row dropped on the row right after it: the view says it did not move.
        ds.drag(row(THREE), row(TWO), done=ds.shown_alert, what="the box")
        answer_box("Item was not moved.")
        order_is(view, "/Playlists/Mix", [THREE, TWO, ONE])

        # Two rows of a playlist move together.
        def two_selected(first, second):
            return lambda: both_selected(view, first, second) or select_two(window, view, first, second)
        select_two(window, view, TWO, ONE)
        ds.drag(row(ONE), row(THREE), target_at=low,
                **moved("/Playlists/Mix", [TWO, ONE, THREE], before=two_selected(TWO, ONE)))
        order_is(view, "/Playlists/Mix", [TWO, ONE, THREE])

        # The Active Queue's rows move the same way, one at a time.
        ds.open_folder(tree, "Active Queue")
        order_is(view, "/Active Queue", [ONE, TWO])
        ds.drag(row(TWO), row(ONE), **moved("/Active Queue", [TWO, ONE]))
        order_is(view, "/Active Queue", [TWO, ONE])
        select_two(window, view, TWO, ONE)
        ds.drag(row(ONE), row(TWO), target_at=low, done=ds.shown_alert, what="the box",
                before=two_selected(TWO, ONE))
        answer_box("You can only reorder one track at a time.")
        order_is(view, "/Active Queue", [TWO, ONE])

        # Audio Tracks keeps its own order: its rows over its list get the no-drop cursor (after a
        # playlist of the tree took them), and Escape ends the drag.
        ds.open_folder(tree, "Audio Tracks")
        tracks = ds.wait_until(lambda: len(shown_names(view)) == 3 and shown_names(view), WAIT, "the tracks")
        ds.drag_out(row(tracks[2]))
        ds.over(lambda: ds.cell(tree, "Mix"), True)
        cancelled(ds.over(row(tracks[0]), False))
        assert names_in("/Audio Tracks") == tracks, names_in("/Audio Tracks")

        # Enter on two selected tracks queues both (before: the first only).
        select_two(window, view, TWO, THREE)
        ds.press_key(view, "Return", lambda: len(names_in("/Active Queue")) == 4, "both queued",
                     state=lambda: names_in("/Active Queue"))
        queue = names_in("/Active Queue")
        assert queue[:2] == [TWO, ONE] and sorted(queue[2:]) == sorted([TWO, THREE]), queue


ds.main_guard(run)
