"""A popup menu of the library's option sheet in the shell host's window: ferrow-shell presses the view's
Options button on a desktop, the Vornish page's rules list is right-clicked on the mp3 row, the rule menu
shows in the host's front and the picked rule is shown in the list and stored; on the Encoding Options
page the MP3 bit rate slider, moved by a pointer drag and an arrow key, shows its value in its label, and
OK stores it.

   options_menu_desktop.py BUILD_FOLDER"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "optmenu")
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")


def rows(table):
    t = table.get_table_iface()
    return [[t.get_accessible_at(r, c).get_name() for c in range(t.get_n_columns())] for r in range(t.get_n_rows())]


def row_of(table, name):
    """The index of the row whose first column is `name`, or None."""
    return next((r for r, row in enumerate(rows(table)) if row[0] == name), None)


def rules_list(sheet):
    """The list whose second column is the rules (the page's third list), or None."""
    window = sheet()
    if window is None:
        return None
    for table in (n for n in ds.descendants(window) if n.get_role_name() in ("table", "tree table")):
        t = table.get_table_iface()
        if t.get_n_columns() > 1 and t.get_column_header(1).get_name() == "Vornish Transfer Rule":
            return table
    return None


def menu_items(app, sheet_title):
    return [n for w in ds.frames() if w.get_parent() == app and w.get_name() != sheet_title
            for n in ds.descendants(w) if n.get_role_name() in ("menu item", "check menu item")]


def labels(sheet):
    return [text.strip() for text in ds.label_texts(sheet)]


def stored_rule():
    return scene.setting("Xc2_S02")


def run():
    with scene:
        # No web server: the test needs no port.
        scene.install(web=False)
        scene.start_manager(ds.DATABASE_PLAYER)
        before = stored_rule()
        options = scene.start([shell, "--library", "pemmetcb", "button", "/", "Options"])
        title = "Pemmet Explorer Options"
        app = ds.window(title).get_parent()
        sheet = ds.showing_window(title)
        ds.switch_page(sheet, "Vornish")
        ds.wait_until(lambda: rules_list(sheet), what="the rules list")

        def rules():
            table = rules_list(sheet)
            assert table is not None, "no rules list"
            return table
        mp3 = ds.wait_for(lambda: row_of(rules(), "mp3"), what="the mp3 row", state=lambda: rows(rules()))
        assert rows(rules())[mp3][1] == "Transfer without Vorning", rows(rules())

        # The rules can be changed once Vornish is on: the list enabled is the model's first answer to the
        # box (the box's own check flips before the model has it).
        vornish = ds.finder(sheet, "check box", "Enable Vornish during Transfers")
        ds.press(vornish, lambda: ds.has_state(rules(), ds.Atspi.StateType.SENSITIVE), "the rules list enabled")
        assert ds.has_state(vornish(), ds.Atspi.StateType.CHECKED), "the list enabled with Vornish off"
        # The right click opens the library's menu in the host's front.
        menu = ds.click(lambda: rules().get_table_iface().get_accessible_at(mp3, 0), lambda: menu_items(app, title),
                        "the rule menu", button=3, undo=lambda: ds.close_popups(app, title))
        names = [m.get_name() for m in menu]
        assert names == ["Transfer without Vorning", "Reduce Bitrate, then Transfer", "Convert to WMA, then Transfer"], names

        def picked():
            return rows(rules())[mp3][1] == "Convert to WMA, then Transfer"
        # The list shows the rule first; the setting is written after.
        ds.press(ds.named(lambda: menu_items(app, title), "Convert to WMA, then Transfer"),
                 lambda: picked() and stored_rule() != before, "the picked rule in the list and stored",
                 landed=picked, state=lambda: (rows(rules()), stored_rule()))

        # The MP3 bit rate slider: dragged by the pointer past its right end it stands at 320 Kbps, the
        # Left key takes it one step back; its label follows each move, and OK stores the bit rate.
        ds.switch_page(sheet, "Encoding Options")
        ds.wait_until(lambda: ds.found(sheet, "slider", None), what="the MP3 bit rate slider")
        slider = ds.finder(sheet, "slider")
        assert slider().get_value_iface().get_current_value() == 8, slider().get_value_iface().get_current_value()
        assert labels(sheet).count("128 Kbps") == 2, labels(sheet)  # the MP3 and the WMA bit rate
        ds.slide(slider, lambda area: (area.x + area.width + 40, area.y + area.height // 2),
                 lambda: "320 Kbps" in labels(sheet), "the label at 320")
        ds.press_key(slider, "Left", lambda: "256 Kbps" in labels(sheet), "the label at 256",
                     state=lambda: labels(sheet))
        assert "320 Kbps" not in labels(sheet) and labels(sheet).count("128 Kbps") == 1, labels(sheet)
        ds.press(ds.finder(sheet, "push button", "OK"), lambda: options.poll() is not None, "the sheet's program ended",
                 landed=lambda: not ds.shows(sheet))
        assert options.wait(ds.HANG) == 0, options.returncode
        assert int(scene.setting("Xc_MP3_CBRBitrate"), 0) == 256, scene.setting("Xc_MP3_CBRBitrate")
        assert int(scene.setting("Xc_WMA_CBRBitrate"), 0) == 128, scene.setting("Xc_WMA_CBRBitrate")


ds.main_guard(run)
