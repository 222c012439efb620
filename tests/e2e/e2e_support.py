"""What the end-to-end tests share: a server with client homes, waiting, and
finding things in the accessibility tree (AT-SPI) of a running client."""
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
TESTS_DIR = os.path.dirname(HERE)
SERVER_DIR = os.path.join(TESTS_DIR, "server")
SUPPORT_DIR = os.path.join(TESTS_DIR, "support")

DEV_SERVER_NAME = "Pellix Dev Server"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, limit=30.0, step=0.2):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        found = predicate()
        if found:
            return found
        time.sleep(step)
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


def showing(app, roles, name):
    """The shown node below `app` with one of `roles` and this name."""
    return find(app, lambda n: role(n) in roles and n.name == name and n.getState().contains(pyatspi.STATE_SHOWING))


def point_at(node):
    """Without a window manager the keyboard follows the pointer."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, pyatspi.MOUSE_ABS)


def press_keys(*keycodes):
    """Presses the keys (X key codes) in order and lets them go in reverse order."""
    for k in keycodes:
        pyatspi.Registry.generateKeyboardEvent(k, None, pyatspi.KEY_PRESS)
    for k in reversed(keycodes):
        pyatspi.Registry.generateKeyboardEvent(k, None, pyatspi.KEY_RELEASE)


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


def item_texts(table):
    """The texts of the cells of a list (a table on AT-SPI), in order."""
    texts = []
    try:
        for i in range(table.childCount):
            cell = table.getChildAtIndex(i)
            if cell is not None and role(cell) == "table cell":
                texts.append(cell.name or "")
    except Exception:
        return []
    return texts


def main_window_title(user, server=DEV_SERVER_NAME):
    return "Pellix Messenger \u2013 %s \u2013 connected to %s" % (user, server)


class Home:
    """One client's throw-away home: its own settings and its own restore
    port, so that several clients can run side by side."""

    def __init__(self, run, name):
        self.run = run
        self.path = os.path.join(run.work, name)
        self.env = dict(os.environ, HOME=self.path,
                        XDG_CONFIG_HOME=os.path.join(self.path, ".config"),
                        PELLIX_RESTORE_PORT=str(free_port()), **run.client_env)
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger"))

    def write_settings(self, settings):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger", "user_settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)

    def start_client(self, *args, output=None):
        """Starts the client; with `output` its console (standard output and
        error) is appended to that file."""
        out = open(output, "ab") if output else None
        try:
            proc = subprocess.Popen([self.run.binary] + list(args), cwd=self.run.work, env=self.env,
                                    stdout=out, stderr=subprocess.STDOUT if out else None)
        finally:
            if out:
                out.close()
        self.run.procs.append(proc)
        return proc

    def settings_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger", "user_settings.json")

    def log_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "PellixMessenger", "logs", "pellix_client.log")


class Run:
    """A server and a client home for one scenario: the development server,
    or with `scripted` the scripted server, which the test steers. With
    `record` the development server appends every line a client writes to
    that file. With `update_feed` (the client's version tag) the development
    server also serves an update feed announcing the next release, which
    client.conf names and the clients trust through the test CA."""

    def __init__(self, binary, scripted=False, record=None, console=None, update_feed=None):
        self.binary = binary
        self.client_env = {}
        self.console = console  # where the server's console goes (its codes, for one)
        self.work = tempfile.mkdtemp(prefix="pellix-e2e-")
        self.procs = []
        self.control = None
        certs = os.path.join(self.work, "certs")
        subprocess.run(["bash", os.path.join(SERVER_DIR, "make_certs.sh"), certs], check=True,
                       stdout=subprocess.DEVNULL)
        mode = ["--scripted", "--exit-on-stdin-eof"] if scripted else [
            "--dev", os.path.join(SERVER_DIR, "dev_accounts.json")]
        if record:
            mode += ["--record", record]
        if update_feed:
            mode += ["--update-feed", update_feed]
        self.server_argv = [sys.executable, os.path.join(SERVER_DIR, "pellix_server.py")] + mode + [
            "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")]
        self.server, ports = self._start_server(self.server_argv)
        self.port = ports["port"]
        if scripted:
            self.control = socket.create_connection(("127.0.0.1", ports["control"]))
            self.control_file = self.control.makefile("rw", encoding="utf-8")
        name = "Scripted" if scripted else DEV_SERVER_NAME
        with open(os.path.join(self.work, "client.conf"), "w") as f:
            f.write("[server]\nname = %s\nhost = localhost\nport = %d\ncafile = %s\n"
                    % (name, ports["port"], os.path.join(certs, "ca.pem")))
            if update_feed:
                f.write("[updates]\nfeed_url = %s\n" % ports["update_feed"])
                self.client_env["PELLIX_UPDATE_CA_FILE"] = os.path.join(certs, "ca.pem")
        self.update_feed = ports.get("update_feed")
        self.home = Home(self, "home")
        self.env = self.home.env

    def _start_server(self, argv):
        err = open(self.console, "ab") if self.console else None
        try:
            server = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, text=True)
        finally:
            if err:
                err.close()
        self.procs.append(server)
        return server, json.loads(server.stdout.readline())

    def stop_server(self):
        """The server goes away: its process ends and every connection drops."""
        self.server.terminate()
        self.server.wait(10)

    def start_server_again(self):
        """A new server process on the same port."""
        self.server, _ = self._start_server(self.server_argv + ["--port", str(self.port)])

    def new_home(self, name):
        return Home(self, name)

    def command(self, **cmd):
        """One command to the scripted server's control port."""
        self.control_file.write(json.dumps(cmd) + "\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline())

    def write_settings(self, settings):
        self.home.write_settings(settings)

    def start_client(self, *args, output=None):
        return self.home.start_client(*args, output=output)

    def start_helper(self, argv):
        """A helper program that prints "ready" once it serves; ends when
        its standard input closes (or at close())."""
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(proc)
        first = proc.stdout.readline().strip()
        if first != "ready":
            raise AssertionError("%s did not start (%r)" % (os.path.basename(argv[1]), first))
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


def fill_login(dialog, user, password):
    """Types the user name and password into the login dialog and presses Login."""
    find(dialog, lambda n: role(n) == "text" and n.name == "Username").queryEditableText().setTextContents(user)
    find(dialog, lambda n: role(n) == "password text").queryEditableText().setTextContents(password)
    find(dialog, lambda n: role(n) == "push button" and n.name == "Login").queryAction().doAction(0)


def sign_in(home, user, password):
    """Starts a client in `home` and signs in through the login dialog;
    returns the process, its accessible application and its main window."""
    client = home.start_client()
    app = wait_for("the client of %s on the accessibility bus" % user, lambda: client_app(client.pid))
    dialog = login_dialog(app)
    wait_for("the welcome preview", lambda: find(dialog, lambda n: role(n) == "label" and
                                                 "Server status: Online" in (n.name or "")))
    fill_login(dialog, user, password)
    title = main_window_title(user)
    frame = wait_for("the main window of " + user,
                     lambda: find(app, lambda n: role(n) == "frame" and n.name == title))
    return client, app, frame


def conversation(window):
    """The rows of a chat window's history list."""
    table = find(window, lambda n: role(n) == "table" and n.name == "Conversation")
    return item_texts(table) if table is not None else []


def open_chat(app, frame, contact):
    """Selects `contact` in the contact list and presses its Start Chat button."""
    table = wait_for("the contact list", lambda: find(frame, lambda n: role(n) == "table" and n.name == "Contacts"))

    def row_number():
        # The rows are redrawn while presence and messages arrive; a slow
        # client may not have listed the contact yet.
        try:
            names = [table.getChildAtIndex(i).name or "" for i in range(table.childCount)]
        except Exception:
            return None
        return next((i + 1 for i, name in enumerate(names) if name.startswith(contact + "  |  ")), None)

    index = wait_for("the row of %s in the contact list" % contact, row_number) - 1
    table.querySelection().selectChild(index)
    start = wait_for("the Start Chat button for " + contact, lambda: find(
        frame, lambda n: role(n) == "push button" and n.name == "Start Chat with " + contact))
    start.queryAction().doAction(0)
    return wait_for("the chat window with " + contact, lambda: find(
        app, lambda n: role(n) in ("dialog", "frame") and n.name == "Chat with " + contact and
        n.getState().contains(pyatspi.STATE_SHOWING)))


def message_box(window):
    return find(window, lambda n: role(n) == "text" and n.name == "Type message")


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def recorded_with(path, **fields):
    """The recorded lines in `path` that have these members, in order."""
    return [o for o in read_jsonl(path) if all(o.get(k) == v for k, v in fields.items())]


def run_steps(name, steps, state):
    """Runs the steps of a scenario in order on `state`, printing each
    result; stops at the first failure, since later steps build on earlier
    ones. Returns the exit code."""
    for step in steps:
        try:
            step(state)
        except AssertionError as exc:
            print("%s: %s FAILED: %s" % (name, step.__name__, exc))
            return 1
        print("%s: %s passed" % (name, step.__name__))
    return 0
