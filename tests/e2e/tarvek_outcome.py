#!/usr/bin/env python3
"""End-to-end tests of how a run's outcome is told: the real program on its own
Xvfb server under openbox, with a real notification server (dunst) on a private
session bus, its calls read by dbus-monitor, and what a screen reader sees of
the window during a run (AT-SPI). The disks are real: a tmpfs too small for the
list, a camera card as an ext4 image on a loop device, exFAT and FAT through
FUSE, in a mount namespace of the test's own; without root the cases skip.

Run: tarvek_outcome.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import subprocess
import sys
import time

import tarvek_longrun
from tarvek_e2e import DESTINATION_LIST, SOURCE_LIST, folder_contents
from tarvek_e2e_a11y import AccessibleSession
from tarvek_longrun import COLLECTION_BOX, LongRunSession, LongRunTest
from xharness import Screen, wait_until

# The notification's urgency hint, as the service is told it.
NORMAL = 1
CRITICAL = 2
MIB = 1 << 20


class OutcomeTest(LongRunTest):
    MANAGER = True
    NOTIFICATIONS = True

    def notification(self, count):
        """The count-th notification the program sent, once it is sent."""
        monitor = self.session.notify_monitor
        return wait_until(f"notification {count}",
                          lambda: len(monitor.calls()) >= count and monitor.calls())[count - 1]

    def set_collection(self, text):
        left, top, width, height = COLLECTION_BOX
        self.session.click(self.window, left + width // 2, top + height // 2)
        self.session.key("ctrl+a")
        self.session.type_text(text)

    def start_with(self, source, destination, sources):
        """The program with its panels on source and destination, where the
        files of sources (name: bytes) already stand in source."""
        session = self.session
        self.source = source
        self.destination = destination
        self.sources = sources
        self.window = session.start_program()
        self.screen = Screen(session.xserver.display)
        self.addCleanup(self.screen.close)
        session.enter_folder(self.window, SOURCE_LIST, source)
        session.enter_folder(self.window, DESTINATION_LIST, destination)
        session.set_start_number(self.window, "7")
        self.origin = session.client_origin(self.window)
        time.sleep(0.3)
        self.normal_button = self.button_pixels()

    def mount_card(self, relative, files):
        """A camera card: an ext4 image on a loop device at relative holding
        files (name: bytes), mounted afresh after they were written, so that
        nothing of their data is in memory. Gives the folder and the loop device."""
        session = self.session
        image = os.path.join(session.root, relative + ".img")
        with open(image, "wb") as file:
            file.truncate(64 * MIB)
        loop = session.must(["losetup", "--find", "--show", image], "cannot attach the card's image to a loop device")
        session.undo.append(["losetup", "-d", loop])
        session.must(["mkfs.ext4", "-q", "-F", "-E", "nodiscard", loop], "mkfs.ext4 failed")
        mount = session.make_folder(relative)
        session.must(["mount", loop, mount], "cannot mount the card (needs root)")
        session.undo.append(["umount", "-l", mount])
        for name, data in files.items():
            with open(os.path.join(mount, name), "wb") as file:
                file.write(data)
        subprocess.run(["umount", mount], check=True)
        subprocess.run(["blockdev", "--flushbufs", loop], check=True)
        subprocess.run(["mount", "-o", "ro", loop, mount], check=True)
        return mount, loop

    def mount_exfat_hidden(self, relative):
        """exFAT through FUSE on a loop device, whose node the program cannot
        read (covered by /dev/null in this namespace), as a person's program
        cannot read a card reader's device: the kind of file system is then
        not known, and the disk alone refuses what it does not take."""
        session = self.session
        image = os.path.join(session.root, relative + ".img")
        with open(image, "wb") as file:
            file.truncate(32 * MIB)
        session.must(["mkfs.exfat", image], "mkfs.exfat (exfatprogs) cannot make a file system here")
        loop = session.must(["losetup", "--find", "--show", image], "cannot attach the exFAT image to a loop device")
        session.undo.append(["losetup", "-d", loop])
        mount = session.make_folder(relative)
        session.must(["mount.exfat-fuse", loop, mount], "mount.exfat-fuse (exfat-fuse) cannot mount the image")
        session.undo.append(["umount", "-l", mount])
        session.must(["mount", "--bind", "/dev/null", loop], "cannot cover the loop device's node")
        session.undo.append(["umount", "-l", loop])
        return mount

    def test_a_full_disk_fails_the_rest_before_reading_their_sources(self):
        session = self.session
        sources = {f"img{i}.jpg": os.urandom(4 * MIB) for i in range(4)}
        card, loop = self.mount_card("card", sources)
        # Room for two of the four photos and most of a third.
        destination = session.make_folder("dst")
        session.must(["mount", "-t", "tmpfs", "-o", "size=11m", "tmpfs", destination], "cannot mount a tmpfs")
        session.undo.append(["umount", "-l", destination])
        self.start_with(card, destination, sources)

        def sectors_read():
            with open(f"/sys/block/{os.path.basename(loop)}/stat") as stat:
                return int(stat.read().split()[2])
        before = sectors_read()
        self.click_button()
        call = self.notification(1)
        self.wait_for_run_end()
        read = (sectors_read() - before) * 512
        print(f"\nthe run read {read / MIB:.2f} MiB of the card for 8 MiB copied", file=sys.stderr)
        self.assertEqual(call["summary"], "Скопировано 2 из 4")
        self.assertEqual(call["body"].splitlines(), ["На диске нет места — 2: img2.jpg, img3.jpg."])
        self.assertEqual(call["hints"].get("urgency"), CRITICAL)
        self.assertEqual(call["timeout"], 0)
        expected = self.expected_copies()
        self.assertEqual(folder_contents(destination), {name: expected[name] for name in sorted(expected)[:2]})
        # The two copies' data and the card's own records; a copy that began
        # would have read at least the 3 MiB the disk still took.
        self.assertLess(read, 8 * MIB + MIB)

    def test_a_stop_is_told_with_normal_urgency(self):
        self.start(files=3, size=4 * MIB)
        self.start_held_run()
        self.session.key("Escape")
        self.session.release_destination()
        call = self.notification(1)
        self.wait_for_run_end()
        self.assertTrue(call["summary"].startswith("Копирование остановлено: "), call["summary"])
        self.assertEqual(call["hints"].get("urgency"), NORMAL)
        self.assertEqual(call["timeout"], -1)

    def test_names_are_told_by_what_is_wrong_with_them(self):
        session = self.session
        destination = self.mount_exfat_hidden("dst")
        source = session.make_folder("src")
        sources = {f"img{i}.jpg": os.urandom(4096) for i in range(2)}
        for name, data in sources.items():
            session.make_file(os.path.join("src", name), data)
        self.start_with(source, destination, sources)

        # exFAT through FUSE answers "no such file" for a colon: the name is
        # told, not the folder, which is still the one chosen.
        self.set_collection("Trip:2026_")
        self.click_button()
        call = self.notification(1)
        self.wait_for_run_end()
        self.assertEqual(call["summary"], "Скопировано 0 из 2")
        self.assertEqual(call["body"].splitlines(), ["Имя недопустимо на этом диске — 2: img0.jpg, img1.jpg."])
        self.assertEqual(call["hints"].get("urgency"), CRITICAL)

        # A "/" is the name's own fault, on whatever disk.
        time.sleep(tarvek_longrun.CLICK_GAP)
        self.set_collection("Trip/2026_")
        self.click_button()
        call = self.notification(2)
        self.wait_for_run_end()
        self.assertEqual(call["body"].splitlines(), ["Копия не создана: имя содержит «/» — 2: img0.jpg, img1.jpg."])
        self.assertEqual(call["hints"].get("urgency"), CRITICAL)

        # The folder is still in use: a good name copies into it.
        time.sleep(tarvek_longrun.CLICK_GAP)
        self.set_collection("Trip2026_")
        self.click_button()
        expected = self.expected_copies("Trip2026_")
        wait_until("the copies under a good name", lambda: folder_contents(destination) == expected)
        self.wait_for_run_end()


class ScreenReaderSession(AccessibleSession, LongRunSession):
    """A long-run session whose program talks AT-SPI on a bus of its own."""


class TestBusyForAScreenReader(LongRunTest):
    def setUp(self):
        self.session = ScreenReaderSession(self.id().rsplit(".", 1)[-1], False, False)
        self.addCleanup(self.session.close)
        self.screen = None

    def test_the_window_is_busy_while_a_run_lasts(self):
        session = self.session
        self.start(files=3, size=4 * MIB)
        self.assertEqual(session.screen_reader("window"), {"name": "Тарвек", "busy": False})
        self.start_held_run()
        self.assertEqual(session.screen_reader("window"), {"name": "Тарвек", "busy": True})
        session.release_destination()
        self.wait_for_run_end()
        self.assertEqual(session.screen_reader("window"), {"name": "Тарвек", "busy": False})
        self.assert_copies(self.expected_copies())


if __name__ == "__main__":
    # Its command line, and a mount namespace of the test's own where root may have one.
    tarvek_longrun.main()
