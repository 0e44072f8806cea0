"""Drags and drops on dialogs as a desktop user makes them, each checked by what the dialog or the player
holds after.

   lottrel: the random fill dialog opened from the folder window of an emulated Oru Dovev: files
            dragged from a file manager onto its track list are listed; a row dragged inside the list
            onto another moves before it; Delete removes the selected row.
   transfer: on an emulated Oru Dovev, a file dragged onto the transfer dialog while the first file's
            write is held reaches the player with the first; with advanced transfer management, a row of
            the Transfer Manager's track list dragged onto the first is sent first, and a row
            taken off that list with Delete is not sent.

   tree:    files dragged from a file manager onto the "Internal Memory" folder of an emulated Oru
            Dovev's folder tree, while the window shows the player's root, reach that folder.

   dialog_drops_desktop.py BUILD_FOLDER lottrel|transfer|tree"""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build, part = sys.argv[1], sys.argv[2]
scene = ds.scenario(build, "drops" + part[:2])
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
launcher = os.path.join(build, "tools", "bin", "ferrowcbim")
drag_source = os.path.join(os.path.dirname(__file__), "drag_source.py")
WAIT = 120  # the bound of every wait: what is waited on is observed

ORU = {"players": [{"path": "emu:1", "name": "Oru Dovev", "storage_sizes": [4194304], "files": []}]}


def songs(names, size=20000):
    folder = os.path.join(work, "music")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"\x55" * size)
        paths.append(path)
    return paths


def listing(path, *options):
    out = subprocess.run([shell, "--console"] + list(options) + ["ls", path], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    return out.stdout


def boxes():
    """The texts of the message boxes shown (what a failed wait says it saw)."""
    return [ds.label_texts(w) for w in ds.frames() if w.get_role_name() == "alert"]


def names(view, column=0):
    return [row[column] for row in ds.table(view)[1]]


def cell_with(view, part_of_name):
    """The first cell of a row any of whose texts holds `part_of_name`."""
    def lookup():
        t = view.get_table_iface()
        for r in range(t.get_n_rows()):
            for c in range(t.get_n_columns()):
                node = t.get_accessible_at(r, c)
                if node is not None and part_of_name in (node.get_name() or ""):
                    return t.get_accessible_at(r, 0)
        return None
    return ds.wait_for(lookup, WAIT, "the row of " + part_of_name, state=lambda: ds.table(view)[1])


def drop_files(paths, target, dropped):
    """Drags the files from a file manager's window onto the target node; the file manager goes once
    dropped() says that the target has them (it hands them over after the button is let go)."""
    source = scene.start([sys.executable, drag_source] + paths)
    button = ds.find(ds.window("Drag source", WAIT), "push button", "Files")
    ds.drag(button, target, scene.dropped(), "the files dropped")
    dropped()
    source.terminate()
    source.wait(WAIT)
    ds.wait_until(lambda: not ds.titled("Drag source"), WAIT, "the file manager's window gone")


def lottrel():
    scene.start_manager(ORU, "FERROW_ORU_EMULATOR")
    code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "connect"], env)
    assert code == 0, said
    ds.wait_until(lambda: "Open " in listing("/", "--model", "Dovev"), WAIT, "the player connected")
    scene.start([shell, "--model", "Dovev"])
    window = ds.window("Dovev", WAIT)
    view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
    opener = ds.wait_until(lambda: next((r[0] for r in ds.table(view)[1] if r[0].endswith("Lottrel...")), None), WAIT,
                           "the random fill's row", state=lambda: ds.table(view)[1])
    ds.act(ds.cell(view, opener), "activate")
    title = opener[len("Open "):-len("...")]
    dialog = ds.window(title, WAIT)
    tracks = ds.find(dialog, "table", index=1)

    # Files from a file manager dropped on the track list are listed.
    drop_files(songs(["c.mp3", "a.mp3", "b.mp3"]), tracks, lambda: ds.wait_until(
        lambda: names(tracks) == ["a.mp3", "b.mp3", "c.mp3"], WAIT, "the dropped files listed",
        state=lambda: (ds.table(tracks)[1], boxes(), ds.label_texts(dialog))))
    ds.texts_when(dialog, lambda texts: "3 tracks.  0.06 MB." in texts, "the summary")

    # The last row dragged onto the first moves before it.
    ds.drag(lambda: ds.cell(tracks, "c.mp3"), lambda: ds.cell(tracks, "a.mp3"),
            lambda: names(tracks) == ["c.mp3", "a.mp3", "b.mp3"], "the row moved")
    ds.screenshot(os.path.join(shots, "lottrel-reordered.png"))

    # Delete removes the selected row.
    ds.pick(tracks, "a.mp3")
    ds.press_key(tracks, "Delete", lambda: names(tracks) == ["c.mp3", "b.mp3"], "the row deleted",
                 state=lambda: ds.table(tracks)[1])
    ds.texts_when(dialog, lambda texts: "2 tracks.  0.04 MB." in texts, "the summary after the delete")


def transfer():
    held, release = os.path.join(work, "held"), os.path.join(work, "release")
    # The first file write holds once a block is in, until the test lets it go.
    player = {"players": [{"path": "emu:1", "name": "Oru Dovev", "storage_sizes": [4194304], "files": [],
                           "write_hold": {"write": 1, "blocks": 1, "held": held, "release": release}}]}
    scene.start_manager(player, "FERROW_ORU_EMULATOR")
    code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "connect"], env)
    assert code == 0, said
    ds.wait_until(lambda: "Internal Memory" in listing("/", "--model", "Dovev"), WAIT, "the player connected")
    scene.set_dword("Gen_Tx_AutoCloseDialog", 1)

    # A file dropped on the dialog while the first file is being written is sent too.
    first = scene.start([launcher] + songs(["Band - One.mp3"], 200000))
    ds.wait_until(lambda: os.path.exists(held) or first.poll() is not None, WAIT, "the first write under way")
    invitation = "You can drop more files onto this dialog box during the transfer."
    dialog = ds.wait_until(lambda: next((w for w in ds.frames() if invitation in ds.label_texts(w)), None), WAIT,
                           "the transfer dialog inviting drops",
                           state=lambda: [(w.get_name(), ds.label_texts(w)) for w in ds.frames()])
    drop_files(songs(["Band - Two.mp3"], 200000), ds.find(dialog, "label", invitation), lambda: ds.texts_when(
        dialog, lambda texts: "Processing file 1/2." in texts, "the dropped file counted"))
    with open(release, "w"):
        pass
    ds.wait_until(lambda: first.poll() is not None, WAIT, "the launcher's end",
                  state=lambda: [(w.get_name(), ds.label_texts(w)) for w in ds.frames()])
    assert first.returncode == 0, first.returncode
    sent = listing("/Internal Memory", "--model", "Dovev")
    assert "One" in sent and "Two" in sent, sent

    # The Transfer Manager's rows reordered by dragging are sent in their new order.
    scene.set_dword("JB_Tx_UseATM", 1)
    scene.set_dword("Zev_AlwaysLib", 1)
    second = scene.start([launcher] + songs(["Band - Seven.mp3", "Band - Eight.mp3", "Band - Nine.mp3"]))
    sheet = ds.window("Prepare for Transfer...", WAIT)
    rows = ds.wait_until(lambda: ds.find(sheet, "table"), WAIT, "the tracks")
    ds.wait_until(lambda: len(ds.table(rows)[1]) == 3, WAIT, "three rows")

    # Delete takes the selected row off the list: that track is not sent.
    # Clicked aside of the centre, where the drag below presses: two presses at one place would make a
    # double click.
    ds.click(lambda: cell_with(rows, "Nine"), lambda: ds.has_state(cell_with(rows, "Nine"), ds.Atspi.StateType.SELECTED),
             "the row selected", at=lambda box: (box.x + box.width // 4, box.y + box.height // 2),
             state=lambda: ds.table(rows)[1])
    ds.press_key(rows, "Delete", lambda: len(ds.table(rows)[1]) == 2, "the row deleted",
                 state=lambda: ds.table(rows)[1])
    assert not any("Nine" in c for row in ds.table(rows)[1] for c in row), ds.table(rows)[1]

    def order():
        return ["Seven" if any("Seven" in c for c in row) else "Eight" for row in ds.table(rows)[1]]
    moved = order()[::-1]
    ds.drag(lambda: cell_with(rows, moved[0]), lambda: cell_with(rows, moved[1]), lambda: order() == moved,
            "the rows reordered")
    ds.press(ds.find(sheet, "push button", "OK"))
    ds.wait_until(lambda: second.poll() is not None, WAIT, "the second launcher's end",
                  state=lambda: [(w.get_name(), ds.label_texts(w)) for w in ds.frames()])
    assert second.returncode == 0, second.returncode
    log = open(glob.glob(os.path.join(work, "cache", "*", "reports", "_txlog.txt"))[0], errors="replace").read()
    places = [log.find("Band - %s.mp3" % title) for title in moved]
    assert places[0] >= 0 and places[1] > places[0], (moved, log)
    assert "Nine" not in listing("/Internal Memory", "--model", "Dovev"), listing("/Internal Memory", "--model", "Dovev")
    told = scene.console()
    assert "-CRITICAL" not in told and "Gtk-WARNING" not in told, told


def tree():
    scene.start_manager(ORU, "FERROW_ORU_EMULATOR")
    code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "connect"], env)
    assert code == 0, said
    ds.wait_until(lambda: "Internal Memory" in listing("/", "--model", "Dovev"), WAIT, "the player connected")
    scene.set_dword("Gen_Tx_AutoCloseDialog", 1)
    scene.start([shell, "--model", "Dovev"])
    window = ds.window("Dovev", WAIT)
    folders = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
    ds.wait_until(lambda: "Internal Memory" in names(folders), WAIT, "the player's folders in the tree",
                  state=lambda: ds.table(folders)[1])
    view = ds.find(window, "table", "Items")
    shown = names(view)

    # Files dropped onto a folder of the tree go to that folder, not to the one the view shows.
    drop_files(songs(["Band - Ten.mp3"]), lambda: ds.cell(folders, "Internal Memory"), lambda: ds.wait_until(
        lambda: "Ten" in listing("/Internal Memory", "--model", "Dovev"), WAIT, "the file on the player",
        state=lambda: (listing("/Internal Memory", "--model", "Dovev"), boxes())))
    assert names(view) == shown, (names(view), shown)
    told = scene.console()
    assert "-CRITICAL" not in told and "Gtk-WARNING" not in told, told


def run():
    with scene:
        scene.install(web=False)
        {"lottrel": lottrel, "transfer": transfer, "tree": tree}[part]()


ds.main_guard(run)
