#!/usr/bin/env python3
"""End-to-end tests of a long numbered copy run: the real program on its own
Xvfb server, with openbox and a private session bus where a case needs them.

The destination is a FAT file system through FUSE (fusefat). A run lasts as
long as a case needs: the case stops the file system's daemon (SIGSTOP), so
the copies wait in the kernel, does what it does during the run, and lets the
daemon go on. The cases run in a mount namespace of their own, so the mount
goes with them whatever happens; without root (no mount) they skip and say why.

Run: tarvek_longrun.py --program build/app/tarvek [--artifacts DIR] [unittest names]
     tarvek_longrun.py --program build/app/tarvek --measure-pings MB [--local]
"""

import argparse
import os
import signal
import subprocess
import sys
import time
import unittest

import tarvek_e2e
from tarvek_e2e import BUTTON, DESTINATION_LIST, SOURCE_LIST, TYPE_AHEAD_PAUSE, Session, folder_contents
from tarvek_e2e_a11y import AccessibleSession
from xharness import TIMEOUT, LauncherMonitor, NotificationServer, NotifyMonitor, Pinger, Screen, SessionBus, \
    WindowManager, XConnection, die_with_parent, stop_and_wait, stop_process, wait_until

COLLECTION_BOX = (72, 376, 145, 21)    # Edit3
DESTINATION_FILE_LIST = (384, 163)     # FileListBox2, top-left in the client area
RUN_TIMEOUT = 150.0
# Further apart than any double-click interval, so a second click is a click.
CLICK_GAP = 1.0
PING_ANSWER_LIMIT = 0.25
# How soon a stop gives the window back, or a request to end ends the
# program, even on a disk that does not answer.
STOP_LIMIT = 0.5
LAUNCHER_PATH_PREFIX = "/com/canonical/unity/launcherentry/"
SLOW_DISK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support", "slowdisk.py")
# What the slow disk's medium stores wrongly while told to (slowdisk.py).
SPOIL_MARK = b"SPOILME!"
APP_URI = "application://tarvek.desktop"


class LongRunSession(Session):
    """A session with, on request, openbox and a private session bus watched
    by dbus-monitor, and FUSE mounts that are taken down at the end."""

    def __init__(self, name, manager, bus, notifications=False):
        self.manager_wanted = manager
        self.bus_wanted = bus or notifications
        self.notifications_wanted = notifications
        self.window_manager = None
        self.bus = None
        self.monitor = None
        self.notification_server = None
        self.notify_monitor = None
        self.mounts = []
        self.undo = []
        super().__init__(name)

    def _start(self):
        super()._start()
        if self.bus_wanted:
            self.bus = SessionBus(self.env)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
            self.monitor = LauncherMonitor(self.env, self.bus.address,
                                           os.path.join(self.root, "dbus-monitor.log"))
        if self.notifications_wanted:
            self.notify_monitor = NotifyMonitor(self.env, self.bus.address,
                                                os.path.join(self.root, "notify-monitor.log"))
            self.notification_server = NotificationServer(self.env, os.path.join(self.root, "dunst.log"))
        if self.manager_wanted:
            self.window_manager = WindowManager(self.env, os.path.join(self.root, "openbox.log"))

    def close(self):
        if self.program is not None:
            stop_process(self.program)
            self.program_log.close()
            self.keep_log("program.log")
            self.program = None
        for part in (self.monitor, self.notify_monitor, self.notification_server, self.window_manager, self.bus):
            if part is not None:
                part.stop()
        if self.monitor is not None:
            self.keep_log("dbus-monitor.log")
        if self.notify_monitor is not None:
            self.keep_log("notify-monitor.log")
        for mount, process in reversed(self.mounts):
            os.kill(process.pid, signal.SIGCONT)
            subprocess.run(["fusermount", "-u", "-z", mount], capture_output=True)
            stop_process(process)
        for command in reversed(self.undo):
            subprocess.run(command, capture_output=True)
        self.undo = []
        super().close()

    def must(self, command, why):
        """Runs a step of setting a disk up; skips the test when it fails."""
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 0:
            raise unittest.SkipTest(why + ": " + done.stderr.decode(errors="replace").strip())
        return done.stdout.decode().strip()

    def mount_stick(self, relative, spoiling):
        """A USB stick as the drive table sees one: an ext4 image on a loop
        device over a folder passed through FUSE by slowdisk.py, whose medium
        stores data wrongly while spoiling, and the loop device marked
        removable in this mount namespace (its sysfs flag covered by a file
        holding 1). Mounted at relative; skips when it cannot be made."""
        work = self.make_folder(relative + "-medium")
        backing = self.make_folder(relative + "-medium/backing")
        medium = self.make_folder(relative + "-medium/medium")
        rate = self.make_file(relative + "-medium/rate", b"0\n")
        spoil = self.make_file(relative + "-medium/spoil", b"1\n" if spoiling else b"0\n")
        self.must(["mount", "-t", "tmpfs", "-o", "size=128m", "tmpfs", backing], "cannot mount a tmpfs (needs root)")
        self.undo.append(["umount", "-l", backing])
        self.must(["/usr/bin/python3", SLOW_DISK, backing, medium, rate, spoil], "the slow FUSE server does not start")
        self.undo.append(["fusermount", "-u", "-z", medium])
        image = os.path.join(medium, "disk.img")
        with open(image, "wb") as file:
            file.truncate(96 << 20)
        loop = self.must(["losetup", "--find", "--show", image], "cannot attach the image to a loop device")
        self.undo.append(["losetup", "-d", loop])
        self.must(["mkfs.ext4", "-q", "-F", "-E", "nodiscard", loop], "mkfs.ext4 failed")
        flag = self.make_file(relative + "-medium/removable", b"1\n")
        self.must(["mount", "--bind", flag, f"/sys/block/{os.path.basename(loop)}/removable"],
                  "cannot mark the loop device removable")
        self.undo.append(["umount", "-l", f"/sys/block/{os.path.basename(loop)}/removable"])
        mount = self.make_folder(relative)
        self.must(["mount", loop, mount], "cannot mount the stick")
        self.undo.append(["umount", "-l", mount])
        self.stick = (loop, mount)
        return mount

    def remount_stick(self):
        """Pulled out and put back: nothing of it stays in the page cache."""
        loop, mount = self.stick
        subprocess.run(["umount", mount], check=True)
        subprocess.run(["blockdev", "--flushbufs", loop], check=True)
        subprocess.run(["mount", loop, mount], check=True)

    def mount_fat(self, relative, megabytes):
        """A fresh FAT file system at relative, through fusefat; skips the
        test when it cannot be made."""
        image = os.path.join(self.root, relative + ".img")
        mount = self.make_folder(relative)
        with open(image, "wb") as file:
            file.truncate(megabytes << 20)
        made = subprocess.run(["mkfs.vfat", "-F", "32", image], capture_output=True)
        if made.returncode != 0:
            raise unittest.SkipTest("mkfs.vfat failed: " + made.stderr.decode(errors="replace"))
        process = subprocess.Popen(["fusefat", "-f", "-o", "rw+", image, mount],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.ismount(mount):
            if process.poll() is not None or time.monotonic() > deadline:
                stop_process(process)
                raise unittest.SkipTest("cannot mount a FAT file system through FUSE (needs root and /dev/fuse)")
            time.sleep(0.05)
        self.mounts.append((mount, process))
        return mount

    def hold_destination(self):
        """From now on every request to the FAT file system waits."""
        for _, process in self.mounts:
            stop_and_wait(process.pid)

    def release_destination(self):
        for _, process in self.mounts:
            os.kill(process.pid, signal.SIGCONT)

    def client_origin(self, window):
        x, y, _, _ = self.geometry(window)
        return x, y

    def close_box(self, window):
        """Presses the close box of the window's frame, as a person does:
        the right end of openbox's title bar."""
        x, y, width, _ = self.geometry(window)
        title_height = y - self.frame_top(window)
        self.xdotool("mousemove", str(x + width - 10), str(y - title_height // 2))
        self.xdotool("click", "1")

    def frame_top(self, window):
        tree = self.run("xwininfo", "-children", "-id", str(window)).stdout.decode()
        for line in tree.splitlines():
            if line.strip().startswith("Parent window id:"):
                parent = int(line.split(":")[1].split()[0], 16)
                return self.geometry(parent)[1]
        raise AssertionError("the window has no frame")


class LongRunTest(unittest.TestCase):
    MANAGER = False
    BUS = False
    NOTIFICATIONS = False

    def setUp(self):
        self.session = LongRunSession(self.id().rsplit(".", 1)[-1] + ("-openbox" if self.MANAGER else ""),
                                      self.MANAGER, self.BUS, self.NOTIFICATIONS)
        self.addCleanup(self.session.close)
        self.screen = None

    def start(self, files, size, slow=True, destination=None, marked=()):
        """Source files of size bytes each (those numbered in marked carry the
        slow disk's spoil mark), a destination (slow FAT through FUSE, the
        local disk, or the folder given), then the program with both panels on them."""
        session = self.session
        self.source = session.make_folder("src")
        if destination is not None:
            self.destination = destination
        else:
            self.destination = session.mount_fat("dst", 64 + (files * size >> 20) * 3) if slow \
                else session.make_folder("dst")
        self.sources = {}
        for i in range(files):
            name = f"img{i}.jpg"
            self.sources[name] = os.urandom(size) if size <= (64 << 20) else None
            if i in marked:
                data = self.sources[name]
                self.sources[name] = data[:4096] + SPOIL_MARK + data[4096 + len(SPOIL_MARK):]
            path = os.path.join(self.source, name)
            if self.sources[name] is None:
                with open(path, "wb") as file:
                    for _ in range(size >> 20):
                        file.write(os.urandom(1 << 20))
            else:
                session.make_file(os.path.join("src", name), self.sources[name])
        self.window = session.start_program()
        self.screen = Screen(session.xserver.display)
        self.addCleanup(self.screen.close)
        session.enter_folder(self.window, SOURCE_LIST, self.source)
        session.enter_folder(self.window, DESTINATION_LIST, self.destination)
        session.set_start_number(self.window, "7")
        # Away from the edit box, so that its caret stops blinking into the pictures.
        self.origin = session.client_origin(self.window)
        time.sleep(0.3)
        self.normal_button = self.button_pixels()

    def button_pixels(self):
        left, top, width, height = BUTTON
        return self.screen.pixels(self.origin[0] + left, self.origin[1] + top, width, height)

    def click_button(self):
        left, top, width, height = BUTTON
        self.session.click(self.window, left + width // 2, top + height // 2)
        return time.monotonic()

    def start_held_run(self):
        """A click on the button with the destination held: the run goes on
        until release_destination."""
        self.session.hold_destination()
        self.addCleanup(self.session.release_destination)
        clicked = self.click_button()
        self.wait_for_pressed_look()
        return clicked

    def wait_for_run_end(self):
        """Until the button shows its normal look again: the run is over."""
        wait_until("the run to end (the normal look back)",
                   lambda: self.button_pixels() == self.normal_button, timeout=RUN_TIMEOUT, interval=0.1)
        return time.monotonic()

    def wait_for_pressed_look(self):
        wait_until("the pressed look", lambda: self.button_pixels() != self.normal_button)

    def expected_copies(self, collection="Zandrels_collections", first=7):
        return {f"{collection}{first + i:05d}.Jpg": self.sources[name]
                for i, name in enumerate(sorted(self.sources))}

    def assert_copies(self, expected):
        self.assertEqual(folder_contents(self.destination), expected)
        self.assertEqual(sorted(os.listdir(self.source)), sorted(self.sources))

    def release_and_wait_for_the_end(self, what):
        """After a request to end during a held run: the disk answers again at
        once, so the run stops by itself, the copy in progress removed, before
        the program ends. Gives the program's exit status."""
        self.session.release_destination()
        try:
            return self.session.program.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end soon after {what}")

    def wait_for_the_end_while_held(self, what, asked):
        """After a request to end during a run whose disk does not answer:
        the program ends within half a second all the same. Gives the exit
        status."""
        try:
            code = self.session.program.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end after {what} while its disk did not answer")
        took = time.monotonic() - asked
        print(f"\nthe program ended {took * 1000:.0f} ms after {what}, its disk not answering", file=sys.stderr)
        self.assertLess(took, STOP_LIMIT, f"the program ended {took:.3f} s after {what}")
        return code

    def assert_next_start_cleans_up(self):
        """Once the disk answers again, the next start removes what the run
        left half-made, as its recovery record lists it."""
        session = self.session
        session.release_destination()
        session.program_log.close()
        session.program = None
        records = os.path.join(session.env["HOME"], ".local", "state", "tarvek")
        session.start_program()
        wait_until("the recovery record to be cleared", lambda: not os.path.isdir(records) or not os.listdir(records))
        self.assert_only_whole_copies()

    def assert_second_run_found_each_copy_there(self):
        """The second run makes the same names: each already holds its
        source's copy, so the run counts them as already there, says so once
        on standard error, and nothing changes."""
        expected = self.expected_copies()
        told = f"{len(expected)} already in the destination folder"
        wait_until("the second run's line", lambda: told in self.program_log())
        log = self.program_log()
        self.assertEqual(log.count(told), 1, log)
        for name in expected:
            self.assertNotIn(name, log)
        self.assert_copies(expected)
        self.session.assert_running()

    def assert_only_whole_copies(self, fewer_than_all=True):
        """Whatever stands in the destination is a whole copy under its own
        name, hidden temporary files included: nothing half-made."""
        expected = self.expected_copies()
        present = folder_contents(self.destination)
        for name, data in present.items():
            self.assertIn(name, expected, f"{name} is no copy name")
            self.assertTrue(data == expected[name], f"{name} is not a whole copy ({len(data)} bytes)")
        if fewer_than_all:
            self.assertLess(len(present), len(expected), "the run was not stopped")
        self.assertEqual(sorted(os.listdir(self.source)), sorted(self.sources))
        return present

    def program_log(self):
        self.session.program_log.flush()
        with open(os.path.join(self.session.root, "program.log"), encoding="utf-8", errors="replace") as file:
            return file.read()


class InputDuringARun:
    """The cases that hold with and without a window manager."""

    def test_keys_typed_during_a_run_arrive_after_it_in_order(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        left, top, width, height = COLLECTION_BOX
        self.start_held_run()
        box = (self.origin[0] + left, self.origin[1] + top, width, height)
        before = self.screen.pixels(*box)
        # Into the collection box: a click, select all, a new name.
        session.click(self.window, left + width // 2, top + height // 2)
        session.key("ctrl+a")
        session.type_text("Sammlung")
        time.sleep(0.3)
        during = self.screen.pixels(*box)
        session.assert_running()
        self.assertTrue(self.button_pixels() != self.normal_button, "the run ended before the keys were typed")
        self.assertTrue(during == before, "the box changed while the run went on")
        session.release_destination()
        self.wait_for_run_end()
        wait_until("the typed name in the box", lambda: self.screen.pixels(*box) != before)
        self.assert_copies(self.expected_copies())

        # The typed name, in the order typed, is what the next run uses.
        self.click_button()
        wait_until("the copies under the typed name",
                   lambda: len(os.listdir(self.destination)) == 2 * len(self.sources), timeout=RUN_TIMEOUT)
        self.wait_for_run_end()
        expected = self.expected_copies()
        expected.update(self.expected_copies("Sammlung"))
        self.assert_copies(expected)

    def test_close_request_during_a_run_stops_it_and_ends_the_program(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        time.sleep(0.3)
        if self.MANAGER:
            session.close_box(self.window)
        else:
            connection = XConnection(session.xserver.display)
            try:
                connection.send_delete_window(self.window)
            finally:
                connection.close()
        self.assertEqual(self.release_and_wait_for_the_end("the close request"), 0)
        self.assert_only_whole_copies()


class TestLongRunBare(InputDuringARun, LongRunTest):
    MANAGER = False

    def test_end_of_session_signal_stops_the_run_then_ends_the_program(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        session.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.release_and_wait_for_the_end("SIGTERM"), -signal.SIGTERM)
        self.assert_only_whole_copies()

    def test_x_connection_closing_stops_the_run(self):
        """The X server goes (a session torn down without a word): Qt ends
        the program, and the copy in progress is abandoned first."""
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        self.screen.close()
        session.xserver.process.kill()
        session.xserver.process.wait()
        session.release_destination()
        try:
            code = session.program.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its X server went")
        self.assertNotEqual(code, 0)
        self.assert_only_whole_copies_or_listed_leftovers()

    def assert_only_whole_copies_or_listed_leftovers(self):
        """The program ends within its bound even while the copy being made
        is still being taken back: what it leaves then is only its own (a
        hidden temporary, or a placeholder holding its text), listed in the
        recovery record for the next start, never part of a copy."""
        expected = self.expected_copies()
        records = os.path.join(self.session.env["HOME"], ".local", "state", "tarvek")
        for name, data in folder_contents(self.destination).items():
            if name in expected and data == expected[name]:
                continue
            self.assertTrue(name.startswith(".tarvek-") or data.startswith(b"tarvek placeholder .tarvek-"),
                            f"{name} is neither a whole copy nor the program's own ({len(data)} bytes)")
            self.assertTrue(os.path.isdir(records) and os.listdir(records),
                            f"{name} was left, and no recovery record lists it")
        self.assertEqual(sorted(os.listdir(self.source)), sorted(self.sources))

    def test_end_of_session_signal_on_a_stalled_disk_ends_the_program_in_time(self):
        """SIGTERM while the run's thread waits on a disk that does not
        answer: the program ends within half a second, as the signal ends it,
        and leaves the copy it was making to the next start."""
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        time.sleep(0.3)
        asked = time.monotonic()
        session.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_for_the_end_while_held("SIGTERM", asked), -signal.SIGTERM)
        self.assert_next_start_cleans_up()

    def test_close_request_on_a_stalled_disk_ends_the_program_in_time(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        time.sleep(0.3)
        connection = XConnection(session.xserver.display)
        try:
            asked = time.monotonic()
            connection.send_delete_window(self.window)
        finally:
            connection.close()
        self.assertEqual(self.wait_for_the_end_while_held("the close request", asked), 0)
        self.assert_next_start_cleans_up()

    def test_x_connection_closing_on_a_stalled_disk_ends_the_program_in_time(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        time.sleep(0.3)
        self.screen.close()
        asked = time.monotonic()
        session.xserver.process.kill()
        self.assertNotEqual(self.wait_for_the_end_while_held("the X server's end", asked), 0)

    def test_a_killed_run_leaves_nothing_half_made_after_the_next_start(self):
        """SIGKILL cannot be caught: on FAT the copy is written under its
        own name, so it stays half-made until the program starts again."""
        session = self.session
        self.start(files=2, size=32 << 20)
        self.click_button()
        # Killed while the first copy's data goes in: held there, so that it
        # cannot complete before the kill lands.
        copy_name = os.path.join(self.destination, sorted(self.expected_copies())[0])
        wait_until("the first copy's data to go in",
                   lambda: os.path.exists(copy_name) and os.path.getsize(copy_name) > 0, interval=0.01)
        session.hold_destination()
        self.addCleanup(session.release_destination)
        session.program.send_signal(signal.SIGKILL)
        session.release_destination()
        session.program.wait(timeout=TIMEOUT)
        session.program_log.close()
        session.program = None
        left = folder_contents(self.destination)
        records = os.path.join(session.env["HOME"], ".local", "state", "tarvek")
        self.assertTrue(os.listdir(records), "no recovery record was left by the killed run")
        session.start_program()
        wait_until("the half-made copy to be removed", lambda: not os.listdir(records))
        present = self.assert_only_whole_copies()
        print(f"\nleft by the kill: {sorted((name, len(data)) for name, data in left.items())}; "
              f"after the next start: {sorted(present)}", file=sys.stderr)


class TestLongRunUnderOpenbox(InputDuringARun, LongRunTest):
    MANAGER = True
    BUS = True

    def test_pings_are_answered_and_the_window_repaints(self):
        session = self.session
        self.start(files=4, size=4 << 20)
        left, top, width, height = BUTTON
        session.xdotool("mousemove", "--window", str(self.window), str(left + width // 2), str(top + height // 2))
        time.sleep(0.3)
        normal_pointer = self.screen.cursor_image()
        pinger = Pinger(session.xserver.display, self.window)
        self.addCleanup(pinger.stop)
        clicked_at = time.time()
        session.hold_destination()
        self.addCleanup(session.release_destination)
        session.xdotool("click", "1")
        self.wait_for_pressed_look()
        time.sleep(0.5)
        session.assert_running()
        client = (self.origin[0], self.origin[1]) + tarvek_e2e.CLIENT_SIZE
        painted = self.screen.pixels(*client)
        busy_pointer = self.screen.cursor_image()

        # Something covers the window for a moment; what it exposes is drawn again.
        cover = self.screen.cover(client[0] + 50, client[1] + 300, 400, 150)
        time.sleep(0.3)
        self.screen.uncover(cover)
        wait_until("the exposed part to be drawn again", lambda: self.screen.pixels(*client) == painted,
                   timeout=2.0)
        self.assertTrue(self.button_pixels() != self.normal_button, "the run ended too soon to test")
        # Some seconds more of a run, then the copies go on.
        time.sleep(2.0)
        session.release_destination()
        ended_at = self.wait_for_run_end()
        unanswered = pinger.stop()
        self.assert_copies(self.expected_copies())

        run_length = ended_at - (pinger.answers[0][0] if pinger.answers else ended_at)
        slow = [round(delay, 3) for _, delay in pinger.answers if delay > PING_ANSWER_LIMIT]
        late = [round(age, 3) for _, age in unanswered if age > PING_ANSWER_LIMIT]
        self.assertGreater(len(pinger.answers), 10, "too few pings answered")
        self.assertEqual(slow, [], f"pings answered later than {PING_ANSWER_LIMIT} s")
        self.assertEqual(late, [], "pings never answered")
        print(f"\n{len(pinger.answers)} pings over {run_length:.1f} s, worst answer "
              f"{max(delay for _, delay in pinger.answers) * 1000:.1f} ms", file=sys.stderr)

        self.assertTrue(busy_pointer != normal_pointer, "no busy pointer during the run")
        wait_until("the normal pointer", lambda: self.screen.cursor_image() == normal_pointer, timeout=2.0)

        # The launcher entry: rising progress from half a second on, at most
        # ten updates a second, then hidden.
        wait_until("the progress to be hidden", lambda: any(
            s["properties"].get("progress-visible") is False for s in session.monitor.signals()))
        signals = session.monitor.signals()
        shown = [s for s in signals if s["properties"].get("progress-visible")]
        self.assertGreaterEqual(len(shown), 2, signals)
        for update in signals:
            self.assertEqual(update["uri"], APP_URI)
            self.assertTrue(update["path"].startswith(LAUNCHER_PATH_PREFIX), update["path"])
        progress = [s["properties"]["progress"] for s in shown]
        self.assertEqual(progress, sorted(progress))
        self.assertGreater(progress[-1], progress[0])
        self.assertTrue(all(0.0 <= value <= 1.0 for value in progress))
        self.assertGreaterEqual(shown[0]["time"] - clicked_at, 0.45)
        span = shown[-1]["time"] - shown[0]["time"]
        self.assertLessEqual(len(shown), 1 + span * 10 + 1)
        self.assertIs(signals[-1]["properties"].get("progress-visible"), False)

    def test_pings_are_answered_while_a_folder_on_a_stalled_disk_is_entered(self):
        """A folder on a disk whose server has stopped is entered from the
        destination list: the window answers every ping meanwhile, gives up
        on the folder after about two seconds as on a drive that is not
        ready, and enters it once the server goes on."""
        session = self.session
        destination = session.mount_fat("dst", 64)
        os.mkdir(os.path.join(destination, "sub"))
        with open(os.path.join(destination, "sub", "inside.jpg"), "wb") as file:
            file.write(b"picture")
        self.window = session.start_program()
        session.enter_folder(self.window, DESTINATION_LIST, destination)
        files_before = session.list_pixels(self.window, DESTINATION_FILE_LIST)
        # The kernel answers from what it learnt of the disk for a second;
        # after that every look at the folder asks the stopped server.
        time.sleep(1.2)
        pinger = Pinger(session.xserver.display, self.window)
        self.addCleanup(pinger.stop)
        session.hold_destination()
        self.addCleanup(session.release_destination)
        time.sleep(TYPE_AHEAD_PAUSE)
        session.type_text("sub")
        pressed = time.monotonic()
        session.key("Return")
        # The deadline, and a second more of pings.
        time.sleep(3.0)
        unanswered = pinger.stop()
        session.assert_running()
        self.assertEqual(session.list_pixels(self.window, DESTINATION_FILE_LIST), files_before,
                         "the file list changed for a folder that could not be read")
        session.release_destination()

        waited = [delay for sent, delay in pinger.answers if sent >= pressed]
        slow = [round(delay, 3) for delay in waited if delay > PING_ANSWER_LIMIT]
        late = [round(age, 3) for _, age in unanswered if age > PING_ANSWER_LIMIT]
        self.assertGreater(len(waited), 20, "too few pings answered")
        self.assertEqual(slow, [], f"pings answered later than {PING_ANSWER_LIMIT} s")
        self.assertEqual(late, [], "pings never answered")
        print(f"\n{len(waited)} pings while entering the stalled folder, worst answer "
              f"{max(waited) * 1000:.1f} ms", file=sys.stderr)

        # Going on, the server answers the call left waiting; then the folder opens.
        time.sleep(0.5)
        time.sleep(TYPE_AHEAD_PAUSE)
        session.type_text("sub")
        session.key("Return")
        wait_until("the folder's file to be listed",
                   lambda: session.list_pixels(self.window, DESTINATION_FILE_LIST) != files_before)

    def test_click_during_a_run_starts_a_second_run_after_it(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        first_click = self.start_held_run()
        time.sleep(max(0.0, CLICK_GAP - (time.monotonic() - first_click)))
        self.click_button()
        self.assertTrue(self.button_pixels() != self.normal_button, "the run ended too soon to test")
        time.sleep(0.3)
        session.release_destination()
        self.wait_for_run_end()
        self.assert_second_run_found_each_copy_there()

    def test_ctrl_enter_during_a_run_starts_a_second_run_after_it(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.start_held_run()
        # Typed while the run goes on, the key waits like any other.
        session.key("ctrl+Return")
        time.sleep(0.3)
        self.assertTrue(self.button_pixels() != self.normal_button, "the run ended too soon to test")
        session.release_destination()
        self.wait_for_run_end()
        self.assert_second_run_found_each_copy_there()

    def test_short_run_shows_no_progress(self):
        self.start(files=3, size=4096, slow=False)
        self.click_button()
        wait_until("the copies", lambda: len(os.listdir(self.destination)) == 3)
        self.wait_for_run_end()
        time.sleep(1.0)
        self.assert_copies(self.expected_copies())
        self.assertEqual(self.session.monitor.signals(), [])


class TestOutcomeUnderOpenbox(LongRunTest):
    """The desktop is told of a run that did not copy everything: a real
    notification server (dunst) on a private bus, its calls read by dbus-monitor."""
    MANAGER = True
    NOTIFICATIONS = True

    def notifications(self, count):
        monitor = self.session.notify_monitor
        return wait_until(f"{count} notification(s)", lambda: len(monitor.calls()) >= count and monitor.calls())

    def assert_from_the_program(self, call):
        self.assertEqual(call["app"], "Тарвек")
        self.assertEqual(call["icon"], "tarvek")
        self.assertEqual(call["hints"].get("desktop-entry"), "tarvek")

    def test_escape_stops_the_run_and_tells_how_far_it_got(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        left, top, width, height = COLLECTION_BOX
        box = (self.origin[0] + left, self.origin[1] + top, width, height)
        before = self.screen.pixels(*box)
        self.start_held_run()
        # Typed during the run, then dropped by the stop.
        session.click(self.window, left + width // 2, top + height // 2)
        session.type_text("x")
        # The disk does not answer: the window is back all the same, within
        # half a second, and the copy in progress goes once the disk answers.
        session.key("Escape")
        asked = time.monotonic()
        wait_until("the run to end (the normal look back)",
                   lambda: self.button_pixels() == self.normal_button, interval=0.01)
        took = time.monotonic() - asked
        print(f"\nEsc gave the window back in {took * 1000:.0f} ms, its disk not answering", file=sys.stderr)
        self.assertLess(took, STOP_LIMIT)
        session.release_destination()
        session.assert_running()
        call = self.notifications(1)[0]
        expected = self.expected_copies()
        wait_until("the half-made copy to be removed", lambda: all(
            expected.get(name) == data for name, data in folder_contents(self.destination).items()))
        present = self.assert_only_whole_copies()
        self.assert_from_the_program(call)
        self.assertEqual(call["summary"], f"Копирование остановлено: скопировано {len(present)} из 3")
        self.assertIn("Не скопированы после остановки", call["body"])
        self.assertIn("Диск назначения не отвечает", call["body"])
        time.sleep(0.3)
        self.assertTrue(self.screen.pixels(*box) == before, "input typed during the stopped run was delivered")

    def test_failed_copies_are_told_in_one_notification(self):
        session = self.session
        self.start(files=3, size=4096, slow=False)
        for name in self.expected_copies():
            session.make_file(os.path.join("dst", name), b"taken")
        self.click_button()
        call = self.notifications(1)[0]
        self.wait_for_run_end()
        self.assert_from_the_program(call)
        self.assertEqual(call["summary"], "Скопировано 0 из 3")
        self.assertEqual(call["body"].splitlines(),
                         ["Имя уже занято — 3: img0.jpg, img1.jpg, img2.jpg.",
                          "С начальным номером 10 весь список скопируется без занятых имён."])
        self.assertIn("tarvek: copied 0 of 3 files, 3 failed", self.program_log())

        # A server that hangs holds nothing up; the next run's notification
        # takes the place of the first.
        session.notification_server.stop_answering()
        time.sleep(CLICK_GAP)
        self.click_button()
        wait_until("the second run's notification call", lambda: len(session.notify_monitor.calls()) >= 2)
        self.wait_for_run_end()
        session.assert_running()
        session.set_start_number(self.window, "10")
        session.notification_server.answer_again()
        self.click_button()
        wait_until("the copies from the start number offered",
                   lambda: len(os.listdir(self.destination)) == 6, timeout=RUN_TIMEOUT)
        self.wait_for_run_end()
        self.assertEqual(len(session.notify_monitor.calls()), 2, "a run that copied everything was told of")
        self.assertNotEqual(session.notify_monitor.calls()[1]["replaces"], 0)


    def test_a_stick_that_stores_data_wrongly_keeps_only_true_copies(self):
        # Every other photo is one the stick stores wrongly, behind a page
        # cache that keeps the right bytes.
        stick = self.session.mount_stick("stick", spoiling=True)
        destination = os.path.join(stick, "DCIM")
        os.mkdir(destination)
        self.start(files=6, size=256 << 10, destination=destination, marked=(1, 3, 5))
        self.click_button()
        call = self.notifications(1)[0]
        self.wait_for_run_end()
        self.assert_from_the_program(call)
        self.assertEqual(call["summary"], "Скопировано 3 из 6")
        self.assertEqual(call["body"].splitlines(),
                         ["Копия на диске не совпала с исходным файлом и удалена — 3: img1.jpg, img3.jpg, img5.jpg.",
                          "Диск хранит данные неверно: не полагайтесь на него."])
        self.assertNotIn("можно извлечь", call["body"])
        self.session.remount_stick()
        expected = {name: data for name, data in self.expected_copies().items()
                    if SPOIL_MARK not in data}
        self.assertEqual(folder_contents(destination), expected)


class ScreenReaderSession(AccessibleSession, LongRunSession):
    """A long-run session whose program talks AT-SPI on a bus of its own."""


class TestLongRunWithScreenReader(LongRunTest):
    def setUp(self):
        self.session = ScreenReaderSession(self.id().rsplit(".", 1)[-1], False, False)
        self.addCleanup(self.session.close)
        self.screen = None

    def test_presses_and_edits_are_refused_during_a_run(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        # Read once before the run: the program is on the accessibility bus.
        self.assertIn("Press", session.screen_reader("describe")["button actions"])
        self.start_held_run()
        answer = session.screen_reader("press 9")
        self.assertEqual((answer["set"], answer["start number"], answer["pressed"]), (False, "7", False))
        self.assertTrue(self.button_pixels() != self.normal_button, "the run ended too soon to test")
        session.release_destination()
        self.wait_for_run_end()
        # One run, and no second one queued by the press: its copies would
        # each have failed with a line on standard error.
        time.sleep(1.0)
        expected = self.expected_copies()
        self.assert_copies(expected)
        log = self.program_log()
        for name in expected:
            self.assertNotIn(name, log)

        # After the run the same calls go through.
        answer = session.screen_reader("press 30")
        self.assertEqual((answer["set"], answer["start number"], answer["pressed"]), (True, "30", True))
        expected.update(self.expected_copies(first=30))
        wait_until("the copies of the press after the run",
                   lambda: len(os.listdir(self.destination)) == len(expected), timeout=RUN_TIMEOUT)
        self.wait_for_run_end()
        self.assert_copies(expected)


def measure_pings(megabytes, local):
    """One run of one file of the given size under openbox, printing the worst ping answer."""
    test = TestLongRunUnderOpenbox("test_short_run_shows_no_progress")
    test.setUp()
    try:
        test.start(files=1, size=megabytes << 20, slow=not local)
        pinger = Pinger(test.session.xserver.display, test.window)
        test.addCleanup(pinger.stop)
        started = test.click_button()
        test.wait_for_pressed_look()
        ended = test.wait_for_run_end()
        unanswered = pinger.stop()
        delays = sorted(delay for _, delay in pinger.answers)
        print(f"{megabytes} MB run: {ended - started:.1f} s, {len(delays)} pings answered, "
              f"{len(unanswered)} unanswered; median {delays[len(delays) // 2] * 1000:.1f} ms, "
              f"worst {delays[-1] * 1000:.1f} ms")
    finally:
        test.doCleanups()


def measure_stop(megabytes, onto, how):
    """One file of the given size copied onto FAT through FUSE or a tmpfs; a
    second into the copy, Esc or SIGTERM, and the time until the stop is over:
    the button's normal look back, or the program's end."""
    test = TestLongRunBare("test_end_of_session_signal_stops_the_run_then_ends_the_program")
    test.setUp()
    try:
        if onto == "tmpfs":
            folder = test.session.make_folder("dst")
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={megabytes + 64}m", "tmpfs", folder], check=True)
            test.addCleanup(lambda: subprocess.run(["umount", "-l", folder]))
        test.start(files=1, size=megabytes << 20, slow=onto == "fat")
        test.click_button()
        test.wait_for_pressed_look()
        time.sleep(1.0)
        copy = os.path.join(test.destination, sorted(test.expected_copies())[0])
        written = os.path.getsize(copy) if os.path.exists(copy) else 0
        asked = time.monotonic()
        if how == "escape":
            test.session.key("Escape")
            ended = test.wait_for_run_end()
        else:
            test.session.program.send_signal(signal.SIGTERM)
            test.session.program.wait(timeout=RUN_TIMEOUT)
            ended = time.monotonic()
        left = os.listdir(test.destination)
        print(f"{megabytes} MiB onto {onto}, {how}: {written >> 20} MiB written when asked, "
              f"stopped in {(ended - asked) * 1000:.0f} ms; left in the destination: {left}")
    finally:
        test.doCleanups()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("--measure-pings", type=int, metavar="MB",
                        help="one run of one file of MB megabytes, to FAT or (--local) to the local disk")
    parser.add_argument("--local", action="store_true", help="copy to the local disk, not to FAT")
    parser.add_argument("--measure-stop", type=int, metavar="MB",
                        help="the time a stop takes in the middle of one file of MB megabytes")
    parser.add_argument("--onto", choices=("fat", "tmpfs"), default="fat")
    parser.add_argument("--by", choices=("escape", "sigterm"), default="escape")
    options, rest = parser.parse_known_args()
    # A mount namespace of our own: the FUSE mounts vanish with it.
    if os.geteuid() == 0 and os.environ.get("TARVEK_E2E_NAMESPACE") != "1":
        environment = dict(os.environ, TARVEK_E2E_NAMESPACE="1")
        try:
            os.execvpe("unshare", ["unshare", "-m", "--propagation", "private",
                                   sys.executable] + sys.argv, environment)
        except OSError:
            pass
    tarvek_e2e.PROGRAM = os.path.abspath(options.program)
    if options.artifacts:
        tarvek_e2e.ARTIFACTS = os.path.abspath(options.artifacts)
        os.makedirs(tarvek_e2e.ARTIFACTS, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if options.measure_stop:
        measure_stop(options.measure_stop, options.onto, options.by)
        return
    if options.measure_pings:
        measure_pings(options.measure_pings, options.local)
        return
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
