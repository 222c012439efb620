#!/usr/bin/env python3
"""A file sent between two users through the real program, as screen reader
users would send it.

Starts the development server (recording every line the clients write) and
two clients in their own homes, and works through the accessibility tree
(AT-SPI): demo presses Ctrl+Enter in the chat with friend and chooses a file
in the file dialog; friend answers Yes in the "File Transfer Request" prompt;
the file lands byte-identical in friend's received-files folder; both chat
windows report it and both "File Transfers" windows list it. Needs a display
and a session bus of its own (the test command runs it under
dbus-run-session).

Usage: file_transfer_e2e.py PATH_TO_pellix-messenger
"""
import hashlib
import os
import shutil
import sys
import tempfile
import time

import pyatspi

from e2e_support import (SUPPORT_DIR, Run, conversation, find, item_texts, message_box, open_chat, point_at,
                         press_keys, recorded_with, role, run_steps, showing, sign_in, wait_for)

# Key codes of the X server's default (evdev) keyboard map.
RETURN_KEY = 36
CONTROL_KEY = 37
L_KEY = 46

SETTINGS = {"incoming_popup_on_message": False, "auto_open_received_files": False}
FILE_NAME = "report \u00e9.bin"


def button(window, name):
    return find(window, lambda n: role(n) == "push button" and n.name == name)


def all_rows(table):
    return item_texts(table) if table is not None else []


def format_size(n):
    """The size as the accept prompt shows it."""
    for unit, scale in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d bytes" % n


def digest_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Transfer:
    def __init__(self, binary, work, megabytes=None):
        """`megabytes`: send a generated file of that size instead of the small one."""
        self.record = os.path.join(work, "client-lines.jsonl")
        self.run = Run(binary, record=self.record)
        self.run.start_helper(["/usr/bin/python3", os.path.join(SUPPORT_DIR, "fake_notifications.py"),
                               "--record", os.path.join(work, "notifications.jsonl"), "--caps", "body"])
        self.friend_home = self.run.new_home("friend")
        self.demo_home = self.run.new_home("demo")
        self.friend_home.write_settings(SETTINGS)
        self.demo_home.write_settings(SETTINGS)
        self.source = os.path.join(self.demo_home.path, FILE_NAME)
        block = bytes(range(256)) * 4096
        with open(self.source, "wb") as f:
            for _ in range(megabytes or 1):
                f.write(block)
            if megabytes is None:
                f.write(b"end")
        self.size = os.path.getsize(self.source)
        self.digest = digest_of(self.source)

    def recorded(self, **fields):
        return recorded_with(self.record, **fields)

    def close(self):
        self.run.close()


def both_sign_in(t):
    _, t.friend_app, t.friend_frame = sign_in(t.friend_home, "friend", "friend")
    _, t.demo_app, t.demo_frame = sign_in(t.demo_home, "demo", "demo")
    t.friend_chat = open_chat(t.friend_app, t.friend_frame, "demo")
    t.demo_chat = open_chat(t.demo_app, t.demo_frame, "friend")


def offered_with_ctrl_enter_and_accepted(t):
    box = message_box(t.demo_chat)
    point_at(box)
    box.queryComponent().grabFocus()
    wait_for("demo's message box to take the focus", lambda: box.getState().contains(pyatspi.STATE_FOCUSED), limit=5)

    def chooser_after_ctrl_enter():
        # Keys pressed before the window has the keyboard are lost: press again.
        point_at(box)
        press_keys(CONTROL_KEY, RETURN_KEY)
        try:
            return wait_for("the file dialog", lambda: showing(t.demo_app, ("file chooser", "dialog"),
                                                               "Choose file(s) to send"), limit=4)
        except AssertionError:
            return None
    chooser = wait_for("the file dialog", chooser_after_ctrl_enter, limit=20)

    def location_entry():
        return find(chooser, lambda n: role(n) == "text" and n.getState().contains(pyatspi.STATE_SHOWING) and
                    n.getState().contains(pyatspi.STATE_EDITABLE))

    def ask_for_location():
        # Ctrl+L opens the location entry once the dialog is mapped and has
        # the keyboard.
        if location_entry() is None:
            point_at(chooser)
            files = find(chooser, lambda n: role(n) == "table" and n.getState().contains(pyatspi.STATE_SHOWING))
            if files is not None:
                files.queryComponent().grabFocus()
            time.sleep(0.5)
            # Typing a path in the file list opens the location entry with it.
            pyatspi.Registry.generateKeyboardEvent(0, "/", pyatspi.KEY_STRING)
        try:
            return wait_for("the location entry", location_entry, limit=3)
        except AssertionError:
            return None
    wait_for("the file dialog on the screen", lambda: chooser.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[2] > 0)
    time.sleep(1)
    entry = wait_for("the file dialog's location entry", ask_for_location, limit=30)
    entry.queryEditableText().setTextContents(t.source)
    button(chooser, "Open").queryAction().doAction(0)

    offer = wait_for("demo's offer at the server", lambda: t.recorded(action="file_offer"))[0]
    assert offer["to"] == "friend" and offer["files"] == [{"filename": FILE_NAME, "size": t.size}], offer
    wait_for("the offer line in demo's chat", lambda: any(
        "Sending file offer (1 file(s)): %s..." % FILE_NAME in r for r in conversation(t.demo_chat)))

    # A message box announces its kind ("Question"); its texts are labels.
    prompt = wait_for("the File Transfer Request prompt", lambda: find(
        t.friend_app, lambda n: role(n) == "alert" and n.getState().contains(pyatspi.STATE_SHOWING) and find(
            n, lambda m: role(m) == "label" and "wants to send you a file" in (m.name or ""))))
    labels = []
    find(prompt, lambda n: role(n) == "label" and labels.append(n.name or "") and False)
    text = "\n".join(labels)
    assert "demo wants to send you a file:" in text and "%s (%s)" % (FILE_NAME, format_size(t.size)) in text, labels
    button(prompt, "Yes").queryAction().doAction(0)


def saved_byte_identical(t):
    target = os.path.join(t.friend_home.path, "Documents", "PellixMessenger", "files", FILE_NAME)
    wait_for("the saved file", lambda: os.path.exists(target) and os.path.getsize(target) == t.size)
    assert digest_of(target) == t.digest, "the saved file differs from the sent one"
    wait_for("the saved line in friend's chat", lambda: any(
        "1 file(s) received and saved: %s" % FILE_NAME in r for r in conversation(t.friend_chat)))
    wait_for("the sent line in demo's chat", lambda: any(
        "1 file(s) sent: %s" % FILE_NAME in r for r in conversation(t.demo_chat)))
    t.target = target


def listed_in_both_windows(t):
    for app, frame, direction, user, path in ((t.demo_app, t.demo_frame, "sent", "friend", t.source),
                                              (t.friend_app, t.friend_frame, "received", "demo", t.target)):
        # The File menu opens first, as a pointer or keyboard user would open it.
        menu = find(frame, lambda n: role(n) == "menu" and (n.name or "").replace("&", "") == "File")

        def window_from_the_menu():
            menu.queryAction().doAction(0)
            item = wait_for("the File Transfers item", lambda: find(
                menu, lambda n: role(n) == "menu item" and n.name == "File Transfers" and
                n.getState().contains(pyatspi.STATE_SHOWING)), limit=10)
            item.queryAction().doAction(0)
            try:
                return wait_for("the File Transfers window",
                                lambda: showing(app, ("dialog", "frame"), "File Transfers"), limit=10)
            except AssertionError:
                # An action on a menu comes without an input event: GTK then
                # pops the menu up without a grab ("no trigger event for menu
                # popup") and the item's click can be lost. The menu is
                # closed and opened again.
                if menu.getState().contains(pyatspi.STATE_SELECTED) or item.getState().contains(pyatspi.STATE_SHOWING):
                    menu.queryAction().doAction(0)
                return None
        window = wait_for("the File Transfers window", window_from_the_menu, limit=90)
        table = wait_for("the transfers list", lambda: find(
            window, lambda n: role(n) == "table" and n.name == "File transfers"))
        rows = wait_for("the transfer's row", lambda: all_rows(table) if FILE_NAME in all_rows(table) else None)
        for expected in (direction, user, FILE_NAME, path):
            assert expected in rows, "%r not in %r" % (expected, rows)
        button(window, "Close").queryAction().doAction(0)
        wait_for("the File Transfers window to close",
                 lambda: showing(app, ("dialog", "frame"), "File Transfers") is None, limit=10)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-file-e2e-")
    t = Transfer(binary, work)
    steps = (both_sign_in, offered_with_ctrl_enter_and_accepted, saved_byte_identical, listed_in_both_windows)
    try:
        return run_steps("file_transfer_e2e", steps, t)
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
