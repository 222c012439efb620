#!/usr/bin/env python3
"""Takes the README's screenshots: runs inside a virtual display and a
session bus (scripts/screenshots.sh starts both). Starts the development
server and the client in a throw-away home, signs in as demo, chats with
echo, and saves each window as a PNG into the output folder.

Usage: screenshots.py PATH_TO_pellix-messenger OUTPUT_DIR
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

import pyatspi  # noqa: E402

from e2e_support import (Run, client_app, conversation, fill_login, find, login_dialog, main_window_title,  # noqa: E402
                         message_box, open_chat, role, wait_for)

RETURN_KEYSYM = 0xff0d

MESSAGES = [
    "Hi! I am trying Pellix Messenger on the Linux desktop. Every message in this window wraps to the window's "
    "width, so a long line is read whole without scrolling sideways.",
    "Keys: Enter sends, Shift+Enter starts a new line, Ctrl+Enter sends a file and Escape twice closes the window.",
]


def park_pointer():
    """Keeps tooltips out of the picture."""
    pyatspi.Registry.generateMouseEvent(1270, 790, pyatspi.MOUSE_ABS)


def save(window, path):
    """Saves what the screen shows of `window` (an accessible frame or dialog)."""
    time.sleep(1.0)  # a window grows to its layout and draws meanwhile
    x, y, w, h = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    picture.savev(path, "png", ["compression"], ["9"])
    print("saved %s (%dx%d)" % (path, w, h))


def send(chat, text):
    box = message_box(chat)
    box.queryEditableText().setTextContents(text)
    x, y, w, h = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, pyatspi.MOUSE_ABS)
    box.queryComponent().grabFocus()
    wait_for("the message box to take the focus", lambda: box.getState().contains(pyatspi.STATE_FOCUSED), limit=5)
    pyatspi.Registry.generateKeyboardEvent(RETURN_KEYSYM, None, pyatspi.KEY_SYM)


def main(binary, out):
    Gdk.init([])
    run = Run(binary)
    try:
        run.write_settings({"remember": False, "autologin": False, "incoming_popup_on_message": False})
        client = run.start_client()
        app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
        dialog = login_dialog(app)
        wait_for("the welcome preview", lambda: find(dialog, lambda n: role(n) == "label" and
                                                     "Server status: Online" in (n.name or "")))
        find(dialog, lambda n: role(n) == "text" and n.name == "Username").queryEditableText().setTextContents("demo")
        park_pointer()
        save(dialog, os.path.join(out, "login.png"))

        fill_login(dialog, "demo", "demo")
        frame = wait_for("the main window", lambda: find(
            app, lambda n: role(n) == "frame" and n.name == main_window_title("demo")))
        wait_for("the contacts", lambda: find(frame, lambda n: (n.name or "").startswith("friend")))
        wait_for("the selected contact", lambda: find(
            frame, lambda n: role(n) == "push button" and (n.name or "").startswith("Start Chat with ")))
        park_pointer()
        save(frame, os.path.join(out, "main.png"))

        chat = open_chat(app, frame, "echo")
        for text in MESSAGES:
            send(chat, text)
            wait_for("the echoed reply", lambda: any(row.endswith("echo: You said: " + text)
                                                     for row in conversation(chat)))
        park_pointer()
        save(chat, os.path.join(out, "chat.png"))
    finally:
        run.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
