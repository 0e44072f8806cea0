"""A launcher on a desktop: build/tools/bin/ferrowcbim FILES shows the transfer dialog as a window with
its bars and file lines, stays open at the end until Close is pressed, and closes by itself when
"Gen_Tx_AutoCloseDialog" says so.

   transfer_desktop.py BUILD_FOLDER"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
work, env, shots = ds.private_world(build, "xfer")
setup = os.path.join(build, "tools", "setup", "ferrow-setup")
launcher = os.path.join(build, "tools", "bin", "ferrowcbim")


def set_dword(name, value):
    subprocess.run([setup, "--edition", "pemdok", "set", name, "--dword", str(value)], env=env, check=True)


def songs(names):
    folder = os.path.join(work, "music")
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
    subprocess.run([setup, "--edition", "pemdok", "install", "--data-dir", os.path.join(work, "data")], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    set_dword("Skr_Disable", 1)
    fixture = os.path.join(work, "fixture.json")
    with open(fixture, "w") as f:
        json.dump({"model": "Zuri 20", "device_id": "E2E-1", "launcher_suffix": "cbim",
                   "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}}, f)
    log = open(os.path.join(work, "programs.log"), "w")
    manager = ds.start([os.path.join(build, "manager", "pemdok-fixture"), "--console"],
                       dict(env, FERROW_MANAGER_FIXTURE=fixture), log)
    try:
        ds.wait_until(lambda: "is running" in open(os.path.join(work, "programs.log")).read(), 15, "the Manager")

        # The bars as they move: the value changes of progress bars on the accessibility bus.
        seen = []

        def moved(event):
            if event.source is not None and event.source.get_role_name() == "progress bar":
                seen.append(event.source.get_name())

        listener = ds.Atspi.EventListener.new(moved)
        listener.register("object:property-change:accessible-value")

        # Without auto-close the dialog waits at the end for its Close button.
        first = ds.start([launcher] + songs(["Band - One.mp3", "Band - Two.mp3"]), env, log)
        dialog = ds.wait_until(lambda: next((w for w in ds.frames() if w.get_name().endswith(
            "complete.")), None), 30, "the finished transfer dialog")
        texts = ds.label_texts(dialog)
        assert "Processing complete." in texts, texts
        assert "2" in texts, texts  # the transferred count
        bars = bar_values(dialog)
        # The file bar and the overall bar full, the throughput gauge below them.
        assert bars[:2] == [1.0, 1.0] and len(bars) == 3, bars
        ds.screenshot(os.path.join(shots, "transfer-dialog.png"))
        # The bars moved while the dialog was up (the emulated player takes a file in one step, so the
        # file bar and the overall bar each move once).
        assert len(seen) >= 2, seen
        assert first.poll() is None, "the dialog closed by itself"
        ds.press(ds.find(dialog, "push button", "Close"))
        assert first.wait(15) == 0

        # With auto-close the launcher ends by itself once the files are sent.
        set_dword("Gen_Tx_AutoCloseDialog", 1)
        second = ds.start([launcher] + songs(["Band - Three.mp3"]), env, log)
        assert second.wait(30) == 0
    finally:
        for program in [manager]:
            if program.poll() is None:
                program.terminate()
                program.wait(10)
        log.close()
        with open(os.path.join(work, "programs.log")) as f:
            sys.stderr.write(f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)


ds.main_guard(run)
