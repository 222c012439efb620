#!/usr/bin/env python3
"""An update offer as a screen reader user meets it, in the real program.

Starts the development server with its update feed (announcing the release
after this build's version) and a client whose client.conf names the feed
and whose PATH begins with a recording stand-in for xdg-open. The silent
check at sign-in shows the "Update Available" box, a native GTK message box
that is read over AT-SPI: its text names the offered release and the running
version, and Yes and No are named buttons. No closes the box and opens
nothing; "Check for Updates" (Alt+P, real keys) offers the release again,
and Yes hands its release page to the desktop's opener. The boxes are modal,
so they are answered with real clicks (X test extension), never with an
AT-SPI action, which would keep the program from answering until the box
closed. Needs a display and a session bus (the test command provides both).

Usage: update_e2e.py PATH_TO_pellix-messenger VERSION_TAG
"""
import os
import re
import stat
import sys
import time
import urllib.parse

import pyatspi

from e2e_support import Run, find, role, run_steps, sign_in, wait_for

# Key codes of the X server's default (evdev) keyboard map.
ALT_KEY = 64
P_KEY = 33

OPENER = """#!/bin/sh
# Stands in for the desktop's opener: one file per call, its arguments
# NUL-separated, renamed into place so it is never read half-written.
d='%s'
for a in "$@"; do printf '%%s\\0' "$a"; done > "$d/.$$"
mv "$d/.$$" "$d/$$.args"
"""


def next_release(tag):
    m = re.match(r"^v(\d{4})-alpha(\d+)(?:\.(\d+))?$", tag)
    assert m, "not a version tag: %r" % tag
    return "v%s-alpha%d" % (m.group(1), int(m.group(2)) + 1)


def centre(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return x + w // 2, y + h // 2


def click(node):
    """A real click of the first button, through the X test extension."""
    x, y = centre(node)
    pyatspi.Registry.generateMouseEvent(x, y, pyatspi.MOUSE_ABS)
    time.sleep(0.2)
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def press_alt(window, keycode):
    """Alt plus a key, pressed for real in `window`: without a window manager
    the keyboard follows the pointer, so the pointer goes there first."""
    x, y = centre(window)
    pyatspi.Registry.generateMouseEvent(x, y, pyatspi.MOUSE_ABS)
    time.sleep(0.2)
    pyatspi.Registry.generateKeyboardEvent(ALT_KEY, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_RELEASE)
    pyatspi.Registry.generateKeyboardEvent(ALT_KEY, None, pyatspi.KEY_RELEASE)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def texts_below(node, depth=0):
    """The names of the labels below `node`: what a screen reader reads out."""
    out = []
    if node is None or depth > 20:
        return out
    try:
        if role(node) == "label" and node.name:
            out.append(node.name)
        for i in range(node.childCount):
            out += texts_below(node.getChildAtIndex(i), depth + 1)
    except Exception:
        pass
    return out


def offer_box(app):
    """The shown "Update Available" box: a window of its own (an alert or a
    dialog) that holds the offer's text."""
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is None or role(window) not in ("alert", "dialog") or not showing(window):
            continue
        if any(t.startswith("A new version is available:") for t in texts_below(window)):
            return window
    return None


def button(window, name):
    return find(window, lambda n: role(n) == "push button" and n.name == name)


class Update:
    def __init__(self, binary, version):
        self.version = version
        self.offered = next_release(version)
        self.run = Run(binary, update_feed=version)
        self.calls = os.path.join(self.run.work, "opened")
        bin_dir = os.path.join(self.run.work, "bin")
        os.makedirs(self.calls)
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER % self.calls)
        os.chmod(opener, stat.S_IRWXU)
        self.run.home.env["PATH"] = bin_dir + os.pathsep + self.run.home.env.get("PATH", "/usr/bin:/bin")
        feed = self.run.update_feed
        self.release_page = urllib.parse.urljoin(feed, "/releases/" + self.offered)

    def opened(self):
        """The argument lists the opener was called with so far."""
        out = []
        for name in sorted(os.listdir(self.calls)):
            if name.endswith(".args"):
                with open(os.path.join(self.calls, name), "rb") as f:
                    out.append([a.decode("utf-8") for a in f.read().split(b"\0")[:-1]])
        return out

    def close(self):
        self.run.close()


def read_offer(t, box):
    """The box as a screen reader presents it."""
    texts = texts_below(box)
    text = "\n".join(texts)
    assert "A new version is available: " + t.offered in text, "the offered release is named: %r" % texts
    assert "You are currently running " + t.version + "." in text, "the running version is named: %r" % texts
    for name in ("Yes", "No"):
        b = button(box, name)
        assert b is not None, "a push button named %s in %r" % (name, box.name)
        assert b.getState().contains(pyatspi.STATE_SHOWING), name + " is shown"
        assert b.getState().contains(pyatspi.STATE_SENSITIVE), name + " can be pressed"


def sign_in_offers_the_release(t):
    t.client, t.app, t.frame = sign_in(t.run.home, "demo", "demo")
    t.box = wait_for("the Update Available box of the check at sign-in", lambda: offer_box(t.app))
    read_offer(t, t.box)


def no_closes_the_box_and_opens_nothing(t):
    click(button(t.box, "No"))
    wait_for("the box to close", lambda: offer_box(t.app) is None, limit=10)
    time.sleep(1.5)
    assert t.opened() == [], "nothing is opened after No: %r" % t.opened()


def check_for_updates_offers_it_and_yes_opens_the_release_page(t):
    wait_for("Check for Updates to be usable again", lambda: find(
        t.frame, lambda n: role(n) == "push button" and n.name == "Check for Updates" and
        n.getState().contains(pyatspi.STATE_SENSITIVE)), limit=10)
    press_alt(t.frame, P_KEY)
    box = wait_for("the Update Available box of Check for Updates", lambda: offer_box(t.app))
    read_offer(t, box)
    click(button(box, "Yes"))
    wait_for("the box to close", lambda: offer_box(t.app) is None, limit=10)
    wait_for("the opener to be called", lambda: t.opened(), limit=10)
    time.sleep(1.0)
    # One call, for Yes: the earlier No opened nothing, even late.
    assert t.opened() == [[t.release_page]], "the release page alone is opened: %r" % t.opened()
    assert t.client.poll() is None, "the client keeps running"
    assert showing(t.frame), "the main window stays"


def main():
    t = Update(os.path.abspath(sys.argv[1]), sys.argv[2])
    try:
        return run_steps("update_e2e", (sign_in_offers_the_release, no_closes_the_box_and_opens_nothing,
                                        check_for_updates_offers_it_and_yes_opens_the_release_page), t)
    finally:
        t.close()


if __name__ == "__main__":
    sys.exit(main())
