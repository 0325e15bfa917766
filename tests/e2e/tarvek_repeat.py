#!/usr/bin/env python3
"""End-to-end tests of a repeated run: the real program on its own Xvfb server
under openbox, with a real notification server (dunst) on a private session
bus, run again with the same start number after a run that did not copy
everything, onto a tmpfs or a FAT file system through FUSE, in a mount
namespace of the test's own.

Run: tarvek_repeat.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import time

import tarvek_longrun
from tarvek_e2e import folder_contents
from tarvek_longrun import CLICK_GAP, LongRunTest
from xharness import wait_until


class TestRepeatedRun(LongRunTest):
    MANAGER = True
    NOTIFICATIONS = True

    def told(self, count):
        """The count-th notification, once it is sent."""
        monitor = self.session.notify_monitor
        return wait_until(f"notification {count}", lambda: len(monitor.calls()) >= count and monitor.calls())[count - 1]

    def mount_small_tmpfs(self, relative, kilobytes):
        session = self.session
        mount = session.make_folder(relative)
        session.must(["mount", "-t", "tmpfs", "-o", f"size={kilobytes}k", "tmpfs", mount],
                     "cannot mount a tmpfs (needs root)")
        session.undo.append(["umount", "-l", mount])
        return mount

    def test_run_again_after_a_full_disk_makes_only_the_missing_copies(self):
        session = self.session
        # Room for three of the six photos (each takes 75 of the 256 pages).
        destination = self.mount_small_tmpfs("dst", 1024)
        self.start(files=6, size=300 << 10, destination=destination)
        expected = self.expected_copies()
        self.click_button()
        first = self.told(1)
        self.wait_for_run_end()
        self.assertEqual(first["summary"], "Скопировано 3 из 6")
        self.assertEqual(first["body"], "На диске нет места — 3: img3.jpg, img4.jpg, img5.jpg.")
        self.assertEqual(len(os.listdir(destination)), 3)

        # The disk made larger, and the same run again, its start number unchanged.
        session.must(["mount", "-o", "remount,size=8m", destination], "cannot make the tmpfs larger")
        time.sleep(CLICK_GAP)
        self.click_button()
        second = self.told(2)
        self.wait_for_run_end()
        self.assertEqual(folder_contents(destination), expected)
        self.assertEqual(second["summary"], "Копирование завершено")
        self.assertEqual(second["body"], "Скопировано 6 из 6.\n3 уже были в папке назначения.")
        self.assertNotIn("С начальным номером", second["body"])
        self.assertNotIn("Имя уже занято", second["body"])
        self.assertIn("tarvek: copied 3 of 6 files, 3 already in the destination folder, 0 failed",
                      self.program_log())
        self.assertEqual(folder_contents(self.source), self.sources)

    def test_names_taken_in_other_letters_on_fat_get_a_start_number_that_copies_all(self):
        session = self.session
        self.start(files=3, size=4096)
        # An earlier import's photos, under the run's names in other letters.
        earlier = {f"zandrels_collections{number:05d}.jpg": f"earlier {number}".encode() for number in (7, 8, 9)}
        for name, data in earlier.items():
            session.make_file(os.path.join("dst", name), data)
        self.click_button()
        first = self.told(1)
        self.wait_for_run_end()
        self.assertEqual(first["summary"], "Скопировано 0 из 3")
        self.assertEqual(first["body"].splitlines(),
                         ["Имя уже занято — 3: img0.jpg, img1.jpg, img2.jpg.",
                          "С начальным номером 10 весь список скопируется без занятых имён."])
        self.assertEqual(folder_contents(self.destination), earlier)

        session.set_start_number(self.window, "10")
        time.sleep(CLICK_GAP)
        self.click_button()
        expected = self.expected_copies(first=10)
        wait_until("the copies from the start number offered",
                   lambda: all(name in os.listdir(self.destination) for name in expected))
        self.wait_for_run_end()
        self.assertEqual(folder_contents(self.destination), {**earlier, **expected})
        self.assertEqual(len(session.notify_monitor.calls()), 1, "a run that copied everything was told of")


if __name__ == "__main__":
    # Its command line, and a mount namespace of the test's own where root may have one.
    tarvek_longrun.main()
