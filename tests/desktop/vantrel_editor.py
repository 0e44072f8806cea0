"""The Vantrel edition's tag editor as the drawing and drop scenarios open it: the edition installed with
album art on, the test Manager serving it one track, the editor opened on that track; and the pictures
and file-manager drags the scenarios give it."""

import os
import struct
import subprocess
import sys
import wave
import zlib

import desktop_session as ds

WAIT = 120  # the bound of every wait: what is waited on is observed
ROW = "Ann - First - 01 - One"
drag_source = os.path.join(os.path.dirname(__file__), "drag_source.py")


def png(path, colour, size=8):
    """A small PNG picture: a square of one colour (r, g, b)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(colour) * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def drop_files(scene, paths, target, dropped):
    """Drags the files from a file manager's window onto the target node; the file manager goes once
    dropped() says that the target has them (it hands them over after the button is let go)."""
    source = scene.start([sys.executable, drag_source] + paths)
    button = ds.find(ds.window("Drag source", WAIT), "push button", "Files")
    ds.drag(button, target, scene.dropped(), "the files dropped")
    dropped()
    source.terminate()
    source.wait(WAIT)
    ds.wait_until(lambda: not ds.titled("Drag source"), WAIT, "the file manager's window gone")


def open_tag_editor(scene, build, cover=None):
    """The Vantrel edition installed, with album art on, its Manager the test Manager under its names
    serving one track (its MP3 with the picture `cover` as its art, when given), and the tag editor opened
    on that track in the edition's folder window. Returns the editor and the track's MP3."""
    work, env = scene.work, scene.env
    setup = os.path.join(build, "tools", "setup", "ferrow-setup")
    for arguments in (["install", "--data-dir", os.path.join(work, "vantrel")], ["set", "Skr_Disable", "--dword", "1"],
                      ["set", "JB_EnableAlbumArt", "--dword", "1"]):
        subprocess.run([setup, "--edition", "vantrel.so"] + arguments, env=env, check=True, stdout=subprocess.DEVNULL)
    sound = os.path.join(work, "one.wav")
    with wave.open(sound, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"\0\0" * 22050)
    song = os.path.join(work, "one.mp3")
    art = ["--ti", cover] if cover else []
    subprocess.run(["lame", "--silent"] + art + [sound, song], check=True, timeout=WAIT)
    player = {"model": "Dovev", "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1},
              "tracks": [{"id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3",
                          "length": 1, "size": os.path.getsize(song), "playcount": 7, "artwork": song}]}
    scene.start_manager(player, arguments=("--console", "--edition", "vantrelpw"))
    scene.start([os.path.join(build, "tools", "ferrow-shell", "ferrow-shell"), "--library", "vantrelpw"])
    window = ds.window("vantrelpw", WAIT)
    view = ds.wait_until(lambda: ds.found(window, "table", "Items"), WAIT, "the view")
    folders = ds.wait_until(lambda: ds.found(window, "tree table", "Folders"), WAIT, "the tree")
    ds.open_folder(folders, "Audio Tracks")
    ds.pick(view, ROW)
    ds.press_key(view, "Return", lambda: ds.shown_window("Edit Track Information"), "the tag editor opened",
                 modifiers=("Alt_L",))
    return ds.window("Edit Track Information", WAIT), song
