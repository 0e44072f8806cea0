"""The Manager on a desktop says why it cannot connect also as a notification: installed without a USB
vendor id, the real Manager (no emulated player) looks for no player, prints the reason on its console
and shows it once through the desktop's notification server (one of the test's own). Ended by SIGTERM
while its Exit question waits, it ends, and the tray tool that asked for Exit says it closed.

   notice_desktop.py BUILD_FOLDER"""

import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "notice")


def tray(command, status=0):
    """Picks an item of the Dovev icon's menu with the tray tool, which ends with `status`; what it printed."""
    code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", command], scene.env)
    assert code == status, said
    return said


def run():
    with scene:
        scene.install("--result", str(0x20000000 | 0x20000 | 0x2000))
        bus = ds.dbus.SessionBus()
        ds.Watcher(bus)
        notices = ds.Notifications(bus)
        manager = scene.start_manager(program="pemdok", arguments=())
        # No player is looked for: the tray tool says it did not connect.
        refused = tray("connect", 1)
        assert "Oru Dovev not connected" in refused, refused
        ds.wait_until(lambda: notices.shown, what="a notice")
        summary, body = notices.shown[0]
        assert summary == "Pemmet Manager: cannot connect", summary
        assert body.startswith("no player is looked for: no USB vendor id is set.") and \
            "ferrow-setup install --usb-vendor 0xvvvv" in body, body
        told = scene.console()
        assert "Pemmet Manager: cannot connect: " + body in told, told
        # Exit waits for the answer to its question. Ended (SIGTERM, as at logout) while the box waits
        # for its user: the box gives up, the Manager ends and the tool says it closed.
        with tempfile.TemporaryFile("w+") as said:
            exiting = subprocess.Popen([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "exit"],
                                       env=scene.env, stdout=said, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
            ds.alert()
            # Told once, not at every look for the player since.
            assert len(notices.shown) == 1, notices.shown
            manager.send_signal(signal.SIGTERM)
            assert manager.wait(ds.HANG) == 0
            ds.wait_until(lambda: exiting.poll() is not None, what="the end of ferrow-tray")
            said.seek(0)
            assert exiting.returncode == 0, said.read()


ds.main_guard(run)
