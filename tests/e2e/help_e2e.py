#!/usr/bin/env python3
"""F1 help as a screen reader meets it, in the real program.

Signs in to the development server and presses F1 (real key events) in the
main window and in a chat window: a window named "Help" appears whose page
area and page a screen reader can name and read (the page's heading is in
the accessibility tree), it shows the page of that window, Page Down scrolls
it, and Escape closes it again. Needs a display and a session bus (the test command provides both).

Usage: help_e2e.py PATH_TO_pellix-messenger
"""
import json
import os
import sys

import pyatspi

from e2e_support import point_at, Run, find, open_chat, role, run_steps, sign_in, wait_for

F1_KEYSYM = 0xFFBE
ESCAPE_KEYSYM = 0xFF1B
PAGE_DOWN_KEYSYM = 0xFF56


def press_in(window, keysym):
    """A real key pressed in `window` (the pointer goes over it first)."""
    point_at(window)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def help_window(app):
    return find(app, lambda n: role(n) in ("dialog", "frame") and n.name == "Help" and
                n.getState().contains(pyatspi.STATE_SHOWING))


def help_shows(app, heading):
    """Waits for the help window and for `heading` in its page; returns the window."""
    window = wait_for("the Help window", lambda: help_window(app))
    area = wait_for("the named page area", lambda: find(window, lambda n: n.name == "Help page"))
    wait_for("the heading " + heading, lambda: find(
        area, lambda n: role(n) == "heading" and heading in (n.name or "") or
        role(n) in ("static", "text", "paragraph", "heading") and heading == (n.name or "").strip()), limit=20)
    return window


def text_of(node):
    """What a screen reader reads of `node`: its name, else its text."""
    if node.name:
        return node.name.strip()
    try:
        return node.queryText().getText(0, -1).strip()
    except NotImplementedError:
        return ""


def top_of(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[1]


def help_scrolls_with_page_down(app, window):
    """The page moves up under the window when Page Down is pressed in it."""
    area = find(window, lambda n: n.name == "Help page")
    first = wait_for("the first line of the long page", lambda: find(
        area, lambda n: role(n) in ("static", "text", "paragraph") and text_of(n) == "Line 0"), limit=20)
    before = top_of(first)
    press_in(window, PAGE_DOWN_KEYSYM)
    wait_for("the page to scroll", lambda: top_of(first) < before - 100, limit=10)


def help_closes_with_escape(app, window):
    press_in(window, ESCAPE_KEYSYM)
    wait_for("the Help window to close", lambda: help_window(app) is None, limit=10)


class Help:
    def __init__(self, binary):
        self.run = Run(binary)
        # The chat page from a templates file, long enough to scroll.
        lines = "".join("<p>Line %d</p>" % i for i in range(200))
        config = os.path.join(self.run.home.env["XDG_CONFIG_HOME"], "PellixMessenger")
        with open(os.path.join(config, "help_docs.json"), "w") as f:
            json.dump({"chat": "<h1>Chat Window Help</h1>" + lines}, f)
        self.client, self.app, self.frame = sign_in(self.run.home, "demo", "demo")

    def close(self):
        self.run.close()


def f1_in_the_main_window(t):
    press_in(t.frame, F1_KEYSYM)
    window = help_shows(t.app, "Contacts Window Help")
    help_closes_with_escape(t.app, window)


def f1_in_a_chat_window(t):
    chat = open_chat(t.app, t.frame, "echo")
    press_in(chat, F1_KEYSYM)
    window = help_shows(t.app, "Chat Window Help")
    help_scrolls_with_page_down(t.app, window)
    help_closes_with_escape(t.app, window)
    assert chat.getState().contains(pyatspi.STATE_SHOWING), "the chat window stays open"


def main():
    t = Help(os.path.abspath(sys.argv[1]))
    try:
        return run_steps("help_e2e", (f1_in_the_main_window, f1_in_a_chat_window), t)
    finally:
        t.close()


if __name__ == "__main__":
    sys.exit(main())
