"""Owns the desktop's clipboard as a file manager's copy does, for the desktop tests' pastes.

   clipboard_owner.py MODE [ITEM...]

MODE files: the paths ITEM... as x-special/gnome-copied-files ("copy", then their file: addresses) and as
text/uri-list; uris: the addresses ITEM... as text/uri-list only; text: the words as text only; broken:
text/uri-list offered, nothing given when asked. Prints "owned" once it owns the clipboard and ends when
another program takes it (or at SIGTERM)."""

import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

mode, items = sys.argv[1], sys.argv[2:]
if mode == "files":
    uris = [GLib.filename_to_uri(path, None) for path in items]
    offers = [("x-special/gnome-copied-files", "copy\n" + "\n".join(uris)),
              ("text/uri-list", "".join(uri + "\r\n" for uri in uris))]
elif mode == "uris":
    offers = [("text/uri-list", "".join(uri + "\r\n" for uri in items))]
elif mode == "text":
    offers = [("UTF8_STRING", " ".join(items))]
elif mode == "broken":
    offers = [("text/uri-list", None)]
else:
    sys.exit("unknown mode " + mode)

owner = Gtk.Invisible()
owner.realize()
for info, (target, _) in enumerate(offers):
    Gtk.selection_add_target(owner, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(target, False), info)


def given(widget, data, info, time):
    text = offers[info][1]
    if text is not None:
        data.set(data.get_target(), 8, text.encode())


owner.connect("selection-get", given)
owner.connect("selection-clear-event", lambda *_: Gtk.main_quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
if not Gtk.selection_owner_set(owner, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
    sys.exit("the clipboard could not be taken")
print("owned", flush=True)
Gtk.main()
