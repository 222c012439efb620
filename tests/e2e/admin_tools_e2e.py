#!/usr/bin/env python3
"""The administration tools and a group call, through the real program.

Starts the development server (recording every line the clients write) and
two clients. demo, an administrator there, opens the server command console
with its main window button, sends "/who" and reads the answer in the
history; opens the bot rules manager from the console, saves a rule text
(sent exactly as typed) and sees the manager reload it as the bot's own
rules. Then demo and friend each open Group Calls from the File menu: demo
starts the call "standup", friend picks it from the list and joins, both
logs report it, and a test signal from demo reaches friend. Everything is
found and pressed through the accessibility tree (AT-SPI), as a screen
reader user would. Needs a display and a session bus.

Usage: admin_tools_e2e.py PATH_TO_pellix-messenger
"""
import os
import shutil
import sys
import tempfile

import pyatspi

from e2e_support import Run, find, item_texts, recorded_with, role, run_steps, sign_in, wait_for

SETTINGS = {"incoming_popup_on_message": False}


def showing(app, title):
    return find(app, lambda n: role(n) in ("dialog", "frame") and n.name == title and
                n.getState().contains(pyatspi.STATE_SHOWING))


def button(window, name):
    return find(window, lambda n: role(n) == "push button" and n.name == name)


def press(window, name):
    found = wait_for("the %s button" % name, lambda: button(window, name), limit=10)
    found.queryAction().doAction(0)


def label_text(window, start):
    node = find(window, lambda n: role(n) == "label" and (n.name or "").startswith(start))
    return node.name if node is not None else None


def rows(window, name):
    table = find(window, lambda n: role(n) == "table" and n.name == name)
    return item_texts(table) if table is not None else []


def first_text(window):
    return find(window, lambda n: role(n) == "text" and n.getState().contains(pyatspi.STATE_EDITABLE))


class Tools:
    def __init__(self, binary, work):
        self.record = os.path.join(work, "client-lines.jsonl")
        self.run = Run(binary, record=self.record)
        self.demo_home = self.run.new_home("demo")
        self.friend_home = self.run.new_home("friend")
        self.demo_home.write_settings(SETTINGS)
        self.friend_home.write_settings(SETTINGS)

    def recorded(self, **fields):
        return recorded_with(self.record, **fields)

    def close(self):
        self.run.close()


def console_command_and_answer(t):
    _, t.demo_app, t.demo_frame = sign_in(t.demo_home, "demo", "demo")
    press(t.demo_frame, "Use Server Side Commands")
    t.console = wait_for("the server command console", lambda: showing(t.demo_app, "Server Side Commands"))
    entry = wait_for("the command entry", lambda: first_text(t.console), limit=10)
    entry.queryEditableText().setTextContents("/who")
    press(t.console, "Send Command")
    sent = wait_for("the command at the server", lambda: t.recorded(action="admin_cmd"))
    assert sent[0] == {"action": "admin_cmd", "cmd": "who"}, sent
    history = wait_for("the answer in the history", lambda: (
        lambda r: r if r and r[-1].endswith(" | Online: demo") else None)(
            rows(t.console, "Command responses history")))
    assert len(history) == 1, history
    wait_for("the entry emptied", lambda: entry.queryText().characterCount == 0, limit=5)


def bot_rule_saved_and_reloaded(t):
    press(t.console, "Manage Bot Rules")
    manager = wait_for("the bot rules manager", lambda: showing(t.demo_app, "Bot Rules Manager"))
    wait_for("the first bot's rules", lambda: label_text(
        manager, "Loaded global rules for assistant-bot. Editable"))
    rules = find(manager, lambda n: role(n) == "text" and n.name == "Rules")
    text = "  Answer in one short line.\n\nNever guess.\n"
    rules.queryEditableText().setTextContents(text)
    press(manager, "Save Rules")
    saved = wait_for("the rules at the server", lambda: t.recorded(action="set_bot_rules"))
    assert saved[0] == {"action": "set_bot_rules", "bot": "assistant-bot", "rules": text}, saved
    wait_for("the reloaded rules", lambda: label_text(manager, "Loaded bot rules for assistant-bot. Editable"))
    reloads = t.recorded(action="get_bot_rules")
    assert len(reloads) == 2 and reloads[-1]["bot"] == "assistant-bot", reloads
    shown = rules.queryText().getText(0, -1)
    assert shown == text, repr(shown)
    press(manager, "Close")
    wait_for("the manager closed", lambda: showing(t.demo_app, "Bot Rules Manager") is None, limit=10)


def open_group_calls(app, frame):
    menu = find(frame, lambda n: role(n) == "menu" and (n.name or "").replace("&", "") == "File")
    menu.queryAction().doAction(0)
    item = wait_for("the Group Calls item", lambda: find(
        menu, lambda n: role(n) == "menu item" and n.name == "Group Calls" and
        n.getState().contains(pyatspi.STATE_SHOWING)), limit=10)
    item.queryAction().doAction(0)
    return wait_for("the Group Calls window", lambda: showing(app, "Group Calls"))


def log_has(window, text):
    return any(r.endswith("] " + text) for r in rows(window, "Call Events"))


def two_clients_in_one_group_call(t):
    t.demo_calls = open_group_calls(t.demo_app, t.demo_frame)
    wait_for("demo's empty call list", lambda: rows(t.demo_calls, "Active Group Calls") ==
             ["(No active group calls)"])
    first_text(t.demo_calls).queryEditableText().setTextContents("standup")
    press(t.demo_calls, "Join")
    wait_for("demo's join confirmed", lambda: log_has(t.demo_calls, "Call action OK for group standup."))
    wait_for("demo's call listed", lambda: "standup | voice | participants: 1" in rows(
        t.demo_calls, "Active Group Calls"))

    _, t.friend_app, t.friend_frame = sign_in(t.friend_home, "friend", "friend")
    t.friend_calls = open_group_calls(t.friend_app, t.friend_frame)
    table = wait_for("the call in friend's list", lambda: (
        lambda n: n if n is not None and "standup | voice | participants: 1" in item_texts(n) else None)(
            find(t.friend_calls, lambda n: role(n) == "table" and n.name == "Active Group Calls")))
    cells = [table.getChildAtIndex(i) for i in range(table.childCount)]
    table.querySelection().selectChild(next(i for i, c in enumerate(cells) if (c.name or "").startswith("standup | ")))
    entry = first_text(t.friend_calls)
    wait_for("the selected call's group in friend's entry", lambda: entry.queryText().getText(0, -1) == "standup")
    press(t.friend_calls, "Join")
    joined = wait_for("friend's join at the server", lambda: t.recorded(action="group_call_join"))
    assert joined[-1] == {"action": "group_call_join", "group": "standup", "mode": "voice"}, joined
    for window in (t.demo_calls, t.friend_calls):
        wait_for("the join event in both logs", lambda: log_has(window, "standup: friend joined (2 participants)"))
        wait_for("the call listed with two", lambda: "standup | voice | participants: 2" in rows(
            window, "Active Group Calls"))

    press(t.demo_calls, "Send Test Signal")
    wait_for("the signal confirmed to demo", lambda: log_has(t.demo_calls, "Signal sent to friend."))
    wait_for("the signal in friend's log", lambda: log_has(t.friend_calls, "Signal from demo in standup: test"))
    signal = t.recorded(action="group_call_signal")[0]
    assert signal == {"action": "group_call_signal", "group": "standup", "to": "friend", "signal_type": "test",
                      "data": {"message": "ping"}}, signal


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="pellix-admin-e2e-")
    t = Tools(binary, work)
    steps = (console_command_and_answer, bot_rule_saved_and_reloaded, two_clients_in_one_group_call)
    try:
        return run_steps("admin_tools_e2e", steps, t)
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
