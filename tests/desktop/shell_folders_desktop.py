"""The folder window as a desktop user meets it, on an emulated Oru Dovev ("oru": memory segments whose
first column is "#") or on a player with a track database ("database"): the tree holds folders only
and opens at the player; row commands (context menu, Delete, a drag onto a playlist of the tree) find
the row's item whatever its first column shows; the status bar after a folder switch; the menu bar's
items (Select All, the view modes, Status Bar, View > Properties, About, Folder Options, Close); the
columns readable, within the view's width (a playlist's nine too), the names' icons shown in the
name column, the spreadsheet look (grid lines, the row colour on the even rows), the columns following
the window's width (every resize fitting them to the list), and ("oru") the folder kept over a
Disconnect and Connect. Each step waits on what the window or the player shows.

   shell_folders_desktop.py BUILD_FOLDER oru|database"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build, player = sys.argv[1], sys.argv[2]
scene = ds.scenario(build, "folders" + player[:2])
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed

ORU = {"players": [{"path": "emu:1", "name": "Oru Dovev", "files": [
    {"storage": 0, "fid": 1, "generation": 1, "codec": "mp3", "name": "one.mp3", "title": "One", "artist": "Ann",
     "source": "First", "duration_ms": 200000, "size": 40000},
    {"storage": 0, "fid": 2, "generation": 1, "codec": "mp3", "name": "two.mp3", "title": "Two", "artist": "Ann",
     "source": "First", "duration_ms": 100000, "size": 30000},
    {"storage": 0, "fid": 3, "generation": 1, "codec": "mp3", "name": "three.mp3", "title": "Three", "artist": "Bob",
     "source": "Second", "duration_ms": 50000, "size": 20000},
    {"storage": 0, "fid": 4, "generation": 1, "codec": "mp3", "name": "four.mp3", "title": "Four", "artist": "Bob",
     "source": "Second", "duration_ms": 40000, "size": 10000},
    {"storage": 0, "fid": 5, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix",
     "playlist": [[1, 1]]}]}]}

DATABASE = dict(ds.DATABASE_PLAYER, playlists=[{"name": "Mix", "tracks": [7, 5]}, {"name": "Road", "tracks": []}],
                queue=[5, 6], data=[{"name": "docs", "date": 1000000000, "children": [{"name": "a.txt", "size": 1500}]}])

if player == "oru":
    SEGMENT = "Internal Memory"        # a folder whose first column is "#"
    TARGET = "Mix"                     # a playlist of the tree the segment's rows are dragged onto
    PROPERTY_FOLDER = "Device Information"
else:
    SEGMENT = "Mix"
    TARGET = "Road"
    PROPERTY_FOLDER = None


def listing(path):
    """The rows of a folder as the one-command host lists them (the player's contents)."""
    out = subprocess.run([shell, "--console", "--model", "Dovev", "ls", path], env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=WAIT)
    return [line.split("\t") for line in out.stdout.strip().split("\n")[1:] if line]


def names_in(path):
    return [row[1] if row and row[0].isdigit() and len(row) > 1 else row[0] for row in listing(path)]


def tree_rows(tree):
    return [r[0] for r in ds.table(tree)[1]]


def expandable(node):
    return ds.has_state(node, Atspi.StateType.EXPANDABLE)


def popup_items(app, title, role="menu item"):
    """The menu items (or, role "menu", the items that open a submenu) of the popup on the screen (a window
    of the program other than the main one)."""
    return [n for w in ds.frames() if w.get_parent() == app and w.get_name() != title
            for n in ds.descendants(w) if n.get_role_name() == role]


def answer_box(texts, button):
    ds.alert(WAIT)
    box = ds.shown_alert
    ds.texts_when(box, lambda shown: any(t in shown for t in texts), "the box's text")
    ds.press(ds.finder(box, "push button", button), lambda: not ds.shows(box), "the box answered with " + button)


def gone_answering(view, victim, name_at, path):
    """Waits until the row has left the player and the view, answering the view's question on the way."""
    def gone():
        box = ds.shown_alert
        if ds.shows(box):
            ds.press(ds.finder(box, "push button", "Yes"), lambda: not ds.shows(box), "the question answered with Yes")
            return False
        return victim not in names_in(path) and victim not in [r[name_at] for r in ds.table(view)[1]]
    ds.wait_until(gone, WAIT, "%s gone from the player and the view" % victim,
                  state=lambda: {"player": names_in(path), "view": ds.table(view)[1], "selected": selected_rows(view)})


def selected_rows(view):
    return sorted(view.get_table_iface().get_selected_rows())


def spreadsheet_look(view, first, second, column):
    """What the screen shows of two rows next to each other near the end of their cells in `column`: the
    first's colour, the second's, and the darkest point of the second across the cell's right edge (the
    vertical grid line; the theme draws the horizontal ones in a shade close to white)."""
    top = ds.cell(view, first, column).get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    below = ds.cell(view, second, column).get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    # A cell not laid out yet has no place on the screen (its extents are the lowest integers): not yet.
    root = ds.Gdk.get_default_root_window()
    for box in (top, below):
        assert box.width > 6 and box.height > 0 and box.x >= 0 and box.y >= 0 and \
            box.x + box.width + 4 <= root.get_width() and box.y + box.height <= root.get_height(), "cell not placed"
    x = top.x + top.width - 6
    y = below.y + below.height // 2
    edge = [ds.pixel(at, y) for at in range(below.x + below.width - 3, below.x + below.width + 4)]
    return ds.pixel(x, top.y + top.height // 2), ds.pixel(x, y), min(edge, key=sum)


def run():
    with scene:
        scene.install()
        scene.start_manager(ORU if player == "oru" else DATABASE,
                            "FERROW_ORU_EMULATOR" if player == "oru" else "FERROW_MANAGER_FIXTURE")
        if player == "oru":
            code, said = ds.run_serving([os.path.join(build, "tools", "tray", "ferrow-tray"), "Dovev", "connect"], env)
            assert code == 0, said
            ds.wait_until(lambda: listing("/" + SEGMENT), WAIT, "the player connected")
        host = scene.start([shell, "--model", "Dovev"])
        window = ds.window("Dovev", WAIT)
        app = window.get_parent()
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        root_rows = ds.wait_until(lambda: ds.table(view)[1], WAIT, "the root's rows")
        root_status = ds.wait_until(lambda: ds.status_texts(window), WAIT, "the root's status")

        # The tree opens at the player with its folders; it holds folders only, and only a folder with
        # subfolders has an expander.
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        folders = ds.wait_until(lambda: len(tree_rows(tree)) > 1 and tree_rows(tree), WAIT, "the player's folders")
        shown_root = [r[0] for r in root_rows]
        assert folders[0] == "Dovev" and set(folders[1:]) <= set(shown_root), (folders, shown_root)
        assert SEGMENT in folders or player != "oru", folders
        ds.act(lambda: ds.cell(tree, "Playlists"), "expand or contract", lambda: TARGET in tree_rows(tree),
               "the playlists in the tree", state=lambda: tree_rows(tree),
               landed=lambda: ds.has_state(ds.cell(tree, "Playlists"), Atspi.StateType.EXPANDED))
        assert expandable(ds.cell(tree, "Playlists")), "Playlists has no expander"
        # A right click on a folder of the tree gives that folder's own menu (the console's menu of its
        # row), and the window stays at the folder it shows; Refresh of it shows the root's rows still.
        selected = selected_rows(tree)
        own = [line.split("\t")[1].replace("&", "") for line in
               subprocess.run([shell, "--console", "--model", "Dovev", "menu", "/", "Playlists"], env=env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT).stdout.split("\n")
               if "\t" in line]
        # A menu of another folder (a click that missed) is closed and the click made again.
        menu = ds.click(lambda: ds.cell(tree, "Playlists"),
                        lambda: [m.get_name() for m in popup_items(app, "Dovev")] == own and popup_items(app, "Dovev"),
                        "the tree folder's menu", button=3, undo=lambda: ds.close_popups(app, "Dovev"),
                        state=lambda: ([m.get_name() for m in popup_items(app, "Dovev")], own))
        assert "Refresh" in own, own
        ds.press(ds.named(lambda: popup_items(app, "Dovev"), "Refresh"), lambda: not popup_items(app, "Dovev"),
                 "the menu closed by Refresh")
        assert ds.titled("Dovev") and selected_rows(tree) == selected, (selected_rows(tree), selected)
        ds.wait_until(lambda: [r[0] for r in ds.table(view)[1]] == shown_root, WAIT, "the root's rows still",
                      state=lambda: ds.table(view)[1])
        if player == "database":
            # A file of the desktop dropped onto a folder's row in a data folder's view goes into that
            # folder, not into the one shown.
            ds.open_folder(tree, "Data Files")
            ds.wait_until(lambda: "docs" in [r[0] for r in ds.table(view)[1]], WAIT, "the data folder's rows")
            note = os.path.join(work, "note.txt")
            with open(note, "w") as f:
                f.write("dropped\n")
            source = scene.start([sys.executable, os.path.join(os.path.dirname(__file__), "drag_source.py"), note])
            ds.window("Drag source", WAIT)
            ds.drag(ds.finder(ds.showing_window("Drag source"), "push button", "Files"), lambda: ds.cell(view, "docs"),
                    scene.dropped(), "the file dropped")
            ds.wait_until(lambda: "note.txt" in names_in("/Data Files/docs"), WAIT, "the file in docs",
                          state=lambda: (names_in("/Data Files"), names_in("/Data Files/docs"), scene.console()[-2000:]))
            assert "note.txt" not in names_in("/Data Files"), names_in("/Data Files")
            source.terminate()
            source.wait(WAIT)
            ds.wait_until(lambda: not ds.titled("Drag source"), WAIT, "the file manager's window gone")
            ds.window("Transfer complete.", WAIT)
            ds.press(ds.finder(ds.showing_window("Transfer complete."), "push button", "Close"),
                     lambda: not ds.titled("Transfer complete."), "the transfer's window closed")
        assert not expandable(ds.cell(tree, TARGET)), "a playlist has an expander"
        if PROPERTY_FOLDER:
            assert not expandable(ds.cell(tree, PROPERTY_FOLDER)), PROPERTY_FOLDER + " has an expander"
            assert not expandable(ds.cell(tree, SEGMENT)), SEGMENT + " has an expander"
        tracks = names_in("/" + SEGMENT if player == "oru" else "/Playlists/" + SEGMENT)
        rows_in_tree = set(tree_rows(tree))
        assert not rows_in_tree & set(tracks), (tracks, tree_rows(tree))
        # A folder that had no expander opens in the view all the same; its rows stay out of the tree.
        segment_path = SEGMENT if player == "oru" else "Playlists/" + SEGMENT
        ds.open_folder(tree, SEGMENT)
        headings, rows = ds.wait_until(lambda: len(ds.table(view)[1]) == len(tracks) and ds.table(view), WAIT,
                                       "the folder's rows")
        assert headings[0] == "#" and "Name" in headings, headings
        assert set(tree_rows(tree)) == rows_in_tree, tree_rows(tree)
        # The icon is in the name column, and shown for memory and playlist rows too.
        name_at = headings.index("Name")
        first = rows[0][name_at]
        assert ds.cell(view, first, name_at).get_description() == "audio-x-generic", \
            ds.cell(view, first, name_at).get_description()
        assert ds.cell(view, rows[0][0], 0).get_description() in ("", None), "an icon in the # column"
        # The spreadsheet look (on by default): the first row in the row colour, the second plain, a grid
        # line at the end of its cell darker than it.
        def spreadsheet_drawn():
            tinted, plain, line = spreadsheet_look(view, rows[0][name_at], rows[1][name_at], name_at)
            return tinted == (0xE6, 0xE6, 0xFF) and plain != tinted and line != tinted and sum(line) < sum(plain) - 10
        ds.wait_until(spreadsheet_drawn, WAIT, "the rows tinted and the grid lines drawn",
                      state=lambda: spreadsheet_look(view, rows[0][name_at], rows[1][name_at], name_at))
        # Every heading shows its whole text, and the columns fit the view: none is cut off at its edge.
        room = ds.heading_room(view)
        for heading, width, needed in room:
            assert width >= needed, (heading, width, needed)
        shown = view.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width
        assert sum(width for _, width, _ in room) <= shown, (room, shown)
        ds.screenshot(os.path.join(shots, "shell-folders-%s.png" % player))
        # The columns follow the window's width at once: narrower, then as wide again, the names get their
        # room back (not an empty column beside them).
        frame = ds.window(SEGMENT, WAIT).get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        wide = [w for _, w, _ in room]

        def widths():
            return [w for _, w, _ in ds.heading_room(view)]

        def within(width):
            """The list as wide as a window of `width` gives it, its columns within it, none cut."""
            if ds.window(SEGMENT, WAIT).get_component_iface().get_extents(Atspi.CoordType.SCREEN).width != width:
                return False
            room = ds.heading_room(view)
            shown = view.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width
            return sum(w for _, w, _ in room) <= shown and all(w >= needed for _, w, needed in room)

        ds.resize(SEGMENT, frame.width * 2 // 3, frame.height)
        ds.wait_until(lambda: sum(widths()) < sum(wide), WAIT, "the columns narrowed", state=lambda: (ds.heading_room(view), wide))
        ds.resize(SEGMENT, frame.width, frame.height)
        ds.wait_until(lambda: all(now >= before for now, before in zip(widths(), wide)), WAIT,
                      "the columns as wide again", state=lambda: (ds.heading_room(view), wide))
        # Every resize fits the columns to the list as the first view did: wider than at first, and wider
        # again after narrower, no column passes the list's edge.
        for width in (frame.width + 270, frame.width * 2 // 3, frame.width + 270, frame.width):
            ds.resize(SEGMENT, width, frame.height)
            if width > frame.width * 2 // 3:
                ds.wait_until(lambda: within(width), WAIT, "the columns within a list of a %d wide window" % width,
                              state=lambda: (ds.heading_room(view), view.get_component_iface().get_extents(
                                  Atspi.CoordType.SCREEN).width))

        if player == "oru":
            # Disconnect takes the window to the player's root, which says why; Connect brings it back to
            # the folder the user was in, shown in the tree.
            tray = os.path.join(build, "tools", "tray", "ferrow-tray")
            code, said = ds.run_serving([tray, "Dovev", "disconnect"], env)
            assert code == 0, said
            ds.window("Dovev", WAIT)
            code, said = ds.run_serving([tray, "Dovev", "connect"], env)
            assert code == 0, said
            ds.window(SEGMENT, WAIT)
            ds.wait_until(lambda: len(ds.table(view)[1]) == len(tracks), WAIT, "the folder's rows again",
                          state=lambda: ds.seen(rows=view))
            ds.wait_until(lambda: selected_rows(tree) == [tree_rows(tree).index(SEGMENT)], WAIT,
                          "the folder selected in the tree", state=lambda: (tree_rows(tree), selected_rows(tree)))

        # View > Properties is grey while no row is selected; with one selected it opens the tag editor.
        sensitive = Atspi.StateType.SENSITIVE
        ds.wait_until(lambda: ds.menu_item_state(window, "View", "Properties", sensitive) is False, WAIT,
                      "View > Properties grey")
        ds.pick(view, rows[0][name_at], name_at)
        ds.wait_until(lambda: ds.menu_item_state(window, "View", "Properties", sensitive), WAIT,
                      "View > Properties enabled with the row selected")
        editor = ds.showing_window("Edit Track Information")
        ds.choose(window, "View", "Properties", editor, "the editor opened")
        ds.press(ds.finder(editor, "push button", "Cancel"), lambda: not ds.titled("Edit Track Information"),
                 "the editor closed")

        # The list's own keys on the selected row: Alt+Enter opens the same editor; Ctrl+C and Ctrl+Insert
        # copy the row to the folder chosen (the last one, offered first).
        ds.press_key(view, "Return", editor, "the editor", modifiers=("Alt_L",))
        ds.press(ds.finder(editor, "push button", "Cancel"), lambda: not ds.titled("Edit Track Information"),
                 "the editor closed")
        copies = os.path.join(work, "copies")
        chooser_title = "Select a folder to copy files to:"
        for number, keys in enumerate((("Control_L", "c"), ("Control_L", "Insert"))):
            into = os.path.join(copies, str(number))
            os.makedirs(into)
            subprocess.run([scene.setup, "--edition", "pemdok", "set", "Zev_Tx2PC_LastFolder", "--text", into],
                           env=env, check=True)
            ds.wait_until(lambda: len(selected_rows(view)) == 1, WAIT, "the row still selected",
                          state=lambda: selected_rows(view))
            chooser = ds.showing_window(chooser_title)
            ds.press_key(view, keys[1], chooser, "the folder chooser", modifiers=keys[:1])
            ds.press(ds.finder(chooser, "push button", "Select"),
                     lambda: os.listdir(into) and not ds.titled(chooser_title), "the row copied by %s+%s" % keys,
                     landed=lambda: not ds.titled(chooser_title),
                     state=lambda: (ds.titled(chooser_title), scene.console()[-2000:]))

        # A right click with Ctrl held gives the view's toolbar menu, not the row's; its Stop stops the
        # playback as the button does.
        menu = ds.click(lambda: ds.cell(view, rows[0][name_at], name_at),
                        lambda: "Stop" in [m.get_name() for m in popup_items(app, SEGMENT)] and popup_items(app, SEGMENT),
                        "the toolbar menu", button=3, modifiers=("Control_L",),
                        undo=lambda: ds.close_popups(app, SEGMENT))
        names = [m.get_name() for m in menu]
        assert "Stop" in names and "Delete" not in names, names
        ds.press(ds.named(lambda: popup_items(app, SEGMENT), "Stop"), lambda: "Playback Stopped" in ds.status_texts(window),
                 "the playback stopped", landed=lambda: not popup_items(app, SEGMENT), state=lambda: ds.status_texts(window))

        # A row dragged onto a playlist of the tree is added to it.
        moved = rows[1][name_at]
        assert moved not in names_in("/Playlists/" + TARGET), names_in("/Playlists/" + TARGET)
        ds.drag(lambda: ds.cell(view, moved, name_at), lambda: ds.cell(tree, TARGET), ds.shown_alert, "the box")
        answer_box(["1 track added to playlist %s." % TARGET], "OK")
        ds.wait_until(lambda: moved in names_in("/Playlists/" + TARGET), WAIT, "the entry added to the playlist")

        # A right-click on a row gives its menu; its Delete removes the track from the player.
        victim = rows[-1][name_at]
        delete = "Delete" if player == "oru" else "Remove from Playlist Only"
        menu = ds.click(lambda: ds.cell(view, victim, name_at),
                        lambda: delete in [m.get_name() for m in popup_items(app, SEGMENT)] and popup_items(app, SEGMENT),
                        "the row's menu", button=3, undo=lambda: ds.close_popups(app, SEGMENT))
        names = [m.get_name() for m in menu]
        assert delete in names, names
        # The row's delete asks first (or goes at once): it is not pressed twice. In a submenu it is chosen
        # as a person does, the submenu opened first: the whole menu closes then.
        item = ds.named(lambda: popup_items(app, SEGMENT), delete)
        if not ds.has_state(item(), Atspi.StateType.SHOWING):
            ds.press(ds.named(lambda: popup_items(app, SEGMENT, "menu"), "Delete"),
                     lambda: ds.has_state(item(), Atspi.StateType.SHOWING), "the submenu of " + delete)
        ds.press(item, lambda: ds.shown_alert() or victim not in [r[name_at] for r in ds.table(view)[1]], "the question",
                 landed=lambda: not popup_items(app, SEGMENT))
        gone_answering(view, victim, name_at, "/" + segment_path)

        # The Delete key on a selected row does the same.
        victim = rows[-2][name_at]
        ds.pick(view, victim, name_at)
        ds.press_key(view, "Delete", lambda: ds.shown_alert() or victim not in [r[name_at] for r in ds.table(view)[1]],
                     "the question")
        gone_answering(view, victim, name_at, "/" + segment_path)

        # Back at the root the status bar shows the root's texts only.
        ds.wait_until(lambda: ds.status_texts(window) != root_status, WAIT, "the folder's status")
        for parent in segment_path.split("/")[-2::-1] + ["Dovev"]:
            ds.press_key(view, "BackSpace", lambda: ds.shown_window(parent), "the folder " + parent)
        ds.wait_until(lambda: ds.table(view)[1] and ds.table(view)[1][0][0] == root_rows[0][0], WAIT, "the root again")
        ds.wait_until(lambda: ds.status_texts(window) == root_status, WAIT, "the root's own status")

        # Edit > Select All selects the list's rows.
        count = len(ds.table(view)[1])
        ds.choose(window, "Edit", "Select All", lambda: selected_rows(view) == list(range(count)), "every row selected",
                  state=lambda: selected_rows(view))

        # The view's four modes are offered (the icon modes: shell_view_desktop.py), Undo, which the window
        # cannot do, is not. List shows the names, Details the columns again.
        modes = ["Large Icons", "Small Icons", "List", "Details"]
        assert [n for n in ds.menu_bar_names(window, "View") if n in modes] == modes, ds.menu_bar_names(window, "View")
        assert "Undo" not in ds.menu_bar_names(window, "Edit"), ds.menu_bar_names(window, "Edit")
        ds.choose(window, "View", "List", lambda: len(ds.table(view)[0]) == 1, "the names only")
        ds.choose(window, "View", "Details", lambda: len(ds.table(view)[0]) > 1, "the columns again")

        # View > Status Bar hides and shows the bar: chosen again while the bar and the item's check (read
        # off the bar and menu that stand after it) do not show the state.
        for shown in (False, True):
            ds.choose(window, "View", "Status Bar", lambda: ds.status_bar_is(window, shown),
                      "the status bar %s" % ("shown" if shown else "hidden"))

        # Help > About: the extension's title and version; Tools > Folder Options: its option sheet.
        box = ds.shown_alert
        ds.choose(window, "Help", "About", box, "the About box")
        ds.texts_when(box, lambda shown: any(t.startswith("Pemmet Explorer ") for t in shown), "About's text")
        ds.press(ds.finder(box, "push button", "OK"), lambda: not ds.shows(box), "the About box closed")
        sheet = ds.showing_window("Pemmet Explorer Options")
        ds.choose(window, "Tools", "Folder Options...", sheet, "the option sheet")
        ds.press(ds.finder(sheet, "push button", "Cancel"), lambda: not ds.titled("Pemmet Explorer Options"),
                 "the option sheet closed")

        # File > Close ends the program.
        ds.choose(window, "File", "Close", lambda: host.poll() is not None, "the program ended",
                  landed=lambda: not ds.shows(window))
        assert host.wait(WAIT) == 0, host.returncode


ds.main_guard(run)
