"""The folder window hears of what another program changes on the player, and closes without a word: a
playlist reordered, a track deleted and a file sent with the one-command host (another process) show in
the open window without F5, its rows read on the accessibility bus; after a click on a row, File > Close (worked
with the pointer) ends the program with no GTK critical (it runs with G_DEBUG=fatal-criticals).

   shell_refresh_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "refresh")
work, env = scene.work, scene.env
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed

ONE, TWO, THREE = "Ann - First - 01 - One", "Ann - Second - 02 - Two", "bob - First - 03 - Three"
PLAYER = dict(ds.DATABASE_PLAYER, playlists=[{"name": "Mix", "tracks": [7, 5, 6]}])


def host(*arguments):
    """The one-command host, another process, to its end."""
    done = subprocess.run([shell, "--console", "--model", "Dovev"] + list(arguments), env=env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    assert done.returncode == 0, done
    return done.stdout


def name_at(headings):
    """The column of the rows' names (a numbered folder's second), else the first."""
    return headings.index("Name") if "Name" in headings else 0


def names_in(path):
    """The names of a folder's rows as the one-command host lists them (the player's order)."""
    lines = [line.split("\t") for line in host("ls", path).strip().split("\n")]
    return [row[name_at(lines[0])] for row in lines[1:]]


def shown_names(view):
    headings, rows = ds.table(view)
    return [row[name_at(headings)] for row in rows]


def shows(view, names, what):
    ds.wait_until(lambda: shown_names(view) == names, WAIT, what, state=lambda: shown_names(view))


def menu_item(window, top, name):
    """The item of the menu bar's menu `top` while it shows on the screen."""
    def showing():
        popup = ds.menu_bar_popup(window, top)
        return next((n for n in ds.descendants(popup) if n.get_name() == name and
                     ds.has_state(n, Atspi.StateType.SHOWING)), None)
    return showing()


def run():
    with scene:
        scene.install(web=False)
        # The transfer's dialog closes by itself once the file is sent.
        scene.set_dword("Gen_Tx_AutoCloseDialog", 1)
        scene.start_manager(PLAYER)
        program = scene.start([shell, "--model", "Dovev"], env=dict(env, G_DEBUG="fatal-criticals"))
        window = ds.window("Dovev", WAIT)
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        ds.wait_until(lambda: len(ds.table(tree)[1]) > 1, WAIT, "the player's folders")
        ds.act(lambda: ds.cell(tree, "Playlists"), "expand or contract",
               lambda: "Mix" in [r[0] for r in ds.table(tree)[1]], "the playlists in the tree",
               landed=lambda: ds.has_state(ds.cell(tree, "Playlists"), Atspi.StateType.EXPANDED))
        ds.open_folder(tree, "Mix")
        shows(view, [THREE, ONE, TWO], "the playlist's rows")

        # Another program deletes a track: it goes from the playlist the window shows.
        answers = os.path.join(work, "answers")
        with open(answers, "w") as f:
            f.write("Yes\n")
        host("--script", answers, "invoke", "/Audio Tracks", ONE, "Delete")
        assert ONE not in names_in("/Audio Tracks"), names_in("/Audio Tracks")
        shows(view, [THREE, TWO], "the playlist without the deleted track")

        # Another program moves the last row before the first: the window shows the new order.
        host("drag", "/Playlists/Mix", TWO, "/Playlists/Mix/" + THREE)
        assert names_in("/Playlists/Mix") == [TWO, THREE], names_in("/Playlists/Mix")
        shows(view, [TWO, THREE], "the order another program made")

        # A transfer run from another program: at its end the window shows the new track.
        ds.open_folder(tree, "Audio Tracks")
        shows(view, [TWO, THREE], "the tracks")
        song = os.path.join(work, "Band - Four.mp3")
        with open(song, "wb") as f:
            f.write(b"\x55" * 100000)
        host("drop", "/Audio Tracks", song)
        ds.wait_until(lambda: len(shown_names(view)) == 3 and any("Four" in n for n in shown_names(view)), WAIT,
                      "the sent track in the window", state=lambda: shown_names(view))

        # A click on a row, then File > Close with the pointer: the program ends, and says nothing.
        ds.pick(view, THREE, name_at(ds.table(view)[0]))

        def file_menu():
            if not menu_item(window, "File", "Close"):
                ds.click(ds.find(window, "menu", "File"), lambda: menu_item(window, "File", "Close"), "the File menu open")
        ds.click(lambda: menu_item(window, "File", "Close"), lambda: program.poll() is not None,
                 "the window's program ended", before=file_menu, landed=lambda: not ds.shown_window("Audio Tracks"))
        told = scene.console()
        assert program.returncode == 0, (program.returncode, told[-3000:])
        # (A runtime folder too long for the accessibility bridge's socket has it warn; that is no fault here.)
        said = [line for line in told.splitlines() if "CRITICAL" in line or
                ("WARNING" in line and "atk-bridge: Couldn't listen on dbus server" not in line)]
        assert not said, told[-3000:]


ds.main_guard(run)
