"""A launcher on a desktop: build/tools/bin/ferrowcbim FILES shows the transfer dialog as a window with
its bars and file lines, stays open at the end until Close is pressed, and closes by itself when
"Gen_Tx_AutoCloseDialog" says so. A FLAC file, with conversion off, goes as data: its line in the
transfer log names the option that converts it. A folder sent asks whether to make playlists of it (a
message box answered Yes: the playlist is on the player); with advanced transfer management the
Transfer Manager's sheet "Prepare for Transfer..." shows the tracks as read, its columns all within
its list, its path field labelled, while the transfer dialog behind it shows no throughput yet; its
pages are switched and its OK sends them. No GTK critical faults are reported meanwhile.
A Manager stopped while a song is written (an emulated player holds the write): the dialog keeps its
width, its caption naming the stopped Manager, and its remaining time shows nothing while its elapsed
time goes on; killed then, the dialog says that the transfer broke off, names the file not sent and
leaves its bars where they stopped.

   transfer_desktop.py BUILD_FOLDER"""

import glob
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "xfer")
work, env, shots = scene.work, scene.env, scene.shots
launcher = os.path.join(build, "tools", "bin", "ferrowcbim")
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")


def set_dword(name, value):
    scene.set_dword(name, value)


def listing(path):
    out = subprocess.run([shell, "--console", "ls", path], env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=120)
    return out.stdout


def table(view):
    t = view.get_table_iface()
    columns = t.get_n_columns()
    return [[t.get_accessible_at(r, c).get_name() for c in range(columns)] for r in range(t.get_n_rows())]


def songs(names, folder_name="music"):
    folder = os.path.join(work, folder_name)
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"\x55" * 200000)
        paths.append(path)
    return paths


def bar_values(dialog):
    values = []
    for node in ds.descendants(dialog):
        if node.get_role_name() == "progress bar":
            values.append(node.get_current_value() / node.get_maximum_value())
    return values


def run():
    with scene:
        scene.install(web=False)
        scene.start_manager({"model": "Zuri 20", "device_id": "E2E-1", "launcher_suffix": "cbim",
                             "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}})

        # The bars as they move: the value changes of progress bars on the accessibility bus.
        seen = []

        def moved(event):
            if event.source is not None and event.source.get_role_name() == "progress bar":
                seen.append(event.source.get_name())

        listener = ds.Atspi.EventListener.new(moved)
        listener.register("object:property-change:accessible-value")

        # Without auto-close the dialog waits at the end for its Close button.
        first = scene.start([launcher] + songs(["Band - One.mp3", "Band - Two.mp3"]))
        dialog = ds.wait_until(lambda: next((w for w in ds.frames() if w.get_name().endswith(
            "complete.")), None), what="the finished transfer dialog")
        # The transferred count.
        ds.texts_when(dialog, lambda texts: "Processing complete." in texts and "2" in texts, "the dialog's texts")
        # The file lines are longer than their list is wide: they scroll, their scroll bar shown below them
        # (not laid over the last line).
        frame = dialog.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
        assert frame.x >= 0 and frame.x + frame.width <= ds.Gdk.get_default_root_window().get_width(), frame.width
        lines = next(n for n in ds.descendants(dialog) if n.get_role_name() == "scroll pane")
        bars = ds.wait_until(lambda: [n for n in ds.descendants(lines) if n.get_role_name() == "scroll bar" and
                                      n.get_state_set().contains(ds.Atspi.StateType.HORIZONTAL) and
                                      n.get_state_set().contains(ds.Atspi.StateType.SHOWING)],
                             what="the file lines' scroll bar shown")
        rows = next(n for n in ds.descendants(lines) if n.get_role_name() in ("table", "tree table"))
        rows_box = rows.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
        bar_box = bars[0].get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
        assert rows_box.y + rows_box.height <= bar_box.y, (rows_box.y, rows_box.height, bar_box.y)
        bars = bar_values(dialog)
        # The file bar and the overall bar full, the throughput gauge below them.
        assert bars[:2] == [1.0, 1.0] and len(bars) == 3, bars
        ds.screenshot(os.path.join(shots, "transfer-dialog.png"))
        # The bars moved while the dialog was up (the emulated player takes a file in one step, so the
        # file bar and the overall bar each move once).
        assert len(seen) >= 2, seen
        assert first.poll() is None, "the dialog closed by itself"
        finished = ds.showing_window(lambda title: title.endswith("complete."))
        ds.press(ds.finder(finished, "push button", "Close"), lambda: first.poll() is not None, "the launcher ended")
        assert first.wait(ds.HANG) == 0

        # With auto-close the launcher ends by itself once the files are sent.
        set_dword("Gen_Tx_AutoCloseDialog", 1)
        second = scene.start([launcher] + songs(["Band - Three.mp3"]))
        assert second.wait(ds.HANG) == 0

        # A FLAC file goes as data while conversion is off; this player takes no data files, which the
        # box says (no file remains, so nothing asks whether to go on). The transfer log, written on the
        # desktop, names the option that converts the file.
        flac_run = scene.start([launcher] + songs(["Band - Four.flac"]))
        ds.alert()
        failure = ds.shown_alert
        ds.texts_when(failure, lambda texts: texts and texts[0].startswith("Could not send file:"), "the failure")
        ds.press(ds.finder(failure, "push button", "OK"), lambda: flac_run.poll() is not None, "the launcher ended")
        assert flac_run.wait(ds.HANG) == 4, flac_run.returncode
        logs = glob.glob(os.path.join(work, "cache", "*", "reports", "_txlog.txt"))
        with open(logs[0], encoding="utf-8", errors="replace") as f:
            log = f.read()
        assert ("File is data (the player does not play FLAC files; to convert them, turn on \"Enable Vornish "
                "during Transfers\" on the Vornish page of the Options)...") in log, log

        # A folder sent: the transfer asks whether its folders become playlists; Yes makes one.
        songs(["Band - Five.mp3", "Band - Six.mp3"], os.path.join("music", "Live"))
        third = scene.start([launcher, os.path.join(work, "music", "Live")])
        ds.alert()
        question = ds.shown_alert
        ds.texts_when(question, lambda texts: texts == [
            "Directories and/or playlists were transferred.  Would you like to generate playlists out of them?"],
            "the question's text")
        ds.screenshot(os.path.join(shots, "transfer-question.png"))
        ds.press(ds.finder(question, "push button", "Yes"), lambda: third.poll() is not None, "the launcher ended",
                 landed=lambda: not ds.shows(question))
        assert third.wait(ds.HANG) == 0
        ds.wait_until(lambda: "Live" in listing("/Playlists"), what="the playlist Live")

        # Advanced transfer management: the Transfer Manager's sheet first; OK sends what it shows.
        set_dword("JB_Tx_UseATM", 1)
        set_dword("Zev_AlwaysLib", 1)
        fourth = scene.start([launcher] + songs(["Band - Seven.mp3", "Band - Eight.mp3"]))
        ds.window("Prepare for Transfer...")
        sheet = ds.showing_window("Prepare for Transfer...")
        tracks = ds.finder(sheet, "table")
        ds.wait_until(tracks, what="the tracks")
        rows = ds.wait_until(lambda: len(table(tracks())) == 2 and table(tracks()), what="two rows")
        assert sorted(any("Seven" in cell for cell in row) or any("Eight" in cell for cell in row)
                      for row in rows) == [True, True], rows
        # Every column shows whole within the list, the last (Bitrate) too.
        def columns_within():
            pane = tracks().get_parent().get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)
            t = tracks().get_table_iface()
            headers = [t.get_column_header(c) for c in range(t.get_n_columns())]
            edges = [(h.get_name(), h.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)) for h in headers]
            return [(name, e.x + e.width, pane.x + pane.width) for name, e in edges if e.x + e.width > pane.x + pane.width]
        ds.wait_until(lambda: table(tracks()) and not columns_within(), what="every column within the list",
                      state=columns_within)
        # The path of the selected row has its label beside its field.
        label = ds.find(sheet, "label", "Selected file:")
        assert [n.get_role_name() for n in ds.descendants(label.get_parent())] == ["label", "text"]
        # Nothing was sent yet: the transfer dialog behind the sheet shows no throughput.
        behind = next(w for w in ds.frames() if w.get_name() == "Transfer Manager")
        shown = ds.label_texts(behind)
        assert "Processing file 0/0." in shown and not [t for t in shown if "Mbit/s" in t], shown
        ds.screenshot(os.path.join(shots, "transfer-manager.png"))
        ds.switch_page(sheet, "Playlists")
        ds.wait_until(lambda: ds.find(sheet, "table"), what="the playlists page")
        ds.switch_page(sheet, "Audio Tracks")
        ds.press(ds.finder(sheet, "push button", "OK"), lambda: fourth.poll() is not None, "the launcher ended",
                 landed=lambda: not ds.titled("Prepare for Transfer..."))
        assert fourth.wait(ds.HANG) == 0
        sent = listing("/Audio Tracks")
        assert "Seven" in sent and "Eight" in sent, sent
        told = scene.console()
        assert "-CRITICAL" not in told and "Gtk-WARNING" not in told, told


def real_songs(titles):
    """MP3 files of the demo song's frames, each with a tag of its own title."""
    with open(os.path.join(build, "manager", "demo", "one.mp3"), "rb") as f:
        frames = f.read()
    if frames[:3] == b"ID3":
        size = 0
        for byte in frames[6:10]:
            size = size << 7 | (byte & 0x7F)
        frames = frames[10 + size:]
    if len(frames) >= 128 and frames[-128:-125] == b"TAG":
        frames = frames[:-128]
    folder = os.path.join(work, "real")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for number, title in enumerate(titles, 1):
        tag = b"TAG" + title.encode().ljust(30, b"\0") + b"Band".ljust(30, b"\0") + b"Held".ljust(30, b"\0")
        tag += b"2001" + b"\0" * 28 + b"\0" + bytes([number]) + b"\xff"
        path = os.path.join(folder, title + ".mp3")
        with open(path, "wb") as f:
            f.write(frames + tag)
        paths.append(path)
    return paths


def labelled(texts, label):
    """The text shown after `label` (its value), "" when that label shows nothing."""
    return texts[texts.index(label) + 1] if label in texts and texts.index(label) + 1 < len(texts) else None


def broken_off():
    held, release = os.path.join(work, "held"), os.path.join(work, "release")
    scene.install(web=False)
    manager = scene.start_manager({"players": [{"path": "emu:1", "name": "Oru Dovev", "write_hold": {
        "write": 1, "blocks": 1, "held": held, "release": release}}]}, variable="FERROW_ORU_EMULATOR")
    reqtool = os.path.join(build, "tools", "reqtool", "reqtool")
    subprocess.run([reqtool, "--edition", "pemmetcb", "OpenDevice", "0"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    drop = scene.start([os.path.join(build, "tools", "bin", "ferrowkm")] + real_songs(["One", "Two"]))
    ds.wait_until(lambda: os.path.exists(held) or drop.poll() is not None, what="the first song's write held")
    dialog = ds.wait_until(lambda: next((w for w in ds.frames() if w.get_name().endswith("Transferring to Device")),
                                        None), what="the transfer dialog")
    width = dialog.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN).width

    # Stopped: the caption names the Manager; while the elapsed time goes on (two ticks seen, each a
    # redraw of the dialog) the dialog keeps its width and the remaining time shows nothing.
    manager.send_signal(signal.SIGSTOP)
    ds.wait_until(lambda: "does not answer: it is stopped" in dialog.get_name(), what="the caption naming the Manager",
                  state=dialog.get_name)
    first = labelled(ds.label_texts(dialog), "Time Elapsed:")
    ds.texts_when(dialog, lambda texts: labelled(texts, "Time Elapsed:") not in (None, first), "the time going on")
    second = labelled(ds.label_texts(dialog), "Time Elapsed:")
    texts = ds.texts_when(dialog, lambda texts: labelled(texts, "Time Elapsed:") not in (None, second),
                          "the time going on")
    assert labelled(texts, "Time Remaining:") == "", texts
    stopped = dialog.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN).width
    assert stopped == width, (width, stopped)
    ds.screenshot(os.path.join(shots, "transfer-stopped.png"))

    # Killed: the run broke off, which the dialog says with the file not sent; the bars stay unfilled.
    manager.send_signal(signal.SIGKILL)
    manager.wait(ds.HANG)
    ds.wait_until(lambda: dialog.get_name() == "Transfer broken off: Pemmet Manager ended.",
                  what="the broken-off caption", state=dialog.get_name)
    texts = ds.texts_when(dialog, lambda texts: "Broken off: 2 not sent: Pemmet Manager ended during the transfer."
                          in texts, "the broken-off body")
    assert "Processing complete." not in texts, texts
    names = [n.get_name() for n in ds.descendants(dialog)]
    assert "Two.mp3: not sent." in names, names
    assert bar_values(dialog)[:2] != [1.0, 1.0], bar_values(dialog)
    assert dialog.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN).width == width
    ds.screenshot(os.path.join(shots, "transfer-broken-off.png"))
    broken = ds.showing_window(lambda title: title == "Transfer broken off: Pemmet Manager ended.")
    ds.press(ds.finder(broken, "push button", "Close"), lambda: drop.poll() is not None, "the drop ended")
    assert drop.wait(ds.HANG) == 5, drop.returncode


def run_all():
    global scene, work, env, shots
    run()
    scene = ds.scenario(build, "xferend")
    work, env, shots = scene.work, scene.env, scene.shots
    with scene:
        broken_off()


ds.main_guard(run_all)
