"""The X side of the end-to-end tests and the start-up benchmark: a private
Xvfb server, a private environment for the programs run on it, and, through
python3-xlib, what no Debian tool does without a window manager."""

import ctypes
import os
import re
import select
import signal
import subprocess
import tempfile
import time

# Longer than any wait a healthy run needs, short enough that a broken one
# fails well inside CTest's timeout.
TIMEOUT = 15.0


def die_with_parent():
    """Runs in each child before exec: the kernel kills the child when the
    script dies, even by SIGKILL, so no server or program is left behind."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_until(what, condition, timeout=TIMEOUT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop_and_wait(pid, timeout=TIMEOUT):
    """Sends SIGSTOP to pid and returns once every thread of the process has
    stopped. kill returns once the signal is sent, and only one thread is
    woken to act on it: on a busy machine the others of a multi-threaded
    server go on answering for a while. The threads' states are read from
    /proc, so the process need not be a child of this one."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as file:
            process = f"{file.read().strip()} (pid {pid})"
    except OSError:
        process = f"process {pid}"
    try:
        os.kill(pid, signal.SIGSTOP)
    except ProcessLookupError:
        raise AssertionError(f"{process} is gone: there is nothing to stop") from None
    deadline = time.monotonic() + timeout
    # A thread may start another just before it stops, after the listing was
    # read; the new one stops too, and a second look, listed after every
    # thread of the first was seen stopped, finds it.
    stopped_looks = 0
    while True:
        states = []
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            tasks = []
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/stat", "rb") as file:
                    stat = file.read()
            except (FileNotFoundError, ProcessLookupError):
                continue
            # The state follows the command name, which is in parentheses
            # and may itself hold any character.
            states.append(chr(stat[stat.rindex(b")") + 2]))
        running = sum(1 for state in states if state not in "TtZX")
        stopped = sum(1 for state in states if state in "Tt")
        if running + stopped == 0:
            raise AssertionError(f"{process} ended instead of stopping")
        if running == 0:
            stopped_looks += 1
            if stopped_looks == 2:
                return
            continue
        stopped_looks = 0
        if time.monotonic() > deadline:
            raise AssertionError(
                f"{process}: {running} of {running + stopped} threads still ran {timeout:.0f} s after SIGSTOP")
        time.sleep(0.001)


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def private_environment(root):
    """The environment for X clients started below root: HOME, the XDG folders
    and TMPDIR all inside it, so nothing reads or writes a developer's own."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    scratch = os.path.join(root, "tmp")
    for folder in (home, runtime, scratch):
        os.makedirs(folder, exist_ok=True)
    os.chmod(runtime, 0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "TMPDIR": scratch,
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
        "QT_ACCESSIBILITY": "0",
        "NO_AT_BRIDGE": "1",
    }
    # A sanitizer build keeps the options its test run was given, and leaks
    # that the system libraries keep for the process's life are not counted.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    leaks = os.environ.get("LSAN_OPTIONS", "")
    if "suppressions=" not in leaks:
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        leaks = (leaks + ":" if leaks else "") + "suppressions=" + suppressions
    env["LSAN_OPTIONS"] = leaks
    return env


def make_root():
    # Short: the folder walk types every name of the path into the lists.
    return tempfile.mkdtemp(prefix="e2e-", dir="/tmp")


class XServer:
    """An Xvfb server on the first free display, found by the server itself
    (-displayfd), so parallel runs and a developer's own displays never clash."""

    def __init__(self, env, log_path, size="1024x768"):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL,
                stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        finally:
            os.close(write_end)
        try:
            self.display = ":" + self._read_display(read_end)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def _read_display(self, fd):
        text = b""
        deadline = time.monotonic() + TIMEOUT
        while not text.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise AssertionError("Xvfb did not report its display")
            chunk = os.read(fd, 64)
            if not chunk:
                raise AssertionError("Xvfb ended before it reported its display")
            text += chunk
        return text.decode().strip()

    def stop(self):
        stop_process(self.process)
        self.log.close()


class XConnection:
    """What no Debian tool does without a window manager, through python3-xlib:
    close a window as a window manager's close box does (xdotool of Debian 12
    has no windowclose, and wmctrl -c only asks a window manager) and see
    top-level windows being mapped."""

    def __init__(self, display):
        xlib = import_xlib()
        self._x = xlib.X
        self._event = xlib.protocol.event
        self.display = xlib.display.Display(display)
        self.root = self.display.screen().root

    def close(self):
        self.display.close()

    def send_delete_window(self, window):
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        target = self.display.create_resource_object("window", window)
        message = self._event.ClientMessage(window=target, client_type=protocols,
                                            data=(32, [delete, self._x.CurrentTime, 0, 0, 0]))
        # An empty event mask sends the event to the client that made the window.
        target.send_event(message, event_mask=0)
        self.display.sync()

    def watch_top_level_windows(self):
        """From now on, next_map sees the root's children being mapped."""
        self.root.change_attributes(event_mask=self._x.SubstructureNotifyMask)
        self.display.sync()

    def next_map(self, timeout):
        """Waits for the next top-level window that is mapped and is not an
        override-redirect one (a tooltip or a menu): the window's id."""
        deadline = time.monotonic() + timeout
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == self._x.MapNotify and not event.override:
                    return event.window.id
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no window was mapped in time")
            select.select([self.display.fileno()], [], [], remaining)


def import_xlib():
    """python3-xlib from Debian's own packages, also when the interpreter that
    runs the tests is another one (a developer's pyenv, say)."""
    try:
        import Xlib  # noqa: F401
    except ImportError:
        import sys
        sys.path.append("/usr/lib/python3/dist-packages")
    import Xlib.display
    import Xlib.error
    import Xlib.protocol
    import Xlib.X
    import Xlib.Xatom
    import Xlib.Xutil
    return Xlib


class WindowManager:
    """openbox on the private server: it frames, focuses and pings windows as
    every desktop does. Ready once it has claimed the root window."""

    def __init__(self, env, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        try:
            wait_until("openbox to manage the screen", lambda: self._running(env))
        except BaseException:
            self.stop()
            raise

    def _running(self, env):
        if self.process.poll() is not None:
            raise AssertionError(f"openbox ended with exit code {self.process.returncode}")
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                capture_output=True, timeout=TIMEOUT)
        return b"window id" in result.stdout

    def stop(self):
        stop_process(self.process)
        self.log.close()


class SessionBus:
    """A private D-Bus session bus; its address goes into the environment of
    the programs started afterwards."""

    def __init__(self, env):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        ready = select.select([self.process.stdout], [], [], TIMEOUT)[0]
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if not line:
            self.stop()
            raise AssertionError("dbus-daemon did not report its address")
        self.address = line

    def stop(self):
        stop_process(self.process)
        self.process.stdout.close()


class BusMonitor:
    """dbus-monitor writing the messages that MATCH picks on a bus to a log."""

    MATCH = ""

    def __init__(self, env, address, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["dbus-monitor", "--address", address, self.MATCH], env=env, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        # dbus-monitor prints the NameAcquired signal of its own connection first.
        wait_until("dbus-monitor to connect", lambda: os.path.getsize(log_path) > 0)

    def stop(self):
        stop_process(self.process)
        self.log.close()

    def text(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as file:
            return file.read()


class LauncherMonitor(BusMonitor):
    """dbus-monitor watching the launcher-entry signals on a bus; signals()
    gives each Update as (time, object path, app URI, properties)."""

    MATCH = "type='signal',interface='com.canonical.Unity.LauncherEntry'"

    def signals(self):
        lines = self.text().splitlines()
        found = []
        current = None
        key = None
        for line in lines:
            text = line.strip()
            if line.startswith("signal "):
                current = None
                if "member=Update" in line and "interface=com.canonical.Unity.LauncherEntry" in line:
                    fields = dict(part.split("=", 1) for part in line.split() if "=" in part)
                    current = {"time": float(fields["time"]), "path": fields["path"].rstrip(";"),
                               "uri": None, "properties": {}}
                    found.append(current)
            elif current is None:
                continue
            elif text.startswith("string ") and current["uri"] is None:
                current["uri"] = text[len("string "):].strip('"')
            elif text.startswith("string "):
                key = text[len("string "):].strip('"')
            elif text.startswith("variant") and key is not None:
                kind, _, value = text[len("variant"):].strip().partition(" ")
                if kind == "double":
                    current["properties"][key] = float(value)
                elif kind == "boolean":
                    current["properties"][key] = value == "true"
                key = None
        return found


class NotificationServer:
    """dunst, a real notification server, on a private bus and X server;
    ready once it owns org.freedesktop.Notifications. stop_answering() and
    answer_again() hold it with SIGSTOP, as a server that hangs."""

    NAME = "org.freedesktop.Notifications"

    def __init__(self, env, log_path):
        self.env = env
        self.log = open(log_path, "wb")
        config = os.path.join(env["HOME"], "dunstrc")
        with open(config, "w", encoding="utf-8") as file:
            file.write("[global]\n    markup = full\n")
        self.process = subprocess.Popen(
            ["dunst", "-config", config], env=env, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        try:
            wait_until("dunst to own the notification service", self._owns_name)
        except BaseException:
            self.stop()
            raise

    def _owns_name(self):
        if self.process.poll() is not None:
            raise AssertionError(f"dunst ended with exit code {self.process.returncode}")
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + self.NAME],
            env=self.env, capture_output=True, timeout=TIMEOUT)
        return b"boolean true" in result.stdout

    def stop_answering(self):
        """Holds the server once it has answered every call made before:
        dunst answers in order, so its answer to a call of its own comes
        after those."""
        subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=" + self.NAME, "/org/freedesktop/Notifications",
             self.NAME + ".GetServerInformation"],
            env=self.env, capture_output=True, timeout=TIMEOUT, check=True)
        stop_and_wait(self.process.pid)

    def answer_again(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)
        stop_process(self.process)
        self.log.close()


class NotifyMonitor(BusMonitor):
    """dbus-monitor watching the calls of Notify on a bus; calls() gives the
    arguments of each as a dict: app, replaces, icon, summary, body, hints."""

    MATCH = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
    VALUE = re.compile(r'^\s*(?:variant\s+)?(string|uint32|int32|byte) ("(?:[^"]|"(?!\n))*"|\S+)\n?', re.M)

    def calls(self):
        text = self.text()
        found = []
        for block in re.split(r"^(?=method call |signal |method return |error )", text, flags=re.M):
            if not block.startswith("method call ") or "member=Notify" not in block.splitlines()[0]:
                continue
            body = block.split("\n", 1)[1] if "\n" in block else ""
            values = [value.strip('"') if kind == "string" else int(value)
                      for kind, value in self.VALUE.findall(body)]
            # app, replaces id, icon, summary, body, then the hints' keys and values, then the timeout
            hints = dict(zip(values[5:-1:2], values[6:-1:2]))
            found.append({"app": values[0], "replaces": values[1], "icon": values[2], "summary": values[3],
                          "body": values[4], "hints": hints, "timeout": values[-1]})
        return found


class Pinger:
    """Sends _NET_WM_PING to a window every interval seconds, as a window
    manager does, and times every answer (the client sends the message back
    to the root window). Runs on its own connection and thread."""

    def __init__(self, display, window, interval=0.1):
        import threading
        xlib = import_xlib()
        self._xlib = xlib
        self._display = xlib.display.Display(display)
        self._window = window
        self._interval = interval
        self._sent = {}
        self.answers = []      # (sent at, seconds until the answer)
        self._stop = threading.Event()
        root = self._display.screen().root
        # Qt sends the answer to the root with the structure-notify mask (and the
        # substructure-redirect one only a window manager may select).
        root.change_attributes(event_mask=xlib.X.StructureNotifyMask | xlib.X.SubstructureNotifyMask)
        self._protocols = self._display.intern_atom("WM_PROTOCOLS")
        self._ping = self._display.intern_atom("_NET_WM_PING")
        self._display.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _send(self, stamp):
        xlib = self._xlib
        target = self._display.create_resource_object("window", self._window)
        event = xlib.protocol.event.ClientMessage(
            window=target, client_type=self._protocols,
            data=(32, [self._ping, stamp, self._window, 0, 0]))
        target.send_event(event, event_mask=0)
        self._display.flush()
        self._sent[stamp] = time.monotonic()

    def _run(self):
        stamp = 1000
        next_ping = time.monotonic()
        fd = self._display.fileno()
        while not self._stop.is_set():
            now = time.monotonic()
            if now >= next_ping:
                stamp += 1
                self._send(stamp)
                next_ping += self._interval
            while self._display.pending_events():
                event = self._display.next_event()
                if event.type == self._xlib.X.ClientMessage and event.client_type == self._protocols:
                    _, values = event.data
                    if values[0] == self._ping and values[1] in self._sent:
                        sent = self._sent.pop(values[1])
                        self.answers.append((sent, time.monotonic() - sent))
            select.select([fd], [], [], max(0.0, next_ping - time.monotonic()))

    def stop(self):
        """Stops pinging; returns the pings never answered, with their age.
        Stopping again does nothing more."""
        if self._stop.is_set():
            return []
        self._stop.set()
        self._thread.join()
        now = time.monotonic()
        unanswered = [(sent, now - sent) for sent in self._sent.values()]
        self._display.close()
        return unanswered


class Screen:
    """Reads pixels and puts plain windows on the server, on a connection of its own."""

    def __init__(self, display):
        self._xlib = import_xlib()
        self._display = self._xlib.display.Display(display)
        self._screen = self._display.screen()

    def close(self):
        try:
            self._display.close()
        except self._xlib.error.ConnectionClosedError:
            pass    # closed already, or the server has gone

    def pixels(self, x, y, width, height):
        image = self._screen.root.get_image(x, y, width, height, self._xlib.X.ZPixmap, 0xFFFFFFFF)
        return bytes(image.data)

    def cover(self, x, y, width, height, colour=0xFF00FF):
        """Maps an override-redirect window of one colour over the area, so
        that taking it away exposes what lay below; returns the window."""
        window = self._screen.root.create_window(
            x, y, width, height, 0, self._screen.root_depth,
            background_pixel=colour, override_redirect=True)
        window.map()
        self._display.sync()
        return window

    def panel(self, edge, thickness):
        """Maps a dock window along the bottom or top edge that reserves its
        strip (_NET_WM_STRUT_PARTIAL), as a desktop's panel does; returns it."""
        width, height = self._screen.width_in_pixels, self._screen.height_in_pixels
        y = height - thickness if edge == "bottom" else 0
        window = self._screen.root.create_window(0, y, width, thickness, 0, self._screen.root_depth,
                                                 background_pixel=0x404040)
        atom = self._display.intern_atom
        cardinal = self._xlib.Xatom.CARDINAL
        # left, right, top, bottom, then the start and end of each strip.
        strut = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
        if edge == "bottom":
            strut[3], strut[10], strut[11] = thickness, 0, width - 1
        else:
            strut[2], strut[8], strut[9] = thickness, 0, width - 1
        window.change_property(atom("_NET_WM_WINDOW_TYPE"), self._xlib.Xatom.ATOM, 32,
                               [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        window.change_property(atom("_NET_WM_STRUT_PARTIAL"), cardinal, 32, strut)
        window.change_property(atom("_NET_WM_STRUT"), cardinal, 32, strut[:4])
        # Placed where it asks, not where the window manager would put it.
        window.set_wm_normal_hints(flags=self._xlib.Xutil.USPosition | self._xlib.Xutil.PPosition, x=0, y=y)
        window.map()
        self._display.sync()
        return window

    def work_area(self):
        """The root window's _NET_WORKAREA for the first desktop, as (x, y, width, height)."""
        reply = self._screen.root.get_full_property(self._display.intern_atom("_NET_WORKAREA"),
                                                    self._xlib.Xatom.CARDINAL)
        return tuple(reply.value[:4]) if reply is not None and len(reply.value) >= 4 else None

    def window_pixels(self, window, x, y, width, height):
        """An area of a window, in the window's own coordinates, as the server shows it."""
        target = self._display.create_resource_object("window", window)
        image = target.get_image(x, y, width, height, self._xlib.X.ZPixmap, 0xFFFFFFFF)
        return bytes(image.data)

    def uncover(self, window):
        window.destroy()
        self._display.sync()

    def cursor_image(self):
        """The pointer's current shape as the server draws it."""
        if not getattr(self, "_xfixes_ready", False):
            # The server answers cursor requests only once the client has said
            # which version of the extension it speaks.
            self._display.xfixes_query_version()
            self._xfixes_ready = True
        reply = self._display.xfixes_get_cursor_image(self._screen.root)
        return (reply.width, reply.height, reply.xhot, reply.yhot, tuple(reply.cursor_image))
