#!/usr/bin/env python3
"""Two users chatting through the real program, as screen reader users would.

Starts the development server (recording every line the clients write), a
stand-in desktop notification service and two clients in their own homes,
and works through the accessibility tree (AT-SPI): friend signs in, then
demo; friend's contact list shows demo coming online and a notification
says so. Needs a display and a session bus of its own (the test command
runs it under dbus-run-session, so that the notification service name is
not shared with other tests).

Usage: chat_e2e.py PATH_TO_pellix-messenger
"""
import json
import os
import shutil
import sys
import tempfile

from e2e_support import (SUPPORT_DIR, Run, find, item_texts, role, sign_in, wait_for)

SETTINGS = {"incoming_popup_on_message": False, "typing_indicators": True}


def contact_rows(frame):
    table = find(frame, lambda n: role(n) == "table" and n.name == "Contacts")
    return item_texts(table) if table is not None else []


def wait_for_row(frame, what, row):
    """Waits until the contact list shows `row`; returns all its rows."""
    return wait_for(what, lambda: (lambda rows: rows if row in rows else None)(contact_rows(frame)))


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


class Chat:
    """The shared state of the scenario's steps."""

    def __init__(self, binary, work):
        self.record = os.path.join(work, "client-lines.jsonl")
        self.notes = os.path.join(work, "notifications.jsonl")
        self.run = Run(binary, record=self.record)
        self.run.start_helper(["/usr/bin/python3", os.path.join(SUPPORT_DIR, "fake_notifications.py"),
                               "--record", self.notes, "--caps", "body"])
        self.friend_home = self.run.new_home("friend")
        self.demo_home = self.run.new_home("demo")
        self.friend_home.write_settings(SETTINGS)
        self.demo_home.write_settings(SETTINGS)

    def close(self):
        self.run.close()


def presence_reaches_the_other_client(chat):
    _, _, chat.friend_frame = sign_in(chat.friend_home, "friend", "friend")
    wait_for_row(chat.friend_frame, "demo offline in friend's list", "demo  |  offline")

    _, chat.demo_app, chat.demo_frame = sign_in(chat.demo_home, "demo", "demo")
    rows = wait_for_row(chat.friend_frame, "demo online in friend's list", "demo  |  online")
    assert "demo  |  offline" not in rows, "the offline row is replaced, not kept: %r" % rows

    note = wait_for("the presence notification", lambda: next(
        (n for n in read_jsonl(chat.notes) if n["summary"] == "Contact online"), None), limit=10)
    assert (note["app_name"], note["body"]) == ("Pellix Messenger", "demo has come online."), note


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-chat-e2e-")
    chat = Chat(binary, work)
    steps = (presence_reaches_the_other_client,)
    failed = False
    try:
        for step in steps:
            try:
                step(chat)
            except AssertionError as exc:
                print("chat_e2e: %s FAILED: %s" % (step.__name__, exc))
                failed = True
                break  # later steps build on this one
            print("chat_e2e: %s passed" % step.__name__)
    finally:
        chat.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
