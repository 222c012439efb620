"""Self-test of the Pellix test/development server and of make_certs.sh.

Run from the repository root:
    /usr/bin/python3 -m unittest tests/server/test_pellix_server.py -v
"""

import base64
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "pellix_server.py")
MAKE_CERTS = os.path.join(HERE, "make_certs.sh")
DEV_ACCOUNTS = os.path.join(HERE, "dev_accounts.json")

IO_TIMEOUT = 60.0   # only reached when something is broken
CERTS = None
_tmp = None


def setUpModule():
    global CERTS, _tmp
    _tmp = tempfile.mkdtemp(prefix="pellix-server-test-")
    CERTS = os.path.join(_tmp, "certs")
    subprocess.run(["bash", MAKE_CERTS, CERTS], check=True)


def tearDownModule():
    shutil.rmtree(_tmp, ignore_errors=True)


def cert(name):
    return os.path.join(CERTS, name + ".pem")


def key(name):
    return os.path.join(CERTS, name + ".key")


def line_of(obj):
    return (json.dumps(obj) + "\n").encode("ascii")


class ServerProcess:
    def __init__(self, *mode_args):
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, *mode_args, "--cert", cert("server"),
             "--key", key("server"), "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        first = self.proc.stdout.readline()
        if not first:
            self.stop()
            raise RuntimeError("server did not start: %s" % self.stderr_text())
        self.ports = json.loads(first)
        self.port = self.ports["port"]

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        rc = self.proc.wait(timeout=IO_TIMEOUT)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.stderr.close()
        return rc


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
        self.file = self.sock.makefile("rwb", buffering=1 << 20)

    def __call__(self, cmd, **args):
        args["cmd"] = cmd
        self.file.write(line_of(args))
        self.file.flush()
        reply = self.file.readline()
        if not reply:
            raise EOFError("control connection closed")
        return json.loads(reply)

    def ok(self, cmd, **args):
        reply = self(cmd, **args)
        if not reply.get("ok"):
            raise AssertionError("%s failed: %r" % (cmd, reply))
        return reply

    def close(self):
        self.file.close()
        self.sock.close()


class Client:
    """A blocking TLS client trusting the test CA (or another CA file)."""

    def __init__(self, port, cafile=None, host="127.0.0.1"):
        ctx = ssl.create_default_context(cafile=cafile or cert("ca"))
        raw = socket.create_connection((host, port), timeout=IO_TIMEOUT)
        try:
            self.sock = ctx.wrap_socket(raw, server_hostname="localhost")
        except Exception:
            raw.close()
            raise
        self.reader = self.sock.makefile("rb")

    def send(self, obj):
        self.sock.sendall(line_of(obj))

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_line(self):
        return self.reader.readline()

    def read_obj(self):
        line = self.read_line()
        if not line:
            raise EOFError("server closed the connection")
        return json.loads(line)

    def read_exact(self, n):
        data = self.reader.read(n)
        if len(data) != n:
            raise EOFError("got %r, wanted %d bytes" % (data, n))
        return data

    def close(self):
        self.reader.close()
        self.sock.close()


def in_memory_handshake(cert_name, cafile, hostname):
    """True when a default-settings client trusting cafile accepts cert_name for hostname."""
    sctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    sctx.load_cert_chain(cert(cert_name), key(cert_name))
    cctx = ssl.create_default_context(cafile=cafile)
    c_in, c_out, s_in, s_out = (ssl.MemoryBIO() for _ in range(4))
    client = cctx.wrap_bio(c_in, c_out, server_hostname=hostname)
    server = sctx.wrap_bio(s_in, s_out, server_side=True)
    for _ in range(6):
        try:
            client.do_handshake()
            return True
        except ssl.SSLWantReadError:
            pass
        except ssl.SSLCertVerificationError:
            return False
        s_in.write(c_out.read())
        try:
            server.do_handshake()
        except ssl.SSLWantReadError:
            pass
        c_in.write(s_out.read())
    raise AssertionError("handshake did not finish")


class MakeCertsTest(unittest.TestCase):
    NAMES = ["ca", "other_ca", "server", "wronghost", "cnonly", "selfsigned", "untrusted"]

    def test_certificates_verify_only_where_they_should(self):
        cases = [
            ("server", "ca", "localhost", True),
            ("server", "ca", "127.0.0.1", True),
            ("server", "ca", "::1", True),
            ("server", "other_ca", "localhost", False),
            ("wronghost", "ca", "localhost", False),
            ("wronghost", "ca", "wrong.example.invalid", True),
            ("cnonly", "ca", "localhost", True),  # where the common name still counts
            ("selfsigned", "ca", "localhost", False),
            ("selfsigned", "selfsigned", "localhost", True),
            ("untrusted", "ca", "localhost", False),
            ("untrusted", "other_ca", "127.0.0.1", True),
        ]
        for leaf, anchor, host, accepted in cases:
            with self.subTest(leaf=leaf, anchor=anchor, host=host):
                self.assertEqual(in_memory_handshake(leaf, cert(anchor), host), accepted)

    def test_ca_subject(self):
        out = subprocess.run(["openssl", "x509", "-in", cert("ca"), "-noout", "-subject"],
                             check=True, capture_output=True, text=True).stdout
        self.assertIn("Pellix Test CA", out)

    def snapshot(self, d):
        out = {}
        for n in self.NAMES:
            for ext in (".pem", ".key"):
                with open(os.path.join(d, n + ext), "rb") as f:
                    out[n + ext] = f.read()
        return out

    def test_rerun_keeps_a_complete_set_and_repairs_an_incomplete_one(self):
        d = os.path.join(_tmp, "rerun")
        shutil.copytree(CERTS, d)
        before = self.snapshot(d)
        subprocess.run(["bash", MAKE_CERTS, d], check=True)
        self.assertEqual(self.snapshot(d), before)
        os.remove(os.path.join(d, "server.key"))
        subprocess.run(["bash", MAKE_CERTS, d], check=True)
        after = self.snapshot(d)
        self.assertNotEqual(after["ca.pem"], before["ca.pem"])
        # The regenerated set is consistent: key matches certificate, chain verifies.
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
        subprocess.run(["openssl", "verify", "-CAfile", os.path.join(d, "ca.pem"),
                        os.path.join(d, "server.pem")], check=True, capture_output=True)

    def test_concurrent_runs_leave_one_consistent_set(self):
        d = os.path.join(_tmp, "concurrent")
        procs = [subprocess.Popen(["bash", MAKE_CERTS, d]) for _ in range(2)]
        self.assertEqual([p.wait(timeout=IO_TIMEOUT) for p in procs], [0, 0])
        for leaf, anchor in (("server", "ca"), ("untrusted", "other_ca")):
            subprocess.run(["openssl", "verify", "-CAfile", os.path.join(d, anchor + ".pem"),
                            os.path.join(d, leaf + ".pem")], check=True, capture_output=True)
        self.assertEqual(sorted(f for f in os.listdir(d) if not f.startswith(".")),
                         sorted(n + e for n in self.NAMES for e in (".pem", ".key")))


class ScriptedModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess("--scripted")
        cls.ctl = Control(cls.server.ports["control"])

    @classmethod
    def tearDownClass(cls):
        cls.ctl.close()
        rc = cls.server.stop()
        if rc != 0:
            raise AssertionError("server exited with %r:\n%s" % (rc, cls.server.stderr_text()))

    def connect(self, **kw):
        client = Client(self.server.port, **kw)
        self.addCleanup(client.close)
        conn = self.ctl.ok("wait_connection", timeout=IO_TIMEOUT)["conn"]
        return client, conn

    def test_wait_line_filters_by_action_and_keeps_skipped_lines(self):
        client, conn = self.connect()
        sent = [{"action": "a", "i": 1}, {"action": "b", "i": 2}, {"action": "a", "i": 3}]
        for obj in sent:
            client.send(obj)
        r = self.ctl.ok("wait_line", conn=conn, action="b", timeout=IO_TIMEOUT)
        self.assertEqual(r["obj"], sent[1])
        self.assertEqual(r["line"], line_of(sent[1]).decode())
        self.assertEqual(self.ctl.ok("wait_line", conn=conn, timeout=IO_TIMEOUT)["obj"], sent[0])
        self.assertEqual(self.ctl.ok("wait_line", conn=conn, action="a",
                                     timeout=IO_TIMEOUT)["obj"], sent[2])
        self.assertEqual(self.ctl("wait_line", conn=conn, timeout=0.05),
                         {"ok": False, "error": "timeout"})
        self.assertEqual(self.ctl.ok("lines", conn=conn)["lines"],
                         [line_of(o).decode() for o in sent])

    def test_connections_are_numbered_in_order(self):
        first, n1 = self.connect()
        second, n2 = self.connect()
        self.assertEqual(n2, n1 + 1)
        first.send({"action": "who", "n": 1})
        second.send({"action": "who", "n": 2})
        self.assertEqual(self.ctl.ok("wait_line", conn=n2, timeout=IO_TIMEOUT)["obj"]["n"], 2)
        self.assertEqual(self.ctl.ok("wait_line", conn=n1, timeout=IO_TIMEOUT)["obj"]["n"], 1)
        self.assertEqual(self.ctl("wait_connection", timeout=0.05)["error"], "timeout")
        self.assertFalse(self.ctl("wait_line", conn=n2 + 100, timeout=0.05)["ok"])

    def test_send_and_send_raw_arrive_byte_exact(self):
        client, conn = self.connect()
        obj = {"action": "msg", "from": "b\u00f6b", "msg": "a/b \"q\" \u2603", "time": 1.5}
        self.ctl.ok("send", conn=conn, obj=obj)
        self.assertEqual(client.read_line(), line_of(obj))
        self.ctl.ok("send_raw", conn=conn, data="\n{\"x\":1}\r")
        self.assertEqual(client.read_exact(9), b"\n{\"x\":1}\r")
        raw = b"\xff\xc3\xa9\x00\r\n"
        self.ctl.ok("send_raw", conn=conn, data_b64=base64.b64encode(raw).decode())
        self.assertEqual(client.read_exact(len(raw)), raw)

    def test_close_from_either_side(self):
        client, conn = self.connect()
        self.ctl.ok("send", conn=conn, obj={"action": "bye"})
        self.ctl.ok("close", conn=conn)
        # Data sent before the close still arrives, then end of stream.
        self.assertEqual(client.read_obj(), {"action": "bye"})
        self.assertEqual(client.read_line(), b"")
        self.ctl.ok("wait_closed", conn=conn, timeout=IO_TIMEOUT)
        self.assertFalse(self.ctl("send", conn=conn, obj={})["ok"])

        client2, conn2 = self.connect()
        self.assertEqual(self.ctl("wait_closed", conn=conn2, timeout=0.05)["error"], "timeout")
        client2.send({"action": "last"})
        client2.close()
        self.ctl.ok("wait_closed", conn=conn2, timeout=IO_TIMEOUT)
        # A line that arrived before the close can still be collected.
        self.assertEqual(self.ctl.ok("wait_line", conn=conn2, timeout=IO_TIMEOUT)["obj"],
                         {"action": "last"})

    def test_wire_violations_are_recorded(self):
        cases = [
            (b'{"action": "fine", "n": 1, "s": "\\u00e9\\n"}\n', None),
            (b'{"action":"x","n":1}\n', "not in json.dumps form"),
            (b'{"action": "x", "t": "\xc3\xa9"}\n', "non-ASCII bytes"),
            (b'{"action": "x", "u": "a\\/b"}\n', "escaped slash"),
            (b'{"action": "x", "f": 1e5}\n', "not in json.dumps form"),
            (b'{"action": "x", "s": "\\u00E9"}\n', "not in json.dumps form"),
            (b'{"action": "x"} \n', "not in json.dumps form"),
            (b'{"action": "x"}\r\n', "CRLF line ending"),
            (b'[1, 2]\n', "not a JSON object"),
            (b'not json\n', "not JSON"),
            (b'\n', "empty line"),
        ]
        client, conn = self.connect()
        for raw, _ in cases:
            client.send_raw(raw)
        client.send({"action": "end"})
        self.ctl.ok("wait_line", conn=conn, action="end", timeout=IO_TIMEOUT)
        # The last line without its LF only shows up once the client closes.
        client2, conn2 = self.connect()
        client2.send_raw(b'{"action": "x"}')
        client2.close()
        self.ctl.ok("wait_closed", conn=conn2, timeout=IO_TIMEOUT)
        cases.append((b'{"action": "x"}', "missing final LF"))

        found = {}
        for v in self.ctl.ok("violations")["violations"]:
            if v["conn"] in (conn, conn2):
                found[v["line"]] = v["reason"]
        expected = {repr(raw): reason for raw, reason in cases if reason}
        self.assertEqual(sorted(found), sorted(expected))
        for line, reason in expected.items():
            with self.subTest(line=line):
                self.assertTrue(found[line].startswith(reason), found[line])
        # Lines are queued whatever their form; the CRLF one still parses.
        lines = self.ctl.ok("lines", conn=conn)["lines"]
        self.assertEqual(lines[2].encode("utf-8", "surrogateescape"), cases[2][0])
        got = self.ctl.ok("wait_line", conn=conn, action="x", timeout=IO_TIMEOUT)
        self.assertEqual(got["obj"], {"action": "x", "n": 1})

    def test_auto_reply_answers_current_and_future_connections(self):
        reply = {"action": "welcome_info", "enabled": True, "text": "hi", "post_login": ""}
        early, early_conn = self.connect()
        self.ctl.ok("auto_reply", action="get_welcome", reply=reply, close_after=True)
        self.addCleanup(self.ctl, "auto_reply", action="get_welcome", reply=None)
        late, late_conn = self.connect()
        for client, conn in ((early, early_conn), (late, late_conn)):
            client.send({"action": "get_welcome"})
            self.assertEqual(client.read_obj(), reply)
            self.assertEqual(client.read_line(), b"")
            self.assertEqual(self.ctl.ok("wait_line", conn=conn, action="get_welcome",
                                         timeout=IO_TIMEOUT)["obj"], {"action": "get_welcome"})

        self.ctl.ok("auto_reply", action="server_info", reply={"action": "r"})
        self.ctl.ok("auto_reply", action="get_welcome", reply=None)
        client, conn = self.connect()
        client.send({"action": "get_welcome"})
        client.send({"action": "server_info"})
        self.ctl.ok("wait_line", conn=conn, action="server_info", timeout=IO_TIMEOUT)
        self.ctl.ok("auto_reply", action="server_info", reply=None)
        self.ctl.ok("send", conn=conn, obj={"action": "marker"})
        # Only the remaining rule answered, and the connection stayed open.
        self.assertEqual(client.read_obj(), {"action": "r"})
        self.assertEqual(client.read_obj(), {"action": "marker"})

    def test_rejected_handshake_is_counted_and_not_fatal(self):
        before = self.ctl.ok("handshake_failures")["count"]
        with self.assertRaises(ssl.SSLCertVerificationError):
            Client(self.server.port, cafile=cert("other_ca"))
        self.ctl.ok("wait_handshake_failures", count=before + 1, timeout=IO_TIMEOUT)
        self.assertEqual(self.ctl.ok("handshake_failures")["count"], before + 1)
        client, conn = self.connect()
        client.send({"action": "still_here"})
        self.assertEqual(self.ctl.ok("wait_line", conn=conn, timeout=IO_TIMEOUT)["obj"],
                         {"action": "still_here"})

    def test_huge_line_while_streaming_back(self):
        # The client writes its whole 20 MB line before reading anything, while
        # the server streams 20 MB back: this only finishes when the server
        # keeps reading while its own writes are blocked.
        client, conn = self.connect()
        streamed = {"action": "msg", "from": "srv", "msg": "m" * 1000, "time": 0}
        count = 20000
        self.ctl.ok("stream", conn=conn, obj=streamed, count=count)
        big = {"action": "file_data", "to": "srv",
               "files": [{"filename": "big.bin", "data": "QUJD" * 5000000}]}
        big_line = line_of(big)
        client.send_raw(big_line)
        expected = line_of(streamed)
        received = 0
        while received < count:
            line = client.read_line()
            self.assertEqual(line, expected)
            received += 1
        self.assertEqual(self.ctl.ok("wait_stream_done", conn=conn, timeout=IO_TIMEOUT)["sent"],
                         count)
        got = self.ctl.ok("wait_line", conn=conn, action="file_data", timeout=IO_TIMEOUT)
        self.assertEqual(got["line"].encode("ascii"), big_line)
        client.send({"action": "after"})
        self.assertEqual(self.ctl.ok("wait_line", conn=conn, timeout=IO_TIMEOUT)["obj"],
                         {"action": "after"})
        self.assertEqual([v for v in self.ctl.ok("violations")["violations"]
                          if v["conn"] == conn], [])


class ProcessLifecycleTest(unittest.TestCase):
    def test_instances_run_side_by_side_and_stop_cleanly(self):
        servers = [ServerProcess("--scripted") for _ in range(3)]
        try:
            ports = [s.port for s in servers] + [s.ports["control"] for s in servers]
            self.assertEqual(len(set(ports)), len(ports))
            by_signal, by_stdin, by_quit = servers
            by_signal.proc.terminate()
            by_stdin.proc.stdin.close()
            ctl = Control(by_quit.ports["control"])
            self.assertEqual(ctl("quit"), {"ok": True, "quit": True})
            ctl.close()
            for s in servers:
                self.assertEqual(s.proc.wait(timeout=IO_TIMEOUT), 0, s.stderr_text())
        finally:
            for s in servers:
                s.stop()


class DevModeTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess("--dev", DEV_ACCOUNTS)
        self.addCleanup(self.server.stop)

    def client(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        return c

    def login(self, user, password):
        c = self.client()
        c.send({"action": "login", "user": user, "pass": password})
        self.assertEqual(c.read_obj(), {"status": "ok"})
        return c

    def test_login_accepts_only_the_right_password(self):
        cases = [
            ("demo", "demo", True),
            ("friend", "friend", True),
            ("demo", "friend", False),
            ("demo", "", False),
            ("nobody", "demo", False),
        ]
        for user, password, accepted in cases:
            with self.subTest(user=user, password=password):
                c = self.client()
                c.send({"action": "login", "user": user, "pass": password})
                reply = c.read_obj()
                if accepted:
                    self.assertEqual(reply, {"status": "ok"})
                    self.assertEqual(c.read_obj()["action"], "contact_list")
                    c.send({"action": "logout"})
                    self.assertEqual(c.read_line(), b"")
                else:
                    self.assertEqual(reply, {"status": "error",
                                             "reason": "Invalid username or password."})

    def test_presence_and_message_relay(self):
        demo = self.login("demo", "demo")
        self.assertEqual(demo.read_obj(), {"action": "contact_list", "contacts": [
            {"user": "friend", "online": False, "blocked": 0, "status_text": "",
             "is_admin": False},
            {"user": "echo", "online": True, "blocked": 0,
             "status_text": "I repeat what you say", "is_admin": False}]})
        # The echo bot answers at once, as itself, and cannot be signed in as.
        demo.send({"action": "msg", "to": "echo", "from": "demo", "msg": "ping", "time": 1})
        echoed = demo.read_obj()
        self.assertEqual((echoed["action"], echoed["from"], echoed["msg"]),
                         ("msg", "echo", "You said: ping"))
        self.assertIsInstance(echoed["time"], int)
        bot = self.client()
        bot.send({"action": "login", "user": "echo", "pass": ""})
        self.assertEqual(bot.read_obj()["status"], "error")
        friend = self.login("friend", "friend")
        self.assertEqual(friend.read_obj()["contacts"][0]["user"], "demo")
        self.assertEqual(demo.read_obj(), {"action": "contact_status", "user": "friend",
                                           "online": True, "status_text": ""})

        # The relayed message names the real sender, whatever "from" claimed.
        demo.send({"action": "msg", "to": "friend", "from": "mallory", "msg": "hi \u00e9",
                   "time": 1700000000})
        self.assertEqual(friend.read_obj(), {"action": "msg", "from": "demo",
                                             "msg": "hi \u00e9", "time": 1700000000})
        friend.send({"action": "typing", "to": "demo", "typing": True})
        self.assertEqual(demo.read_obj(), {"action": "typing", "from": "friend", "typing": True})

        friend.send({"action": "logout"})
        self.assertEqual(demo.read_obj(), {"action": "contact_status", "user": "friend",
                                           "online": False, "status_text": ""})
        demo.send({"action": "msg", "to": "friend", "from": "demo", "msg": "x", "time": 1})
        self.assertEqual(demo.read_obj(), {"action": "msg_failed", "to": "friend",
                                           "reason": "User is offline."})
        demo.send({"action": "msg", "to": "ghost", "from": "demo", "msg": "x", "time": 1})
        self.assertEqual(demo.read_obj(), {"action": "msg_failed", "to": "ghost",
                                           "reason": "User does not exist."})

    def signed_in(self, user):
        c = self.login(user, user)
        self.assertEqual(c.read_obj()["action"], "contact_list")
        return c

    def reply(self, client, obj, action):
        """Sends `obj` and returns the first answer `action`, skipping the
        presence lines that may come before it."""
        client.send(obj)
        while True:
            got = client.read_obj()
            if got.get("action") == action:
                return got
            self.assertIn(got.get("action"), ("contact_status", "group_call_event", "server_alert",
                                              "group_call_list_response", "group_call_result"), got)

    def test_feature_caps_grant_the_tools_by_role(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        caps = self.reply(demo, {"action": "get_feature_caps"}, "feature_caps")["caps"]
        for feature in ("group_call", "bot_rules", "group_policy", "admin_console"):
            self.assertTrue(caps[feature]["can_use"] and caps[feature]["ui_visible"], feature)
        caps = self.reply(friend, {"action": "get_feature_caps"}, "feature_caps")["caps"]
        self.assertFalse(caps["admin_console"]["can_use"] or caps["admin_console"]["ui_visible"])
        self.assertTrue(caps["group_call"]["can_use"])

    def test_admin_console_answers_only_an_admin(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        self.assertIn("who", self.reply(demo, {"action": "admin_cmd", "cmd": "help"}, "admin_response")["response"])
        self.assertEqual(self.reply(demo, {"action": "admin_cmd", "cmd": "who"}, "admin_response")["response"],
                         "Online: demo, friend")
        self.assertEqual(self.reply(demo, {"action": "admin_cmd", "cmd": "alert Back in 5"},
                                    "admin_response")["response"], "Alert sent to 2 user(s).")
        self.assertEqual(self.reply(friend, {"action": "admin_cmd", "cmd": "who"}, "server_alert")["message"],
                         "Back in 5")
        self.assertEqual(self.reply(friend, {"action": "admin_cmd", "cmd": "who"}, "admin_response")["response"],
                         "Permission denied: administrator rights required.")
        self.assertTrue(self.reply(demo, {"action": "admin_cmd", "cmd": "frobnicate"},
                                   "admin_response")["response"].startswith("Unknown command: frobnicate"))

    def test_restart_request_counts_only_from_an_admin(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        ask = {"action": "admin_cmd", "cmd": "restart"}
        friend.send({"action": "schedule_restart", "seconds": 30})
        self.reply(friend, {"action": "admin_cmd", "cmd": "who"}, "admin_response")  # handled by now
        self.assertEqual(self.reply(demo, ask, "admin_response")["response"], "No restart requested.")
        demo.send({"action": "schedule_restart", "seconds": "soon"})
        demo.send({"action": "schedule_restart", "seconds": 0})
        self.assertEqual(self.reply(demo, ask, "admin_response")["response"],
                         "Restart requested by demo in 1 seconds (the development server does not restart).")

    def test_bot_rules_saved_reset_and_read_only_for_others(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        first = self.reply(demo, {"action": "get_bot_rules", "bot": "openclaw-bot"}, "bot_rules")
        self.assertEqual((first["ok"], first["editable"], first["scope"]), (True, True, "global"))
        rules = "  Answer in French.\n\n"
        self.assertEqual(self.reply(demo, {"action": "set_bot_rules", "bot": "openclaw-bot", "rules": rules},
                                    "bot_rules_update"), {"action": "bot_rules_update", "ok": True,
                                                          "bot": "openclaw-bot"})
        got = self.reply(friend, {"action": "get_bot_rules", "bot": "openclaw-bot"}, "bot_rules")
        self.assertEqual((got["rules"], got["editable"], got["scope"]), (rules, False, "bot"))
        refused = self.reply(friend, {"action": "reset_bot_rules", "bot": "openclaw-bot"}, "bot_rules_update")
        self.assertFalse(refused["ok"])
        self.assertTrue(self.reply(demo, {"action": "reset_bot_rules", "bot": "openclaw-bot"},
                                   "bot_rules_update")["ok"])
        self.assertEqual(self.reply(demo, {"action": "get_bot_rules", "bot": "openclaw-bot"},
                                    "bot_rules")["rules"], first["rules"])

    def test_group_policy_global_and_per_group(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        glob = self.reply(demo, {"action": "get_group_policy"}, "group_policy")
        self.assertEqual((glob["ok"], glob["group"], glob["editable"]), (True, "__global__", True))
        self.assertEqual(set(glob["policy"]), set(glob["schema"]))
        ok = self.reply(demo, {"action": "set_group_policy", "updates": {"max_members": 5}, "group": "team"},
                        "group_policy_update")
        self.assertEqual(ok, {"action": "group_policy_update", "ok": True})
        team = self.reply(friend, {"action": "get_group_policy", "group": "team"}, "group_policy")
        self.assertEqual((team["group"], team["policy"]["max_members"], team["editable"]), ("team", 5, False))
        self.assertEqual(self.reply(demo, {"action": "get_group_policy"}, "group_policy")["policy"],
                         glob["policy"])
        for updates in ({"nope": 1}, {"max_members": "5"}, {"allow_video": 1}, [1]):
            self.assertFalse(self.reply(demo, {"action": "set_group_policy", "updates": updates},
                                        "group_policy_update")["ok"], updates)
        self.assertFalse(self.reply(friend, {"action": "reset_group_policy"}, "group_policy_update")["ok"])
        self.assertTrue(self.reply(demo, {"action": "reset_group_policy", "group": "team"},
                                   "group_policy_update")["ok"])
        self.assertEqual(self.reply(demo, {"action": "get_group_policy", "group": "team"},
                                    "group_policy")["policy"], glob["policy"])

    def test_group_call_signalling_between_two_users(self):
        demo, friend = self.signed_in("demo"), self.signed_in("friend")
        self.assertEqual(self.reply(demo, {"action": "group_call_join", "group": " team ", "mode": "video"},
                                    "group_call_result"), {"action": "group_call_result", "ok": True, "group": "team"})
        self.assertEqual(demo.read_obj(), {"action": "group_call_event", "group": "team", "event": "joined",
                                           "by": "demo", "participants": ["demo"]})
        self.assertTrue(self.reply(friend, {"action": "group_call_join", "group": "team", "mode": "voice"},
                                   "group_call_result")["ok"])
        event = self.reply(demo, {"action": "group_call_list"}, "group_call_event")
        self.assertEqual((event["by"], event["participants"]), ("friend", ["demo", "friend"]))
        listed = self.reply(demo, {"action": "group_call_list"}, "group_call_list_response")
        self.assertEqual(listed["calls"], [{"group": "team", "mode": "video", "count": 2,
                                            "participants": ["demo", "friend"]}])
        sent = self.reply(demo, {"action": "group_call_signal", "group": "team", "to": "friend",
                                 "signal_type": "test", "data": {"message": "ping"}}, "group_call_signal_result")
        self.assertEqual(sent, {"action": "group_call_signal_result", "ok": True, "to": "friend"})
        got = self.reply(friend, {"action": "group_call_list"}, "group_call_signal")
        self.assertEqual((got["from"], got["group"], got["signal_type"]), ("demo", "team", "test"))
        self.assertFalse(self.reply(demo, {"action": "group_call_signal", "group": "team", "to": "echo"},
                                    "group_call_signal_result")["ok"])
        # Leaving tells the others; the last one out ends the call.
        friend.send({"action": "logout"})
        left = self.reply(demo, {"action": "group_call_list"}, "group_call_event")
        self.assertEqual((left["event"], left["by"], left["participants"]), ("left", "friend", ["demo"]))
        self.assertTrue(self.reply(demo, {"action": "group_call_leave", "group": "team"}, "group_call_result")["ok"])
        self.assertEqual(self.reply(demo, {"action": "group_call_list"}, "group_call_list_response")["calls"], [])
        self.assertFalse(self.reply(demo, {"action": "group_call_leave", "group": "team"}, "group_call_result")["ok"])

    def test_user_directory_lists_every_user_for_a_signed_in_user(self):
        demo = self.login("demo", "demo")
        demo.read_obj()  # contact list
        demo.send({"action": "user_directory"})
        reply = demo.read_obj()
        self.assertEqual(reply["action"], "user_directory_response")
        rows = {u["user"]: (u["online"], u["is_contact"], u["is_bot"]) for u in reply["users"]}
        self.assertEqual(rows, {"demo": (True, False, False), "echo": (True, True, True),
                                "friend": (False, True, False)})
        # Not without signing in.
        stranger = self.client()
        stranger.send({"action": "user_directory"})
        stranger.send({"action": "get_welcome"})
        self.assertEqual(stranger.read_obj()["action"], "welcome_info")

    def test_file_transfer_between_sessions(self):
        demo = self.login("demo", "demo")
        demo.read_obj()
        friend = self.login("friend", "friend")
        friend.read_obj()
        demo.read_obj()  # friend came online
        # A small line is read whole; a long one is passed on as it arrives.
        for payload in (b"abc", bytes(range(256)) * 12288):
            with self.subTest(size=len(payload)):
                files = [{"filename": "a.txt", "size": len(payload)}]
                demo.send({"action": "file_offer", "to": "friend", "files": files,
                           "transfer_id": "client-1"})
                offer = friend.read_obj()
                server_id = offer.pop("transfer_id")
                self.assertNotEqual(server_id, "client-1")
                self.assertEqual(offer, {"action": "file_offer", "from": "demo", "files": files})
                # Only the recipient may accept.
                demo.send({"action": "file_accept", "transfer_id": server_id})
                friend.send({"action": "file_accept", "transfer_id": server_id})
                self.assertEqual(demo.read_obj(), {"action": "file_accepted", "transfer_id": server_id,
                                                   "to": "friend", "files": files,
                                                   "client_transfer_id": "client-1"})
                data = [{"filename": "a.txt", "data": base64.b64encode(payload).decode("ascii")},
                        {"filename": "b \u00e9.txt", "data": "YWJj"}]
                demo.send({"action": "file_data", "transfer_id": server_id, "to": "friend",
                           "files": data})
                demo.send({"action": "msg", "to": "friend", "msg": "after"})
                self.assertEqual(friend.read_obj(), {"action": "file_data", "from": "demo",
                                                     "files": data})
                self.assertEqual(friend.read_obj()["msg"], "after")
                # The transfer is used up either way.
                demo.send({"action": "file_data", "transfer_id": server_id, "to": "friend",
                           "files": data})
                demo.send({"action": "msg", "to": "friend", "msg": "again"})
                self.assertEqual(friend.read_obj()["msg"], "again")

    def test_echo_bot_takes_a_file_and_offers_it_back(self):
        demo = self.login("demo", "demo")
        demo.read_obj()
        files = [{"filename": "a.txt", "size": 4}, {"filename": "b", "size": 0}]
        demo.send({"action": "file_offer", "to": "echo", "files": files,
                   "transfer_id": "client-1"})
        accepted = demo.read_obj()
        server_id = accepted.pop("transfer_id")
        self.assertEqual(accepted, {"action": "file_accepted", "to": "echo", "files": files,
                                    "client_transfer_id": "client-1"})
        data = [{"filename": "a.txt", "data": "YWJjZA=="}, {"filename": "b", "data": ""}]
        demo.send({"action": "file_data", "transfer_id": server_id, "to": "echo",
                   "files": data})
        offer = demo.read_obj()
        echo_id = offer.pop("transfer_id")
        self.assertEqual(offer, {"action": "file_offer", "from": "echo", "files": files})
        demo.send({"action": "file_accept", "transfer_id": echo_id})
        self.assertEqual(demo.read_obj(), {"action": "file_data", "from": "echo", "files": data})
        # Declined, the offer goes away: a late accept brings nothing.
        demo.send({"action": "file_offer", "to": "echo", "files": files[:1],
                   "transfer_id": "client-2"})
        server_id = demo.read_obj()["transfer_id"]
        demo.send({"action": "file_data", "transfer_id": server_id, "to": "echo",
                   "files": data[:1]})
        echo_id = demo.read_obj()["transfer_id"]
        demo.send({"action": "file_decline", "transfer_id": echo_id})
        demo.send({"action": "file_accept", "transfer_id": echo_id})
        demo.send({"action": "msg", "to": "echo", "from": "demo", "msg": "done", "time": 1})
        self.assertEqual(demo.read_obj()["msg"], "You said: done")

    def test_record_keeps_every_client_line_as_received(self):
        record = os.path.join(_tmp, "record-%d.jsonl" % os.getpid())
        self.addCleanup(lambda: os.path.exists(record) and os.remove(record))
        server = ServerProcess("--dev", DEV_ACCOUNTS, "--record", record)
        self.addCleanup(server.stop)
        demo = Client(server.port)
        self.addCleanup(demo.close)
        login = line_of({"action": "login", "user": "demo", "pass": "demo"})
        odd = b'{"action":"typing",  "to": "friend", "typing": true}\n'  # not canonical
        unknown = line_of({"action": "no_such_action"})
        demo.send_raw(login)
        demo.read_obj()
        demo.read_obj()  # contact list
        demo.send_raw(odd + unknown)
        # Lines after those prove the server has handled them.
        demo.send({"action": "msg", "to": "echo", "from": "demo", "msg": "x", "time": 1})
        demo.read_obj()
        with open(record, "rb") as f:
            self.assertEqual(f.read(), login + odd + unknown + line_of(
                {"action": "msg", "to": "echo", "from": "demo", "msg": "x", "time": 1}))

    def test_one_shot_queries_answer_then_close(self):
        with open(DEV_ACCOUNTS, encoding="utf-8") as f:
            accounts = json.load(f)
        c = self.client()
        c.send({"action": "get_welcome"})
        welcome = dict(accounts["welcome"], action="welcome_info")
        self.assertEqual(c.read_obj(), welcome)
        self.assertEqual(c.read_line(), b"")

        self.login("demo", "demo")
        c = self.client()
        c.send({"action": "server_info"})
        info = c.read_obj()
        self.assertEqual(c.read_line(), b"")
        self.assertEqual({k: info[k] for k in ("action", "online_users", "total_users")},
                         {"action": "server_info_response", "online_users": 1, "total_users": 3})
        self.assertIsInstance(info["uptime_seconds"], int)



class UpdateFeedTest(unittest.TestCase):
    """The development server's update feed, as the client reads it: over
    verified HTTPS with the test CA, at the address it prints."""

    def get(self, url):
        ctx = ssl.create_default_context(cafile=cert("ca"))
        try:
            with urllib.request.urlopen(url, context=ctx, timeout=IO_TIMEOUT) as r:
                return r.status, r.headers.get("Content-Type"), r.read().decode("utf-8")
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode("utf-8")

    def test_feed_announces_the_next_release_and_serves_its_page(self):
        cases = [("v2026-alpha15.3", "v2026-alpha16"), ("v2026-alpha9", "v2026-alpha10"),
                 ("v2027-alpha1.0", "v2027-alpha2")]
        for running, offered in cases:
            server = ServerProcess("--dev", DEV_ACCOUNTS, "--update-feed", running)
            self.addCleanup(server.stop)
            url = server.ports["update_feed"]
            self.assertTrue(url.startswith("https://localhost:"), url)
            status, kind, body = self.get(url)
            self.assertEqual((status, kind), (200, "application/json"))
            feed = json.loads(body)
            self.assertEqual(feed["tag"], offered)
            base = url[:url.index("/", len("https://"))]
            self.assertEqual(feed["html_url"], base + "/releases/" + offered)
            status, kind, page = self.get(feed["html_url"])
            self.assertEqual(status, 200)
            self.assertIn("<h1>Pellix Messenger %s</h1>" % offered, page)
            self.assertEqual(self.get(base + "/releases/" + running)[0], 404)
            self.assertEqual(self.get(base + "/../etc/passwd")[0], 404)

    def test_without_the_option_there_is_no_feed_and_a_bad_tag_is_refused(self):
        server = ServerProcess("--dev", DEV_ACCOUNTS)
        self.addCleanup(server.stop)
        self.assertNotIn("update_feed", server.ports)
        for bad in ("2026-alpha15", "v2026-beta1", "v2026-alpha16-rc1"):
            proc = subprocess.run([sys.executable, SERVER, "--dev", DEV_ACCOUNTS, "--update-feed", bad,
                                   "--cert", cert("server"), "--key", key("server")],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=IO_TIMEOUT)
            self.assertEqual(proc.returncode, 2, bad)
            self.assertIn("--update-feed needs a version tag", proc.stderr)

class DevAccountsTest(unittest.TestCase):
    """Account creation, verification, reset, invites, password change and
    passkeys on the development server (codes come from its console)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pellix-accounts-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(DEV_ACCOUNTS, encoding="utf-8") as f:
            accounts = json.load(f)
        accounts["verify_email"] = True
        accounts["invites"] = {"INV1": {"user": "nina", "email": "nina@example.com"}}
        path = os.path.join(self.dir, "accounts.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(accounts, f)
        self.server = ServerProcess("--dev", path)
        self.addCleanup(self.server.stop)

    def one_shot(self, obj):
        c = Client(self.server.port)
        try:
            c.send(obj)
            reply = c.read_obj()
            self.assertEqual(c.read_line(), b"")  # one reply, then closed
            return reply
        finally:
            c.close()

    def session(self, user, password=None, passkey=None):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        if passkey is None:
            c.send({"action": "login", "user": user, "pass": password})
        else:
            c.send({"action": "login_passkey", "user": user, "passkey_token": passkey})
        reply = c.read_obj()
        if reply.get("status") == "ok":
            c.read_obj()  # contact list
        return c, reply

    def console_code(self, pattern):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = re.findall(pattern, self.server.stderr_text())
            if found:
                return found[-1]
            time.sleep(0.05)
        self.fail("no code on the console: %s" % self.server.stderr_text())

    def test_create_without_and_with_verification(self):
        self.assertEqual(self.one_shot({"action": "create_account", "user": "pia", "pass": "p1",
                                        "email": ""}), {"action": "create_account_success"})
        self.assertEqual(self.session("pia", "p1")[1], {"status": "ok"})
        taken = self.one_shot({"action": "create_account", "user": "pia", "pass": "x", "email": ""})
        self.assertEqual(taken["action"], "create_account_failed")
        self.assertIn("taken", taken["reason"])

        self.assertEqual(self.one_shot({"action": "create_account", "user": "ola", "pass": "p2",
                                        "email": "ola@example.com"}), {"action": "verify_pending"})
        self.assertEqual(self.session("ola", "p2")[1]["status"], "error")  # not verified yet
        code = self.console_code(r"verification code for ola <ola@example\.com>: (\d{6})")
        wrong = "000000" if code != "000000" else "111111"
        self.assertEqual(self.one_shot({"action": "verify_account", "user": "ola", "code": wrong})["status"],
                         "error")
        self.assertEqual(self.one_shot({"action": "verify_account", "user": "ola", "code": code})["status"], "ok")
        self.assertEqual(self.session("ola", "p2")[1], {"status": "ok"})

    def test_invites_are_validated_and_used_up(self):
        self.assertEqual(self.one_shot({"action": "validate_invite", "invite_token": "INV1"}),
                         {"action": "invite_validation", "status": "ok", "invite_user": "nina",
                          "invite_email": "nina@example.com"})
        self.assertEqual(self.one_shot({"action": "validate_invite", "invite_token": "nope"})["status"], "error")
        bad = self.one_shot({"action": "create_account", "user": "x1", "pass": "p", "email": "",
                             "invite_token": "nope"})
        self.assertEqual(bad["action"], "create_account_failed")
        self.assertEqual(self.one_shot({"action": "create_account", "user": "nina", "pass": "p", "email": "",
                                        "invite_token": "INV1"}), {"action": "create_account_success"})
        self.assertEqual(self.one_shot({"action": "validate_invite", "invite_token": "INV1"})["status"], "error")

    def test_reset_by_name_or_address_and_change_in_session(self):
        self.one_shot({"action": "create_account", "user": "rae", "pass": "old", "email": ""})
        # An unknown identifier gets the same "ok" without a user.
        self.assertEqual(self.one_shot({"action": "request_reset", "identifier": "ghost"}),
                         {"action": "request_reset_result", "status": "ok"})
        reply = self.one_shot({"action": "request_reset", "identifier": "rae"})
        self.assertEqual(reply["user"], "rae")
        code = self.console_code(r"password reset code for rae: (\d{6})")
        self.assertEqual(self.one_shot({"action": "reset_password", "user": "rae", "code": "x",
                                        "new_pass": "new"})["status"], "error")
        self.assertEqual(self.one_shot({"action": "reset_password", "user": "rae", "code": code,
                                        "new_pass": "new"})["status"], "ok")
        self.assertEqual(self.session("rae", "old")[1]["status"], "error")
        c, reply = self.session("rae", "new")
        self.assertEqual(reply, {"status": "ok"})
        c.send({"action": "change_password", "current_pass": "wrong", "new_pass": "newer"})
        self.assertEqual(c.read_obj()["ok"], False)
        c.send({"action": "change_password", "current_pass": "new", "new_pass": "newer"})
        self.assertEqual(c.read_obj(), {"action": "change_password_result", "ok": True})
        self.assertEqual(self.session("rae", "newer")[1], {"status": "ok"})

    def test_passkeys_register_list_sign_in_and_revoke(self):
        c, _ = self.session("demo", "demo")
        token = "A" * 64
        c.send({"action": "register_passkey", "label": "Laptop", "passkey_token": token})
        registered = c.read_obj()
        self.assertTrue(registered["ok"])
        c.send({"action": "register_passkey", "label": "", "passkey_token": "B" * 64})
        second = c.read_obj()["passkey_id"]
        c.send({"action": "list_passkeys"})
        listed = c.read_obj()
        self.assertEqual(listed["action"], "passkey_list")
        self.assertEqual([(d["label"], d["revoked"]) for d in listed["passkeys"]],
                         [("Laptop", False), ("Device", False)])
        self.assertNotIn(token, json.dumps(listed))
        self.assertNotIn(token, self.server.stderr_text())

        self.assertEqual(self.session("demo", passkey=token)[1], {"status": "ok"})
        self.assertEqual(self.session("demo", passkey="C" * 64)[1]["status"], "error")
        self.assertEqual(self.session("friend", passkey=token)[1]["status"], "error")
        c2, _ = self.session("demo", "demo")
        c2.send({"action": "revoke_passkey", "passkey_id": registered["passkey_id"]})
        self.assertEqual(c2.read_obj(), {"action": "revoke_passkey_result", "ok": True})
        c2.send({"action": "revoke_passkey", "passkey_id": 999})
        self.assertFalse(c2.read_obj()["ok"])
        self.assertEqual(self.session("demo", passkey=token)[1]["status"], "error")
        self.assertEqual(self.session("demo", passkey="B" * 64)[1], {"status": "ok"})
        self.assertIsInstance(second, int)


if __name__ == "__main__":
    unittest.main()
