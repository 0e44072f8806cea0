"""Paste in the folder window: files a file manager copied (the desktop's clipboard, owned by
clipboard_owner.py) go to the launcher of the folder shown when Ctrl+V is pressed in its list, and by
Shift+Insert and Edit > Paste too. On a player with memories the root refuses the paste with its box;
a clipboard without files, one of addresses that are no files of this computer, and one whose files
cannot be read are each told in a box, and nothing is sent.

   paste_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "paste")
work, env = scene.work, scene.env
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
owner_program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")
received = os.path.join(work, "install", "received")

PLAYER = {"model": "Dovev", "capabilities": {"HasAudioTracks": 1, "HasMemorySegments": 1},
          "segments": [{"name": "Internal Memory", "capacity": 4096, "free": 4096}], "launcher_suffix": "cbim"}
SEGMENT = "Please paste files to either the Internal Memory or SmartMedia Card folders."
NOTHING = "There is nothing in the clipboard that can be pasted to your device."
INVALID = "Paste object is invalid."
NO_FILES = "Did not find any files to paste."


def launcher():
    """The installation's launcher for the player's suffix: it keeps the list it is handed."""
    folder = os.path.join(work, "install", "bin")
    os.makedirs(folder)
    path = os.path.join(folder, "ferrowcbim")
    with open(path, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --console ] && shift\nd="$(dirname "$0")/.."\n'
                'cp "$1" "$d/received.part" && mv "$d/received.part" "$d/received"\n')
    os.chmod(path, 0o755)
    subprocess.run([scene.setup, "--edition", "pemdok", "set", "", "--text", os.path.join(work, "install")],
                   env=env, check=True, stdout=subprocess.DEVNULL)


class Clipboard:
    """The program that owns the desktop's clipboard, one at a time."""

    def __init__(self):
        self.program = None

    def own(self, mode, *items):
        self.drop()
        self.program = subprocess.Popen([sys.executable, owner_program, mode] + list(items), env=env,
                                        stdout=subprocess.PIPE, text=True)
        assert self.program.stdout.readline().strip() == "owned", "the clipboard was not taken"

    def drop(self):
        if self.program is not None:
            self.program.terminate()
            self.program.wait(ds.HANG)
            self.program = None


def taken():
    """The list the launcher was handed, once it was (and then taken away)."""
    if not os.path.exists(received):
        return None
    with open(received) as f:
        text = f.read()
    os.remove(received)
    return text


def told(view, keys, text, window=None, escape=False):
    """Keys pressed in the list until a box shows: it says `text`, is answered with OK (escape: closed
    with Escape, which answers a box of one button with it), and nothing is sent. With the window: while
    the box is open its window takes no command (held_by_the_box)."""
    name, modifiers = keys
    ds.press_key(view, name, ds.shown_alert, "%s: the box" % text, modifiers=modifiers)
    box = ds.shown_alert
    ds.texts_when(box, lambda texts: any(text in t for t in texts), "the box's text")
    if window is not None:
        # Edit > Paste chosen through the accessibility bus, which GTK's modality does not stop: made again
        # only while it was lost (its effect, checked by held_by_the_box, is to be none).
        ds.choose(window, "Edit", "Paste", None, "Edit > Paste chosen under the box")
    if escape:
        ds.press_key(ds.finder(box, "push button", "OK"), "Escape", lambda: not ds.shown_alert(),
                     "the box closed by Escape")
    elif window is None:
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.shown_alert(), "the box closed")
    else:
        # This box gone (a second one the choice would bring is told by held_by_the_box).
        answered = box()
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.has_state(answered, ds.Atspi.StateType.SHOWING),
                 "the box closed")
        held_by_the_box(window)
    assert not os.path.exists(received), "sent after " + text


def held_by_the_box(window):
    """A command chosen after the box was answered comes before anything else the window was asked: the
    status bar hidden and shown again, and no second box on the way."""
    for shown in (False, True):
        came = ds.choose(window, "View", "Status Bar", lambda: ds.shown_alert() or ds.status_bar_is(window, shown),
                         "the status bar %s" % ("shown" if shown else "hidden"))
        assert came is True, "a command chosen while the box was open was carried out after it"


def run():
    clipboard = Clipboard()
    with scene:
        scene.install(web=False)
        launcher()
        scene.start_manager(PLAYER)
        scene.start([shell, "--model", "Dovev"])
        window = ds.window("Dovev")
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), what="the view")
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), what="the tree")
        ds.cell(view, "Internal Memory")
        songs = []
        for name in ("One.mp3", "Two Words.mp3"):
            songs.append(os.path.join(work, name))
            with open(songs[-1], "wb") as f:
                f.write(b"\x55" * 2000)
        control_v = ("v", ("Control_L",))
        try:
            # The root of a player with memories is no place to paste to.
            clipboard.own("files", *songs)
            told(view, control_v, SEGMENT, window)

            ds.open_folder(tree, "Internal Memory")
            clipboard.drop()
            told(view, control_v, NOTHING)
            clipboard.own("text", "just", "words")
            told(view, control_v, NOTHING)
            clipboard.own("uris", "http://example.org/One.mp3")
            told(view, control_v, NO_FILES)
            clipboard.own("broken")
            told(view, control_v, INVALID, escape=True)

            # The files go to the launcher, in their order, by each of the paste's gestures.
            clipboard.own("files", *songs)
            expected = "".join(song + "\n" for song in songs)
            for name, modifiers in (control_v, ("Insert", ("Shift_L",))):
                sent = ds.press_key(view, name, taken, "%s: the files sent" % name, modifiers=modifiers)
                assert sent.replace("\r\n", "\n") == expected, (name, sent, expected)
            sent = ds.choose(window, "Edit", "Paste", taken, "the files sent by Edit > Paste",
                             state=ds.shown_alert)
            assert sent.replace("\r\n", "\n") == expected, ("Edit > Paste", sent, expected)
        finally:
            clipboard.drop()


ds.main_guard(run)
