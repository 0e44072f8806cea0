"""How the desktop front draws the model's option sheet and the Vantrel edition's tag editor, seen on the
accessibility bus and on the screen, with real pointer events.

   sheet:   the Explorer's option sheet shows a tree of its pages beside them: "Tag Handling" and
            "Tandrel" under the device family's node "Oru", "Encoding Options" under "Vornish", in the
            sheet's order; a click on a page's node shows that page, a click on a heading its page.
   tagedit: the Vantrel edition's tag editor (album art on) draws the art of the track as a picture of
            150 x 150 pixels in the art's colour; an image dragged from a file manager onto it shows as
            that picture (its colour where the path's text was); the volume slider's labels "-100%",
            "None" and "+100%" stand on one line under the slider, at its ends and its middle.

   dialog_drawing_desktop.py BUILD_FOLDER sheet|tagedit"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402
import vantrel_editor as ve  # noqa: E402
from desktop_session import Atspi  # noqa: E402

build, part = sys.argv[1], sys.argv[2]
scene = ds.scenario(build, "draw" + part[:2])
work, env, shots = scene.work, scene.env, scene.shots
shell = os.path.join(build, "tools", "ferrow-shell", "ferrow-shell")
WAIT = 120  # the bound of every wait: what is waited on is observed


def box(node):
    """Where the node (or what a function finds) stands on the screen."""
    node = node() if callable(node) else node
    assert node is not None, "not on the screen"
    return node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)


def pixel(x, y):
    shot = ds.Gdk.pixbuf_get_from_window(ds.Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(shot.get_pixels()[:3])


def tree_nodes(tree):
    """The tree's rows as (text, the text of the row it stands under, or None), in the tree's order."""
    t = tree.get_table_iface()
    nodes = []
    for r in range(t.get_n_rows()):
        node = t.get_accessible_at(r, 0)
        parent = None
        for relation in node.get_relation_set():
            if relation.get_relation_type() == Atspi.RelationType.NODE_CHILD_OF and relation.get_n_targets() > 0:
                target = relation.get_target(0)
                # (A top row stands under the tree itself.)
                parent = None if target is None or target.get_role_name() == "tree table" else target.get_name()
        nodes.append((node.get_name(), parent))
    return nodes


def sheet():
    scene.start_manager(ds.DATABASE_PLAYER)
    scene.start([shell, "--library", "pemmetcb", "button", "/", "Options"])
    ds.window("Pemmet Explorer Options", WAIT)
    window = ds.showing_window("Pemmet Explorer Options")
    ds.wait_until(lambda: ds.found(window, "tree table", "Pages"), WAIT, "the pages' tree",
                  state=lambda: [(n.get_role_name(), n.get_name()) for n in ds.descendants(window())][:40])
    tree = ds.finder(window, "tree table", "Pages")
    nodes = tree_nodes(tree())
    names = [name for name, _ in nodes]
    under = dict(nodes)
    for page, heading in (("Tag Handling", "Oru"), ("Tandrel", "Oru"), ("Encoding Options", "Vornish")):
        assert under.get(page) == heading, nodes
    for heading in ("General", "Oru", "Transfers", "Vornish", "About"):
        assert under.get(heading, "missing") is None, nodes
    # The sheet's order: each page after the one before it, a group's pages right under their heading.
    order = ["General", "Oru", "Tag Handling", "Tandrel", "Transfers", "Vornish", "Encoding Options", "About"]
    assert [n for n in names if n in order] == order, nodes
    ds.screenshot(os.path.join(shots, "sheet-tree.png"))

    # A click on a page's node shows that page.
    def showing(role, name):
        return lambda: ds.found(window, role, name)
    ds.click(lambda: ds.cell(tree(), "Encoding Options"), showing("slider", None), "the Encoding Options page",
             state=lambda: ds.label_texts(window))
    ds.click(lambda: ds.cell(tree(), "Vornish"), showing("check box", "Enable Vornish during Transfers"),
             "the Vornish page", state=lambda: ds.label_texts(window))
    assert ds.found(window, "slider", None) is None, ds.label_texts(window)
    ds.screenshot(os.path.join(shots, "sheet-vornish.png"))
    ds.press(lambda: ds.find(window, "push button", "Cancel"), lambda: not ds.titled("Pemmet Explorer Options"),
             "the sheet closed")


BLUE, RED = (0, 0, 0xFF), (0xFF, 0, 0)


def picture_colour(picture):
    """The colour at the middle of a picture shown on the screen."""
    x, y = ds.center(picture)
    return pixel(x, y)


def tagedit():
    # The track's MP3 holds a blue picture as its art.
    _, song = ve.open_tag_editor(scene, build, cover=ve.png(os.path.join(work, "blue.png"), BLUE))
    dialog = ds.showing_window("Edit Track Information")

    # The track's art: a picture of 150 x 150 pixels, blue.
    ds.wait_until(lambda: ds.found(dialog, "icon", song), WAIT, "the art's picture",
                  state=lambda: ds.label_texts(dialog))
    picture = ds.finder(dialog, "icon", song)
    ds.wait_until(lambda: (box(picture).width, box(picture).height) == (150, 150), WAIT, "the picture's size",
                  state=lambda: (box(picture).width, box(picture).height))
    ds.wait_until(lambda: picture_colour(picture) == BLUE, WAIT, "the art's colour",
                  state=lambda: picture_colour(picture))

    # The volume slider's labels: one line under the slider, "-100%" at its left end, "+100%" at its right,
    # "None" between them around its middle.
    slider = ds.find(dialog, "slider", None)
    low, middle, high = (ds.find(dialog, "label", text) for text in ("-100%", "None", "+100%"))
    s, lo, mi, hi = box(slider), box(low), box(middle), box(high)
    ends = [(b.x, b.y, b.width, b.height) for b in (s, lo, mi, hi)]
    assert lo.y == mi.y == hi.y and lo.y >= s.y + s.height // 2, ends
    assert abs(lo.x - s.x) <= 12 and abs(hi.x + hi.width - s.x - s.width) <= 12, ends
    assert lo.x + lo.width < mi.x and mi.x + mi.width < hi.x, ends
    assert abs((mi.x + mi.width // 2) - (s.x + s.width // 2)) <= 12, ends
    ds.screenshot(os.path.join(shots, "tagedit-art.png"))

    # A red image dropped onto the art: the picture shows it.
    cover = ve.png(os.path.join(work, "cover.png"), RED)
    ve.drop_files(scene, [cover], picture, lambda: ds.wait_until(lambda: ds.found(dialog, "icon", cover), WAIT,
                                                       "the dropped image's picture",
                                                       state=lambda: ds.label_texts(dialog)))
    dropped = ds.finder(dialog, "icon", cover)
    assert (box(dropped).width, box(dropped).height) == (150, 150), (box(dropped).width, box(dropped).height)
    ds.wait_until(lambda: picture_colour(dropped) == RED, WAIT, "the dropped image's colour",
                  state=lambda: picture_colour(dropped))
    shown = [n.get_name() for n in ds.descendants(dialog()) if n.get_role_name() == "label" and
             ds.has_state(n, Atspi.StateType.SHOWING)]
    assert cover not in shown, shown
    ds.screenshot(os.path.join(shots, "tagedit-dropped.png"))
    ds.press(lambda: ds.find(dialog, "push button", "Cancel"), lambda: not ds.titled("Edit Track Information"),
             "the tag editor closed")


def run():
    with scene:
        scene.install(web=False)
        {"sheet": sheet, "tagedit": tagedit}[part]()


ds.main_guard(run)
