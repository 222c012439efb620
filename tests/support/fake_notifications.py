#!/usr/bin/env python3
"""A stand-in desktop notification service for the tests.

Owns org.freedesktop.Notifications on the session bus, answers
GetCapabilities with --caps (comma-separated) and appends every Notify call
to --record as one JSON line. Prints "ready" once the name is owned and ends
when its standard input closes.

Tests that run side by side share one session bus, so the name is never
taken from another stand-in: a second one waits in the bus's queue until the
first has gone (at most --wait seconds, then it ends without "ready").
"""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, record, caps):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.caps = caps
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "pellix-tests", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        entry = {
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "icon": str(icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": sorted(str(k) for k in hints.keys()),
            "timeout": int(timeout),
        }
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        nid = self.next_id
        self.next_id += 1
        return nid


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--record", required=True)
    ap.add_argument("--caps", default="body")
    ap.add_argument("--wait", type=float, default=60)
    args = ap.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, args.record, [c for c in args.caps.split(",") if c])
    loop = GLib.MainLoop()
    def ours():
        try:
            return bus.get_name_owner(IFACE) == bus.get_unique_name()
        except dbus.DBusException:
            return False

    if bus.request_name(IFACE, 0) not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER,
                                          dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
        bus.add_signal_receiver(lambda name: name == IFACE and loop.quit(), signal_name="NameAcquired",
                                dbus_interface="org.freedesktop.DBus")
        timed_out = []
        timer = GLib.timeout_add(int(args.wait * 1000), lambda: timed_out.append(1) or loop.quit() or False)
        # The name may have come to us before the receiver was in place.
        while not ours() and not timed_out:
            loop.run()
        if not timed_out:
            GLib.source_remove(timer)
        if not ours():
            print("the notification service name stayed taken", file=sys.stderr)
            sys.exit(1)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() or False)
    print("ready", flush=True)
    loop.run()
    del service


if __name__ == "__main__":
    main()
