#!/usr/bin/env python3
"""File transfer benchmark with the real program: two clients signed in to
the development server on loopback TLS, one sends a generated file of the
given size to the other through the chat window (Ctrl+Enter, the file
dialog, Yes in the prompt), as in the end-to-end test. Prints the MB/s of
file data from the Yes to the saved file, and the memory of each client
(resident before the transfer, highest sampled during it, the peak of
its whole life, and resident 3 s after).

Usage: transfer_clients_bench.py PATH_TO_pellix-messenger [MEGABYTES]
(run by scripts/bench-transfer.sh under a virtual display)
"""
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e_support import open_chat, sign_in, wait_for  # noqa: E402
from file_transfer_e2e import FILE_NAME, Transfer, digest_of, offered_with_ctrl_enter_and_accepted  # noqa: E402


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sampler(threading.Thread):
    """The highest resident size of each process while it runs."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids = pids
        self.highest = {p: 0 for p in pids}
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for p in self.pids:
                self.highest[p] = max(self.highest[p], status_kb(p, "VmRSS"))
            time.sleep(0.02)


def main():
    binary = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    work = tempfile.mkdtemp(prefix="pellix-transfer-bench-")
    t = Transfer(binary, work, megabytes=megabytes)
    try:
        friend, t.friend_app, t.friend_frame = sign_in(t.friend_home, "friend", "friend")
        demo, t.demo_app, t.demo_frame = sign_in(t.demo_home, "demo", "demo")
        t.friend_chat = open_chat(t.friend_app, t.friend_frame, "demo")
        t.demo_chat = open_chat(t.demo_app, t.demo_frame, "friend")
        time.sleep(2)
        before = {p.pid: status_kb(p.pid, "VmRSS") for p in (demo, friend)}
        sampler = Sampler([demo.pid, friend.pid])
        sampler.start()
        offered_with_ctrl_enter_and_accepted(t)
        start = time.monotonic()
        processes = (("sender (demo)", demo.pid), ("receiver (friend)", friend.pid), ("server", t.run.server.pid))
        cpu_before = {pid: cpu_seconds(pid) for _, pid in processes}
        target = os.path.join(t.friend_home.path, "Documents", "PellixMessenger", "files", FILE_NAME)
        # Looked for every 10 ms: the general wait's 200 ms steps would be a
        # large part of a transfer that takes a few seconds.
        wait_for("the saved file", lambda: os.path.exists(target), limit=1800, step=0.01)
        seconds = time.monotonic() - start
        cpu = {pid: cpu_seconds(pid) - cpu_before[pid] for _, pid in processes}
        sampler.stop.set()
        sampler.join()
        peak = {p.pid: status_kb(p.pid, "VmHWM") for p in (demo, friend)}
        time.sleep(3)
        after = {p.pid: status_kb(p.pid, "VmRSS") for p in (demo, friend)}
        same = digest_of(target) == t.digest
        mb = t.size / (1 << 20)
        print("file: %.0f MB, %.2f s from Yes to the saved file: %.1f MB/s of file data%s"
              % (mb, seconds, mb / seconds, "" if same else "  (THE SAVED FILE DIFFERS)"))
        for name, proc in (("sender (demo)", demo), ("receiver (friend)", friend)):
            print("%-18s RSS before %.1f MB, highest during %.1f MB, peak of its life %.1f MB, 3 s after %.1f MB"
                  % (name, before[proc.pid] / 1024, sampler.highest[proc.pid] / 1024, peak[proc.pid] / 1024,
                     after[proc.pid] / 1024))
        print("CPU during the transfer: " + ", ".join("%s %.1f s" % (name, cpu[pid]) for name, pid in processes))
        return 0 if same else 1
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
