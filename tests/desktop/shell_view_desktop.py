"""The folder window's list as a desktop user meets it on a player with a track database: the edition's
picture at the bottom right of the root's list (and not elsewhere), the root's message listing with its
first column as wide as its lines and its empty columns within the list; the toolbar above the list of Playlists and of Search, with the line
under it, its buttons running their commands; the four view modes (an icon view for the icon modes),
each stored and read by the next view of its kind; the option sheet keeping its size and place across
its pages and offering the programs that open audio, the desktop's default first; and a stopped, then
ended Manager told in the window, with no folder's figures left in the status bar. Each step waits on
what the window shows.

   shell_view_desktop.py BUILD_FOLDER"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build = sys.argv[1]
scene = ds.scenario(build, "view")
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
tray = os.path.join(build, "tools", "tray", "ferrow-tray")
WAIT = 120  # the bound of every wait: what is waited on is observed
BASE = (0xFF, 0xFF, 0xFF)  # the list's own colour
TINT = (0xE6, 0xE6, 0xFF)  # the spreadsheet look's row colour
# A playlist whose name takes many lines under its large icon.
ROAD = "Road songs for the long drive north along the coast with the windows down and the radio on"


def desktop_programs():
    """The desktop's applications of the test's own (ahead of the system's): two that open audio, the
    playlists' default named by the entries' cache, and three that do not."""
    share = os.path.join(work, "share")
    folder = os.path.join(share, "applications")
    os.makedirs(folder)
    entries = {"display-im6.desktop": "Name=ImageMagick\nExec=display %f\nMimeType=image/png;image/jpeg;\n",
               "openbox.desktop": "Name=Openbox\nExec=openbox\n",
               "vim.desktop": "Name=Vim\nExec=vim %F\nMimeType=text/plain;\n",
               "aplayer.desktop": "Name=A Player\nExec=aplayer %U\nMimeType=audio/mpeg;audio/ogg;\n",
               "tunebox.desktop": "Name=Tune Box\nExec=tunebox %F\nMimeType=audio/x-mpegurl;audio/mpeg;\n"}
    for key, body in entries.items():
        with open(os.path.join(folder, key), "w") as f:
            f.write("[Desktop Entry]\nType=Application\n" + body)
    with open(os.path.join(folder, "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\naudio/x-mpegurl=tunebox.desktop;\naudio/mpeg=aplayer.desktop;tunebox.desktop;\n")
    config = os.path.join(work, "config-dirs")
    os.makedirs(config)
    return dict(env, XDG_DATA_DIRS=share + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share"),
                XDG_CONFIG_DIRS=config)


def stored(name):
    """A number setting of the private installation; None while it is not written."""
    text = scene.setting(name)
    return int(text, 0) if text else None


def extents(node):
    return node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)


def picture_spot(view):
    """A point of the picture's body, at the bottom right of the list (below its rows)."""
    box = extents(view)
    return box.x + box.width - 106, box.y + box.height - 80


def rows_shown(view, count=None):
    return ds.wait_until(lambda: ds.table(view)[1] and (count is None or len(ds.table(view)[1]) == count) and
                         ds.table(view)[1], WAIT, "the folder's rows", state=lambda: ds.seen(rows=view))


def icons(window):
    """The icon view of the list (the icon modes) and its items' texts, once it shows some."""
    pane = ds.found(window, "layered pane", "Items")
    if pane is None:
        return None
    items = [n for n in ds.descendants(pane) if n.get_role_name() == "icon"]
    texts = [ds.text_of(n) for n in items]
    return (pane, items, texts) if texts and all(texts) else None


def label_gap(item):
    """The rows between the end of an icon view item's picture and the start of its label's text, in
    the middle of the item (marks of one or two rows, as a focus line, are no picture nor text)."""
    box = extents(item)
    shot = ds.Gdk.pixbuf_get_from_window(ds.Gdk.get_default_root_window(), box.x + box.width // 2 - 16, box.y,
                                         32, box.height)
    data, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    inked = [any(tuple(data[r * stride + c * channels:r * stride + c * channels + 3]) != BASE for c in range(32))
             for r in range(box.height)]
    runs = []
    for r, ink in enumerate(inked):
        if not ink:
            continue
        if runs and r - runs[-1][1] <= 3:
            runs[-1][1] = r
        else:
            runs.append([r, r])
    runs = [run for run in runs if run[1] - run[0] > 2]
    return runs[1][0] - runs[0][1] if len(runs) > 1 else None


def page_whole(sheet):
    """Whether the lowest control of the sheet's page on display lies inside the page's shown part."""
    tabs = ds.find(sheet, "page tab list")
    page = next(tabs.get_child_at_index(i) for i in range(tabs.get_child_count())
                if ds.has_state(tabs.get_child_at_index(i), Atspi.StateType.SELECTED))
    pane = next(n for n in ds.descendants(page) if n.get_role_name() == "scroll pane")
    shown = extents(pane)
    controls = [extents(n) for n in ds.descendants(pane) if ds.has_state(n, Atspi.StateType.SHOWING) and
                n.get_role_name() in ("push button", "check box", "radio button", "text", "combo box", "label",
                                      "slider")]
    if not controls:
        return False
    lowest = max(controls, key=lambda b: b.y + b.height)
    return lowest.height > 0 and lowest.y + lowest.height <= shown.y + shown.height


def run():
    with scene:
        scene.install()
        manager = scene.start_manager(ds.DATABASE_PLAYER)
        scene.start([shell, "--model", "Dovev"], env=desktop_programs())
        window = ds.window("Dovev", WAIT)
        view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
        tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
        root = rows_shown(view)[:]
        ds.wait_until(lambda: len(ds.table(tree)[1]) > 1, WAIT, "the player's folders")

        # The root: the edition's picture at the bottom right of its list, under no row; the rows are not
        # tinted. Audio Tracks has no picture, and its rows are tinted.
        def picture_drawn():
            colour = ds.pixel(*picture_spot(view))
            return colour not in (BASE, TINT) and colour
        drawn = ds.wait_until(picture_drawn, WAIT, "the picture drawn", state=lambda: ds.pixel(*picture_spot(view)))
        first = extents(ds.cell(view, root[0][0]))
        assert ds.pixel(first.x + first.width - 4, first.y + first.height // 2) == BASE, "a tinted row at the root"
        ds.screenshot(os.path.join(shots, "shell-view-root.png"))
        ds.open_folder(tree, "Audio Tracks")
        tracks = rows_shown(view, 3)
        ds.wait_until(lambda: ds.pixel(*picture_spot(view)) == BASE, WAIT, "no picture in Audio Tracks",
                      state=lambda: (ds.pixel(*picture_spot(view)), drawn))
        assert [n for n in ds.descendants(window) if n.get_name() == "List toolbar" and
                ds.has_state(n, Atspi.StateType.SHOWING)] == [], "a toolbar above the tracks"

        # Playlists: the toolbar above the list with its four buttons and the line under it; New Playlist
        # makes a playlist.
        ds.open_folder(tree, "Playlists")
        rows_shown(view, 2)
        bar = ds.finder(window, "tool bar", "List toolbar")
        ds.wait_until(bar, WAIT, "the toolbar above the list")
        buttons = [n.get_name() for n in ds.descendants(bar()) if n.get_role_name() == "push button"]
        assert buttons == ["New Playlist", "New VornList", "Backup Playlists", "Restore Playlist"], buttons
        box = extents(bar())
        assert extents(view).y > box.y + box.height, "the list is not below the toolbar"
        ds.wait_until(lambda: ds.pixel(box.x + 4, box.y + box.height) == (192, 192, 192), WAIT, "the line under it",
                      state=lambda: ds.pixel(box.x + 4, box.y + box.height))
        ds.screenshot(os.path.join(shots, "shell-view-playlists.png"))
        prompt = ds.showing_window("Please provide a name.")
        ds.press(ds.finder(bar, "push button", "New Playlist"), prompt, "the name asked")
        ds.type_into(ds.find(prompt, "text"), ROAD)
        ds.press(ds.finder(prompt, "push button", "OK"), lambda: ROAD in [r[0] for r in ds.table(view)[1]],
                 "the playlist made", landed=lambda: not ds.titled("Please provide a name."),
                 state=lambda: ds.seen(rows=view))
        # Search: Simple Search asks for its text and lists what it finds.
        ds.open_folder(tree, "Search")
        ds.wait_until(lambda: [n.get_name() for n in ds.descendants(bar()) if n.get_role_name() == "push button"] ==
                      ["Simple Search", "Advanced Search"], WAIT, "the search buttons")
        dialog = ds.showing_window("Simple Search")
        ds.press(ds.finder(bar, "push button", "Simple Search"), dialog, "the search asked")
        ds.type_into(ds.find(dialog, "text"), "bob")
        ds.press(ds.finder(dialog, "push button", "Search"),
                 lambda: [r[0] for r in ds.table(view)[1]] == ["bob - First - 03 - Three"], "the track found",
                 landed=lambda: not ds.titled("Simple Search"), state=lambda: ds.seen(rows=view))

        # The four view modes: the icon modes show the rows as icons, large or small; each is stored and
        # read by the next view of its kind (Artists, a category as Playlists is); the root keeps its
        # columns. Data Files store theirs apart.
        ds.open_folder(tree, "Playlists")
        names = [r[0] for r in rows_shown(view, 3)]
        for mode, number, large in (("Large Icons", 1, True), ("Small Icons", 2, False)):
            def shown_as_icons():
                """The icons' texts once they are laid out in the mode's size (a large icon's item is 96
                pixels wide, its label under it; a small one's 200, its label beside it)."""
                found = icons(window)
                if found is None:
                    return None
                width = max(extents(i).width for i in found[1])
                return found[2] if width > 0 and (width < 150) == large else None
            texts = ds.choose(window, "View", mode, shown_as_icons, "the rows as " + mode.lower(),
                              state=lambda: icons(window) and [extents(i).width for i in icons(window)[1]])
            assert sorted(texts) == sorted(names), (texts, names)
            if large:
                # Each label stands under its icon, also beside a name that takes many lines.
                items = icons(window)[1]
                ds.wait_until(lambda: all(g is not None and g < 16 for g in map(label_gap, items)), WAIT,
                              "the labels under their icons", state=lambda: [label_gap(i) for i in items])
            ds.wait_until(lambda: stored("Gen_AudioViewMode") == number, WAIT, mode + " stored")
            ds.screenshot(os.path.join(shots, "shell-view-%s.png" % mode.lower().replace(" ", "-")))
        ds.open_folder(tree, "Artists")
        ds.wait_until(lambda: icons(window) and sorted(icons(window)[2]) == ["Ann", "bob"], WAIT,
                      "Artists in small icons", state=lambda: icons(window) and icons(window)[2])
        ds.choose(window, "View", "Details", lambda: ds.found(window, "table", "Items") and len(ds.table(view)[0]) > 1,
                  "the columns")
        ds.wait_until(lambda: stored("Gen_AudioViewMode") == 4, WAIT, "Details stored")
        ds.open_folder(tree, "Data Files")
        ds.choose(window, "View", "List", lambda: stored("Gen_DataViewMode") == 3, "List stored for data files")
        assert stored("Gen_AudioViewMode") == 4, stored("Gen_AudioViewMode")
        ds.open_folder(tree, "Albums")
        ds.wait_until(lambda: len(ds.table(view)[0]) > 1, WAIT, "Albums in details")

        # The option sheet: one size and place whichever page shows, each page whole; the programs that
        # open audio, the desktop's default for them first and chosen.
        sheet = ds.showing_window("Pemmet Explorer Options")
        ds.choose(window, "Tools", "Folder Options...", sheet, "the option sheet")
        ds.wait_until(lambda: page_whole(sheet), WAIT, "the first page whole")
        opened = extents(sheet())
        tabs = ds.find(sheet, "page tab list")
        pages = [tabs.get_child_at_index(i).get_name() for i in range(tabs.get_child_count())]
        for page in pages:
            ds.switch_page(sheet, page)
            ds.wait_until(lambda: ds.has_state(ds.find(sheet, "page tab", page), Atspi.StateType.SELECTED) and
                          page_whole(sheet), WAIT, "the page %s whole" % page)
            now = extents(sheet())
            assert (now.x, now.y, now.width, now.height) == (opened.x, opened.y, opened.width, opened.height), \
                (page, (now.x, now.y, now.width, now.height), (opened.x, opened.y, opened.width, opened.height))
        ds.switch_page(sheet, "Flumera")
        combo = ds.wait_until(lambda: ds.found(sheet, "combo box", None), WAIT, "the programs")
        entries = ds.wait_until(lambda: [n.get_name() for n in ds.descendants(combo)
                                         if n.get_role_name() == "menu item"], WAIT, "the programs listed")
        assert entries == ["* Default: tunebox", "A Player", "Tune Box"], entries
        ds.wait_until(lambda: ds.text_of(ds.find(combo, "text")) == "* Default: tunebox", WAIT, "the default chosen",
                      state=lambda: ds.text_of(ds.find(combo, "text")))
        ds.screenshot(os.path.join(shots, "shell-view-options.png"))
        ds.press(ds.finder(sheet, "push button", "Cancel"), lambda: not ds.titled("Pemmet Explorer Options"),
                 "the sheet closed")

        # The root's message listing (the player disconnected): its first column as wide as its lines.
        code, said = ds.run_serving([tray, "Dovev", "disconnect"], env)
        assert code == 0, said
        ds.open_folder(tree, "Dovev")
        line = "Pemmet cannot currently establish communication with your device."
        ds.choose(window, "View", "Refresh", lambda: ds.table(view)[1] and ds.table(view)[1][0][0] == line,
                  "the not-connected listing", state=lambda: ds.seen(rows=view))
        import gi
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gtk
        longest = max((r[0] for r in ds.table(view)[1]), key=len)
        label = Gtk.Label(label=longest)
        label.show()
        needed = label.get_preferred_width()[1]
        ds.wait_until(lambda: extents(ds.cell(view, longest)).width >= needed, WAIT, "the first column whole",
                      state=lambda: (extents(ds.cell(view, longest)).width, needed))

        # The empty columns beside the lines fit the list: none runs past its right edge.
        def right_edges():
            t = view.get_table_iface()
            headers = [extents(t.get_column_header(c)) for c in range(t.get_n_columns())]
            pane = extents(view.get_parent())
            return max(h.x + h.width for h in headers), pane.x + pane.width
        ds.wait_until(lambda: right_edges()[0] <= right_edges()[1], WAIT, "the columns within the list",
                      state=lambda: (right_edges(), ds.heading_room(view)))
        ds.screenshot(os.path.join(shots, "shell-view-not-connected.png"))
        code, said = ds.run_serving([tray, "Dovev", "connect"], env)
        assert code == 0, said
        ds.open_folder(tree, "Audio Tracks")
        rows_shown(view, 3)
        figures = ds.wait_until(lambda: ds.status_texts(window) and ds.status_texts(window)[0], WAIT, "the status")
        assert tracks == ds.table(view)[1], (tracks, ds.table(view)[1])

        # The Manager stopped: the window names it and how to resume it, with no folder's figures in the
        # status bar, also when read again (View > Refresh); resumed, the folder is back.
        os.kill(manager.pid, signal.SIGSTOP)
        try:
            stopped = "Pemmet Manager (pid %d) does not answer: it is stopped (resume it with fg on its terminal, " \
                      "or kill -CONT %d)." % (manager.pid, manager.pid)
            ds.wait_until(lambda: ds.table(view)[1] and ds.table(view)[1][0][0] == stopped, WAIT, "the stop told",
                          state=lambda: ds.seen(rows=view))
            assert figures not in ds.status_texts(window), ds.status_texts(window)
            ds.screenshot(os.path.join(shots, "shell-view-stopped.png"))
            # (read again, the rows are the same: nothing new shows)
            ds.choose(window, "View", "Refresh", None)
            ds.wait_until(lambda: ds.table(view)[1] and ds.table(view)[1][0][0] == stopped, WAIT, "the stop told again")
            assert figures not in ds.status_texts(window), ds.status_texts(window)
        finally:
            os.kill(manager.pid, signal.SIGCONT)
        ds.window("Audio Tracks", WAIT)
        ds.wait_until(lambda: ds.table(view)[1] == tracks, WAIT, "the tracks again", state=lambda: ds.seen(rows=view))
        # Ended: the window says it does not run.
        manager.kill()
        manager.wait(WAIT)
        ds.wait_until(lambda: ds.table(view)[1] and
                      ds.table(view)[1][0][0] == "Pemmet Manager is not running (start it: pemdok).", WAIT,
                      "the end told", state=lambda: ds.seen(rows=view))
        assert ds.status_texts(window) in ([], ["", "", ""]), ds.status_texts(window)


ds.main_guard(run)
