#!/usr/bin/env python3
"""End-to-end tests: the real program on its own Xvfb server, driven with xdotool.

Each test starts a fresh X server on a free display and a fresh program, with
HOME and the XDG folders inside one temporary folder below /tmp, and removes
all of it again, whatever happens. There is no window manager, so the window's
client area sits exactly where the program puts the window, and closing is
done the way a window manager's close box does it: a WM_DELETE_WINDOW message.

Run: tarvek_e2e.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from xharness import TIMEOUT, Screen, XConnection, XServer, die_with_parent, make_root, \
    private_environment, stop_process, wait_until

CAPTION = " " * 63 + "Тарвек"
BOX_CAPTION = "Тарвек"
WINDOW_POS = (232, 114)
CLIENT_SIZE = (572, 458)
SOURCE_LIST = (16, 40)       # DirectoryListBox1, top-left in the client area
DESTINATION_LIST = (384, 40)  # DirectoryListBox2
START_NUMBER_BOX = (256, 376, 65, 21)  # Edit2
BUTTON = (224, 408, 120, 29)           # Image3

# Qt's type-ahead forgets what was typed after 400 ms; a new folder name must
# not be read as the continuation of the last one.
TYPE_AHEAD_PAUSE = 0.6

PROGRAM = None
ARTIFACTS = None


class Session:
    """One temporary folder, one X server and one run of the program in them."""

    SCREEN_SIZE = "1024x768"

    def __init__(self, name):
        self.name = name
        self.root = make_root()
        self.xserver = None
        self.pixel_reader = None
        self.program = None
        self.program_log = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        self.env = private_environment(self.root)
        self.xserver = XServer(self.env, os.path.join(self.root, "xvfb.log"), self.SCREEN_SIZE)
        self.env["DISPLAY"] = self.xserver.display

    def start_program(self):
        self.program_log = open(os.path.join(self.root, "program.log"), "wb")
        self.program = subprocess.Popen(
            [PROGRAM], cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
            stdout=self.program_log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        return self.find_window(CAPTION)

    def close(self):
        if self.program is not None:
            stop_process(self.program)
            self.program_log.close()
            self.keep_log("program.log")
        if self.pixel_reader is not None:
            self.pixel_reader.close()
        if self.xserver is not None:
            self.xserver.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def keep_log(self, name):
        path = os.path.join(self.root, name)
        if ARTIFACTS and os.path.exists(path) and os.path.getsize(path) > 0:
            shutil.copyfile(path, os.path.join(ARTIFACTS, f"e2e-{self.name}-{name}"))

    def make_folder(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def make_file(self, relative, contents):
        path = os.path.join(self.root, relative)
        with open(path, "wb") as file:
            file.write(contents)
        return path

    # X tools

    def run(self, *command, check=True):
        result = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
        return result

    def xdotool(self, *arguments):
        return self.run("xdotool", *arguments).stdout.decode()

    def visible_windows(self, caption):
        # xdotool matches an extended regular expression on the window's name.
        result = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{caption}$", check=False)
        return [int(line) for line in result.stdout.split()]

    def find_window(self, caption):
        def found():
            self.assert_running()
            windows = self.visible_windows(caption)
            return windows[0] if len(windows) == 1 else None
        return wait_until(f"one window captioned {caption.strip()!r}", found)

    def assert_running(self):
        if self.program.poll() is not None:
            raise AssertionError(f"the program ended early with exit code {self.program.returncode}")

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", str(window), str(x), str(y))
        self.xdotool("click", "1")

    def type_text(self, text):
        # The keys queue up at the server in order however fast they come, so
        # xdotool's own pace between them is enough.
        self.xdotool("type", text)

    def key(self, name):
        self.xdotool("key", name)

    def property_text(self, window, name):
        output = self.run("xprop", "-id", str(window), name).stdout.decode()
        start, end = output.find('"'), output.rfind('"')
        if start < 0 or end <= start:
            raise AssertionError(f"{name} not set: {output.strip()}")
        return output[start + 1:end]

    def geometry(self, window):
        values = {}
        for line in self.run("xwininfo", "-id", str(window)).stdout.decode().splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def screenshot(self, file_name, window="root"):
        if not ARTIFACTS or shutil.which("import") is None:
            return
        self.run("import", "-window", str(window), os.path.join(ARTIFACTS, file_name))

    def list_pixels(self, window, list_corner):
        """The folder list's box as the X server shows it, once two looks a
        moment apart agree, so a repaint under way is not taken for the result."""
        left, top = list_corner
        if self.pixel_reader is None:
            self.pixel_reader = Screen(self.xserver.display)
        def look():
            return self.pixel_reader.window_pixels(window, left, top, 169, 99)
        last = look()
        def settled():
            nonlocal last
            time.sleep(0.1)
            now = look()
            same, last = now == last, now
            return now if same else None
        return wait_until("the folder list to settle", settled)

    # What a person does

    def enter_folder(self, window, list_corner, folder):
        """Clicks into a folder list at its top row (C:\\ while the list is at the
        root) and walks down to folder one level at a time: type the name's start,
        Enter. Entering a folder rebuilds the list's rows, which is what tells
        that the level was entered; the copies the tests wait for tell that it
        was the right one."""
        self.click(window, list_corner[0] + 40, list_corner[1] + 6)
        self.walk_down(window, list_corner, folder)

    def walk_down(self, window, list_corner, folder):
        """In the folder list that has the focus, walks down to folder one
        level at a time by keys: the name's start, then Return."""
        path = ""
        for part in (part for part in folder.split("/") if part):
            path += "/" + part
            time.sleep(TYPE_AHEAD_PAUSE)
            self.type_text(part)
            before = self.list_pixels(window, list_corner)
            self.key("Return")
            wait_until(f"the folder list to enter {path}",
                       lambda: self.list_pixels(window, list_corner) != before)

    def set_start_number(self, window, text):
        left, top, width, height = START_NUMBER_BOX
        self.click(window, left + width // 2, top + height // 2)
        self.key("ctrl+a")
        self.type_text(text)

    def click_button(self, window):
        left, top, width, height = BUTTON
        self.click(window, left + width // 2, top + height // 2)


def folder_contents(folder):
    """What stands in folder, name by name. A file the program removes or
    renames while the folder is read is not there any more."""
    contents = {}
    for name in os.listdir(folder):
        try:
            with open(os.path.join(folder, name), "rb") as file:
                contents[name] = file.read()
        except FileNotFoundError:
            continue
    return contents


class TarvekTest(unittest.TestCase):
    def setUp(self):
        self.session = Session(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.close)
        self.window = self.session.start_program()

    def prepare_run(self):
        self.sources = {"a.txt": b"first file\n", "b.txt": b"second file\n", "c.txt": b"third\0file"}
        self.source = self.session.make_folder("src")
        self.destination = self.session.make_folder("dst")
        for name, contents in self.sources.items():
            self.session.make_file(os.path.join("src", name), contents)
        self.session.enter_folder(self.window, SOURCE_LIST, self.source)
        self.session.enter_folder(self.window, DESTINATION_LIST, self.destination)

    def expected_copies(self, first):
        return {f"Zandrels_collections{first + i:05d}.Jpg": self.sources[name]
                for i, name in enumerate(sorted(self.sources))}

    def wait_for_copies(self, expected):
        wait_until(f"{len(expected)} copies in the destination",
                   lambda: len(os.listdir(self.destination)) >= len(expected))
        # The run writes in one go; a moment more shows any copy too many.
        time.sleep(0.3)
        self.assertEqual(folder_contents(self.destination), expected)
        self.assertEqual(folder_contents(self.source), self.sources)


class TestWindow(TarvekTest):
    def test_place_size_and_caption(self):
        session = self.session
        self.assertEqual(session.geometry(self.window), WINDOW_POS + CLIENT_SIZE)
        self.assertEqual(session.property_text(self.window, "_NET_WM_NAME"), CAPTION)
        # The dialog frame: the window manager is told the one size it may have.
        hints = session.run("xprop", "-id", str(self.window), "WM_NORMAL_HINTS").stdout.decode()
        self.assertIn("minimum size: 572 by 458", hints)
        self.assertIn("maximum size: 572 by 458", hints)
        time.sleep(0.5)
        session.screenshot("e2e-window-root.png")
        session.screenshot("e2e-window.png", self.window)

    def test_closing_ends_the_program_with_exit_code_0(self):
        session = self.session
        connection = XConnection(session.xserver.display)
        try:
            connection.send_delete_window(self.window)
        finally:
            connection.close()
        try:
            code = session.program.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its window was closed")
        self.assertEqual(code, 0)
        self.assertEqual(session.visible_windows(CAPTION), [])


class TestNumberedRun(TarvekTest):
    def test_copies_every_file_under_its_numbered_name(self):
        self.prepare_run()
        self.session.set_start_number(self.window, "7")
        self.session.click_button(self.window)
        self.wait_for_copies(self.expected_copies(7))

    def test_bad_start_number_shows_the_error_box_and_copies_nothing(self):
        session = self.session
        self.prepare_run()
        session.set_start_number(self.window, "abc")
        session.click_button(self.window)
        box = session.find_window(BOX_CAPTION)
        self.assertNotEqual(box, self.window)
        time.sleep(0.3)
        session.screenshot("e2e-error-box.png", box)
        self.assertEqual(os.listdir(self.destination), [])

        session.xdotool("windowfocus", "--sync", str(box))
        session.key("Return")
        wait_until("the error box to close", lambda: session.visible_windows(BOX_CAPTION) == [])
        session.assert_running()
        self.assertEqual(os.listdir(self.destination), [])

        # The window goes on: a good number now runs the copy.
        session.set_start_number(self.window, "7")
        session.click_button(self.window)
        self.wait_for_copies(self.expected_copies(7))


def main(doc=__doc__):
    """The command line every end-to-end script takes; doc is the script's own."""
    global PROGRAM, ARTIFACTS
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    if options.artifacts:
        ARTIFACTS = os.path.abspath(options.artifacts)
        os.makedirs(ARTIFACTS, exist_ok=True)
    # CTest ends a test that runs too long with SIGTERM: let the clean-up run.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
