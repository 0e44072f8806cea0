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
   tagart:  the Vantrel edition's tag editor (album art on), opened from its folder window with the test
            Manager serving that edition: an image dragged from a file manager onto its art is shown,
            and Save embeds it in the track's MP3 and marks the track's art on the player.

   ended:   on an emulated Oru Dovev, once a run has ended its dialog refuses files dragged onto it (the
            no-drop cursor, where a file manager's folder just before showed the copy cursor), says why
            in place of the invitation; Cancel clicked while the first of two files is written says at once
            that the run stops after it, and the end says "Transfer canceled." with the file not sent.
            `ferrow-shell drop` on the desktop waits for its transfer and prints its outcome (exit 1
            when the file failed), and with --console keeps the dialog on its terminal.

   dialog_drops_desktop.py BUILD_FOLDER lottrel|transfer|tree|tagart|ended"""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
import vantrel_editor as ve  # noqa: E402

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


def shown_by(program):
    """A function that finds the window the program shows on the screen, or None: the transfer dialog,
    whose title and texts change as its run goes."""
    def lookup():
        for w in ds.frames():
            try:
                if w.get_process_id() == program.pid and w.get_role_name() == "frame" and \
                        ds.has_state(w, ds.Atspi.StateType.SHOWING):
                    return w
            except ds.GLib.Error:
                pass  # gone meanwhile
        return None
    return lookup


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
    title = opener[len("Open "):-len("...")]
    ds.act(lambda: ds.cell(view, opener), "activate", lambda: ds.shown_window(title), "the dialog opened")
    dialog = ds.showing_window(title)
    tracks = ds.finder(dialog, "table", index=1)

    # Files from a file manager dropped on the track list are listed.
    ve.drop_files(scene, songs(["c.mp3", "a.mp3", "b.mp3"]), tracks, lambda: ds.wait_until(
        lambda: names(tracks()) == ["a.mp3", "b.mp3", "c.mp3"], WAIT, "the dropped files listed",
        state=lambda: (ds.table(tracks())[1], boxes(), ds.label_texts(dialog))))
    ds.texts_when(dialog, lambda texts: "3 tracks.  0.06 MB." in texts, "the summary")

    # The last row dragged onto the first moves before it.
    ds.drag(lambda: ds.cell(tracks(), "c.mp3"), lambda: ds.cell(tracks(), "a.mp3"),
            lambda: names(tracks()) == ["c.mp3", "a.mp3", "b.mp3"], "the row moved")
    ds.screenshot(os.path.join(shots, "lottrel-reordered.png"))

    # Delete removes the selected row.
    ds.pick(tracks(), "a.mp3")
    ds.press_key(tracks, "Delete", lambda: names(tracks()) == ["c.mp3", "b.mp3"], "the row deleted",
                 state=lambda: ds.table(tracks())[1])
    ds.texts_when(dialog, lambda texts: "2 tracks.  0.04 MB." in texts, "the summary after the delete")


def held_player():
    """An emulated Oru Dovev, connected, whose first file write holds once a block is in until the test
    lets it go: the files (held, release) that say so and let it go."""
    held, release = os.path.join(work, "held"), os.path.join(work, "release")
    player = {"players": [{"path": "emu:1", "name": "Oru Dovev", "storage_sizes": [4194304], "files": [],
                           "write_hold": {"write": 1, "blocks": 1, "held": held, "release": release}}]}
    scene.start_manager(player, "FERROW_ORU_EMULATOR")
    code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "connect"], env)
    assert code == 0, said
    ds.wait_until(lambda: "Internal Memory" in listing("/", "--model", "Dovev"), WAIT, "the player connected")
    return held, release


def transfer():
    held, release = held_player()
    scene.set_dword("Gen_Tx_AutoCloseDialog", 1)

    # A file dropped on the dialog while the first file is being written is sent too.
    first = scene.start([launcher] + songs(["Band - One.mp3"], 200000))
    ds.wait_until(lambda: os.path.exists(held) or first.poll() is not None, WAIT, "the first write under way")
    invitation = "You can drop more files onto this dialog box during the transfer."
    dialog = shown_by(first)
    ds.wait_until(lambda: invitation in ds.label_texts(dialog), WAIT, "the transfer dialog inviting drops",
                  state=lambda: [(w.get_name(), ds.label_texts(w)) for w in ds.frames()])
    ve.drop_files(scene, songs(["Band - Two.mp3"], 200000), ds.finder(dialog, "label", invitation),
                  lambda: ds.texts_when(dialog, lambda texts: "Processing file 1/2." in texts,
                                        "the dropped file counted"))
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
    ds.window("Prepare for Transfer...", WAIT)
    sheet = ds.showing_window("Prepare for Transfer...")
    ds.wait_until(lambda: ds.find(sheet, "table"), WAIT, "the tracks")
    rows = ds.finder(sheet, "table")
    ds.wait_until(lambda: len(ds.table(rows())[1]) == 3, WAIT, "three rows")

    # Delete takes the selected row off the list: that track is not sent.
    # Clicked aside of the centre, where the drag below presses: two presses at one place would make a
    # double click.
    ds.click(lambda: cell_with(rows(), "Nine"),
             lambda: ds.has_state(cell_with(rows(), "Nine"), ds.Atspi.StateType.SELECTED),
             "the row selected", at=lambda box: (box.x + box.width // 4, box.y + box.height // 2),
             state=lambda: ds.table(rows())[1])
    ds.press_key(rows, "Delete", lambda: len(ds.table(rows())[1]) == 2, "the row deleted",
                 state=lambda: ds.table(rows())[1])
    assert not any("Nine" in c for row in ds.table(rows())[1] for c in row), ds.table(rows())[1]

    def order():
        return ["Seven" if any("Seven" in c for c in row) else "Eight" for row in ds.table(rows())[1]]
    moved = order()[::-1]
    ds.drag(lambda: cell_with(rows(), moved[0]), lambda: cell_with(rows(), moved[1]), lambda: order() == moved,
            "the rows reordered")
    # The sheet goes first; the launcher ends once its transfer has.
    ds.press(ds.finder(sheet, "push button", "OK"), lambda: second.poll() is not None, "the second launcher's end",
             landed=lambda: not ds.titled("Prepare for Transfer..."),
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
    ds.window("Dovev", WAIT)
    window = ds.showing_window("Dovev")
    ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
    folders = ds.finder(window, "tree table", "Folders")
    ds.wait_until(lambda: "Internal Memory" in names(folders()), WAIT, "the player's folders in the tree",
                  state=lambda: ds.table(folders())[1])
    view = ds.finder(window, "table", "Items")
    shown = names(view())

    # Files dropped onto a folder of the tree go to that folder, not to the one the view shows.
    def internal():
        return ds.cell(folders(), "Internal Memory")
    ve.drop_files(scene, songs(["Band - Ten.mp3"]), internal, lambda: ds.wait_until(
        lambda: "Ten" in listing("/Internal Memory", "--model", "Dovev"), WAIT, "the file on the player",
        state=lambda: (listing("/Internal Memory", "--model", "Dovev"), boxes())))
    assert names(view()) == shown, (names(view()), shown)
    told = scene.console()
    assert "-CRITICAL" not in told and "Gtk-WARNING" not in told, told


def tagart():
    _, song = ve.open_tag_editor(scene, build)
    dialog = ds.showing_window("Edit Track Information")
    ds.texts_when(dialog, lambda texts: "Drag Artwork Here." in texts and "Play Count: 7  " in texts,
                  "the art group and the play count")

    picture = ve.png(os.path.join(work, "cover.png"), (0xFF, 0, 0))
    ve.drop_files(scene, [picture], ds.finder(dialog, "label", "Drag Artwork Here."), lambda: ds.texts_when(
        dialog, lambda texts: "Drag Artwork Here." not in texts, "the dropped image shown"))
    ds.screenshot(os.path.join(shots, "tagart-dropped.png"))
    reqtool = os.path.join(build, "tools", "reqtool", "reqtool")

    def art_state():
        out = subprocess.run([reqtool, "--edition", "vantrelpw", "GetTrackArtworkState", "5,0,0,0"], env=env,
                             capture_output=True, text=True, timeout=WAIT)
        return out.stdout.strip()
    # The editor goes first; the player has the art after.
    ds.press(ds.finder(dialog, "push button", "Save"), lambda: art_state() == "result: 1",
             "the track's art on the player",
             landed=lambda: not ds.titled("Edit Track Information"), state=lambda: (art_state(), boxes()))
    with open(song, "rb") as f:
        tagged = f.read()
    with open(picture, "rb") as f:
        image = f.read()
    assert tagged.startswith(b"ID3") and b"APIC" in tagged and image in tagged, tagged[:64]


def names_in(dialog):
    window = dialog()
    assert window is not None, "the dialog is not on the screen"
    return [n.get_name() for n in ds.descendants(window)]


def refused_drag(paths, target, folder):
    """Drags the files from a file manager's window first over another file manager's folder, which takes
    them (the copy cursor), then onto the target; the button is let go once the cursor says that the
    target refused them."""
    source = scene.start([sys.executable, drag_source] + paths)
    ds.window("Drag source", WAIT)
    button = ds.finder(ds.showing_window("Drag source"), "push button", "Files")
    scene.start([sys.executable, os.path.join(os.path.dirname(__file__), "drop_target.py"), folder])
    ds.window("Drop target", WAIT)
    taker = ds.finder(ds.showing_window("Drop target"), "label", "Folder")
    ds.drag_out(button, what="the files")
    ds.over(taker, True, what="the file manager's folder")
    ds.let_go(ds.over(target, False, what="the finished dialog"))
    source.terminate()
    source.wait(WAIT)


def ended():
    held, release = held_player()
    invitation = "You can drop more files onto this dialog box during the transfer."

    # Cancel while the first of two files is written: the run stops after it.
    run = scene.start([launcher] + songs(["Band - One.mp3", "Band - Two.mp3"], 200000))
    ds.wait_until(lambda: os.path.exists(held) or run.poll() is not None, WAIT, "the first write under way")
    dialog = shown_by(run)
    ds.wait_until(lambda: invitation in ds.label_texts(dialog), WAIT, "the transfer dialog showing " + invitation,
                  state=lambda: [(w.get_name(), ds.label_texts(w)) for w in ds.frames()])
    # The button says "Wait..." and is grey once the cancel is taken (a click made again there does
    # nothing); the dialog then says that the run ends after the file in course.
    ds.click(lambda: ds.found(dialog, "push button", "Cancel") or ds.find(dialog, "push button", "Wait..."),
             lambda: any(n.startswith("Canceled: the transfer stops once") for n in names_in(dialog)),
             "the cancel taken, and said to end the run after the file in course",
             landed=lambda: ds.found(dialog, "push button", "Wait...") is not None)
    assert run.poll() is None and not os.path.exists(release)
    with open(release, "w"):
        pass
    ds.wait_until(lambda: dialog().get_name() == "Transfer canceled.", WAIT, "the end saying the run was cancelled",
                  state=lambda: dialog().get_name())
    ds.texts_when(dialog, lambda texts: "Canceled: 1 not sent." in texts and invitation not in texts,
                  "the count of the files not sent")
    assert ds.found(dialog, "push button", "Wait...") is None, names_in(dialog)
    assert "Band - Two.mp3: not sent." in names_in(dialog), names_in(dialog)
    sent = listing("/Internal Memory", "--model", "Dovev")
    assert "One" in sent and "Two" not in sent, sent

    # The finished dialog refuses files dropped on it, and says why.
    refused_drag(songs(["Band - Three.mp3"], 200000), ds.finder(dialog, "push button", "Close"),
                 os.path.join(work, "taken"))
    ds.texts_when(dialog, lambda texts: "The transfer has ended: files dropped now would not be sent. Drop them on "
                  "the player's folder to send them." in texts, "the refusal said in the finished dialog")
    # The dialog goes first; its program ends after.
    ds.click(ds.finder(dialog, "push button", "Close"), lambda: run.poll() is not None, "the program ended",
             landed=lambda: not ds.shows(dialog))
    assert "Three" not in listing("/Internal Memory", "--model", "Dovev")

    # A drop from the shell waits for its transfer and prints its outcome, on the desktop too.
    scene.set_dword("Gen_Tx_AutoCloseDialog", 1)
    four = songs(["Band - Four.mp3"], 200000)
    out = subprocess.run([shell, "--model", "Dovev", "drop", "/Internal Memory"] + four, env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    assert out.returncode == 0 and "1 sent, 0 skipped, 0 failed" in out.stderr, (out.returncode, out.stdout, out.stderr)
    assert "Four" in listing("/Internal Memory", "--model", "Dovev")
    # With --console the dialog is on the terminal, and the outcome last.
    five = songs(["Band - Five.mp3"], 200000)
    out = subprocess.run([shell, "--console", "--model", "Dovev", "drop", "/Internal Memory"] + five, env=env,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    assert out.returncode == 0, (out.stdout, out.stderr)
    assert "== Transfer Manager ==" in out.stderr and "1 sent, 0 skipped, 0 failed" in out.stderr, out.stderr
    # A file larger than the player's memory fails: the drop says so and ends with 1.
    big = songs(["Band - Big.mp3"], 6 * 1024 * 1024)
    out = subprocess.run([shell, "--console", "--model", "Dovev", "drop", "/Internal Memory"] + big, env=env,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT)
    assert out.returncode == 1 and "0 sent" in out.stderr, (out.returncode, out.stdout, out.stderr)


def run():
    with scene:
        scene.install(web=False)
        {"lottrel": lottrel, "transfer": transfer, "tree": tree, "tagart": tagart, "ended": ended}[part]()


ds.main_guard(run)
