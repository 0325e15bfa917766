#!/usr/bin/env python3
"""The real program on a terminal: its options, which need no display, and the
one line it prints when the display cannot be opened.

Run: tarvek_cli.py --program build/app/tarvek [--artifacts DIR] [unittest names]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from xharness import make_root, private_environment, stop_process

PROGRAM = None
TIMEOUT = 60
VERSION_LINE = re.compile(r"^Tarvek \d+\.\d+\.\d+\.\d+\n$")


def unused_displays(count):
    """X displays no server holds: neither a lock file nor a socket."""
    found = []
    for number in range(999, 900, -1):
        if not (os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}")):
            found.append(f":{number}")
            if len(found) == count:
                return found
    raise AssertionError("no unused X display between :901 and :999")


class Terminal:
    """A private environment with no display at all, as over SSH."""

    def __init__(self):
        self.root = make_root()
        self.env = private_environment(self.root)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"):
            self.env.pop(name, None)
        self.env["LC_ALL"] = "C.UTF-8"

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self, *arguments, **variables):
        env = dict(self.env, **variables)
        return subprocess.run([PROGRAM, *arguments], env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.terminal = Terminal()
        self.addCleanup(self.terminal.close)


class TestOptions(TerminalTest):
    def test_version_and_help_need_no_display(self):
        for arguments in (["--version"], ["-v"]):
            with self.subTest(arguments=arguments):
                result = self.terminal.run(*arguments)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertRegex(result.stdout, VERSION_LINE)
        for arguments in (["--help"], ["-h"]):
            with self.subTest(arguments=arguments):
                result = self.terminal.run(*arguments)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("--version", result.stdout)
                self.assertIn("Показать версию программы и выйти.", result.stdout)
                # The keys of the window and the notification's action are named.
                self.assertIn("Ctrl+Z", result.stdout)
                self.assertIn("«Отменить копирование»", result.stdout)
                # The parser's own headings come from Qt's Russian texts.
                self.assertNotIn("Usage:", result.stdout)
                self.assertNotIn("Options:", result.stdout)
                # Qt's own window-system options are accepted, not advertised.
                self.assertNotIn("platform", result.stdout)

    def test_unknown_option_prints_the_usage_and_exits_2(self):
        usage = self.terminal.run("--help").stdout
        for arguments in (["--frobnicate"], ["-x"], ["--version=3"], ["--help", "--nothing"]):
            with self.subTest(arguments=arguments):
                result = self.terminal.run(*arguments)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                first, _, rest = result.stderr.partition("\n")
                self.assertTrue(first.startswith("tarvek: "), result.stderr)
                self.assertIn(arguments[-1].lstrip("-").split("=")[0], first)
                self.assertEqual(rest.lstrip("\n"), usage)


class TestNoDisplay(TerminalTest):
    def assert_one_line(self, result, line):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", line + "\n"))

    def test_unset_display_is_named_in_one_line(self):
        self.assert_one_line(self.terminal.run(),
                             "tarvek: не удалось открыть дисплей: переменная DISPLAY не задана")
        self.assert_one_line(self.terminal.run(DISPLAY=""),
                             "tarvek: не удалось открыть дисплей: переменная DISPLAY не задана")

    def test_display_without_a_server_is_named_in_one_line(self):
        first, second = unused_displays(2)
        self.assert_one_line(self.terminal.run(DISPLAY=first), f"tarvek: не удалось открыть дисплей «{first}»")
        # -display wins over DISPLAY, as it does for Qt.
        self.assert_one_line(self.terminal.run("-display", second, DISPLAY=first),
                             f"tarvek: не удалось открыть дисплей «{second}»")

    def test_other_fatal_start_errors_keep_qt_s_own_words(self):
        result = self.terminal.run(QT_QPA_PLATFORM="nosuchplatform")
        self.assertNotIn(result.returncode, (0, 1, 2))
        self.assertIn('"nosuchplatform"', result.stderr)
        self.assertIn("no Qt platform plugin could be initialized", result.stderr)
        self.assertNotIn("не удалось открыть дисплей", result.stderr)
        # Qt's words, in the form of every line the program writes.
        for line in result.stderr.splitlines():
            self.assertTrue(line.startswith("tarvek: "), result.stderr)

    def test_offscreen_platform_starts_the_window_without_a_display(self):
        # Through the environment and through Qt's own option, which the
        # program's option parser lets pass.
        terminal = self.terminal
        for arguments, variables in (([], {"QT_QPA_PLATFORM": "offscreen"}), (["-platform", "offscreen"], {})):
            with self.subTest(arguments=arguments, variables=variables):
                log_path = os.path.join(terminal.root, "program.log")
                with open(log_path, "wb") as log:
                    program = subprocess.Popen([PROGRAM, *arguments], env=dict(terminal.env, **variables),
                                               cwd=terminal.root, stdin=subprocess.DEVNULL, stdout=log,
                                               stderr=subprocess.STDOUT)
                    try:
                        time.sleep(2)
                        self.assertIsNone(program.poll(), "the program ended early")
                    finally:
                        stop_process(program)
                with open(log_path, encoding="utf-8", errors="replace") as log:
                    text = log.read()
                self.assertNotIn("tarvek:", text)
                self.assertNotIn("Использование", text)


def main():
    global PROGRAM
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
