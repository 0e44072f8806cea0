"""The Manager on a desktop: its tray icons registered with their titles, pictures and menus, a message
box answered, the option sheet worked as a window (page, check box, port) and its OK writing the
settings and moving the web server, About, and Exit from the menu with its question.

   pemdok_desktop.py BUILD_FOLDER"""

import json
import os
import shutil
import socket
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import desktop_session as ds  # noqa: E402

build = sys.argv[1]
work, env, shots = ds.private_world(build, "pemdok")
setup = os.path.join(build, "tools", "setup", "ferrow-setup")
manager_program = os.path.join(build, "manager", "pemdok-fixture")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def setting(name):
    out = subprocess.run([setup, "--edition", "pemdok", "get", name], env=env, capture_output=True, text=True)
    return out.stdout.strip()


def served(port):
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=2)
        return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def run():
    # Device support and the Dovev and Varaz icons; the emulated player is a Dovev.
    subprocess.run([setup, "--edition", "pemdok", "install", "--data-dir", os.path.join(work, "data"), "--result",
                    str(0x20000000 | 0x20000 | 0x2000)], env=env, check=True, stdout=subprocess.DEVNULL)
    fixture = os.path.join(work, "fixture.json")
    with open(fixture, "w") as f:
        json.dump({"model": "Dovev", "open": False, "verify_model": 1}, f)
    bus = ds.dbus.SessionBus()
    watcher = ds.Watcher(bus)
    log = open(os.path.join(work, "manager.log"), "w")
    manager = ds.start([manager_program], dict(env, FERROW_MANAGER_FIXTURE=fixture), log)
    try:
        ds.wait_until(lambda: len(watcher.items) >= 2, 15, "two tray icons")
        items = [ds.Item(bus, name, path) for name, path in watcher.items]
        titles = [str(i.prop("Title")) for i in items]
        assert titles == ["Pemmet Manager - Oru Dovev", "Pemmet Manager - Oru Varaz"], titles
        dovev, varaz = items
        assert str(dovev.prop("IconName")) == "pemdok-icon-202", dovev.prop("IconName")
        theme = str(dovev.prop("IconThemePath"))
        assert os.path.getsize(os.path.join(theme, "pemdok-icon-202.png")) > 0
        assert os.path.getsize(os.path.join(theme, "pemdok-icon-194.png")) > 0

        # The menu as the window builds it: grey items while no player is connected.
        menu = ds.wait_until(lambda: len(varaz.menu()) > 1 and varaz.menu(), 10, "Varaz menu")
        shown = [(label, enabled) for _, label, enabled, _, kind in menu if kind != "separator"]
        assert shown == [("Connect Oru Varaz", True), ("Disconnect Oru Varaz", False),
                         ("Open Pemmet Explorer Varaz...", False), ("Pemmet Manager Options...", True),
                         ("About Pemmet Manager...", True), ("Exit Pemmet Manager", True)], shown
        assert [kind for _, _, _, _, kind in menu].count("separator") == 3

        # Connect from the wrong icon: the box with its text, answered with OK.
        varaz.click("Connect Oru Varaz")
        box = ds.window("Pemmet Explorer")
        texts = ds.label_texts(box)
        assert any("The device currently connected is not a Oru Varaz." in t for t in texts), texts
        ds.screenshot(os.path.join(shots, "pemdok-message-box.png"))
        ds.press(ds.find(box, "push button", "OK"))
        ds.wait_until(lambda: not any(w.get_name() == "Pemmet Explorer" for w in ds.frames()), 10, "box closed")

        # From its own icon it connects: the picture changes and Disconnect is no longer grey.
        dovev.click("Connect Oru Dovev")
        ds.wait_until(lambda: str(dovev.prop("IconName")) == "pemdok-icon-201", 10, "connected picture")
        ds.wait_until(lambda: ("Disconnect Oru Dovev", True) in [(m[1], m[2]) for m in dovev.menu()], 10,
                      "Disconnect enabled")

        # The option sheet: the web page, web access on, a new port, OK.
        port = free_port()
        dovev.click("Pemmet Manager Options...")
        sheet = ds.window("Pemmet Manager Options")
        ds.screenshot(os.path.join(shots, "pemdok-options-general.png"))
        ds.switch_page(sheet, "Zintaro HTTP Options")
        disable = ds.wait_until(lambda: ds.find(sheet, "check box", "Disable Zintaro completely."), 10, "web page")
        if disable.get_state_set().contains(ds.Atspi.StateType.CHECKED):
            ds.press(disable)
        ds.wait_until(lambda: not disable.get_state_set().contains(ds.Atspi.StateType.CHECKED), 5, "web access on")
        edit = ds.find(sheet, "text", index=0)
        # A port that is no number: the box the model asks for, and the sheet stays open.
        ds.type_into(edit, "80x")
        ds.press(ds.find(sheet, "push button", "OK"))
        refusal = ds.alert()
        assert "Please enter an integer." in ds.label_texts(refusal), ds.label_texts(refusal)
        ds.screenshot(os.path.join(shots, "pemdok-options-refused.png"))
        ds.press(ds.find(refusal, "push button", "OK"))
        ds.wait_until(lambda: edit.get_state_set().contains(ds.Atspi.StateType.FOCUSED), 5, "focus on the port")
        assert sheet.get_state_set().contains(ds.Atspi.StateType.SHOWING)
        ds.type_into(edit, str(port))
        ds.spin(0.3)
        ds.screenshot(os.path.join(shots, "pemdok-options-web.png"))
        ds.press(ds.find(sheet, "push button", "OK"))
        ds.wait_until(lambda: setting("Skr_PortF").endswith(str(port)) or setting("Skr_PortF") == hex(port), 10,
                      "Skr_PortF written (%s)" % setting("Skr_PortF"))
        ds.wait_until(lambda: served(port), 15, "web server on the new port")

        # About: its own sheet.
        dovev.click("About Pemmet Manager...")
        about = ds.window("Pemmet Manager Options")
        ds.screenshot(os.path.join(shots, "pemdok-about.png"))
        ds.press(ds.find(about, "push button", "OK"))
        ds.wait_until(lambda: not any(w.get_name() == "Pemmet Manager Options" for w in ds.frames()), 10,
                      "About closed")

        # Exit asks first; Yes ends the Manager.
        dovev.click("Exit Pemmet Manager")
        question = ds.window("Pemmet Explorer")
        ds.press(ds.find(question, "push button", "Yes"))
        code = manager.wait(15)
        assert code == 0, code
    finally:
        if manager.poll() is None:
            manager.kill()
            manager.wait()
        log.close()
        with open(os.path.join(work, "manager.log")) as f:
            sys.stderr.write(f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)


ds.main_guard(run)
