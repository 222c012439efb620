#!/usr/bin/env python3
"""A small HTTP(S) server for the client's tests.

Serves files and directory listings from --root. A folder holding a file
".listing.html" answers with that file instead of the generated listing, so a
test can write any links it likes. Paths starting with a control word change
the answer, and they can be put in front of any other path:

  /_status/CODE/...   answer CODE (GET and PUT) with the body "status CODE"
  /_slow/MS/...       wait MS milliseconds, then answer for the rest
  /_redirect/...      302 to the rest of the path
  /_location/URL      302 to URL (percent-encoded, may be absolute)
  /_nolength/...      the file without Content-Length (the connection closes)
  /_drip/MS/...       the file in 16 KiB pieces, MS milliseconds apart

PUT is answered with 201 unless /_status/ says otherwise. Every request is
appended to --log as one JSON line (method, path, lower-case headers, body in
Base64) before the answer is sent. The first line on stdout is {"port": N};
the server ends when its standard input closes.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _record(self, body=b""):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body_b64": base64.b64encode(body).decode("ascii"),
        }
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def _control(self):
        """Strips the control words; returns (status or None, rest of path)."""
        path = self.path
        status = None
        while True:
            parts = path.split("/", 3)
            # parts: ['', word, arg, rest]
            if len(parts) >= 3 and parts[1] == "_status":
                status = int(parts[2])
                path = "/" + (parts[3] if len(parts) > 3 else "")
            elif len(parts) >= 3 and parts[1] == "_slow":
                time.sleep(int(parts[2]) / 1000.0)
                path = "/" + (parts[3] if len(parts) > 3 else "")
            elif len(parts) >= 3 and parts[1] == "_location":
                return ("location", urllib.parse.unquote(parts[2]))
            elif len(parts) >= 3 and parts[1] == "_nolength":
                self._stream_mode = ("nolength", 0)
                path = "/" + parts[2] + ("/" + parts[3] if len(parts) > 3 else "")
            elif len(parts) >= 3 and parts[1] == "_drip":
                self._stream_mode = ("drip", int(parts[2]))
                path = "/" + (parts[3] if len(parts) > 3 else "")
            elif len(parts) >= 2 and parts[1] == "_redirect":
                rest = path[len("/_redirect"):] or "/"
                return ("redirect", rest)
            else:
                return (status, path)

    def _plain(self, code, text, extra_headers=()):
        data = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra_headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _stream_file(self, rest):
        mode, ms = self._stream_mode
        local = self.translate_path(urllib.parse.urlsplit(rest).path)
        if not os.path.isfile(local):
            self._plain(404, "status 404")
            return
        with open(local, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        piece = 16384
        try:
            for start in range(0, len(data), piece):
                self.wfile.write(data[start:start + piece])
                self.wfile.flush()
                if ms:
                    time.sleep(ms / 1000.0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self._record()
        self._stream_mode = None
        status, rest = self._control()
        if status == "redirect":
            self._plain(302, "moved", [("Location", rest)])
            return
        if status == "location":
            self._plain(302, "moved", [("Location", rest)])
            return
        if self._stream_mode is not None and status is None:
            self._stream_file(rest)
            return
        if status is not None:
            self._plain(status, "status %d" % status)
            return
        self.path = rest
        local = self.translate_path(urllib.parse.urlsplit(rest).path)
        custom = os.path.join(local, ".listing.html")
        if os.path.isdir(local) and rest.endswith("/") and os.path.isfile(custom):
            with open(custom, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        super().do_GET()

    def do_PUT(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record(body)
        status, rest = self._control()
        if status == "redirect":
            self._plain(302, "moved", [("Location", rest)])
            return
        code = status if isinstance(status, int) else 201
        self._plain(code, "status %d" % code)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    handler = lambda *a, **kw: Handler(*a, directory=args.root, **kw)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()
    # Nothing to save: requests are logged before they are answered.
    os._exit(0)


if __name__ == "__main__":
    main()
