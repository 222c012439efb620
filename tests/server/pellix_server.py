#!/usr/bin/python3
"""Pellix test and development server.

Speaks the Pellix wire protocol: one JSON object per LF-terminated line over
TLS. Two modes:

  --scripted        A puppet for the client's integration tests. A plain TCP
                    control port on 127.0.0.1 accepts JSON commands (one per
                    line, one reply line each) that wait for client
                    connections and lines, send lines, close connections, ...

  --dev ACCOUNTS    A small in-memory chat server for running the client by
                    hand and for end-to-end tests. With --record FILE every
                    line a client writes is appended to FILE as received.
                    With --update-feed TAG it also serves, over HTTPS with
                    the same certificate, an update feed that announces the
                    release after TAG (the running client's version) and
                    that release's page.

After listening, one line is printed to stdout:
    {"port": N}                 (development mode)
    {"port": N, "update_feed": URL}   (development mode with --update-feed)
    {"port": N, "control": M}   (scripted mode)

Every line a client writes is checked to be byte-identical to
json.dumps(json.loads(line)) + "\\n"; anything else is a wire violation,
reported on stderr (and, in scripted mode, through the control port).

Standard library only.
"""

import argparse
import asyncio
import base64
import datetime
import hashlib
import hmac
import html
import http.server
import json
import re
import os
import signal
import socket
import secrets
import ssl
import sys
import threading
import time
import uuid

READ_CHUNK = 256 * 1024
WRITE_CHUNK = 256 * 1024
STREAM_BATCH = 64 * 1024
WRITE_BUFFER_HIGH = 1024 * 1024
# A client line longer than this may be relayed as it arrives (file data).
RELAY_AFTER = 1024 * 1024
# Relayed bytes waiting for a slow recipient: the sender is not read above
# the high mark until the queue is below the low one.
RELAY_HIGH = 16 * 1024 * 1024
RELAY_LOW = 4 * 1024 * 1024
VIOLATION_REPR_LIMIT = 2000
DEFAULT_WAIT_TIMEOUT = 10.0
CONTROL_LINE_LIMIT = 1 << 31


def log(*parts):
    print("pellix_server:", *parts, file=sys.stderr, flush=True)


def base64_size(text):
    """Bytes that a padded Base64 text decodes to, without decoding it."""
    if not isinstance(text, str):
        return 0
    return len(text) // 4 * 3 - text[-2:].count("=")


def encode_line(obj):
    """The one canonical way a line is written: json.dumps + LF."""
    return (json.dumps(obj) + "\n").encode("ascii")


def short_repr(raw):
    text = repr(raw)
    if len(text) > VIOLATION_REPR_LIMIT:
        text = text[:VIOLATION_REPR_LIMIT] + "...(%d bytes)" % len(raw)
    return text


def parse_line(raw):
    """Parses one raw line as received (normally ending in LF).

    Returns (obj, problem): obj is the parsed value or None when the line is
    not JSON; problem is None for a canonical line, else a short description
    of why the line is not what json.dumps(obj) + "\\n" would have written.
    """
    problem = None
    body = raw
    if body.endswith(b"\n"):
        body = body[:-1]
        if body.endswith(b"\r"):
            body = body[:-1]
            problem = "CRLF line ending"
    else:
        problem = "missing final LF"
    try:
        obj = json.loads(body.decode("utf-8"))
    except UnicodeDecodeError:
        return None, "not valid UTF-8"
    except ValueError:
        return None, "not JSON" if body.strip() else "empty line"
    if problem is None:
        if not isinstance(obj, dict):
            problem = "not a JSON object"
        else:
            canonical = encode_line(obj)
            if canonical != raw:
                problem = describe_difference(raw, canonical)
    return obj, problem


def first_difference(a, b):
    block = 65536
    n = min(len(a), len(b))
    start = 0
    while start < n and a[start:start + block] == b[start:start + block]:
        start += block
    for i in range(start, min(n, start + block)):
        if a[i] != b[i]:
            return i
    return n


def describe_difference(raw, canonical):
    if not raw.isascii():
        what = "non-ASCII bytes"
    elif b"\\/" in raw:
        what = "escaped slash"
    else:
        what = "not in json.dumps form (separators, spacing, escapes or numbers)"
    return "%s; first difference at byte %d" % (what, first_difference(raw, canonical))


class ConnectionClosed(Exception):
    pass


class TlsConnection(asyncio.Protocol):
    """One client connection: TLS over a plain TCP transport via memory BIOs.

    Doing TLS ourselves keeps reading and writing fully independent (the event
    loop never blocks on either direction) and gives exact control over the
    close: pending data, then close_notify, then the TCP close, without
    waiting for the peer.
    """

    def __init__(self, app, ctx):
        self.app = app
        self.ctx = ctx
        self.number = None          # assigned once the handshake completes
        self.transport = None
        self.handshaken = False
        self.closed = False         # no more reading or writing
        self.close_requested = False
        self.pending = []           # pieces of the unfinished line
        self.pending_size = 0
        self.relay = None           # takes the rest of a line being relayed
        self.relay_asked = False    # the app declined to relay this line
        self.queued_bytes = 0       # bytes queued for this client, not yet written
        self.drain_waiters = []     # senders paused until this queue drains
        self.queue = asyncio.Queue()
        self.writer_task = None
        self.paused = False
        self.resume = None
        self.failure_counted = False

    # --- asyncio.Protocol -------------------------------------------------

    def connection_made(self, transport):
        self.transport = transport
        transport.set_write_buffer_limits(high=WRITE_BUFFER_HIGH)
        sock = transport.get_extra_info("socket")
        if sock is not None:
            try:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.sslobj = self.ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def data_received(self, data):
        if self.closed:
            return
        self.incoming.write(data)
        if not self.handshaken:
            try:
                self.sslobj.do_handshake()
            except ssl.SSLWantReadError:
                self._flush_tls()
                return
            except (ssl.SSLError, OSError) as exc:
                self._flush_tls()
                self._handshake_failed(exc)
                self.transport.abort()
                return
            self._flush_tls()
            self.handshaken = True
            self.writer_task = asyncio.get_running_loop().create_task(self._writer())
            self.app.connection_ready(self)
        self._read_application_data()

    def eof_received(self):
        if not self.handshaken:
            self._handshake_failed("connection closed during the handshake")
        else:
            self._end_of_input()
        return False  # let the transport close

    def connection_lost(self, exc):
        if not self.handshaken:
            self._handshake_failed(exc or "connection lost during the handshake")
        self._mark_closed()

    def pause_writing(self):
        self.paused = True

    def resume_writing(self):
        self.paused = False
        self._wake_writer()

    # --- reading ----------------------------------------------------------

    def _read_application_data(self):
        # The TLS object gives one record (16 KB at most) a read; records are
        # fed in batches of about READ_CHUNK, so that streaming file data
        # costs a few Python steps per batch instead of per record.
        while not self.closed:
            pieces = []
            size = 0
            stop = None
            while size < READ_CHUNK:
                try:
                    data = self.sslobj.read(READ_CHUNK)
                except ssl.SSLWantReadError:
                    stop = "wait"
                    break
                except ssl.SSLZeroReturnError:
                    stop = "close_notify"
                    break
                except ssl.SSLError as exc:
                    stop = exc
                    break
                if not data:
                    stop = "wait"
                    break
                pieces.append(data)
                size += len(data)
            if pieces:
                self._feed(pieces[0] if len(pieces) == 1 else b"".join(pieces))
            if stop is None:
                continue
            if stop == "wait" or self.closed:
                break
            if stop == "close_notify":
                # The client sent close_notify.
                self._flush_tls()
                self._end_of_input()
                self._close_now()
                return
            log("TLS error on connection %s: %s" % (self.number, stop))
            self._end_of_input()
            self.transport.abort()
            return
        self._flush_tls()

    def _feed(self, data):
        # Each byte is searched once and copied once into its line, however
        # long the line grows.
        start = 0
        while not self.closed:
            end = data.find(b"\n", start)
            if self.relay is not None:
                self.relay(data[start:] if end < 0 else data[start:end + 1], end >= 0)
                if end < 0:
                    return
                self.relay = None
                start = end + 1
                continue
            if end < 0:
                if start < len(data):
                    self.pending.append(data[start:])
                    self.pending_size += len(data) - start
                    if self.pending_size > RELAY_AFTER and not self.relay_asked:
                        self.relay_asked = True
                        relay = self.app.long_line(self, b"".join(self.pending))
                        if relay is not None:
                            self.relay = relay
                            self.pending = []
                            self.pending_size = 0
                return
            piece = data[start:end + 1]
            if self.pending:
                self.pending.append(piece)
                piece = b"".join(self.pending)
                self.pending = []
            self.pending_size = 0
            self.relay_asked = False
            start = end + 1
            self._deliver(piece)

    def _end_of_input(self):
        if self.relay is not None:
            self.relay(b"", True)  # the relayed line ends unfinished
            self.relay = None
        if self.pending:
            line = b"".join(self.pending)
            self.pending = []
            self._deliver(line)

    def _deliver(self, raw):
        obj, problem = parse_line(raw)
        if problem is not None:
            log("wire violation on connection %s (%s): %s"
                % (self.number, problem, short_repr(raw)))
        self.app.line_received(self, raw, obj, problem)

    # --- writing ----------------------------------------------------------

    def send_bytes(self, data):
        """Queues bytes for the client, after everything queued before."""
        if self.closed or self.close_requested:
            raise ConnectionClosed()
        self.queued_bytes += len(data)
        self.queue.put_nowait(("data", data))

    def _drained(self, force=False):
        if self.drain_waiters and (force or self.queued_bytes < RELAY_LOW):
            waiters, self.drain_waiters = self.drain_waiters, []
            for sender in waiters:
                if not sender.closed and sender.transport is not None:
                    sender.transport.resume_reading()

    def send_obj(self, obj):
        self.send_bytes(encode_line(obj))

    def start_stream(self, line, count, pause_reading=False):
        if self.closed or self.close_requested:
            raise ConnectionClosed()
        done = asyncio.get_running_loop().create_future()
        self.queue.put_nowait(("stream", (line, count, done, pause_reading)))
        return done

    def close(self):
        """Closes after the data queued so far; an unfinished stream stops."""
        if self.closed or self.close_requested:
            return
        self.close_requested = True
        if self.writer_task is None:
            self._close_now()
        else:
            self.queue.put_nowait(("close", None))
            self._wake_writer()

    async def _writer(self):
        try:
            while True:
                kind, arg = await self.queue.get()
                if kind == "data":
                    await self._write(arg)
                    self.queued_bytes -= len(arg)
                    self._drained()
                elif kind == "stream":
                    await self._stream(*arg)
                elif kind == "close":
                    self._close_now()
                    return
        except ConnectionClosed:
            pass
        finally:
            # Anyone still waiting for a stream learns it stopped.
            while not self.queue.empty():
                kind, arg = self.queue.get_nowait()
                if kind == "stream" and not arg[2].done():
                    arg[2].set_result(0)

    async def _stream(self, line, count, done, pause_reading=False):
        sent = 0
        per_batch = max(1, STREAM_BATCH // max(1, len(line)))
        # With pause_reading the client's lines are not read until the stream
        # is written: a client that stops reading while it writes deadlocks.
        if pause_reading:
            self.transport.pause_reading()
        try:
            while sent < count and not self.close_requested:
                n = min(per_batch, count - sent)
                await self._write(line * n)
                sent += n
        finally:
            if pause_reading and not self.transport.is_closing():
                self.transport.resume_reading()
            if not done.done():
                done.set_result(sent)

    async def _write(self, data):
        view = memoryview(data)
        for offset in range(0, len(view), WRITE_CHUNK):
            if self.closed:
                raise ConnectionClosed()
            chunk = view[offset:offset + WRITE_CHUNK]
            try:
                while chunk:
                    n = self.sslobj.write(chunk)
                    chunk = chunk[n:]
            except ssl.SSLError as exc:
                log("TLS write error on connection %s: %s" % (self.number, exc))
                self.transport.abort()
                raise ConnectionClosed()
            self._flush_tls()
            while self.paused and not self.closed:
                if self.close_requested:
                    # Closing, and the client has stopped reading: drop it.
                    self._close_now()
                    raise ConnectionClosed()
                self.resume = asyncio.get_running_loop().create_future()
                await self.resume
        if self.closed:
            raise ConnectionClosed()

    def _wake_writer(self):
        if self.resume is not None and not self.resume.done():
            self.resume.set_result(None)

    def _flush_tls(self):
        data = self.outgoing.read()
        if data and not self.transport.is_closing():
            self.transport.write(data)

    def _close_now(self):
        if self.closed:
            return
        if self.paused:
            # The client has stopped reading: waiting to flush could take
            # forever, so drop the connection.
            self.transport.abort()
            return
        try:
            self.sslobj.unwrap()
        except (ssl.SSLError, OSError):
            pass  # close_notify is queued; we do not wait for the peer's
        self._flush_tls()
        self.transport.close()

    def _mark_closed(self):
        if self.closed:
            return
        if self.handshaken:
            self._end_of_input()  # an unterminated last line still counts
        self.closed = True
        self._drained(force=True)
        self._wake_writer()
        if self.writer_task is not None:
            self.queue.put_nowait(("close", None))
        if self.handshaken:
            self.app.connection_closed(self)

    def _handshake_failed(self, why):
        if self.failure_counted or self.handshaken:
            return
        self.failure_counted = True
        self.app.handshake_failed(why)

    def abort(self):
        if self.transport is not None:
            self.transport.abort()


class App:
    """Mode-specific behaviour; TlsConnection calls these."""

    def __init__(self):
        self.connections = []
        self.stop = None

    def connection_ready(self, conn):
        conn.number = len(self.connections)
        self.connections.append(conn)

    def line_received(self, conn, raw, obj, problem):
        pass

    def long_line(self, conn, head):
        """A client line grew past RELAY_AFTER; `head` is what arrived so far.
        Returns a function that takes the rest of it as it arrives (chunk,
        is_last), or None to read the line whole."""
        return None

    def connection_closed(self, conn):
        pass

    def handshake_failed(self, why):
        log("TLS handshake failed: %s" % (why,))

    def shutdown(self):
        for conn in self.connections:
            conn.abort()


# ---------------------------------------------------------------------------
# Scripted mode
# ---------------------------------------------------------------------------

class Received:
    __slots__ = ("raw", "obj", "canonical", "consumed")

    def __init__(self, raw, obj, canonical):
        self.raw = raw
        self.obj = obj
        self.canonical = canonical
        self.consumed = False

    def obj_json(self):
        """The JSON text of obj; a canonical line already is exactly that."""
        if self.canonical:
            return RawJson(memoryview(self.raw)[:-1])
        return self.obj


class RawJson:
    """Already encoded JSON (ASCII bytes), spliced into a control reply as is;
    saves decoding and re-encoding megabytes of file data."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = data


def encode_reply(reply):
    """The pieces of encode_line(reply), with RawJson members spliced in."""
    if not any(isinstance(v, RawJson) for v in reply.values()):
        return [encode_line(reply)]
    pieces = []
    for k, v in reply.items():
        pieces.append((", " if pieces else "{") + json.dumps(k) + ": ")
        pieces.append(v.data if isinstance(v, RawJson) else json.dumps(v))
    pieces.append("}\n")
    return [p.encode("ascii") if isinstance(p, str) else p for p in pieces]


def raw_to_text(raw):
    # Undecodable bytes become lone surrogates (U+DC80..U+DCFF), which
    # json.dumps writes as \\udcXX escapes, so nothing is lost.
    return raw.decode("utf-8", "surrogateescape")


class WaitTimeout(Exception):
    pass


class CommandError(Exception):
    pass


class ScriptedApp(App):
    def __init__(self):
        super().__init__()
        self.received = {}          # conn number -> [Received]
        self.first_unconsumed = {}  # conn number -> index
        self.returned = 0           # connections handed out by wait_connection
        self.violations = []
        self.handshake_failures = 0
        self.auto_replies = {}      # action -> (reply obj, close_after)
        self.streams = {}           # conn number -> future(sent count)
        self.changed = None
        self.commands = {
            "wait_connection": self.cmd_wait_connection,
            "wait_line": self.cmd_wait_line,
            "wait_closed": self.cmd_wait_closed,
            "send": self.cmd_send,
            "send_raw": self.cmd_send_raw,
            "stream": self.cmd_stream,
            "wait_stream_done": self.cmd_wait_stream_done,
            "close": self.cmd_close,
            "auto_reply": self.cmd_auto_reply,
            "lines": self.cmd_lines,
            "violations": self.cmd_violations,
            "handshake_failures": self.cmd_handshake_failures,
            "wait_handshake_failures": self.cmd_wait_handshake_failures,
            "quit": self.cmd_quit,
        }

    # --- events from connections ------------------------------------------

    def notify(self):
        if self.changed is not None and not self.changed.done():
            self.changed.set_result(None)
        self.changed = None

    async def wait_until(self, predicate, timeout):
        """Waits until predicate() returns something other than None."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            result = predicate()
            if result is not None:
                return result
            remaining = deadline - loop.time()
            if remaining <= 0:
                raise WaitTimeout()
            if self.changed is None:
                self.changed = loop.create_future()
            try:
                await asyncio.wait_for(asyncio.shield(self.changed), remaining)
            except asyncio.TimeoutError:
                pass

    def connection_ready(self, conn):
        super().connection_ready(conn)
        self.received[conn.number] = []
        self.first_unconsumed[conn.number] = 0
        self.notify()

    def line_received(self, conn, raw, obj, problem):
        self.received[conn.number].append(Received(raw, obj, problem is None))
        if problem is not None:
            self.violations.append({"conn": conn.number, "reason": problem,
                                    "line": short_repr(raw), "length": len(raw)})
        if isinstance(obj, dict):
            rule = self.auto_replies.get(obj.get("action"))
            if rule is not None and not conn.close_requested:
                reply, close_after = rule
                try:
                    conn.send_obj(reply)
                except ConnectionClosed:
                    pass
                if close_after:
                    conn.close()
        self.notify()

    def connection_closed(self, conn):
        self.notify()

    def handshake_failed(self, why):
        super().handshake_failed(why)
        self.handshake_failures += 1
        self.notify()

    # --- control port -----------------------------------------------------

    async def handle_control(self, reader, writer):
        try:
            while True:
                try:
                    line = await reader.readline()
                except (ValueError, ConnectionError):
                    break
                if not line:
                    break
                if not line.strip():
                    continue
                reply = await self.run_command(line)
                for piece in encode_reply(reply):
                    writer.write(piece)
                await writer.drain()
                if reply.get("quit"):
                    self.stop.set()
                    break
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def run_command(self, line):
        try:
            cmd = json.loads(line)
        except ValueError:
            return {"ok": False, "error": "command is not JSON"}
        if not isinstance(cmd, dict):
            return {"ok": False, "error": "command is not a JSON object"}
        handler = self.commands.get(cmd.get("cmd"))
        if handler is None:
            return {"ok": False, "error": "unknown command %r" % (cmd.get("cmd"),)}
        try:
            result = await handler(cmd)
        except WaitTimeout:
            return {"ok": False, "error": "timeout"}
        except ConnectionClosed:
            return {"ok": False, "error": "connection closed"}
        except CommandError as exc:
            return {"ok": False, "error": str(exc)}
        except (KeyError, TypeError, ValueError) as exc:
            return {"ok": False, "error": "bad command: %s: %s" % (type(exc).__name__, exc)}
        reply = {"ok": True}
        reply.update(result)
        return reply

    def _conn(self, cmd):
        n = cmd.get("conn")
        if not isinstance(n, int) or isinstance(n, bool) or not 0 <= n < len(self.connections):
            raise CommandError("no connection %r" % (n,))
        return self.connections[n]

    @staticmethod
    def _timeout(cmd):
        t = cmd.get("timeout", DEFAULT_WAIT_TIMEOUT)
        if not isinstance(t, (int, float)) or isinstance(t, bool):
            raise CommandError("timeout must be a number")
        return float(t)

    async def cmd_wait_connection(self, cmd):
        def ready():
            if self.returned < len(self.connections):
                return self.returned
            return None
        n = await self.wait_until(ready, self._timeout(cmd))
        self.returned = n + 1
        return {"conn": n}

    async def cmd_wait_line(self, cmd):
        conn = self._conn(cmd)
        action = cmd.get("action")
        want_b64 = bool(cmd.get("b64"))
        lines = self.received[conn.number]

        def find():
            start = self.first_unconsumed[conn.number]
            for i in range(start, len(lines)):
                entry = lines[i]
                if entry.consumed:
                    continue
                if action is None or (isinstance(entry.obj, dict)
                                      and entry.obj.get("action") == action):
                    return i
            if conn.closed:
                return -1
            return None

        i = await self.wait_until(find, self._timeout(cmd))
        if i < 0:
            raise ConnectionClosed()
        entry = lines[i]
        entry.consumed = True
        start = self.first_unconsumed[conn.number]
        while start < len(lines) and lines[start].consumed:
            start += 1
        self.first_unconsumed[conn.number] = start
        result = {"line": raw_to_text(entry.raw), "obj": entry.obj_json()}
        if want_b64:
            result["line_b64"] = base64.b64encode(entry.raw).decode("ascii")
        return result

    async def cmd_wait_closed(self, cmd):
        conn = self._conn(cmd)
        await self.wait_until(lambda: True if conn.closed else None, self._timeout(cmd))
        return {}

    async def cmd_send(self, cmd):
        conn = self._conn(cmd)
        if "obj" not in cmd:
            raise CommandError("send needs obj")
        conn.send_obj(cmd["obj"])
        return {}

    async def cmd_send_raw(self, cmd):
        conn = self._conn(cmd)
        if "data_b64" in cmd:
            data = base64.b64decode(cmd["data_b64"], validate=True)
        elif "data" in cmd:
            data = cmd["data"].encode("utf-8", "surrogateescape")
        else:
            raise CommandError("send_raw needs data or data_b64")
        conn.send_bytes(data)
        return {}

    async def cmd_stream(self, cmd):
        conn = self._conn(cmd)
        count = cmd.get("count")
        if not isinstance(count, int) or isinstance(count, bool) or count < 0:
            raise CommandError("count must be a non-negative integer")
        # "objs": a sequence of lines, sent `count` times over.
        if "objs" in cmd:
            if not isinstance(cmd["objs"], list) or not cmd["objs"]:
                raise CommandError("objs must be a non-empty list")
            line = b"".join(encode_line(o) for o in cmd["objs"])
        elif "obj" in cmd:
            line = encode_line(cmd["obj"])
        else:
            raise CommandError("stream needs obj or objs")
        pause = bool(cmd.get("pause_reading", False))
        self.streams[conn.number] = (conn.start_stream(line, count, pause), count)
        return {}

    async def cmd_wait_stream_done(self, cmd):
        conn = self._conn(cmd)
        entry = self.streams.get(conn.number)
        if entry is None:
            raise CommandError("no stream on connection %d" % conn.number)
        done, count = entry
        try:
            sent = await asyncio.wait_for(asyncio.shield(done), self._timeout(cmd))
        except asyncio.TimeoutError:
            raise WaitTimeout()
        if sent < count:
            raise CommandError("stream stopped after %d of %d lines" % (sent, count))
        return {"sent": sent}

    async def cmd_close(self, cmd):
        self._conn(cmd).close()
        return {}

    async def cmd_auto_reply(self, cmd):
        action = cmd["action"]
        if not isinstance(action, str):
            raise CommandError("action must be a string")
        reply = cmd.get("reply")
        if reply is None:
            self.auto_replies.pop(action, None)
        else:
            self.auto_replies[action] = (reply, bool(cmd.get("close_after", False)))
        return {}

    async def cmd_lines(self, cmd):
        conn = self._conn(cmd)
        return {"lines": [raw_to_text(e.raw) for e in self.received[conn.number]]}

    async def cmd_violations(self, cmd):
        return {"violations": list(self.violations)}

    async def cmd_handshake_failures(self, cmd):
        return {"count": self.handshake_failures}

    async def cmd_wait_handshake_failures(self, cmd):
        want = cmd.get("count", 1)
        await self.wait_until(
            lambda: True if self.handshake_failures >= want else None, self._timeout(cmd))
        return {"count": self.handshake_failures}

    async def cmd_quit(self, cmd):
        return {"quit": True}


# ---------------------------------------------------------------------------
# Development mode
# ---------------------------------------------------------------------------

class DevApp(App):
    def __init__(self, accounts, record=None):
        super().__init__()
        self.record = record    # binary file receiving each client line, or None
        self.started = time.monotonic()
        self.server_name = accounts.get("server_name", "Pellix Dev Server")
        self.welcome = accounts.get("welcome", {})
        self.users = {}
        for name, info in accounts.get("users", {}).items():
            self.users[name] = {
                "password": str(info.get("password", "")),
                "is_admin": bool(info.get("is_admin", False)),
                "contacts": [c for c in info.get("contacts", []) if c != name],
                "status_text": str(info.get("status_text", "")),
                # An echo bot is always online and answers every message.
                "echo_bot": bool(info.get("echo_bot", False)),
                "email": str(info.get("email", "")),
            }
        # Contact lists are symmetric.
        for name, info in self.users.items():
            for contact in info["contacts"]:
                other = self.users.get(contact)
                if other is not None and name not in other["contacts"]:
                    other["contacts"].append(name)
        # Accounts made by create_account with an e-mail address wait for
        # their code when the accounts file asks for verification.
        self.verify_email = bool(accounts.get("verify_email", False))
        self.unverified = {}    # user -> verification code
        self.reset_codes = {}   # user -> reset code
        # Invite token -> {"user": ..., "email": ...}; used up by an account.
        self.invites = {str(k): dict(v) for k, v in accounts.get("invites", {}).items()
                        if isinstance(v, dict)}
        self.passkeys = {}      # user -> list of {id, label, created_at, revoked, digest}
        self.next_passkey_id = 1
        self.sessions = {}      # user -> connection
        self.session_of = {}    # connection -> user
        self.transfers = {}     # server transfer id -> dict
        self.echo_returns = {}  # transfer id of the echo bot's offer -> dict
        self.handlers = {
            "login": self.on_login,
            "logout": self.on_logout,
            "get_feature_caps": self.on_get_feature_caps,
            "set_status": self.on_set_status,
            "msg": self.on_msg,
            "typing": self.on_typing,
            "file_offer": self.on_file_offer,
            "file_accept": self.on_file_accept,
            "file_decline": self.on_file_decline,
            "file_data": self.on_file_data,
            "get_welcome": self.on_get_welcome,
            "server_info": self.on_server_info,
            "add_contact": self.on_add_contact,
            "delete_contact": self.on_delete_contact,
            "user_directory": self.on_user_directory,
            "login_passkey": self.on_login_passkey,
            "validate_invite": self.on_validate_invite,
            "create_account": self.on_create_account,
            "verify_account": self.on_verify_account,
            "request_reset": self.on_request_reset,
            "reset_password": self.on_reset_password,
            "change_password": self.on_change_password,
            "register_passkey": self.on_register_passkey,
            "list_passkeys": self.on_list_passkeys,
            "revoke_passkey": self.on_revoke_passkey,
            "admin_cmd": self.on_admin_cmd,
            "schedule_restart": self.on_schedule_restart,
            "get_bot_rules": self.on_get_bot_rules,
            "set_bot_rules": self.on_set_bot_rules,
            "reset_bot_rules": self.on_reset_bot_rules,
            "get_group_policy": self.on_get_group_policy,
            "set_group_policy": self.on_set_group_policy,
            "reset_group_policy": self.on_reset_group_policy,
            "group_call_list": self.on_group_call_list,
            "group_call_join": self.on_group_call_join,
            "group_call_leave": self.on_group_call_leave,
            "group_call_signal": self.on_group_call_signal,
        }
        # Actions that need a logged-in session; the others work on any connection.
        self.session_actions = {
            "logout", "set_status", "msg", "typing", "file_offer", "file_accept",
            "file_decline", "file_data", "add_contact", "delete_contact", "user_directory",
            "change_password", "register_passkey", "list_passkeys", "revoke_passkey",
            "get_feature_caps", "admin_cmd", "schedule_restart", "get_bot_rules", "set_bot_rules", "reset_bot_rules",
            "get_group_policy", "set_group_policy", "reset_group_policy", "group_call_list",
            "group_call_join", "group_call_leave", "group_call_signal",
        }
        # Administration: bot rules (global text, overrides per bot) and the
        # group policy (global values, overrides per group).
        self.global_bot_rules = self.DEFAULT_BOT_RULES
        self.bot_rules = {}
        self.global_policy = {k: v["default"] for k, v in self.POLICY_SCHEMA.items()}
        self.group_policies = {}
        # Group calls: group name -> {"mode": ..., "participants": [...]}.
        self.calls = {}
        # The last restart an administrator asked for: (user, seconds).
        self.restart_request = None

    # --- helpers ----------------------------------------------------------

    def send(self, conn, obj):
        try:
            conn.send_obj(obj)
        except ConnectionClosed:
            pass

    def send_to_user(self, user, obj):
        conn = self.sessions.get(user)
        if conn is not None:
            self.send(conn, obj)
            return True
        return False

    def contact_record(self, name):
        info = self.users[name]
        return {"user": name, "online": name in self.sessions or info["echo_bot"], "blocked": 0,
                "status_text": info["status_text"], "is_admin": info["is_admin"]}

    def send_contact_list(self, user):
        contacts = [self.contact_record(c) for c in self.users[user]["contacts"]
                    if c in self.users]
        self.send_to_user(user, {"action": "contact_list", "contacts": contacts})

    def broadcast_status(self, user, online):
        status = {"action": "contact_status", "user": user, "online": online,
                  "status_text": self.users[user]["status_text"]}
        for contact in self.users[user]["contacts"]:
            self.send_to_user(contact, status)

    # --- connection events ------------------------------------------------

    def line_received(self, conn, raw, obj, problem):
        if self.record is not None:
            self.record.write(raw)
            self.record.flush()
        if conn.close_requested:
            return
        if obj is None:
            conn.close()  # not JSON: drop the connection
            return
        if not isinstance(obj, dict):
            return
        action = obj.get("action")
        handler = self.handlers.get(action) if isinstance(action, str) else None
        if handler is None:
            return
        user = self.session_of.get(conn)
        if action in self.session_actions and user is None:
            return
        try:
            handler(conn, user, obj)
        except (KeyError, TypeError, ValueError, AttributeError) as exc:
            log("ignored malformed %s from %s: %s" % (action, user, exc))

    def connection_closed(self, conn):
        self.end_session(conn)

    def end_session(self, conn):
        user = self.session_of.pop(conn, None)
        if user is not None and self.sessions.get(user) is conn:
            del self.sessions[user]
            self.broadcast_status(user, False)
            for group in [g for g, call in self.calls.items() if user in call["participants"]]:
                self._leave_call(user, group)

    # --- handlers ---------------------------------------------------------

    def on_login(self, conn, user, obj):
        name, password = obj.get("user"), obj.get("pass")
        info = self.users.get(name) if isinstance(name, str) else None
        if info is None or info["echo_bot"] or password != info["password"]:
            self.send(conn, {"status": "error", "reason": "Invalid username or password."})
            return
        self._start_session(conn, user, name)

    def on_login_passkey(self, conn, user, obj):
        name, token = obj.get("user"), obj.get("passkey_token")
        info = self.users.get(name) if isinstance(name, str) else None
        if info is None or info["echo_bot"] or not isinstance(token, str) or not token:
            self.send(conn, {"status": "error", "reason": "Invalid passkey."})
            return
        digest = hashlib.sha256(token.encode("utf-8")).hexdigest()
        if not any(not k["revoked"] and hmac.compare_digest(k["digest"], digest)
                   for k in self.passkeys.get(name, [])):
            self.send(conn, {"status": "error", "reason": "Invalid passkey."})
            return
        self._start_session(conn, user, name)

    def _start_session(self, conn, user, name):
        if name in self.unverified:
            self.send(conn, {"status": "error", "reason": "Account is not verified yet."})
            return
        if user is not None:
            self.end_session(conn)
        old = self.sessions.get(name)
        if old is not None and old is not conn:
            self.session_of.pop(old, None)
            old.close()
        self.sessions[name] = conn
        self.session_of[conn] = name
        self.send(conn, {"status": "ok"})
        self.send_contact_list(name)
        self.broadcast_status(name, True)

    # --- accounts (one-shot connections) --------------------------------

    @staticmethod
    def _code():
        return "%06d" % secrets.randbelow(1000000)

    def _invite_reply(self, token):
        invite = self.invites.get(token) if isinstance(token, str) else None
        if invite is None:
            return {"action": "invite_validation", "status": "error",
                    "reason": "This invite is unknown or was used already."}
        return {"action": "invite_validation", "status": "ok",
                "invite_user": invite.get("user", ""), "invite_email": invite.get("email", "")}

    def on_validate_invite(self, conn, user, obj):
        self.send(conn, self._invite_reply(obj.get("invite_token")))
        self._one_shot_done(conn, user)

    def on_create_account(self, conn, user, obj):
        name, password, email = obj.get("user"), obj.get("pass"), obj.get("email", "")
        token = obj.get("invite_token")
        failure = None
        if not isinstance(name, str) or not name.strip() or not isinstance(password, str) or not password:
            failure = "Username and password are required."
        elif name != name.strip() or len(name) > 64:
            failure = "User names cannot begin or end with spaces or be longer than 64 characters."
        elif name in self.users:
            failure = "That username is already taken."
        elif not isinstance(email, str):
            failure = "The e-mail address is not valid."
        elif token is not None and self._invite_reply(token)["status"] != "ok":
            failure = "This invite is unknown or was used already."
        if failure is not None:
            self.send(conn, {"action": "create_account_failed", "reason": failure})
            self._one_shot_done(conn, user)
            return
        if token is not None:
            del self.invites[token]
        self.users[name] = {"password": password, "is_admin": False, "contacts": [],
                            "status_text": "", "echo_bot": False, "email": email.strip()}
        if self.verify_email and email.strip():
            code = self._code()
            self.unverified[name] = code
            # No mail leaves the development server: the code is shown here.
            log("verification code for %s <%s>: %s" % (name, email.strip(), code))
            self.send(conn, {"action": "verify_pending"})
        else:
            log("account created: %s" % name)
            self.send(conn, {"action": "create_account_success"})
        self._one_shot_done(conn, user)

    def on_verify_account(self, conn, user, obj):
        name, code = obj.get("user"), obj.get("code")
        expected = self.unverified.get(name) if isinstance(name, str) else None
        if expected is None or not isinstance(code, str) or not hmac.compare_digest(code, expected):
            self.send(conn, {"action": "verify_account_result", "status": "error",
                             "reason": "The code is not valid."})
        else:
            del self.unverified[name]
            log("account verified: %s" % name)
            self.send(conn, {"action": "verify_account_result", "status": "ok"})
        self._one_shot_done(conn, user)

    def on_request_reset(self, conn, user, obj):
        identifier = obj.get("identifier")
        found = None
        if isinstance(identifier, str) and identifier:
            for name, info in self.users.items():
                if not info["echo_bot"] and (name == identifier or (
                        info["email"] and info["email"].lower() == identifier.lower())):
                    found = name
                    break
        reply = {"action": "request_reset_result", "status": "ok"}
        if found is not None:
            code = self._code()
            self.reset_codes[found] = code
            log("password reset code for %s: %s" % (found, code))
            reply["user"] = found
        self.send(conn, reply)
        self._one_shot_done(conn, user)

    def on_reset_password(self, conn, user, obj):
        name, code, new_pass = obj.get("user"), obj.get("code"), obj.get("new_pass")
        expected = self.reset_codes.get(name) if isinstance(name, str) else None
        if expected is None or not isinstance(code, str) or not hmac.compare_digest(code, expected):
            reply = {"status": "error", "reason": "The reset code is not valid."}
        elif not isinstance(new_pass, str) or not new_pass:
            reply = {"status": "error", "reason": "The new password cannot be empty."}
        else:
            del self.reset_codes[name]
            self.users[name]["password"] = new_pass
            log("password reset: %s" % name)
            reply = {"status": "ok"}
        reply["action"] = "reset_password_result"
        self.send(conn, reply)
        self._one_shot_done(conn, user)

    # --- accounts (session) ----------------------------------------------

    def on_change_password(self, conn, user, obj):
        current, new_pass = obj.get("current_pass"), obj.get("new_pass")
        info = self.users[user]
        if not isinstance(current, str) or not hmac.compare_digest(current, info["password"]):
            reply = {"ok": False, "reason": "The current password is not correct."}
        elif not isinstance(new_pass, str) or not new_pass:
            reply = {"ok": False, "reason": "The new password cannot be empty."}
        else:
            info["password"] = new_pass
            log("password changed: %s" % user)
            reply = {"ok": True}
        self.send(conn, dict({"action": "change_password_result"}, **reply))

    def on_register_passkey(self, conn, user, obj):
        label, token = obj.get("label"), obj.get("passkey_token")
        if not isinstance(token, str) or len(token) < 32:
            self.send(conn, {"action": "register_passkey_result", "ok": False,
                             "reason": "The passkey is too short."})
            return
        if not isinstance(label, str) or not label.strip():
            label = "Device"
        record = {"id": self.next_passkey_id, "label": label[:200],
                  "created_at": datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"),
                  "revoked": False,
                  # Only a digest is kept, and the token is never printed.
                  "digest": hashlib.sha256(token.encode("utf-8")).hexdigest()}
        self.next_passkey_id += 1
        self.passkeys.setdefault(user, []).append(record)
        log("passkey %d registered for %s" % (record["id"], user))
        self.send(conn, {"action": "register_passkey_result", "ok": True,
                         "passkey_id": record["id"]})

    def on_list_passkeys(self, conn, user, obj):
        listed = [{k: r[k] for k in ("id", "label", "created_at", "revoked")}
                  for r in self.passkeys.get(user, [])]
        self.send(conn, {"action": "passkey_list", "passkeys": listed})

    def on_revoke_passkey(self, conn, user, obj):
        wanted = obj.get("passkey_id")
        for record in self.passkeys.get(user, []):
            if str(record["id"]) == str(wanted):
                record["revoked"] = True
                log("passkey %d of %s revoked" % (record["id"], user))
                self.send(conn, {"action": "revoke_passkey_result", "ok": True})
                return
        self.send(conn, {"action": "revoke_passkey_result", "ok": False,
                         "reason": "No such device."})

    def on_logout(self, conn, user, obj):
        self.end_session(conn)
        conn.close()

    def on_get_feature_caps(self, conn, user, obj):
        admin = self.users[user]["is_admin"]

        def cap(scope, usable=True, visible=True):
            return {"enabled": True, "ui_visible": visible, "scope": scope, "can_use": usable}
        self.send(conn, {"action": "feature_caps", "caps": {
            # Bot accounts other than the echo contact do not exist here.
            "bots": {"enabled": False, "ui_visible": False, "scope": "all", "can_use": False},
            "group_call": cap("all"),
            "server_manager": cap("all"),
            # Everyone may read the bot rules and the group policy; only an
            # administrator may change them or use the console.
            "bot_rules": cap("admin"),
            "group_policy": cap("admin"),
            "admin_console": cap("admin", usable=admin, visible=admin),
        }})

    # --- administration ---------------------------------------------------

    ADMIN_HELP = ("Commands: help, who (users online), uptime, alert MESSAGE (a server alert to "
                  "everyone online), calls (active group calls), restart (the last restart request).")

    def on_admin_cmd(self, conn, user, obj):
        cmd = obj.get("cmd")
        if not isinstance(cmd, str):
            return
        if not self.users[user]["is_admin"]:
            self.send(conn, {"action": "admin_response",
                             "response": "Permission denied: administrator rights required."})
            return
        word, _, rest = cmd.strip().partition(" ")
        word, rest = word.lower(), rest.strip()
        if word == "help":
            response = self.ADMIN_HELP
        elif word == "who":
            response = "Online: " + (", ".join(sorted(self.sessions)) or "nobody")
        elif word == "uptime":
            response = "Up for %d seconds." % int(time.monotonic() - self.started)
        elif word == "alert" and rest:
            for name in list(self.sessions):
                self.send_to_user(name, {"action": "server_alert", "message": rest})
            response = "Alert sent to %d user(s)." % len(self.sessions)
        elif word == "restart":
            if self.restart_request is None:
                response = "No restart requested."
            else:
                response = ("Restart requested by %s in %d seconds (the development server does not restart)."
                            % self.restart_request)
        elif word == "calls":
            response = "; ".join("%s (%s): %s" % (g, c["mode"], ", ".join(c["participants"]))
                                 for g, c in sorted(self.calls.items())) or "No active group calls."
        else:
            response = "Unknown command: %s. Type help for the list." % cmd
        self.send(conn, {"action": "admin_response", "response": response})

    def on_schedule_restart(self, conn, user, obj):
        # No reply: the client expects none. Only an administrator's request counts.
        seconds = obj.get("seconds")
        if not self.users[user]["is_admin"] or isinstance(seconds, bool) or not isinstance(seconds, int):
            return
        seconds = max(1, seconds)
        self.restart_request = (user, seconds)
        log("restart requested by %s in %d seconds (not restarting: development server)" % (user, seconds))

    DEFAULT_BOT_RULES = ("Be helpful and polite.\n"
                         "Never pass on a user's messages or files to anyone else.\n")

    @staticmethod
    def _bot_name(obj):
        bot = obj.get("bot")
        if not isinstance(bot, str) or not bot.strip() or len(bot) > 64:
            return None
        return bot.strip()

    def on_get_bot_rules(self, conn, user, obj):
        bot = self._bot_name(obj)
        if bot is None:
            self.send(conn, {"action": "bot_rules", "ok": False, "reason": "Name a bot."})
            return
        override = self.bot_rules.get(bot)
        self.send(conn, {"action": "bot_rules", "ok": True, "bot": bot,
                         "rules": self.global_bot_rules if override is None else override,
                         "editable": self.users[user]["is_admin"],
                         "scope": "global" if override is None else "bot"})

    def _bot_rules_change(self, conn, user, obj, change):
        bot = self._bot_name(obj)
        if not self.users[user]["is_admin"]:
            reply = {"ok": False, "bot": bot or "",
                     "reason": "Only administrators can change bot rules."}
        elif bot is None:
            reply = {"ok": False, "bot": "", "reason": "Name a bot."}
        else:
            reply = change(bot)
        self.send(conn, dict({"action": "bot_rules_update"}, **reply))

    def on_set_bot_rules(self, conn, user, obj):
        def change(bot):
            rules = obj.get("rules")
            if not isinstance(rules, str):
                return {"ok": False, "bot": bot, "reason": "The rules must be text."}
            self.bot_rules[bot] = rules
            return {"ok": True, "bot": bot}
        self._bot_rules_change(conn, user, obj, change)

    def on_reset_bot_rules(self, conn, user, obj):
        def change(bot):
            self.bot_rules.pop(bot, None)
            return {"ok": True, "bot": bot}
        self._bot_rules_change(conn, user, obj, change)

    POLICY_SCHEMA = {
        "max_members": {"type": "int", "default": 50,
                        "description": "Most members a group chat may have."},
        "max_call_participants": {"type": "int", "default": 8,
                                  "description": "Most people in one group call."},
        "allow_video": {"type": "bool", "default": True,
                        "description": "Whether group calls may use video."},
        "history_days": {"type": "int", "default": 30,
                         "description": "Days the server keeps group chat history."},
        "welcome_message": {"type": "str", "default": "",
                            "description": "Shown to people who join the group."},
    }
    POLICY_TYPES = {"int": int, "bool": bool, "str": str}

    @staticmethod
    def _policy_group(obj):
        """The group a policy message names: None for the global policy."""
        group = obj.get("group")
        if group is None or group == "__global__":
            return None
        if not isinstance(group, str) or not group.strip() or len(group) > 64:
            raise ValueError("bad group")
        return group.strip()

    def _policy_of(self, group):
        policy = dict(self.global_policy)
        if group is not None:
            policy.update(self.group_policies.get(group, {}))
        return policy

    def on_get_group_policy(self, conn, user, obj):
        try:
            group = self._policy_group(obj)
        except ValueError:
            self.send(conn, {"action": "group_policy", "ok": False, "reason": "Unknown group."})
            return
        self.send(conn, {"action": "group_policy", "ok": True, "group": group or "__global__",
                         "policy": self._policy_of(group), "schema": self.POLICY_SCHEMA,
                         "editable": self.users[user]["is_admin"]})

    def _policy_change(self, conn, user, obj, change):
        if not self.users[user]["is_admin"]:
            reply = {"ok": False, "reason": "Only administrators can change the group policy."}
        else:
            try:
                reply = change(self._policy_group(obj))
            except ValueError:
                reply = {"ok": False, "reason": "Unknown group."}
        self.send(conn, dict({"action": "group_policy_update"}, **reply))

    def on_set_group_policy(self, conn, user, obj):
        def change(group):
            updates = obj.get("updates")
            if not isinstance(updates, dict):
                return {"ok": False, "reason": "The updates must be an object."}
            for key, value in updates.items():
                entry = self.POLICY_SCHEMA.get(key)
                if entry is None:
                    return {"ok": False, "reason": "Unknown policy key: %s" % key}
                wanted = self.POLICY_TYPES[entry["type"]]
                if type(value) is not wanted:
                    return {"ok": False, "reason": "%s must be of type %s." % (key, entry["type"])}
            if group is None:
                self.global_policy.update(updates)
            else:
                self.group_policies.setdefault(group, {}).update(updates)
            return {"ok": True}
        self._policy_change(conn, user, obj, change)

    def on_reset_group_policy(self, conn, user, obj):
        def change(group):
            if group is None:
                self.global_policy = {k: v["default"] for k, v in self.POLICY_SCHEMA.items()}
            else:
                self.group_policies.pop(group, None)
            return {"ok": True}
        self._policy_change(conn, user, obj, change)

    # --- group calls (signalling only) -------------------------------------

    def _call_list(self):
        return [{"group": g, "mode": c["mode"], "count": len(c["participants"]),
                 "participants": list(c["participants"])} for g, c in sorted(self.calls.items())]

    def on_group_call_list(self, conn, user, obj):
        self.send(conn, {"action": "group_call_list_response", "calls": self._call_list()})

    def _call_event(self, group, event, by, participants):
        note = {"action": "group_call_event", "group": group, "event": event, "by": by,
                "participants": list(participants)}
        for name in set(participants) | {by}:
            self.send_to_user(name, note)

    def on_group_call_join(self, conn, user, obj):
        group, mode = obj.get("group"), obj.get("mode", "voice")
        if not isinstance(group, str) or not group.strip() or len(group) > 64:
            self.send(conn, {"action": "group_call_result", "ok": False, "group": "",
                             "reason": "Name the group call."})
            return
        group = group.strip()
        call = self.calls.get(group) or {"mode": mode if mode in ("voice", "video") else "voice",
                                         "participants": []}
        if user in call["participants"]:
            self.send(conn, {"action": "group_call_result", "ok": False, "group": group,
                             "reason": "You are already in this call."})
            return
        if len(call["participants"]) >= self.global_policy["max_call_participants"]:
            self.send(conn, {"action": "group_call_result", "ok": False, "group": group,
                             "reason": "The call is full."})
            return
        call["participants"].append(user)
        self.calls[group] = call
        self.send(conn, {"action": "group_call_result", "ok": True, "group": group})
        self._call_event(group, "joined", user, call["participants"])

    def _leave_call(self, user, group):
        call = self.calls.get(group)
        if call is None or user not in call["participants"]:
            return False
        call["participants"].remove(user)
        if not call["participants"]:
            del self.calls[group]
        self._call_event(group, "left", user, call["participants"])
        return True

    def on_group_call_leave(self, conn, user, obj):
        group = obj.get("group")
        if isinstance(group, str) and self._leave_call(user, group):
            self.send(conn, {"action": "group_call_result", "ok": True, "group": group})
        else:
            self.send(conn, {"action": "group_call_result", "ok": False,
                             "group": group if isinstance(group, str) else "",
                             "reason": "You are not in this call."})

    def on_group_call_signal(self, conn, user, obj):
        group, to = obj.get("group"), obj.get("to")
        call = self.calls.get(group) if isinstance(group, str) else None
        if call is None or user not in call["participants"]:
            reason = "You are not in this call."
        elif to not in call["participants"] or to not in self.sessions:
            reason = "%s is not in this call." % (to,)
        else:
            signal_type = obj.get("signal_type")
            self.send_to_user(to, {"action": "group_call_signal", "from": user, "group": group,
                                   "signal_type": signal_type if isinstance(signal_type, str) else "",
                                   "data": obj.get("data")})
            self.send(conn, {"action": "group_call_signal_result", "ok": True, "to": to})
            return
        self.send(conn, {"action": "group_call_signal_result", "ok": False,
                         "to": to if isinstance(to, str) else "", "reason": reason})

    def on_set_status(self, conn, user, obj):
        text = obj.get("status_text", "")
        self.users[user]["status_text"] = text if isinstance(text, str) else ""
        self.broadcast_status(user, True)

    def on_msg(self, conn, user, obj):
        to = obj.get("to")
        if to not in self.users:
            self.send(conn, {"action": "msg_failed", "to": to, "reason": "User does not exist."})
        elif self.users[to]["echo_bot"]:
            self.send(conn, {"action": "msg", "from": to, "msg": "You said: %s" % (obj.get("msg"),),
                             "time": int(time.time())})
        elif not self.send_to_user(to, {"action": "msg", "from": user,
                                        "msg": obj.get("msg"), "time": obj.get("time")}):
            self.send(conn, {"action": "msg_failed", "to": to, "reason": "User is offline."})

    def on_typing(self, conn, user, obj):
        to = obj.get("to")
        if isinstance(to, str):
            self.send_to_user(to, {"action": "typing", "from": user,
                                   "typing": obj.get("typing")})

    def on_file_offer(self, conn, user, obj):
        to = obj.get("to")
        if to not in self.users:
            self.send(conn, {"action": "file_offer_failed", "to": to,
                             "reason": "User does not exist."})
            return
        server_id = str(uuid.uuid4())
        files = obj.get("files", [])
        if self.users[to]["echo_bot"]:
            # The echo bot takes every file at once and offers it back.
            self.transfers[server_id] = {"sender": user, "recipient": to, "files": files,
                                         "client_id": obj.get("transfer_id"), "accepted": True}
            self.send(conn, {"action": "file_accepted", "transfer_id": server_id, "to": to,
                             "files": files, "client_transfer_id": obj.get("transfer_id")})
            return
        if to not in self.sessions:
            self.send(conn, {"action": "file_offer_failed", "to": to,
                             "reason": "User is offline."})
            return
        self.transfers[server_id] = {"sender": user, "recipient": to, "files": files,
                                     "client_id": obj.get("transfer_id")}
        self.send_to_user(to, {"action": "file_offer", "from": user, "files": files,
                               "transfer_id": server_id})

    def _answer_offer(self, user, obj, reply_action):
        server_id = obj.get("transfer_id")
        echo = self.echo_returns.get(server_id) if isinstance(server_id, str) else None
        if echo is not None and echo["user"] == user:
            del self.echo_returns[server_id]
            if reply_action == "file_accepted":
                self.send_to_user(user, {"action": "file_data", "from": echo["bot"],
                                         "files": echo["files"]})
            return
        transfer = self.transfers.get(server_id) if isinstance(server_id, str) else None
        if transfer is None or transfer["recipient"] != user:
            return
        if reply_action == "file_declined":
            del self.transfers[server_id]
        else:
            transfer["accepted"] = True
        self.send_to_user(transfer["sender"], {
            "action": reply_action, "transfer_id": server_id, "to": user,
            "files": transfer["files"], "client_transfer_id": transfer["client_id"]})

    def on_file_accept(self, conn, user, obj):
        self._answer_offer(user, obj, "file_accepted")

    def on_file_decline(self, conn, user, obj):
        self._answer_offer(user, obj, "file_declined")

    def _accepted_transfer(self, user, wanted):
        """The server id of the accepted transfer a file_data of `user` with
        transfer id `wanted` belongs to, or None."""
        server_id = None
        if isinstance(wanted, str) and wanted in self.transfers:
            server_id = wanted
        else:
            # The sender may still be using its own id for the transfer.
            for sid, t in self.transfers.items():
                if t["sender"] == user and t["client_id"] == wanted and wanted is not None:
                    server_id = sid
                    break
        if server_id is None:
            return None
        transfer = self.transfers[server_id]
        if transfer["sender"] != user or not transfer.get("accepted"):
            return None
        return server_id

    # How a client starts its file_data line (its own member order).
    FILE_DATA_HEAD = re.compile(
        rb'\{"action": "file_data", "transfer_id": ("(?:[^"\\]|\\.)*"), "to": ("(?:[^"\\]|\\.)*"), "files": \[')

    def long_line(self, conn, head):
        # File data between two people is passed on as it arrives, so the
        # server never holds a whole file; everything else is read whole.
        user = self.session_of.get(conn)
        match = self.FILE_DATA_HEAD.match(head)
        if user is None or match is None:
            return None
        server_id = self._accepted_transfer(user, json.loads(match.group(1)))
        if server_id is None:
            return None
        transfer = self.transfers[server_id]
        target = self.sessions.get(transfer["recipient"])
        if self.users[transfer["recipient"]]["echo_bot"] or target is None:
            return None
        del self.transfers[server_id]
        opening = encode_line({"action": "file_data", "from": user, "files": []})
        opening = opening[:opening.rindex(b"[") + 1]

        def relay(chunk, last):
            if target.closed or target.close_requested:
                return
            try:
                if chunk:
                    target.send_bytes(bytes(chunk))
                if last and not chunk.endswith(b"\n"):
                    target.send_bytes(b"\n")  # cut short: the line cannot decode
            except ConnectionClosed:
                return
            if target.queued_bytes > RELAY_HIGH and conn not in target.drain_waiters:
                conn.transport.pause_reading()
                target.drain_waiters.append(conn)

        relay(opening + head[match.end():], False)
        return relay

    def on_file_data(self, conn, user, obj):
        server_id = self._accepted_transfer(user, obj.get("transfer_id"))
        if server_id is None:
            return
        transfer = self.transfers[server_id]
        del self.transfers[server_id]
        files = obj.get("files", [])
        bot = transfer["recipient"]
        if self.users[bot]["echo_bot"]:
            echo_id = str(uuid.uuid4())
            self.echo_returns[echo_id] = {"user": user, "bot": bot, "files": files}
            offered = [{"filename": f.get("filename", ""), "size": base64_size(f.get("data", ""))}
                       for f in files]
            self.send(conn, {"action": "file_offer", "from": bot, "files": offered,
                             "transfer_id": echo_id})
            return
        self.send_to_user(transfer["recipient"], {"action": "file_data", "from": user,
                                                  "files": files})

    def _one_shot_done(self, conn, user):
        if user is None:
            conn.close()

    def on_get_welcome(self, conn, user, obj):
        self.send(conn, {"action": "welcome_info",
                         "enabled": bool(self.welcome.get("enabled", False)),
                         "pre_login": self.welcome.get("pre_login", ""),
                         "post_login": self.welcome.get("post_login", "")})
        self._one_shot_done(conn, user)

    def on_server_info(self, conn, user, obj):
        online = [u for u in self.sessions]
        self.send(conn, {"action": "server_info_response",
                         "online_users": len(online),
                         "online_admin_users": sum(1 for u in online if self.users[u]["is_admin"]),
                         "total_users": len(self.users),
                         "uptime_seconds": int(time.monotonic() - self.started),
                         "port": conn.transport.get_extra_info("sockname")[1],
                         "size_limit": 0,
                         "blackfiles": [],
                         "max_status_length": 120})
        self._one_shot_done(conn, user)

    def on_add_contact(self, conn, user, obj):
        to = obj.get("to")
        if not isinstance(to, str) or to not in self.users or to == user:
            self.send(conn, {"action": "add_contact_failed",
                             "reason": "User '%s' does not exist." % (to,)})
            return
        mine, theirs = self.users[user]["contacts"], self.users[to]["contacts"]
        if to not in mine:
            mine.append(to)
        if user not in theirs:
            theirs.append(user)
            self.send_contact_list(to)
        self.send(conn, {"action": "add_contact_success", "contact": self.contact_record(to)})

    def on_user_directory(self, conn, user, obj):
        mine = self.users[user]["contacts"]
        users = [{"user": name, "status_text": info["status_text"],
                  "online": name in self.sessions or info["echo_bot"],
                  "is_admin": info["is_admin"], "is_contact": name in mine,
                  "is_blocked": False, "is_bot": info["echo_bot"]}
                 for name, info in sorted(self.users.items())]
        self.send(conn, {"action": "user_directory_response", "users": users})

    def on_delete_contact(self, conn, user, obj):
        to = obj.get("to")
        mine = self.users[user]["contacts"]
        if to in mine:
            mine.remove(to)
        if isinstance(to, str) and to in self.users:
            theirs = self.users[to]["contacts"]
            if user in theirs:
                theirs.remove(user)
                self.send_contact_list(to)
        self.send_contact_list(user)


# ---------------------------------------------------------------------------
# Update feed (development mode)
# ---------------------------------------------------------------------------

VERSION_TAG_PATTERN = re.compile(r"^v(\d{4})-alpha(\d+)(?:\.(\d+))?$")
FEED_PATH = "/updates/feed.json"
RELEASE_PAGE_PREFIX = "/releases/"


def next_release_tag(tag):
    """The release after `tag`: the next alpha of its year, without a patch
    number ("v2026-alpha15.3" gives "v2026-alpha16")."""
    m = VERSION_TAG_PATTERN.match(tag)
    if not m:
        raise ValueError("not a version tag: %r" % tag)
    return "v%s-alpha%d" % (m.group(1), int(m.group(2)) + 1)


class UpdateFeedHandler(http.server.BaseHTTPRequestHandler):
    """GET of the feed document and of the release page; nothing else."""
    protocol_version = "HTTP/1.1"
    server_version = "PellixDevUpdates"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def _answer(self, code, content_type, body):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_GET(self):
        feed = self.server.feed
        path = self.path.split("?", 1)[0]
        if path == FEED_PATH:
            self._answer(200, "application/json", json.dumps(feed))
        elif path == RELEASE_PAGE_PREFIX + feed["tag"]:
            tag = html.escape(feed["tag"])
            self._answer(200, "text/html; charset=utf-8",
                         "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<title>Pellix Messenger %s</title></head><body><h1>Pellix Messenger %s</h1>"
                         "<p>The development server's stand-in for a release page.</p></body></html>\n"
                         % (tag, tag))
        else:
            self._answer(404, "text/plain; charset=utf-8", "not found\n")

    do_HEAD = do_GET


def start_update_feed(host, cert, key, current_tag):
    """Serves the feed on a free port in a thread of its own; returns the
    feed's address. The names in the address are the certificate's."""
    tag = next_release_tag(current_tag)
    server = http.server.ThreadingHTTPServer((host, 0), UpdateFeedHandler)
    server.daemon_threads = True
    server.socket = make_tls_context(cert, key).wrap_socket(server.socket, server_side=True)
    base = "https://localhost:%d" % server.server_address[1]
    server.feed = {"tag": tag, "html_url": base + RELEASE_PAGE_PREFIX + tag}
    threading.Thread(target=server.serve_forever, name="update-feed", daemon=True).start()
    return base + FEED_PATH


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------

def make_tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    # No TLS 1.3 session tickets: clients never resume, and unsolicited
    # post-handshake data left unread makes a client's close reset the TCP
    # connection instead of ending it cleanly.
    ctx.num_tickets = 0
    return ctx


def listening_socket(host, port):
    infos = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)
    family, socktype, proto, _, addr = infos[0]
    sock = socket.socket(family, socktype, proto)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    sock.bind(addr)
    sock.listen(64)
    sock.setblocking(False)
    return sock


def watch_stdin(loop, stop):
    def run():
        try:
            while os.read(0, 65536):
                pass
        except OSError:
            pass
        loop.call_soon_threadsafe(stop.set)
    threading.Thread(target=run, name="stdin-watch", daemon=True).start()


async def serve(args):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_on_stdin_eof:
        watch_stdin(loop, stop)

    if args.scripted:
        app = ScriptedApp()
    else:
        with open(args.dev, encoding="utf-8") as f:
            accounts = json.load(f)
        record = open(args.record, "ab") if args.record else None
        app = DevApp(accounts, record)
    app.stop = stop
    ctx = make_tls_context(args.cert, args.key)

    sock = listening_socket(args.host, args.port)
    server = await loop.create_server(lambda: TlsConnection(app, ctx), sock=sock)
    ports = {"port": sock.getsockname()[1]}
    if args.update_feed:
        ports["update_feed"] = start_update_feed(args.host, args.cert, args.key, args.update_feed)
    control = None
    if args.scripted:
        control = await asyncio.start_server(app.handle_control, "127.0.0.1", 0,
                                             limit=CONTROL_LINE_LIMIT)
        ports["control"] = control.sockets[0].getsockname()[1]
    sys.stdout.write(json.dumps(ports) + "\n")
    sys.stdout.flush()

    await stop.wait()
    server.close()
    if control is not None:
        control.close()
    app.shutdown()
    await asyncio.sleep(0)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Pellix test and development server")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--scripted", action="store_true",
                      help="test puppet driven through a control port")
    mode.add_argument("--dev", metavar="ACCOUNTS.json",
                      help="small in-memory chat server with these accounts")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--record", metavar="FILE",
                        help="development mode: append every line a client writes to FILE")
    parser.add_argument("--update-feed", metavar="TAG",
                        help="development mode: serve an update feed announcing the release after TAG")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="exit when standard input reaches end of file")
    args = parser.parse_args(argv)
    if args.record and not args.dev:
        parser.error("--record needs --dev")
    if args.update_feed and not args.dev:
        parser.error("--update-feed needs --dev")
    if args.update_feed and not VERSION_TAG_PATTERN.match(args.update_feed):
        parser.error("--update-feed needs a version tag such as v2026-alpha15.3")
    try:
        asyncio.run(serve(args))
    except (OSError, ssl.SSLError, ValueError) as exc:
        log("error: %s" % exc)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
