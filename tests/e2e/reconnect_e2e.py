#!/usr/bin/env python3
"""A lost connection and the background sign-in, through the real program.

Starts the development server (recording every line the client writes) and
a stand-in desktop notification service, signs demo in with the saved
status "busy", opens a chat with echo and talks; then stops the server: the
title says " (reconnecting...)" and "Connection lost" is notified. The
server comes back on the same port: "Reconnected" is notified, the title is
the connected one again, "busy" is sent again on the new session, and the
chat window opened before the loss keeps its history and talks on the new
connection. Lost once more, a logout while the worker waits leaves no
sign-in behind. Needs a display and a session bus of its own (the notification
service owns its name on it).

Usage: reconnect_e2e.py PATH_TO_pellix-messenger
"""
import os
import shutil
import sys
import tempfile
import time

import pyatspi

from e2e_support import (SUPPORT_DIR, Run, conversation, find, login_dialog, main_window_title, message_box,
                         open_chat, read_jsonl, role, sign_in, wait_for)


def send_in(chat, text):
    message_box(chat).queryEditableText().setTextContents(text)
    find(chat, lambda n: role(n) == "push button" and n.name == "Send").queryAction().doAction(0)


def echoed(chat, text):
    return any(row.endswith("] echo: You said: " + text) for row in conversation(chat))


def notified(notes, summary, body):
    return any(n["summary"] == summary and n["body"] == body for n in read_jsonl(notes))


def recorded_lines(path):
    return read_jsonl(path)


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-reconnect-e2e-")
    record = os.path.join(work, "client-lines.jsonl")
    notes = os.path.join(work, "notifications.jsonl")
    run = Run(binary, record=record)
    try:
        run.start_helper(["/usr/bin/python3", os.path.join(SUPPORT_DIR, "fake_notifications.py"),
                          "--record", notes, "--caps", "body"])
        run.write_settings({"status": "busy", "incoming_popup_on_message": False})
        _, app, frame = sign_in(run.home, "demo", "demo")
        title = main_window_title("demo")
        wait_for("the echo contact", lambda: find(
            frame, lambda n: role(n) == "table cell" and (n.name or "").startswith("echo  |  ")))
        chat = open_chat(app, frame, "echo")
        send_in(chat, "before the loss")
        wait_for("the first echo", lambda: echoed(chat, "before the loss"))
        logins_before = len([l for l in recorded_lines(record) if l.get("action") == "login"])

        run.stop_server()
        wait_for("the reconnecting title", lambda: find(
            app, lambda n: role(n) == "frame" and n.name == title + " (reconnecting...)"))
        wait_for("the Connection lost notice", lambda: notified(
            notes, "Connection lost", "Reconnecting in the background..."), limit=10)

        run.start_server_again()
        wait_for("the Reconnected notice", lambda: notified(
            notes, "Reconnected", "Connected to Pellix Dev Server."), limit=40)
        wait_for("the connected title again", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))

        lines = recorded_lines(record)
        logins = [i for i, l in enumerate(lines) if l.get("action") == "login"]
        assert len(logins) == logins_before + 1, "one new sign-in: %r" % logins
        after = lines[logins[-1] + 1:]
        assert {"action": "set_status", "status_text": "busy"} in after, "busy is sent again: %r" % after

        # The chat window from before the loss: same history, new connection.
        assert echoed(chat, "before the loss"), "the history is kept"
        send_in(chat, "after the loss")
        wait_for("the echo on the new connection", lambda: echoed(chat, "after the loss"))

        # Lost again, and the user logs out while the worker waits: no
        # "Reconnected" follows and no session is left behind.
        run.stop_server()
        wait_for("the reconnecting title again", lambda: find(
            app, lambda n: role(n) == "frame" and n.name == title + " (reconnecting...)"))
        find(app, lambda n: role(n) == "push button" and n.name == "Logout").queryAction().doAction(0)
        login_dialog(app)
        logins_before = len([l for l in recorded_lines(record) if l.get("action") == "login"])
        reconnected_before = sum(1 for n in read_jsonl(notes) if n["summary"] == "Reconnected")
        run.start_server_again()
        time.sleep(6)  # longer than the worker's waits so far
        assert sum(1 for n in read_jsonl(notes) if n["summary"] == "Reconnected") == reconnected_before, \
            "no Reconnected after a logout"
        assert len([l for l in recorded_lines(record) if l.get("action") == "login"]) == logins_before, \
            "no sign-in behind the login dialog"
        print("reconnect_e2e: passed")
        return 0
    except AssertionError as exc:
        print("reconnect_e2e: FAILED: %s" % exc)
        return 1
    finally:
        run.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
