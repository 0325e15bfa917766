#!/usr/bin/env python3
"""End-to-end tests of the window on a desktop: the program worked with the
keyboard alone, from start-up to the copies, and the window kept inside the
work area of a small screen with a panel and of a scaled screen. The real
program on its own Xvfb server under openbox, which frames, places and
focuses windows as every desktop does.

Run: tarvek_desktop.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import time
import unittest

import tarvek_e2e
from tarvek_e2e import BOX_CAPTION, CLIENT_SIZE, DESTINATION_LIST, SOURCE_LIST, \
    WINDOW_POS, Session, folder_contents
from xharness import Screen, WindowManager, stop_process, wait_until

PANEL = 40


class DesktopSession(Session):
    """A session under openbox on a screen of the given size, with, on
    request, a panel along the bottom edge that the work area leaves out."""

    def __init__(self, name, size, panel=0):
        self.SCREEN_SIZE = size
        self.panel_thickness = panel
        self.window_manager = None
        self.screen = None
        super().__init__(name)

    def _start(self):
        super()._start()
        self.window_manager = WindowManager(self.env, os.path.join(self.root, "openbox.log"))
        self.screen = Screen(self.xserver.display)
        width, height = (int(part) for part in self.SCREEN_SIZE.split("x"))
        # openbox sets the work area once it has laid out its screen; a panel
        # mapped after that is one it takes in as a running desktop would.
        wait_until("openbox to set the work area", self.screen.work_area)
        if self.panel_thickness:
            self.screen.panel("bottom", self.panel_thickness)
        wanted = (0, 0, width, height - self.panel_thickness)
        seen = None

        def work_area_set():
            nonlocal seen
            if self.window_manager.process.poll() is not None:
                raise AssertionError(f"openbox ended with exit code {self.window_manager.process.returncode}")
            seen = self.screen.work_area()
            return seen == wanted
        try:
            wait_until(f"the work area {wanted}", work_area_set)
        except AssertionError as error:
            raise AssertionError(f"{error}; the last one seen was {seen}") from None

    def close(self):
        if self.program is not None:
            stop_process(self.program)
            self.program_log.close()
            self.keep_log("program.log")
            self.program = None
        if self.screen is not None:
            self.screen.close()
        if self.window_manager is not None:
            self.window_manager.stop()
            self.keep_log("openbox.log")
        super().close()

    def frame(self, window):
        """The outer geometry of the frame round window: its top-most ancestor below the root."""
        current = window
        while True:
            tree = self.run("xwininfo", "-children", "-id", str(current)).stdout.decode()
            fields = dict(line.strip().split(":", 1) for line in tree.splitlines()
                          if line.strip().startswith(("Root window id", "Parent window id")))
            root = int(fields["Root window id"].split()[0], 16)
            parent = int(fields["Parent window id"].split()[0], 16)
            if parent == root:
                return self.geometry(current)
            current = parent

    def settled_frame(self, window):
        """The frame once two looks a moment apart agree."""
        last = self.frame(window)

        def settled():
            nonlocal last
            time.sleep(0.2)
            now = self.frame(window)
            same, last = now == last, now
            return now if same else None
        return wait_until("the frame to settle", settled)

    def active_window(self):
        result = self.run("xdotool", "getactivewindow", check=False)
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


    def tab(self, times=1, backwards=False):
        for _ in range(times):
            self.key("shift+Tab" if backwards else "Tab")


class TestKeyboardAlone(unittest.TestCase):
    def setUp(self):
        self.session = DesktopSession(self.id().rsplit(".", 1)[-1], "1024x768")
        self.addCleanup(self.session.close)

    def test_keys_alone_from_start_up_to_the_copies(self):
        session = self.session
        self.sources = {"IMG_0001.JPG": b"first photo", "IMG_0002.JPG": b"second photo",
                        "IMG_0003.JPG": b"third photo"}
        source = session.make_folder("card/DCIM")
        destination = session.make_folder("photos/holiday")
        for name, contents in self.sources.items():
            session.make_file(os.path.join("card/DCIM", name), contents)
        window = session.start_program()
        wait_until("the window to be active", lambda: session.active_window() == window)

        # From the extension box, through the file lists, to the source folders.
        session.tab(3)
        session.walk_down(window, SOURCE_LIST, source)
        session.tab()
        session.walk_down(window, DESTINATION_LIST, destination)
        # On through both drive selectors to the start number, whose text the
        # keyboard selects, then past the filter to the collection name.
        session.tab(3)
        session.type_text("7")
        session.tab(2)
        session.type_text("Urlaub")
        session.key("ctrl+Return")
        expected = {f"Urlaub{7 + i:05d}.Jpg": self.sources[name] for i, name in enumerate(sorted(self.sources))}
        wait_until("the copies", lambda: len(os.listdir(destination)) >= len(expected))
        time.sleep(0.3)
        self.assertEqual(folder_contents(destination), expected)

        # Back to the start number; a bad one gives the error box and nothing
        # else. The key pressed again while the box is up is the box's own (it
        # may close it), never a second run or a second box.
        session.tab(2, backwards=True)
        session.type_text("abc")
        session.key("ctrl+KP_Enter")
        box = session.find_window(BOX_CAPTION)
        self.assertNotEqual(box, window)
        session.key("ctrl+Return")
        time.sleep(0.5)
        self.assertIn(session.visible_windows(BOX_CAPTION), ([box], []))
        self.assertEqual(folder_contents(destination), expected)
        if session.visible_windows(BOX_CAPTION):
            session.key("Return")
        wait_until("the error box to close", lambda: session.visible_windows(BOX_CAPTION) == [])
        time.sleep(0.3)
        self.assertEqual(session.visible_windows(BOX_CAPTION), [])

        # The focus is back in the start number: a good one runs again.
        session.key("ctrl+a")
        session.type_text("20")
        session.key("ctrl+KP_Enter")
        expected.update({f"Urlaub{20 + i:05d}.Jpg": self.sources[name]
                         for i, name in enumerate(sorted(self.sources))})
        wait_until("the second run's copies", lambda: len(os.listdir(destination)) >= len(expected))
        time.sleep(0.3)
        self.assertEqual(folder_contents(destination), expected)
        self.assertEqual(folder_contents(source), self.sources)
        session.assert_running()


class TestPlacement(unittest.TestCase):
    def start(self, size, panel=0, scale=None):
        session = DesktopSession(self.id().rsplit(".", 1)[-1], size, panel)
        self.addCleanup(session.close)
        if scale:
            session.env["QT_SCALE_FACTOR"] = str(scale)
        window = session.start_program()
        return session, window

    def test_window_that_fits_stands_where_it_asks(self):
        session, window = self.start("1024x768")
        x, y, _, _ = session.settled_frame(window)
        self.assertEqual((x, y), WINDOW_POS)
        self.assertEqual(session.geometry(window)[2:], CLIENT_SIZE)

    def test_small_screen_with_a_panel_moves_it_up_as_little_as_it_can(self):
        session, window = self.start("1024x600", panel=PANEL)
        x, y, width, height = session.settled_frame(window)
        # Asked for at (232, 114), the frame would end below the work area's 560.
        self.assertGreater(WINDOW_POS[1] + height, 600 - PANEL)
        self.assertEqual((x, y + height), (WINDOW_POS[0], 600 - PANEL))
        self.assertEqual(session.geometry(window)[2:], CLIENT_SIZE)
        session.screenshot("e2e-placement-panel.png")

    def test_scaled_screen_keeps_the_caption_and_every_column_on_it(self):
        session, window = self.start("1280x800", scale=2)
        x, y, width, height = session.settled_frame(window)
        self.assertEqual(session.geometry(window)[2:], (2 * CLIENT_SIZE[0], 2 * CLIENT_SIZE[1]))
        # Taller than the screen: its top at the top. As wide as it fits: moved
        # left as little as keeps its right edge on the screen.
        self.assertGreater(height, 800)
        self.assertEqual(y, 0)
        self.assertLessEqual(abs(x + width - 1280), 1)
        session.screenshot("e2e-placement-scaled.png")


if __name__ == "__main__":
    tarvek_e2e.main(__doc__)
