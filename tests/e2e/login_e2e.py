#!/usr/bin/env python3
"""Drives the real program as a user with a screen reader would.

Starts the development server and the client (in a throw-away home) and
works through the accessibility tree (AT-SPI): signs in from the login dialog
and sees the main window with the connected title; checks that a second
launch ends at once; that automatic sign-in without a saved password says
so and falls back to the login dialog; and that a ban shows its message
and returns to the login dialog. Needs a display and a session
bus (the test command provides both).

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


class Run:
    """A server and a client home for one scenario: the development server,
    or with `scripted` the scripted server, which the test steers."""

    def __init__(self, binary, scripted=False):
        self.binary = binary
        self.work = tempfile.mkdtemp(prefix="pellix-e2e-")
        self.procs = []
        self.control = None
        certs = os.path.join(self.work, "certs")
        subprocess.run(["bash", os.path.join(SERVER_DIR, "make_certs.sh"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        mode = ["--scripted", "--exit-on-stdin-eof"] if scripted else [
            "--dev", os.path.join(SERVER_DIR, "dev_accounts.json")]
        server = subprocess.Popen(
            [sys.executable, os.path.join(SERVER_DIR, "pellix_server.py")] + mode +
            ["--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(server)
        ports = json.loads(server.stdout.readline())
        if scripted:
            self.control = socket.create_connection(("127.0.0.1", ports["control"]))
            self.control_file = self.control.makefile("rw", encoding="utf-8")
        name = "Scripted" if scripted else "Pellix Dev Server"
        with open(os.path.join(self.work, "client.conf"), "w") as f:
            f.write("[server]\nname = %s\nhost = localhost\nport = %d\ncafile = %s\n"
                    % (name, ports["port"], os.path.join(certs, "ca.pem")))
        self.env = dict(os.environ, HOME=os.path.join(self.work, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"),
                        PELLIX_RESTORE_PORT=str(free_port()))
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger"))

    def command(self, **cmd):
        """One command to the scripted server's control port."""
        self.control_file.write(json.dumps(cmd) + "\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline())

    def write_settings(self, settings):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger", "user_settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)

    def start_client(self, *args):
        proc = subprocess.Popen([self.binary] + list(args), cwd=self.work, env=self.env)
        self.procs.append(proc)
        return proc

    def close(self):
        if self.control is not None:
            self.control.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(self.work, ignore_errors=True)


def login_dialog(app):
    return wait_for("the Login dialog",
                    lambda: find(app, lambda n: role(n) in ("dialog", "frame") and n.name == "Login"))


def sign_in_and_second_launch(run):
    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    dialog = login_dialog(app)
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
    frame = wait_for("the main window", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))

    # The contact list is named for the screen reader; the echo bot sorts
    # first and is selected, so the chat button names it.
    wait_for("the echo contact", lambda: find(
        frame, lambda n: n.name == "Contacts" and find(n, lambda m: (m.name or "").startswith("echo")) is not None))
    start = wait_for("the Start Chat button", lambda: find(
        frame, lambda n: role(n) == "push button" and n.name == "Start Chat with echo"))
    start.queryAction().doAction(0)
    chat = wait_for("the chat window", lambda: find(
        app, lambda n: role(n) in ("dialog", "frame") and n.name == "Chat with echo"))
    message = find(chat, lambda n: role(n) == "text" and n.name == "Message")
    message.queryEditableText().setTextContents("hello there")
    find(chat, lambda n: role(n) == "push button" and n.name == "Send").queryAction().doAction(0)
    wait_for("the echoed reply", lambda: find(
        chat, lambda n: n.name == "Conversation" and
        find(n, lambda m: (m.name or "") == "echo: You said: hello there") is not None))

    # A second launch asks the first to come forward and ends without a window.
    second = run.start_client()
    try:
        code = second.wait(10)
    except subprocess.TimeoutExpired:
        raise AssertionError("a second launch kept running")
    assert code == 0, "a second launch ends quietly (exit code %r)" % code
    assert client.poll() is None, "the first instance keeps running"


def autologin_without_password(run):
    run.write_settings({"username": "demo", "remember": True, "autologin": True,
                        "autologin_mode": "password"})
    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    text = "Auto-login failed: Saved password is missing."
    alert = wait_for("the auto-login failure", lambda: find(
        app, lambda n: role(n) in ("alert", "dialog") and
        find(n, lambda m: role(m) == "label" and m.name == text) is not None))
    ok = find(alert, lambda n: role(n) == "push button")
    ok.queryAction().doAction(0)
    login_dialog(app)


def ban_returns_to_login(run):
    run.command(cmd="auto_reply", action="get_welcome",
                reply={"action": "welcome_info", "enabled": False}, close_after=True)
    run.command(cmd="auto_reply", action="server_info",
                reply={"action": "server_info_response", "online_users": 1}, close_after=True)
    run.command(cmd="auto_reply", action="login", reply={"status": "ok"}, close_after=False)
    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    dialog = login_dialog(app)
    find(dialog, lambda n: role(n) == "text" and n.name == "Username").queryEditableText().setTextContents("ann")
    find(dialog, lambda n: role(n) == "password text").queryEditableText().setTextContents("pw")
    find(dialog, lambda n: role(n) == "push button" and n.name == "Login").queryAction().doAction(0)
    title = "Pellix Messenger \u2013 ann \u2013 connected to Scripted"
    wait_for("the main window", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))

    # The session is the connection that carried the login line.
    session = None
    for conn in range(10):
        lines = run.command(cmd="lines", conn=conn)
        if not lines.get("ok"):
            break
        if any('"action": "login"' in line for line in lines["lines"]):
            session = conn
    assert session is not None, "the client signed in on one of the connections"
    run.command(cmd="wait_line", conn=session, action="get_feature_caps", timeout=10)
    run.command(cmd="send", conn=session, obj={"action": "banned_kick"})
    alert = wait_for("the ban message", lambda: find(
        app, lambda n: role(n) in ("alert", "dialog") and
        find(n, lambda m: role(m) == "label" and m.name == "You have been banned.") is not None))
    assert run.command(cmd="wait_closed", conn=session, timeout=10).get("ok"), "the session connection is closed"
    find(alert, lambda n: role(n) == "push button").queryAction().doAction(0)
    login_dialog(app)
    assert find(app, lambda n: role(n) == "frame" and n.name == title and
                n.getState().contains(pyatspi.STATE_SHOWING)) is None, "the old main window is gone"


def main():
    binary = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for scenario in (sign_in_and_second_launch, autologin_without_password, ban_returns_to_login):
        run = Run(binary, scripted=scenario is ban_returns_to_login)
        try:
            scenario(run)
            print("login_e2e: %s passed" % scenario.__name__)
            passed += 1
        except AssertionError as exc:
            print("login_e2e: %s FAILED: %s" % (scenario.__name__, exc))
            failed += 1
        finally:
            run.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
