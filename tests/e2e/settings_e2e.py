#!/usr/bin/env python3
"""The settings dialog through the real program.

Starts the development server (recording every line the client writes) and
one client. demo, an administrator there, opens Settings with the main
window's button, clears "Show action buttons in main window", switches to the
Administration page, sets an update feed, ticks the server restart with a
delay of 30 seconds and applies. The "Settings Saved" box confirms it, the
action buttons are gone from the main window at once, the server received
`schedule_restart` with 30 seconds, client.conf holds the feed beside its
server section and the settings file holds the choice. Everything is found
and pressed through the accessibility tree (AT-SPI), as a screen reader user
would. Needs a display and a session bus.

Usage: settings_e2e.py PATH_TO_pellix-messenger
"""
import configparser
import json
import os
import shutil
import sys
import tempfile

import pyatspi

from e2e_support import Run, find, recorded_with, role, run_steps, sign_in, wait_for

SETTINGS = {"incoming_popup_on_message": False}
FEED = "https://updates.example/pellix.json"


def showing(app, title):
    return find(app, lambda n: role(n) in ("dialog", "frame") and n.name == title and
                n.getState().contains(pyatspi.STATE_SHOWING))


def shown_node(window, kind, name):
    return find(window, lambda n: role(n) == kind and n.name == name and
                n.getState().contains(pyatspi.STATE_SHOWING))


def press(window, name):
    found = wait_for("the %s button" % name, lambda: shown_node(window, "push button", name), limit=10)
    found.queryAction().doAction(0)


def box_saying(app, text):
    return find(app, lambda n: role(n) in ("alert", "dialog") and n.getState().contains(pyatspi.STATE_SHOWING) and
                find(n, lambda m: role(m) == "label" and m.name == text) is not None)


def set_checked(window, name, checked):
    box = wait_for("the check box " + name, lambda: shown_node(window, "check box", name), limit=10)
    if box.getState().contains(pyatspi.STATE_CHECKED) != checked:
        box.queryAction().doAction(0)
    wait_for(name + " set", lambda: box.getState().contains(pyatspi.STATE_CHECKED) == checked, limit=5)


def show_page(window, name):
    tab = wait_for("the page tab " + name, lambda: find(window, lambda n: role(n) == "page tab" and n.name == name),
                   limit=10)
    tabs = tab.parent
    tabs.querySelection().selectChild(tab.getIndexInParent())
    wait_for("the page " + name, lambda: tab.getState().contains(pyatspi.STATE_SELECTED), limit=5)


def entry(window, name):
    return wait_for("the entry " + name, lambda: shown_node(window, "text", name), limit=10)


class Settings:
    def __init__(self, binary, work):
        self.record = os.path.join(work, "client-lines.jsonl")
        self.run = Run(binary, record=self.record)
        self.home = self.run.new_home("demo")
        self.home.write_settings(SETTINGS)

    def close(self):
        self.run.close()


def apply_settings_and_restart(t):
    _, t.app, t.frame = sign_in(t.home, "demo", "demo")
    press(t.frame, "Settings...")
    dialog = wait_for("the settings dialog", lambda: showing(t.app, "Settings"))
    set_checked(dialog, "Show action buttons in main window", False)
    show_page(dialog, "Administration")
    entry(dialog, "Update feed URL").queryEditableText().setTextContents(FEED)
    set_checked(dialog, "Restart server after saving admin settings", True)
    entry(dialog, "Restart delay (seconds)").queryEditableText().setTextContents("30")
    press(dialog, "Apply")
    box = wait_for("the Settings Saved box", lambda: box_saying(t.app, "Settings have been applied."))
    press(box, "OK")
    wait_for("the box closed", lambda: box_saying(t.app, "Settings have been applied.") is None, limit=10)

    sent = wait_for("the restart request at the server", lambda: recorded_with(t.record, action="schedule_restart"))
    assert sent == [{"action": "schedule_restart", "seconds": 30}], sent
    wait_for("the action buttons hidden", lambda: shown_node(t.frame, "push button", "Settings...") is None, limit=10)

    conf = configparser.ConfigParser(interpolation=None)
    conf.read(os.path.join(t.run.work, "client.conf"), encoding="utf-8")
    assert conf["updates"]["feed_url"] == FEED, dict(conf["updates"])
    assert conf["server"]["port"] == str(t.run.port) and conf["server"]["name"] == "Pellix Dev Server", \
        dict(conf["server"])
    with open(t.home.settings_path(), encoding="utf-8") as f:
        saved = json.load(f)
    assert saved["show_main_action_buttons"] is False, saved


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-settings-e2e-")
    t = Settings(binary, work)
    try:
        return run_steps("settings_e2e", (apply_settings_and_restart,), t)
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
