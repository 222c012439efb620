#!/usr/bin/env python3
"""A stand-in speech server: answers the SSIP protocol on a Unix socket the
way a speech-dispatcher server would, without any audio, and appends each
spoken text to --record as one JSON line. Prints "ready" once listening and
ends when its standard input closes. Clients find it through
SPEECHD_ADDRESS=unix_socket:PATH.
"""
import argparse
import json
import os
import socket
import sys
import threading


def serve(conn, record):
    f = conn.makefile("rb")
    receiving = False
    lines = []
    while True:
        raw = f.readline()
        if not raw:
            break
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if receiving:
            if line == ".":
                with open(record, "a", encoding="utf-8") as r:
                    r.write(json.dumps("\n".join(lines)) + "\n")
                lines = []
                receiving = False
                conn.sendall(b"225-1\r\n225 OK MESSAGE QUEUED\r\n")
            else:
                # Data lines that start with a dot arrive with it doubled.
                lines.append(line[1:] if line.startswith("..") else line)
            continue
        command = line.upper()
        if command == "SPEAK":
            receiving = True
            conn.sendall(b"230 OK RECEIVING DATA\r\n")
        elif command == "QUIT":
            conn.sendall(b"231 HAPPY HACKING\r\n")
            break
        elif command.startswith("HISTORY GET CLIENT_ID"):
            conn.sendall(b"245-1\r\n245 OK CLIENT ID SENT\r\n")
        else:
            conn.sendall(b"208 OK\r\n")
    conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", required=True)
    ap.add_argument("--record", required=True)
    args = ap.parse_args()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    server.listen(8)

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, args.record), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
