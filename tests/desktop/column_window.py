"""The folder window's track list as the column scenarios read it: the window opened on the test player,
a folder shown, the headings and their widths on the screen, and the column values the view stored."""

import struct

import desktop_session as ds
from desktop_session import Atspi

WAIT = 120  # the bound of every wait: what is waited on is observed
TRACKS = "Vc_41001"  # the all-tracks folder's value (kind 0x1004, sub-kind 1)


def stored(scene, suffix):
    """The 128 numbers of the tracks' value with that suffix ("O" positions, "W" widths); None while it is
    not written."""
    text = scene.setting(TRACKS + suffix)
    return list(struct.unpack("<128H", bytes.fromhex(text))) if len(text) == 512 else None


def headings(view):
    return ds.table(view)[0]


def width_of(view, name):
    node = ds.heading(view, name)
    return None if node is None else node.get_component_iface().get_extents(Atspi.CoordType.SCREEN).width


def open_window(scene, shell):
    """A window of the player's folders; its view and tree."""
    scene.start([shell, "--model", "Dovev"])
    window = ds.window("Dovev", WAIT)
    view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
    tree = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
    return window, view, tree


def browse(view, tree, folder, rows):
    """A click on the folder in the tree; waits for its rows."""
    ds.open_folder(tree, folder)
    ds.wait_until(lambda: len(ds.table(view)[1]) == rows, WAIT, folder + "'s rows", state=lambda: ds.seen(rows=view))
