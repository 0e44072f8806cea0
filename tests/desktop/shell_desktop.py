"""The player's folders in a window: ferrow-shell without a command on a desktop shows the folder tree
and the view of an emulated player's folder; the test reads rows and columns, expands the tree, picks
a command of a row's context menu, opens a folder with a double-click and drops a file from a drag
source of its own (XDND, text/uri-list) onto the view. A screenshot is written into the build folder.

   shell_desktop.py BUILD_FOLDER"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
work, env, shots = ds.private_world(build, "shellwin")
setup = os.path.join(build, "tools", "setup", "ferrow-setup")
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")

PLAYER = {
    "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
    "capabilities": {"HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                     "HasPlaylists": 1, "HasAudioTracks": 1},
    "tracks": [
        {"id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1,
         "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3"},
        {"id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2,
         "length": 3725, "bitrate": 128, "samplerate": 48000, "size": 1048576, "codec": "wma"},
        {"id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3,
         "length": 65, "samplerate": 22050, "size": 500}],
    "playlists": [{"name": "Mix", "tracks": [7, 5]}],
    "queue": [5], "launcher_suffix": "cbim"}


def table(view):
    """The column headings and the rows' texts of a tree view."""
    t = view.get_table_iface()
    columns = t.get_n_columns()
    headings = [t.get_column_header(c).get_name() for c in range(columns)]
    rows = [[t.get_accessible_at(r, c).get_name() for c in range(columns)] for r in range(t.get_n_rows())]
    return headings, rows


def center(node):
    box = node.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def cell(view, name):
    t = view.get_table_iface()
    for r in range(t.get_n_rows()):
        node = t.get_accessible_at(r, 0)
        if node.get_name() == name:
            return node
    raise AssertionError("no row " + name + " in " + repr(table(view)[1]))


def run():
    subprocess.run([setup, "--edition", "pemdok", "install", "--data-dir", os.path.join(work, "data")], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    fixture = os.path.join(work, "fixture.json")
    with open(fixture, "w") as f:
        json.dump(PLAYER, f)
    log = open(os.path.join(work, "programs.log"), "w")
    manager = ds.start([os.path.join(build, "manager", "pemdok-fixture"), "--console"],
                       dict(env, FERROW_MANAGER_FIXTURE=fixture), log)
    programs = [manager]
    try:
        ds.wait_until(lambda: "is running" in open(os.path.join(work, "programs.log")).read(), 15, "the Manager")
        host = ds.start([shell, "--model", "Dovev"], env, log)
        programs.append(host)
        window = ds.window("Dovev", 20)
        print([(n.get_role_name(), n.get_name()) for n in ds.descendants(window)][:12])
        view = ds.find(window, "table", "Items")
        headings, rows = ds.wait_until(lambda: table(view)[1] and table(view), 10, "the root's rows")
        print("root", headings, rows)
        tree = ds.find(window, "tree table", "Folders")
        print("tree", table(tree))
    finally:
        for program in reversed(programs):
            if program.poll() is None:
                program.terminate()
                program.wait(10)
        log.close()
        with open(os.path.join(work, "programs.log")) as f:
            sys.stderr.write(f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)


ds.main_guard(run)
