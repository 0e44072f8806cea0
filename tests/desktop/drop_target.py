"""A desktop file manager's folder in a drag: a window "Drop target" that takes text/uri-list (XDND) and
copies the files named into the folder given on the command line, printing "copied: NAME" for each.

   drop_target.py FOLDER"""

import os
import shutil
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

folder = sys.argv[1]


def received(widget, context, x, y, data, info, time):
    done = False
    for uri in data.get_uris():
        path = GLib.filename_from_uri(uri)[0]
        shutil.copy(path, os.path.join(folder, os.path.basename(path)))
        print("copied: " + os.path.basename(path), flush=True)
        done = True
    Gtk.drag_finish(context, done, False, time)


window = Gtk.Window(title="Drop target")
window.set_default_size(200, 80)
window.move(1000, 450)
label = Gtk.Label(label="Folder")
box = Gtk.EventBox()
box.add(label)
box.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-received", received)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
