"""The X side of the end-to-end tests and the start-up benchmark: a private
Xvfb server, a private environment for the programs run on it, and a minimal
X protocol client for what no Debian tool does without a window manager."""

import ctypes
import os
import select
import signal
import socket
import struct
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
    return tempfile.mkdtemp(prefix="tarvek-e2e-", dir="/tmp")


class XServer:
    """An Xvfb server on the first free display, found by the server itself
    (-displayfd), so parallel runs and a developer's own displays never clash."""

    def __init__(self, env, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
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
    """Just enough of the X protocol, over the server's local socket, to close
    a window as a window manager's close box does and to see windows being
    mapped: xdotool of Debian 12 has no windowclose, and wmctrl -c only asks a
    window manager, which these runs do not have."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        number = display.lstrip(":").split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        status, _, _, _, extra = struct.unpack("<BBHHH", self._receive(8))
        setup = self._receive(extra * 4)
        if status != 1:
            self.sock.close()
            raise AssertionError(f"the X server refused the connection (status {status})")
        vendor_length, = struct.unpack_from("<H", setup, 16)
        formats = setup[21]
        screen = 32 + vendor_length + (-vendor_length) % 4 + 8 * formats
        self.root, = struct.unpack_from("<I", setup, screen)
        self.events = []

    def close(self):
        self.sock.close()

    def _receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise AssertionError("the X server closed the connection")
            data += chunk
        return data

    def _reply(self):
        """The next reply; events that come first are kept for next_event."""
        while True:
            packet = self._receive(32)
            if packet[0] == 0:
                raise AssertionError(f"X error {packet[1]}")
            if packet[0] == 1:
                extra, = struct.unpack_from("<I", packet, 4)
                return packet + self._receive(extra * 4)
            self.events.append(packet)

    def _round_trip(self):
        # GetInputFocus: its reply comes after any error the requests before it caused.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self._reply()

    def intern_atom(self, name):
        data = name.encode()
        padding = (-len(data)) % 4
        self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(data) + padding) // 4, len(data))
                          + data + b"\0" * padding)
        return struct.unpack_from("<I", self._reply(), 8)[0]

    def send_delete_window(self, window):
        protocols = self.intern_atom("WM_PROTOCOLS")
        delete = self.intern_atom("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        # An empty event mask sends the event to the client that made the window.
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self._round_trip()

    def watch_top_level_windows(self):
        """From now on, next_event sees the root's children being mapped."""
        self.sock.sendall(struct.pack("<BxHIII", 2, 4, self.root, 0x800, self.SUBSTRUCTURE_NOTIFY_MASK))
        self._round_trip()

    def next_map(self, timeout):
        """Waits for the next top-level window that is mapped and is not an
        override-redirect one (a tooltip or a menu): the window's id."""
        deadline = time.monotonic() + timeout
        while True:
            if self.events:
                packet = self.events.pop(0)
            else:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("no window was mapped in time")
                self.sock.settimeout(remaining)
                try:
                    packet = self._receive(32)
                finally:
                    self.sock.settimeout(TIMEOUT)
                if packet[0] == 0:
                    raise AssertionError(f"X error {packet[1]}")
            if packet[0] & 0x7F == self.MAP_NOTIFY and not packet[12]:
                return struct.unpack_from("<I", packet, 8)[0]
