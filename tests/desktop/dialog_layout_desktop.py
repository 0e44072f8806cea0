"""How the desktop front lays out the windows of the model, seen on the screen: the About box of the shell
host's window is wide enough for its title, the General page shows the row colour as #RRGGBB with a
sample of that colour, the Transfers page reads "Insert pause of [n] seconds between files copied to the
PC." as one line with a narrow field, the option sheet stays on the screen, and the volume dialog shows
"Min" and "Max" under its slider's ends.

   dialog_layout_desktop.py BUILD_FOLDER"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

ds.gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "layout")
shots = scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")


def box(node):
    """Where the node (or what a function finds) stands on the screen."""
    node = node() if callable(node) else node
    assert node is not None, "not on the screen"
    return node.get_component_iface().get_extents(ds.Atspi.CoordType.SCREEN)


def bold_width(text):
    """The width of a text in the bold type of title bars, in this desktop's font."""
    layout = Gtk.Window().create_pango_layout(None)
    layout.set_markup("<b>%s</b>" % text, -1)
    return layout.get_pixel_size()[0]


def pixel(x, y):
    ds.spin(0.4)  # drawn first
    shot = ds.Gdk.pixbuf_get_from_window(ds.Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(shot.get_pixels()[:3])


def same_line(a, b):
    """Whether two nodes' boxes share a line of the screen."""
    ba, bb = box(a), box(b)
    return ba.y < bb.y + bb.height and bb.y < ba.y + ba.height


def run():
    Gtk.init_check()
    with scene:
        scene.install(web=False)
        scene.start_manager(ds.DATABASE_PLAYER)
        scene.start([shell, "--model", "Dovev"])
        ds.window("Dovev")
        window = ds.showing_window("Dovev")

        # About: the box is as wide as a title bar needs for "About Pemmet Explorer" beside its buttons.
        # (the menu bar is made once the folder is read)
        ds.wait_until(lambda: ds.find(window, "menu", "Help"), what="the Help menu on the bar")
        help_menu = ds.finder(window, "menu", "Help")

        def item():
            return ds.found(window, "menu item", "About")
        # The item clicked with the Help menu open (opened first when it is not); a click that closed the
        # menu is not made again.
        ds.click(item, ds.shown_alert, "the About box", before=lambda: ds.click(help_menu, item, "the Help menu"),
                 landed=lambda: ds.found(window, "menu item", "About") is None)
        about = ds.shown_alert
        title = about().get_name()
        assert title == "About Pemmet Explorer", title
        wanted = bold_width(title) + 100
        ds.wait_until(lambda: box(about).width >= wanted, what="the About box %d wide" % wanted,
                      state=lambda: box(about).width)
        ds.screenshot(os.path.join(shots, "layout-about.png"))
        ds.press(ds.finder(about, "push button", "OK"), lambda: not ds.shows(about), "the About box closed")

        toolbar = ds.finder(window, "tool bar", "Toolbar")
        ds.press(ds.finder(toolbar, "push button", "Pemmet Options"),
                 lambda: ds.shown_window("Pemmet Explorer Options"), "the option sheet")
        sheet = ds.showing_window("Pemmet Explorer Options")
        # The row colour as stored, 0x00FFE6E6 (blue, green, red), reads #E6E6FF, and its sample shows it.
        ds.wait_until(lambda: ds.found(sheet, "label", "Row Color #E6E6FF"), what="the row colour's text",
                      state=lambda: ds.label_texts(sheet))
        sample = ds.wait_until(lambda: ds.found(sheet, "drawing area", "#E6E6FF"), what="the colour sample")
        x, y = ds.center(sample)
        ds.wait_until(lambda: pixel(x, y) == (0xE6, 0xE6, 0xFF), what="the sample's colour", state=lambda: pixel(x, y))
        ds.screenshot(os.path.join(shots, "layout-general.png"))

        # Transfers: the check box, its field and the rest of the sentence on one line, the field narrow.
        ds.switch_page(sheet, "Transfers")
        pause = ds.wait_until(lambda: ds.found(sheet, "check box", "Insert pause of"), what="the Transfers page")
        rest = ds.find(sheet, "label", "seconds between files copied to the PC.")
        field = next(n for n in ds.descendants(pause.get_parent()) if n.get_role_name() == "text")
        page = box(pause.get_parent())
        ds.wait_until(lambda: same_line(pause, field) and same_line(field, rest), what="one line",
                      state=lambda: (box(pause).y, box(field).y, box(rest).y))
        assert box(pause).x < box(field).x < box(rest).x, (box(pause).x, box(field).x, box(rest).x)
        assert box(field).width * 4 < page.width, (box(field).width, page.width)
        ds.screenshot(os.path.join(shots, "layout-transfers.png"))

        # The sheet's own buttons are on the screen.
        screen = ds.Gdk.get_default_root_window().get_height()
        ok = ds.find(sheet, "push button", "OK")
        assert 0 <= box(ok).y and box(ok).y + box(ok).height <= screen, (box(ok).y, screen)
        ds.press(ds.finder(sheet, "push button", "Cancel"), lambda: not ds.titled("Pemmet Explorer Options"),
                 "the sheet closed")

        # The volume dialog: "Min" and "Max" on one line under the slider, at its two ends. (The window as
        # wide as the screen shows the toolbar's button.)
        ds.resize("Dovev", 1280, 700)
        ds.wait_until(lambda: ds.found(toolbar, "push button", "Volume/EAX"), what="the Volume/EAX button",
                      state=lambda: [b.get_name() for b in ds.descendants(toolbar())
                                     if ds.has_state(b, ds.Atspi.StateType.SHOWING)])
        ds.click(ds.finder(toolbar, "push button", "Volume/EAX"), lambda: ds.shown_window("On-Board Volume"),
                 "the volume dialog opened")
        volume = ds.showing_window("On-Board Volume")
        ds.wait_until(lambda: ds.found(volume, "slider", None), what="the slider")
        slider = ds.finder(volume, "slider")
        low, high = ds.find(volume, "label", "Min"), ds.find(volume, "label", "Max")
        ds.wait_until(lambda: box(slider).width > 0 and box(low).width > 0 and box(high).width > 0,
                      what="the dialog laid out")
        ds.screenshot(os.path.join(shots, "layout-volume.png"))
        ends = [(b.x, b.y, b.width, b.height) for b in (box(slider), box(low), box(high))]
        assert same_line(low, high) and box(low).y >= box(slider).y + box(slider).height // 2, ends
        # Each within a knob's width of its end of the slider.
        assert abs(box(low).x - box(slider).x) <= 12, ends
        assert abs(box(high).x + box(high).width - box(slider).x - box(slider).width) <= 12, ends
        # Escape closes it.
        ds.press_key(slider, "Escape", lambda: not ds.titled("On-Board Volume"), "the volume dialog closed")
        told = scene.console()
        assert "-CRITICAL" not in told and "-WARNING" not in told, told


ds.main_guard(run)
