#!/usr/bin/env python3
"""End-to-end tests of what a screen reader sees: the real program on its own
Xvfb server, on a private session bus with its own accessibility bus, read and
worked through AT-SPI (python3-pyatspi) as a screen reader does.

Each test starts a session bus (dbus-daemon), the accessibility bus launcher
(at-spi-bus-launcher, which starts the accessibility bus and the registry) and
the program with Qt's AT-SPI bridge switched on. The AT-SPI client runs in a
child process of its own, started in that private environment, so it never
reaches the developer's own buses; it answers in JSON.

Run: tarvek_e2e_a11y.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

import tarvek_e2e
from tarvek_e2e import Session, TarvekTest
from xharness import TIMEOUT, die_with_parent, wait_until

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
BUTTON_NAME = "Переименовать"
START_NUMBER_NAME = "Стартовая цыфра"


def start_group(command, env, log):
    """Starts command as the leader of a process group of its own, so that
    whatever it starts in turn (the accessibility bus, the registry) ends with it."""
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=log, start_new_session=True, preexec_fn=die_with_parent)


def stop_group(process):
    if process is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=5)
            # The leader is gone; the rest of its group gets the same signal.
            os.killpg(process.pid, signal.SIGKILL)
        except subprocess.TimeoutExpired:
            continue
        except ProcessLookupError:
            pass
        break
    if process.stdout is not None:
        process.stdout.close()


def read_line(process, what):
    deadline = time.monotonic() + TIMEOUT
    text = b""
    while not text.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
            raise AssertionError(f"{what} did not answer in time")
        chunk = os.read(process.stdout.fileno(), 256)
        if not chunk:
            raise AssertionError(f"{what} ended before it answered")
        text += chunk
    return text.decode().strip()


def python_with_pyatspi():
    """The interpreter the AT-SPI client runs in: this one, or the system's,
    where Debian installs python3-pyatspi."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate):
            probe = subprocess.run([candidate, "-c", "import pyatspi"], capture_output=True)
            if probe.returncode == 0:
                return candidate
    raise AssertionError("no Python with pyatspi (Debian package python3-pyatspi)")


class AccessibleSession(Session):
    """A session whose program talks AT-SPI on a bus of its own."""

    def _start(self):
        self.session_bus = None
        self.bus_launcher = None
        super()._start()
        self.bus_log = open(os.path.join(self.root, "buses.log"), "wb")
        self.session_bus = start_group(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            self.env, self.bus_log)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(self.session_bus, "dbus-daemon")
        self.bus_launcher = start_group([BUS_LAUNCHER, "--launch-immediately"], self.env, self.bus_log)
        wait_until("the accessibility bus launcher on the session bus", self._launcher_ready)
        # Qt's bridge: on whatever the desktop's setting, and not suppressed
        # as the harness suppresses it for the other tests.
        self.env["QT_ACCESSIBILITY"] = "1"
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env.pop("NO_AT_BRIDGE", None)

    def _launcher_ready(self):
        if self.bus_launcher.poll() is not None:
            raise AssertionError(f"at-spi-bus-launcher ended with exit code {self.bus_launcher.returncode}")
        result = self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.a11y.Bus.GetAddress", check=False)
        return result.returncode == 0 and b"unix:" in result.stdout

    def close(self):
        try:
            super().close()
        finally:
            stop_group(getattr(self, "bus_launcher", None))
            stop_group(getattr(self, "session_bus", None))
            if getattr(self, "bus_log", None) is not None:
                self.bus_log.close()

    def screen_reader(self, command):
        """Runs one command of the AT-SPI client and returns its answer."""
        result = subprocess.run([python_with_pyatspi(), os.path.abspath(__file__), "--client", command],
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=4 * TIMEOUT, preexec_fn=die_with_parent)
        if result.returncode != 0:
            raise AssertionError(f"the AT-SPI client failed on {command}:\n"
                                 + result.stderr.decode(errors="replace"))
        return json.loads(result.stdout)


class ScreenReaderTest(TarvekTest):
    def setUp(self):
        self.session = AccessibleSession(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.session.close)
        self.window = self.session.start_program()

    def test_press_action_of_the_button_runs_the_copy(self):
        self.prepare_run()
        answer = self.session.screen_reader("press 7")
        self.assertEqual(answer["button"], {"role": "push button", "name": BUTTON_NAME,
                                            "description": "Если все готово, то жми!"})
        self.assertEqual(answer["start number"], "7")
        self.assertTrue(answer["set"])
        self.assertTrue(answer["pressed"])
        self.wait_for_copies(self.expected_copies(7))
        self.session.assert_running()

    def test_every_control_is_named(self):
        # The window by its caption without the spaces that centre it in the title bar.
        self.assertEqual(self.session.screen_reader("window"), {"name": "Тарвек", "busy": False})
        tree = self.session.screen_reader("describe")
        entries = {entry["name"]: entry for entry in tree["entries"]}
        self.assertEqual(sorted(entries), sorted(["Название файла", "Стартовая цыфра", "Формат файла"]))
        for name, entry in entries.items():
            self.assertEqual(entry["labelled_by"], [["label", name]], name)
        self.assertEqual(entries["Стартовая цыфра"]["text"], "00000")
        self.assertEqual(entries["Название файла"]["description"], "Если хотите, то укажите имя коллекции")
        labels = {label["name"]: label["label_for"] for label in tree["labels"]}
        self.assertEqual(labels, {name: [[entries[name]["role"], name]] for name in entries})

        self.assertEqual(tree["images"], [{"name": "Логотип", "description": "Автор программы  - Зандрел Ливар"}])
        # The hidden holders of the button's looks are not offered at all.
        self.assertEqual(tree["all images"], ["Логотип"])
        self.assertEqual(sorted(tree["combo boxes"]),
                         sorted(["Диск источника", "Диск приёмника", "Тип файлов источника"]))
        self.assertEqual(sorted(tree["lists"]),
                         sorted(["Папки источника", "Папки приёмника", "Файлы источника", "Файлы приёмника"]))
        # At start both folder lists show the root of drive C:.
        self.assertEqual(tree["lists"]["Папки источника"][0], "C:\\")
        self.assertIn("Press", tree["button actions"])
        self.assertEqual(tree["button keys"][tree["button actions"].index("Press")], "Ctrl+Return")
        # Each drop-down list carries its selector's name.
        self.assertEqual(tree["drop-down lists"], {name: [name] for name in tree["combo boxes"]})

    def test_file_list_rows_read_as_shown(self):
        self.prepare_run()
        tree = self.session.screen_reader("describe")
        self.assertEqual(tree["lists"]["Файлы источника"], sorted(self.sources))
        self.assertEqual(tree["lists"]["Файлы приёмника"], [])
        self.assertEqual(tree["lists"]["Папки источника"][-1], "src")


# The AT-SPI client, run in the private environment by screen_reader().

def client(command):
    import pyatspi

    def find_application():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == "tarvek":
                return app
        return None

    def find_window(app):
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and window.name.strip() == "Тарвек":
                return window
        return None

    def attempt(what, step):
        """Polls step until it gives something, riding out the errors of an
        application that is still registering its objects."""
        def tried():
            try:
                return step()
            except Exception:
                return None
        return wait_until(what, tried)

    app = attempt("the program on the accessibility bus", find_application)
    window = attempt("the program's window on the accessibility bus", lambda: find_window(app))

    def everything(role):
        found = []

        def walk(node):
            for index in range(node.childCount):
                child = node.getChildAtIndex(index)
                if child is None:
                    continue
                if child.getRole() == role:
                    found.append(child)
                walk(child)
        walk(window)
        return found

    def related(node, relation):
        targets = []
        for entry in node.getRelationSet():
            if entry.getRelationType() == relation:
                for index in range(entry.getNTargets()):
                    target = entry.getTarget(index)
                    targets.append([target.getRoleName(), target.name])
        return targets

    def button():
        buttons = [node for node in everything(pyatspi.ROLE_PUSH_BUTTON) if node.name == BUTTON_NAME]
        return buttons[0] if len(buttons) == 1 else None

    if command == "window":
        # The window as a screen reader names it, and whether it is busy.
        json.dump({"name": window.name, "busy": window.getState().contains(pyatspi.STATE_BUSY)}, sys.stdout,
                  ensure_ascii=False)
        return

    target = attempt(f"one push button named {BUTTON_NAME}", button)
    actions = target.queryAction()
    action_names = [actions.getName(index) for index in range(actions.nActions)]
    answer = {"button": {"role": target.getRoleName(), "name": target.name, "description": target.description},
              "button actions": action_names,
              "button keys": [actions.getKeyBinding(index) for index in range(actions.nActions)]}

    if command.startswith("press "):
        # As a screen reader user does: type the start number, then press.
        boxes = [node for node in everything(pyatspi.ROLE_TEXT) if node.name == START_NUMBER_NAME]
        if len(boxes) != 1:
            raise SystemExit(f"{len(boxes)} edit boxes named {START_NUMBER_NAME}")
        answer["set"] = bool(boxes[0].queryEditableText().setTextContents(command.split(" ", 1)[1]))
        answer["start number"] = boxes[0].queryText().getText(0, -1)
        answer["pressed"] = bool(actions.doAction(action_names.index("Press")))
    elif command == "describe":
        entries = []
        for node in everything(pyatspi.ROLE_TEXT):
            text = node.queryText()
            entries.append({"role": node.getRoleName(), "name": node.name, "description": node.description,
                            "text": text.getText(0, text.characterCount),
                            "labelled_by": related(node, pyatspi.RELATION_LABELLED_BY)})
        answer["entries"] = entries
        answer["labels"] = [{"name": node.name, "label_for": related(node, pyatspi.RELATION_LABEL_FOR)}
                            for node in everything(pyatspi.ROLE_LABEL)]
        answer["images"] = [{"name": node.name, "description": node.description}
                            for node in everything(pyatspi.ROLE_IMAGE)
                            if node.getState().contains(pyatspi.STATE_VISIBLE)]
        answer["all images"] = [node.name for node in everything(pyatspi.ROLE_IMAGE)]
        combos = everything(pyatspi.ROLE_COMBO_BOX)
        answer["combo boxes"] = [node.name for node in combos]
        answer["drop-down lists"] = {node.name: [node.getChildAtIndex(index).name for index in range(node.childCount)
                                                 if node.getChildAtIndex(index).getRole() == pyatspi.ROLE_LIST]
                                     for node in combos}
        lists = {}
        for node in everything(pyatspi.ROLE_LIST):
            # A combo box's drop-down list is a list too, and is read above.
            if node.parent is not None and node.parent.getRole() == pyatspi.ROLE_COMBO_BOX:
                continue
            if node.name:
                lists[node.name] = [node.getChildAtIndex(index).name for index in range(node.childCount)
                                    if node.getChildAtIndex(index).getRole() == pyatspi.ROLE_LIST_ITEM]
        answer["lists"] = lists
    else:
        raise SystemExit(f"unknown command {command}")
    json.dump(answer, sys.stdout, ensure_ascii=False)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        client(sys.argv[2])
        return
    tarvek_e2e.main(__doc__)


if __name__ == "__main__":
    main()
