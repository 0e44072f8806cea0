"""The desktop menu's "Pemmet Explorer" (ferrow-shell without a command, a display and no terminal) says
why its window cannot open in a message box: with no Manager running, with the Manager stopped, with no
player connected. The box carries what standard error says; the program ends with 1 once it is closed.
On a terminal (a pseudo-terminal) the reason stays on standard error and no box waits.

   shell_entry_desktop.py BUILD_FOLDER"""

import os
import re
import pty
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "entry")
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")


def from_menu(reason):
    """ferrow-shell as the desktop menu starts it: the box's text is the reason standard error gives."""
    said = os.path.join(scene.work, "said.txt")
    with open(said, "w") as out:
        program = subprocess.Popen([shell], env=scene.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        title = ds.alert().get_name()
        assert title == "Pemmet Explorer", title
        box = ds.shown_alert
        texts = ds.texts_when(box, lambda texts: len(texts) == 1 and reason.lower() in texts[0].lower(), "the box's reason")
        ds.press(ds.finder(box, "push button", "OK"), lambda: program.poll() is not None, "the program ended",
                 landed=lambda: not ds.shows(box))
        assert program.wait(ds.HANG) == 1
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    with open(said) as f:
        # The program's own words: a library's warning (a runtime folder too long for the accessibility
        # bus's socket, say) is no part of them.
        told = "".join(line for line in f.read().splitlines(True)
                       if line.strip() and not re.match(r"^(\*\* )?\(.*\): [\w-]*(WARNING|CRITICAL|Message) \*\*", line))
    assert told.startswith("ferrow-shell: ") and told[len("ferrow-shell: "):].strip().lower() == texts[0].lower(), \
        (told, texts)


def from_terminal(reason):
    """ferrow-shell on a terminal: the reason on standard error, no box (one would keep it from ending)."""
    leader, follower = pty.openpty()
    program = subprocess.Popen([shell], env=scene.env, stdin=follower, stdout=follower, stderr=subprocess.PIPE,
                               text=True)
    os.close(follower)
    try:
        _, told = program.communicate(timeout=120)
    finally:
        os.close(leader)
    assert program.returncode == 1 and reason in told, (program.returncode, told)
    assert not ds.titled("Pemmet Explorer")


def run():
    with scene:
        scene.install()
        # (what the Manager is, what the reason says)
        cases = [("none", "Pemmet Manager is not running"),
                 ("no player", "no player is connected"),
                 ("stopped", "does not answer")]
        for state, reason in cases:
            if state == "no player":
                # The Manager on an empty list of emulated players: it holds none.
                scene.start_manager({"players": []}, variable="FERROW_ORU_EMULATOR")
            elif state == "stopped":
                scene.manager.send_signal(signal.SIGSTOP)
            try:
                from_menu(reason)
                from_terminal(reason)
            except AssertionError as e:
                raise AssertionError("%s: %s" % (state, e))
        scene.manager.send_signal(signal.SIGCONT)


ds.main_guard(run)
