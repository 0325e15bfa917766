#!/usr/bin/env python3
"""End-to-end tests of undoing the last run: Ctrl+Z outside the edit boxes and
the action of the run's notification. The real program on its own Xvfb server
under openbox, with a real notification server (dunst, which offers actions)
on a private session bus, onto a local folder or a FAT file system through
FUSE, in a mount namespace of the test's own.

Run: tarvek_undo.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import os
import subprocess
import time

import tarvek_e2e
import tarvek_longrun
from tarvek_e2e import folder_contents
from tarvek_longrun import COLLECTION_BOX, DESTINATION_FILE_LIST, LongRunTest
from xharness import die_with_parent, stop_process, wait_until

OWN_FILE = "Zandrels_collections00006.Jpg"
UNDO_ACTION = "Отменить копирование"


class TestUndo(LongRunTest):
    MANAGER = True
    NOTIFICATIONS = True

    def start(self, files, size, slow=True):
        super().start(files, size, slow)
        # A file of the person's own beside the copies, with a look-alike name.
        self.own = self.session.make_file(os.path.join("dst", OWN_FILE), b"mine")

    def focus_destination_list(self):
        x, y = DESTINATION_FILE_LIST
        self.session.click(self.window, x + 40, y + 6)

    def undo_told(self, count):
        """The count-th notification, once it is sent: the undo's."""
        monitor = self.session.notify_monitor
        return wait_until(f"notification {count}", lambda: len(monitor.calls()) >= count and monitor.calls())[count - 1]

    def run_all(self):
        self.click_button()
        expected = self.expected_copies()
        wait_until("the copies", lambda: all(name in os.listdir(self.destination) for name in expected))
        self.wait_for_run_end()
        return expected

    def test_ctrl_z_in_a_file_list_removes_the_unchanged_copies_once(self):
        session = self.session
        self.start(files=5, size=4096, slow=False)
        expected = self.run_all()
        edited = sorted(expected)[2]
        with open(os.path.join(self.destination, edited), "ab") as file:
            file.write(b" and an edit")
        self.focus_destination_list()
        session.key("ctrl+z")
        call = self.undo_told(1)
        wait_until("the unchanged copies to go", lambda: len(os.listdir(self.destination)) == 2)
        self.assertEqual(folder_contents(self.destination),
                         {OWN_FILE: b"mine", edited: expected[edited] + b" and an edit"})
        self.assertEqual(folder_contents(self.source), self.sources)
        self.assertEqual(call["summary"], "Копирование отменено")
        self.assertEqual(call["body"], "Удалено 4 копии. 1 оставлена: изменена после копирования.")
        self.assertIn("tarvek: undo: removed 4 copies, kept 1", self.program_log())

        # Once: a second Ctrl+Z finds nothing left to undo and tells nothing.
        session.key("ctrl+z")
        time.sleep(0.5)
        self.assertEqual(len(os.listdir(self.destination)), 2)
        self.assertEqual(len(session.notify_monitor.calls()), 1)

        # In the collection name's box Ctrl+Z undoes the typing, and the copies stay.
        session.set_start_number(self.window, "20")
        time.sleep(tarvek_e2e.TYPE_AHEAD_PAUSE)
        self.run_all_from(20)
        left, top, width, height = COLLECTION_BOX
        session.click(self.window, left + width // 2, top + height // 2)
        session.key("End")
        session.type_text("x")
        session.key("ctrl+z")
        time.sleep(0.5)
        self.assertEqual(len(os.listdir(self.destination)), 2 + 5)
        # The name as it was, without the "x": the next run's copies show it.
        session.set_start_number(self.window, "40")
        session.key("ctrl+Return")
        wait_until("the third run's copies", lambda: len(os.listdir(self.destination)) == 2 + 10)
        self.assertIn("Zandrels_collections00044.Jpg", os.listdir(self.destination))
        self.assertEqual(folder_contents(self.source), self.sources)

    def run_all_from(self, first):
        self.click_button()
        expected = self.expected_copies(first=first)
        wait_until(f"the copies from {first}", lambda: all(name in os.listdir(self.destination) for name in expected))
        self.wait_for_run_end()

    def test_run_stopped_with_escape_onto_fat_is_undone(self):
        session = self.session
        self.start(files=3, size=4 << 20)
        self.click_button()
        expected = self.expected_copies()
        first = sorted(expected)[0]
        # On FAT a placeholder claims the name first: the copy is there once it is whole.
        # Only that name is read, since the run's hidden files come and go meanwhile.
        path = os.path.join(self.destination, first)

        def first_is_whole():
            try:
                with open(path, "rb") as file:
                    return file.read() == expected[first]
            except FileNotFoundError:
                return False

        wait_until("the first copy", first_is_whole, timeout=tarvek_longrun.RUN_TIMEOUT, interval=0.02)
        session.hold_destination()
        self.addCleanup(session.release_destination)
        session.key("Escape")
        session.release_destination()
        call = self.undo_told(1)
        self.wait_for_run_end()
        self.assertTrue(call["summary"].startswith("Копирование остановлено"), call["summary"])
        self.assertIn(UNDO_ACTION, session.notify_monitor.text())
        wait_until("the half-made copy to be removed", lambda: all(
            expected.get(name) == data for name, data in folder_contents(self.destination).items()
            if name != OWN_FILE))
        made = [name for name in os.listdir(self.destination) if name != OWN_FILE]
        self.assertGreater(len(made), 0)
        self.assertLess(len(made), len(expected), "the run was not stopped")
        self.focus_destination_list()
        session.key("ctrl+z")
        undo = self.undo_told(2)
        wait_until("the stopped run's copies to go", lambda: os.listdir(self.destination) == [OWN_FILE])
        self.assertEqual(undo["body"], f"Удалено {len(made)} {'копия' if len(made) == 1 else 'копии'}.")
        self.assertEqual(folder_contents(self.source), self.sources)

    def test_notification_action_undoes_the_run(self):
        session = self.session
        self.start(files=3, size=4096, slow=False)
        taken = sorted(self.expected_copies())[1]
        session.make_file(os.path.join("dst", taken), b"taken")
        self.click_button()
        call = self.undo_told(1)
        self.wait_for_run_end()
        self.assertEqual(call["summary"], "Скопировано 2 из 3")
        self.assertIn(UNDO_ACTION, session.notify_monitor.text())
        # As the person chooses it on the notification: dunst sends ActionInvoked.
        wait_until("dunst to show the notification", lambda: session.run(
            "dunstctl", "count", "displayed").stdout.strip() == b"1")
        session.run("dunstctl", "action", "0")
        undo = self.undo_told(2)
        self.assertEqual(undo["body"], "Удалено 2 копии.")
        self.assertEqual(folder_contents(self.destination), {OWN_FILE: b"mine", taken: b"taken"})
        self.assertEqual(folder_contents(self.source), self.sources)

    def test_remounted_disk_is_told_and_nothing_removed(self):
        session = self.session
        self.start(files=3, size=4096)
        expected = self.run_all()
        # The stick pulled out and put back: the same files on a new mount.
        mount, process = session.mounts[-1]
        subprocess.run(["fusermount", "-u", "-z", mount], check=True, capture_output=True)
        stop_process(process)
        image = os.path.join(session.root, "dst.img")
        again = subprocess.Popen(["fusefat", "-f", "-o", "rw+", image, mount], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        session.mounts[-1] = (mount, again)
        wait_until("the disk to be mounted again", lambda: os.path.ismount(mount))
        self.focus_destination_list()
        session.key("ctrl+z")
        undo = self.undo_told(1)
        self.assertEqual(undo["summary"], "Копирование не отменено")
        self.assertIn("не тот, на который шло копирование", undo["body"])
        self.assertEqual(sorted(os.listdir(self.destination)), sorted([OWN_FILE] + list(expected)))
        self.assertEqual(folder_contents(self.source), self.sources)


if __name__ == "__main__":
    # Its command line, and a mount namespace of the test's own where root may have one.
    tarvek_longrun.main()
