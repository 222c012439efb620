#!/usr/bin/env python3
"""The Announcements page of the settings, from the keyboard, in the real program.

Starts the development server, a stand-in notification service on the test's
session bus and a stand-in speech server, and signs demo in. With real key
events, as a screen reader user would, demo opens Settings (Alt+T), goes to
the fourth page, "Announcements" (Ctrl+Tab), to its first box (Alt+E), tabs
to the box that reads "Contact came online" aloud, whose name a screen reader
announces, ticks it with Space and applies (Alt+A). The settings file then
holds under `announcements` only that change, and when friend signs in from a
second client, demo's client reads "friend is online" aloud and still shows
its "Contact online" notification. Needs a display and a session bus of its
own (the test command starts one).

Usage: announcements_e2e.py PATH_TO_pellix-messenger
"""
import json
import os
import shutil
import sys
import tempfile

import pyatspi

from e2e_support import point_at, press_keys, showing, SUPPORT_DIR, Run, find, read_jsonl, role, run_steps, sign_in, wait_for

# X key codes of the default keyboard map of Xvfb.
ALT_KEY = 64
CONTROL_KEY = 37
TAB_KEY = 23
SPACE_KEY = 65
T_KEY = 28
A_KEY = 38
E_KEY = 26

SETTINGS = {"incoming_popup_on_message": False}
BOX = "Contact came online: speech, read aloud"


def focused_box(window):
    return find(window, lambda n: role(n) == "check box" and n.getState().contains(pyatspi.STATE_FOCUSED))


def selected_tab(window):
    tab = find(window, lambda n: role(n) == "page tab" and n.getState().contains(pyatspi.STATE_SELECTED))
    return tab.name if tab is not None else None


def box_saying(app, text):
    return find(app, lambda n: role(n) in ("alert", "dialog") and n.getState().contains(pyatspi.STATE_SHOWING) and
                find(n, lambda m: role(m) == "label" and m.name == text) is not None)


class Announcements:
    def __init__(self, binary, work):
        self.notes = os.path.join(work, "notifications.jsonl")
        self.spoken = os.path.join(work, "spoken.jsonl")
        self.run = Run(binary)
        self.run.start_helper(["/usr/bin/python3", os.path.join(SUPPORT_DIR, "fake_notifications.py"),
                               "--record", self.notes, "--caps", "body"])
        speech_socket = os.path.join(work, "speechd.sock")
        self.run.start_helper(["/usr/bin/python3", os.path.join(SUPPORT_DIR, "fake_speechd.py"),
                               "--socket", speech_socket, "--record", self.spoken])
        self.demo_home = self.run.new_home("demo")
        self.demo_home.write_settings(SETTINGS)
        # demo's client reads aloud to the stand-in and never starts a real speech server.
        self.demo_home.env.update(SPEECHD_ADDRESS="unix_socket:" + speech_socket, SPEECHD_CMD="/bin/false")
        self.friend_home = self.run.new_home("friend")
        self.friend_home.write_settings(SETTINGS)

    def close(self):
        self.run.close()


def tick_speech_for_contact_online(t):
    _, t.app, t.frame = sign_in(t.demo_home, "demo", "demo")
    point_at(t.frame)
    press_keys(ALT_KEY, T_KEY)
    dialog = wait_for("the settings dialog", lambda: showing(t.app, ("dialog", "frame"), "Settings"))
    point_at(dialog)
    for _ in range(3):
        before = selected_tab(dialog)
        press_keys(CONTROL_KEY, TAB_KEY)
        wait_for("the next page after " + str(before), lambda: selected_tab(dialog) != before, limit=5)
    assert selected_tab(dialog) == "Announcements", selected_tab(dialog)

    press_keys(ALT_KEY, E_KEY)
    first = wait_for("the first box focused", lambda: focused_box(dialog), limit=5)
    assert first.name == "Incoming message, chat window focused: play sound", first.name
    names = [first.name]
    for _ in range(40):
        if names[-1] == BOX:
            break
        press_keys(TAB_KEY)
        now = wait_for("the focus to move on from " + names[-1],
                       lambda: (lambda b: b if b is not None and b.name != names[-1] else None)(focused_box(dialog)),
                       limit=5)
        names.append(now.name)
    assert names[-1] == BOX, "Tab never reached %r: %r" % (BOX, names)
    # Row by row: the typing rows' greyed Sound boxes are passed over.
    assert names[:3] == ["Incoming message, chat window focused: play sound",
                         "Incoming message, chat window focused: show notification",
                         "Incoming message, chat window focused: speech, read aloud"], names
    assert "Contact started typing: play sound" not in names, names
    box = focused_box(dialog)
    assert not box.getState().contains(pyatspi.STATE_CHECKED), "read aloud is off by default"
    press_keys(SPACE_KEY)
    wait_for("the box ticked", lambda: box.getState().contains(pyatspi.STATE_CHECKED), limit=5)

    with open(t.demo_home.settings_path(), encoding="utf-8") as f:
        assert "announcements" not in json.load(f), "nothing stored before Apply"
    press_keys(ALT_KEY, A_KEY)
    saved_box = wait_for("the Settings Saved box", lambda: box_saying(t.app, "Settings have been applied."))
    find(saved_box, lambda n: role(n) == "push button" and n.name == "OK").queryAction().doAction(0)
    wait_for("the box closed", lambda: box_saying(t.app, "Settings have been applied.") is None, limit=10)

    with open(t.demo_home.settings_path(), encoding="utf-8") as f:
        saved = json.load(f)
    assert saved.get("announcements") == {"contact_online": {"speak": True}}, saved.get("announcements")


def friend_online_is_read_aloud(t):
    assert read_jsonl(t.spoken) == [], "nothing was read aloud before friend came: %r" % read_jsonl(t.spoken)
    sign_in(t.friend_home, "friend", "friend")
    wait_for("demo's client reading friend's arrival aloud", lambda: "friend is online" in read_jsonl(t.spoken),
             limit=20)
    note = wait_for("the presence notification", lambda: next(
        (n for n in read_jsonl(t.notes) if n["summary"] == "Contact online"), None), limit=10)
    assert note["body"] == "friend has come online.", note
    assert read_jsonl(t.spoken).count("friend is online") == 1, read_jsonl(t.spoken)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-announcements-e2e-")
    t = Announcements(binary, work)
    try:
        return run_steps("announcements_e2e", (tick_speech_for_contact_online, friend_online_is_read_aloud), t)
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
