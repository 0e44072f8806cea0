"""A desktop file manager's part in a drag: a window "Drag source" whose button drags the files named
on the command line as text/uri-list (XDND).

   drag_source.py FILE..."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="Drag source")
window.set_default_size(200, 80)
window.move(1000, 600)
button = Gtk.Button(label="Files")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                       Gdk.DragAction.COPY)
button.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris(uris))
# Whether a drop took the files: what a test waits on before it drags again.
failed = []
button.connect("drag-begin", lambda *args: failed.clear())
button.connect("drag-failed", lambda widget, context, result: failed.append(result) or False)
button.connect("drag-end", lambda *args: print("drag source: " + ("not dropped" if failed else "dropped"), flush=True))
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
