#!/usr/bin/env python3
"""A newcomer's accounts, driven as a user with a screen reader would.

Against the development server: creates an account from the login dialog
with an e-mail address, types the verification code the server prints on
its console, is signed in, registers a passkey for this device, lists the
signed-in devices, logs out and signs in again with the passkey alone; then
starts the program again (which signs in by itself with the passkey) and
submits a diagnostic report. The passkey token, read from the lines the
server received, must appear in none of the event log, the client's console,
the diagnostic report and the settings file. Needs a display, a session bus
and a keyring (the test command provides them).

Usage: accounts_e2e.py PATH_TO_pellix-messenger
"""
import base64
import json
import os
import re
import subprocess
import sys

import pyatspi

from e2e_support import (showing, Run, SUPPORT_DIR, client_app, find, login_dialog, main_window_title, read_jsonl, role,
                         run_steps, wait_for)

USER = "newbie"
PASSWORD = "first-secret"
EMAIL = "newbie@example.com"
LABEL = "E2E laptop"


def press(window, name):
    b = wait_for("the %s button" % name, lambda: find(
        window, lambda n: role(n) == "push button" and n.name == name), limit=10)
    b.queryAction().doAction(0)


def box_saying(app, text):
    return wait_for("the box %r" % text, lambda: find(
        app, lambda n: role(n) in ("alert", "dialog") and n.getState().contains(pyatspi.STATE_SHOWING) and
        find(n, lambda m: role(m) == "label" and m.name == text) is not None))


def answer_box(app, text, answer="OK"):
    press(box_saying(app, text), answer)


def type_into(window, roles, name, text):
    field = wait_for("the field %s" % name, lambda: find(
        window, lambda n: role(n) in roles and n.name == name), limit=10)
    field.queryEditableText().setTextContents(text)


def menu_command(frame, menu_name, item_name):
    menu = find(frame, lambda n: role(n) == "menu" and (n.name or "").replace("&", "") == menu_name)
    menu.queryAction().doAction(0)
    item = wait_for("the %s item" % item_name, lambda: find(
        menu, lambda n: role(n) == "menu item" and n.name == item_name and
        n.getState().contains(pyatspi.STATE_SHOWING)), limit=10)
    item.queryAction().doAction(0)


def newcomer_prompts_answered(t):
    """A user without contacts is offered to add one and shown the
    directory: declined and closed."""
    answer_box(t.app, "No contacts are available yet. Would you like to add a contact now?", "No")
    directory = wait_for("the User Directory", lambda: showing(t.app, ("dialog", "frame"), "User Directory"))
    press(directory, "Close")
    wait_for("the User Directory to close", lambda: showing(t.app, ("dialog", "frame"), "User Directory") is None)


class Accounts:
    def __init__(self, binary):
        self.run = None
        self.binary = binary

    def start(self):
        import tempfile
        self.scratch = tempfile.mkdtemp(prefix="pellix-accounts-e2e-")
        self.record = os.path.join(self.scratch, "client-lines.jsonl")
        self.server_console = os.path.join(self.scratch, "server-console.txt")
        self.client_console = os.path.join(self.scratch, "client-console.txt")
        self.run = Run(self.binary, record=self.record, console=self.server_console)

    def close(self):
        if self.run:
            self.run.close()
        import shutil
        shutil.rmtree(self.scratch, ignore_errors=True)

    def server_code(self):
        def found():
            with open(self.server_console, encoding="utf-8", errors="replace") as f:
                codes = re.findall(r"verification code for %s <[^>]*>: (\d{6})" % USER, f.read())
            return codes[-1] if codes else None
        return wait_for("the verification code on the server's console", found)


def create_and_verify(t):
    t.start()
    t.client = t.run.start_client(output=t.client_console)
    t.app = wait_for("the client on the accessibility bus", lambda: client_app(t.client.pid))
    dialog = login_dialog(t.app)
    wait_for("the welcome preview", lambda: find(dialog, lambda n: role(n) == "label" and
                                                 "Server status: Online" in (n.name or "")))
    press(dialog, "Create Account...")
    create = wait_for("the Create New Account dialog", lambda: showing(t.app, ("dialog", "frame"), "Create New Account"))
    type_into(create, ("text",), "Username", USER)
    type_into(create, ("text",), "Email (Optional but recommended)", EMAIL)
    type_into(create, ("password text",), "Password", PASSWORD)
    type_into(create, ("password text",), "Confirm Password", PASSWORD)
    auto = find(create, lambda n: role(n) == "check box")
    assert auto.getState().contains(pyatspi.STATE_CHECKED), "signing in upon creation is ticked"
    press(create, "Create")
    answer_box(t.app, "A verification code has been sent to your email.")
    verify = wait_for("the Account Verification dialog", lambda: showing(t.app, ("dialog", "frame"), "Account Verification"))
    type_into(verify, ("text",), "Enter the code sent to your email", t.server_code())
    press(verify, "Verify")
    answer_box(t.app, "Account verified!")
    t.title = main_window_title(USER)
    t.frame = wait_for("the new user's main window", lambda: showing(t.app, ("frame",), t.title))
    newcomer_prompts_answered(t)


def register_passkey(t):
    menu_command(t.frame, "File", "Register Passkey For This Device")
    ask = wait_for("the Register Passkey prompt", lambda: showing(t.app, ("dialog", "frame"), "Register Passkey"))
    field = wait_for("the label field", lambda: find(ask, lambda n: role(n) == "text"), limit=10)
    assert field.queryText().getText(0, -1) == "Pellix Messenger - " + USER, "the default label is offered"
    field.queryEditableText().setTextContents(LABEL)
    press(ask, "OK")
    answer_box(t.app, "Passkey registered. You can now use Login with Passkey.")
    sent = [line for line in read_jsonl(t.record) if line.get("action") == "register_passkey"]
    assert len(sent) == 1 and sent[0]["label"] == LABEL, sent
    t.token = sent[0]["passkey_token"]
    assert re.fullmatch(r"[A-Za-z0-9_-]{64}", t.token), "a 64-character URL-safe token"


def devices_are_listed(t):
    menu_command(t.frame, "File", "Manage Signed-In Devices")
    chooser = wait_for("the device list", lambda: showing(t.app, ("dialog", "frame"), "Manage Signed-In Devices"))
    wait_for("this device in the list", lambda: find(
        chooser, lambda n: (n.name or "").startswith(LABEL + " | created ")), limit=10)
    assert find(chooser, lambda n: role(n) == "label" and n.name.startswith("You are signed in on 1 device(s).")), \
        "the prompt counts the active device"
    press(chooser, "Cancel")
    answer_box(t.app, "Do you want to sign out all devices for this account?", "No")
    assert not [line for line in read_jsonl(t.record) if line.get("action") == "revoke_passkey"], \
        "No signs nothing out"


def passkey_sign_in_after_logout(t):
    press(t.frame, "Logout")
    dialog = login_dialog(t.app)
    wait_for("the old main window to go", lambda: showing(t.app, ("frame",), t.title) is None)
    type_into(dialog, ("text",), "Username", USER)
    press(dialog, "Login with Passkey")
    t.frame = wait_for("the main window after the passkey sign-in", lambda: showing(t.app, ("frame",), t.title))
    newcomer_prompts_answered(t)
    logins = [line for line in read_jsonl(t.record) if line.get("action") == "login_passkey"]
    assert logins and logins[-1]["passkey_token"] == t.token, "signed in with the registered token"


def secrets_stay_out_of_logs_and_files(t):
    press(t.frame, "Exit")
    try:
        t.client.wait(15)
    except subprocess.TimeoutExpired:
        raise AssertionError("Exit did not end the program")
    http_log = os.path.join(t.scratch, "http-log.jsonl")
    os.makedirs(os.path.join(t.scratch, "www"))
    http = subprocess.Popen([sys.executable, os.path.join(SUPPORT_DIR, "http_test_server.py"), "--root",
                             os.path.join(t.scratch, "www"), "--log", http_log],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    t.run.procs.append(http)
    port = json.loads(http.stdout.readline())["port"]
    settings_path = t.run.home.settings_path()
    with open(settings_path, encoding="utf-8") as f:
        settings = json.load(f)
    assert settings.get("autologin_mode") == "passkey", "registration switched automatic sign-in to the passkey"
    settings["log_submit_url"] = "http://127.0.0.1:%d/reports" % port
    with open(settings_path, "w", encoding="utf-8") as f:
        json.dump(settings, f)

    # The next start signs in by itself with the passkey.
    t.client = t.run.start_client(output=t.client_console)
    t.app = wait_for("the client on the accessibility bus", lambda: client_app(t.client.pid))
    t.frame = wait_for("the main window after automatic passkey sign-in",
                       lambda: showing(t.app, ("frame",), t.title))
    newcomer_prompts_answered(t)
    menu_command(t.frame, "Help", "Submit Diagnostic Logs")
    answer_box(t.app, "Diagnostic logs submitted successfully.")
    puts = [r for r in read_jsonl(http_log) if r.get("method") == "PUT"]
    assert len(puts) == 1, "one report was uploaded"
    report = base64.b64decode(puts[0]["body_b64"]).decode("utf-8")
    with open(t.run.home.log_path(), encoding="utf-8") as f:
        event_log = f.read()
    with open(t.client_console, encoding="utf-8", errors="replace") as f:
        console = f.read()
    with open(settings_path, encoding="utf-8") as f:
        settings_text = f.read()
    assert USER in report and event_log, "the report and the event log were written"
    for name, text in (("event log", event_log), ("console", console), ("diagnostic report", report),
                       ("settings file", settings_text)):
        assert t.token not in text, "the passkey token is in the %s" % name
        assert PASSWORD not in text, "the password is in the %s" % name
    press(t.frame, "Exit")
    t.client.wait(15)


def main():
    t = Accounts(os.path.abspath(sys.argv[1]))
    steps = (create_and_verify, register_passkey, devices_are_listed, passkey_sign_in_after_logout,
             secrets_stay_out_of_logs_and_files)
    try:
        return run_steps("accounts_e2e", steps, t)
    finally:
        t.close()


if __name__ == "__main__":
    sys.exit(main())
