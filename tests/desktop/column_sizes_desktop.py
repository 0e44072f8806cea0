"""The widths a desktop user gives the track list's columns, and the heading first: a width set by
dragging a heading's edge, or on the console (`columns PATH width HEADING PIXELS`), is the width shown
when the folder is shown again and in the next window, for the name column too (which otherwise takes
the room the others leave); and any heading dragged to the first place stays there. Each step waits on
what the window shows.

   column_sizes_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import column_window as cw  # noqa: E402
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "colsize")
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = cw.WAIT
NAME = 0  # the name column's id


def close_window(window):
    shown = scene.programs[-1]
    ds.choose(window, "File", "Close", lambda: shown.poll() is not None, "the window closed")
    shown.wait(WAIT)


def name_width_is(view, wanted, what, low=None):
    """Waits until the name column is `wanted` pixels wide (within 2), or between low and wanted."""
    def right():
        width = cw.width_of(view, "Name") or 0
        return low <= width <= wanted + 2 if low is not None else abs(width - wanted) <= 2
    ds.wait_until(right, WAIT, what, state=lambda: (cw.headings(view), cw.width_of(view, "Name"), low, wanted))


def run():
    with scene:
        scene.install(web=False)
        scene.start_manager(ds.DATABASE_PLAYER)
        window, view, tree = cw.open_window(scene, shell)
        cw.browse(view, tree, "Audio Tracks", 3)
        assert cw.headings(view)[0] == "Name", cw.headings(view)

        # Name's right edge dragged 100 pixels to the right.
        nw = cw.width_of(view, "Name")
        ds.slide(lambda: ds.heading(view, "Name"), lambda box: (box.x + box.width + 99, box.y + box.height // 2),
                 lambda: (cw.width_of(view, "Name") or 0) > nw, "Name widened",
                 at=lambda box: (box.x + box.width - 1, box.y + box.height // 2))
        name_width_is(view, nw + 100, "Name widened by 100")
        sized = cw.width_of(view, "Name")

        # Name's heading dropped on the right part of Size's: Size stands first.
        def onto_size(box):
            sx, sy, sw, sh = ds.heading_box(view, "Size")
            return sx + sw - sw // 8, sy + sh // 2
        ds.slide(lambda: ds.heading(view, "Name"), onto_size, lambda: cw.headings(view)[:2] == ["Size", "Name"],
                 "Size moved first")
        ds.screenshot(os.path.join(shots, "sizes-first.png"))

        # Shown again: as set.
        cw.browse(view, tree, "Genres", 2)
        cw.browse(view, tree, "Audio Tracks", 3)
        ds.wait_until(lambda: cw.headings(view)[:2] == ["Size", "Name"], WAIT, "Size first again",
                      state=lambda: cw.headings(view))
        name_width_is(view, sized, "the name's width shown again")

        # The next window too.
        close_window(window)
        window, view, tree = cw.open_window(scene, shell)
        cw.browse(view, tree, "Audio Tracks", 3)
        ds.wait_until(lambda: cw.headings(view)[:2] == ["Size", "Name"], WAIT, "Size first in the next window",
                      state=lambda: cw.headings(view))
        name_width_is(view, sized, "the name's width in the next window")
        close_window(window)

        # The console narrows the name column by 40 of the view's pixels: the next window shows it
        # narrower by as much in its own font (at least 40 pixels, at most 100).
        kept = cw.stored(scene, "W")
        assert kept is not None and kept[NAME] > 60, kept and kept[:20]
        out = subprocess.run([shell, "--console", "--model", "Dovev", "columns", "/Audio Tracks", "width", "Name",
                              str(kept[NAME] - 40)], env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=WAIT)
        assert out.returncode == 0 and "Name\t%d" % (kept[NAME] - 40) in out.stdout, (out.stdout, out.stderr)
        window, view, tree = cw.open_window(scene, shell)
        cw.browse(view, tree, "Audio Tracks", 3)
        name_width_is(view, sized - 40, "the console's width in the next window", low=sized - 100)
        narrowed = cw.width_of(view, "Name")
        cw.browse(view, tree, "Genres", 2)
        cw.browse(view, tree, "Audio Tracks", 3)
        name_width_is(view, narrowed, "the console's width shown again")
        ds.screenshot(os.path.join(shots, "sizes-console.png"))


ds.main_guard(run)
