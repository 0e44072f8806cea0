"""The player's folders in a window: ferrow-shell without a command on a desktop shows the folder tree
and the view of an emulated player's folder; the test reads rows and columns, expands the tree, picks
a command of a row's context menu, opens a folder with a double-click, drops a file from a drag source
of its own (XDND, text/uri-list) onto the view and drags a row out onto a drop target of its own. A
screenshot is written into the build folder.

   shell_desktop.py BUILD_FOLDER"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import act, cell, drag, found, key, pick, table  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "shellwin")
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")

PLAYER = ds.DATABASE_PLAYER


def icon(view, name):
    """The name of the icon shown with a row's name."""
    return cell(view, name).get_description()


def shown_cell(view, name):
    """A function that finds the row's cell while the view shows the row (the target of an action that
    may be made again: the view has another folder's rows once the first one took)."""
    return lambda: name in [r[0] for r in table(view)[1]] and cell(view, name)


def expanded(tree, name):
    """Whether the tree's row shows its children: an expand's first effect."""
    return ds.has_state(cell(tree, name), ds.Atspi.StateType.EXPANDED)


def menu_items(app, title):
    """The menu items of the popup on the screen (a window of the program other than the one titled so)."""
    return [n for w in ds.frames() if w.get_parent() == app and w.get_name() != title
            for n in ds.descendants(w) if n.get_role_name() == "menu item"]


def listing(path):
    out = subprocess.run([shell, "--console", "--model", "Dovev", "ls", path], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, timeout=120)
    return out.stdout


def run():
    with scene:
        scene.install()
        # The launcher's transfer dialog closes by itself once the files are sent.
        scene.set_dword("Gen_Tx_AutoCloseDialog", 1)
        scene.start_manager(PLAYER)
        scene.start([shell, "--model", "Dovev"])
        window = ds.window("Dovev")
        view = ds.wait_until(lambda: found(window, "table", "Items"), what="the view")
        headings, rows = ds.wait_until(lambda: table(view)[1] and table(view), what="the root's rows")
        assert headings == ["Name", "Count", "Used Space", "Free Space", "Total Space"], headings
        assert ["Audio Tracks", "3", "4.00 MB", "200.00 MB", "400.00 MB"] in rows, rows
        assert ["Playlists", "1", "", "", ""] in rows, rows
        # Each name shows its item's icon; the name cell's description is the icon's name.
        assert icon(view, "Playlists") == "folder", icon(view, "Playlists")

        # The tree: it opens at the root's folders.
        tree = ds.wait_until(lambda: found(window, "tree table", "Folders"), what="the tree")
        folders = ds.wait_until(lambda: len(table(tree)[1]) > 1 and [r[0] for r in table(tree)[1]], what="folders")
        assert folders[0] == "Dovev" and {"Audio Tracks", "Playlists", "Active Queue"} <= set(folders), folders
        assert icon(tree, "Dovev") == "multimedia-player" and icon(tree, "Playlists") == "folder", \
            [(f, icon(tree, f)) for f in folders]

        # A double-click on a folder browses into it: the window shows its tracks.
        headings, rows = act(shown_cell(view, "Audio Tracks"), "activate",
                             lambda: ds.shown_window("Audio Tracks") and len(table(view)[1]) == 3 and table(view),
                             "Audio Tracks opened with its tracks", landed=lambda: ds.shown_window("Audio Tracks"))
        assert headings[:4] == ["Name", "Size", "Type", "Length"], headings
        assert ["Ann - Second - 02 - Two", "1,024 KB", "wma", "62:05"] == rows[1][:4], rows
        assert [icon(view, r[0]) for r in rows] == ["audio-x-generic"] * 3, [(r[0], icon(view, r[0])) for r in rows]
        # The tree follows: the folder's row is the selected one.
        ds.wait_until(lambda: cell(tree, "Audio Tracks").get_state_set().contains(ds.Atspi.StateType.SELECTED),
                      what="the folder selected in the tree")

        # A click on a column's header sorts through the view; the header shows the order.
        def header():
            return view.get_table_iface().get_column_header(3)
        longest = ["Ann - Second - 02 - Two", "Ann - First - 01 - One", "bob - First - 03 - Three"]
        ds.click(header, lambda: [r[0] for r in table(view)[1]] == longest, "the rows sorted")
        ds.click(header, lambda: [r[0] for r in table(view)[1]] == longest[::-1], "the rows sorted the other way")
        ds.texts_when(ds.finder(window, "filler", "Status"),
                      lambda status: status[:1] == ["3 files (4 MB). 200 MB free."], "the status bar")
        toolbar = ds.finder(window, "tool bar", "Toolbar")
        buttons = [b.get_name() for b in ds.descendants(toolbar()) if b.get_role_name() == "push button"]
        assert {"Pemmet Options", "Sync", "Play", "Stop", "Top Level", "Playlists"} <= set(buttons), buttons
        sheet = ds.showing_window("Pemmet Explorer Options")
        ds.press(ds.finder(toolbar, "push button", "Pemmet Options"), sheet, "the option sheet")
        ds.press(ds.finder(sheet, "push button", "Cancel"), lambda: not ds.titled("Pemmet Explorer Options"),
                 "the sheet closed")
        menus = [(b.get_name(), b.get_role_name()) for b in ds.descendants(ds.find(window, "menu bar"))]
        assert ("View", "menu") in menus and ("Refresh", "menu item") in menus, menus

        # The view's Playlists button asks the frame to browse there: the window follows, and so does the
        # tree. A click on a folder of the tree goes back.
        ds.press(ds.finder(toolbar, "push button", "Playlists", showing=False), lambda: ds.shown_window("Playlists"),
                 "Playlists shown")
        ds.wait_until(lambda: cell(tree, "Playlists").get_state_set().contains(ds.Atspi.StateType.SELECTED),
                      what="the folder the view browsed to selected in the tree")
        ds.open_folder(tree, "Audio Tracks")
        ds.wait_until(lambda: len(table(view)[1]) == 3 and table(view)[0][:4] == headings[:4], what="the tracks again",
                      state=lambda: ([w.get_name() for w in ds.frames()], table(view), [r[0] for r in table(tree)[1]]))

        # A row's context menu, and one of its commands picked.
        app = window.get_parent()
        menu = ds.click(lambda: cell(view, "bob - First - 03 - Three"), lambda: menu_items(app, "Audio Tracks"),
                        "the context menu", button=3, undo=lambda: ds.close_popups(app, "Audio Tracks"))
        names = [m.get_name() for m in menu]
        assert "Delete" in names and "Mix" in names, names
        # (it adds the track: pressed once it reached the menu, which closes then)
        ds.press(ds.named(lambda: menu_items(app, "Audio Tracks"), "Mix"), ds.shown_alert, "the track added",
                 landed=lambda: not menu_items(app, "Audio Tracks"))
        box = ds.shown_alert
        ds.texts_when(box, lambda texts: texts == ["1 track added to playlist Mix."], "the box\'s text")
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.shows(box), "the box closed")
        # The command ran: the playlist holds the track (read by the one-command host).
        mix = listing("/Playlists/Mix").strip().split("\n")
        assert len(mix) == 4 and mix[3].startswith("3\tbob - First - 03 - Three"), mix

        # A row dragged onto a folder of the tree goes through the view's drag: the queue takes the track.
        drag(lambda: cell(view, "Ann - Second - 02 - Two"), lambda: cell(tree, "Active Queue"), ds.shown_alert, "the box")
        ds.texts_when(box, lambda texts: texts == ["1 track queued."], "the box\'s text")
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.shows(box), "the box closed")
        ds.wait_until(lambda: "Ann - Second - 02 - Two" in listing("/Active Queue"), what="the track in the queue",
                      state=lambda: listing("/Active Queue"))

        # Files dragged from the desktop onto the view go to the player as a drop of the host does: the
        # launcher of the installation gets them.
        song = os.path.join(work, "Band - Four.mp3")
        with open(song, "wb") as f:
            f.write(b"\x55" * 100000)
        scene.start([sys.executable, os.path.join(os.path.dirname(__file__), "drag_source.py"), song])
        ds.window("Drag source")
        files = ds.finder(ds.showing_window("Drag source"), "push button", "Files")
        drag(files, lambda: cell(view, "Ann - Second - 02 - Two"), scene.dropped(), "the files dropped")
        # The launcher sends the file to the player; the open window shows the new track.
        ds.wait_until(lambda: len(table(view)[1]) == 4, what="the dropped track in the view")
        assert any(row[0] == "Band - Four" or "Four" in row[0] for row in table(view)[1]), table(view)[1]
        ds.screenshot(os.path.join(shots, "shell-window.png"))

        # A row dragged out onto a folder of the desktop: the folder gets the copy the view's data object
        # made off the player (text/uri-list of the copies).
        desk = os.path.join(work, "desk")
        os.makedirs(desk)
        scene.start([sys.executable, os.path.join(os.path.dirname(__file__), "drop_target.py"), desk])
        ds.window("Drop target")
        place = ds.finder(ds.showing_window("Drop target"), "label", "Folder")
        drag(lambda: cell(view, "bob - First - 03 - Three"), place, lambda: "copied: " in scene.console(), "the copy")
        # The target says when the copy is written whole (the file is listed from its first byte on).
        ds.wait_until(lambda: "copied: " in scene.console(), what="the copy in the desktop's folder",
                      state=lambda: os.listdir(desk))
        copies = os.listdir(desk)
        assert len(copies) == 1 and copies[0].startswith("bob - First - 03 - Three"), copies
        assert os.path.getsize(os.path.join(desk, copies[0])) == 500, copies
        # The view's sort outlives the view's showings (read again every few seconds).
        lengths = [int(r[3].split(":")[0]) * 60 + int(r[3].split(":")[1]) for r in table(view)[1]]
        assert lengths == sorted(lengths), table(view)[1]

        # Keys: Delete asks and removes the selected track; Backspace goes to the parent folder.
        four = next(row[0] for row in table(view)[1] if "Four" in row[0])
        pick(view, four)
        ds.press_key(view, "Delete", ds.shown_alert, "the question")
        ds.texts_when(box, lambda texts: texts == ["Are you sure you want to delete the selected items?"], "the box\'s text")
        ds.press(ds.finder(box, "push button", "Yes"), lambda: len(table(view)[1]) == 3, "the track deleted",
                 landed=lambda: not ds.shows(box))
        ds.press_key(view, "BackSpace", lambda: ds.shown_window("Dovev"), "the parent folder")
        ds.wait_until(lambda: len(table(view)[1]) == 11, what="the root's rows again")

        # Rename in place: F2 on a playlist makes its name editable; the name typed goes through the
        # folder's rename. The tree's open Playlists folder shows the new name when the rename tells of it.
        act(lambda: cell(tree, "Playlists"), "expand or contract", lambda: "Mix" in [r[0] for r in table(tree)[1]],
            "the playlist in the tree", landed=lambda: expanded(tree, "Playlists"))
        act(shown_cell(view, "Playlists"), "activate",
            lambda: ds.shown_window("Playlists") and "Mix" in [r[0] for r in table(view)[1]],
            "Playlists opened with the playlist in the view", landed=lambda: ds.shown_window("Playlists"))
        # Typed at once, as a quick hand does: the keys after F2 go to the name's field even when they
        # come before it is open, and the Return that ends the name never opens the playlist.
        pick(view, "Mix")
        ds.Atspi.generate_keyboard_event(ds.Gdk.keyval_from_name("F2"), None, ds.Atspi.KeySynthType.SYM)
        ds.Atspi.generate_keyboard_event(0, "Road Mix", ds.Atspi.KeySynthType.STRING)
        key("Return")
        shown = lambda: ds.seen(view=view, tree=tree)  # noqa: E731
        ds.wait_until(lambda: "Road Mix" in [r[0] for r in table(view)[1]], what="the new name in the view", state=shown)
        ds.wait_until(lambda: "Road Mix" in [r[0] for r in table(tree)[1]], what="the new name in the tree", state=shown)
        assert "Mix" not in [r[0] for r in table(tree)[1]], table(tree)[1]
        assert ds.titled("Playlists"), [w.get_name() for w in ds.frames()]
        assert any(line.startswith("Road Mix\t") for line in listing("/Playlists").split("\n")), listing("/Playlists")

        # Another program changes the folder while a name is typed: the window reads the new rows (its
        # status bar counts them), but the name's field stays open over the rows it was opened on, and
        # the name typed is the playlist's.
        pick(view, "Road Mix")
        # The field has the keyboard's focus, the list no longer.
        editing = lambda: not ds.has_state(view, ds.Atspi.StateType.FOCUSED)  # noqa: E731
        ds.press_key(view, "F2", editing, "the name's field", state=shown)
        answers = os.path.join(work, "answers")
        with open(answers, "w") as f:
            f.write("text 1008 Trip\nok\n")
        made = subprocess.run([shell, "--console", "--model", "Dovev", "--script", answers, "invoke", "/", "Playlists",
                               "New Playlist..."], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=120)
        assert made.returncode == 0, made
        ds.texts_when(ds.finder(window, "filler", "Status"), lambda texts: texts[:1] == ["3 items."], "the new rows read")
        assert editing(), shown()
        ds.Atspi.generate_keyboard_event(0, "Long Road", ds.Atspi.KeySynthType.STRING)
        key("Return")
        ds.wait_until(lambda: [r[0] for r in table(view)[1]] == ["[ Playlist Index ]", "Long Road", "Trip"],
                      what="the name typed and the new playlist", state=shown)
        assert ds.titled("Playlists"), [w.get_name() for w in ds.frames()]
        pick(view, "Long Road")
        ds.press_key(view, "BackSpace", lambda: ds.shown_window("Dovev"), "the parent folder")
        ds.wait_until(lambda: len(table(view)[1]) == 11, what="the root's rows once more")

        # The root's empty space has the root's own menu.
        menu = ds.click(view, lambda: menu_items(app, "Dovev"), "the root's menu", button=3,
                        at=lambda box: (box.x + box.width // 2, box.y + box.height - 10),
                        undo=lambda: ds.close_popups(app, "Dovev"))
        names = [m.get_name() for m in menu]
        assert names == ["Refresh", "Rebuild Left Pane Tree", "Paste Tracks"], names
        ds.click(lambda: next((m for m in menu_items(app, "Dovev") if m.get_name() == "Refresh"), None),
                 lambda: not menu_items(app, "Dovev"), "the menu closed by Refresh")
        ds.wait_until(lambda: len(table(view)[1]) == 11, what="the root's rows after its refresh")


ds.main_guard(run)
