#!/usr/bin/env python3
"""Drives the real program as a user with a screen reader would.

Starts the development server and the client (in a throw-away home), finds
the login dialog through the accessibility tree (AT-SPI), types a user name
and password, presses "Login" and waits for the session's main window with
the connected title. Needs a display and a session bus (the test command
provides both).

Usage: login_e2e.py PATH_TO_pellix-messenger
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.join(os.path.dirname(HERE), "server")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        found = predicate()
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def find(node, match, depth=0):
    """Depth-first search of the accessible tree below `node`."""
    if node is None or depth > 40:
        return None
    try:
        if match(node):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), match, depth + 1)
            if hit is not None:
                return hit
    except Exception:  # the tree changes under us while windows open and close
        return None
    return None


def client_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def role(node):
    return node.getRoleName()


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-e2e-")
    server = client = None
    try:
        certs = os.path.join(work, "certs")
        subprocess.run(["bash", os.path.join(SERVER_DIR, "make_certs.sh"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        server = subprocess.Popen(
            [sys.executable, os.path.join(SERVER_DIR, "pellix_server.py"), "--dev",
             os.path.join(SERVER_DIR, "dev_accounts.json"), "--cert", os.path.join(certs, "server.pem"),
             "--key", os.path.join(certs, "server.key")],
            stdout=subprocess.PIPE, text=True)
        port = json.loads(server.stdout.readline())["port"]
        with open(os.path.join(work, "client.conf"), "w") as f:
            f.write("[server]\nname = Pellix Dev Server\nhost = localhost\nport = %d\ncafile = %s\n"
                    % (port, os.path.join(certs, "ca.pem")))
        env = dict(os.environ, HOME=os.path.join(work, "home"),
                   XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
                   PELLIX_RESTORE_PORT=str(free_port()))
        os.makedirs(env["HOME"])
        client = subprocess.Popen([binary], cwd=work, env=env)

        app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
        dialog = wait_for("the Login dialog", lambda: find(app, lambda n: role(n) in ("dialog", "frame") and n.name == "Login"))
        # The server preview arrives in the background; the welcome text shows it.
        wait_for("the welcome preview", lambda: find(dialog, lambda n: role(n) == "label" and
                                                     "Server status: Online" in (n.name or "")))
        user = find(dialog, lambda n: role(n) == "text" and n.name == "Username")
        password = find(dialog, lambda n: role(n) == "password text")
        assert user is not None and password is not None, "username and password fields are labelled"
        user.queryEditableText().setTextContents("demo")
        password.queryEditableText().setTextContents("demo")
        login = find(dialog, lambda n: role(n) == "push button" and n.name == "Login")
        assert login is not None, "the Login button is named without its mnemonic mark"
        bindings = login.queryAction().getKeyBinding(0)
        assert "<alt>l" in bindings.lower(), "Login has the mnemonic Alt+L: %r" % bindings
        login.queryAction().doAction(0)

        title = "Pellix Messenger \u2013 demo \u2013 connected to Pellix Dev Server"
        wait_for("the main window", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))
        print("login_e2e: main window shown with title %r" % title)
        print("1 passed, 0 failed")
        return 0
    except AssertionError as exc:
        print("login_e2e: FAILED: %s" % exc)
        print("0 passed, 1 failed")
        return 1
    finally:
        for proc in (client, server):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
