#!/usr/bin/env python3
"""Drives the real program as a user with a screen reader would.

Starts the development server and the client (in a throw-away home) and
works through the accessibility tree (AT-SPI): signs in from the login dialog
and sees the main window with the connected title; checks that a second
launch ends at once; that automatic sign-in without a saved password says
so and falls back to the login dialog, and with a remembered one signs in
unless an invite link (even a damaged one) is on the command line;
and that a ban shows its message and returns to the login dialog. Needs a
display and a session bus (the test command provides both).

Usage: login_e2e.py PATH_TO_pellix-messenger
"""
import os
import subprocess
import sys

import pyatspi

from e2e_support import Run, client_app, fill_login, find, login_dialog, main_window_title, role, wait_for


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
    message = find(chat, lambda n: role(n) == "text" and n.name == "Type message")
    message.queryEditableText().setTextContents("hello there")
    find(chat, lambda n: role(n) == "push button" and n.name == "Send").queryAction().doAction(0)
    wait_for("the echoed reply", lambda: find(
        chat, lambda n: n.name == "Conversation" and
        find(n, lambda m: (m.name or "").endswith("] echo: You said: hello there")) is not None))

    # A second launch asks the first to come forward and ends without a window.
    second = run.start_client()
    try:
        code = second.wait(10)
    except subprocess.TimeoutExpired:
        raise AssertionError("a second launch kept running")
    assert code == 0, "a second launch ends quietly (exit code %r)" % code
    assert client.poll() is None, "the first instance keeps running"

    # Logout goes back to the login dialog; signing in again gives a fresh
    # main window whose list comes from the new session, without the old chat.
    logout = find(frame, lambda n: role(n) == "push button" and n.name == "Logout")
    assert logout is not None and "<alt>o" in logout.queryAction().getKeyBinding(0).lower()
    logout.queryAction().doAction(0)
    dialog = login_dialog(app)
    wait_for("the old main window to go", lambda: find(
        app, lambda n: role(n) == "frame" and n.name == title) is None)
    fill_login(dialog, "demo", "demo")
    frame = wait_for("a new main window", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))
    wait_for("the new session's contacts", lambda: find(
        frame, lambda n: n.name == "Contacts" and find(n, lambda m: (m.name or "").startswith("echo")) is not None))
    assert find(app, lambda n: n.name == "Chat with echo" and
                n.getState().contains(pyatspi.STATE_SHOWING)) is None, "no chat window from the old session"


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


def autologin_with_remembered_password(run):
    """A sign-in with "Remember me" and "Log in automatically" ticked makes
    the next start sign in by itself, with the password the keyring holds."""
    run.write_settings({"remember": True, "autologin": True})
    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    fill_login(login_dialog(app), "demo", "demo")
    title = main_window_title("demo")
    frame = wait_for("the main window", lambda: find(app, lambda n: role(n) == "frame" and n.name == title))
    find(frame, lambda n: role(n) == "push button" and n.name == "Exit").queryAction().doAction(0)
    try:
        client.wait(10)
    except subprocess.TimeoutExpired:
        raise AssertionError("Exit did not end the program")

    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    frame = wait_for("the main window after the automatic sign-in", lambda: find(
        app, lambda n: role(n) == "frame" and n.name == title))

    # An invite link on the command line, even one with a byte that is not
    # UTF-8, shows the login dialog instead of signing in by itself.
    find(frame, lambda n: role(n) == "push button" and n.name == "Exit").queryAction().doAction(0)
    try:
        client.wait(10)
    except subprocess.TimeoutExpired:
        raise AssertionError("Exit did not end the program")
    client = run.start_client(b"pellix://invite?invite=dev-invite-1\xff&user=newcomer")
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    login_dialog(app)
    assert find(app, lambda n: role(n) == "frame" and n.name == title) is None, \
        "a start with an invite link did not sign in by itself"


def scripted_sign_in(run, app, known_sessions):
    """Signs in as ann from the login dialog of the scripted server; returns
    the connection number of the new session and the main window."""
    dialog = login_dialog(app)
    find(dialog, lambda n: role(n) == "text" and n.name == "Username").queryEditableText().setTextContents("ann")
    find(dialog, lambda n: role(n) == "password text").queryEditableText().setTextContents("pw")
    find(dialog, lambda n: role(n) == "push button" and n.name == "Login").queryAction().doAction(0)
    frame = wait_for("the main window", lambda: find(
        app, lambda n: role(n) == "frame" and n.name == SCRIPTED_TITLE and n.getState().contains(pyatspi.STATE_SHOWING)))

    def new_session():
        for conn in range(100):
            lines = run.command(cmd="lines", conn=conn)
            if not lines.get("ok"):
                return None
            if conn not in known_sessions and any('"action": "login"' in line for line in lines["lines"]):
                return conn
        return None
    session = wait_for("the session connection", new_session, limit=10)
    known_sessions.add(session)
    run.command(cmd="wait_line", conn=session, action="get_feature_caps", timeout=10)
    return session, frame


SCRIPTED_TITLE = "Pellix Messenger \u2013 ann \u2013 connected to Scripted"


def showing_named(app, roles, name):
    return find(app, lambda n: role(n) in roles and n.name == name and n.getState().contains(pyatspi.STATE_SHOWING))


def box_saying(app, text):
    return find(app, lambda n: role(n) in ("alert", "dialog") and n.getState().contains(pyatspi.STATE_SHOWING) and
                find(n, lambda m: role(m) == "label" and m.name == text) is not None)


def ban_returns_to_login(run):
    """A ban shows its message and returns to the login dialog, also while a
    box or dialog of the session is open (each kind in turn, signing in
    again after each ban)."""
    run.command(cmd="auto_reply", action="get_welcome",
                reply={"action": "welcome_info", "enabled": False}, close_after=True)
    run.command(cmd="auto_reply", action="server_info",
                reply={"action": "server_info_response", "online_users": 1}, close_after=True)
    run.command(cmd="auto_reply", action="login", reply={"status": "ok"}, close_after=False)
    client = run.start_client()
    app = wait_for("the client on the accessibility bus", lambda: client_app(client.pid))
    known = set()

    def no_modal(session, frame):
        pass

    def server_box(session, frame):
        run.command(cmd="send", conn=session, obj={"action": "msg_failed", "to": "zed", "reason": "No such user."})
        wait_for("the Message Failed box", lambda: box_saying(app, "No such user."))

    def server_dialog(session, frame):
        run.command(cmd="send", conn=session, obj={"action": "server_info_response", "online_users": 3})
        wait_for("the Server Information dialog", lambda: showing_named(app, ("dialog", "frame"), "Server Information"))

    def text_entry(session, frame):
        # An empty contact list offers to add one; Yes opens the Add Contact
        # dialog (a button pressed over AT-SPI must not itself run a modal:
        # the press would not return until the dialog closed).
        run.command(cmd="send", conn=session, obj={"action": "contact_list", "contacts": []})
        offer = wait_for("the No Contacts offer", lambda: box_saying(
            app, "No contacts are available yet. Would you like to add a contact now?"))
        find(offer, lambda n: role(n) == "push button" and n.name == "Yes").queryAction().doAction(0)
        wait_for("the Add Contact dialog", lambda: showing_named(app, ("dialog", "frame"), "Add Contact"))

    for opener in (no_modal, server_box, server_dialog, text_entry):
        session, frame = scripted_sign_in(run, app, known)
        opener(session, frame)
        run.command(cmd="send", conn=session, obj={"action": "banned_kick"})
        alert = wait_for("the ban message after " + opener.__name__, lambda: find(
            app, lambda n: role(n) in ("alert", "dialog") and
            find(n, lambda m: role(m) == "label" and m.name == "You have been banned.") is not None))
        assert run.command(cmd="wait_closed", conn=session, timeout=10).get("ok"), "the session connection is closed"
        find(alert, lambda n: role(n) == "push button").queryAction().doAction(0)
        login_dialog(app)
        assert client.poll() is None, "the client still runs after a ban with %s open" % opener.__name__
        wait_for("the old main window to go", lambda: showing_named(app, ("frame",), SCRIPTED_TITLE) is None)
        assert box_saying(app, "No such user.") is None, "the Message Failed box was closed with the session"
        for name in ("Server Information", "Add Contact"):
            assert showing_named(app, ("dialog", "frame"), name) is None, "%s was closed with the session" % name


def main():
    binary = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for scenario in (sign_in_and_second_launch, autologin_without_password, autologin_with_remembered_password,
                     ban_returns_to_login):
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
