"""The order and widths of the folder window's columns as a desktop user sets them on a player with a
track database: a heading of the track list dragged onto another moves its column there, and a heading's
edge dragged sizes its column. The folder left and shown again, and the next window, show them as set;
the view keeps them in the settings of the folder kind ("O" the display positions, "W" the widths, by
column id), and the console shows them too. The headings of a list other than the tracks stay where
they are. Each step waits on what the window shows.

   column_order_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import column_window as cw  # noqa: E402
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "colorder")
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = cw.WAIT
OPENED = ["Name", "Size", "Type", "Length", "Bitrate", "Year", "Genre", "Comment"]
MOVED = ["Name", "Genre", "Size", "Type", "Length", "Bitrate", "Year", "Comment"]
# The column ids of the set.
NAME, TYPE, SIZE, YEAR, GENRE, COMMENT = 0, 5, 6, 10, 11, 17


def run():
    with scene:
        scene.install()
        scene.start_manager(ds.DATABASE_PLAYER)
        window, view, tree = cw.open_window(scene, shell)
        cw.browse(view, tree, "Audio Tracks", 3)
        assert cw.headings(view) == OPENED, cw.headings(view)

        # Genre's heading dropped on the left part of Size's: Genre stands second.
        def onto_size(box):
            sx, sy, sw, sh = ds.heading_box(view, "Size")
            return sx + sw // 5, sy + sh // 2
        ds.slide(lambda: ds.heading(view, "Genre"), onto_size, lambda: cw.headings(view) == MOVED,
                 "Genre moved before Size")
        ds.screenshot(os.path.join(shots, "column-moved.png"))

        # Year's right edge dragged 40 pixels to the right.
        # (Made again only while the width has not grown: a drag that took is never made twice.)
        yw = ds.heading_box(view, "Year")[2]
        ds.slide(lambda: ds.heading(view, "Year"), lambda box: (box.x + box.width + 39, box.y + box.height // 2),
                 lambda: (cw.width_of(view, "Year") or 0) > yw, "Year widened",
                 at=lambda box: (box.x + box.width - 1, box.y + box.height // 2))
        ds.wait_until(lambda: abs((cw.width_of(view, "Year") or 0) - (yw + 40)) <= 1, WAIT, "Year widened by 40",
                      state=lambda: (cw.width_of(view, "Year"), yw))
        sized = cw.width_of(view, "Year")
        assert cw.headings(view) == MOVED, cw.headings(view)

        # Another list: a heading dragged onto another stays where it was. A click on a heading, whose
        # sort shows, comes after the drag.
        cw.browse(view, tree, "Genres", 2)
        assert cw.headings(view)[:2] == ["Name", "Contains"], cw.headings(view)
        # (One drag: it changes nothing to wait for but the button let go on Name.)
        nx, ny, nw, nh = ds.heading_box(view, "Name")
        target = (nx + nw // 5, ny + nh // 2)
        ds.slide(lambda: ds.heading(view, "Contains"), lambda box: target,
                 lambda: ds.pointer()[:3] == (target[0], target[1], False), "Contains dragged onto Name")
        names = [row[0] for row in ds.table(view)[1]]
        ds.click(lambda: ds.heading(view, "Name"),
                 lambda: [row[0] for row in ds.table(view)[1]] == sorted(names, key=str.lower, reverse=True),
                 "the genres sorted by name", state=lambda: ds.table(view))
        assert cw.headings(view)[:2] == ["Name", "Contains"], cw.headings(view)

        # Leaving the tracks kept their order and widths: the view's values, and the console's columns.
        positions, widths = cw.stored(scene, "O"), cw.stored(scene, "W")
        assert positions is not None and widths is not None, (positions, widths)
        assert [positions[i] for i in (NAME, GENRE, SIZE, TYPE, COMMENT)] == [0, 1, 2, 3, 7], positions[:20]
        assert widths[YEAR] > 40 and widths[SIZE] > 0, widths[:20]
        out = subprocess.run([shell, "--console", "--model", "Dovev", "columns", "/Audio Tracks"], env=env,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
        columns = [line.split("\t") for line in out.stdout.split("\n\n")[-1].splitlines()]
        assert [c[0] for c in columns] == MOVED, out.stdout + out.stderr
        assert dict(columns)["Year"] == str(widths[YEAR]), (columns, widths[YEAR])

        # Shown again: as set.
        cw.browse(view, tree, "Audio Tracks", 3)
        ds.wait_until(lambda: cw.headings(view) == MOVED and abs((cw.width_of(view, "Year") or 0) - sized) <= 2, WAIT,
                      "the columns as set", state=lambda: (cw.headings(view), cw.width_of(view, "Year"), sized))

        # The next window too.
        first = scene.programs[-1]
        ds.choose(window, "File", "Close", lambda: first.poll() is not None, "the first window's program ended")
        window, view, tree = cw.open_window(scene, shell)
        cw.browse(view, tree, "Audio Tracks", 3)
        ds.wait_until(lambda: cw.headings(view) == MOVED and abs((cw.width_of(view, "Year") or 0) - sized) <= 2, WAIT,
                      "the columns as set in the next window",
                      state=lambda: (cw.headings(view), cw.width_of(view, "Year"), sized))
        ds.screenshot(os.path.join(shots, "column-order-next-window.png"))


ds.main_guard(run)
