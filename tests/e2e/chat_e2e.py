#!/usr/bin/env python3
"""Two users chatting through the real program, as screen reader users would.

Starts the development server (recording every line the clients write), a
stand-in desktop notification service and two clients in their own homes,
and works through the accessibility tree (AT-SPI): friend signs in, then
demo; friend's contact list shows demo coming online and a notification
says so. Then demo writes to friend (Enter sends), friend's list counts the
unread line, friend reads it with its time stamp, demo sees friend typing
and gets the reply; the server's record shows the lines as the clients
wrote them. Needs a display and a session bus of its own (the test command
runs it under dbus-run-session, so that the notification service name is
not shared with other tests).

Usage: chat_e2e.py PATH_TO_pellix-messenger
"""
import datetime
import json
import os
import shutil
import sys
import tempfile

import pyatspi

from e2e_support import (SUPPORT_DIR, Run, conversation, find, item_texts, message_box, open_chat, read_jsonl, role,
                         run_steps, sign_in, wait_for)

RETURN_KEYSYM = 0xff0d

SETTINGS = {"incoming_popup_on_message": False, "typing_indicators": True}


def contact_rows(frame):
    table = find(frame, lambda n: role(n) == "table" and n.name == "Contacts")
    return item_texts(table) if table is not None else []


def wait_for_row(frame, what, row):
    """Waits until the contact list shows `row`; returns all its rows."""
    return wait_for(what, lambda: (lambda rows: rows if row in rows else None)(contact_rows(frame)))


def long_time(iso_text):
    """How a chat row shows an ISO time: "Sunday, March 1st, 2026 at 3:04 PM"."""
    t = datetime.datetime.fromisoformat(iso_text)
    suffix = "th" if 11 <= t.day % 100 <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(t.day % 10, "th")
    return "%s, %s %d%s, %d at %d:%02d %s" % (
        t.strftime("%A"), t.strftime("%B"), t.day, suffix, t.year, t.hour % 12 or 12, t.minute,
        "AM" if t.hour < 12 else "PM")


def press_return_in(box):
    """Return typed into `box`: the pointer goes over it (without a window
    manager the keyboard follows the pointer) and it takes the focus."""
    x, y, w, h = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, pyatspi.MOUSE_ABS)
    box.queryComponent().grabFocus()
    wait_for("the message box to take the focus", lambda: box.getState().contains(pyatspi.STATE_FOCUSED), limit=5)
    pyatspi.Registry.generateKeyboardEvent(RETURN_KEYSYM, None, pyatspi.KEY_SYM)


def typing_label(window):
    label = find(window, lambda n: role(n) == "label" and (n.name or "").endswith(" is typing..."))
    return label.name if label is not None else ""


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
    _, chat.friend_app, chat.friend_frame = sign_in(chat.friend_home, "friend", "friend")
    wait_for_row(chat.friend_frame, "demo offline in friend's list", "demo  |  offline (Admin)")

    _, chat.demo_app, chat.demo_frame = sign_in(chat.demo_home, "demo", "demo")
    rows = wait_for_row(chat.friend_frame, "demo online in friend's list", "demo  |  online (Admin)")
    assert "demo  |  offline (Admin)" not in rows, "the offline row is replaced, not kept: %r" % rows

    note = wait_for("the presence notification", lambda: next(
        (n for n in read_jsonl(chat.notes) if n["summary"] == "Contact online"), None), limit=10)
    assert (note["app_name"], note["body"]) == ("Pellix Messenger", "demo has come online."), note


def recorded(chat, **fields):
    """The lines the clients wrote that have these members, in order."""
    with open(chat.record, encoding="utf-8") as f:
        lines = [line for line in f if line.endswith("\n")]
    for line in lines:
        assert json.dumps(json.loads(line)) + "\n" == line, "a client wrote a non-canonical line: %r" % line
    objs = [json.loads(line) for line in lines]
    return [o for o in objs if all(o.get(k) == v for k, v in fields.items())]


def lines_go_both_ways(chat):
    line = "Caf\u00e9 at noon? Bring the slides"
    demo_chat = open_chat(chat.demo_app, chat.demo_frame, "friend")
    box = message_box(demo_chat)
    box.queryEditableText().setTextContents(line)
    press_return_in(box)
    sent = wait_for("demo's line at the server", lambda: recorded(chat, action="msg", to="friend"))[0]
    assert set(sent) == {"action", "to", "from", "msg", "time"}, sent
    assert (sent["from"], sent["msg"]) == ("demo", line), sent
    wait_for("the message box emptied after sending", lambda: box.queryText().characterCount == 0, limit=5)

    wait_for_row(chat.friend_frame, "the unread count in friend's list", "demo  |  online (Admin)  |  demo has 1 new message")
    friend_chat = open_chat(chat.friend_app, chat.friend_frame, "demo")
    row = "[%s] demo: %s" % (long_time(sent["time"]), line)
    wait_for("demo's line in friend's conversation", lambda: row in conversation(friend_chat))
    wait_for_row(chat.friend_frame, "the unread count gone once the chat is open", "demo  |  online (Admin)")

    reply = "Yes, see you there"
    friend_box = message_box(friend_chat)
    friend_box.queryEditableText().setTextContents(reply)
    wait_for("friend typing in demo's chat window", lambda: typing_label(demo_chat) == "friend is typing...")
    find(friend_chat, lambda n: role(n) == "push button" and n.name == "Send").queryAction().doAction(0)
    answer = wait_for("friend's reply at the server", lambda: recorded(chat, action="msg", to="demo"))[0]
    assert (answer["from"], answer["msg"]) == ("friend", reply), answer
    row = "[%s] friend: %s" % (long_time(answer["time"]), reply)
    wait_for("friend's reply in demo's conversation", lambda: row in conversation(demo_chat))
    wait_for("the typing notice gone", lambda: typing_label(demo_chat) == "")

    # The stop notice may follow the message on the wire.
    typing = wait_for("friend's typing notices ending", lambda: (
        lambda t: t if t and t[-1].get("typing") is False else None)(recorded(chat, action="typing", to="demo")))
    assert typing[0] == {"action": "typing", "to": "demo", "typing": True}, typing
    assert typing[-1] == {"action": "typing", "to": "demo", "typing": False}, typing


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-chat-e2e-")
    chat = Chat(binary, work)
    steps = (presence_reaches_the_other_client, lines_go_both_ways)
    try:
        return run_steps("chat_e2e", steps, chat)
    finally:
        chat.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
