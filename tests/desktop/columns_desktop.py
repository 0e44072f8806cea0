"""The column headings' menu of the folder window's list as a desktop user meets it on a player with a
track database: a right click on a heading opens the menu of the columns (never a row's menu, and the
rows' selection stays); choosing Artist shows that column at its place, and a later run of the host
lists it too (the view keeps it in the settings); Compact Column Widths narrows the columns to their
texts; Restore Column Defaults brings back the columns and widths the window opened with. Each step
waits on what the window shows.

   columns_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "columns")
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed
MENU = "Column headings menu"
CHOSEN = "Ann - Second - 02 - Two"


def popup(app, name):
    """The items of the shown popup menu of that name (None while there is none)."""
    try:
        for w in ds.frames():
            if w.get_parent() != app:
                continue
            for node in [w] + list(ds.descendants(w)):
                if node.get_role_name() == "menu" and node.get_name() == name and \
                        ds.has_state(node, Atspi.StateType.SHOWING):
                    return [n for n in ds.descendants(node)
                            if n.get_role_name() in ("menu item", "check menu item", "radio menu item")]
    except ds.GLib.Error:
        return None
    return None


def headings(view):
    return ds.table(view)[0]


def heading_width(view, name):
    return (widths(view) or {}).get(name)


def widths(view):
    """Each heading's width on the screen; None while the columns change."""
    t = view.get_table_iface()
    headers = [t.get_column_header(c) for c in range(t.get_n_columns())]
    if None in headers:
        return None
    return {h.get_name(): h.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width for h in headers}


def listing(path):
    out = subprocess.run([shell, "--console", "--model", "Dovev", "ls", path], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    return out.stdout


def run():
    with scene:
        scene.install()
        scene.start_manager(ds.DATABASE_PLAYER)
        scene.start([shell, "--model", "Dovev"])
        window = ds.window("Dovev", WAIT)
        app = window.get_parent()
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        ds.open_folder(tree, "Audio Tracks")
        ds.wait_until(lambda: len(ds.table(view)[1]) == 3, WAIT, "the tracks", state=lambda: ds.seen(rows=view))
        opened = headings(view)
        assert opened[0] == "Name" and "Artist" not in opened and "Comment" in opened, opened
        ds.pick(view, CHOSEN)
        comment_width = ds.wait_until(lambda: heading_width(view, "Comment"), WAIT, "the Comment column's width")

        def keeps_selection():
            """The row picked is the one selected (read once the list shows its columns anew)."""
            ds.wait_until(lambda: ds.selected_rows(view) == [CHOSEN], WAIT, "the selection kept",
                          state=lambda: ds.selected_rows(view))

        def right_click_heading(name):
            """A right click on a heading; the items of the menu it opens (a menu opened elsewhere is
            closed first)."""
            def header():
                t = view.get_table_iface()
                return next((t.get_column_header(c) for c in range(t.get_n_columns())
                             if t.get_column_header(c).get_name() == name), None)
            return ds.click(header, lambda: popup(app, MENU), "the column headings' menu", button=3,
                            undo=lambda: ds.close_popups(app, "Audio Tracks"),
                            state=lambda: [(w.get_name(), w.get_role_name()) for w in ds.frames()])

        def choose(heading, name, done, what):
            """Clicks an item of the headings' menu with the pointer (the menu opened on the heading
            first when it is not open) until done() holds; a click that closed the menu is not made
            again."""
            def item():
                return next((i for i in popup(app, MENU) or [] if i.get_name() == name), None)
            ds.click(item, lambda: popup(app, MENU) is None and done(), what, before=lambda: right_click_heading(heading),
                     landed=lambda: popup(app, MENU) is None, state=lambda: ds.heading_room(view))

        # The menu of the columns, not the row's: the selection stays.
        items = right_click_heading("Size")
        names = [i.get_name() for i in items]
        assert names[:2] == ["Restore Column Defaults", "Compact Column Widths"], names
        assert "Artist" in names and "Delete" not in names, names
        checked = [i.get_name() for i in items if ds.has_state(i, Atspi.StateType.CHECKED)]
        assert sorted(checked) == sorted(opened), (checked, opened)
        assert not ds.has_state(next(i for i in items if i.get_name() == "Name"), Atspi.StateType.SENSITIVE), \
            "Name can be hidden"
        assert popup(app, "Context menu") is None, "a row's menu opened"
        keeps_selection()
        ds.screenshot(os.path.join(shots, "columns-menu.png"))

        # Artist shown at its place; the view keeps it for the next view of the tracks (another run).
        choose("Size", "Artist", lambda: headings(view) == ["Name", "Artist"] + opened[1:], "the Artist column")
        # Each row's artist under Artist, its name under Name.
        ds.wait_until(lambda: sorted((r[0], r[1]) for r in ds.table(view)[1]) ==
                      [("Ann - First - 01 - One", "Ann"), (CHOSEN, "Ann"), ("bob - First - 03 - Three", "bob")], WAIT,
                      "the artists under Artist", state=lambda: ds.table(view))
        keeps_selection()
        assert listing("/Audio Tracks").split("\n")[0].split("\t")[:2] == ["Name", "Artist"], listing("/Audio Tracks")
        items = right_click_heading("Artist")
        assert ds.has_state(next(i for i in items if i.get_name() == "Artist"), Atspi.StateType.CHECKED), \
            "Artist not checked"

        # Compacted: the columns take the widths of their texts (the list's width shared out again); the
        # defaults give back the Comment column's width.
        last = [None]

        def steady():
            """The widths once two readings agree."""
            now = widths(view)
            agreed = now is not None and now == last[0]
            last[0] = now
            return now if agreed else None
        fitted = ds.wait_until(steady, WAIT, "the columns' widths")
        choose("Artist", "Compact Column Widths", lambda: widths(view) not in (fitted, None), "the columns compacted")
        keeps_selection()
        ds.screenshot(os.path.join(shots, "columns-compacted.png"))
        choose("Name", "Restore Column Defaults",
               lambda: headings(view) == opened and heading_width(view, "Comment") == comment_width,
               "the columns as they opened")
        keeps_selection()
        assert listing("/Audio Tracks").split("\n")[0].split("\t")[:2] == ["Name", "Size"], listing("/Audio Tracks")


ds.main_guard(run)
