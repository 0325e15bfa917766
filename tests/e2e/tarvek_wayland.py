#!/usr/bin/env python3
"""End-to-end tests of a Wayland session: weston nested in the private Xvfb
server through its X11 backend, with XWayland, as a new user's desktop runs.

Input goes where a person's would: xdotool moves the Xvfb pointer and types
on weston's output window, and weston hands it to its clients. Pictures are
taken of that output window, so they show what the compositor shows: its
frames, Qt's own title bar on native Wayland, tooltips and boxes.

Run: tarvek_wayland.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import re
import shutil
import subprocess
import time
import unittest

import tarvek_e2e
from tarvek_e2e import BUTTON, CAPTION, CLIENT_SIZE, DESTINATION_LIST, SOURCE_LIST, START_NUMBER_BOX, \
    Session, TarvekTest
from xharness import TIMEOUT, die_with_parent, stop_process, wait_until

OUTPUT_SIZE = (1024, 768)
WINDOW_COLOUR = (215, 228, 242)
BACKGROUND = (0x20, 0x20, 0x20)
# Where the frame's outer top-left corner stands on the screen.
WINDOW_PLACE = (232, 114)
BOX_TITLE = "Тарвек"
# Qt's own title bar on native Wayland: 30 pixels above the client area, the
# maximize button 49 pixels left of the frame's right edge, 3 pixels out.
QT_TITLE_HEIGHT = 30
QT_MAXIMIZE_BUTTON = (CLIENT_SIZE[0] + 3 - 40, -QT_TITLE_HEIGHT // 2)
TOOLTIP_COLOUR = (0xFF, 0xFF, 0xDC)

WESTON_CONFIG = """\
[core]
idle-time=0

[shell]
background-image=
background-color=0xff202020
panel-position=none
animation=none
startup-animation=none
focus-animation=none

[input-method]
path=
"""


class Picture:
    """One screenshot of weston's output as RGB rows."""

    def __init__(self, data, size):
        self.data = data
        self.width, self.height = size

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.data[offset:offset + 3])

    def find_run(self, colour, length):
        """The first point, row by row, where length pixels of colour start."""
        row_bytes = bytes(colour) * length
        for y in range(self.height):
            start = 3 * y * self.width
            found = self.data.find(row_bytes, start, start + 3 * self.width)
            while found >= 0 and (found - start) % 3:
                found = self.data.find(row_bytes, found + 1, start + 3 * self.width)
            if found >= 0:
                return ((found - start) // 3, y)
        return None

    def run_length(self, x, y, dx, dy, colour):
        length = 0
        while 0 <= x < self.width and 0 <= y < self.height and self.pixel(x, y) == colour:
            length += 1
            x += dx
            y += dy
        return length


def light(colour):
    return min(colour) >= 0xC0


class WestonSession(Session):
    """weston on the private Xvfb server; the program runs in the Wayland
    session, with WAYLAND_DISPLAY and XWayland's DISPLAY set, while the tools
    work on the Xvfb server that shows weston's output."""

    # A band right of and below weston's output window, where the pointer can
    # leave the window (see point_at).
    SCREEN_SIZE = f"{OUTPUT_SIZE[0] + 16}x{OUTPUT_SIZE[1] + 16}"

    def _start(self):
        self.weston = None
        if shutil.which("weston") is None or shutil.which("Xwayland") is None:
            raise unittest.SkipTest("weston and xwayland are not installed (scripts/install-deps adds them)")
        super()._start()
        config = os.path.join(self.root, "weston.ini")
        with open(config, "w", encoding="utf-8") as file:
            file.write(WESTON_CONFIG)
        self.weston_log_path = os.path.join(self.root, "weston.log")
        self.weston_log = open(self.weston_log_path, "wb")
        socket = "wayland-tarvek"
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", f"--socket={socket}",
             f"--width={OUTPUT_SIZE[0]}", f"--height={OUTPUT_SIZE[1]}", f"--config={config}"],
            env=self.env, cwd=self.root, stdin=subprocess.DEVNULL, stdout=self.weston_log,
            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        xwayland = wait_until("weston to start XWayland", self._xwayland_display)
        self.output = wait_until("weston's output window", self._output_window)
        self.session_env = dict(self.env, WAYLAND_DISPLAY=socket, DISPLAY=xwayland, XDG_SESSION_TYPE="wayland")
        del self.session_env["QT_QPA_PLATFORM"]
        # The far corner: weston draws its pointer at the top left, in the
        # cursor theme's colours, once a theme is installed.
        corner = (OUTPUT_SIZE[0] - 10, OUTPUT_SIZE[1] - 10)
        wait_until("weston's shell to draw", lambda: self.picture().pixel(*corner) == BACKGROUND)

    def _xwayland_display(self):
        if self.weston.poll() is not None:
            raise AssertionError(f"weston ended with exit code {self.weston.returncode}")
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "wayland-tarvek")
        with open(self.weston_log_path, encoding="utf-8", errors="replace") as file:
            found = re.search(r"xserver listening on display (:\d+)", file.read())
        return found.group(1) if found and os.path.exists(socket) else None

    def _output_window(self):
        # xdotool's search does not see the window weston makes, xwininfo does.
        tree = self.run("xwininfo", "-root", "-children").stdout.decode(errors="replace")
        found = re.search(r"^\s*(0x[0-9a-f]+) \"Weston Compositor", tree, re.MULTILINE)
        return int(found.group(1), 16) if found else None

    def close(self):
        self.close_program()
        if self.weston is not None:
            stop_process(self.weston)
            self.weston_log.close()
            self.keep_log("weston.log")
        super().close()

    def close_program(self):
        if self.program is not None:
            stop_process(self.program)
            self.program_log.close()
            self.keep_log("program.log")
            self.program = None

    def start_program(self, **variables):
        self.program_log = open(os.path.join(self.root, "program.log"), "wb")
        self.program = subprocess.Popen(
            [tarvek_e2e.PROGRAM], cwd=self.root, env=dict(self.session_env, **variables),
            stdin=subprocess.DEVNULL, stdout=self.program_log, stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent)

    def session_run(self, *command, check=True):
        result = subprocess.run(command, env=self.session_env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
        return result

    def picture(self):
        data = self.run("import", "-window", str(self.output), "-depth", "8", "rgb:-").stdout
        return Picture(data, OUTPUT_SIZE)

    def keep_picture(self, file_name):
        if tarvek_e2e.ARTIFACTS:
            self.run("import", "-window", str(self.output), os.path.join(tarvek_e2e.ARTIFACTS, file_name))

    def client_area(self):
        """The top-left corner of the window's client area on the output and
        the size it shows, once a client area in the window's colour is shown
        and holds still."""
        last = None

        def settled():
            nonlocal last
            self.assert_running()
            picture = self.picture()
            corner = picture.find_run(WINDOW_COLOUR, 16)
            if corner is None:
                last = None
                return None
            x, y = corner
            # Above the first controls, the client area's top rows and left
            # columns show the window's colour only.
            size = (picture.run_length(x, y + 5, 1, 0, WINDOW_COLOUR),
                    picture.run_length(x + 5, y, 0, 1, WINDOW_COLOUR))
            now = (corner, size)
            same, last = now == last, now
            return now if same else None
        corner, size = wait_until("the window's client area on the output", settled)
        return corner, size

    def point_at(self, x, y, window=None):
        """Puts weston's pointer at (x, y) on its output window (the only
        window this session's tools see). weston's X11 backend
        takes a motion inside its window as a move by the difference from the
        last place it saw, clamped at the output's edges, and places the
        pointer where it is only when the pointer enters the window: so the
        pointer leaves the window first."""
        self.xdotool("mousemove", str(OUTPUT_SIZE[0] + 8), str(OUTPUT_SIZE[1] + 8))
        self.xdotool("mousemove", "--window", str(window or self.output), str(x), str(y))

    def click(self, window, x, y):
        self.point_at(x, y, window)
        self.xdotool("click", "1")

    def click_at(self, x, y):
        self.click(self.output, x, y)


class WestonTest(TarvekTest):
    def setUp(self):
        self.session = WestonSession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.close)

    def wayland_log(self):
        self.session.program_log.flush()
        with open(os.path.join(self.session.root, "program.log"), encoding="utf-8", errors="replace") as file:
            return file.read()


class TestNoPlatformChosen(WestonTest):
    def test_runs_on_xwayland_at_its_place_in_the_compositor_s_frame(self):
        session = self.session
        session.start_program()

        def x_window():
            session.assert_running()
            found = session.session_run("xdotool", "search", "--onlyvisible", "--name", f"^{CAPTION}$",
                                        check=False).stdout.split()
            return int(found[0]) if len(found) == 1 else None
        # The window is an X client of XWayland: the program started on xcb.
        window = wait_until("the window on XWayland", x_window)
        hints = session.session_run("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout.decode()
        self.assertIn("minimum size: 572 by 458", hints)
        self.assertIn("maximum size: 572 by 458", hints)

        (left, top), size = session.client_area()
        self.assertEqual(size, CLIENT_SIZE)
        session.keep_picture("e2e-wayland-xcb.png")
        picture = session.picture()
        # weston draws the frame: its outer left and top edges stand at the
        # window's place, with the client area inside them.
        place_x, place_y = WINDOW_PLACE
        self.assertTrue(light(picture.pixel(place_x, top + 50)), picture.pixel(place_x, top + 50))
        self.assertFalse(light(picture.pixel(place_x - 1, top + 50)), picture.pixel(place_x - 1, top + 50))
        self.assertTrue(light(picture.pixel(left + 50, place_y)), picture.pixel(left + 50, place_y))
        self.assertFalse(light(picture.pixel(left + 50, place_y - 1)), picture.pixel(left + 50, place_y - 1))
        self.assertTrue(place_x < left < place_x + 16 and place_y < top < place_y + 40, (left, top))

        # weston's own maximize binding stretches an X window past its size
        # hints; the program goes on all the same.
        session.click_at(left + 300, top + 250)
        session.key("super+shift+m")
        time.sleep(0.5)
        session.assert_running()


class TestNativeWayland(WestonTest):
    def setUp(self):
        super().setUp()
        # The user's choice wins even with XWayland there; WAYLAND_DEBUG
        # shows what the program asks of the compositor.
        self.session.start_program(QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client")

    def test_no_maximize_survives_the_compositor_s_requests_and_keeps_hints_on_screen(self):
        session = self.session
        (left, top), size = session.client_area()
        self.assertEqual(size, CLIENT_SIZE)
        self.assertEqual(session.session_run("xdotool", "search", "--name", f"^{CAPTION}$", check=False).stdout,
                         b"", "the window went to XWayland")
        session.keep_picture("e2e-wayland-native.png")
        # The compositor is told the one size the window may have.
        log = self.wayland_log()
        self.assertIn("set_min_size(572, 458)", log)
        self.assertIn("set_max_size(572, 458)", log)

        # A long hint near the output's right edge shows whole, inside the window's frame.
        list_left, list_top = DESTINATION_LIST[0], 163
        session.point_at(left + list_left + 160, top + list_top + 80)
        session.xdotool("mousemove_relative", "1", "1")

        tip_x, tip_y = wait_until("the hint", lambda: session.picture().find_run(TOOLTIP_COLOUR, 40))
        picture = session.picture()
        session.keep_picture("e2e-wayland-native-hint.png")
        tip_width = picture.run_length(tip_x, tip_y, 1, 0, TOOLTIP_COLOUR)
        # The hint's right border line lies just after its colour, on the output.
        self.assertLess(tip_x + tip_width, OUTPUT_SIZE[0], (tip_x, tip_width))
        self.assertNotEqual(picture.pixel(tip_x + tip_width, tip_y), BACKGROUND)
        self.assertGreaterEqual(tip_x, left - 3)
        self.assertLessEqual(tip_x + tip_width, left + CLIENT_SIZE[0] + 3)

        # Qt's own maximize button, then weston's maximize and full-screen
        # bindings: the program goes on with its window at its one size.
        button_x, button_y = QT_MAXIMIZE_BUTTON
        session.click_at(left + button_x, top + button_y)
        for keys in ("super+shift+m", "super+shift+f"):
            time.sleep(0.5)
            (left, top), size = session.client_area()
            self.assertEqual(size, CLIENT_SIZE)
            session.click_at(left + 300, top + 250)
            session.key(keys)
        time.sleep(0.5)
        (left, top), size = session.client_area()
        self.assertEqual(size, CLIENT_SIZE)
        session.keep_picture("e2e-wayland-native-after-maximize.png")
        self.assertNotIn("Protocol error", self.wayland_log())

    def test_error_box_is_the_window_s_child_and_the_copy_runs(self):
        session = self.session
        (left, top), _ = session.client_area()
        self.prepare_run_at(left, top)
        self.set_start_number_at(left, top, "abc")
        self.click_button_at(left, top)

        def box_toplevel():
            session.assert_running()
            found = re.search(r"(xdg_toplevel@\d+)\.set_title\(\"" + BOX_TITLE + r"\"\)", self.wayland_log())
            return found.group(1) if found else None
        box = wait_until("the error box", box_toplevel)
        time.sleep(0.5)
        session.keep_picture("e2e-wayland-native-error-box.png")
        self.assertTrue(re.search(re.escape(box) + r"\.set_parent\(xdg_toplevel@\d+\)", self.wayland_log()),
                        "the error box is a window of its own, not the main window's child")
        # A maximize request on the box leaves it up; Return closes it.
        session.key("super+shift+m")
        time.sleep(0.5)
        session.assert_running()
        session.key("Return")
        wait_until("the error box to close", self.box_gone)
        self.assertEqual(os.listdir(self.destination), [])

        (left, top), _ = session.client_area()
        self.set_start_number_at(left, top, "7")
        self.click_button_at(left, top)
        self.wait_for_copies(self.expected_copies(7))

    def box_gone(self):
        """Whether every error-box toplevel the log names was destroyed again."""
        log = self.wayland_log()
        boxes = re.findall(r"(xdg_toplevel@\d+)\.set_title\(\"" + BOX_TITLE + r"\"\)", log)
        return all(log.rfind(f"{box}.destroy()") > log.rfind(f"{box}.set_title") for box in boxes)

    def prepare_run_at(self, left, top):
        self.sources = {"a.txt": b"first file\n", "b.txt": b"second file\n", "c.txt": b"third\0file"}
        self.source = self.session.make_folder("src")
        self.destination = self.session.make_folder("dst")
        for name, contents in self.sources.items():
            self.session.make_file(os.path.join("src", name), contents)
        output = self.session.output
        self.session.enter_folder(output, (left + SOURCE_LIST[0], top + SOURCE_LIST[1]), self.source)
        self.session.enter_folder(output, (left + DESTINATION_LIST[0], top + DESTINATION_LIST[1]),
                                  self.destination)

    def set_start_number_at(self, left, top, text):
        x, y, width, height = START_NUMBER_BOX
        self.session.click_at(left + x + width // 2, top + y + height // 2)
        self.session.key("ctrl+a")
        self.session.type_text(text)

    def click_button_at(self, left, top):
        x, y, width, height = BUTTON
        self.session.click_at(left + x + width // 2, top + y + height // 2)


if __name__ == "__main__":
    tarvek_e2e.main()
