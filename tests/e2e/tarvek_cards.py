#!/usr/bin/env python3
"""End-to-end tests of camera cards swapped in one card reader: the real
program on its own Xvfb server under openbox, with FAT cards through FUSE
(fusefat) mounted under /media/<user>/ as a desktop mounts them, in a mount
namespace of the test's own (a tmpfs over /media hides the machine's own).
Card 1 is pulled out and card 2 put in at the same place while the window
shows a folder of card 1; the lists follow card 2, and a click copies what
card 2 holds.

Run: tarvek_cards.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import subprocess
import time
import unittest

import tarvek_longrun
from tarvek_e2e import DESTINATION_LIST, SOURCE_LIST, folder_contents
from tarvek_longrun import LongRunTest
from xharness import TIMEOUT, Screen, die_with_parent, stop_process, wait_until

MEDIA = "/media"
CARD = "/media/tarvek/CARD"
PHOTOS = "DCIM/100CANON"
SOURCE_FILE_LIST = (16, 168)         # FileListBox1, top-left in the client area
DESTINATION_FILE_LIST = (384, 163)   # FileListBox2
CARD_MEGABYTES = 33


def photo(name, card):
    """A small photo's bytes, told apart by its name and the card it is on."""
    return f"{card}:{name}:".encode() * 200


class TestCardSwappedAtTheSamePlace(LongRunTest):
    MANAGER = True

    def setUp(self):
        super().setUp()
        session = self.session
        if os.environ.get("TARVEK_E2E_NAMESPACE") != "1":
            raise unittest.SkipTest("needs root, for a mount namespace of the test's own")
        session.must(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", MEDIA], "cannot mount a tmpfs on /media")
        session.undo.append(["umount", "-l", MEDIA])
        os.makedirs(CARD)
        self.card = None

    def make_card(self, name, files):
        """A FAT card image holding files (relative path: bytes; a path
        ending in "/" is a folder), written through fusefat at a folder of
        the session's own and unmounted again, so that all of it is in the image."""
        session = self.session
        image = os.path.join(session.root, name + ".img")
        with open(image, "wb") as file:
            file.truncate(CARD_MEGABYTES << 20)
        session.must(["mkfs.vfat", "-F", "32", "-n", name.upper(), image], "mkfs.vfat failed")
        staging = session.make_folder(name + "-staging")
        process = self.mount(image, staging)
        for relative, data in files.items():
            path = os.path.join(staging, relative)
            os.makedirs(path if relative.endswith("/") else os.path.dirname(path), exist_ok=True)
            if not relative.endswith("/"):
                with open(path, "wb") as file:
                    file.write(data)
        self.unmount(staging, process)
        return image

    def mount(self, image, folder):
        process = subprocess.Popen(["fusefat", "-f", "-o", "rw+", image, folder], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.ismount(folder):
            if process.poll() is not None or time.monotonic() > deadline:
                stop_process(process)
                raise unittest.SkipTest("cannot mount a FAT file system through FUSE (needs /dev/fuse)")
            time.sleep(0.02)
        self.session.mounts.append((folder, process))
        return process

    def unmount(self, folder, process):
        """As a desktop's eject does: the card's server has written everything
        out and ended when this returns."""
        subprocess.run(["fusermount", "-u", folder], check=True, capture_output=True)
        process.wait(timeout=TIMEOUT)
        self.session.mounts.remove((folder, process))

    def put_in(self, image):
        self.card = self.mount(image, CARD)

    def pull_out(self):
        self.unmount(CARD, self.card)
        self.card = None

    def contents_of(self, image, relative):
        """What a card that is not in holds in one folder, read back through
        a mount of its own."""
        staging = self.session.make_folder("look-" + os.path.basename(image))
        process = self.mount(image, staging)
        try:
            return folder_contents(os.path.join(staging, relative))
        finally:
            self.unmount(staging, process)

    def start_window(self, source, destination):
        session = self.session
        self.window = session.start_program()
        self.screen = Screen(session.xserver.display)
        self.addCleanup(self.screen.close)
        session.enter_folder(self.window, SOURCE_LIST, source)
        session.enter_folder(self.window, DESTINATION_LIST, destination)
        session.set_start_number(self.window, "1")
        self.origin = session.client_origin(self.window)
        time.sleep(0.3)
        self.normal_button = self.button_pixels()

    def swap_and_wait(self, second, corner):
        """Card 1 out, card 2 in at the same place, as fast as a person
        swaps them; then until the list at corner shows something else."""
        before = self.session.list_pixels(self.window, corner)
        self.pull_out()
        self.put_in(second)
        wait_until("the list to follow card 2",
                   lambda: self.session.list_pixels(self.window, corner) != before)

    def run_and_wait(self, destination, count):
        self.click_button()
        wait_until(f"{count} copies", lambda: len(folder_contents(destination)) >= count)
        self.wait_for_run_end()

    @staticmethod
    def copies_of(photos, first=1):
        """The copies a run makes of photos (name: bytes), in list order."""
        return {f"Zandrels_collections{first + i:05d}.Jpg": photos[name] for i, name in enumerate(sorted(photos))}

    def test_source_card_swapped_copies_exactly_card_2_s_photos(self):
        first = {f"{PHOTOS}/IMG_{n:04d}.JPG": photo(f"IMG_{n:04d}.JPG", 1) for n in range(1, 6)}
        second = {f"{PHOTOS}/{name}": photo(name, 2) for name in ("IMG_0002.JPG", "IMG_0101.JPG", "IMG_0102.JPG")}
        card1 = self.make_card("card1", first)
        card2 = self.make_card("card2", second)
        destination = self.session.make_folder("dst")
        self.put_in(card1)
        self.start_window(os.path.join(CARD, PHOTOS), destination)

        self.swap_and_wait(card2, SOURCE_FILE_LIST)
        self.run_and_wait(destination, len(second))
        expected = self.copies_of({os.path.basename(name): data for name, data in second.items()})
        time.sleep(0.3)
        self.assertEqual(folder_contents(destination), expected)
        # A whole run says nothing on standard error.
        self.assertNotIn("tarvek: ", self.program_log())

    def test_destination_card_swapped_takes_the_copies_on_card_2(self):
        photos = {f"IMG_{n:04d}.JPG": photo(f"IMG_{n:04d}.JPG", 0) for n in range(1, 4)}
        source = self.session.make_folder("src")
        for name, data in photos.items():
            self.session.make_file(os.path.join("src", name), data)
        card1 = self.make_card("card1", {"Import/old.jpg": b"card 1's own"})
        card2 = self.make_card("card2", {"Import/IMG_9999.JPG": b"card 2's own"})
        self.put_in(card1)
        self.start_window(source, os.path.join(CARD, "Import"))

        self.swap_and_wait(card2, DESTINATION_FILE_LIST)
        imported = os.path.join(CARD, "Import")
        self.run_and_wait(imported, 1 + len(photos))
        expected = dict(self.copies_of(photos), **{"IMG_9999.JPG": b"card 2's own"})
        time.sleep(0.3)
        self.assertEqual(folder_contents(imported), expected)
        self.assertNotIn("tarvek: ", self.program_log())
        self.pull_out()
        self.assertEqual(self.contents_of(card1, "Import"), {"old.jpg": b"card 1's own"})

    def test_source_folder_missing_on_card_2_goes_to_the_deepest_folder_it_has(self):
        first = {f"{PHOTOS}/IMG_{n:04d}.JPG": photo(f"IMG_{n:04d}.JPG", 1) for n in range(1, 4)}
        later = {name: photo(name, 2) for name in ("IMG_0201.JPG", "IMG_0202.JPG")}
        card1 = self.make_card("card1", first)
        card2 = self.make_card("card2", {f"DCIM/101CANON/{name}": data for name, data in later.items()})
        destination = self.session.make_folder("dst")
        self.put_in(card1)
        self.start_window(os.path.join(CARD, PHOTOS), destination)

        self.swap_and_wait(card2, SOURCE_LIST)
        # Card 2 has no 100CANON: the list stands on DCIM, whose files
        # (none) a click would copy, and its subfolder 101CANON is one step down.
        self.click_button()
        self.wait_for_run_end()
        time.sleep(0.3)
        self.assertEqual(os.listdir(destination), [])
        session = self.session
        session.click(self.window, SOURCE_LIST[0] + 40, SOURCE_LIST[1] + 6)
        session.walk_down(self.window, SOURCE_LIST, "101CANON")
        self.run_and_wait(destination, len(later))
        time.sleep(0.3)
        self.assertEqual(folder_contents(destination), self.copies_of(later))
        self.assertNotIn("tarvek: ", self.program_log())


if __name__ == "__main__":
    # Its command line, and a mount namespace of the test's own where root may have one.
    tarvek_longrun.main()
